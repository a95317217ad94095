/*
 * Exports one project track with a pitch shift and tempo change baked into a new m4a or WAV file.
 * exportTrackAs lets one export run at a time and hands over to exportFlow, which checks and
 * probes the source, asks for a format, shows warnings, asks for a path, refuses the project's own
 * files, then runs a DeskExportJob under a progress dialog and reports its result. The job decodes
 * to a temporary WAV, has the worker process it, then places that WAV or encodes an m4a, checks
 * its length and falls back to a WAV under a free name.
 */
#include "deskexport.h"

#include "core/audio/audiostretch.h"
#include "core/base/filenames.h"
#include "core/base/knownfolders.h"
#include "core/base/numbers.h"
#include "core/base/usererror.h"
#include "core/base/workerwire.h"
#include "core/ui/dialogs.h"
#include "core/ui/numbertexts.h"
#include "core/ui/theme.h"
#include "features/deskeditor/document/deskfiles.h"
#include "features/deskeditor/jobs/deskjobdialogs.h"
#include "features/deskeditor/jobs/deskplacing.h"
#include "features/deskeditor/jobs/deskprogressdialog.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

namespace kiv {

namespace {

// Set for the whole of exportTrackAs, dialogs included, so a second request meanwhile returns at
// once; it is shared by every window of the process.
bool exportBusy = false;
// Folder of the last path accepted for an export, offered by the next save dialog; empty until one
// is accepted in this run.
std::optional<QString> lastExportFolder;

const QString kCannotSave = QStringLiteral("Не получится сохранить");
constexpr int kAskWidth = 460;
// Beyond 12 minutes a result takes noticeable time and memory.
constexpr double kLongResultSec = 720;
// Past a 4-fold stretch the splices of the stretcher can be heard.
constexpr double kAudibleStretch = 4;
// AAC-LC at 128 kbit/s, as the media service encodes it.
constexpr double kM4aBitRate = 128000;

// Other rates are not kept as they are; callers fall back to 44100.
bool isAacRate(int rate) {
    return rate == 44100 || rate == 48000;
}

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Lines in order: why the m4a failed, the busy name, the saved path, then the gain cut when it is
// at least 0.05 dB. The m4a reason and a busy WAV name can appear together.
QString resultBody(const DeskExportResult& result) {
    QStringList lines;
    if (result.m4aError)
        lines << QStringLiteral("Сжать в m4a не получилось (") + *result.m4aError +
                     QStringLiteral(") — сохранено без сжатия, в WAV:");
    if (result.busyTarget)
        lines << QStringLiteral("Файл ") + shown(*result.busyTarget) +
                     QStringLiteral(
                         " занят другой программой — заменить его нельзя, поэтому сохранено рядом:");
    lines << shown(result.path);
    if (result.gainDb >= 0.05)
        lines << QString()
              << QStringLiteral("Громкость снижена на ") + DeskExportTexts::dec(1, result.gainDb) +
                     QStringLiteral(" дБ — иначе после обработки были бы перегрузы.");
    return lines.join(u'\n');
}

// The WAV fallback title wins over the other-name one when both apply.
QString resultTitle(const DeskExportResult& result) {
    if (result.m4aError)
        return QStringLiteral("Сохранено в WAV");
    if (result.busyTarget)
        return QStringLiteral("Сохранено под другим именем");
    return QStringLiteral("Сохранено");
}

// Memory is estimated as rate × seconds × (channels + 2) × 4 bytes: 44100 Hz stereo for 800 s
// gives 564,480,000. The stretch test divides plan.pitch() by the tempo, while the message prints
// plan.alpha().
QStringList warningsFor(double outSec, int rate, int channels, double wavBytes, int semitones, double tempo) {
    QStringList warnings;
    if (outSec > kLongResultSec)
        warnings << QStringLiteral("Результат выйдет длиной ") + DeskExportTexts::dur(outSec) +
                        QStringLiteral(" — больше 12 минут. Обработка займёт заметное время и ~") +
                        deskMb(static_cast<std::int64_t>(rate * outSec * (channels + 2) * 4)) +
                        QStringLiteral(" МБ памяти, WAV — ~") + deskMb(static_cast<std::int64_t>(wavBytes)) +
                        QStringLiteral(" МБ.");
    const StretchPlan plan(semitones, tempo);
    if (plan.pitch() / tempo > kAudibleStretch) {
        warnings << QStringLiteral("Звук растягивается в ") + DeskExportTexts::dec(1, plan.alpha()) +
                        QStringLiteral(" раза (темп ") + DeskExportTexts::tempo(tempo) +
                        QStringLiteral(" при сдвиге ") + DeskExportTexts::semis(semitones) +
                        QStringLiteral(
                            "). При растяжении больше чем в 4 раза слышны склейки — звук будет «заикаться».");
    }
    return warnings;
}

// Awaits deskMessage; the strings are parameters by value, so the coroutine frame keeps them
// across the wait.
QCoro::Task<void> tell(QPointer<QWidget> self, QString title, QString body) {
    QCoro::Task<void> told = deskMessage(self, title, body);
    co_await told;
}

// Every parameter is taken by value because the coroutine runs across many awaits, after the
// caller's arguments may be gone.
QCoro::Task<void> exportFlow(QWidget* context, DeskJobServices services, QStringList trackPaths,
                             DeskTrack track, int semitones, double tempo) {
    // Held as a QPointer so that a widget deleted while a dialog or the job is awaited reads as
    // null afterwards; deskStillShown is asked after most awaits.
    const QPointer<QWidget> self(context);
    if (!deskfiles::isLocalFile(track.path)) {
        QCoro::Task<void> told =
            tell(self, QStringLiteral("Файл не найден"),
                 QStringLiteral("Файла дорожки нет на месте:\n") + shown(track.path) +
                     QStringLiteral("\n\nЕсли его переместили, убери дорожку из проекта и "
                                    "добавь её заново."));
        co_await told;
        co_return;
    }
    // Without a media service or file dialogs the flow ends with no message.
    if (!services.media || !services.fileDialogs)
        co_return;

    std::optional<MediaInfo> info;
    QString unreadable;
    // Any exception from the probe becomes text through deskDecodeError; info then stays empty and
    // that text is shown after the window check.
    try {
        QCoro::Task<MediaInfo> probing = services.media->probe(track.path);
        info = co_await probing;
    } catch (...) {
        unreadable = deskDecodeError(track.path, std::current_exception());
    }
    if (!deskStillShown(self))
        co_return;
    if (!info) {
        QCoro::Task<void> told = tell(self, kCannotSave, unreadable);
        co_await told;
        co_return;
    }

    // Microseconds are cut to whole milliseconds first: 183,456,789 µs becomes 183.456 s.
    const double durSec = static_cast<double>(info->durationUs / 1000) / 1000;
    // The same rate and channel choice as DeskExportJob::steps, so the sizes here match the job's
    // WAV: 180 s at tempo 1.5 gives 120 s out, a 44.1 kHz stereo WAV of 2 × 44100 × 120 × 2 =
    // 21,168,000 bytes and an m4a of 128000 × 120 / 8 = 1,920,000 bytes.
    const int rate = isAacRate(info->sampleRate) ? info->sampleRate : 44100;
    const int channels = std::clamp(info->channels, 1, 2);
    const double outSec = durSec / tempo;
    const double wavBytes = channels * rate * outSec * 2;
    const double m4aBytes = kM4aBitRate * outSec / 8;

    QCoro::Task<std::optional<DeskExportFormat>> asked =
        deskAskExportFormat(self, track.name, semitones, durSec, m4aBytes, outSec, tempo, wavBytes);
    std::optional<DeskExportFormat> format = co_await asked;
    if (!format || !deskStillShown(self))
        co_return;

    // Warnings are asked about only after a format is chosen; Продолжить answers true and goes on.
    const QStringList warnings = warningsFor(outSec, rate, channels, wavBytes, semitones, tempo);
    if (!warnings.isEmpty()) {
        QCoro::Task<bool> goOn =
            askQuestion(self, QStringLiteral("Сохранить всё равно?"), warnings.join(QStringLiteral("\n\n")),
                        QStringLiteral("Отмена"), QStringLiteral("Продолжить"));
        const bool yes = co_await goOn;
        if (!yes || !deskStillShown(self))
            co_return;
    }

    const QString extension = deskExportExtension(*format);
    // The proposed name is defaultStem plus the chosen extension, in the remembered folder.
    QCoro::Task<std::optional<QString>> saving = deskAskSavePath(
        self, services, lastExportFolder,
        QStringLiteral("Сохранить «") + track.name + QStringLiteral("» как"),
        DeskExportTexts::defaultStem(track.name, semitones, tempo) + u'.' + extension, extension);
    const std::optional<QString> chosen = co_await saving;
    if (!chosen)
        co_return;

    QString path = *chosen;
    bool appended = false;
    // An extension typed by the user decides the format in any letter case, so "a.WAV" saves a WAV
    // even if m4a was chosen; any other ending gets the chosen extension appended.
    if (path.toLower().endsWith(QStringLiteral(".wav"))) {
        format = DeskExportFormat::wav;
    } else if (path.toLower().endsWith(QStringLiteral(".m4a"))) {
        format = DeskExportFormat::m4a;
    } else {
        path += u'.' + deskExportExtension(*format);
        appended = true;
    }

    QString refusal;
    // The source is checked first, then every other project track; any match gives the same
    // refusal.
    if (deskSameFile(path, track.path)) {
        refusal = QStringLiteral("Это исходный файл дорожки — выбери другое имя.");
    } else {
        for (const QString& other : trackPaths)
            if (deskSameFile(path, other))
                refusal = QStringLiteral("Это файл другой дорожки проекта — выбери другое имя.");
    }
    if (!refusal.isEmpty()) {
        QCoro::Task<void> told = tell(self, kCannotSave, refusal);
        co_await told;
        co_return;
    }
    // Only a path whose extension was added here is checked for an existing file and confirmed; a
    // path that already ended in .wav or .m4a goes on without this question.
    if (appended && QFileInfo::exists(path)) {
        QCoro::Task<bool> overwrite = deskAskOverwrite(self, path);
        const bool yes = co_await overwrite;
        if (!yes)
            co_return;
    }
    // Remembered before the job runs, so a failed or cancelled export still keeps the folder.
    lastExportFolder = QFileInfo(path).absolutePath();

    // Created as a shared pointer because run() takes shared_from_this to stay alive across its
    // awaits.
    auto job = std::make_shared<DeskExportJob>(path, *format, track.path, *info, semitones, tempo, services);
    QCoro::Task<std::optional<DeskJobOutcome<DeskExportResult>>> running = deskRunWithProgress(
        self, job, job->run(), QStringLiteral("Сохранение «") + track.name + QStringLiteral("»"));
    const std::optional<DeskJobOutcome<DeskExportResult>> outcome = co_await running;
    if (!deskStillShown(self))
        co_return;

    // A cancel shows only a short snack; a failure text or a missing value shows the failure
    // dialog, anything else the result dialog.
    const auto [wasCancelled, failure] = deskJobEnd(outcome);
    if (wasCancelled) {
        deskSnack(self, QStringLiteral("Сохранение отменено"));
        co_return;
    }
    if (!failure.isEmpty() || !outcome->value) {
        QCoro::Task<void> told = tell(self, QStringLiteral("Не удалось сохранить"), failure);
        co_await told;
        co_return;
    }
    QCoro::Task<void> told = tell(self, resultTitle(*outcome->value), resultBody(*outcome->value));
    co_await told;
}

} // namespace

// Any format other than m4a maps to wav.
QString deskExportExtension(DeskExportFormat format) {
    return format == DeskExportFormat::m4a ? QStringLiteral("m4a") : QStringLiteral("wav");
}

namespace DeskExportTexts {

QString dec(int digits, double x) {
    return decimalComma(x, digits);
}

// Whole seconds, bounded below by 0, shown as minutes and two-digit seconds: 125 gives 2:05 and
// 3725 gives 62:05.
QString dur(double seconds) {
    const std::int64_t s = roundToInt(seconds, 0, std::numeric_limits<std::int64_t>::max());
    return QString::number(s / 60) + u':' + QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString tempo(double factor) {
    return tempoLabel(factor);
}

QString semis(int n) {
    if (n > 0)
        return u'+' + QString::number(n) + QStringLiteral(" полут.");
    // Zero and negative shifts get the U+2212 minus sign rather than a hyphen: -3 gives "−3
    // полут.".
    return QStringLiteral("\u2212") + QString::number(std::abs(n)) + QStringLiteral(" полут.");
}

// Characters refused in file names are replaced and trailing dots and spaces dropped; an empty
// stem becomes Дорожка. A shift adds "+3пт" or "-2пт" with an ASCII hyphen, unlike semis, and a
// tempo other than 1 adds its two-decimal value and an x, all joined by spaces.
QString defaultStem(const QString& name, int semitones, double tempo) {
    QString stem = replaceRefusedInFileName(name).trimmed();
    while (stem.endsWith(u'.') || stem.endsWith(u' '))
        stem.chop(1);
    if (stem.isEmpty())
        stem = QStringLiteral("Дорожка");
    QStringList parts = {stem};
    // Reached only for a nonzero shift, so below 1 means negative.
    if (semitones != 0)
        parts << (semitones < 1 ? QStringLiteral("-") : QStringLiteral("+")) +
                     QString::number(std::abs(semitones)) + QStringLiteral("пт");
    if (tempo != 1)
        parts << fixedPoint(tempo, 2) + u'x';
    return parts.join(u' ');
}

// Replaces the extension only when the last dot lies after the last separator of either kind:
// "/a/out.m4a" becomes "/a/out.wav", while "C:\a.b\out" keeps its folder's dot and gains .wav.
QString withExt(const QString& path) {
    const qsizetype dot = path.lastIndexOf(u'.');
    const qsizetype separator = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return (dot > separator ? path.left(dot) : path) + QStringLiteral(".wav");
}

} // namespace DeskExportTexts

QCoro::Task<std::optional<DeskExportFormat>> deskAskExportFormat(QWidget* context, QString trackName,
                                                                 int semitones, double durSec,
                                                                 double m4aBytes, double outSec, double tempo,
                                                                 double wavBytes) {
    // Sizes and durations appear only for a positive probed duration.
    const bool known = durSec > 0;
    QStringList changes;
    if (semitones != 0)
        changes << QStringLiteral("тональность ") + DeskExportTexts::semis(semitones);
    if (tempo != 1)
        changes << QStringLiteral("темп ") + DeskExportTexts::tempo(tempo);
    QString changeLine = changes.join(QStringLiteral(", "));
    // The joined changes start with a capital letter, so "тональность …" becomes "Тональность …".
    if (!changeLine.isEmpty())
        changeLine[0] = changeLine[0].toUpper();
    if (known)
        changeLine += QStringLiteral(" · ") + DeskExportTexts::dur(durSec) + QStringLiteral(" → ") +
                      DeskExportTexts::dur(outSec);

    auto* content = new QWidget;
    content->setFixedWidth(kAskWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* change = new QLabel(changeLine);
    change->setObjectName(QStringLiteral("change"));
    change->setWordWrap(true);
    change->setFont(pixelFont(14));
    column->addWidget(change);
    auto* m4a = new QRadioButton(
        QStringLiteral(".m4a — компактно (") +
        (known ? QStringLiteral("~") + deskMb(static_cast<std::int64_t>(m4aBytes)) + QStringLiteral(" МБ, ")
               : QString()) +
        QStringLiteral("со сжатием)"));
    m4a->setObjectName(QStringLiteral("m4a"));
    auto* wav = new QRadioButton(
        QStringLiteral(".wav — без потерь качества") +
        (known ? QStringLiteral(" (~") + deskMb(static_cast<std::int64_t>(wavBytes)) + QStringLiteral(" МБ)")
               : QString()));
    wav->setObjectName(QStringLiteral("wav"));
    auto* group = new QButtonGroup(content);
    group->addButton(m4a);
    group->addButton(wav);
    // m4a starts checked, matching picked's first value.
    m4a->setChecked(true);
    column->addWidget(m4a);
    column->addWidget(wav);
    auto* note = new QLabel(
        QStringLiteral("Темп и тональность будут вшиты в файл, громкость и сдвиг дорожки — нет. Не клади "
                       "файл в папку песни и не "
                       "добавляй его к песне на телефоне: приложение применит свой темп поверх вшитого."));
    note->setWordWrap(true);
    note->setFont(pixelFont(12));
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.6f));
    note->setPalette(palette);
    column->addWidget(note);

