/*
 * Builds the desktop menu strip: a non-native QMenuBar with four menus, followed by an activity
 * label and an elided status label in one row. Items that need an editor are made through addItem.
 * addItem records each action with a pointer to its std::function slot in m_operations.
 * setOperations then swaps in new operations and enables each item by whether its slot is set, so
 * the same actions serve the home screen and the editor. Project actions go through
 * startProjectAction into DeskActions coroutines, started detached with the bar's environment,
 * replace flag, guard and start folder. The ignore-octave check item follows AppSettings in both
 * directions.
 */
#include "deskmenubar.h"

#include "core/base/tasks.h"
#include "core/settings/appsettings.h"
#include "core/ui/about.h"
#include "core/ui/theme.h"
#include "features/deskeditor/screen/deskactions.h"
#include "features/deskeditor/screen/deskelidedlabel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QSignalBlocker>

namespace kiv {

namespace {

// Menu items carry an 18 px leading icon; the bar's titles get room to breathe.
class MenuStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_SmallIconSize)
            return 18;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        const QSize natural = QProxyStyle::sizeFromContents(type, option, size, widget);
        // Each menu title grows 8 px wider and 10 px taller than the style's natural size; for
        // example, a 40×20 title becomes 48×30. All other contents keep their natural size.
        return type == CT_MenuBarItem ? natural + QSize(8, 10) : natural;
    }
    // The bar takes no keys: the editor screen performs every hinted key itself. With the style's
    // Alt navigation a lone Alt (or the Alt held for the row zoom of the wheel) would move the
    // focus into the bar, and Space would stop playing until the next click.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_MenuBar_AltKeyNavigation)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The drop-downs in the theme's surface and text colours; the platform's own palette is light.
QPalette menuPalette(const ColorScheme& colors) {
    // A fresh palette, not the widget's, so nothing of the platform's light colours remains in the
    // roles set below.
    QPalette palette;
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, colors.surfaceContainer);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, colors.onSurface);
    palette.setColor(QPalette::Highlight, colors.secondaryContainer);
    palette.setColor(QPalette::HighlightedText, colors.onSecondaryContainer);
    QColor disabled = colors.onSurface;
    // Disabled items, such as editing items with no operation, use the text colour at 38 %
    // opacity.
    disabled.setAlphaF(0.38f);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    // Light, Mid and Dark share one colour, so any edge the style draws from these roles looks the
    // same.
    palette.setColor(QPalette::Light, colors.outlineVariant);
    palette.setColor(QPalette::Mid, colors.outlineVariant);
    palette.setColor(QPalette::Dark, colors.outlineVariant);
    palette.setColor(QPalette::Shadow, colors.shadow);
    return palette;
}

// Returns the text before the first tab, dropping the shortcut hint that addItem appends. For
// example, "Сохранить проект\tCtrl+S" gives "Сохранить проект". Text without a tab is returned
// whole.
QString labelOf(const QAction* action) {
    return action->text().section(QLatin1Char('\t'), 0, 0);
}

} // namespace

