/*
 * Turns text, numbers and file names into forms fit for display, log lines and file systems, and
 * ties the life of a file to a guard object. The text and number functions work on their arguments
 * alone and throw ValueError for arguments out of range. File names take a longer path:
 * sanitize_filename filters characters step by step, then can hand the result to shorten_filename,
 * which cuts until the encoded bytes fit. CleanupFile owns a path, and an empty path means that
 * there is nothing left to delete.
 */
#include "utils/utils.h"

#include "utils/log.h"

#include <QFile>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <utility>

namespace tarn {

namespace utils_detail {

// Every kind of line break that ends a line of text.
const QRegularExpression &line_break_re()
{
    // The two-character break comes first, so that "\r\n" matches as one break and not as two.
    static const QRegularExpression re(
        QStringLiteral("\\r\\n|[\\n\\r\\v\\f\\x{1c}\\x{1d}\\x{1e}\\x{85}\\x{2028}\\x{2029}]"));
    return re;
}

QString forbidden_filename_chars(FilenameRules rules)
{
    switch (rules) {
    case FilenameRules::Windows:
        return QStringLiteral("\\/:*?\"<>|");
    case FilenameRules::MacOS:
        return QStringLiteral("/:");
    case FilenameRules::Posix:
        break;
    }
    return QStringLiteral("/");
}

// File systems limit bytes, not characters: in UTF-8, "é" is one character but two bytes.
int encoded_length(const QString &name)
{
    return QFile::encodeName(name).size();
}

// Removes a high surrogate left at the end of `text` by cutting it.
void drop_half_pair(QString &text)
{
    // A cut between the halves of a surrogate pair leaves a high half that cannot be encoded on
    // its own.
    if (!text.isEmpty() && text.at(text.size() - 1).isHighSurrogate())
        text.chop(1);
}

// The longest name (in encoded bytes) that leaves room for a "(123).download"
// suffix within the usual 255-byte limit of file systems.
constexpr int max_shortened_bytes = 255 - int(sizeof("(123).download") - 1);

// Shortens `part` from its end until `whole()` fits (counting at most four
// bytes per character) or `part` is empty.
void shrink_to_fit(QString &part, const std::function<QString()> &whole)
{
    // `whole` must read `part` by reference, or the excess would never shrink.
    int excess = encoded_length(whole()) - max_shortened_bytes;
    while (excess > 0 && !part.isEmpty()) {
        // Rounding up takes at least one character per pass, so the loop ends. An excess of 10
        // bytes chops 3 characters; if they were ASCII, 7 bytes remain and the next pass chops 2.
        part.chop((excess + 3) / 4);
        drop_half_pair(part);
        excess = encoded_length(whole()) - max_shortened_bytes;
    }
}

// Needs a non-empty name, because the fallback reads its first character.
QString shorten_filename(const QString &name)
{
    // A dot at index 0 does not start an extension. For "a.tar.gz" the extension is ".gz".
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    QString stem = dot > 0 ? name.left(dot) : name;
    QString ext = dot > 0 ? name.mid(dot) : QString();
    // A first cut by character count spares passes of the loop: 300 letters plus ".txt" go
    // straight to 237 + 4 = 241 bytes. Names with longer encodings are left to shrink_to_fit.
    stem.truncate(std::max(0, max_shortened_bytes - ext.size()));
    drop_half_pair(stem);
    shrink_to_fit(stem, [&] { return stem + ext; });
    if (stem.isEmpty()) {
        // Keep the first character so that the name does not start with the
        // extension's dot; shorten the extension instead.
        stem = name.left(name.at(0).isHighSurrogate() ? 2 : 1);
        shrink_to_fit(ext, [&] { return stem + ext; });
    }
    return stem + ext;
}

}  // namespace utils_detail

QString plain_rich_text(const QString &text)
{
    // <qt> makes the widget take the text as rich text whatever it holds;
    // the escaped characters then show as they are.
    return QStringLiteral("<qt>%1</qt>").arg(html_escape(text));
}

QString escape_control_chars(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort code = c.unicode();
        // Doubling the backslash keeps the output unambiguous: a typed backslash and "n" come out
        // differently from a real newline.
        if (code == '\\')
            out += QLatin1String("\\\\");
        else if (code == '\n')
            out += QLatin1String("\\n");
        else if (code == '\r')
            out += QLatin1String("\\r");
        else if (code == '\t')
            out += QLatin1String("\\t");
        else if (code < 0x20 || code == 0x7f)
            out += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        else if (code >= 0x80 && code < 0xa0)
            out += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString html_escape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // One pass over the input means that the "&" of an entity just written is not escaped again:
    // "<&" gives "&lt;&amp;".
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#x27;"); break;
        default: out += c;
        }
    }
    return out;
}

