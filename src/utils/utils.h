#pragma once

// Small shared helpers: text formatting for display and file-name handling.

#include "utils/error.h"

#include <QList>
#include <QString>
#include <QVector>

#include <optional>

namespace tarn {

// ---- Text formatting ------------------------------------------------------

// `text` with &, <, >, " and ' written as HTML entities, safe in element
// content and in quoted attributes.
QString html_escape(const QString &text);

// `text` as rich text that shows exactly these characters: for widgets that
// would take text starting with a tag as HTML (tool tips).
QString plain_rich_text(const QString &text);

// `text` with control characters (C0, DEL, C1; also newline and tab)
// written as escapes (\n, \t, \x1b, \u0085) and backslashes
// doubled, for putting text a page chose into one log line.
QString escape_control_chars(const QString &text);

// `text` cut to `length` characters, the last one being "…" when it was cut.
// Throws ValueError when length < 1.
QString elide(const QString &text, int length);

// The number of code points of `text` (a surrogate pair counts once).
int codepoint_count(const QString &text);

// `name` shortened in the middle with "..." so that the extension survives.
// Throws ValueError when length < 3.
QString elide_filename(const QString &name, int length);

// Every line stripped of surrounding blanks and all lines joined without a
// separator; elided to `elide_length` when given.
QString compact_text(const QString &text, std::optional<int> elide_length = std::nullopt);

// "[H:]M:SS" for a number of seconds (rounded half to even), with a leading
// "-" for negative values.
QString format_seconds(double seconds);

// `size` with two decimals and a unit prefix (k, M, G, ...) for the given
// base, followed by `suffix`; "?.??" plus the suffix for an absent size.
QString format_size(std::optional<double> size, int base = 1024,
                     const QString &suffix = QString());

// The smallest n >= 1 with base^n >= number. Throws ValueError ("math domain
// error") when number < 1 or base < 2.
int ceil_log(qint64 number, qint64 base);

// `items` split into successive slices of `n` elements, the last one
// possibly shorter. Throws ValueError when n < 1.
template <typename Container>
QVector<Container> chunk(const Container &items, int n);

// ---- Files ------------------------------------------------------------------

// Which operating system's file-name rules apply.
enum class FilenameRules { Posix, Windows, MacOS };

// The rules of the platform the program runs on.
FilenameRules native_filename_rules();

// `name` made safe to use as the name of a file in a directory: unencodable
// characters are replaced, control characters removed, the platform's
// forbidden characters replaced by `replacement` (removed when absent),
// leading dots and blanks removed, so that the result can never be empty,
// "." or "..", nor address another directory or a hidden file. With
// `shorten` it fits into 255 bytes with room for a "(123).download" suffix.
QString sanitize_filename(const QString &name,
                          const std::optional<QString> &replacement = QStringLiteral("_"),
                          bool shorten = false);

// The same with the rules of the given platform.
QString sanitize_filename(FilenameRules rules, const QString &name,
                          const std::optional<QString> &replacement = QStringLiteral("_"),
                          bool shorten = false);

// A bare Windows drive ("E:") with a trailing backslash; other paths as they
// are.
QString expand_windows_drive(const QString &path);

// The MIME type for a file name's extension. Without a match:
// "application/octet-stream" when `fallback` is set, else a ValueError.
QString guess_mimetype(const QString &filename, bool fallback = false);

// The extension (with its dot) for a MIME type, or a null string when none
// is known.
QString mimetype_extension(const QString &mimetype);

// Deletes a file when it goes out of scope (logging a failure). Movable, so
// it can be returned or kept as a member.
class CleanupFile
{
public:
    explicit CleanupFile(QString path);
    ~CleanupFile();
    CleanupFile(CleanupFile &&other) noexcept;
    CleanupFile &operator=(CleanupFile &&other) noexcept;
    CleanupFile(const CleanupFile &) = delete;
    CleanupFile &operator=(const CleanupFile &) = delete;

    const QString &path() const { return m_path; }

private:
    void remove_now();

    QString m_path;  // empty after a move
};

// A guard that deletes `path` at the end of the enclosing scope.
[[nodiscard]] CleanupFile cleanup_file(const QString &path);

}  // namespace tarn

template <typename Container>
QVector<Container> tarn::chunk(const Container &items, int n)
{
    if (n < 1)
        throw ValueError(QStringLiteral("n needs to be at least 1!"));
    QVector<Container> result;
    for (int i = 0; i < items.size(); i += n)
        result.append(items.mid(i, n));
    return result;
}