DeskMenuBar::DeskMenuBar(DeskEnvironment environment, bool replace, DeskGuard guard, QWidget* parent)
    : QWidget(parent), m_environment(std::move(environment)), m_replace(replace), m_guard(std::move(guard)),
      m_bar(new QMenuBar(this)), m_status(new DeskElidedLabel({}, this)), m_activity(new QLabel(this)) {
    const ColorScheme colors = Theme::of(parent).colors;
    setAutoFillBackground(true);
    QPalette strip = palette();
    strip.setColor(QPalette::Window, colors.surfaceContainerLow);
    strip.setColor(QPalette::Button, colors.surfaceContainerLow);
    strip.setColor(QPalette::ButtonText, colors.onSurface);
    setPalette(strip);
    // A native menu bar could move to the system's own menu bar. Keeping it in the widget keeps
    // the status row beside the menus.
    m_bar->setNativeMenuBar(false);
    m_bar->setFont(pixelFont(13));
    auto* style = new MenuStyle;
    // QWidget::setStyle does not take ownership of the style, so parenting it to the bar frees it
    // with the bar. One instance serves the bar and every menu.
    style->setParent(this);
    m_bar->setStyle(style);

    const QPalette dropDown = menuPalette(colors);
    // Every menu gets the shared style, the dark drop-down palette and a 13 px font. It also shows
    // the tooltips of its actions.
    auto addMenu = [&](const QString& title) {
        QMenu* menu = m_bar->addMenu(title);
        menu->setStyle(style);
        menu->setPalette(dropDown);
        menu->setFont(pixelFont(13));
        menu->setToolTipsVisible(true);
        return menu;
    };
    const QColor iconColor = colors.onSurfaceVariant;
    auto icon = [&](DeskGlyph glyph) { return deskIcon(glyph, iconColor); };

    QMenu* file = addMenu(QStringLiteral("Файл"));
    // Project actions have no operation slot, so setOperations never disables them. The enum value
    // is captured by value.
    auto project = [&](const QString& label, DeskGlyph glyph, ProjectAction which) {
        QAction* action = file->addAction(icon(glyph), label);
        connect(action, &QAction::triggered, this, [this, which] { startProjectAction(which); });
    };
    project(QStringLiteral("Новый проект"), DeskGlyph::plus, ProjectAction::newProject);
    project(QStringLiteral("Открыть папку песни…"), DeskGlyph::folder, ProjectAction::openFolder);
    project(QStringLiteral("Открыть проект…"), DeskGlyph::folderOpen, ProjectAction::openProject);
    file->addSeparator();
    addItem(file, QStringLiteral("Сохранить проект"), DeskGlyph::save, QStringLiteral("Ctrl+S"),
            &m_operations.onSave);
    addItem(file, QStringLiteral("Сохранить как папку…"), DeskGlyph::saveAs, {}, &m_operations.onSaveAs);
    m_send = file->addAction(icon(DeskGlyph::phone), QStringLiteral("Отправить на телефон (.kiv)…"));
    // An operation the editor hands in wins. Without one, only the home form (m_replace false)
    // falls back to sending a chosen folder; in the editor, the item then does nothing, and
    // setOperations keeps it disabled.
    connect(m_send, &QAction::triggered, this, [this] {
        if (m_operations.onSendToPhone)
            m_operations.onSendToPhone();
        else if (!m_replace)
            startProjectAction(ProjectAction::sendFolder);
    });
    file->addSeparator();
    addItem(file, QStringLiteral("Протестировать (спеть партию)"), DeskGlyph::microphone,
            QStringLiteral("Ctrl+T"), &m_operations.onTest);
    m_ignoreOctave = file->addAction(QStringLiteral("Пробный заход: игнорировать октаву"));
    m_ignoreOctave->setCheckable(true);
    // The check mark starts from the saved setting. Clicks write the setting back through
    // triggered, which setChecked never emits.
    m_ignoreOctave->setChecked(AppSettings::instance().forceIgnoreOctave());
    connect(m_ignoreOctave, &QAction::triggered, this,
            [](bool checked) { AppSettings::instance().setForceIgnoreOctave(checked); });
    connect(&AppSettings::instance(), &AppSettings::changed, this, [this] {
        // The action's signals are blocked while the check mark follows the setting, so no
        // listener reacts to a change that came from the settings themselves.
        const QSignalBlocker quiet(m_ignoreOctave);
        m_ignoreOctave->setChecked(AppSettings::instance().forceIgnoreOctave());
    });
    file->addSeparator();
    QAction* exit = file->addAction(icon(DeskGlyph::exit), QStringLiteral("Выход"));
    connect(exit, &QAction::triggered, this,
            [this] { startDetached(DeskActions::quit(m_environment, m_guard)); });

    QMenu* edit = addMenu(QStringLiteral("Правка"));
    addItem(edit, QStringLiteral("Отменить"), DeskGlyph::undo, QStringLiteral("Ctrl+Z"),
            &m_operations.onUndo);
    addItem(edit, QStringLiteral("Вернуть"), DeskGlyph::redo, QStringLiteral("Ctrl+Y"), &m_operations.onRedo);
    edit->addSeparator();
    addItem(edit, QStringLiteral("Выделить всё"), DeskGlyph::selectAll, QStringLiteral("Ctrl+A"),
            &m_operations.onSelectAll);
    addItem(edit, QStringLiteral("Копировать"), DeskGlyph::copy, QStringLiteral("Ctrl+C"),
            &m_operations.onCopy);
    addItem(edit, QStringLiteral("Вставить у курсора"), DeskGlyph::paste, QStringLiteral("Ctrl+V"),
            &m_operations.onPaste);
    addItem(edit, QStringLiteral("Удалить выделенное"), DeskGlyph::trash, QStringLiteral("Delete"),
            &m_operations.onDeleteSelected);
    edit->addSeparator();
    addItem(edit, QStringLiteral("Октава вверх"), DeskGlyph::arrowUp, QStringLiteral("Shift+Up"),
            &m_operations.onOctaveUp);
    addItem(edit, QStringLiteral("Октава вниз"), DeskGlyph::arrowDown, QStringLiteral("Shift+Down"),
            &m_operations.onOctaveDown);
    addItem(edit, QStringLiteral("Сверить октаву с вокалом…"), DeskGlyph::waveform, {},
            &m_operations.onCheckOctave);
    edit->addSeparator();
    addItem(edit, QStringLiteral("Слог выделенной ноты"), DeskGlyph::pencil, QStringLiteral("F2"),
            &m_operations.onEditSyllable);
    addItem(edit, QStringLiteral("Быстрый редактор слогов…"), DeskGlyph::lyrics, {},
            &m_operations.onQuickSyllables);
    edit->addSeparator();
    addItem(edit, QStringLiteral("Импорт MIDI…"), DeskGlyph::piano, {}, &m_operations.onImportMidi);
    addItem(edit, QStringLiteral("Добавить mp3-дорожку…"), DeskGlyph::audioFile, {},
            &m_operations.onAddTrack);

    QMenu* view = addMenu(QStringLiteral("Вид"));
    addItem(view, QStringLiteral("Крупнее"), DeskGlyph::zoomIn, {}, &m_operations.onZoomIn);
    addItem(view, QStringLiteral("Мельче"), DeskGlyph::zoomOut, {}, &m_operations.onZoomOut);
    addItem(view, QStringLiteral("Сбросить масштаб"), DeskGlyph::zoomReset, {}, &m_operations.onZoomReset);

    QMenu* help = addMenu(QStringLiteral("Справка"));
    QAction* about = help->addAction(icon(DeskGlyph::info), QStringLiteral("О программе"));
    connect(about, &QAction::triggered, this, [this] { startDetached(showAboutDialog(this)); });

    m_status->setFont(pixelFont(12));
    m_status->setForegroundRole(QPalette::PlaceholderText);
    m_status->setTextFormat(Qt::PlainText);
    m_status->hide();
    // The menus keep their room, whatever the font; a long status (a long file stem) is cut
    // rather than making the window wider.
    m_bar->setSizePolicy(QSizePolicy::Minimum, m_bar->sizePolicy().verticalPolicy());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(0);
    m_activity->setFont(pixelFont(12, QFont::DemiBold));
    m_activity->setTextFormat(Qt::PlainText);
    QPalette activity = m_activity->palette();
    activity.setColor(QPalette::WindowText, colors.primary);
    m_activity->setPalette(activity);
    m_activity->setContentsMargins(0, 0, 12, 0); // apart from the status, and no room while hidden
    m_activity->hide();
    // The bar takes all spare width, pushing the activity and status labels to the right end. Its
    // Minimum policy keeps it from ever shrinking below its size hint.
    row->addWidget(m_bar, 1);
    row->addWidget(m_activity);
    row->addWidget(m_status);
    // This must come after every item is made: it reads m_bound and m_send. With no operations
    // set, every editing item starts disabled.
    setOperations({});
}

