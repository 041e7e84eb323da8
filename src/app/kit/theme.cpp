/*
 * Turns fixed tables of colours and sizes into the application's look. Named lookups feed
 * tavixPalette, tavixStyleSheet and tavixTheme, and installTheme puts the three on the application
 * together with the text font. The tables hold unscaled design units; the one piece of mutable
 * state, gKitScale, is multiplied in when a size is used. The style sheet and fonts therefore keep
 * the scale they were built at, while the style's metrics read it again at each call, which is why
 * the scale has to be set before installation.
 */
#include "app/kit/theme.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollArea>
#include <QStyleFactory>
#include <QtMath>
#include <array>
#include <cmath>
#include <utility>

#include "app/kit/palette.h"

namespace tavix::app {
namespace {

struct namedColor {
  std::string_view name;
  QColor color;
};

// Each name must match its constant's spelling exactly, since paletteColor compares the whole
// string, case included.
constexpr std::array kPalette = {
    namedColor{"colAppBg", colAppBg},
    namedColor{"colSurface", colSurface},
    namedColor{"colSurface2", colSurface2},
    namedColor{"colInput", colInput},
    namedColor{"colLine", colLine},
    namedColor{"colLine2", colLine2},
    namedColor{"colConsole", colConsole},
    namedColor{"colT1", colT1},
    namedColor{"colT2", colT2},
    namedColor{"colT3", colT3},
    namedColor{"colT4", colT4},
    namedColor{"colOlive", colOlive},
    namedColor{"colSage", colSage},
    namedColor{"colGreen", colGreen},
    namedColor{"colAmber", colAmber},
    namedColor{"colDanger", colDanger},
    namedColor{"colDarkInk", colDarkInk},
    namedColor{"colTransparent", colTransparent},
};

// Roles are mostly aliases of palette colours, so changing a palette constant changes the roles
// built on it. The translucent ones carry their own alpha: 85 of 255 is a third, 51 a fifth.
// tavixPalette and tavixStyleSheet look roles up by these strings, so a renamed row has to be
// renamed there as well.
const std::array kRoles = {
    namedColor{"background", colAppBg},
    namedColor{"foreground", colT1},
    namedColor{"primary", colOlive},
    namedColor{"foregroundOnPrimary", colDarkInk},
    namedColor{"button", colSurface2},
    namedColor{"disabledButton", colSurface},
    namedColor{"disabled", colT4},
    namedColor{"error", colDanger},
    namedColor{"success", colGreen},
    namedColor{"warning", colAmber},
    namedColor{"focus", withAlpha(colOlive, 85)},
    namedColor{"selection", withAlpha(colOlive, 51)},
    namedColor{"pointerOver", QColor(255, 255, 255, 16)},
    namedColor{"shadow", QColor(0, 0, 0, 85)},
    // A handle that shows against every background a column scrolls on (at least 3:1), so content
    // below the fold can be seen to be there.
    namedColor{"scrollBar", colT3},
    namedColor{"separator", colLine},
    namedColor{"inputBackground", colInput},
    namedColor{"inputBorder", colLine2},
    namedColor{"placeholder", colT3},
    namedColor{"menuBackground", colSurface2},
    namedColor{"overlayBackground", colSurface2},
};

// Design units before scaling. themeSize returns them as they stand; size() is the step that
// applies the kit scale and rounds. The array length is written out, so a new row means raising
// the 10.
constexpr std::array<std::pair<std::string_view, double>, 10> kSizes = {{
    {"text", 13},
    {"padding", 6},
    {"innerPadding", 8},
    {"scrollBar", 10},
    {"scrollBarSmall", 4},
    {"separator", 1},
    {"iconInline", 16},
    {"inputBorder", 1},
    {"inputRadius", 7},
    {"selectionRadius", 7},
}};

// Works on both colour tables. It scans in order, so the first of two equal names would win.
template <class Table>
std::optional<QColor> find(const Table& table, std::string_view name) {
  for (const auto& entry : table) {
    if (entry.name == name) return entry.color;
  }
  return std::nullopt;
}

// Read through kitPx wherever units become pixels. setKitScale keeps it above zero, so a scaled
// size never changes sign or collapses to zero through the scale itself.
double gKitScale = 1;

// Only for names that are rows of kRoles: the lookup result is dereferenced without a test. Names
// from outside go through themeColor, which can answer nullopt.
QColor role(std::string_view name) { return *find(kRoles, name); }
// A theme size in whole pixels at the kit scale; a size that is drawn (a border) stays visible.
int size(std::string_view name) { return std::max(1, qRound(kitPx(*themeSize(name)))); }
// A style sheet length: `units` at the kit scale, at least one pixel.
QString sheetPx(double units) { return QString::number(std::max(1, qRound(kitPx(units)))); }

// The monospace face before its size is set: see kitFont.
const QFont& monoBase() {
  // Chosen once, on the first call, and reused for the rest of the run. That call needs a running
  // QGuiApplication, as the font database does. No size is fixed here, so the choice does not
  // depend on the kit scale.
  static const QFont base = [] {
    const QString dejaVu = QStringLiteral("DejaVu Sans Mono");
    if (QFontDatabase::hasFamily(dejaVu)) {
      QFont f(dejaVu);
      // Being installed is not enough: the resolved font must also measure as fixed, otherwise the
      // search moves on to the system's font.
      if (fixedPitch(f)) return f;
    }
    QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (fixedPitch(system)) return system;
    QFont hinted(QStringLiteral("monospace"));
    // The last resort is not measured. The hint and the fixed-pitch request steer the font matcher
    // if no family of that name exists.
    hinted.setStyleHint(QFont::Monospace);
    hinted.setFixedPitch(true);
    return hinted;
  }();
  return base;
}

// Alpha is written on the same 0 to 255 scale as the channels, not as a fraction: the "selection"
// role becomes rgba(184,176,106,51).
QString css(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(c.alpha());
}

}  // namespace

double kitScale() { return gKitScale; }
// Zero, negative values and NaN all fail the comparison and fall back to 1.
void setKitScale(double scale) { gKitScale = scale > 0 ? scale : 1; }
double kitPx(double units) { return units * gKitScale; }
// The small subtraction absorbs floating-point excess. 100 units at scale 0.55 come out a hair
// above 55 and would otherwise round up to 56, while 21 units at 0.5 give 10.5 and still become
// 11.
int kitPxCeil(double units) { return qCeil(kitPx(units) - 1e-9); }

std::optional<QColor> themeColor(std::string_view name) { return find(kRoles, name); }

std::optional<QColor> paletteColor(std::string_view name) { return find(kPalette, name); }

std::optional<double> themeSize(std::string_view name) {
  for (const auto& [key, value] : kSizes) {
    if (key == name) return value;
  }
  return std::nullopt;
}

QPalette tavixPalette() {
  QPalette p;
  // Writes the active, inactive and disabled groups at once, so a window looks the same when it
  // loses focus. The disabled overrides must come after these calls, or they would be overwritten.
  auto all = [&p](QPalette::ColorRole r, const QColor& c) { p.setColor(QPalette::All, r, c); };
  all(QPalette::Window, role("background"));
  all(QPalette::WindowText, role("foreground"));
  all(QPalette::Base, role("inputBackground"));
  all(QPalette::AlternateBase, colSurface);
  all(QPalette::ToolTipBase, role("overlayBackground"));
  all(QPalette::ToolTipText, role("foreground"));
  all(QPalette::PlaceholderText, role("placeholder"));
  all(QPalette::Text, role("foreground"));
  all(QPalette::Button, role("button"));
  all(QPalette::ButtonText, role("foreground"));
  all(QPalette::BrightText, colT1);
  all(QPalette::Highlight, role("selection"));
  all(QPalette::HighlightedText, role("foreground"));
  all(QPalette::Link, role("primary"));
  all(QPalette::LinkVisited, role("primary"));
  // Fusion shades its frames and bevels from these; dark steps keep them quiet.
  all(QPalette::Light, colLine2);
  all(QPalette::Midlight, colLine);
  all(QPalette::Mid, colLine);
  all(QPalette::Dark, colInput);
  all(QPalette::Shadow, role("shadow"));
  // Only the disabled group changes here: disabled text turns colT4 while active and inactive text
  // stay colT1.
  for (auto r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, r, role("disabled"));
  }
  p.setColor(QPalette::Disabled, QPalette::Button, role("disabledButton"));
  return p;
}

