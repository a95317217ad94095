#pragma once

#include <QString>

namespace kiv {

class AudioPlayerFactory;
class FileDialogs;
class KnownFolders;
class Launcher;
class MediaService;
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
    // The kiv-worker program of the long jobs, beside the host's own program.
    QString workerProgram;
};

} // namespace kiv
