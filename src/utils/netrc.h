#pragma once

// Reading netrc files: machine entries with their login and password.
//
//     machine example.com login alice password "s3cret word"
//     machine example.com:8080 login bob password hunter2
//     default login anonymous password guest
//     macdef init            (a macro: its lines up to an empty line are skipped)
//
// Tokens are separated by blanks and line breaks; a token may be written in
// double quotes, with a backslash taking the next character as it is; "#"
// starts a comment that runs to the end of the line.

#include "utils/error.h"

#include <QHash>
#include <QString>

#include <optional>

namespace tarn::netrc {

// A file that does not follow the format; the text says what and where
// ("bad toplevel token 'x' (/home/u/.netrc, line 3)").
class ParseError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("NetrcParseError"); }
};

struct Entry
{
    QString login;
    QString account;
    QString password;
};

class Netrc
{
public:
    // Parses the text of a netrc file; `filename` names it in errors.
    // Throws ParseError.
    static Netrc parse(const QString &text, const QString &filename = QString());
    // Reads and parses a file. Throws FileError (with the system's reason)
    // when it cannot be read, ParseError when it is malformed.
    static Netrc read(const QString &filename);

    // The entry for `host` (a later entry of the same machine replaces an
    // earlier one), else the default entry, else nothing.
    std::optional<Entry> authenticators(const QString &host) const;

private:
    QHash<QString, Entry> m_hosts;
    std::optional<Entry> m_default;
};

}  // namespace tarn::netrc