QString tavixStyleSheet() {
  const QString radius = QString::number(size("inputRadius"));
  const QString border = QString::number(size("inputBorder"));
  const QString bar = QString::number(size("scrollBar"));
  // Each multi-argument arg() fills the lowest numbers still present, so the first call takes %1
  // to %9 and the second starts at %10. A new number in the middle shifts the arguments after it.
  // Lengths in braces are left alone by arg() and filled in at the end.
  QString sheet =
      QStringLiteral(
          "QToolTip { background: %1; color: %2; border: 1px solid %3; }"
          "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {"
          " background: %4; color: %2; border: %5px solid %3; border-radius: %6px;"
          " padding: {4}px {8}px; selection-background-color: %7; }"
          // The focused border is the opaque accent: the translucent "focus" colour stands out
          // from the input's background by less than 3:1.
          "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus,"
          " QComboBox:focus { border-color: %8; }"
          "QLineEdit:disabled, QComboBox:disabled { color: %9; }"
          "QComboBox QAbstractItemView { background: %1; color: %2; border: 1px solid %3;"
          " selection-background-color: %10; }"
          "QMenu { background: %1; color: %2; border: 1px solid %3; padding: {4}px; }"
          "QMenu::item { padding: {5}px {14}px; border-radius: {5}px; }"
          "QMenu::item:selected { background: %10; }"
          "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: %6px;"
          " padding: {5}px {12}px; }"
          "QPushButton:hover { background: %10; }"
          "QPushButton:disabled { background: %11; color: %9; }"
          "QScrollArea { background: transparent; border: none; }"
          "QScrollBar:vertical { background: transparent; width: %12px; margin: 0; }"
          "QScrollBar:horizontal { background: transparent; height: %12px; margin: 0; }"
          "QScrollBar::handle { background: %13; border-radius: {4}px; min-height: {20}px;"
          " min-width: {20}px; }"
          "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
          "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
          "QSplitter::handle { background: %14; }")
          .arg(css(role("menuBackground")), css(role("foreground")), css(role("inputBorder")),
               css(role("inputBackground")), border, radius, css(role("selection")),
               css(role("primary")), css(role("disabled")))
          .arg(css(role("pointerOver")), css(role("disabledButton")), bar, css(role("scrollBar")),
               css(role("separator")));
  // A read-only entry shows a value, not a place to type: the card shows through it, its outline
  // is the card's own line and its text the secondary colour.
  sheet += QStringLiteral(
               "QLineEdit:read-only { background: transparent; border-color: %1;"
               " color: %2; }")
               .arg(css(colLine), css(colT2));
  // Paddings and corners are design units too; "{n}" is n units at the kit scale.
  for (const int n : {4, 5, 8, 12, 14, 20}) {
    // At scale 0.5, {8} becomes 4 and {5} becomes 3, as 2.5 rounds up. A new "{n}" in the sheet
    // needs its n in this list, or it stays in the text unreplaced.
    sheet.replace(QStringLiteral("{%1}").arg(n), sheetPx(n));
  }
  return sheet;
}

