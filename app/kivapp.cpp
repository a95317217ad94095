#include "kivapp.h"

#include "app/librarylicenses.h"
#include "core/app/entry.h"
#include "core/app/services.h"
#include "core/ui/licenses.h"
#include "core/ui/mainwindow.h"
#include "features/deskeditor/deskhomescreen.h"

#include <algorithm>

namespace kiv {

namespace {

// Stand-in for the editor's playback engine until DeskAudio (features/deskeditor/deskaudio.h) is
// wired in here: it keeps what it is told and never sounds, so the editor works without sound.
// Replace StandInPlayback in deskEnvironment() by DeskAudio made from services.players and
// services.folders, and remove it.
class StandInPlayback : public DeskPlayback {
public:
    QCoro::Task<void> setTracks(DeskTracks) override { co_return; }
    QCoro::Task<void> setGuideNotes(QList<NoteEvent>) override { co_return; }
    void scheduleGuide(QList<NoteEvent>) override {}
    QCoro::Task<void> setSpeed(double factor) override {
        m_speed = std::clamp(factor, 0.1, 2.0);
        co_return;
    }
    QCoro::Task<void> setTranspose(int semitones) override {
        m_transpose = std::clamp(semitones, -12, 12);
        co_return;
    }
    QCoro::Task<void> setTrackOffset(double) override { co_return; }
    QCoro::Task<void> setTrackVolume(int, double, std::optional<bool>) override { co_return; }
    QCoro::Task<void> setGuideVolume(double) override { co_return; }
    QCoro::Task<void> play() override { co_return; }
    QCoro::Task<void> pause() override { co_return; }
    QCoro::Task<void> toggle() override { co_return; }
    QCoro::Task<void> seek(double) override { co_return; }
    void dispose() override {}
    bool playing() const override { return false; }
    double speed() const override { return m_speed; }
    int transpose() const override { return m_transpose; }
    QStringList pitchStatus() const override { return {}; }
    bool pitchFiltersOk() const override { return true; }
    double positionSec() const override { return 0; }
    double tracksEndSec() const override { return 0; }

private:
    double m_speed = 1;
    int m_transpose = 0;
};

} // namespace

DeskEnvironment deskEnvironment(const Services& services) {
    DeskEnvironment environment;
    environment.fileDialogs = services.fileDialogs;
    environment.folders = services.folders;
    environment.makePlayback = [] { return std::make_shared<StandInPlayback>(); };
    environment.endApplication = &MainWindow::endApplication;
    return environment;
}

QCoro::Task<void> startKivApp(const Services& services, MainWindow& window) {
    LicenseRegistry::addLicense(&libraryLicenses);
    const DeskEnvironment environment = deskEnvironment(services);
    VelmoApp::HomeFactory home = [environment] { return new DeskHomeScreen(environment); };
    QCoro::Task<void> started = appMain(services, window, home);
    co_await started;
}

} // namespace kiv