    DialogSpec spec;
    spec.title = QStringLiteral("Сохранить «") + trackName + QStringLiteral("» как…");
    spec.content = content;
    DialogButton cancel;
    cancel.label = QStringLiteral("Отмена");
    DialogButton choose;
    choose.label = QStringLiteral("Выбрать место…");
    choose.look = ButtonLook::filled;
    choose.value = true;
    spec.buttons.push_back(std::move(cancel));
    spec.buttons.push_back(std::move(choose));
    const QPointer<QRadioButton> wavChoice = wav;
    const ModalHandle handle = openDialog(context, std::move(spec));
    // The selection is read when a button is pressed, before the dialog and its content go.
    auto picked = std::make_shared<DeskExportFormat>(DeskExportFormat::m4a);
    // Only the wav button is watched; its toggled(false) means m4a is checked again.
    QObject::connect(wav, &QRadioButton::toggled, wav,
                     [picked](bool on) { *picked = on ? DeskExportFormat::wav : DeskExportFormat::m4a; });
    QCoro::Task<ModalAnswer> answered = handle.answer();
    const ModalAnswer answer = co_await answered;
    // Cancel has no value, so only Выбрать место…, whose value is true, gives a format.
    if (!answer || !answer->toBool())
        co_return std::nullopt;
    std::optional<DeskExportFormat> format = *picked;
    co_return format;
}

// The first progress text is shown while reading; temporary files go to the services' temporary
// folder, or the system's when no folders service is given.
DeskExportJob::DeskExportJob(QString targetPath, DeskExportFormat format, QString sourcePath, MediaInfo info,
                             int semitones, double tempo, const DeskJobServices& services)
    : DeskWorkerJob({QStringLiteral("Чтение дорожки…"), std::nullopt, true}, services.clock,
                    services.workerProgram),
      m_targetPath(std::move(targetPath)), m_format(format), m_sourcePath(std::move(sourcePath)),
      m_info(std::move(info)), m_semitones(semitones), m_tempo(tempo), m_media(services.media),
      m_temporaryFolder(services.folders ? services.folders->temporary() : QDir::tempPath()) {}

QCoro::Task<DeskExportResult> DeskExportJob::steps(QString in, QString out, QString m4a, QString marker) {
    // The stretcher works at 44.1 or 48 kHz on at most two channels, which AAC also takes.
    const int rate = isAacRate(m_info.sampleRate) ? m_info.sampleRate : 44100;
    const int channels = std::clamp(m_info.channels, 1, 2);
    // The worker loads while the track is decoded.
    startWorkerAhead();
    std::exception_ptr undecodable;
    // Only MediaError is turned into a DeskExportFailure with the decode text; other exceptions
    // pass up unchanged.
    try {
        QCoro::Task<QString> decoding = m_media->convertToWav(m_sourcePath, in, rate, channels);
        co_await decoding;
    } catch (const MediaError&) {
        undecodable = std::current_exception();
    }
    if (undecodable)
        throw DeskExportFailure(deskDecodeError(m_sourcePath, undecodable));
    // check() is called after each awaited stage, before the next begins.
    check();
    setProgress({QStringLiteral("Обработка"), 0.0, true});

    // The marker path goes with the request; run() registers it as the cancel marker.
    const Json arguments = WorkerWire::ExportRequest{in, out, m_semitones, m_tempo, marker}.toJson();
    const QString interrupted = QStringLiteral("обработка прервалась");
    QCoro::Task<Json> processing =
        runWorker(QStringLiteral("export"), arguments, QStringLiteral("Обработка"), interrupted);
    const Json answer = co_await processing;
    // A cancelled answer becomes DeskExportCancelled, told apart from a failure.
    if (WorkerWire::isCancelled(answer))
        throw DeskExportCancelled();
    const std::optional<WorkerWire::ExportReply> reply = WorkerWire::ExportReply::fromJson(answer);
    // Anything but the reply is a failure, told by the worker's text when it gave one.
    if (!reply)
        throw DeskExportFailure(QStringLiteral("Ошибка обработки: ") +
                                WorkerWire::failureOf(answer).value_or(interrupted));
    check();
    DeskExportResult result;
    result.gainDb = reply->gainDb;
    // From here on the worker's own frame count, rate and channels are used, not the ones
    // requested, both for the encodability test and for the length check.
    const double frames = static_cast<double>(reply->frames);
    const int outRate = reply->sampleRate;
    const int outChannels = reply->channels;

    // An m4a's encoding starts off the event loop at once, and the input goes meanwhile.
    const bool toM4a = m_format == DeskExportFormat::m4a;
    const bool encodable = isAacRate(outRate) && outChannels <= 2;
    std::optional<QCoro::Task<QString>> compressing;
    if (toM4a) {
        setProgress({QStringLiteral("Сжатие в m4a…"), std::nullopt, true});
        // When the output can't be encoded no task is started and the reason is written below.
        if (encodable)
            compressing.emplace(m_media->convertToM4a(out, m4a));
    }
    // The decoded input is no longer needed once the worker has answered, so it is deleted on
    // every path, while any encoding runs.
    QCoro::Task<void> dropped = deleteQuietly(clockSource(), in);
    co_await dropped;

    if (!toM4a) {
        commit(QStringLiteral("Запись файла…"));
        QCoro::Task<QString> placing = deskPlaceFile(clockSource(), out, m_targetPath);
        result.path = co_await placing;
        // deskPlaceFile returns the path it actually used; a different one means the target was
        // busy and is reported as busyTarget.
        if (result.path != m_targetPath)
            result.busyTarget = m_targetPath;
        co_return result;
    }

    std::optional<QString> m4aError;
    if (!encodable) {
        m4aError = QStringLiteral("кодировщик AAC не принимает %1 Гц, %2 кан.").arg(outRate).arg(outChannels);
    } else {
        try {
            co_await *compressing;
            check();
            QCoro::Task<MediaInfo> probing = m_media->probe(m4a);
            const MediaInfo made = co_await probing;
            // Both lengths are in seconds and the allowed gap is 1% plus 2 s: 5,292,000 frames at
            // 44100 Hz are 120 s, so a result off by more than 3.2 s counts as failed.
            const double actual = static_cast<double>(made.durationUs / 1000) / 1000;
            const double expected = outRate > 0 ? frames / outRate : 0;
            if (std::abs(actual - expected) > 0.01 * expected + 2)
                m4aError = QStringLiteral("сжатый файл вышел длиной ") + DeskExportTexts::dec(1, actual) +
                           QStringLiteral(" с вместо ") + DeskExportTexts::dec(1, expected) +
                           QStringLiteral(" с");
        } catch (const MediaError& error) {
            // A media error while encoding or probing also leads to the WAV fallback, with its
            // message as the reason.
            m4aError = error.message();
        }
    }
    check();
    if (!m4aError) {
        commit(QStringLiteral("Запись файла…"));
        QCoro::Task<QString> placing = deskPlaceFile(clockSource(), m4a, m_targetPath);
        result.path = co_await placing;
        if (result.path != m_targetPath)
            result.busyTarget = m_targetPath;
        co_return result;
    }
    // A WAV in place of the m4a never overwrites a file: it takes the first free name.
    const QString wavTarget = deskFreeName(DeskExportTexts::withExt(m_targetPath));
    // The m4a error and any busy name are both kept for the report.
    commit(QStringLiteral("Запись WAV…"));
    QCoro::Task<QString> placing = deskPlaceFile(clockSource(), out, wavTarget);
    result.path = co_await placing;
    result.m4aError = m4aError;
    if (result.path != wavTarget)
        result.busyTarget = wavTarget;
    co_return result;
}

QCoro::Task<DeskExportResult> DeskExportJob::run() {
    // Holds the job alive until run finishes, whatever the caller keeps.
    const std::shared_ptr<DeskProgressJob> keep = shared_from_this();
    QStringList paths;
    std::optional<DeskExportResult> result;
    std::exception_ptr error;
    try {
        // claimStamp picks the stamp for the temporary names; all four names share one base, and
        // cleanUp gets exactly these.
        const QString stamp = claimStamp(m_temporaryFolder, QStringLiteral("_in.wav"));
        const QString base = QDir(m_temporaryFolder).filePath(QStringLiteral("desk_export_") + stamp);
        const QString in = base + QStringLiteral("_in.wav");
        const QString out = base + QStringLiteral("_out.wav");
        const QString m4a = base + QStringLiteral("_out.m4a");
        const QString marker = base + QStringLiteral(".cancel");
        paths << in << out << m4a << marker;
        setCancelMarkerPath(marker);
        // Checked after the paths are listed, so this failure still goes through cleanUp.
        if (!m_media)
            throw DeskExportFailure(QStringLiteral("Не удалось прочитать дорожку: нет декодера"));
        QCoro::Task<DeskExportResult> ran = steps(in, out, m4a, marker);
        result = co_await ran;
    } catch (...) {
        // Stored rather than rethrown here, because co_await can't appear inside a catch handler
        // and cleanUp must be awaited first.
        error = std::current_exception();
    }
    QCoro::Task<void> cleaned = cleanUp(paths);
    co_await cleaned;
    if (error)
        std::rethrow_exception(error);
    // Reached only without an error, when steps has set result.
    co_return *result;
}

QCoro::Task<void> exportTrackAs(QWidget* context, DeskJobServices services, QStringList trackPaths,
                                DeskTrack track, int semitones, double tempo) {
    // Nothing is baked in when the shift is 0 and the tempo 1; busy means another export is under
    // way.
    if ((semitones == 0 && tempo == 1) || exportBusy)
        co_return;
    exportBusy = true;
    std::exception_ptr error;
    try {
        QCoro::Task<void> flow = exportFlow(context, std::move(services), std::move(trackPaths),
                                            std::move(track), semitones, tempo);
        co_await flow;
    } catch (...) {
        // Stored so that exportBusy is cleared on every path before the exception goes on.
        error = std::current_exception();
    }
    exportBusy = false;
    if (error)
        std::rethrow_exception(error);
}

} // namespace kiv
