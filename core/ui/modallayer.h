#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

class QLabel;
class QScrollArea;

namespace kiv {

class ThemedButton;

// One open modal of a DialogHost (the kit's own; screens use dialogs.h): a layer over the whole
// host that paints the scrim, takes the clicks outside its card and Esc, and keeps Tab inside.
// The card is laid out by hand from the content's size hints, so that a word-wrapped body gets
// the height for its width and the content scrolls when the window is too low. The layer owns
// the card, the card its title, content and buttons.
class ModalLayer : public QWidget {
    Q_OBJECT

public:
    enum class Kind { dialog, sheet };

    ModalLayer(Kind kind, bool dismissible, QWidget* host);

    void setTitle(const QString& title);
    void setContent(QWidget* content);
    ThemedButton* addButton(ThemedButton* button);

    QWidget* card() const;
    QWidget* content() const { return m_content; }
    ThemedButton* button(int index) const;

    // Lays the card out for the layer's size and the children's current hints.
    void relayout();

signals:
    // Esc or a click on the scrim, for a dismissible modal.
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Card;

    int contentWidth() const;
    int contentHeight(int width) const;

    Kind m_kind;
    bool m_dismissible;
    bool m_pressedOutside = false;
    bool m_relayingOut = false;
    Card* m_card;
    QLabel* m_title = nullptr;
    QScrollArea* m_scroll;
    QPointer<QWidget> m_content;
    std::vector<ThemedButton*> m_buttons;
};

} // namespace kiv
