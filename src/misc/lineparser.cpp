/*
 * Reads line files into string lists and writes them back without losing undecodable bytes.
 * Loading goes from read() through split_lines() to decode_text(); saving goes from save() through
 * join_lines() and encode_text() to a SaveFile that is committed last. The decoder and encoder
 * must stay exact inverses for whatever a file can hold, or a load and save would alter it.
 * LimitLineParser changes only how much of the list is written.
 */
#include "misc/lineparser.h"

#include "config/config.h"
#include "utils/error.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace tarn {

namespace lineparser_detail {

// Has to be called before anything else can change errno.
QString strerror_text()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Bytes that are no part of a valid UTF-8 sequence become the lone low
// surrogates U+DC80..U+DCFF, one per byte (valid UTF-8 never decodes to a
// lone surrogate), and encode_text() turns them back into those bytes.
constexpr ushort escaped_byte_base = 0xdc00;

bool is_escaped_byte(ushort c)
{
    // The range starts at 0x80 because lower bytes are plain ASCII and never need escaping.
    return c >= escaped_byte_base + 0x80 && c <= escaped_byte_base + 0xff;
}

// The length of the valid UTF-8 sequence at `bytes` (at most `size` bytes
// long) and its code point; 0 when there is none (a stray or missing
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
int utf8_sequence(const uchar *bytes, int size, uint *code_point)
{
    // The lead byte sets the length and the range allowed for the second byte. 0xc0 and 0xc1 could
    // only start overlong forms, and 0xf5 upwards lies beyond U+10FFFF, so they are refused as
    // leads.
    const uchar lead = bytes[0];
    int length = 0;
    uchar low = 0x80;
    uchar high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        *code_point = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        *code_point = lead & 0x0f;
        // For example, 0xed 0xa0 0x80 would give the surrogate U+D800; the upper bound 0x9f
        // rejects it.
        if (lead == 0xe0)
            low = 0xa0;  // overlong below
        else if (lead == 0xed)
            high = 0x9f;  // surrogates above
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        *code_point = lead & 0x07;
        if (lead == 0xf0)
            low = 0x90;  // overlong below
        else if (lead == 0xf4)
            high = 0x8f;  // beyond U+10FFFF above
    } else {
        return 0;
    }
    // A sequence cut off by the end of the line is not valid, and its missing bytes must not be
    // read.
    if (length > size)
        return 0;
    // Each continuation byte adds six bits: 0xc3 0xa9 starts with 0x03 and gives 0x03 << 6 | 0x29
    // = 0xe9, U+00E9.
    for (int i = 1; i < length; ++i) {
        const uchar byte = bytes[i];
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xbf))
            return 0;
        *code_point = (*code_point << 6) | (byte & 0x3f);
    }
    return length;
}

// UTF-8 to text, keeping every byte that does not decode (see above).
QString decode_text(const char *data, int size)
{
    const auto *bytes = reinterpret_cast<const uchar *>(data);
    // Most lines are ASCII, which Qt decodes much faster.
    if (std::all_of(bytes, bytes + size, [](uchar byte) { return byte < 0x80; }))
        return QString::fromLatin1(data, size);
    QString text;
    // Enough for any input, as no sequence decodes to more UTF-16 units than it has bytes.
    text.reserve(size);
    int pos = 0;
    while (pos < size) {
        const uchar byte = bytes[pos];
        if (byte < 0x80) {
            text += QChar(byte);
            ++pos;
            continue;
        }
        uint code_point = 0;
        const int length = utf8_sequence(bytes + pos, size - pos, &code_point);
        // Skips one byte only, so valid text right after it survives: 0xe2 0x41 becomes U+DCE2 and
        // "A".
        if (length == 0) {
            text += QChar(ushort(escaped_byte_base + byte));
            ++pos;
            continue;
        }
        if (QChar::requiresSurrogates(code_point)) {
            text += QChar(QChar::highSurrogate(code_point));
            text += QChar(QChar::lowSurrogate(code_point));
        } else {
            text += QChar(code_point);
        }
        pos += length;
    }
    return text;
}

