// tavixTheme: the window's one look, always dark whatever the system's mode.
//
// It is a style over Fusion whose standard palette is built from the palette colours and whose
// box layouts keep the theme's padding between children, plus one style sheet for the stock
// widgets (inputs, menus, scroll bars, splitters, tool tips). Colours and sizes are also
// reachable by the theme's names so code and tests can read the tables. GUI thread only
// (installTheme); the lookups are pure.
#pragma once

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QProxyStyle>
#include <QString>
#include <optional>
#include <string_view>

namespace tavix::app {

// The theme's colour for a role name ("background", "primary", "focus", "pointerOver", ...);
// nullopt for a name outside the theme, which the stock dark palette answers instead.
std::optional<QColor> themeColor(std::string_view name);

// A palette colour by its own name ("colOlive" ...); nullopt for an unknown name.
std::optional<QColor> paletteColor(std::string_view name);

// The theme's size for a name ("text" 13, "padding" 6, ...); nullopt outside the theme.
std::optional<double> themeSize(std::string_view name);

QPalette tavixPalette();
QString tavixStyleSheet();

// Fusion with the theme's sizes: boxes keep "padding" (6) between children and add no margins of
// their own (insets are always given explicitly); scroll bars are "scrollBar" wide; the standard
// palette is tavixPalette().
class tavixTheme : public QProxyStyle {
  Q_OBJECT
 public:
  tavixTheme();
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  QPalette standardPalette() const override;
};

// Installs the style, palette, style sheet and text font on the application. Once, before the
// first window is made.
void installTheme(QApplication& app);

// A font `size` device-independent units tall (the theme's text sizes), bold when asked,
// monospace when asked.
QFont kitFont(double size, bool bold = false, bool mono = false);

}  // namespace tavix::app