QAction* DeskMenuBar::addItem(QMenu* menu, const QString& label, DeskGlyph glyph, const QString& shortcut,
                              std::function<void()>* operation) {
    // The hint after the tab is drawn as a shortcut, but installs none: the editor handles its keys.
    // It names the keys in the toolkit's words for them, which its translations make Russian.
    const QString hint =
        QKeySequence::fromString(shortcut, QKeySequence::PortableText).toString(QKeySequence::NativeText);
    const QString text = shortcut.isEmpty() ? label : label + QLatin1Char('\t') + hint;
    QAction* action = menu->addAction(deskIcon(glyph, Theme::of(this).colors.onSurfaceVariant), text);
    // The lambda holds a pointer to the slot, not a copy of the function. It therefore runs
    // whatever setOperations stored last, and an empty slot does nothing. The slot is a member of
    // m_operations, so its address stays valid for the bar's lifetime.
    connect(action, &QAction::triggered, this, [operation] {
        if (*operation)
            (*operation)();
    });
    m_bound.emplace_back(action, operation);
    return action;
}

void DeskMenuBar::setOperations(DeskMenuOperations operations) {
    m_operations = std::move(operations);
    // Each bound item is enabled exactly when its operation is set. An editor rebuild that drops
    // an operation disables that item again.
    for (const auto& [action, operation] : m_bound)
        action->setEnabled(static_cast<bool>(*operation));
    // The home screen can send a folder only when both the sendToPhone and fileDialogs entries of
    // the environment are set. In the editor form, it never can.
    const bool homeSends = !m_replace && m_environment.sendToPhone && m_environment.fileDialogs;
    m_send->setEnabled(static_cast<bool>(m_operations.onSendToPhone) || homeSends);
}

