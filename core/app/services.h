#pragma once

namespace kiv {

class AudioPlayerFactory;
class FileDialogs;
class KnownFolders;
class PreferencesStore;

// The outside facilities the app calls, built by the host in their fixed order and handed to the
// app's entry; whoever built them owns them and keeps them alive until the program ends.
struct Services {
    AudioPlayerFactory* players = nullptr;
    KnownFolders* folders = nullptr;
    PreferencesStore* preferences = nullptr;
    FileDialogs* fileDialogs = nullptr;
};

} // namespace kiv
