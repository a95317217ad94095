/*
 * Turns a finished practice run into records, a result sheet and the singer's next step.
 * showResult takes the run, its fields and services from the host. A run with a silent microphone
 * gets a question and possibly the microphone screen, and is not recorded. Any other run may go
 * into best and history and be kept as a replay, then is shown in a non-dismissible sheet whose
 * ResultAction answer is carried out on the host. ResultSheet builds the score, level, figures,
 * optional harmony block, take player and action buttons, and saves the take through a dialog and
 * a thread-pool write. After each wait, the code checks that the page or sheet is still shown
 * before it touches it or the host.
 */
#include "resultsheet.h"

#include "core/base/filewriting.h"
#include "core/base/numbers.h"
#include "core/base/usererror.h"
#include "core/music/pluralru.h"
#include "core/scoring/harmonyplan.h"
#include "core/settings/appsettings.h"
#include "core/ui/filedialogs.h"
#include "core/ui/navigator.h"
#include "core/ui/numbertexts.h"
#include "core/ui/practiceicons.h"
#include "core/ui/practicewidgets.h"
#include "core/ui/snackbars.h"
#include "core/ui/theme.h"
#include "core/ui/themedbutton.h"
#include "core/ui/wraprow.h"
#include "features/replay/replaystore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace kiv {

namespace {

// An injected clock wins when it is set; an empty std::function falls back to the wall clock, so
// tests can fix the time used for history, the replay and the default file name.
std::int64_t wallNowMs(const std::function<std::int64_t()>& nowMs) {
    return nowMs ? nowMs() : QDateTime::currentMSecsSinceEpoch();
}

// A record's octave flag stands for itself from this far off the singer's own key.
constexpr int kFarKeySemitones = 3;
// The harmony block's noise limit of the microphone.
constexpr double kNoisyMedian = 0.02;
// A median deviation of this size or more is worth a word.
constexpr double kOffPitchCents = 20;

// The score's tag: its word on a fill of its colour at 18 % with a border in the colour.
QWidget* levelTag(const QString& word, const QColor& color) {
    QColor fill = color;
    fill.setAlphaF(0.18f);
    auto* tag = new OutlinedBox(color, fill, 14);
    auto* inside = new QHBoxLayout(tag);
    inside->setContentsMargins(14, 4, 14, 4);
    QLabel* label = textLabel(word, 14, QFont::Bold, color);
    // The tag stays one line, so its width is the word's own.
    label->setWordWrap(false);
    inside->addWidget(label);
    // A fixed size policy keeps the tag at its content's width, so AlignHCenter in the sheet's
    // column centres it instead of stretching it.
    tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return tag;
}

// The harmony block's square for one counted window.
class WindowSquare : public QWidget {
public:
    // A fixed size gives WrapRow equal cells; the colour is chosen once by harmonyBlock and never
    // changes.
    explicit WindowSquare(QColor color) : m_color(color) { setFixedSize(12, 12); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        // Fills the whole widget with a 3 px rounded square and no outline.
        painter.drawRoundedRect(QRectF(rect()), 3, 3);
    }

private:
    QColor m_color;
};

// The icon is aligned to the top so that it stays beside the first line when the text wraps;
// stretch factor 1 gives the text the rest of the width.
QWidget* adviceLine(const QString& text) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(practiceIcon(PracticeGlyph::info, MeaningColors::amber).pixmap(18, 18));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon);
    row->addWidget(textLabel(text, 13, QFont::Normal, white(0.80)), 1);
    return line;
}

// An empty failure means the write succeeded; otherwise it holds the FileError's message.
struct SaveOutcome {
    std::optional<QString> failure;
};

// On the thread pool, whose future carries no exception of ours: the failure comes back as text.
SaveOutcome writeReplacing(const QString& target, const QByteArray& bytes) {
    // Only FileError is turned into text here; writeRecordingFile rethrows that text as UserError
    // in the awaiting coroutine.
    try {
        writeFileReplacing(target, bytes);
    } catch (const FileError& error) {
        return {error.message()};
    }
    return {};
}

} // namespace

