#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>
#include <stdexcept>

namespace tarn {

// Base of every error a user can cause. The text is what the user sees.
class Error : public std::exception
{
public:
    explicit Error(QString text) : m_text(std::move(text)), m_utf8(m_text.toUtf8()) {}

    const QString &text() const noexcept { return m_text; }
    const char *what() const noexcept override { return m_utf8.constData(); }

    // The kind of error as a short name ("ValueError", "OSError", ...); shown
    // where the program reports an error with its kind.
    virtual QString type_name() const { return QStringLiteral("Error"); }

private:
    QString m_text;
    QByteArray m_utf8;
};

// A failed read or write of a file; the text names the file.
class FileError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("OSError"); }
};

// A value out of its domain (a bad length, a null version, ...).
class ValueError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("ValueError"); }
};

// Programming errors: a broken invariant inside the program, never a user's
// fault. They end up in the crash handling.
class ProgrammingError : public std::logic_error
{
public:
    explicit ProgrammingError(const QString &text) : std::logic_error(text.toStdString()) {}
};

// ---- Errors nobody caught --------------------------------------------------

// What the program does with an error that escaped everything that could
// have handled it; `where` names what was running (an object, a callback).
using UnexpectedErrorHandler = std::function<void(const QString &where, const std::exception &error)>;

// The handler the application installs once it can end itself in order.
// Without one, the error is logged and the process aborts.
UnexpectedErrorHandler &unexpected_error_handler();

// Hands an error nobody caught to the unexpected-error handler. Returns
// normally: the handler ends the program once control is back in the event
// loop, and no exception may unwind through the frames of Qt or the engine.
void handle_unexpected_error(const QString &where, const std::exception &error) noexcept;

// Runs `callable` for a caller that cannot take an exception (a callback of
// Qt or of the engine); whatever escapes it goes to handle_unexpected_error().
template <typename F>
void run_guarded(const QString &where, F &&callable) noexcept
{
    try {
        std::forward<F>(callable)();
    } catch (const std::exception &error) {
        handle_unexpected_error(where, error);
    } catch (...) {
        handle_unexpected_error(where, std::runtime_error("unknown exception"));
    }
}

}  // namespace tarn
