#pragma once

#include <QColor>
#include <QIcon>

#include <functional>

class QPainter;

namespace kiv {

// An icon drawn at any size by `draw` on a 24 × 24 grid, with a 2 px round pen in `color` and
// no brush; a disabled icon draws at 38 % of the colour's opacity. UI thread only.
QIcon glyphIcon(std::function<void(QPainter&)> draw, const QColor& color);

} // namespace kiv
