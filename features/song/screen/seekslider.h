#pragma once

#include <QSlider>

namespace kiv {

// A horizontal position slider on which a left click on the groove puts the handle under the
// pointer and goes on as a drag of it: pressed, moved, released, as a tap on a touch slider is.
// Qt's styles step one page instead, and without a press, so that a seek bar's owner, which moves
// its player between the press and the release, never heard of the click. UI thread.
class SeekSlider : public QSlider {
public:
    explicit SeekSlider(QWidget* parent = nullptr);
};

} // namespace kiv
