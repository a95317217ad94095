#pragma once

#include <QString>

#include <exception>
#include <string>

namespace kiv {

// Base of every failure that reaches the user: it carries the finished Russian message that a
// screen shows as it stands (often after a short lead-in naming the failed action).
class UserError : public std::exception {
public:
    explicit UserError(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// The text of a failure as a message shows it: a user error's own message, any other error's
// text, and a plain "неизвестная ошибка" for anything thrown that is no exception.
QString errorText(const std::exception_ptr& error);

// Whether `error` is a failed allocation: of memory (std::bad_alloc, or a std::system_error of
// ENOMEM) or of a thread's stack (a thread that cannot be started fails with EAGAIN).
bool isMemoryFailure(const std::exception& error);

// What every side of the program says of a failed allocation: "не хватило памяти".
QString memoryFailureText();

// The text of a failure that is no UserError, as the editor shows it: a failed allocation in
// Russian (memoryFailureText), anything else by its own text.
QString failureText(const std::exception& error);

} // namespace kiv