// With octaveIgnored the suffix follows the difficulty's name; otherwise the name is returned
// unchanged.
QString resultLevelLabel(const Difficulty& difficulty, bool octaveIgnored) {
    return octaveIgnored ? difficulty.name + QStringLiteral(" (октава любая)") : difficulty.name;
}

// "take.WAV" gives {true, "take.WAV"}, because the test lowercases the path; "take" gives {false,
// "take.wav"}; "a.mp3" gives {false, "a.mp3.wav"}. A false flag tells save() that the final name
// differs from the one the dialog returned.
std::pair<bool, QString> recordingTarget(const QString& path) {
    if (path.toLower().endsWith(QLatin1String(".wav")))
        return {true, path};
    return {false, path + QStringLiteral(".wav")};
}

QCoro::Task<QString> writeRecordingFile(QString path, QByteArray bytes) {
    // Computes the same target that save() checked for overwriting, so the file written is the one
    // the singer was asked about.
    const QString target = recordingTarget(path).second;
    QFuture<SaveOutcome> writing = QtConcurrent::run(&writeReplacing, target, bytes);
    const SaveOutcome outcome = co_await writing;
    // The failure text becomes a UserError in this coroutine, so save()'s catch reports it in the
    // snack bar.
    if (outcome.failure)
        throw UserError(*outcome.failure);
    // Answers the file actually written, with ".wav" added when it was, so the message names the
    // real file.
    co_return target;
}

// The bounds are tried from the top, and the first one met wins: 90 and up, 75–89, 55–74, 35–54,
// then everything below. For example, 74 gives "Хорошо". Scores below 0 also fall to the last
// case.
std::pair<QString, QColor> resultLevel(int score) {
    if (score >= 90)
        return {QStringLiteral("Блестяще"), QColor::fromRgba(0xFFF5B301)};
    if (score >= 75)
        return {QStringLiteral("Отлично"), QColor::fromRgba(0xFF2E9E4F)};
    if (score >= 55)
        return {QStringLiteral("Хорошо"), QColor::fromRgba(0xFF2F6FED)};
    if (score >= 35)
        return {QStringLiteral("Растёшь"), QColor::fromRgba(0xFFE07B2F)};
    return {QStringLiteral("Начало"), QColor::fromRgba(0xFF8A8A8A)};
}

// Joins two or three lines with '\n'. For example, 7 hits of 10 judged notes give "7 из 10 нот",
// then the tone line (solo only), then "Сложность: … · темп …", with " · отрезок A–B" for a
// section run.
QString resultDetails(const ScoreResult& result, bool harmony, const Difficulty& difficulty, bool octaveBadge,
                      double speed, bool sectionRun) {
    // The denominator is result.judged, and the plural form agrees with it, as in "из 10 нот" or
    // "из 3 аккордов".
    const int n = result.judged;
    QString counts = QStringLiteral("%1 из %2 ").arg(result.hits).arg(n);
    counts += harmony ? pluralRu(n, QStringLiteral("аккорда"), QStringLiteral("аккордов"),
                                 QStringLiteral("аккордов"))
                      : pluralRu(n, QStringLiteral("ноты"), QStringLiteral("нот"), QStringLiteral("нот"));
    QString level = QStringLiteral("Сложность: ") + resultLevelLabel(difficulty, octaveBadge) +
                    QStringLiteral(" · темп ") + tempoLabel(speed);
    if (sectionRun)
        level += QStringLiteral(" · отрезок A–B");
    QStringList lines{counts};
    if (!harmony)
        lines << QStringLiteral("Средняя точность тона: %1%").arg(roundToInt(result.toneFraction * 100));
    lines << level;
    return lines.join(QLatin1Char('\n'));
}