void DeskMenuBar::setStatus(const QString& text) {
    m_status->setText(text);
    // An empty text hides the label, so it takes no room in the row.
    m_status->setVisible(!text.isEmpty());
}

void DeskMenuBar::setActivity(const QString& text) {
    m_activity->setText(text);
    m_activity->setVisible(!text.isEmpty());
}

QString DeskMenuBar::status() const {
    return m_status->text();
}

// Searches the actions of every top-level menu, including project, check, exit and about items,
// not only those from addItem. The label is compared without its hint, and the first match wins.
// Returns nullptr when no item has that label.
QAction* DeskMenuBar::item(const QString& label) const {
    for (QAction* menu : m_bar->actions())
        for (QAction* action : menu->menu()->actions())
            if (!action->isSeparator() && labelOf(action) == label)
                return action;
    return nullptr;
}

// The new, open-folder and open-project actions pass m_replace and m_guard, so in the editor they
// replace it after the leave question. Sending a folder never replaces anything and takes neither.
void DeskMenuBar::startProjectAction(ProjectAction action) {
    switch (action) {
    case ProjectAction::newProject:
        startDetached(DeskActions::newProject(this, m_environment, m_replace, m_guard));
        break;
    case ProjectAction::openFolder:
        startDetached(DeskActions::openFolder(this, m_environment, m_replace, m_guard, m_startFolder));
        break;
    case ProjectAction::openProject:
        startDetached(DeskActions::openProject(this, m_environment, m_replace, m_guard, m_startFolder));
        break;
    case ProjectAction::sendFolder:
        startDetached(DeskActions::sendFolderToPhone(this, m_environment, m_startFolder));
        break;
    }
}

} // namespace kiv
