#pragma once

#include <QLabel>

namespace kiv {

// A one-line plain-text label that a layout may make narrower than its text: it then shows as
// much as fits, ending in an ellipsis. It asks for its whole text's width when there is room and
// for an ellipsis's width at least, so that no text it is given can make its window wider.
// `text()` stays the whole text. UI thread only.
class DeskElidedLabel : public QLabel {
public:
    explicit DeskElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kiv
