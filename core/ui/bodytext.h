#pragma once

#include <QLabel>

namespace kiv {

// The body of a message: plain text (never read as markup, since it carries paths and user text),
// wrapped, selectable with the mouse and the keyboard, 14 px in the theme's secondary text colour.
// It is as wide as its longest line up to `maxWidth` pixels and wraps beyond. UI thread only.
class BodyText : public QLabel {
    Q_OBJECT

public:
    explicit BodyText(const QString& text, int maxWidth, QWidget* parent = nullptr);

    QSize sizeHint() const override;

private:
    int idealWidth() const;
};

} // namespace kiv
