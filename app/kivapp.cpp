/*
 * Connects the host's services to the desk editor and covers the program's start and end.
 * startKivApp registers the library licences, builds a DeskEnvironment with deskEnvironment and
 * passes appMain a factory that makes a DeskHomeScreen from a copy of it. deskEnvironment copies
 * service pointers and wraps playback, sending, export and trials in lambdas that capture their
 * inputs by value. finishKivApp flushes the preferences once more and shows a blocking warning
 * only when that flush still reports a failure.
 */
#include "kivapp.h"

#include "app/librarylicenses.h"
#include "core/app/entry.h"
#include "core/app/services.h"
#include "core/settings/preferencesstore.h"
#include "core/ui/licenses.h"
#include "core/ui/mainwindow.h"
#include "features/deskeditor/jobs/deskexport.h"
#include "features/deskeditor/jobs/deskjobservices.h"
#include "features/deskeditor/jobs/deskoctavecheck.h"
#include "features/deskeditor/jobs/deskprogressdialog.h"
#include "features/deskeditor/jobs/desksend.h"
#include "features/deskeditor/playback/deskaudio.h"
#include "features/deskeditor/screen/deskhomescreen.h"
#include "features/deskeditor/screen/desktrialrun.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace kiv {

namespace {

QCoro::Task<void> exportTrackOf(QWidget* context, DeskJobServices jobs, QStringList trackPaths,
                                std::shared_ptr<DeskTrack> track, int semitones, double tempo) {
    // A null track ends the task at once, with no export and no dialog.
    if (!track)
        co_return;
    QCoro::Task<void> flow =
        exportTrackAs(context, std::move(jobs), std::move(trackPaths), *track, semitones, tempo);
    // The shared_ptr parameter stays in this coroutine's frame while the export is awaited, so the
    // track it points to stays alive until then.
    co_await flow;
}

} // namespace

DeskJobServices deskJobServices(const Services& services) {
    DeskJobServices jobs;
    jobs.media = services.media;
    jobs.fileDialogs = services.fileDialogs;
    jobs.folders = services.folders;
    jobs.launcher = services.launcher;
    jobs.workerProgram = services.workerProgram;
    return jobs;
}

DeskEnvironment deskEnvironment(const Services& services) {
    DeskEnvironment environment;
    environment.fileDialogs = services.fileDialogs;
    environment.folders = services.folders;
    environment.media = services.media;
    AudioPlayerFactory* players = services.players;
    KnownFolders* folders = services.folders;
    // Only the raw pointers are captured, not the Services object, and they are dereferenced only
    // when playback is made, so both must be non-null by then.
    environment.makePlayback = [players, folders] { return makeDeskAudio(*players, *folders); };
    environment.endApplication = &MainWindow::endApplication;
    environment.exportHoldsExit = &deskExportHoldsExit;
    // Built once, then copied into the send and export lambdas, so later changes to `services` do
    // not reach them.
    const DeskJobServices jobs = deskJobServices(services);
    environment.sendToPhone = [jobs](QWidget* context, std::shared_ptr<DeskProject> project) {
        return deskSendToPhone(context, jobs, std::move(project));
    };
    environment.exportTrack = [jobs](QWidget* context, QStringList trackPaths,
                                     std::shared_ptr<DeskTrack> track, int semitones, double tempo) {
        return exportTrackOf(context, jobs, std::move(trackPaths), std::move(track), semitones, tempo);
    };
    environment.practice.players = services.players;
    environment.practice.folders = services.folders;
    environment.practice.makeRecorder = services.makeMicRecorder;
    environment.practice.media = services.media;
    environment.practice.fileDialogs = services.fileDialogs;
    environment.prepareTrial = &DeskTrial::fromProject;
    // A snapshot taken after every practice field is set; a field assigned to environment.practice
    // after this line would not reach openTrial.
    const SongScreenServices practice = environment.practice;
    environment.openTrial = [practice](QWidget* context, DeskTrial trial) {
        return openDeskTrial(context, std::move(trial), practice);
    };
    // Without media or folders, makeOctaveCheck stays empty and callers get no octave check.
    if (services.media && services.folders) {
        const DeskVocalAnalysis analysis = deskVocalAnalysis(jobs);
        environment.makeOctaveCheck = [analysis] { return std::make_unique<DeskOctaveCheck>(analysis); };
    }
    return environment;
}

void finishKivApp(const Services& services) {
    // With no store, there is nothing to flush and nothing to report.
    if (!services.preferences)
        return;
    const std::optional<QString> failure = services.preferences->flush();
    if (!failure)
        return;
    // The reason is a phrase ("не удалось записать файл «…»: …"); in the box it is a sentence.
    QString reason = *failure;
    // The guard keeps an empty reason from being indexed; "не удалось…" becomes "Не удалось…", and
    // the suffix is appended either way.
    if (!reason.isEmpty())
        reason[0] = reason[0].toUpper();
    reason += QStringLiteral(". При следующем запуске их не будет.");
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                    QStringLiteral("Последние изменения настроек не сохранены"), QMessageBox::NoButton);
    box.setInformativeText(reason);
    box.setAccessibleName(box.text());
    box.setAccessibleDescription(reason);
    QPushButton* understood = box.addButton(QStringLiteral("Понятно"), QMessageBox::AcceptRole);
    understood->setAccessibleName(understood->text());
    // The one button is both the default and the escape button, so Enter, Escape and a click all
    // close the box the same way.
    box.setDefaultButton(understood);
    box.setEscapeButton(understood);
    // Runs the box's own event loop, because the program's loop has already ended.
    box.exec();
}

QCoro::Task<void> startKivApp(const Services& services, MainWindow& window) {
    LicenseRegistry::addLicense(&libraryLicenses);
    const DeskEnvironment environment = deskEnvironment(services);
    // Each call makes a new screen from the captured copy of the environment.
    VelmoApp::HomeFactory home = [environment] { return new DeskHomeScreen(environment); };
    QCoro::Task<void> started = appMain(services, window, home);
    co_await started;
}

} // namespace kiv
