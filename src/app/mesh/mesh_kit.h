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

// A note in a card's colours under or inside a card of the column: `message` wrapped to `textW`
// units on a tint of `c` (colDanger for a failure, colAmber for a warning), 26 units wider than
// its text. `name`, when given, names the text widget so a test can find it.
QWidget* meshNotice(const QColor& c, const std::string& message, const char* name = nullptr,
                    double textW = 392);

// Badges and pills of the node table and the gateway card.
QWidget* meshPill(const std::string& label, std::string_view variant);
QWidget* meshBadge(const std::string& label, bool live);
QWidget* meshLocalBadge(const std::string& label);
QWidget* meshKindBadge(const std::string& label);

}  // namespace tavix::app::mesh