// U+20AC, for example, takes the three-byte branch and becomes 0xe2 0x82 0xac.
void append_utf8(QByteArray &out, uint code_point)
{
    if (code_point < 0x80) {
        out += char(code_point);
    } else if (code_point < 0x800) {
        out += char(0xc0 | (code_point >> 6));
        out += char(0x80 | (code_point & 0x3f));
    } else if (code_point < 0x10000) {
        out += char(0xe0 | (code_point >> 12));
        out += char(0x80 | ((code_point >> 6) & 0x3f));
        out += char(0x80 | (code_point & 0x3f));
    } else {
        out += char(0xf0 | (code_point >> 18));
        out += char(0x80 | ((code_point >> 12) & 0x3f));
        out += char(0x80 | ((code_point >> 6) & 0x3f));
        out += char(0x80 | (code_point & 0x3f));
    }
}

// Text to UTF-8, writing kept bytes back as they were. Other lone
// surrogates (which no file gives) have no UTF-8 form and become U+FFFD.
void encode_text(QByteArray &out, const QString &text)
{
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const ushort c = text.at(i).unicode();
        // Pairs are tested before escaped bytes, because the low half of a real pair can lie in
        // the same range: U+1F480 is D83D DC80, and its DC80 must not be written as the byte 0x80.
        if (QChar::isHighSurrogate(c) && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            append_utf8(out, QChar::surrogateToUcs4(c, text.at(i + 1).unicode()));
            ++i;
        } else if (is_escaped_byte(c)) {
            out += char(c - escaped_byte_base);
        } else if (QChar::isSurrogate(c)) {
            append_utf8(out, QChar::ReplacementCharacter);
        } else {
            append_utf8(out, c);
        }
    }
}

}  // namespace lineparser_detail

// ---------------------------------------------------------------- LineParser

void LineParser::split_lines(const QByteArray &content, bool binary, const LineTaker &take_line)
{
    const char *data = content.constData();
    const int size = content.size();
    int start = 0;
    while (start < size) {
        const char *newline =
            static_cast<const char *>(std::memchr(data + start, '\n', size_t(size - start)));
        // A last line without "\n" runs to the end of the content; start then becomes size + 1 and
        // the loop ends. "a\n\nb" gives "a", an empty line and "b".
        const int end = newline ? int(newline - data) : size;
        QString line = binary ? QString::fromLatin1(data + start, end - start)
                              : lineparser_detail::decode_text(data + start, end - start);
        take_line(line);
        start = end + 1;
    }
}

QStringList LineParser::split_lines(const QByteArray &content, bool binary)
{
    QStringList lines;
    // One more than the newlines, for a last line that has none.
    lines.reserve(int(std::count(content.cbegin(), content.cend(), '\n')) + 1);
    split_lines(content, binary, [&lines](QString &line) { lines << std::move(line); });
    return lines;
}

QByteArray LineParser::join_lines(const QStringList &lines, bool binary)
{
    QByteArray content;
    for (const QString &line : lines) {
        if (binary) {
            // Checked first because toLatin1() would silently lose such characters.
            for (const QChar c : line) {
                if (c.unicode() > 0xff)
                    throw ProgrammingError(
                        QStringLiteral("A line of a binary line file holds a character beyond one byte"));
            }
            content += line.toLatin1();
        } else {
            lineparser_detail::encode_text(content, line);
        }
        content += '\n';
    }
    return content;
}

bool LineParser::is_undecodable_byte(QChar c)
{
    return lineparser_detail::is_escaped_byte(c.unicode());
}

LineParser::OpenGuard::OpenGuard(LineParser &parser) : m_parser(parser)
{
    // When this throws, the destructor of the refused guard does not run, so the flag of the guard
    // that holds the file stays set.
    if (m_parser.m_opened)
        throw FileError(QStringLiteral("Refusing to double-open LineParser."));
    m_parser.m_opened = true;
}

LineParser::OpenGuard::~OpenGuard()
{
    m_parser.m_opened = false;
}

LineParser::LineParser(const QString &directory, const QString &filename, bool binary,
                       QObject *parent)
    : QObject(parent),
      m_directory(directory),
      m_path(QDir(directory).filePath(filename)),
      m_binary(binary),
      m_data(std::make_shared<QStringList>())
{
    setObjectName(QStringLiteral("LineParser(%1)").arg(filename));
    // The check makes a missing file an empty list; read() itself throws when it cannot open the
    // file.
    if (QFileInfo::exists(m_path))
        read({});
}

