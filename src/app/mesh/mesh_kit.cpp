/*
 * Draws the mesh tab's pills, badges and notes as a text stacked on a rounded rectangle, and turns
 * colour names into colours for them and the cards. The pills and badges all go through chip, so
 * its radius and insets apply to every one of them. Nothing here keeps state: each call builds a
 * new widget for the caller to place.
 */
#include "app/mesh/mesh_kit.h"

#include "app/kit/layouts.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/text.h"
#include "app/kit/theme.h"

namespace tavix::app::mesh {

// A name that is neither "#..." nor in the palette gives colT1, so a misspelt name still draws in
// a text colour.
QColor pal(std::string_view name, int alpha) {
  QColor c = colT1;
  if (name.starts_with("#")) {
    // A string_view need not end in a zero byte, so the length goes along with the pointer.
    c = QColor(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  } else if (auto p = paletteColor(name)) {
    c = *p;
  }
  c.setAlpha(alpha);
  return c;
}

QWidget* meshCard(QWidget* inner, int tb, int lr) {
  return stack({roundedRect(colSurface, colLine, 10, 1), inset(inner, tb, tb, lr, lr)});
}

QWidget* meshNotice(const QColor& c, const std::string& message, const char* name, double textW) {
  QWidget* text = wrappedText(q(message), colT1, textW, Qt::AlignLeft);
  if (name != nullptr) text->setObjectName(QString::fromLatin1(name));
  return stack(
      {roundedRect(withAlpha(c, 20), withAlpha(c, 68), 7, 1), inset(text, 10, 10, 13, 13)});
}

namespace {

QWidget* chip(const QString& label, const QColor& text, const QColor& fill, const QColor& border,
              double size, int lr) {
  return stack(
      {roundedRect(fill, border, 4, 1), inset(txt(label, text, size, true), 2, 2, lr, lr)});
}

}  // namespace

// The variant is matched exactly, and an unknown one gets the neutral look of the last line, which
// differs from "off" only in its text colour.
QWidget* meshPill(const std::string& label, std::string_view variant) {
  const QString l = q(label);
  if (variant == "ok")
    return chip(l, colGreen, withAlpha(colGreen, 31), withAlpha(colGreen, 89), 9.5, 7);
  if (variant == "warn")
    return chip(l, colAmber, withAlpha(colAmber, 31), withAlpha(colAmber, 89), 9.5, 7);
  if (variant == "bad") {
    return chip(l, colDanger, withAlpha(colDanger, 34), QColor(122, 54, 54, 255), 9.5, 7);
  }
  if (variant == "off") return chip(l, colT4, colSurface2, colLine2, 9.5, 7);
  return chip(l, colT2, colSurface2, colLine2, 9.5, 7);
}

QWidget* meshBadge(const std::string& label, bool live) {
  const QString l = q(label).toUpper();
  if (live) return chip(l, colGreen, withAlpha(colGreen, 36), withAlpha(colGreen, 82), 8, 6);
  return chip(l, colT3, colSurface2, colLine2, 8, 6);
}

QWidget* meshLocalBadge(const std::string& label) {
  return chip(q(label).toUpper(), colAppBg, colOlive, colOlive, 8, 6);
}

QWidget* meshKindBadge(const std::string& label) {
  return chip(q(label).toUpper(), colOlive, withAlpha(colOlive, 36), withAlpha(colOlive, 82), 8, 6);
}

}  // namespace tavix::app::mesh
