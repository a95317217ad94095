/*
 * Opens libmpv at run time, fills an MpvLibrary table with its client functions, and keeps one
 * table per file name for the life of the process. `load` holds a mutex for the whole call and
 * returns a table already cached for that name. Otherwise it opens the library, resolves each
 * symbol through `resolve`, checks the client API's major version, and only then caches the table.
 * Every failure becomes a UserError through `loadFailed`, and the handle is closed first if it was
 * opened.
 */
#include "mpvlibrary.h"

#include "core/base/usererror.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <dlfcn.h>
#include <memory>

namespace kiv {

namespace {

// Every path throws, so a call here ends the failing branch.
[[noreturn]] void loadFailed(const QString& fileName, const QString& reason) {
    throw UserError(QStringLiteral("Не удалось загрузить библиотеку проигрывателя libmpv.\n"
                                   "Файл: %1\n"
                                   "Причина: %2\n"
                                   "Без неё редактор не может воспроизводить звук. Установите libmpv "
                                   "(пакет libmpv2) и запустите программу снова.")
                        .arg(fileName, reason));
}

// Stores the symbol's address, cast to the field's own pointer type; a missing symbol throws and
// leaves `out` unchanged.
template <typename Fn> void resolve(void* handle, const QString& fileName, const char* symbol, Fn& out) {
    void* address = ::dlsym(handle, symbol);
    if (!address)
        loadFailed(fileName, QStringLiteral("в библиотеке нет функции %1").arg(QLatin1String(symbol)));
    out = reinterpret_cast<Fn>(address);
}

} // namespace

QString MpvLibrary::defaultFileName() {
    return QStringLiteral("libmpv.so.2");
}

const MpvLibrary& MpvLibrary::load(const QString& fileName) {
    // Loaded libraries stay for the life of the process: players may run on any thread.
    static QMutex mutex;
    // The values are shared_ptr, so a table keeps its address when the hash grows and the
    // references already returned stay valid.
    static QHash<QString, std::shared_ptr<const MpvLibrary>> loaded;
    QMutexLocker lock(&mutex);
    if (const auto it = loaded.constFind(fileName); it != loaded.cend())
        return **it;

    // RTLD_NOW makes dlopen fail at once if the library's own references cannot all be resolved.
    void* handle = ::dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror may return null; the reason then falls back to fixed text.
        const char* reason = ::dlerror();
        loadFailed(fileName, reason ? QString::fromLocal8Bit(reason) : QStringLiteral("неизвестна"));
    }
    auto lib = std::make_shared<MpvLibrary>();
    try {
        resolve(handle, fileName, "mpv_client_api_version", lib->client_api_version);
        resolve(handle, fileName, "mpv_error_string", lib->error_string);
        resolve(handle, fileName, "mpv_free", lib->free);
        resolve(handle, fileName, "mpv_create", lib->create);
        resolve(handle, fileName, "mpv_initialize", lib->initialize);
        resolve(handle, fileName, "mpv_terminate_destroy", lib->terminate_destroy);
        resolve(handle, fileName, "mpv_set_option_string", lib->set_option_string);
        resolve(handle, fileName, "mpv_command", lib->command);
        resolve(handle, fileName, "mpv_command_ret", lib->command_ret);
        resolve(handle, fileName, "mpv_free_node_contents", lib->free_node_contents);
        resolve(handle, fileName, "mpv_command_string", lib->command_string);
        resolve(handle, fileName, "mpv_set_property", lib->set_property);
        resolve(handle, fileName, "mpv_set_property_string", lib->set_property_string);
        resolve(handle, fileName, "mpv_get_property", lib->get_property);
        resolve(handle, fileName, "mpv_observe_property", lib->observe_property);
        resolve(handle, fileName, "mpv_wait_event", lib->wait_event);
        resolve(handle, fileName, "mpv_wakeup", lib->wakeup);
        resolve(handle, fileName, "mpv_set_wakeup_callback", lib->set_wakeup_callback);
    } catch (...) {
        ::dlclose(handle);
        // The UserError from `resolve` propagates only after the handle is closed.
        throw;
    }
    // The players speak the client API of the headers we were built with; an older major version
    // would misread our structures.
    if ((lib->client_api_version() >> 16) != (MPV_CLIENT_API_VERSION >> 16)) {
        ::dlclose(handle);
        // The major version sits in the high 16 bits: for example, 0x00020003 >> 16 gives 2.
        loadFailed(fileName, QStringLiteral("версия клиентского интерфейса %1, нужна %2")
                                 .arg(lib->client_api_version() >> 16)
                                 .arg(MPV_CLIENT_API_VERSION >> 16));
    }
    // The table is cached only after every check passes, so a failed name is tried again on the
    // next call.
    loaded.insert(fileName, lib);
    return *lib;
}

} // namespace kiv
