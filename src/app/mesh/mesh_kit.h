// Small helpers the mesh tab's widgets share. GUI thread only.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>

namespace tavix::app::mesh {

inline QString q(const std::string& s) { return QString::fromStdString(s); }

// A palette name ("colGreen") or "#rrggbb" as a colour; `alpha` replaces the alpha.
QColor pal(std::string_view name, int alpha = 255);

// The card frame of the mesh column: surface fill, line stroke, radius 10.
QWidget* meshCard(QWidget* inner, int tb, int lr);

// Badges and pills of the node table and the gateway card.
QWidget* meshPill(const std::string& label, std::string_view variant);
QWidget* meshBadge(const std::string& label, bool live);
QWidget* meshLocalBadge(const std::string& label);
QWidget* meshKindBadge(const std::string& label);

}  // namespace tavix::app::mesh
