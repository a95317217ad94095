#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace kiv {

class AudioPlayerFactory;
class FileDialogs;
class KnownFolders;
class Launcher;
class MediaService;
class MicRecorder;
class PreferencesStore;

// The outside facilities the app calls, built by the host in their fixed order and handed to the
// app's entry; whoever built them owns them and keeps them alive until the program ends.
struct Services {
    MediaService* media = nullptr;
    AudioPlayerFactory* players = nullptr;
    Launcher* launcher = nullptr;
    KnownFolders* folders = nullptr;
    PreferencesStore* preferences = nullptr;
    FileDialogs* fileDialogs = nullptr;
    // A new microphone recorder, one for each practice run and microphone screen.
    std::function<std::shared_ptr<MicRecorder>()> makeMicRecorder;
    // The kiv-worker program of the long jobs, beside the host's own program.
    QString workerProgram;
};

} // namespace kiv
