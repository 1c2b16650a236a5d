/*
 * Reads, holds and rewrites an INI-style state file, and works out how the running program, Qt and
 * web engine versions differ from the stored ones. IniDocument::parse() turns the text into
 * ordered sections with a lower-case key index, and to_text() writes them back, quoting what a
 * plain line cannot carry. StateConfig loads the document, compares the stored versions, then
 * overwrites them in memory; that order matters, since the old values are gone afterwards.
 * init_state() has to succeed before state() can be used, and changes reach the disk through
 * save(). Read and parse failures surface as a fatal ConfigFileErrors.
 */
#include "config/statefile.h"

#include "utils/log.h"
#include "utils/savefile.h"
#include "utils/standarddir.h"
#include "utils/utils.h"
#include "utils/versioninfo.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTextCodec>
#include <QtWebEngineCore/qtwebenginecoreversion.h>

#include <memory>

namespace tarn::configexc {

QString ConfigErrorDesc::to_string() const
{
    // The exception type is added only for errors that carry a traceback; the others read as
    // "text: exception".
    if (!traceback.isEmpty())
        return QStringLiteral("%1 - %2: %3").arg(text, exception_type, exception);
    return QStringLiteral("%1: %2").arg(text, exception);
}

ConfigErrorDesc ConfigErrorDesc::with_text(const QString &added) const
{
    ConfigErrorDesc copy = *this;
    copy.text = QStringLiteral("%1 (%2)").arg(text, added);
    return copy;
}

namespace statefile_detail {

QString file_errors_text(const QString &basename, const QVector<ConfigErrorDesc> &errors)
{
    QStringList lines{QStringLiteral("Errors occurred while reading %1:").arg(basename)};
    for (const ConfigErrorDesc &error : errors)
        lines << QStringLiteral("  ") + error.to_string();
    return lines.join('\n');
}

}  // namespace statefile_detail

// The base class is initialised before the members, so the message is built from `basename` and
// `errors` while they still hold their contents; the moves come after. The body has to use the
// members, because the parameters have been moved from by then.
ConfigFileErrors::ConfigFileErrors(QString basename, QVector<ConfigErrorDesc> errors, bool fatal)
    : ConfigError(statefile_detail::file_errors_text(basename, errors)),
      m_basename(std::move(basename)),
      m_errors(std::move(errors)),
      m_fatal(fatal)
{
    for (const ConfigErrorDesc &error : m_errors) {
        if (!error.traceback.isEmpty())
            TLOG_INFO(log::config(), QStringLiteral("Error in %1: %2\n%3")
                                         .arg(m_basename, error.to_string(), error.traceback));
    }
}

// Gives the same errors as the plain message, but as an HTML list with tracebacks included. File
// name, texts and tracebacks are escaped one by one before insertion, so a "<" in a quoted line of
// the file shows up as text and does not become markup.
QString ConfigFileErrors::to_html() const
{
    QString html = QStringLiteral("Errors occurred while reading %1:\n<ul>\n")
                       .arg(html_escape(m_basename));
    for (const ConfigErrorDesc &error : m_errors) {
        html += QStringLiteral("  <li>\n    <b>%1</b>: %2\n")
                    .arg(html_escape(error.text), html_escape(error.exception));
        if (!error.traceback.isEmpty())
            html += QStringLiteral("    <pre>\n%1\n    </pre>\n").arg(html_escape(error.traceback));
        html += QStringLiteral("  </li>\n");
    }
    return html + QStringLiteral("</ul>\n");
}

}  // namespace tarn::configexc

