#pragma once

#include <QPushButton>

namespace kiv {

// How a button stands out: a filled one is the main action, an outlined one a second choice, a
// text one the quiet choice ("Отмена").
enum class ButtonLook { filled, outlined, text };

// A push button drawn in the theme of its place (Theme::of): a 36 px pill with a 14 px medium
// label and an optional 18 px leading icon, a hover and a press tint, a focus ring when focus came
// from the keyboard. Drawn by itself, so it looks the same under every widget style. UI thread only.
class ThemedButton : public QPushButton {
    Q_OBJECT

public:
    explicit ThemedButton(const QString& label, ButtonLook look = ButtonLook::text,
                          QWidget* parent = nullptr);

    ButtonLook look() const { return m_look; }
    void setLook(ButtonLook look);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ButtonLook m_look;
};

} // namespace kiv
