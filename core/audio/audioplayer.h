#pragma once

#include <QString>

namespace kiv {

// The audio player back end of the system, as the start-up entry sees it: the title its streams
// carry and the loading of the library behind it. The players themselves come from the same
// factory.
class AudioPlayerFactory {
public:
    virtual ~AudioPlayerFactory() = default;

    // The title under which the system's audio streams appear in the sound mixer. Applies to every
    // player made afterwards.
    virtual void setMediaTitle(const QString& title) = 0;

    // Loads the back end. Throws UserError with a multi-line explanation when it cannot be loaded.
    virtual void load() = 0;
};

} // namespace kiv