int codepoint_count(const QString &text)
{
    int count = 0;
    for (int i = 0; i < text.size(); ++i) {
        // Half a pair on its own counts as one, and the bounds test keeps a high half at the end
        // from reading past the text.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

QString elide(const QString &text, int length)
{
    if (length < 1)
        throw ValueError(QStringLiteral("length must be >= 1!"));
    if (text.size() <= length)
        return text;
    // The ellipsis takes one of the `length` places, so a length of 1 leaves only the ellipsis.
    return text.left(length - 1) + QChar(0x2026);
}

QString elide_filename(const QString &name, int length)
{
    if (length < 3)
        throw ValueError(QStringLiteral("length must be greater or equal to 3"));
    if (name.size() <= length)
        return name;
    // The dots use three places and an odd remainder goes to the right, where the extension is.
    // Length 10 leaves 7: 3 characters, the dots, then 4 characters.
    const int room = length - 3;
    const int left = room / 2;
    const int right = room - left;
    return name.left(left) + QStringLiteral("...") + (right > 0 ? name.right(right) : QString());
}

QString compact_text(const QString &text, std::optional<int> elide_length)
{
    QString result;
    for (const QString &line : text.split(utils_detail::line_break_re()))
        result += line.trimmed();
    // Eliding comes after joining, so the limit applies to the whole result; elide also rejects a
    // limit below 1.
    if (elide_length)
        result = elide(result, *elide_length);
    return result;
}

QString format_seconds(double seconds)
{
    const QString sign = seconds < 0 ? QStringLiteral("-") : QString();
    // nearbyint rounds half to even in the default rounding mode.
    const auto total = static_cast<qint64>(std::nearbyint(std::fabs(seconds)));
    // Splitting the already rounded total carries over correctly: 59.6 becomes 60 and shows as
    // "1:00", not "0:60".
    const qint64 hours = total / 3600;
    const qint64 minutes = total / 60 % 60;
    const qint64 secs = total % 60;
    const auto two_digits = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (hours != 0)
        return QStringLiteral("%1%2:%3:%4").arg(sign).arg(hours).arg(two_digits(minutes), two_digits(secs));
    return QStringLiteral("%1%2:%3").arg(sign).arg(minutes).arg(two_digits(secs));
}

QString format_size(std::optional<double> size, int base, const QString &suffix)
{
    if (!size)
        return QStringLiteral("?.??") + suffix;
    static const char *const prefixes[] = {"", "k", "M", "G", "T", "P", "E", "Z", "Y"};
    constexpr int last = int(std::size(prefixes)) - 1;
    double value = *size;
    int i = 0;
    // A magnitude equal to the base moves on to the next prefix: 1024 gives "1.00k" and 1023 stays
    // "1023.00". At the last prefix the number simply grows.
    while (i < last && !(-base < value && value < base)) {
        value /= base;
        ++i;
    }
    return QString::number(value, 'f', 2) + QLatin1String(prefixes[i]) + suffix;
}

int ceil_log(qint64 number, qint64 base)
{
    if (number < 1 || base < 2)
        throw ValueError(QStringLiteral("math domain error"));
    // Starting at one makes ceil_log(1, 10) return 1. For 1000 and base 10, accum goes 10, 100,
    // 1000 and the result is 3.
    int result = 1;
    qint64 accum = base;
    while (accum < number) {
        ++result;
        // Testing by division avoids the signed overflow that the multiplication would cause.
        if (accum > std::numeric_limits<qint64>::max() / base)
            break;  // the next power exceeds every qint64
        accum *= base;
    }
    return result;
}

FilenameRules native_filename_rules()
{
#if defined(Q_OS_WIN)
    return FilenameRules::Windows;
#elif defined(Q_OS_MACOS)
    return FilenameRules::MacOS;
#else
    return FilenameRules::Posix;
#endif
}

QString sanitize_filename(const QString &name, const std::optional<QString> &replacement,
                          bool shorten)
{
    return sanitize_filename(native_filename_rules(), name, replacement, shorten);
}

QString sanitize_filename(FilenameRules rules, const QString &name,
                          const std::optional<QString> &replacement, bool shorten)
{
    // Control characters (NUL included) have no place in a file name.
    QString visible;
    visible.reserve(name.size());
    for (const QChar c : name) {
        if (c.category() != QChar::Other_Control)
            visible += c;
    }
    // Round trip through the file-system encoding: unencodable characters
    // come back replaced.
    const QString encodable = QFile::decodeName(QFile::encodeName(visible));
    const QString forbidden = utils_detail::forbidden_filename_chars(rules);
    QString result;
    result.reserve(encodable.size());
    for (const QChar c : encodable) {
        if (forbidden.contains(c))
            result += replacement.value_or(QString());
        else
            result += c;
    }
    // A leading dot makes the file hidden ("." and ".." even name
    // directories); leading blanks only hide the name's start.
    int start = 0;
    // Stripping must follow the replacement, since removing a character can expose a dot: "/.x"
    // without a replacement becomes ".x", then "x". With "_", "../a" becomes ".._a", then "_a".
    while (start < result.size() && (result.at(start) == QLatin1Char('.') || result.at(start).isSpace()))
        ++start;
    result.remove(0, start);
    if (result.isEmpty())
        result = QStringLiteral("_");
    // Shortening comes last because replacements can change the length, and after the "_" fallback
    // because it needs a first character.
    if (shorten)
        result = utils_detail::shorten_filename(result);
    return result;
}

QString expand_windows_drive(const QString &path)
{
    // On Windows, "E:" alone means the current directory of that drive, while the backslash makes
    // it the root.
    static const QRegularExpression drive_re(QStringLiteral("^[A-Za-z]:$"));
    if (drive_re.match(path).hasMatch())
        return path + QLatin1Char('\\');
    return path;
}

QString guess_mimetype(const QString &filename, bool fallback)
{
    // Looks at the name only, so the file need not exist. When several types match, the first one
    // wins.
    const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(filename);
    if (!types.isEmpty())
        return types.first().name();
    if (fallback)
        return QStringLiteral("application/octet-stream");
    throw ValueError(QStringLiteral("No MIME type found for %1").arg(filename));
}

QString mimetype_extension(const QString &mimetype)
{
    static const std::pair<const char *, const char *> fixed[] = {
        {"application/manifest+json", ".webmanifest"},
        {"application/x-hdf5", ".h5"},
        {"application/wasm", ".wasm"},
        {"application/octet-stream", ".bin"},
        {"application/postscript", ".ps"},
        {"application/vnd.ms-excel", ".xls"},
        {"application/vnd.ms-powerpoint", ".ppt"},
        {"application/xml", ".xsl"},
        {"audio/mpeg", ".mp3"},
        {"image/jpeg", ".jpg"},
        {"image/tiff", ".tiff"},
        {"text/html", ".html"},
        {"text/plain", ".txt"},
        {"video/mpeg", ".mpeg"},
    };
    // The table goes first, so its choice overrides the suffix that the MIME database prefers.
    for (const auto &[type, ext] : fixed) {
        if (mimetype == QLatin1String(type))
            return QLatin1String(ext);
    }
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimetype);
    if (type.isValid() && !type.preferredSuffix().isEmpty())
        return QLatin1Char('.') + type.preferredSuffix();
    return QString();
}

CleanupFile::CleanupFile(QString path) : m_path(std::move(path)) {}

CleanupFile::~CleanupFile()
{
    remove_now();
}

// Emptying the source leaves one owner; otherwise its destructor would delete the file too early.
CleanupFile::CleanupFile(CleanupFile &&other) noexcept : m_path(std::exchange(other.m_path, QString())) {}

CleanupFile &CleanupFile::operator=(CleanupFile &&other) noexcept
{
    // Without this test, assigning a guard to itself would delete its file. The old file must go
    // before its path is overwritten, or nothing would delete it.
    if (this != &other) {
        remove_now();
        m_path = std::exchange(other.m_path, QString());
    }
    return *this;
}

void CleanupFile::remove_now()
{
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    // A failure, such as a file already gone, is only logged, because this runs in the destructor
    // and in a noexcept assignment.
    if (!file.remove()) {
        TLOG_ERROR(log::misc(), QStringLiteral("Failed to delete tempfile %1 (%2)!")
                                    .arg(m_path, file.errorString()));
    }
    // Cleared after a failure too, so deletion is tried once.
    m_path.clear();
}

CleanupFile cleanup_file(const QString &path)
{
    return CleanupFile(path);
}

}  // namespace tarn
