#pragma once

#include "host/win32/embedding.h"

#include <span>
#include <string_view>

namespace kiv {

// The registration entries of the six native plug-ins that the app calls. Each plug-in is a
// library of its own, outside this program; the host only hands each entry the registrar that the
// engine gives for the plug-in's name.
void registerMediaConversionPlugin(embedding::PluginRegistrar* registrar);
void registerTimeZonePlugin(embedding::PluginRegistrar* registrar);
void registerPlayerLibrariesPlugin(embedding::PluginRegistrar* registrar);
void registerMicRecorderPlugin(embedding::PluginRegistrar* registrar);
void registerSharePlugin(embedding::PluginRegistrar* registrar);
void registerUrlLauncherPlugin(embedding::PluginRegistrar* registrar);

struct NativePlugin {
    std::string_view name;
    void (*registerWithRegistrar)(embedding::PluginRegistrar* registrar);
};

// The plug-ins in the order they are registered: audio decoding and conversion, time zones, the
// libmpv audio libraries, the microphone recorder, sharing, the URL launcher.
std::span<const NativePlugin> nativePlugins();

void registerNativePlugins(embedding::Engine& engine);

} // namespace kiv
