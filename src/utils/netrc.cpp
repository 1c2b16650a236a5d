/*
 * Turns netrc text into a table of hosts plus an optional default entry, and answers host lookups
 * from the two. Netrc::read decodes a file as UTF-8 and hands it to Netrc::parse, which pulls
 * tokens one at a time from a Lexer. The Lexer owns the position and the line count, so a syntax
 * error can name its line. The first error throws, so a half-parsed result never reaches the
 * caller.
 */
#include "utils/netrc.h"

#include <QFile>

namespace tarn::netrc {

namespace netrc_detail {

// Splits a netrc text into tokens, keeping track of the line.
class Lexer
{
public:
    // Keeps references, not copies: both strings must outlive the lexer, as the parameters of
    // Netrc::parse do.
    Lexer(const QString &text, const QString &filename) : m_text(text), m_filename(filename) {}

    int line() const { return m_line; }

    // The next token, or nothing at the end.
    std::optional<QString> next()
    {
        skip_blanks_and_comments();
        if (m_pos >= m_text.size())
            return std::nullopt;
        QString token;
        // A quoted token may hold blanks, "#" and line breaks, and may be empty: "" gives an empty
        // token, which differs from the null result at the end of the text.
        if (m_text.at(m_pos) == '"') {
            ++m_pos;
            while (m_pos < m_text.size() && m_text.at(m_pos) != '"') {
                // Steps over the backslash so that the next character is appended unchecked; an
                // escaped quote therefore does not end the token. Written as "a\"b", the token is
                // a"b.
                if (m_text.at(m_pos) == '\\' && m_pos + 1 < m_text.size())
                    ++m_pos;
                // Breaks inside quotes never reach skip_blanks_and_comments(), so they must be
                // counted here to keep later error lines right.
                if (m_text.at(m_pos) == '\n')
                    ++m_line;
                token += m_text.at(m_pos++);
            }
            if (m_pos >= m_text.size())
                fail(QStringLiteral("unterminated quoted token"));
            ++m_pos;  // the closing quote
            return token;
        }
        // Only white space ends an unquoted token; a "#" or a quote after its first character
        // belongs to it, so pass#1 stays whole.
        while (m_pos < m_text.size() && !m_text.at(m_pos).isSpace()) {
            if (m_text.at(m_pos) == '\\' && m_pos + 1 < m_text.size())
                ++m_pos;
            token += m_text.at(m_pos++);
        }
        return token;
    }

    // Skips the lines of a macro definition: up to and including the first
    // empty line.
    void skip_macro()
    {
        // The rest of the "macdef NAME" line.
        while (m_pos < m_text.size() && m_text.at(m_pos) != '\n')
            ++m_pos;
        while (m_pos < m_text.size()) {
            ++m_pos;  // the line break
            ++m_line;
            const int end = m_text.indexOf('\n', m_pos);
            const QString line = m_text.mid(m_pos, end < 0 ? -1 : end - m_pos);
            m_pos = end < 0 ? m_text.size() : end;
            if (line.trimmed().isEmpty())
                return;
        }
    }

    [[noreturn]] void fail(const QString &what) const
    {
        throw ParseError(QStringLiteral("%1 (%2, line %3)").arg(what, m_filename).arg(m_line));
    }

private:
    void skip_blanks_and_comments()
    {
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (c == '\n') {
                ++m_line;
                ++m_pos;
            } else if (c.isSpace()) {
                ++m_pos;
            } else if (c == '#') {
                // Stops in front of the line break, so that the branch above counts it.
                while (m_pos < m_text.size() && m_text.at(m_pos) != '\n')
                    ++m_pos;
            } else {
                return;
            }
        }
    }

    const QString &m_text;
    const QString &m_filename;
    int m_pos = 0;
    int m_line = 1;
};

}  // namespace netrc_detail

Netrc Netrc::parse(const QString &text, const QString &filename)
{
    // The words that end the entry being read. The entry loop leaves such a token in `token` for
    // the outer loop to handle.
    const auto starts_entry = [](const QString &token) {
        return token == QLatin1String("machine") || token == QLatin1String("default") ||
               token == QLatin1String("macdef");
    };
    Netrc result;
    netrc_detail::Lexer lexer(text, filename);
    std::optional<QString> token = lexer.next();
    while (token) {
        if (*token == QLatin1String("macdef")) {
            if (!lexer.next())
                lexer.fail(QStringLiteral("missing macro name"));
            lexer.skip_macro();
            token = lexer.next();
            continue;
        }
        std::optional<QString> machine;
        if (*token == QLatin1String("machine")) {
            machine = lexer.next();
            if (!machine)
                lexer.fail(QStringLiteral("missing machine name"));
        } else if (*token != QLatin1String("default")) {
            lexer.fail(QStringLiteral("bad toplevel token '%1'").arg(*token));
        }
        Entry entry;
        // May run zero times: a machine without any fields is stored with empty strings.
        for (token = lexer.next(); token && !starts_entry(*token); token = lexer.next()) {
            QString *field = nullptr;
            if (*token == QLatin1String("login") || *token == QLatin1String("user"))
                field = &entry.login;
            else if (*token == QLatin1String("account"))
                field = &entry.account;
            else if (*token == QLatin1String("password"))
                field = &entry.password;
            else
                lexer.fail(QStringLiteral("bad follower token '%1'").arg(*token));
            // The value is taken without asking starts_entry, so "password default" sets the
            // password to "default" instead of opening a new entry.
            const std::optional<QString> value = lexer.next();
            if (!value)
                lexer.fail(QStringLiteral("missing value for '%1'").arg(*token));
            *field = *value;
        }
        if (machine)
            result.m_hosts.insert(*machine, entry);
        else
            result.m_default = entry;
    }
    return result;
}

Netrc Netrc::read(const QString &filename)
{
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("%1: '%2'").arg(file.errorString(), filename));
    return parse(QString::fromUtf8(file.readAll()), filename);
}

std::optional<Entry> Netrc::authenticators(const QString &host) const
{
    // The host must match the machine name exactly, including case and any port written in the
    // file. The default entry applies wherever it stood in the file.
    const auto it = m_hosts.constFind(host);
    if (it != m_hosts.cend())
        return it.value();
    return m_default;
}

}  // namespace tarn::netrc