// The proxy style takes ownership of the Fusion style it is given.
tavixTheme::tavixTheme() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void tavixTheme::polish(QWidget* widget) {
  QProxyStyle::polish(widget);
  // Set after the base class has polished the widget, so this policy is the one that stays. The
  // cast matches QScrollArea and its subclasses only; text edits scroll too but are not
  // QScrollArea, and keep their focus.
  if (qobject_cast<QScrollArea*>(widget) != nullptr) widget->setFocusPolicy(Qt::NoFocus);
}

int tavixTheme::pixelMetric(PixelMetric metric, const QStyleOption* option,
                            const QWidget* widget) const {
  // Layouts ask for these when they have no spacing or margins of their own, so an explicit value
  // on a layout still wins. Metrics not listed go to Fusion without the kit scale.
  switch (metric) {
    case PM_LayoutHorizontalSpacing:
    case PM_LayoutVerticalSpacing:
      return size("padding");
    case PM_LayoutLeftMargin:
    case PM_LayoutTopMargin:
    case PM_LayoutRightMargin:
    case PM_LayoutBottomMargin:
      return 0;
    case PM_ScrollBarExtent:
      return size("scrollBar");
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

QPalette tavixTheme::standardPalette() const { return tavixPalette(); }

bool fixedPitch(const QFont& font) {
  // A narrow and a wide letter differ clearly in a proportional face. Three of each widen the gap,
  // and the tolerance allows for fractional advances.
  const QFontMetricsF fm(font);
  return std::abs(fm.horizontalAdvance(QStringLiteral("iii")) -
                  fm.horizontalAdvance(QStringLiteral("WWW"))) < 0.01;
}

QFont kitFont(double size, bool bold, bool mono) {
  QFont f = mono ? monoBase() : QGuiApplication::font();
  // Point sizes are converted with the screen's logical DPI; this makes `size` come out in
  // device-independent units whatever that DPI is.
  double dpi = 96;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    dpi = screen->logicalDotsPerInchY();
  }
  // Undoes the toolkit's conversion of points to pixels, which is points * dpi / 72. For 13 units
  // at scale 1 and 96 dpi this sets 9.75 points, and at 120 dpi 7.8 points; both come back as 13
  // pixels.
  f.setPointSizeF(kitPx(size) * 72.0 / dpi);
  f.setBold(bold);
  return f;
}

void installTheme(QApplication& app) {
  auto* theme = new tavixTheme;
  app.setStyle(theme);  // the application owns it
  app.setPalette(theme->standardPalette());
  app.setStyleSheet(tavixStyleSheet());
  // The family comes from the application's current font, since kitFont starts from it. Calling
  // kitFont later is unaffected by the size set here, because it sets size and weight afresh.
  app.setFont(kitFont(*themeSize("text")));
}

}  // namespace tavix::app