// --- The sheet.

ResultSheet::ResultSheet(Fields fields, AudioPlayerFactory& players, const AppSettings& settings,
                         FileDialogs* fileDialogs, std::function<std::int64_t()> nowMs, QWidget* parent)
    : QWidget(parent), m_fields(std::move(fields)), m_fileDialogs(fileDialogs), m_nowMs(std::move(nowMs)) {
    const ScoreResult& r = m_fields.result;
    // The same objectiveScore that maybeSaveReplay stores; resultLevel colours the number and the
    // tag from it.
    const int score = objectiveScore(m_fields.difficulty, r.hitFraction);
    const auto [word, color] = resultLevel(score);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 10, 24, 24);
    column->setSpacing(6);

    // A small 36×4 bar drawn at the top as the sheet's handle.
    auto* handle = new OutlinedBox(Qt::transparent, white(0.24), 2);
    handle->setFixedSize(36, 4);
    column->addWidget(handle, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    QLabel* points = textLabel(QString::number(score), 56, QFont::ExtraBold, color);
    points->setAlignment(Qt::AlignHCenter);
    column->addWidget(points);
    QLabel* caption = textLabel(QStringLiteral("балл с учётом сложности"), 13, QFont::Normal, white(0.60));
    caption->setAlignment(Qt::AlignHCenter);
    column->addWidget(caption);
    column->addWidget(levelTag(word, color), 0, Qt::AlignHCenter);
    column->addSpacing(6);

    // The presence of a harmony report alone switches the share, details and block to chord
    // wording.
    const bool harmony = m_fields.harmonyReport.has_value();
    // hitFraction 0.666 shows as "67% …".
    QLabel* share =
        textLabel(QString::number(roundToInt(r.hitFraction * 100)) +
                      (harmony ? QStringLiteral("% аккордов взято") : QStringLiteral("% нот взято")),
                  17, QFont::Bold, white(0.95));
    share->setAlignment(Qt::AlignHCenter);
    column->addWidget(share);
    QLabel* details = textLabel(resultDetails(r, harmony, m_fields.difficulty, m_fields.octaveBadge,
                                              m_fields.speed, m_fields.sectionRun),
                                13, QFont::Normal, white(0.60));
    details->setAlignment(Qt::AlignHCenter);
    column->addWidget(details);

    if (harmony) {
        column->addSpacing(14);
        column->addWidget(harmonyBlock(*m_fields.harmonyReport));
    }

    column->addSpacing(12);
    auto* takeRow = new QHBoxLayout;
    QLabel* takeCaption = textLabel(QStringLiteral("Твоя запись"), 15, QFont::DemiBold, white(0.87));
    takeCaption->setWordWrap(false);
    takeRow->addWidget(takeCaption);
    takeRow->addStretch(1);
    // The save button exists only when a voice path exists; otherwise m_saveButton stays null,
    // which saveButton() reports.
    if (m_fields.voicePath) {
        auto* saveButton = new ThemedButton(QStringLiteral("Сохранить в файл"), ButtonLook::text);
        saveButton->setIcon(practiceIcon(PracticeGlyph::download, Theme::of(this).colors.primary));
        // The task save() returns is not awaited; it runs up to its first wait and then continues
        // on its own, guarded by the QPointer inside it.
        connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
        m_saveButton = saveButton;
        takeRow->addWidget(saveButton);
    }
    column->addLayout(takeRow);
    m_player = new RecordingPlayer(m_fields.voicePath, m_fields.overlay, players, settings);
    column->addWidget(m_player);

    column->addSpacing(14);
    // Looks travel through addAction as ints and are cast back there.
    const int filled = static_cast<int>(ButtonLook::filled);
    const int outlined = static_cast<int>(ButtonLook::outlined);
    // A lesson gets two stacked full-width buttons, repeat then next. Any other run gets repeat
    // and restart side by side, then one filled button that leaves, labelled "Закрыть" in a trial.
    if (m_fields.lesson) {
        addAction(column, ResultAction::repeat, QStringLiteral("Ещё раз"), outlined);
        addAction(column, ResultAction::next, QStringLiteral("Дальше"), filled);
    } else {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        addAction(row, ResultAction::repeat, QStringLiteral("Ещё раз"), outlined);
        addAction(row, ResultAction::restart, QStringLiteral("С начала"), outlined);
        column->addLayout(row);
        addAction(column, ResultAction::toList,
                  m_fields.trial ? QStringLiteral("Закрыть") : QStringLiteral("К списку"), filled);
    }
}

