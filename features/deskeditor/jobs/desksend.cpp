/*
 * Runs the send-to-phone flow from first check to last message. sendFlow builds the song's files
 * and parses them back to be sure the phone can read the notes, probes each track, lets
 * deskShowSendDialog pick the tracks and asks for a path. It then builds the package head with
 * deskKivHead and its parts with deskKivSources, and runs a DeskSendJob under the progress dialog.
 * DeskSendJob::run claims a temporary name, has pack hand everything to the worker's "send"
 * command and place the result at the target, and removes its temporary files however it ends. Two
 * module variables hold the busy guard and the last save folder across sends.
 */
#include "desksend.h"

#include "core/base/knownfolders.h"
#include "core/base/tempfiles.h"
#include "core/base/usererror.h"
#include "core/base/workerwire.h"
#include "core/music/songnames.h"
#include "core/package/kivwire.h"
#include "features/deskeditor/document/desktrial.h"
#include "features/deskeditor/jobs/deskjobdialogs.h"
#include "features/deskeditor/jobs/deskplacing.h"
#include "features/deskeditor/jobs/deskprogressdialog.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>

namespace kiv {

namespace {

// Set for the whole of deskSendToPhone, so a second call made while a send runs returns at once
// without doing anything.
bool sendBusy = false;
// The folder of the last target, offered by the next save dialog; empty until a send has got past
// the overwrite question.
std::optional<QString> lastSendFolder;

// Sixteen bytes from the system generator, each written as two lowercase hex digits padded with
// '0' (10 becomes "0a"), so the uid always has 32 characters.
QString newUid() {
    QString uid;
    QRandomGenerator* secure = QRandomGenerator::system();
    for (int i = 0; i < 16; ++i)
        uid += QStringLiteral("%1").arg(secure->bounded(256), 2, 16, QLatin1Char('0'));
    return uid;
}

// A refusal written to follow a lead-in, shown as a message of its own.
QString asSentence(QString text) {
    // An empty text stays empty; otherwise only the first character changes, so "слог..." becomes
    // "Слог...".
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// The lead line about the busy file appears only when the file landed somewhere other than the
// chosen path; the placed path, a blank line and the instructions always follow, joined with
// newlines.
QString keptOrChosen(const QString& chosen, const QString& placed) {
    QStringList lines;
    if (placed != chosen)
        lines << QStringLiteral("Файл ") + QDir::toNativeSeparators(chosen) +
                     QStringLiteral(
                         " занят другой программой — заменить его нельзя, поэтому сохранено рядом:");
    lines << QDir::toNativeSeparators(placed) << QString()
          << QStringLiteral(
                 "Перешли его на телефон — кабелем, в мессенджере или через облако — и открой в KIV: "
                 "«Добавить» → «Открыть файл .kiv».");
    return lines.join(u'\n');
}

// Each refusal ends the flow after its message has been closed; a missing media service or file
// dialogs end it silently.
QCoro::Task<void> sendFlow(QWidget* context, DeskJobServices services, std::shared_ptr<DeskProject> project) {
    // The QPointer goes null if the context widget is destroyed during an await, which
    // deskStillShown uses to end the flow.
    const QPointer<QWidget> self(context);
    if (!services.media || !services.fileDialogs)
        co_return;
    if (project->notes.isEmpty()) {
        QCoro::Task<void> told =
            deskMessage(self, QStringLiteral("Нот пока нет"),
                        QStringLiteral("Сначала добавь ноты: двойной щелчок по пустому месту сетки."));
        co_await told;
        co_return;
    }

    DeskArtifacts artifacts;
    std::optional<ParsedSong> readBack;
    QString notBuilt;
    // The outer catch takes failures of buildArtifacts, the inner one failures of parsing the
    // built files back; either leaves readBack empty with notBuilt holding the reason.
    try {
        artifacts = project->buildArtifacts();
        try {
            readBack = DeskTrial::parseArtifacts(artifacts);
        } catch (...) {
            notBuilt =
                QStringLiteral("Ноты не собрались в файл MIDI: ") + errorText(std::current_exception());
        }
    } catch (...) {
        // The files are not built when a syllable would land on another note; the refusal names
        // the notes and says what to do, and no lead-in about the MIDI file would be true of it.
        notBuilt = asSentence(errorText(std::current_exception()));
    }
    // readBack stays empty exactly when one of the two catches ran, so notBuilt is set whenever
    // this message shows.
    if (!readBack) {
        QCoro::Task<void> told = deskMessage(self, QStringLiteral("Не получится отправить"), notBuilt);
        co_await told;
        co_return;
    }
    if (readBack->notes.isEmpty()) {
        QCoro::Task<void> told = deskMessage(
            self, QStringLiteral("Телефон не прочитает ноты"),
            QStringLiteral("Все ноты короче 20 мс, а такие телефон пропускает — сделай их длиннее."));
        co_await told;
        co_return;
    }
    // Compares the project's notes with those read back; any text it answers is shown as the
    // orange warning in the send dialog.
    const std::optional<QString> lostNotes = lostNotesNote(*project, *readBack);

    // The phone gets only files that hold sound, so each one is probed, not judged by its name.
    QList<DeskSendTrack> tracks;
    // Tracks are probed one at a time, in project order, and the flow ends if the window went away
    // after any probe.
    for (const std::shared_ptr<DeskTrack>& track : project->tracks) {
        QCoro::Task<DeskSendTrack> probing = DeskSendTrack::probed(services.media, track);
        DeskSendTrack sendTrack = co_await probing;
        tracks.append(std::move(sendTrack));
        if (!deskStillShown(self))
            co_return;
    }
    // The bytes the package holds besides audio: for example 2 000 MIDI bytes plus 500 and 300
    // UTF-8 bytes of text gives 2 800, which the dialog adds to the chosen tracks' sizes.
    const std::int64_t baseBytes =
        artifacts.midiBytes.size() + artifacts.songText.toUtf8().size() + artifacts.chartText.toUtf8().size();

    QCoro::Task<std::optional<QList<DeskSendTrack>>> asked =
        deskShowSendDialog(self, tracks, baseBytes, lostNotes);
    const std::optional<QList<DeskSendTrack>> chosen = co_await asked;
    // No answer means the user cancelled or the dialog refused a blocked choice.
    if (!chosen || !deskStillShown(self))
        co_return;

    QCoro::Task<std::optional<QString>> saving =
        deskAskSavePath(self, services, lastSendFolder, QStringLiteral("Сохранить песню для телефона"),
                        deskKivFileName(*project), QStringLiteral("kiv"));
    const std::optional<QString> path = co_await saving;
    if (!path)
        co_return;

    QString target = *path;
    // The test ignores case, so "song.KIV" is kept as typed. Only a name that gained the extension
    // here is checked for an existing file, and saying no to replacing it ends the flow.
    if (!target.toLower().endsWith(QStringLiteral(".kiv"))) {
        target += QStringLiteral(".kiv");
        if (QFileInfo::exists(target)) {
            QCoro::Task<bool> overwrite = deskAskOverwrite(self, target);
            const bool yes = co_await overwrite;
            if (!yes)
                co_return;
        }
    }
    // Remembered only after the overwrite question, so a refused overwrite leaves the previous
    // folder in place.
    lastSendFolder = QFileInfo(target).absolutePath();

    // The head is made only once a target is settled, so the project's uid and revision change
    // only on sends that got this far.
    const KivManifest manifest = deskKivHead(*project);
    const QList<KivSource> sources = deskKivSources(*project, artifacts, *chosen);
    // The job is shared with the progress dialog; run() is started here and its task handed to
    // deskRunWithProgress, which settles its outcome.
    auto job = std::make_shared<DeskSendJob>(target, manifest, sources, services);
    QCoro::Task<std::optional<DeskJobOutcome<QString>>> running =
        deskRunWithProgress(self, job, job->run(), QStringLiteral("Отправить на телефон"));
    const std::optional<DeskJobOutcome<QString>> outcome = co_await running;
    // The job may still be winding down after a cancel; the flow only needs the window to still
    // exist to show its message.
    if (!deskStillShown(self))
        co_return;

    // A missing outcome, which the progress dialog gives after "Отмена" or when it could not show,
    // arrives here as the cancelled case.
    const auto [wasCancelled, failure] = deskJobEnd(outcome);
    if (wasCancelled) {
        deskSnack(self, QStringLiteral("Отправка отменена"));
        co_return;
    }
    // A run that produced neither a failure text nor a value still gets the failure message, with
    // an empty text.
    if (!failure.isEmpty() || !outcome->value) {
        QCoro::Task<void> told = deskMessage(self, QStringLiteral("Не удалось сохранить"), failure);
        co_await told;
        co_return;
    }
    const QString placed = *outcome->value;
    // The placed path differs from the target when the file could not be put at the target, and
    // both the title and the text then say so.
    const QString title = placed != target ? QStringLiteral("Сохранено под другим именем")
                                           : QStringLiteral("Файл для телефона готов");
    QCoro::Task<void> told =
        deskMessage(self, title, keptOrChosen(target, placed), placed, services.launcher);
    co_await told;
}

} // namespace

// For artist " Ivan " and an empty title the name is "Ivan - Без названия", then made safe by
// safeName and given ".kiv".
QString deskKivFileName(const DeskProject& project) {
    QString name = project.title.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Без названия");
    const QString artist = project.artist.trimmed();
    if (!artist.isEmpty())
        name = artist + QStringLiteral(" - ") + name;
    return SongImport::safeName(name) + QStringLiteral(".kiv");
}

KivManifest deskKivHead(DeskProject& project) {
    // The uid is made on the first call only and kept in the project, so every later package of
    // this project carries the same one.
    if (!project.uid)
        project.uid = newUid();
    // Raised on every call, so a project at revision 3 is sent as revision 4 and stays at 4.
    project.rev += 1;
    KivManifest head;
    head.v = 1;
    head.app = QStringLiteral("kiv-editor");
    head.editor = QStringLiteral("1.0.0+3");
    head.uid = project.uid;
    head.rev = project.rev;
    head.artist = project.artist.trimmed();
    head.title = project.title.trimmed();
    head.bpm = project.bpm;
    head.offsetMs = project.offsetMs;
    head.stem = KivManifest::safeStem(project.fileStem);
    return head;
}

QList<KivSource> deskKivSources(const DeskProject& project, const DeskArtifacts& artifacts,
                                const QList<DeskSendTrack>& chosen) {
    // The same safe stem names the song's three files inside the package.
    const QString stem = KivManifest::safeStem(project.fileStem);
    Json copy = project.toJson();
    // The copy's "tracks" is rebuilt from the chosen tracks alone, each entry pointing by "f" at
    // the audio path the second loop gives it.
    Json tracks = Json::array();
    for (int i = 0; i < chosen.size(); ++i) {
        const DeskTrack& track = *chosen[i].track;
        Json entry = Json::object();
        // The index is 1-based and follows the order of chosen, the same as in the loop below, so
        // two chosen tracks of mp3 and wav become audio/1.mp3 and audio/2.wav in both places.
        entry["f"] = toJsonString(QStringLiteral("audio/%1.%2").arg(i + 1).arg(chosen[i].ext()));
        entry["n"] = toJsonString(track.name);
        entry["v"] = track.volume;
        entry["mu"] = track.muted;
        tracks.push_back(std::move(entry));
    }
    copy["tracks"] = std::move(tracks);
    // Indented by two spaces, with non-ASCII text kept as UTF-8 rather than escaped; invalid UTF-8
    // is replaced instead of throwing.
    const std::string copyText = copy.dump(2, ' ', false, Json::error_handler_t::replace);

    // The song's three files and the project copy come first, then the audio files in the order of
    // chosen.
    QList<KivSource> sources = {
        KivSource::fromBytes(QStringLiteral("song.mid"), KivRole::melody, stem + QStringLiteral(".mid"),
                             artifacts.midiBytes),
        KivSource::fromBytes(QStringLiteral("song.txt"), KivRole::text, stem + QStringLiteral(".txt"),
                             artifacts.songText.toUtf8()),
        KivSource::fromBytes(QStringLiteral("songchart.txt"), KivRole::chart,
                             stem + QStringLiteral("chart.txt"), artifacts.chartText.toUtf8()),
        KivSource::fromBytes(QStringLiteral("project.json"), KivRole::project, QStringLiteral("project.json"),
                             QByteArray(copyText.data(), static_cast<qsizetype>(copyText.size()))),
    };
    // A track that looks like a voice goes in as vocal, any other as backing, and keeps its
    // volume.
    for (int i = 0; i < chosen.size(); ++i) {
        const DeskSendTrack& t = chosen[i];
        sources.append(KivSource::fromFile(QStringLiteral("audio/%1.%2").arg(i + 1).arg(t.ext()),
                                           deskLooksLikeVoice(*t.track) ? KivRole::vocal : KivRole::backing,
                                           t.phoneName(), t.track->path, t.track->volume));
    }
    return sources;
}

// Starts at "Упаковка" with an empty bar and cancel allowed; the temporary folder falls back to
// the system temp path when no folder service is given.
DeskSendJob::DeskSendJob(QString targetPath, KivManifest manifest, QList<KivSource> sources,
                         const DeskJobServices& services)
    : DeskWorkerJob({QStringLiteral("Упаковка"), 0.0, true}, services.clock, services.workerProgram),
      m_targetPath(std::move(targetPath)), m_manifest(std::move(manifest)), m_sources(std::move(sources)),
      m_temporaryFolder(services.folders ? services.folders->temporary() : QDir::tempPath()) {}

QCoro::Task<QString> DeskSendJob::pack(QString output, QString marker) {
    // The worker gets the output path, the cancel marker, the head, the parts and the current time
    // as an array, in this order.
    Json arguments = Json::array();
    arguments.push_back(toJsonString(output));
    arguments.push_back(toJsonString(marker));
    arguments.push_back(m_manifest.toJson());
    arguments.push_back(KivWire::sourcesToJson(m_sources));
    arguments.push_back(tempfiles::nowMs());
    const QString interrupted = QStringLiteral("упаковка прервалась");
    QCoro::Task<Json> ran =
        runWorker(QStringLiteral("send"), arguments, QStringLiteral("Упаковка"), interrupted);
    const Json answer = co_await ran;
    // A cancelled answer becomes DeskExportCancelled so the flow reports a cancel rather than a
    // failure.
    if (WorkerWire::isCancelled(answer))
        throw DeskExportCancelled();
    // Only ["done"] itself is a package: any other answer leaves the target alone.
    if (!WorkerWire::isDone(answer))
        throw DeskExportFailure(WorkerWire::failureOf(answer).value_or(interrupted));
    commit(QStringLiteral("Запись файла…"));
    // The answer is where the file ended up, which may differ from m_targetPath.
    QCoro::Task<QString> placing = deskPlaceFile(clockSource(), output, m_targetPath);
    QString placed = co_await placing;
    co_return placed;
}

QCoro::Task<QString> DeskSendJob::run() {
    // Holds the job alive until cleanup has finished, even when nobody waits for the run any more
    // after "Отмена".
    const std::shared_ptr<DeskProgressJob> keep = shared_from_this();
    QStringList paths;
    std::optional<QString> placed;
    std::exception_ptr error;
    try {
        const QString stamp = claimStamp(m_temporaryFolder, QStringLiteral(".kiv"));
        const QString base = QDir(m_temporaryFolder).filePath(QStringLiteral("desk_export_") + stamp);
        const QString output = base + QStringLiteral(".kiv");
        const QString marker = base + QStringLiteral(".cancel");
        // Both paths are listed before the worker starts, so cleanup removes them even when
        // packing throws partway.
        paths << output << marker;
        // The marker path is set before pack starts the worker, which also receives it as an
        // argument.
        setCancelMarkerPath(marker);
        QCoro::Task<QString> packed = pack(output, marker);
        placed = co_await packed;
    } catch (...) {
        error = std::current_exception();
    }
    // Cleanup runs and is awaited on every path; any error is rethrown only after it.
    QCoro::Task<void> cleaned = cleanUp(paths);
    co_await cleaned;
    if (error)
        std::rethrow_exception(error);
    // Reached only when pack returned without throwing, so placed holds its answer.
    co_return *placed;
}

QCoro::Task<void> deskSendToPhone(QWidget* context, DeskJobServices services,
                                  std::shared_ptr<DeskProject> project) {
    // A null project is ignored like a busy send, without touching the flag.
    if (sendBusy || !project)
        co_return;
    sendBusy = true;
    std::exception_ptr error;
    try {
        QCoro::Task<void> flow = sendFlow(context, std::move(services), std::move(project));
        co_await flow;
    } catch (...) {
        error = std::current_exception();
    }
    // Cleared whether the flow ended normally or threw, so a failed send never blocks the next
    // one.
    sendBusy = false;
    if (error)
        std::rethrow_exception(error);
}

} // namespace kiv
