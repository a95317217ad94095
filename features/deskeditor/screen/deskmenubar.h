#pragma once

#include "features/deskeditor/screen/deskenvironment.h"
#include "features/deskeditor/screen/deskicons.h"

#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;

namespace kiv {

// The editing items' operations; an absent one disables its item.
struct DeskMenuOperations {
    std::function<void()> onSave, onSaveAs, onSendToPhone, onTest, onImportMidi, onAddTrack, onCopy, onPaste,
        onDeleteSelected, onZoomIn, onZoomOut, onZoomReset, onEditSyllable, onQuickSyllables, onSelectAll,
        onUndo, onRedo, onOctaveUp, onOctaveDown, onCheckOctave;
};

// The one desktop menu: "Файл", "Правка", "Вид", "Справка", then a status text at the right end.
// On the home screen (`replace` false, no guard, no operations) only the project actions, the
// check item, "Выход" and "О программе" work; in the editor (`replace` true, its leave question
// as `guard`) the open actions replace the editor and every editing item runs the operation the
// editor hands in. Shortcut texts are hints only: the bar handles no keys itself. UI thread only.
class DeskMenuBar : public QWidget {
    Q_OBJECT

public:
    DeskMenuBar(DeskEnvironment environment, bool replace, DeskGuard guard, QWidget* parent = nullptr);

    // Binds the editing items; the editor calls it on every rebuild.
    void setOperations(DeskMenuOperations operations);
    void setStatus(const QString& text);
    QString status() const;
    // Work under way that the window shows before the status, in the theme's primary colour (a
    // save writing its files); an empty text hides it. A screen reader reads it as the label's
    // text.
    void setActivity(const QString& text);
    QLabel* activity() const { return m_activity; }
    // Where the open actions' dialogs start: the editor's project folder (none: the home folder).
    void setStartFolder(const QString& folder) { m_startFolder = folder; }

    // The item labelled `label` (without its shortcut hint), in any menu.
    QAction* item(const QString& label) const;
    QMenuBar* bar() const { return m_bar; }

private:
    QAction* addItem(QMenu* menu, const QString& label, DeskGlyph glyph, const QString& shortcut,
                     std::function<void()>* operation);
    enum class ProjectAction { newProject, openFolder, openProject, sendFolder };
    void startProjectAction(ProjectAction action);

    DeskEnvironment m_environment;
    bool m_replace;
    DeskGuard m_guard;
    QString m_startFolder;
    DeskMenuOperations m_operations;
    QMenuBar* m_bar;
    QLabel* m_status;
    QLabel* m_activity;
    QAction* m_ignoreOctave = nullptr;
    QAction* m_send = nullptr;
    // Each editing item with the slot of its operation.
    std::vector<std::pair<QAction*, std::function<void()>*>> m_bound;
};

} // namespace kiv
