#include "seekslider.h"

#include <QApplication>
#include <QKeyEvent>
#include <QProxyStyle>
#include <QWheelEvent>

namespace kiv {

namespace {

// The application's style, with the left button setting the slider's value where it presses.
class ClickToPlaceStyle : public QProxyStyle {
public:
    ClickToPlaceStyle() : QProxyStyle(QApplication::style()->name()) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton | QProxyStyle::styleHint(hint, option, widget, returnData);
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

SeekSlider::SeekSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    auto* style = new ClickToPlaceStyle;
    style->setParent(this);
    setStyle(style);
    // A step has placed the handle and not yet told its value: the press comes first, so that the
    // value arrives as the drag's move. A step inside a drag is one more move of it.
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int) {
        if (m_stepping && !isSliderDown() && sliderPosition() != value()) {
            m_pressedForStep = true;
            setSliderDown(true);
        }
    });
}

template <typename Step> void SeekSlider::stepAsDrag(Step step) {
    m_stepping = true;
    step();
    m_stepping = false;
    if (m_pressedForStep) {
        m_pressedForStep = false;
        setSliderDown(false);
    }
}

void SeekSlider::keyPressEvent(QKeyEvent* event) {
    stepAsDrag([&] { QSlider::keyPressEvent(event); });
}

void SeekSlider::wheelEvent(QWheelEvent* event) {
    stepAsDrag([&] { QSlider::wheelEvent(event); });
}

} // namespace kiv
