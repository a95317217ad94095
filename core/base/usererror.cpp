/*
 * Turns caught failures into the text shown to the user. A UserError gives its own message, and a
 * failed allocation gets a fixed Russian text.
 */
#include "core/base/usererror.h"

#include <new>
#include <system_error>

namespace kiv {

// Rethrowing is how the stored exception's type is found. UserError is caught before
// std::exception, of which it is a kind.
QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const UserError& userError) {
        return userError.message();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("неизвестная ошибка");
    }
}

bool isMemoryFailure(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return true;
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    return system && (system->code() == std::errc::not_enough_memory ||
                      system->code() == std::errc::resource_unavailable_try_again);
}

QString memoryFailureText() {
    return QStringLiteral("не хватило памяти");
}

QString failureText(const std::exception& error) {
    return isMemoryFailure(error) ? memoryFailureText() : QString::fromUtf8(error.what());
}

} // namespace kiv
