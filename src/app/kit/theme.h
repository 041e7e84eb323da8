// tavixTheme: the window's one look, always dark whatever the system's mode.
//
// It is a QPalette built from the palette colours, one style sheet for the stock widgets (inputs,
// menus, scroll bars, splitters, tool tips) and a style over Fusion that gives every box layout
// the theme's padding as spacing. Colours and sizes are also reachable by the theme's names so
// code and tests can read the tables. GUI thread only (installTheme); the lookups are pure.
#pragma once

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>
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

// Installs the style, palette, style sheet and text font on the application. Once, before the
// first window is made.
void installTheme(QApplication& app);

// A font `size` device-independent units tall (the theme's text sizes), bold when asked,
// monospace when asked.
QFont kitFont(double size, bool bold = false, bool mono = false);

}  // namespace tavix::app
