// The tracks panel: the guide's volume, one row per audio track (mute, name, export, remove,
// volume, the key's status), adding a track, and how the editor is operated.
#include "core/base/tasks.h"
#include "core/ui/filedialogs.h"
#include "core/ui/theme.h"
#include "core/ui/themedbutton.h"
#include "deskeditorscreen.h"
#include "features/deskeditor/jobs/desksenddialog.h"
#include "features/deskeditor/screen/deskelidedlabel.h"
#include "features/deskeditor/screen/deskicons.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace kiv {

namespace {

// Volume sliders move in hundredths.
constexpr int kVolumeSteps = 100;

// A track row's small icon button; it takes no focus, so the editor's keys keep working after a
// click. Callers set the icon, and refreshTracksPanel sets the mute button's icon and tooltip.
QToolButton* rowButton(const QString& tooltip) {
    auto* button = new DeskIconButton;
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(28, 28);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(tooltip);
    return button;
}

// A volume slider from 0 to kVolumeSteps: position 73 stands for volume 0.73 in onGuideVolume and
// onTrackVolume.
QSlider* volumeSlider() {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, kVolumeSteps);
    slider->setFocusPolicy(Qt::NoFocus);
    return slider;
}

// Plain text, so that a track name or a status is never read as markup. It wraps, so a long status
// grows the row downward rather than widening the panel.
QLabel* smallLabel(const QString& text = {}) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(pixelFont(11));
    return label;
}

// Colours the label's text through its palette's WindowText role.
void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// The key is really shifted on the track when its player took a pitch filter.
bool pitchApplied(const QString& status) {
    return status.startsWith(QLatin1String("rubberband")) || status.startsWith(QStringLiteral("сдвиг"));
}

// Built once on first call; buildTracksPanel joins the lines with line breaks into one label.
const QStringList& helpLines() {
    static const QStringList lines = {
        QStringLiteral("Колесо — прокрутка по песне, Shift+колесо — вверх и вниз"),
        QStringLiteral("Ctrl+колесо — масштаб ↔, Alt+колесо — масштаб ↕"),
        QStringLiteral("Ползунок внизу — быстро перейти по песне"),
        QStringLiteral("Щелчок по линейке сверху — поставить курсор"),
        QStringLiteral("Щелчок по пустому месту — играть отсюда"),
        QStringLiteral("Двойной щелчок по пустому месту — новая нота"),
        QStringLiteral("Двойной щелчок по ноте или F2 — вписать слог"),
        QStringLiteral("Перетащить ноту — сдвинуть её"),
        QStringLiteral("Перетащить край ноты — длиннее или короче"),
        QStringLiteral("Правый щелчок по ноте — удалить"),
        QStringLiteral("F5 — играть/пауза (и из панели слогов)"),
        QStringLiteral("Рамка по пустому месту — выделить и скопировать"),
        QStringLiteral("Ctrl+C — копировать, Ctrl+V — вставить у курсора"),
        QStringLiteral("Ctrl+Z — отменить, Ctrl+Y — вернуть"),
        QStringLiteral("Ctrl+T — протестировать: спеть партию"),
        QStringLiteral("Стрелки — сдвинуть, Del — удалить, Пробел — играть"),
        QStringLiteral("Shift+↑/↓ — октава выделенного"),
    };
    return lines;
}

} // namespace