// A click closes the modal with the action's int, which showResult casts back. m_handle must
// already be set by setHandle when the button is clicked. m_actions keeps the pair for
// actionButton.
void ResultSheet::addAction(QLayout* into, ResultAction action, const QString& label, int look) {
    auto* button = new ThemedButton(label, static_cast<ButtonLook>(look));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(button, &QPushButton::clicked, this,
            [this, action] { m_handle.close(static_cast<int>(action)); });
    into->addWidget(button);
    m_actions.emplace_back(action, button);
}

// A linear search that returns the first match. It gives nullptr for actions this sheet never
// added, such as next outside a lesson, or restart and toList in one.
QAbstractButton* ResultSheet::actionButton(ResultAction action) const {
    for (const auto& [kind, button] : m_actions)
        if (kind == action)
            return button;
    return nullptr;
}

// Collects the non-empty texts of the QLabel children in findChildren order; icon-only labels have
// empty text and are skipped.
QStringList ResultSheet::texts() const {
    QStringList out;
    for (const QLabel* label : findChildren<QLabel*>())
        if (!label->text().isEmpty())
            out << label->text();
    return out;
}

// Becomes false once the modal is gone; save() checks it after its waits.
bool ResultSheet::stillShown() const {
    return m_handle.isShown();
}

// A panel with the reaction time, a square per counted window and the most frequent degrees,
// followed by advice lines under it.
QWidget* ResultSheet::harmonyBlock(const HarmonyReport& report) {
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* panel = new OutlinedBox(Qt::transparent, white(0.06), 12);
    auto* inside = new QVBoxLayout(panel);
    inside->setContentsMargins(14, 12, 14, 12);
    inside->setSpacing(8);
    auto* row = new QHBoxLayout;
    QLabel* title = textLabel(QStringLiteral("Время реакции"), 14, QFont::Medium, white(0.87));
    title->setWordWrap(false);
    row->addWidget(title);
    row->addStretch(1);
    // The dash stays when there is no mean reaction; the best time is shown only together with a
    // mean.
    QString reaction = QStringLiteral("—");
    if (report.meanReaction) {
        // Seconds become milliseconds: 0.4127 shows as "413 мс".
        reaction = QStringLiteral("%1 мс").arg(roundToInt(*report.meanReaction * 1000));
        if (report.minReaction)
            reaction += QStringLiteral(" · лучшее %1 мс").arg(roundToInt(*report.minReaction * 1000));
    }
    QLabel* value = textLabel(reaction, 14, QFont::Bold, white(0.95));
    value->setWordWrap(false);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value);
    inside->addLayout(row);
    inside->addWidget(
        textLabel(QStringLiteral("Сколько проходит от смены аккорда до того, как голос встаёт на ступень "
                                 "аккорда. Чем быстрее, тем больше ты слышишь гармонию, а не вычисляешь её."),
                  12, QFont::Normal, white(0.54)));
    auto* squares = new WrapRow(4);
    // Windows that are not counted get no square. A score of 1 or more is green, a score between 0
    // and 1 is amber, and 0 or below keeps the default colour.
    for (const WindowScore& window : report.windows) {
        if (!window.counted)
            continue;
        QColor color = QColor::fromRgba(0x55FF5252);
        if (window.score >= 1)
            color = MeaningColors::green;
        else if (window.score > 0)
            color = MeaningColors::amber;
        squares->addWidget(new WindowSquare(color));
    }
    auto* squareBox = new QWidget;
    squareBox->setLayout(squares);
    inside->addWidget(squareBox);
    if (!report.degreeCounts.empty()) {
        // The double modulo folds any degree into 0..11, so -1 becomes 11 and 14 becomes 2;
        // entries that fold to the same degree stay separate.
        std::vector<std::pair<int, int>> degrees; // degree 0..11, count
        for (const auto& [degree, count] : report.degreeCounts)
            degrees.emplace_back(((degree % 12) + 12) % 12, count);
        // A stable sort by descending count keeps degreeCounts' own order among equal counts; the
        // loop below names at most the first three.
        std::stable_sort(degrees.begin(), degrees.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        QStringList named;
        for (std::size_t i = 0; i < degrees.size() && i < 3; ++i) {
            const auto [degree, count] = degrees[i];
            // A count of 3 reads "(3 раза)"; pluralRu picks among the three forms.
            named << degreeName(degree) + QStringLiteral(" (%1 ").arg(count) +
                         pluralRu(count, QStringLiteral("раз"), QStringLiteral("раза"),
                                  QStringLiteral("раз")) +
                         QLatin1Char(')');
        }
        inside->addWidget(textLabel(QStringLiteral("Чаще всего голос вставал на ступени: ") +
                                        named.join(QStringLiteral(", ")),
                                    12, QFont::Normal, white(0.70)));
    }
    column->addWidget(panel);

    // Counts all windows with the flag, whether counted or not.
    const auto flagged = [&report](WindowFlag flag) {
        return std::count_if(report.windows.begin(), report.windows.end(),
                             [flag](const WindowScore& window) { return window.flag == flag; });
    };
    if (report.noisy || report.noiseMedian > kNoisyMedian)
        column->addWidget(adviceLine(QStringLiteral(
            "Микрофон слышит аккорды — надень наушники или убавь гид, иначе засчитывается не твой голос.")));
    // A single sustained or drift window gives no advice; it takes two or more.
    if (flagged(WindowFlag::sustained) > 1)
        column->addWidget(adviceLine(QStringLiteral("Ты тянешь одну ноту через смену аккорда. Гармония "
                                                    "сменилась — начни ноту заново, даже если она та же.")));
    if (flagged(WindowFlag::drift) > 1)
        column->addWidget(adviceLine(QStringLiteral(
            "Звук был, но тон не держался: не подъезжай к ноте снизу — попадай сразу и держи ровно.")));
    // Only a median of 20 cents or more either way gets a line. For example, -23.6 rounds to 24
    // "цента" with the "ниже нот" wording; the sign chooses the direction.
    if (std::abs(report.medianCents) >= kOffPitchCents) {
        const int cents = static_cast<int>(roundToInt(std::abs(report.medianCents)));
        QString text =
            QStringLiteral("В среднем поёшь на %1 ").arg(cents) +
            pluralRu(cents, QStringLiteral("цент"), QStringLiteral("цента"), QStringLiteral("центов"));
        text += report.medianCents >= 0
                    ? QStringLiteral(" выше нот — попробуй то же место тише и без нажима.")
                    : QStringLiteral(" ниже нот. Частая причина — к концу ноты не хватает опоры дыхания.");
        column->addWidget(adviceLine(text));
    }
    return block;
}

