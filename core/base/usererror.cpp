#include "core/base/usererror.h"

namespace kiv {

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

} // namespace kiv
