/*
 * Lets the user choose which tracks go into the phone package and shows what the choice will cost.
 * DeskSendTrack records a track's file, size and probe result and derives from them whether the
 * phone can play it; DeskSendChoice keeps the picked indices, the no-audio switch, the total size
 * and the first reason the choice cannot be sent. DeskSendDialog shows a checkbox row per track,
 * forwards every toggle to the shared choice and then rebuilds all boxes and the size line from it
 * in refresh. deskShowSendDialog opens the dialog as a modal, keeps the save button enabled only
 * while nothing blocks, and answers the chosen tracks or none.
 */
#include "desksenddialog.h"

#include "core/audio/mediaservice.h"
#include "core/base/usererror.h"
#include "core/music/songnames.h"
#include "core/ui/dialogs.h"
#include "core/ui/theme.h"
#include "features/deskeditor/document/deskfiles.h"
#include "features/deskeditor/document/desktrial.h"
#include "features/deskeditor/jobs/deskjobdialogs.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kiv {

namespace {

// The dialog content's fixed width in pixels.
constexpr int kContentWidth = 520;
// The phone opens at most this many tracks of one song, and packages up to 300 MiB.
constexpr int kMaxTracks = 27;
// Compared with total(), base bytes included; a total exactly equal to it still passes.
constexpr std::int64_t kMaxTotalBytes = 314572800;
// The orange of a warning that lets the user go on.
const QColor kWarningOrange = QColor::fromRgba(0xFFFFA040);

// A word-wrapped 12-pixel label in white at 60% opacity, the same grey that refresh gives the size
// line when nothing blocks.
QLabel* smallGrey(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(pixelFont(12));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.6f));
    label->setPalette(palette);
    return label;
}

// Like smallGrey, but with any colour and size.
QLabel* coloured(const QString& text, const QColor& colour, int pixels) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(pixelFont(pixels));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

DeskSendTrack DeskSendTrack::of(const std::shared_ptr<DeskTrack>& track) {
    DeskSendTrack sendTrack;
    sendTrack.track = track;
    // A project may name a device, a pipe or a folder with an audio extension: never a track.
    sendTrack.exists = deskfiles::isLocalFile(track->path);
    // A missing file counts as zero bytes, so it adds nothing to the total; the size is never
    // negative.
    sendTrack.sizeBytes = sendTrack.exists ? std::max<qint64>(QFileInfo(track->path).size(), 0) : 0;
    return sendTrack;
}

QCoro::Task<DeskSendTrack> DeskSendTrack::probed(MediaService* media, std::shared_ptr<DeskTrack> track) {
    DeskSendTrack sendTrack = of(track);
    // Missing files and unplayable extensions are not probed at all.
    if (!sendTrack.usable())
        co_return sendTrack;
    try {
        QCoro::Task<MediaInfo> probing = media->probe(track->path);
        // Only a failed probe matters: its error text goes into notAudio, which makes the track
        // unusable, and the probe's result is dropped. media must not be null here.
        co_await probing;
    } catch (...) {
        sendTrack.notAudio = errorText(std::current_exception());
    }
    co_return sendTrack;
}

QString DeskSendTrack::ext() const {
    const QString name = deskfiles::fileNameOf(track->path);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at position 0 or none gives no extension, so ".mp3" and "track" answer empty;
    // "Song.MP3" answers "mp3".
    return dot > 0 ? name.mid(dot + 1).toLower() : QString();
}

bool DeskSendTrack::usable() const {
    static const QStringList playable = {QStringLiteral("mp3"), QStringLiteral("wav"),
                                         QStringLiteral("m4a"), QStringLiteral("aac"),
                                         QStringLiteral("ogg"), QStringLiteral("flac")};
    // An empty extension never matches, so a file without one is never usable.
    return exists && !notAudio && playable.contains(ext());
}

std::optional<QString> DeskSendTrack::notAudioNote() const {
    if (!notAudio)
        return std::nullopt;
    return QStringLiteral("не аудио: ") + *notAudio;
}

// For name "Guitar" and path "take.wav" this is "Guitar.wav"; a name already ending in ".WAV" gets
// nothing added, since the test ignores case.
QString DeskSendTrack::phoneName() const {
    QString name = track->name.trimmed();
    if (name.isEmpty())
        name = deskfiles::fileNameOf(track->path);
    const QString ending = QStringLiteral(".") + ext();
    if (!name.toLower().endsWith(ending))
        name += ending;
    return SongImport::safeName(name);
}

DeskSendChoice::DeskSendChoice(QList<DeskSendTrack> tracks, std::int64_t baseBytes)
    : m_tracks(std::move(tracks)), m_baseBytes(baseBytes) {
    // Pre-picks every usable track that is neither muted nor looks like a voice; the user ticks
    // the others.
    for (int i = 0; i < m_tracks.size(); ++i) {
        const DeskSendTrack& t = m_tracks[i];
        if (t.usable() && !t.track->muted && !deskLooksLikeVoice(*t.track))
            m_picked.insert(i);
    }
}

