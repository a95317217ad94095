#pragma once

#include <QString>

#include <mpv/client.h>

namespace kiv {

// libmpv, opened at run time by its file name (dlopen), with the client functions the players use.
// The headers come from libmpv-dev; no libmpv symbol is linked, so the program starts without the
// library and can say what is missing. Loaded once per process; the table is then read-only and
// may be used from any thread.
struct MpvLibrary {
    decltype(&mpv_client_api_version) client_api_version = nullptr;
    decltype(&mpv_error_string) error_string = nullptr;
    decltype(&mpv_free) free = nullptr;
    decltype(&mpv_create) create = nullptr;
    decltype(&mpv_initialize) initialize = nullptr;
    decltype(&mpv_terminate_destroy) terminate_destroy = nullptr;
    decltype(&mpv_set_option_string) set_option_string = nullptr;
    decltype(&mpv_command) command = nullptr;
    decltype(&mpv_command_ret) command_ret = nullptr;
    decltype(&mpv_free_node_contents) free_node_contents = nullptr;
    decltype(&mpv_command_string) command_string = nullptr;
    decltype(&mpv_set_property) set_property = nullptr;
    decltype(&mpv_set_property_string) set_property_string = nullptr;
    decltype(&mpv_get_property) get_property = nullptr;
    decltype(&mpv_observe_property) observe_property = nullptr;
    decltype(&mpv_wait_event) wait_event = nullptr;
    decltype(&mpv_wakeup) wakeup = nullptr;
    decltype(&mpv_set_wakeup_callback) set_wakeup_callback = nullptr;

    // Opens the library of that file name and resolves every function, once per process (a second
    // call with the same name answers the loaded table). Throws UserError with a multi-line text
    // naming the file and the loader's reason when it cannot.
    static const MpvLibrary& load(const QString& fileName);

    // The file name of libmpv on this platform.
    static QString defaultFileName();
};

} // namespace kiv
