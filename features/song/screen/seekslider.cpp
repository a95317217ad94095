#include "seekslider.h"

#include <QApplication>
#include <QProxyStyle>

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
}

} // namespace kiv