bool DeskSendChoice::changeable(int index) const {
    // While no-audio is on no box can change; out-of-range indices and unusable tracks are never
    // changeable.
    return !m_noAudio && index >= 0 && index < m_tracks.size() && m_tracks[index].usable();
}

void DeskSendChoice::setPicked(int index, bool picked) {
    // Refused changes leave the picks as they were; the dialog's refresh then puts the box back.
    if (!changeable(index))
        return;
    if (picked)
        m_picked.insert(index);
    else
        m_picked.erase(index);
}

QList<DeskSendTrack> DeskSendChoice::chosen() const {
    QList<DeskSendTrack> chosen;
    // While no-audio is on nothing is chosen, whatever the picks hold.
    if (m_noAudio)
        return chosen;
    for (const int index : m_picked)
        chosen.append(m_tracks[index]);
    return chosen;
}

// For base bytes 2 800 and two chosen tracks of 5 000 000 and 3 000 000 bytes this is 8 002 800.
std::int64_t DeskSendChoice::total() const {
    std::int64_t total = m_baseBytes;
    for (const DeskSendTrack& track : chosen())
        total += track.sizeBytes;
    return total;
}

// The track count is checked before the size, and only the first problem found is answered.
std::optional<QString> DeskSendChoice::blocker() const {
    if (chosen().size() > kMaxTracks)
        return QStringLiteral("Дорожек больше 27 — столько в один файл не поместится. Сними лишние.");
    if (total() > kMaxTotalBytes)
        return QStringLiteral(
            "Файл выйдет больше 300 МБ — телефон такой не откроет. Сними лишние дорожки или "
            "включи «без аудио».");
    return std::nullopt;
}

// The first matching reason wins: missing file, failed probe, unplayable format; only a usable
// track gets its format and size, plus the voice and muted remarks.
QString DeskSendChoice::note(int index) const {
    const DeskSendTrack& t = m_tracks[index];
    if (!t.exists)
        return QStringLiteral("файл не найден");
    if (const std::optional<QString> notAudio = t.notAudioNote())
        return *notAudio;
    if (!t.usable())
        return QStringLiteral("формат .") + t.ext() + QStringLiteral(" телефон не сыграет");
    // A usable, muted mp3 reads as "MP3 · <size> МБ · заглушена".
    QStringList parts = {t.ext().toUpper() + QStringLiteral(" · ") + deskMb(t.sizeBytes) +
                         QStringLiteral(" МБ")};
    if (deskLooksLikeVoice(*t.track))
        parts << QStringLiteral("похоже на вокал");
    if (t.track->muted)
        parts << QStringLiteral("заглушена");
    return parts.join(QStringLiteral(" · "));
}

DeskSendDialog::DeskSendDialog(std::shared_ptr<DeskSendChoice> choice,
                               const std::optional<QString>& lostNotes)
    : m_choice(std::move(choice)) {
    setFixedWidth(kContentWidth);
    const ColorScheme colors = Theme::of(this).colors;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* intro = new QLabel(
        QStringLiteral("Песня целиком одним файлом .kiv: ноты, слоги по нотам, текст и отмеченные "
                       "дорожки. На телефоне открой его в KIV: «Добавить» → «Открыть файл .kiv»."));
    intro->setWordWrap(true);
    intro->setFont(pixelFont(14));
    column->addWidget(intro);
    if (lostNotes) {
        column->addSpacing(8);
        QLabel* lost = coloured(*lostNotes, kWarningOrange, 13);
        lost->setObjectName(QStringLiteral("lostNotes"));
        column->addWidget(lost);
    }
    column->addSpacing(12);
    const QList<DeskSendTrack>& tracks = m_choice->tracks();
    // Without tracks there are no boxes and no no-audio switch, so refresh only updates the size
    // line.
    if (tracks.isEmpty()) {
        column->addWidget(
            smallGrey(QStringLiteral("Дорожек в проекте нет — в файл войдут ноты, слоги и текст.")));
    } else {
        m_noAudio = new QCheckBox(QStringLiteral("Без аудио — только ноты и слоги"));
        m_noAudio->setObjectName(QStringLiteral("noAudio"));
        m_noAudio->setFont(pixelFont(14));
        column->addWidget(m_noAudio);
        column->addWidget(smallGrey(
            QStringLiteral("Файл выйдет маленьким. Так можно поделиться партией, не передавая саму запись")));
        column->addSpacing(12);
        auto* heading = new QLabel(QStringLiteral("Дорожки"));
        heading->setFont(pixelFont(14, QFont::DemiBold));
        column->addWidget(heading);
        column->addSpacing(4);
        for (int i = 0; i < tracks.size(); ++i) {
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 4, 0, 4);
            auto* box = new QCheckBox;
            // The box reads as its track, with the line under the name; a track without a name
            // reads as its file.
            const QString name = tracks[i].track->name.trimmed();
            // The accessible name falls back to the file name, while the visible title shows the
            // raw name even when it is empty.
            box->setAccessibleName(name.isEmpty() ? deskfiles::fileNameOf(tracks[i].track->path) : name);
            box->setAccessibleDescription(m_choice->note(i));
            line->addWidget(box, 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(0);
            auto* title = new QLabel(tracks[i].track->name);
            title->setFont(pixelFont(14));
            texts->addWidget(title);
            texts->addWidget(smallGrey(m_choice->note(i)));
            line->addLayout(texts, 1);
            column->addWidget(row);
            m_boxes.append(box);
            // Each box carries its own index; after the choice takes the change, refresh re-reads
            // the state of every box.
            connect(box, &QCheckBox::toggled, this, [this, i](bool on) {
                m_choice->setPicked(i, on);
                refresh();
            });
        }
        connect(m_noAudio, &QCheckBox::toggled, this, [this](bool on) {
            m_choice->setNoAudio(on);
            refresh();
        });
    }
    column->addSpacing(8);
    m_size = new QLabel;
    m_size->setObjectName(QStringLiteral("size"));
    m_size->setWordWrap(true);
    m_size->setFont(pixelFont(12));
    // The theme's error colour is also kept on the label as a property.
    m_size->setProperty("errorColour", colors.error);
    column->addWidget(m_size);
    // Sets the boxes and the size line from the choice's starting picks.
    refresh();
}