// Builds the panel top to bottom: the guide's row and volume, a divider, the container for the
// track rows, the add button, the key note and the help text, all inside a scroll area that never
// scrolls sideways. The rows come last, from buildTrackRows, which needs the container made here.
QWidget* DeskEditorScreen::buildTracksPanel() {
    const ColorScheme colors = Theme::of(this).colors;
    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(16, 14, 16, 14);
    list->setSpacing(8);
    auto heading = [](const QString& text) {
        auto* label = new QLabel(text);
        label->setFont(pixelFont(14, QFont::DemiBold));
        return label;
    };
    list->addWidget(heading(QStringLiteral("Дорожки")));

    auto* guide = new QHBoxLayout;
    guide->setSpacing(6);
    auto* piano = new QLabel;
    piano->setPixmap(deskIcon(DeskGlyph::piano, colors.onSurfaceVariant).pixmap(18, 18));
    auto* guideName = new QLabel(QStringLiteral("Гид (ноты)"));
    guideName->setFont(pixelFont(13));
    guide->addWidget(piano);
    guide->addWidget(guideName, 1);
    list->addLayout(guide);
    m_ui.guideVolume = volumeSlider();
    m_ui.guideVolume->setAccessibleName(QStringLiteral("Громкость: ") + guideName->text());
    // Starts from the screen's guide volume, e.g. 0.8 gives 80. The slider is connected only after
    // this, so that filling it in sends nothing to the engine.
    m_ui.guideVolume->setValue(static_cast<int>(std::lround(m_state.guideVolume * kVolumeSteps)));
    connect(m_ui.guideVolume, &QSlider::valueChanged, this, &DeskEditorScreen::onGuideVolume);
    list->addWidget(m_ui.guideVolume);

    // A one-pixel divider painted in the scheme's outline colour.
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette linePalette = line->palette();
    linePalette.setColor(QPalette::Window, colors.outlineVariant);
    line->setPalette(linePalette);
    list->addWidget(line);

    // buildTrackRows later reads this layout back as a QVBoxLayout, so it must stay one.
    m_ui.trackRows = new QWidget;
    auto* rows = new QVBoxLayout(m_ui.trackRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    list->addWidget(m_ui.trackRows);

    m_ui.addTrack = new ThemedButton(QStringLiteral("Добавить mp3-дорожку"), ButtonLook::outlined);
    m_ui.addTrack->setIcon(deskIcon(DeskGlyph::audioFile, colors.primary));
    m_ui.addTrack->setFocusPolicy(Qt::NoFocus);
    m_ui.addTrack->setFont(pixelFont(13, QFont::Medium));
    connect(m_ui.addTrack, &QPushButton::clicked, this, [this] { startDetached(addTrack()); });
    list->addWidget(m_ui.addTrack);

    // Hidden or shown by refreshTracksPanel, which checks the engine's pitch filters and the
    // project's key.
    m_ui.pitchNote =
        smallLabel(QStringLiteral("В этой версии тональность mp3-дорожек не меняется — только у гида."));
    setTextColor(m_ui.pitchNote, MeaningColors::amber);
    list->addWidget(m_ui.pitchNote);

    list->addSpacing(8);
    list->addWidget(heading(QStringLiteral("Управление")));
    QLabel* help = smallLabel(helpLines().join(QLatin1Char('\n')));
    help->setForegroundRole(QPalette::PlaceholderText);
    list->addWidget(help);
    list->addStretch();

    // The scroll area paints the panel's background; the content and the viewport do not fill
    // theirs, so that colour shows through.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setAutoFillBackground(true);
    QPalette palette = scroll->palette();
    palette.setColor(QPalette::Window, colors.surfaceContainerLow);
    scroll->setPalette(palette);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    buildTrackRows();
    return scroll;
}

// Each row holds the index of its track, so the rows are made anew for every change of the list.
void DeskEditorScreen::buildTrackRows() {
    // The layout made in buildTracksPanel; the cast holds only while it stays a QVBoxLayout.
    auto* rows = static_cast<QVBoxLayout*>(m_ui.trackRows->layout());
    for (const DeskTrackRowWidgets& old : m_ui.tracks) {
        // Later: the row's own button may be the one whose press removed its track.
        rows->removeWidget(old.row);
        old.row->hide();
        old.row->deleteLater();
    }
    m_ui.tracks.clear();
    const ColorScheme colors = Theme::of(this).colors;
    // Icons, tooltips, volumes and statuses are left for refreshTracksPanel; this loop only makes
    // the widgets and wires each one to its index i.
    for (int i = 0; i < project().tracks.size(); ++i) {
        const DeskTrack& track = *project().tracks[i];
        DeskTrackRowWidgets row;
        row.row = new QWidget;
        auto* column = new QVBoxLayout(row.row);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        auto* top = new QHBoxLayout;
        top->setSpacing(2);
        row.mute = rowButton({});
        row.name = new DeskElidedLabel(track.name);
        row.name->setFont(pixelFont(13));
        row.exportButton = rowButton({});
        row.exportButton->setIcon(deskIcon(DeskGlyph::exportFile, colors.onSurfaceVariant));
        row.remove = rowButton(QStringLiteral("Убрать дорожку из проекта (файл останется)"));
        row.remove->setIcon(deskIcon(DeskGlyph::close, colors.onSurfaceVariant));
        top->addWidget(row.mute);
        top->addWidget(row.name, 1);
        top->addWidget(row.exportButton);
        top->addWidget(row.remove);
        column->addLayout(top);
        row.volume = volumeSlider();
        row.volume->setAccessibleName(QStringLiteral("Громкость: ") + track.name);
        column->addWidget(row.volume);
        row.pitch = smallLabel();
        column->addWidget(row.pitch);
        row.notAudio = smallLabel();
        setTextColor(row.notAudio, MeaningColors::amber);
        // Stays hidden until a probe reports that the file holds no sound.
        row.notAudio->hide();
        column->addWidget(row.notAudio);

        connect(row.mute, &QToolButton::clicked, this, [this, i] { startDetached(toggleMute(i)); });
        connect(row.exportButton, &QToolButton::clicked, this, [this, i] { exportTrack(i); });
        connect(row.remove, &QToolButton::clicked, this, [this, i] { startDetached(removeTrack(i)); });
        // Every move of the slider writes the track; refreshTracksPanel sets the value under a
        // signal blocker, so filling it in counts as no edit.
        connect(row.volume, &QSlider::valueChanged, this,
                [this, i](int position) { onTrackVolume(i, position); });
        rows->addWidget(row.row);
        m_ui.tracks.push_back(row);
    }
}

// The rows follow the tracks' volume and mute and the engine's tempo, key and filters; the engine
// is read here, so the rebuild after each awaited engine call shows what it now reports.
void DeskEditorScreen::refreshTracksPanel() {
    // Starts probes only for paths not seen before; each probe, once it ends, calls this method
    // again to show its result.
    probeTracks();
    const ColorScheme colors = Theme::of(this).colors;
    const DeskPlayback* audio = m_state.audio.get();
    const int transpose = project().transpose;
    // Export is offered only when the engine plays at another key or speed: at key 0 and speed 1
    // the exported track would equal its file. Without an engine nothing counts as changed.
    const bool changed = audio && (audio->transpose() != 0 || audio->speed() != 1);
    const QStringList status = audio ? audio->pitchStatus() : QStringList();
    // Bounded by both sizes, since the rows and the track list can differ in length until
    // buildTrackRows runs again.
    for (int i = 0; i < static_cast<int>(m_ui.tracks.size()) && i < project().tracks.size(); ++i) {
        const DeskTrack& track = *project().tracks[i];
        const DeskTrackRowWidgets& row = m_ui.tracks[size_t(i)];
        row.mute->setIcon(
            deskIcon(track.muted ? DeskGlyph::speakerMuted : DeskGlyph::speaker, colors.onSurfaceVariant));
        row.mute->setToolTip(track.muted ? QStringLiteral("Включить звук") : QStringLiteral("Заглушить"));
        row.exportButton->setEnabled(changed && static_cast<bool>(m_environment.exportTrack));
        row.exportButton->setToolTip(
            changed ? QStringLiteral("Сохранить дорожку с этим темпом и тональностью…")
                    : QStringLiteral("Темп и тональность не менялись — сохранять нечего"));
        {
            const QSignalBlocker quiet(row.volume);
            row.volume->setValue(
                static_cast<int>(std::lround(std::clamp(track.volume, 0.0, 1.0) * kVolumeSteps)));
        }
        // A path missing from the map, or one whose probe is still running, gives an empty
        // optional, so the warning stays hidden.
        const std::optional<QString> notAudio = m_state.trackProbes.value(track.path);
        row.notAudio->setVisible(notAudio.has_value());
        row.notAudio->setText(notAudio.value_or(QString()));
        // The engine's status list goes by track order. With the project's key at 0, or with no
        // entry for this index, the row shows no key status.
        const bool shown = transpose != 0 && i < status.size();
        row.pitch->setVisible(shown);
        if (!shown)
            continue;
        const QString& text = status[i];
        if (pitchApplied(text)) {
            row.pitch->setText(QStringLiteral("тональность изменена"));
            setTextColor(row.pitch, MeaningColors::green);
        } else {
            // An empty status means the engine has not set the key yet; any other text without a
            // known prefix means the track still plays at its own key.
            row.pitch->setText(text.isEmpty()
                                   ? QStringLiteral("тональность ещё не применена")
                                   : QStringLiteral("тональность не изменилась — звучит исходная"));
            setTextColor(row.pitch, MeaningColors::amber);
        }
    }
    // The note shows only while a key change is asked for, the engine exists and its pitch filters
    // failed.
    m_ui.pitchNote->setVisible(audio && !audio->pitchFiltersOk() && transpose != 0);
    m_ui.addTrack->setEnabled(m_environment.fileDialogs != nullptr);
}

// The guide's volume lives in the screen state, not in the project, so unlike a track's volume it
// does not mark the project unsaved.
void DeskEditorScreen::onGuideVolume(int position) {
    m_state.guideVolume = double(position) / kVolumeSteps;
    startDetached(engine()->setGuideVolume(m_state.guideVolume));
}

// An index at or past the list's end comes from a row left over after the list shrank, and is
// ignored.
void DeskEditorScreen::onTrackVolume(int index, int position) {
    if (index >= project().tracks.size())
        return;
    DeskTrack& track = *project().tracks[index];
    track.volume = double(position) / kVolumeSteps;
    session().changed();
    startDetached(engine()->setTrackVolume(index, track.volume));
}

// After the await, the screen may be gone (self is null) or hidden; the rebuild runs only when it
// is still shown.
QCoro::Task<void> DeskEditorScreen::toggleMute(int index) {
    QPointer<DeskEditorScreen> self(this);
    if (index >= project().tracks.size())
        co_return;
    const std::shared_ptr<DeskTrack> track = project().tracks[index];
    session().changed();
    // The engine writes the volume and the new mute into the track.
    const std::shared_ptr<DeskPlayback> audio = engine();
    QCoro::Task<void> set = audio->setTrackVolume(index, track->volume, !track->muted);
    co_await set;
    if (self && self->stillShown())
        self->rebuild();
}

// The file stays on disk. The list stays as a save under way took it: a save as a new folder
// copies the tracks it listed at its start, and a project.json naming another list would not be
// the folder written.
QCoro::Task<void> DeskEditorScreen::removeTrack(int index) {
    // Each step keeps rows and engine in line: after removeAt, track 2 becomes track 1, so the
    // rows, whose lambdas hold old indices, are made anew before the engine gets the shorter list.
    QPointer<DeskEditorScreen> self(this);
    if (index >= project().tracks.size() || refusedDuringSave())
        co_return;
    session().changed();
    project().tracks.removeAt(index);
    buildTrackRows();
    rebuild();
    const std::shared_ptr<DeskPlayback> audio = engine();
    QCoro::Task<void> set = audio->setTracks(project().tracks);
    co_await set;
    if (!self || !self->stillShown())
        co_return;
    self->rebuild();
    self->scheduleOctave();
}

// Refused while a save runs, as removeTrack, also when the save began while the picker was open.
QCoro::Task<void> DeskEditorScreen::addTrack() {
    // A missing picker or a save under way ends the call before any dialog opens.
    QPointer<DeskEditorScreen> self(this);
    FileDialogs* dialogs = m_environment.fileDialogs;
    if (!dialogs || refusedDuringSave())
        co_return;
    const QStringList extensions = {QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("m4a"),
                                    QStringLiteral("ogg"), QStringLiteral("flac")};
    QCoro::Task<std::optional<PickedFile>> picked =
        dialogs->openFile(QStringLiteral("Добавить mp3-дорожку"), extensions, FileContents::pathOnly,
                          project().dir.value_or(QString()));
    // All checks are repeated after the picker, since the screen may have closed, the user may
    // have cancelled, or a save may have started meanwhile.
    const std::optional<PickedFile> file = co_await picked;
    if (!self || !self->stillShown() || !file || file->path.isEmpty() || self->refusedDuringSave())
        co_return;
    // Only the last extension is removed: "live.take.mp3" becomes the name "live.take".
    static const QRegularExpression lastExtension(QStringLiteral("\\.[^.]+$"));
    auto track = std::make_shared<DeskTrack>();
    track->path = file->path;
    track->name = QFileInfo(file->path).fileName().remove(lastExtension);
    // From here on everything goes through self, because this screen was only checked to still
    // exist after the await.
    self->session().changed();
    self->project().tracks.append(track);
    self->buildTrackRows();
    self->rebuild();
    const std::shared_ptr<DeskPlayback> audio = self->engine();
    QCoro::Task<void> set = audio->setTracks(self->project().tracks);
    co_await set;
    if (!self || !self->stillShown())
        co_return;
    self->rebuild();
    self->scheduleOctave();
}

// Each track's file is probed once, by its path, the way the send dialog does: a file that the
// phone would take by its name but that holds no sound (a text, random bytes, an empty file) then
// carries the dialog's words in its row, instead of only playing silently.
void DeskEditorScreen::probeTracks() {
    if (!m_environment.media)
        return;
    for (const std::shared_ptr<DeskTrack>& track : project().tracks) {
        if (m_state.trackProbes.contains(track->path))
            continue;
        // The empty entry goes in before the probe starts, so a refresh that runs while it is
        // under way does not start a second probe for the same path. Two tracks on one file share
        // one probe.
        m_state.trackProbes.insert(track->path, std::nullopt);
        startDetached(probeTrack(track));
    }
}

// The path is copied before the track is moved into the probe, for the key under which the result
// is stored.
QCoro::Task<void> DeskEditorScreen::probeTrack(std::shared_ptr<DeskTrack> track) {
    QPointer<DeskEditorScreen> self(this);
    const QString path = track->path;
    try {
        QCoro::Task<DeskSendTrack> probing = DeskSendTrack::probed(m_environment.media, std::move(track));
        const DeskSendTrack probed = co_await probing;
        if (!self)
            co_return;
        // The probe's note replaces the empty entry; a row shows its warning only when this note
        // holds a value.
        self->m_state.trackProbes.insert(path, probed.notAudioNote());
        if (self->stillShown())
            self->refreshTracksPanel();
    } catch (...) {
        // The probe's own failures are its answer; anything else leaves the row unmarked, since
        // the mark only helps.
    }
}

// Uses the engine's key and speed, not the project's, since a dragged slider writes the project
// before the engine follows. The exporter also gets every track's path besides the chosen track.
void DeskEditorScreen::exportTrack(int index) {
    if (!m_environment.exportTrack || index >= project().tracks.size())
        return;
    const std::shared_ptr<DeskPlayback> audio = engine();
    QStringList paths;
    for (const auto& track : project().tracks)
        paths << track->path;
    startDetached(
        m_environment.exportTrack(this, paths, project().tracks[index], audio->transpose(), audio->speed()));
}

} // namespace kiv