// The sheet may be destroyed during any wait, so self is a QPointer, and the members it needs are
// copied into locals before the first wait.
QCoro::Task<void> ResultSheet::save() {
    QPointer<ResultSheet> self(this);
    FileDialogs* dialogs = m_fileDialogs;
    // An absent path becomes an empty name, which QFile fails to open, so the read error is
    // reported.
    const QString voice = m_fields.voicePath.value_or(QString());
    // The time is taken once, at the start; the default name becomes kiv_recording_<ms>.wav.
    const std::int64_t now = wallNowMs(m_nowMs);
    QString message;
    try {
        // The take is read before the dialog, so an unreadable file is reported without asking for
        // a name, and the bytes are held across the waits.
        QFile take(voice);
        if (!take.open(QIODevice::ReadOnly))
            throw UserError(
                QStringLiteral("не удалось прочитать запись «%1»").arg(QDir::toNativeSeparators(voice)));
        const QByteArray bytes = take.readAll();
        // readAll can return partial data without failing, so the device's error is checked
        // afterwards.
        if (take.error() != QFileDevice::NoError)
            throw UserError(
                QStringLiteral("не удалось прочитать запись «%1»").arg(QDir::toNativeSeparators(voice)));
        take.close();
        // Without dialogs, this becomes an error message in the snack bar.
        if (!dialogs)
            throw UserError(QStringLiteral("окно сохранения недоступно"));
        QCoro::Task<std::optional<QString>> asking = dialogs->saveFile(
            QStringLiteral("Сохранить запись голоса"), QStringLiteral("kiv_recording_%1.wav").arg(now),
            QString(), QStringLiteral("wav"));
        const std::optional<QString> chosen = co_await asking;
        // No path means the dialog was cancelled.
        if (!chosen) {
            message = QStringLiteral("Сохранение отменено");
        } else {
            const auto [hadExtension, target] = recordingTarget(*chosen);
            bool write = true;
            // The question comes only when ".wav" was added and that file exists; a name already
            // ending in .wav was chosen in the dialog itself. If the sheet is gone or closed, the
            // method ends silently.
            if (!hadExtension && QFileInfo::exists(target)) {
                if (!self || !self->stillShown())
                    co_return;
                QCoro::Task<bool> answering =
                    askQuestion(self, QStringLiteral("Файл уже есть"),
                                QStringLiteral("Перезаписать?\n") + QDir::toNativeSeparators(target),
                                QStringLiteral("Отмена"), QStringLiteral("Перезаписать"));
                write = co_await answering;
            }
            if (write) {
                // Passes the chosen path, not target; writeRecordingFile adds ".wav" the same way,
                // so it writes to target.
                QCoro::Task<QString> writing = writeRecordingFile(*chosen, bytes);
                const QString saved = co_await writing;
                message = QStringLiteral("Запись сохранена: ") + QDir::toNativeSeparators(saved);
            } else {
                message = QStringLiteral("Сохранение отменено");
            }
        }
    } catch (...) {
        message = QStringLiteral("Не удалось сохранить запись: ") + errorText(std::current_exception());
    }
    // The snack bar is looked up from the sheet, so it is shown only while the sheet is still up.
    if (!self || !self->stillShown())
        co_return;
    if (SnackBarHost* bars = SnackBarHost::of(self))
        bars->showSnackBar(message);
}

