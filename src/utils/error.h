#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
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

}  // namespace tarn
