#pragma once

#include <QSlider>

namespace kiv {

// A horizontal position slider whose every change by the user reaches its owner as a drag of the
// handle: pressed, moved, released. A left click on the groove puts the handle under the pointer
// and goes on as a drag of it, as a tap on a touch slider does (Qt's styles step one page
// instead, and without a press). A key or a wheel step that moves the handle is a drag of its
// own, pressed where the handle stood and released at its new place (Qt changes the value with
// no press at all). So an owner that moves its player between the press and the release, and
// sets the handle from the player otherwise, never shows a place its player is not at. UI thread.
class SeekSlider : public QSlider {
public:
    explicit SeekSlider(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Runs a key's or the wheel's step as a drag when it moves the handle.
    template <typename Step> void stepAsDrag(Step step);

    bool m_stepping = false;
    bool m_pressedForStep = false;
};

} // namespace kiv