LineParser::LineParser(const QString &directory, const QString &filename, bool binary,
                       const LineTaker &take_line, QObject *parent)
    : QObject(parent),
      m_directory(directory),
      m_path(QDir(directory).filePath(filename)),
      m_binary(binary),
      m_data(std::make_shared<QStringList>())
{
    setObjectName(QStringLiteral("LineParser(%1)").arg(filename));
    if (QFileInfo::exists(m_path))
        read(take_line);
}

void LineParser::read(const LineTaker &take_line)
{
    const OpenGuard guard(*this);
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("%1: '%2'").arg(file.errorString(), m_path));
    const QByteArray bytes = file.readAll();
    // readAll() has no return value for failure, so without this check a partly read file would
    // pass as complete and a later save would drop the rest.
    if (file.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("%1: '%2'").arg(file.errorString(), m_path));
    // An empty function, as the first constructor passes, means the lines go into the list.
    if (take_line)
        split_lines(bytes, m_binary, take_line);
    else
        *m_data = split_lines(bytes, m_binary);
}

void LineParser::prepare_save() const
{
    if (QFileInfo(m_directory).isDir())
        return;
    // Missing ancestors get default permissions from mkpath(); only the last directory is created
    // with 0755, less the umask.
    const QString parent = QFileInfo(m_directory).absolutePath();
    if (!QDir().mkpath(parent)) {
        throw FileError(QStringLiteral("Failed to create directory '%1': %2")
                            .arg(parent, lineparser_detail::strerror_text()));
    }
    // EEXIST is accepted since another process may have created the directory after the check
    // above.
    if (::mkdir(QFile::encodeName(m_directory).constData(), 0755) != 0 && errno != EEXIST) {
        throw FileError(QStringLiteral("Failed to create directory '%1': %2")
                            .arg(m_directory, lineparser_detail::strerror_text()));
    }
}

void LineParser::write_lines(const QStringList &lines)
{
    const OpenGuard guard(*this);
    // Built before the file is opened, so a ProgrammingError from join_lines() leaves the old file
    // untouched.
    const QByteArray content = join_lines(lines, m_binary);
    SaveFile file = savefile_open(m_path, SaveFile::Mode::Binary);
    file.write(content);
    file.commit();
}

void LineParser::save()
{
    prepare_save();
    write_lines(data());
}

void LineParser::clear()
{
    data().clear();
    // Calls the override: a LimitLineParser whose limit is 0 empties the list but writes nothing.
    // No changed signal is emitted here.
    save();
}

// ---------------------------------------------------------------- LimitLineParser

LimitLineParser::LimitLineParser(const QString &directory, const QString &filename,
                                 const QString &limit_option, bool binary, QObject *parent)
    : LineParser(directory, filename, binary, parent), m_limit_option(limit_option)
{
    config::on_change(m_limit_option, this, [this] { on_limit_changed(); });
}

QStringList LimitLineParser::limited(const QStringList &lines, int limit)
{
    // With five lines, -2 skips the first two and gives the last three, while 2 gives mid(3), the
    // last two. A limit above the size is clamped to position 0 and gives all lines.
    if (limit < 0)
        return lines.mid(-limit);
    return lines.mid(qMax(0, lines.size() - limit));
}

int LimitLineParser::limit() const
{
    return config::instance().get(m_limit_option).toInt();
}

void LimitLineParser::save()
{
    const int count = limit();
    // Returns before prepare_save(), so the directory is not created either.
    if (count == 0)
        return;
    prepare_save();
    // Passes a shortened copy; data() keeps all lines, so a limit raised later can bring older
    // ones back to disk.
    write_lines(limited(data(), count));
}

void LimitLineParser::on_limit_changed()
{
    // Other values take effect at the next save. Only the file is deleted here; the list in memory
    // stays and is written again once the limit is no longer 0 and save() is called.
    if (limit() != 0 || !QFileInfo::exists(path()))
        return;
    QFile file(path());
    if (file.remove())
        TLOG_DEBUG(log::save(), QStringLiteral("Deleted %1 as %2 is 0").arg(path(), m_limit_option));
    else
        message::error(QStringLiteral("Failed to delete %1: %2").arg(path(), file.errorString()));
}

}  // namespace tarn
