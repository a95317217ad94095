#pragma once

#include <QLineEdit>
#include <QWidget>

class QLabel;

namespace kiv {

// A compact text field of the editor's bars: an optional small caption above the text, an
// optional grey suffix inside the field on the right. It tells apart what the user types
// (`edited`) from what the screen fills in (`setText`, which emits nothing). As a numeric field
// (`commitsOnTapOutside`) it also hands its text on (`committed`) when a press lands anywhere
// outside it while it has the focus. UI thread only.
class DeskField : public QWidget {
    Q_OBJECT

public:
    enum class Commit { onEnter, onEnterAndTapOutside };

    // The caption, when given, is also the field's name for a screen reader.
    DeskField(const QString& caption, const QString& suffix, int fieldWidth, Commit commit,
              QWidget* parent = nullptr);

    QString text() const { return m_edit->text(); }
    // Fills the field from the screen; not an edit.
    void setText(const QString& text);
    QLineEdit* lineEdit() const { return m_edit; }
    QLabel* caption() const { return m_caption; }

signals:
    // The user changed the text.
    void edited();
    // Enter was pressed, or (numeric fields) a press landed outside while the field had focus.
    void committed(const QString& text);
    // Enter was pressed: the screen gives its keys back to the editor.
    void entered();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_edit;
    QLabel* m_caption = nullptr;
    Commit m_commit;
    bool m_watchingOutside = false;
    quint64 m_lastOutsidePress = 0;
};

} // namespace kiv