// --- The end of a run.

QCoro::Task<void> maybeSaveReplay(FinishedRun run, ResultRunFields fields, ScoreResult result,
                                  std::int64_t timeMs, const ReplayStore* replays,
                                  const AppSettings* settings) {
    // A null settings pointer means the global instance.
    const AppSettings& values = settings ? *settings : AppSettings::instance();
    // Nothing is kept without a store, with the setting off, or without a voice file.
    if (!replays || !values.saveReplays() || !run.voicePath)
        co_return;
    Replay replay;
    replay.songId = fields.songId;
    replay.title = fields.title;
    replay.timeMs = timeMs;
    replay.speed = fields.speed;
    replay.transpose = fields.transpose;
    replay.tempoScale = fields.tempoScale;
    replay.noteOffsetSec = run.noteOffsetSec;
    // Both latency fields get the run's measured latency.
    replay.voiceLatencySec = run.latencySec;
    replay.autoLatencySec = run.latencySec;
    replay.difficultyName = fields.difficulty.name;
    // The same score the sheet showed for this run.
    replay.score = objectiveScore(fields.difficulty, result.hitFraction);
    replay.percent = result.percent();
    replay.notes = fields.song.notes;
    replay.minMidi = fields.song.minMidi;
    replay.maxMidi = fields.song.maxMidi;
    replay.bpm = fields.song.bpm;
    replay.backingPath = run.backingSource;
    replay.voicePath = *run.voicePath;
    replay.samples = QList<PitchSample>(run.samples.begin(), run.samples.end());
    // The replay is moved into the store; the voice path is passed again on its own.
    QCoro::Task<void> saving = replays->save(std::move(replay), *run.voicePath);
    co_await saving;
}

