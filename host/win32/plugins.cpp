/*
 * Holds one fixed table of native plug-ins, each a name with its registration function.
 * nativePlugins exposes the table, and registerNativePlugins walks it in order.
 */
#include "host/win32/plugins.h"

namespace kiv {

namespace {

constexpr NativePlugin kPlugins[] = {
    {"MediaConversionPlugin", &registerMediaConversionPlugin},
    {"TimeZonePlugin", &registerTimeZonePlugin},
    {"PlayerLibrariesPlugin", &registerPlayerLibrariesPlugin},
    {"MicRecorderPlugin", &registerMicRecorderPlugin},
    {"SharePlugin", &registerSharePlugin},
    {"UrlLauncherPlugin", &registerUrlLauncherPlugin},
};

} // namespace

std::span<const NativePlugin> nativePlugins() {
    return kPlugins;
}

// The engine supplies the registrar for each plug-in's name, and that plug-in's function receives
// it.
void registerNativePlugins(embedding::Engine& engine) {
    for (const NativePlugin& plugin : kPlugins)
        plugin.registerWithRegistrar(engine.registrarForPlugin(plugin.name));
}

} // namespace kiv
