// Small widgets the account screens share: the accent push button, the activity spinner and an
// embedded SVG image. GUI thread only.
#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>

namespace tavix::app {

// A push button drawn in the theme's primary (accent) colour.
QPushButton* primaryButton(const QString& label);

// A running activity spinner in a size x size cell.
QWidget* spinner(double size);

// The SVG resource drawn into a size x size cell, aspect ratio kept.
QWidget* svgImage(const QString& resource, double size);

}  // namespace tavix::app