namespace {

// False for a deleted or hidden page; every call to the host after a wait is guarded by it.
bool shownPage(const QPointer<QWidget>& context) {
    return context && Navigator::stillShown(context);
}

// Does nothing without a navigator or a recorder maker; otherwise it waits until the pushed screen
// closes.
QCoro::Task<void> openMicrophoneSettings(QPointer<QWidget> context, MicSettingsEnvironment microphone) {
    Navigator* navigator = context ? Navigator::of(context) : nullptr;
    if (!navigator || !microphone.makeRecorder)
        co_return;
    QCoro::Task<QVariant> closed = navigator->push(new MicSettingsScreen(std::move(microphone)));
    co_await closed;
}

} // namespace

QCoro::Task<void> showResult(ResultHost& host) {
    // A QPointer, so that the page's deletion during any wait is seen by shownPage.
    const QPointer<QWidget> context = host.resultContext();
    const FinishedRun run = host.finishedRun();
    if (!run.result || !shownPage(context))
        co_return;
    const ScoreResult r = *run.result;
    const ResultRunFields fields = host.resultFields();
    const ResultServices services = host.resultServices();
    AppSettings& settings = services.settings ? *services.settings : AppSettings::instance();

    // A silent run is neither recorded nor shown; a true answer opens the microphone screen.
    if (run.micWasSilent) {
        QCoro::Task<bool> asking =
            askQuestion(context, QStringLiteral("Мы тебя не услышали"),
                        QStringLiteral("За весь заход микрофон не уловил ни одной уверенной ноты. Частая "
                                       "причина — наушники: телефон "
                                       "принимает "
                                       "их за гарнитуру и слушает микрофон, которого нет. В историю этот "
                                       "заход не попал. Проверь, какой "
                                       "микрофон выбран."),
                        QStringLiteral("Понятно"), QStringLiteral("Проверить микрофон"));
        const bool toSettings = co_await asking;
        if (!shownPage(context))
            co_return;
        if (toSettings) {
            QCoro::Task<void> checking = openMicrophoneSettings(context, services.microphone);
            co_await checking;
            if (!shownPage(context))
                co_return;
        }
        // In a lesson, the screen closes with no result and the settings flag. Otherwise the
        // engine is reset and the end-of-run mark cleared, so that the next run's end is shown
        // again.
        if (fields.lessonSlot) {
            host.closeScreen(LessonBlockResult{std::nullopt, toSettings, 0});
        } else {
            host.resetForRetry();
            host.clearResultShown();
        }
        co_return;
    }

    const bool badge = fields.octaveBadge;
    std::optional<QCoro::Task<void>> replaySaving;
    // Records only outside trials, for full runs or for lesson runs that count; the best result is
    // kept only for full runs.
    if (!fields.trial && (run.isFullRun || (fields.lessonSlot && run.countsAsLessonRun))) {
        const std::int64_t t = wallNowMs(services.nowMs);
        if (run.isFullRun)
            settings.recordBest(fields.songId, r, fields.difficulty);
        // For example, transpose 5, voice shift 1 and key shift 0 give 4, which is at least 3, so
        // the history entry carries the octave flag, as it does with the badge.
        const bool farKey = std::abs(fields.transpose - settings.voiceShiftSemis() - fields.keyShiftSemis) >=
                            kFarKeySemitones;
        std::optional<int> reactionMs;
        if (run.harmonyReport && run.harmonyReport->meanReaction)
            reactionMs = static_cast<int>(roundToInt(*run.harmonyReport->meanReaction * 1000));
        settings.addHistory(fields.songId, r, fields.difficulty, t, farKey || badge, fields.speed,
                            static_cast<int>(roundToInt(run.practiceSec)), reactionMs, fields.transpose);
        // The replay save starts now and runs while the sheet is open; it is awaited only after
        // the sheet closes.
        if (run.isFullRun)
            replaySaving.emplace(maybeSaveReplay(run, fields, r, t, services.replays, &settings));
    }

    ResultSheet::Fields sheetFields;
    sheetFields.octaveBadge = badge;
    sheetFields.lesson = fields.lessonSlot.has_value();
    sheetFields.trial = fields.trial;
    sheetFields.result = r;
    sheetFields.voicePath = run.voicePath;
    sheetFields.difficulty = fields.difficulty;
    sheetFields.speed = fields.speed;
    // A section run needs both markers, with B after A.
    sheetFields.sectionRun = run.markerA && run.markerB && *run.markerB > *run.markerA;
    // The backing starts at runStartSec × speed. Its pitch factor is 2^(transpose/12): 12 gives
    // 2.0, -12 gives 0.5 and 7 gives about 1.498.
    if (run.backingPath)
        sheetFields.overlay = BackingOverlay{*run.backingPath, run.runStartSec * run.speed, run.speed,
                                             std::pow(2.0, run.transpose / 12.0), run.backingVolume};
    sheetFields.harmonyReport = run.harmonyReport;

    // The take player needs its factory; a host without one would show no result at all.
    Q_ASSERT(services.players);
    // Stays empty when there is no player factory, which leads to the no-answer branch below.
    ModalAnswer answer;
    if (services.players) {
        auto* sheet = new ResultSheet(std::move(sheetFields), *services.players, settings,
                                      services.fileDialogs, services.nowMs);
        SheetSpec spec;
        spec.content = sheet;
        spec.dismissible = false;
        const ModalHandle handle = openSheet(context, std::move(spec));
        // The handle is set right after opening, before any button can be clicked, because the
        // buttons close through m_handle.
        sheet->setHandle(handle);
        QCoro::Task<ModalAnswer> closing = handle.answer();
        answer = co_await closing;
    }
    // A pending replay save finishes before anything else, even when the page has gone.
    if (replaySaving) {
        QCoro::Task<void> saving = std::move(*replaySaving);
        co_await saving;
    }
    if (!shownPage(context))
        co_return;

    // With no chosen action, a lesson still closes with this run's result; any other screen is
    // left as it is.
    if (!answer) {
        if (fields.lessonSlot)
            host.closeScreen(LessonBlockResult{r, false, static_cast<int>(roundToInt(run.practiceSec))});
        co_return;
    }
    // The int comes from addAction's close call.
    switch (static_cast<ResultAction>(answer->toInt())) {
    case ResultAction::repeat: {
        // repeat resets for a retry, whereas restart resets to the start; both then start the run
        // again.
        host.resetForRetry();
        QCoro::Task<void> restarting = host.restartRun();
        co_await restarting;
        break;
    }
    case ResultAction::restart: {
        host.resetToStart();
        QCoro::Task<void> restarting = host.restartRun();
        co_await restarting;
        break;
    }
    case ResultAction::toList:
        // Leaves without a lesson result; next, which exists only in lessons, closes with one.
        host.closeScreen(std::nullopt);
        break;
    case ResultAction::next:
        host.closeScreen(LessonBlockResult{r, false, static_cast<int>(roundToInt(run.practiceSec))});
        break;
    }
}

} // namespace kiv