namespace tarn::configfiles {

namespace statefile_detail {

// Sections and keys the program no longer uses.
const QVector<QPair<QString, QString>> &obsolete_keys()
{
    static const QVector<QPair<QString, QString>> keys = {
        {QStringLiteral("general"), QStringLiteral("fooled")},
        {QStringLiteral("general"), QStringLiteral("backend-warning-shown")},
        {QStringLiteral("general"), QStringLiteral("old-qt-warning-shown")},
        {QStringLiteral("geometry"), QStringLiteral("inspector")},
    };
    return keys;
}

// Counts the leading blanks and tabs.
int indentation(const QString &line)
{
    int count = 0;
    while (count < line.size() && (line.at(count) == ' ' || line.at(count) == '\t'))
        ++count;
    return count;
}

// The file's text; IniParseError for text that is not UTF-8.
QString decode_utf8(const QByteArray &data)
{
    QTextCodec *codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    const QString text = codec->toUnicode(data.constData(), data.size(), &state);
    // invalidChars counts bad sequences inside the data, remainingChars the bytes of a sequence
    // cut off at the end. Both are checked, since a file truncated in the middle of a character
    // would otherwise lose its tail unnoticed.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        throw IniParseError(QStringLiteral("The file is not valid UTF-8"));
    return text;
}

// How much of a line (or name) a parse error quotes.
constexpr int excerpt_length = 80;

// `text` cut to excerpt_length characters followed by "…" when longer
// (never between the two halves of a surrogate pair).
QString excerpt(const QString &text)
{
    if (text.size() <= excerpt_length)
        return text;
    int length = excerpt_length;
    // If the 80th character (index 79) is the first half of a pair, the cut moves to 79
    // characters, so that the pair is dropped whole.
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length) + QChar(0x2026);
}

// Whether `text[i]` is a surrogate that is not part of a pair.
bool is_lone_surrogate(const QString &text, int i)
{
    const QChar c = text.at(i);
    // A high surrogate needs a low one right after it, a low surrogate a high one right before it.
    // In the sequence high, high, low the first is therefore lone and the other two form a pair.
    if (c.isHighSurrogate())
        return i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate();
    if (c.isLowSurrogate())
        return i == 0 || !text.at(i - 1).isHighSurrogate();
    return false;
}

// Whether a character cannot stand in a plain line: control characters,
// and lone surrogates (UTF-8 has no form for them).
bool is_unprintable(const QString &text, int i)
{
    const ushort c = text.at(i).unicode();
    return c < 0x20 || c == 0x7f || is_lone_surrogate(text, i);
}

// A key in lower case. QString::toLower() reads a lone surrogate as half
// of a pair and garbles what follows, so the text around lone surrogates
// is lowered piece by piece.
QString lower_key(const QString &key)
{
    QString result;
    int start = 0;
    for (int i = 0; i < key.size(); ++i) {
        if (is_lone_surrogate(key, i)) {
            // The piece before the lone surrogate is lowered by itself and the surrogate is copied
            // unchanged; `start` then marks where the next piece begins.
            result += key.mid(start, i - start).toLower() + key.at(i);
            start = i + 1;
        }
    }
    // `start` is still 0 only when no lone surrogate was found, as finding one sets it to at least
    // 1.
    if (start == 0)
        return key.toLower();
    return result + key.mid(start).toLower();
}

bool needs_escape(const QString &text, int i)
{
    return text.at(i) == '"' || text.at(i) == '\\' || is_unprintable(text, i);
}

// Whether a text has to be quoted: it has a character that no plain line
// can hold, or blanks at either end (which reading strips), or it starts
// like a quoted text.
bool needs_quotes(const QString &text)
{
    // front() and back() need a text that is not empty, so callers deal with the empty text before
    // they ask.
    if (text.startsWith('"') || text.front().isSpace() || text.back().isSpace())
        return true;
    for (int i = 0; i < text.size(); ++i) {
        if (is_unprintable(text, i))
            return true;
    }
    return false;
}

// The inverse of unquote(): what is escaped here has to be an escape that unquote() knows, or the
// written text cannot be read back. The result stays on one line, because line breaks become \n
// and \r.
QString quoted(const QString &text)
{
    QString result;
    result.reserve(text.size() + 2);
    result += '"';
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!needs_escape(text, i)) {
            result += c;
            continue;
        }
        switch (c.unicode()) {
        case '"':
            result += QLatin1String("\\\"");
            break;
        case '\\':
            result += QLatin1String("\\\\");
            break;
        case '\n':
            result += QLatin1String("\\n");
            break;
        case '\r':
            result += QLatin1String("\\r");
            break;
        case '\t':
            result += QLatin1String("\\t");
            break;
        default:
            result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    result += '"';
    return result;
}

// The value of a hexadecimal digit, or -1.
int hex_digit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Reads the quoted text that starts at `text[start]` (a '"'): its content
// and the position after its closing quote; nothing when it is no valid
// quoted text (no closing quote, an unknown escape).
std::optional<QPair<QString, int>> unquote(const QString &text, int start)
{
    QString result;
    for (int i = start + 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == '"')
            return qMakePair(result, i + 1);
        if (c != '\\') {
            result += c;
            continue;
        }
        // Steps from the backslash to the character it escapes; a backslash at the very end of the
        // text escapes nothing and makes the text invalid.
        if (++i >= text.size())
            return std::nullopt;
        switch (text.at(i).unicode()) {
        case '"':
        case '\\':
            result += text.at(i);
            break;
        case 'n':
            result += '\n';
            break;
        case 'r':
            result += '\r';
            break;
        case 't':
            result += '\t';
            break;
        case 'u': {
            // The last digit is at i + 4, which has to lie inside the text.
            if (i + 4 >= text.size())
                return std::nullopt;
            ushort code = 0;
            for (int digit = 1; digit <= 4; ++digit) {
                const int hex = hex_digit(text.at(i + digit));
                if (hex < 0)
                    return std::nullopt;
                // Four digits give at most 0xffff, so the value fits a ushort. For "00e9" it goes
                // 0, 0, 14, 14 * 16 + 9 = 233.
                code = ushort(code * 16 + hex);
            }
            result += QChar(code);
            // Moves to the last digit; the loop's own increment then goes past it.
            i += 4;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// A whole text in quotes unquoted, else the text as it is.
QString unquoted(const QString &text)
{
    if (text.startsWith('"')) {
        const auto result = unquote(text, 0);
        // The closing quote has to be the last character. A text such as "a" b, with something
        // after the quote, is kept with its quotes as a plain text.
        if (result && result->second == text.size())
            return result->first;
    }
    return text;
}

// How a name or value is written: as it is, or quoted when it has to.
QString written(const QString &text)
{
    return text.isEmpty() || !needs_quotes(text) ? text : quoted(text);
}

// Besides the cases of needs_quotes(), a key is quoted when parse() would take the line for
// something else: '=' or ':' would end the key early, '#' and ';' would start a comment, '[' a
// section header. An empty key has to be quoted because parse() rejects an empty plain one.
QString written_key(const QString &key)
{
    if (key.isEmpty() || key.contains('=') || key.contains(':') || key.startsWith('#') ||
        key.startsWith(';') || key.startsWith('[') || needs_quotes(key))
        return quoted(key);
    return key;
}

// parse() rejects "[]" as too short, so an empty name is written as [""]. Values need no such
// case, since nothing after the '=' reads as empty.
QString written_section(const QString &name)
{
    return name.isEmpty() ? quoted(name) : written(name);
}

// The one holder of the process's StateConfig, null until init_state() fills it. Being a
// function-local static, it is created at the first call.
std::unique_ptr<StateConfig> &instance()
{
    static std::unique_ptr<StateConfig> state;
    return state;
}

}  // namespace statefile_detail

// ---------------------------------------------------------------- versions

QString version_change_name(VersionChange change)
{
    switch (change) {
    case VersionChange::unknown:
        return QStringLiteral("unknown");
    case VersionChange::equal:
        return QStringLiteral("equal");
    case VersionChange::downgrade:
        return QStringLiteral("downgrade");
    case VersionChange::patch:
        return QStringLiteral("patch");
    case VersionChange::minor:
        return QStringLiteral("minor");
    case VersionChange::major:
        return QStringLiteral("major");
    }
    // Reached only by a value that is none of the enumerators, such as one made by a cast.
    throw ProgrammingError(QStringLiteral("Invalid version change %1").arg(int(change)));
}

// The checks build on each other: once equal and older versions are ruled out, `current` is an
// upgrade, and the first differing part names it. From 1.2.3, 1.2.4 is a patch, 1.3.0 a minor and
// 2.0.0 a major change, while 1.1.9 is a downgrade.
VersionChange compare_versions(const VersionNumber &old, const VersionNumber &current)
{
    if (old == current)
        return VersionChange::equal;
    if (current < old)
        return VersionChange::downgrade;
    if (old.major() == current.major() && old.minor() == current.minor())
        return VersionChange::patch;
    if (old.major() == current.major())
        return VersionChange::minor;
    return VersionChange::major;
}

// The filter names the smallest upgrade that counts, so "minor" also lets major changes through.
// The changes unknown, equal and downgrade match no filter. A filter name outside the four is a
// programming error, not a quiet false.
bool matches_filter(VersionChange change, const QString &filter)
{
    if (filter == QLatin1String("never"))
        return false;
    if (filter == QLatin1String("major"))
        return change == VersionChange::major;
    if (filter == QLatin1String("minor"))
        return change == VersionChange::major || change == VersionChange::minor;
    if (filter == QLatin1String("patch"))
        return change == VersionChange::major || change == VersionChange::minor ||
               change == VersionChange::patch;
    throw ProgrammingError(QStringLiteral("Invalid changelog filter %1").arg(filter));
}

// ---------------------------------------------------------------- IniDocument

int IniDocument::Section::find(const QString &key) const
{
    // The key is lowered here, so lookups ignore case; section names are compared as they are.
    // Returns the position in `entries`, or -1.
    return index.value(statefile_detail::lower_key(key), -1);
}

// Expects a key that is already lowered and not yet in the section: find() looks up lowered keys,
// and a duplicate would leave two entries for one index item. The position is taken before the
// entry is added, so it is that of the new entry.
void IniDocument::Section::append(const QString &lower_key, const QString &value)
{
    index.insert(lower_key, entries.size());
    entries.append({lower_key, value});
}

// Entries after the removed one move up by one, so their positions in the index follow: with a, b,
// c at 0, 1, 2, removing b leaves c at 1. The index item goes first, while the entry still holds
// its key.
void IniDocument::Section::remove_at(int position)
{
    index.remove(entries.at(position).first);
    entries.remove(position);
    for (auto it = index.begin(); it != index.end(); ++it) {
        if (it.value() > position)
            --it.value();
    }
}

const IniDocument::Section *IniDocument::find_section(const QString &name) const
{
    const int position = m_section_index.value(name, -1);
    return position < 0 ? nullptr : &m_sections.at(position);
}

// The pointer leads into m_sections and must not be kept across adding or removing sections, which
// can move the elements.
IniDocument::Section *IniDocument::find_section(const QString &name)
{
    const int position = m_section_index.value(name, -1);
    return position < 0 ? nullptr : &m_sections[position];
}

// Does not check for an existing section of that name; callers do so first. The reference holds
// until the list of sections changes again.
IniDocument::Section &IniDocument::append_section(const QString &name)
{
    m_section_index.insert(name, m_sections.size());
    m_sections.append(Section{name, {}, {}});
    return m_sections.last();
}

// Works line by line and throws IniParseError with the line number at the first problem, so no
// partial document is returned. Comments are dropped and will be missing from a file written back.
// An empty text gives a document without sections.
IniDocument IniDocument::parse(const QString &text)
{
    IniDocument document;
    Section *section = nullptr;
    // The entry whose value indented lines continue, its indentation, and
    // the blank lines seen since its last line.
    QString *value = nullptr;
    int value_indent = 0;
    int blank_lines = 0;

    const QStringList lines = text.split('\n');
    for (int index = 0; index < lines.size(); ++index) {
        QString line = lines.at(index);
        if (line.endsWith('\r'))
            line.chop(1);
        const int lineno = index + 1;
        const QString stripped = line.trimmed();
        // The number is filled in first and the two strings in a single call, so that a "%1" or
        // "%3" inside the quoted line is left alone and not taken for a placeholder.
        auto fail = [&](const QString &what) {
            throw IniParseError(QStringLiteral("Line %1: %2: '%3'")
                                    .arg(lineno)
                                    .arg(what, statefile_detail::excerpt(line)));
        };

        if (stripped.isEmpty()) {
            ++blank_lines;
            continue;
        }
        // Comment lines are skipped even when indented, and neither end a value nor count as blank
        // lines within it.
        if (stripped.startsWith('#') || stripped.startsWith(';'))
            continue;
        const int indent = statefile_detail::indentation(line);
        // A line indented deeper than its key's line belongs to the value, whatever it looks like:
        // an indented "[x]" or "a = b" is text here, so this check has to precede those for
        // headers and keys. Blank lines in between are kept: "a", one blank line and an indented
        // "b" give "a\n\nb". Blank lines with no continuation after them are dropped.
        if (value && indent > value_indent) {
            *value += QString(blank_lines + 1, '\n') + stripped;
            blank_lines = 0;
            continue;
        }
        value = nullptr;
        blank_lines = 0;

        if (stripped.startsWith('[')) {
            // Fewer than three characters means there is nothing between the brackets.
            if (!stripped.endsWith(']') || stripped.size() < 3)
                fail(QStringLiteral("invalid section header"));
            const QString name = statefile_detail::unquoted(stripped.mid(1, stripped.size() - 2));
            if (document.has_section(name)) {
                fail(QStringLiteral("section '%1' already exists")
                         .arg(statefile_detail::excerpt(name)));
            }
            section = &document.append_section(name);
            continue;
        }
        if (!section)
            fail(QStringLiteral("key outside of a section"));

        // A quoted key followed by the delimiter, else the text up to the
        // first '=' or ':'.
        QString key;
        int delimiter = -1;
        if (stripped.startsWith('"')) {
            if (const auto quoted = statefile_detail::unquote(stripped, 0)) {
                int after = quoted->second;
                while (after < stripped.size() && stripped.at(after).isSpace())
                    ++after;
                // Without a delimiter right after the closing quote, the line is read as a plain
                // one, quotes included. For "a=b" = 1 the quoted text ends at 5 and the delimiter
                // is at 6, so the key is a=b and its '=' does not split the line.
                if (after < stripped.size() && (stripped.at(after) == '=' || stripped.at(after) == ':')) {
                    key = statefile_detail::lower_key(quoted->first);
                    delimiter = after;
                }
            }
        }
        if (delimiter < 0) {
            const int equals = stripped.indexOf('=');
            const int colon = stripped.indexOf(':');
            // The earlier of the two wins when both are there: a:b=c has the key "a" and the value
            // "b=c". With only one present the other is -1, which qMin() would wrongly pick.
            delimiter = equals < 0 ? colon : (colon < 0 ? equals : qMin(equals, colon));
            if (delimiter < 0)
                fail(QStringLiteral("no '=' or ':' in line"));
            key = statefile_detail::lower_key(stripped.left(delimiter).trimmed());
            if (key.isEmpty())
                fail(QStringLiteral("empty key"));
        }
        // Keys are already lowered at this point, so "Key" and "key" in one section count as
        // duplicates.
        if (section->find(key) >= 0) {
            fail(QStringLiteral("key '%1' in section '%2' already exists")
                     .arg(statefile_detail::excerpt(key), statefile_detail::excerpt(section->name)));
        }
        section->append(key, statefile_detail::unquoted(stripped.mid(delimiter + 1).trimmed()));
        // From here on, deeper indented lines are added to this entry. They are appended as they
        // stand, without unquoting.
        value = &section->entries.last().second;
        value_indent = indent;
    }
    return document;
}

IniDocument IniDocument::parse_utf8(const QByteArray &data)
{
    return parse(statefile_detail::decode_utf8(data));
}

// Written so that parse() gives back the same sections, keys and values in the same order. A value
// with line breaks becomes one quoted line instead of indented continuation lines, which would
// lose blanks at the line ends.
QString IniDocument::to_text() const
{
    QString text;
    for (const Section &section : m_sections) {
        text += QLatin1Char('[') + statefile_detail::written_section(section.name) +
                QLatin1String("]\n");
        for (const auto &entry : section.entries) {
            text += statefile_detail::written_key(entry.first);
            text += entry.second.isEmpty()
                        ? QStringLiteral(" =\n")
                        : QLatin1String(" = ") + statefile_detail::written(entry.second) + '\n';
        }
        text += '\n';
    }
    return text;
}

QStringList IniDocument::sections() const
{
    QStringList names;
    for (const Section &section : m_sections)
        names << section.name;
    return names;
}

bool IniDocument::has_section(const QString &section) const
{
    return m_section_index.contains(section);
}

void IniDocument::add_section(const QString &section)
{
    if (!has_section(section))
        append_section(section);
}

// Sections behind the removed one move up, so their positions in the index are lowered to match.
// Returns whether there was such a section.
bool IniDocument::remove_section(const QString &section)
{
    const int position = m_section_index.value(section, -1);
    if (position < 0)
        return false;
    m_sections.remove(position);
    m_section_index.remove(section);
    for (auto it = m_section_index.begin(); it != m_section_index.end(); ++it) {
        if (it.value() > position)
            --it.value();
    }
    return true;
}

QStringList IniDocument::keys(const QString &section) const
{
    QStringList names;
    if (const Section *found = find_section(section)) {
        for (const auto &entry : found->entries)
            names << entry.first;
    }
    return names;
}

bool IniDocument::contains(const QString &section, const QString &key) const
{
    const Section *found = find_section(section);
    return found && found->find(key) >= 0;
}

// An existing key with an empty value gives an empty string, a missing key or section gives
// nothing; set_changed_attributes() depends on that difference.
std::optional<QString> IniDocument::value(const QString &section, const QString &key) const
{
    const Section *found = find_section(section);
    if (!found)
        return std::nullopt;
    const int index = found->find(key);
    if (index < 0)
        return std::nullopt;
    return found->entries.at(index).second;
}

// Creates the section when it is missing. An existing key keeps its place and gets the new value,
// while a new one goes to the end of the section in lower case.
void IniDocument::set(const QString &section, const QString &key, const QString &value)
{
    Section *found = find_section(section);
    if (!found)
        found = &append_section(section);
    const int index = found->find(key);
    if (index >= 0)
        found->entries[index].second = value;
    else
        found->append(statefile_detail::lower_key(key), value);
}

// The section stays even when its last key is removed. Returns whether the key was there.
bool IniDocument::remove(const QString &section, const QString &key)
{
    Section *found = find_section(section);
    if (!found)
        return false;
    const int index = found->find(key);
    if (index < 0)
        return false;
    found->remove_at(index);
    return true;
}

// ---------------------------------------------------------------- StateConfig

StateConfig::Versions StateConfig::Versions::running()
{
    Versions versions;
    // qVersion() is the Qt library loaded at run time, whereas the web engine's version comes from
    // the header the program was built with, so getting it does not start the engine.
    versions.qt = QString::fromLatin1(qVersion());
    versions.qtwebengine =
        VersionNumber::parse(QStringLiteral(QTWEBENGINECORE_VERSION_STR)).to_string();
    versions.program = versioninfo::program_version();
    return versions;
}

StateConfig::StateConfig(QString filename, const QString &location, Versions versions)
    : m_filename(std::move(filename)), m_versions(std::move(versions))
{
    QFile file(m_filename);
    // A missing file is no error: the document stays empty, as on a first start.
    if (file.exists()) {
        try {
            // Thrown as a parse error so that a file that cannot be opened takes the same path as
            // one that cannot be read as INI text.
            if (!file.open(QIODevice::ReadOnly))
                throw IniParseError(QStringLiteral("%1: '%2'").arg(file.errorString(), m_filename));
            m_document = IniDocument::parse_utf8(file.readAll());
        } catch (const IniParseError &e) {
            configexc::ConfigErrorDesc desc;
            desc.text = QStringLiteral("While loading state file from %1").arg(location);
            desc.exception = e.text();
            desc.exception_type = e.type_name();
            throw configexc::ConfigFileErrors(QStringLiteral("state"), {desc}, true);
        }
    }

    // Has to run before the lines below: they create the "general" section, whose absence tells
    // that there is no earlier state, and replace the stored versions with the running ones.
    set_changed_attributes();

    for (const QString &section :
         {QStringLiteral("general"), QStringLiteral("geometry"), QStringLiteral("inspector")})
        m_document.add_section(section);
    // Removing a key that is not there does nothing, so this can run at each start.
    for (const auto &obsolete : statefile_detail::obsolete_keys())
        m_document.remove(obsolete.first, obsolete.second);

    const QString general = QStringLiteral("general");
    m_document.set(general, QStringLiteral("qt_version"), m_versions.qt);
    m_document.set(general, QStringLiteral("qtwe_version"), m_versions.qtwebengine);
    m_document.set(general, QStringLiteral("version"), m_versions.program);
}

// Without a "general" section there is nothing to compare with, and the members keep their initial
// values.
void StateConfig::set_changed_attributes()
{
    const QString general = QStringLiteral("general");
    if (!m_document.has_section(general))
        return;
    // A missing entry differs from any version text, so a file without "qt_version" counts as
    // changed.
    m_qt_version_changed = m_document.value(general, QStringLiteral("qt_version")) != m_versions.qt;
    m_qtwe_version_changed =
        m_document.value(general, QStringLiteral("qtwe_version")) != m_versions.qtwebengine;

    const std::optional<QString> old_text = m_document.value(general, QStringLiteral("version"));
    if (!old_text)
        return;
    std::optional<VersionNumber> old_version;
    try {
        old_version = VersionNumber::parse(*old_text);
    } catch (const ValueError &) {
        // An unreadable stored version is not fatal: m_version_changed keeps its initial value,
        // and the constructor then puts the running version in place of the bad text.
        TLOG_WARNING(log::init(), QStringLiteral("Unable to parse old version %1").arg(*old_text));
        return;
    }
    m_version_changed = compare_versions(*old_version, VersionNumber::parse(m_versions.program));
}

// Writes the document in its current state, including the running versions set by the constructor.
// Until this has happened, the file keeps the old versions and the next start detects the same
// change again.
void StateConfig::save() const
{
    SaveFile file = savefile_open(m_filename);
    file.write(m_document.to_text());
    file.commit();
}

// ---------------------------------------------------------------- process-wide state

void init_state(const StateConfig::Versions &versions)
{
    const QString data_dir = standarddir::data();
    // The new state is built completely before it replaces the old one. If reading the file
    // throws, the holder is left as it was and the QSettings paths below are not set.
    auto state = std::make_unique<StateConfig>(QDir(data_dir).filePath(QStringLiteral("state")),
                                               data_dir, versions);
    statefile_detail::instance() = std::move(state);

    const QString qsettings_dir =
        QDir(standarddir::config(true)).filePath(QStringLiteral("qsettings"));
    // QSettings objects that already exist keep their old location, so this has to run before the
    // first one is created for these formats.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qsettings_dir);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, qsettings_dir);
}

bool state_initialized()
{
    return statefile_detail::instance() != nullptr;
}

// The reference stays valid until init_state() runs again, which destroys the object it refers to.
// Callers that may run before the first init_state() can ask state_initialized().
StateConfig &state()
{
    if (!statefile_detail::instance())
        throw ProgrammingError(QStringLiteral("The state file has not been read yet"));
    return *statefile_detail::instance();
}

}  // namespace tarn::configfiles
