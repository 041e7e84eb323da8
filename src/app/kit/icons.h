// The icon set as widgets: line icons (glyph) and the play triangle (playTri), rendered from their
// SVG text in the caller's colour and cached by resource name and size, so a screen rebuilt many
// times renders each icon once. GUI thread only.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <string_view>

namespace tavix::app {

// "#b8b06a" for colOlive; alpha is dropped.
QString hexOf(const QColor& c);

// The named icon in colour c, in a fixed size x size cell; an unknown name gives an empty cell.
QWidget* glyph(std::string_view name, const QColor& c, double size);
// The filled play triangle in colour c, in a fixed size x size cell.
QWidget* playTri(const QColor& c, double size);

// The cached rendering behind glyph: `px` device pixels square.
QPixmap glyphPixmap(std::string_view name, const QColor& c, int px);

}  // namespace tavix::app