void DeskSendDialog::refresh() {
    for (int i = 0; i < m_boxes.size(); ++i) {
        QCheckBox* box = m_boxes[i];
        // Keeps setChecked from firing toggled, which would call setPicked and refresh again.
        const QSignalBlocker quiet(box);
        // Boxes show unticked while no-audio is on, although the picks remain in the choice.
        box->setChecked(!m_choice->noAudio() && m_choice->picked(i));
        box->setEnabled(m_choice->changeable(i));
    }
    const std::optional<QString> blocker = m_choice->blocker();
    QPalette palette = m_size->palette();
    palette.setColor(QPalette::WindowText,
                     blocker ? Theme::of(this).colors.error : QColor::fromRgbF(1, 1, 1, 0.6f));
    m_size->setPalette(palette);
    m_size->setText(blocker ? *blocker
                            : QStringLiteral("Размер файла: ~") + deskMb(m_choice->total()) +
                                  QStringLiteral(" МБ"));
    // Tells deskShowSendDialog to re-check whether saving is allowed.
    emit changed();
}

QCoro::Task<std::optional<QList<DeskSendTrack>>> deskShowSendDialog(QWidget* context,
                                                                    QList<DeskSendTrack> tracks,
                                                                    std::int64_t baseBytes,
                                                                    std::optional<QString> lostNotes) {
    // The choice is shared by the dialog and this coroutine, which reads it after the modal has
    // answered.
    auto choice = std::make_shared<DeskSendChoice>(std::move(tracks), baseBytes);
    auto* content = new DeskSendDialog(choice, lostNotes);
    DialogSpec spec;
    spec.title = QStringLiteral("Отправить на телефон");
    spec.content = content;
    DialogButton cancel;
    cancel.label = QStringLiteral("Отмена");
    DialogButton save;
    save.label = QStringLiteral("Сохранить .kiv…");
    save.look = ButtonLook::filled;
    save.value = true;
    spec.buttons.push_back(std::move(cancel));
    spec.buttons.push_back(std::move(save));
    const ModalHandle handle = openDialog(context, std::move(spec));
    // The save button is the second one pushed, hence index 1; the QPointer keeps the lambda from
    // touching it once destroyed.
    if (ThemedButton* saveButton = handle.button(1)) {
        const QPointer<ThemedButton> button = saveButton;
        auto enable = [choice, button] {
            if (button)
                button->setEnabled(!choice->blocker());
        };
        enable();
        QObject::connect(content, &DeskSendDialog::changed, saveButton, enable);
    }
    QCoro::Task<ModalAnswer> answered = handle.answer();
    const ModalAnswer answer = co_await answered;
    // Blockers are checked again at the answer, so a blocked choice is never returned; "Отмена" or
    // a closed dialog answers none too.
    if (!answer || !answer->toBool() || choice->blocker())
        co_return std::nullopt;
    std::optional<QList<DeskSendTrack>> chosen = choice->chosen();
    co_return chosen;
}

} // namespace kiv
