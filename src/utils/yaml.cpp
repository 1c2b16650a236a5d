/*
 * Reads one YAML document into plain QVariant data and writes such data back as YAML, on top of
 * libyaml's event interface. When loading, scalars are classified by the YAML 1.1 rules and
 * converted, open collections wait on a stack, and a finished node is handed to its parent, the
 * outermost one becoming the result. Dumping walks the value recursively and sends events to
 * libyaml's emitter, asking the same scalar classifier whether a string needs quotes, so that the
 * two directions agree. Both limit how deep collections nest, and loading also limits how far
 * aliases expand. Problems end the work with an exception, not with a partial result.
 */
#include "utils/yaml.h"

#include "utils/log.h"
#include "utils/stacktrace.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QIODevice>
#include <QRegularExpression>
#include <QSet>
#include <QTextCodec>
#include <QTime>

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace tarn {

namespace yaml_detail {

// libyaml gives "!!int" already expanded with this prefix, as "tag:yaml.org,2002:int", so tags are
// compared in the long form and shortened for messages.
constexpr char standard_tag_prefix[] = "tag:yaml.org,2002:";

QString standard_tag(const char *name)
{
    return QLatin1String(standard_tag_prefix) + QLatin1String(name);
}

// "tag:yaml.org,2002:python/object" is shown as "!!python/object".
QString display_tag(const QString &tag)
{
    const QLatin1String prefix(standard_tag_prefix);
    return tag.startsWith(prefix) ? QStringLiteral("!!") + tag.mid(prefix.size()) : tag;
}

QString mark_text(const yaml_mark_t &mark)
{
    return QStringLiteral("line %1, column %2").arg(mark.line + 1).arg(mark.column + 1);
}

[[noreturn]] void fail(const QString &problem, const yaml_mark_t &mark)
{
    throw YamlError(problem + QStringLiteral(" at ") + mark_text(mark));
}

// Must not return: construct_tagged() goes on to read through an iterator that would be the end of
// its hash.
[[noreturn]] void refuse_tag(const QString &tag, const yaml_mark_t &mark)
{
    fail(QStringLiteral("refusing to load a node with the unsupported tag '%1' (only plain data "
                        "can be loaded)")
             .arg(display_tag(tag)),
         mark);
}

// A null pointer means that the node has no tag or anchor. It becomes an empty string, so callers
// test isEmpty().
QString utf8_text(const yaml_char_t *text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString();
}

// The text of a scalar. QString::fromUtf8() would drop a leading byte order
// mark, which is part of the text here.
QString scalar_text(const yaml_char_t *value, size_t length)
{
    const auto *data = reinterpret_cast<const char *>(value);
    // The length is used instead of a terminator because a scalar can hold a NUL, written "\0" in
    // double quotes, and must not be cut there.
    if (length < 3 || std::memcmp(data, "\xef\xbb\xbf", 3) != 0)
        return QString::fromUtf8(data, int(length));
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return QTextCodec::codecForMib(106)->toUnicode(data, int(length), &state);  // UTF-8
}

// ---- YAML 1.1 resolution of plain scalars ------------------------------------

enum class Kind { String, Null, Bool, Int, Float, Timestamp };

const QSet<QString> &null_words()
{
    static const QSet<QString> words = {QStringLiteral("~"), QStringLiteral("null"),
                                        QStringLiteral("Null"), QStringLiteral("NULL")};
    return words;
}

// Three spellings of each word count: lower case, capitalised and upper case. "yEs" and the single
// letters "y" and "n" are in neither boolean set and stay text.
const QSet<QString> &true_words()
{
    static const QSet<QString> words = {
        QStringLiteral("yes"), QStringLiteral("Yes"),  QStringLiteral("YES"),
        QStringLiteral("true"), QStringLiteral("True"), QStringLiteral("TRUE"),
        QStringLiteral("on"), QStringLiteral("On"),    QStringLiteral("ON")};
    return words;
}

const QSet<QString> &false_words()
{
    static const QSet<QString> words = {
        QStringLiteral("no"), QStringLiteral("No"),     QStringLiteral("NO"),
        QStringLiteral("false"), QStringLiteral("False"), QStringLiteral("FALSE"),
        QStringLiteral("off"), QStringLiteral("Off"),   QStringLiteral("OFF")};
    return words;
}

// Base prefixes are lower case, and parts after a ":" run from 0 to 59, so 1:30 is an integer but
// 1:75 is text. A number starting with 0 must be octal throughout and can't have ":" parts: 08 and
// 01:30 are text.
const QRegularExpression &int_re()
{
    static const QRegularExpression re(QStringLiteral(
        "^[-+]?(?:0b_*[01][01_]*|0o_*[0-7][0-7_]*|0x_*[0-9a-fA-F][0-9a-fA-F_]*|0[0-7_]+|0"
        "|[1-9][0-9_]*(?::[0-5]?[0-9])*)$"));
    return re;
}

// A dot is required, and so is a sign in an exponent: 1.5e+3 is a float, while 1.5e3 and 1e5 are
// text. Infinity may have a sign, .nan may not.
const QRegularExpression &float_re()
{
    static const QRegularExpression re(QStringLiteral(
        "^[-+]?(?:[0-9][0-9_]*\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
        "|[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|\\.(?:inf|Inf|INF))$"
        "|^\\.(?:nan|NaN|NAN)$"));
    return re;
}

// Captures: 1 year, 2 month, 3 day, 4 hour, 5 minute, 6 second, 7 fraction,
// 8 zone, 9 zone sign, 10 zone hours, 11 zone minutes.
const QRegularExpression &timestamp_re()
{
    static const QRegularExpression re(QStringLiteral(
        "^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})"
        "(?:(?:[Tt]|[ \\t]+)([0-9]{1,2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]*))?"
        "(?:[ \\t]*(Z|([-+])([0-9]{1,2})(?::?([0-9]{2}))?))?)?$"));
    return re;
}

// The timestamp match for `text`, or nothing. A date alone needs two-digit
// months and days.
std::optional<QRegularExpressionMatch> match_timestamp(const QString &text)
{
    QRegularExpressionMatch match = timestamp_re().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Group 4 starts at -1 when no time of day was matched. So 2023-1-5 is refused, but 2023-1-5
    // 10:00:00 is accepted.
    const bool date_only = match.capturedStart(4) < 0;
    if (date_only && (match.capturedLength(2) != 2 || match.capturedLength(3) != 2))
        return std::nullopt;
    return match;
}

// Judges a plain scalar by its form alone; whether the value is possible shows when it is
// converted. So 2023-02-30 is a Timestamp here and fails in to_timestamp() instead of becoming
// text. Dumper::string() asks this function too, so a change here affects both what loads as text
// and what gets quoted.
Kind classify_plain(const QString &text)
{
    if (text.isEmpty())
        return Kind::Null;
    // The longest word in the three sets, "false", has five characters, so longer texts skip the
    // lookups. Adding a longer word means raising this limit.
    if (text.size() <= 5) {
        if (null_words().contains(text))
            return Kind::Null;
        if (true_words().contains(text) || false_words().contains(text))
            return Kind::Bool;
    }
    const ushort first = text.at(0).unicode();
    const bool digit = first >= '0' && first <= '9';
    // Numbers and timestamps start with a digit, a sign or a dot, so other texts are settled here
    // without running a regular expression.
    if (!digit && first != '-' && first != '+' && first != '.')
        return Kind::String;
    if (int_re().match(text).hasMatch())
        return Kind::Int;
    if (float_re().match(text).hasMatch())
        return Kind::Float;
    if (digit && match_timestamp(text))
        return Kind::Timestamp;
    return Kind::String;
}

// Splits a leading sign off `text` (which loses its "_" separators).
QString unsigned_digits(const QString &text, bool *negative)
{
    QString digits = text;
    // The separators go before the sign and, in to_int(), the base prefix are looked at: "-0x_ff"
    // becomes "0xff" with negative set.
    digits.remove(QLatin1Char('_'));
    *negative = digits.startsWith(QLatin1Char('-'));
    if (*negative || digits.startsWith(QLatin1Char('+')))
        digits.remove(0, 1);
    return digits;
}

// Expects text that int_re() accepts. The absolute value is collected in 64 unsigned bits and the
// sign applied last, which leaves room for the lowest qint64.
QVariant to_int(const QString &text, const yaml_mark_t &mark)
{
    bool negative = false;
    QString digits = unsigned_digits(text, &negative);
    quint64 magnitude = 0;
    bool ok = true;
    if (digits.contains(QLatin1Char(':'))) {
        for (const QString &part : digits.split(QLatin1Char(':'))) {
            // Base 60 from the left: 1:30:05 gives 1, then 1 * 60 + 30 = 90, then 90 * 60 + 5 =
            // 5405. Once a step overflows, ok stays false and the remaining parts are skipped.
            ok = ok && !__builtin_mul_overflow(magnitude, quint64(60), &magnitude) &&
                 !__builtin_add_overflow(magnitude, part.toULongLong(), &magnitude);
        }
    } else {
        int base = 10;
        if (digits.startsWith(QLatin1String("0b")) || digits.startsWith(QLatin1String("0o")) ||
            digits.startsWith(QLatin1String("0x"))) {
            const QChar kind = digits.at(1);
            base = kind == QLatin1Char('b') ? 2 : kind == QLatin1Char('o') ? 8 : 16;
            digits.remove(0, 2);
        } else if (digits.size() > 1 && digits.startsWith(QLatin1Char('0'))) {
            // A leading 0 without a prefix letter means octal in YAML 1.1: 0755 is 493.
            base = 8;
        }
        magnitude = digits.toULongLong(&ok, base);
    }
    // The negative range reaches one further: -9223372036854775808 is accepted,
    // 9223372036854775808 is not.
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    if (!ok || magnitude > limit)
        fail(QStringLiteral("the integer %1 is out of range").arg(text), mark);
    // Negated while still unsigned, where wrapping is defined. For the lowest value 0 - 2^63 is
    // 2^63 again, which converts to the smallest qlonglong; negating it as a signed number would
    // overflow.
    return negative ? qlonglong(0 - magnitude) : qlonglong(magnitude);
}

// Reads a number whose sign is already removed, whatever the locale. std::from_chars() stops at
// the first character it can't use, so the end position is checked as well as the error. A value
// too large for a double, such as 1.0e+999, gives nothing, which to_float() reports as an error.
std::optional<double> parse_double(const QString &text)
{
    const QByteArray latin1 = text.toLatin1();
    double value = 0;
    const char *end = latin1.constData() + latin1.size();
    const auto [ptr, error] = std::from_chars(latin1.constData(), end, value);
    if (error != std::errc() || ptr != end || latin1.isEmpty())
        return std::nullopt;
    return value;
}

double to_float(const QString &text, const yaml_mark_t &mark)
{
    bool negative = false;
    const QString digits = unsigned_digits(text, &negative);
    const QString lower = digits.toLower();
    std::optional<double> value;
    if (lower == QLatin1String(".inf")) {
        value = std::numeric_limits<double>::infinity();
    } else if (lower == QLatin1String(".nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else if (digits.contains(QLatin1Char(':'))) {
        value = 0.0;
        for (const QString &part : digits.split(QLatin1Char(':'))) {
            const std::optional<double> number = parse_double(part);
            // For 1:30.5 the first part gives 0 * 60 + 1 = 1 and the second 1 * 60 + 30.5 = 90.5.
            value = number ? std::optional<double>(*value * 60 + *number) : std::nullopt;
            if (!value)
                break;
        }
    } else {
        value = parse_double(digits);
    }
    if (!value)
        fail(QStringLiteral("could not convert '%1' to a float").arg(text), mark);
    // The sign covers the whole base 60 value, so -1:30.5 is -90.5. Negating also keeps the sign
    // of -0.0.
    return negative ? -*value : *value;
}

// Gives a QDate for a date alone and a QDateTime when there is a time of day, so callers can tell
// the two apart by type.
QVariant to_timestamp(const QString &text, const yaml_mark_t &mark)
{
    const std::optional<QRegularExpressionMatch> match = match_timestamp(text);
    const auto number = [&](int group) { return match->captured(group).toInt(); };
    // The pattern lets through dates that no calendar has, such as 2023-02-30, and these give an
    // invalid QDate. A missing match is made into an invalid date too, so the one check below
    // covers both and match can be used after it.
    const QDate date = match ? QDate(number(1), number(2), number(3)) : QDate();
    if (!date.isValid())
        fail(QStringLiteral("invalid timestamp '%1'").arg(text), mark);
    if (match->capturedStart(4) < 0)
        return date;
    // Padding and cutting make exactly three digits: "5" becomes "5000" and then "500", so .5 is
    // 500 ms. "123456" is cut to 123 ms without rounding, and no fraction gives 0.
    const int msec = (match->captured(7) + QStringLiteral("000")).left(3).toInt();
    const QTime time(number(4), number(5), number(6), msec);
    const QString zone = match->captured(8);
    QDateTime result;
    // A time without a zone is taken as local time, not UTC. datetime_text() relies on this when
    // it writes local times without a zone.
    if (zone.isEmpty()) {
        result = QDateTime(date, time, Qt::LocalTime);
    } else if (zone == QLatin1String("Z")) {
        result = QDateTime(date, time, Qt::UTC);
    } else {
        // +05:30 gives 5 * 3600 + 30 * 60 = 19800 seconds. Minutes left out, as in +05, count as 0
        // because toInt() of an empty capture is 0.
        const int offset = (number(10) * 3600 + number(11) * 60) *
                           (match->captured(9) == QLatin1String("-") ? -1 : 1);
        result = QDateTime(date, time, Qt::OffsetFromUTC, offset);
    }
    if (!result.isValid())
        fail(QStringLiteral("invalid timestamp '%1'").arg(text), mark);
    return result;
}

// The kind must be the one classify_plain() gave for this text, as the converters rely on its
// form. For Bool this means that a text outside true_words() is one of false_words().
QVariant construct(Kind kind, const QString &text, const yaml_mark_t &mark)
{
    switch (kind) {
    case Kind::Null:
        return QVariant();
    case Kind::Bool:
        return true_words().contains(text);
    case Kind::Int:
        return to_int(text, mark);
    case Kind::Float:
        return to_float(text, mark);
    case Kind::Timestamp:
        return to_timestamp(text, mark);
    case Kind::String:
        break;
    }
    return text;
}

// A scalar with an explicit standard tag: its text must have that type.
QVariant construct_tagged(const QString &tag, const QString &text, const yaml_mark_t &mark)
{
    static const QHash<QString, Kind> kinds = {
        {standard_tag("str"), Kind::String},     {standard_tag("null"), Kind::Null},
        {standard_tag("bool"), Kind::Bool},      {standard_tag("int"), Kind::Int},
        {standard_tag("float"), Kind::Float},    {standard_tag("timestamp"), Kind::Timestamp},
    };
    // Base64 is not classified like the other types. It may be spread over lines: simplified()
    // turns each run of white space into one space and replace() removes those, so that line
    // breaks don't count as decoding errors.
    if (tag == standard_tag("binary")) {
        const auto decoded = QByteArray::fromBase64Encoding(
            text.toLatin1().simplified().replace(' ', ""), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            fail(QStringLiteral("invalid base64 data for !!binary"), mark);
        return decoded.decoded;
    }
    const auto wanted = kinds.constFind(tag);
    if (wanted == kinds.cend())
        refuse_tag(tag, mark);
    // The text is kept without looking at its form: !!str 12 is the text "12".
    if (*wanted == Kind::String)
        return text;
    // The quoting style plays no part for a tagged scalar: !!int "5" is the number 5, just as
    // !!int 5 is.
    const Kind actual = classify_plain(text);
    // A number without a dot has the form of an integer but is a fair float: !!float 3 gives 3.0,
    // and !!float 0x10 gives 16.0.
    if (*wanted == Kind::Float && actual == Kind::Int)
        return to_int(text, mark).toDouble();
    if (*wanted == Kind::Float && actual != Kind::Float)
        fail(QStringLiteral("could not convert '%1' to a float").arg(text), mark);
    if (actual != *wanted)
        fail(QStringLiteral("could not convert '%1' to %2").arg(text, display_tag(tag)), mark);
    return construct(actual, text, mark);
}

// ---- Loading ------------------------------------------------------------------

[[noreturn]] void throw_parser_error(const yaml_parser_t &parser)
{
    const QString problem = QString::fromUtf8(parser.problem ? parser.problem : "unknown problem");
    switch (parser.error) {
    case YAML_MEMORY_ERROR:
        throw YamlError(QStringLiteral("out of memory while reading YAML"));
    case YAML_READER_ERROR: {
        QString text = problem;
        // A problem value of -1 means that there is no offending byte or character to show;
        // otherwise it is shown in hexadecimal.
        if (parser.problem_value != -1)
            text += QStringLiteral(": #%1").arg(parser.problem_value, 0, 16);
        // Reader errors come from decoding the bytes, before there are lines and columns, so the
        // place is given as a byte offset.
        throw YamlError(text + QStringLiteral(" at byte %1").arg(qulonglong(parser.problem_offset)));
    }
    default:
        break;
    }
    QString text;
    // The context, when libyaml gives one, tells what was being read and where that began, which
    // can be far above the line of the problem itself.
    if (parser.context) {
        text = QString::fromUtf8(parser.context) + QStringLiteral(" at ") + mark_text(parser.context_mark) +
               QStringLiteral(": ");
    }
    throw YamlError(text + problem + QStringLiteral(" at ") + mark_text(parser.problem_mark));
}

// Builds plain data from libyaml's events.
class Loader
{
public:
    // A caller can lower the depth limit but not raise it above yaml_max_depth. libyaml reads the
    // input in place, so it is pointed at m_data, which lives as long as the parser.
    Loader(const QByteArray &data, int max_depth) : m_data(data), m_max_depth(std::min(max_depth, yaml_max_depth))
    {
        // The destructor does not run when a constructor throws, so yaml_parser_delete() is not
        // called on a parser that was never set up.
        if (!yaml_parser_initialize(&m_parser))
            throw YamlError(QStringLiteral("out of memory while reading YAML"));
        yaml_parser_set_input_string(&m_parser, reinterpret_cast<const unsigned char *>(m_data.constData()),
                                     size_t(m_data.size()));
    }
    ~Loader() { yaml_parser_delete(&m_parser); }
    // The parser owns memory through plain pointers, which a copy would free a second time.
    Loader(const Loader &) = delete;
    Loader &operator=(const Loader &) = delete;

    QVariant load();

private:
    // A finished node on its way into its parent.
    struct Node
    {
        QVariant value;
        qint64 nodes = 1;                 // nodes in it, aliases expanded
        int height = 0;                   // collections nested in it, itself included
        std::optional<QString> key_text;  // the text to use as a mapping key
        bool merge_key = false;           // a plain "<<" key
    };
    // A sequence or mapping being read.
    struct Frame
    {
        bool mapping = false;
        yaml_mark_t mark{};
        QString anchor;
        // Starts at 1 for the collection itself; add() adds the nodes of each child, keys
        // included.
        qint64 nodes = 1;
        int height = 1;
        QVariantList list;
        OrderedMap map;
        std::optional<QString> key;  // a key waiting for its value
        bool key_is_merge = false;
        std::optional<OrderedMap> merged;  // entries from "<<" keys
    };
    // What an alias needs to stand in for the anchored node: the value, and the size and height
    // that count towards the limits. Scalars get a key_text even when they were not keys
    // themselves, so that an alias to them can be one.
    struct Anchor
    {
        QVariant value;
        qint64 nodes = 1;
        int height = 0;
        std::optional<QString> key_text;
    };
    // Frees the event at the end of each turn of the loop in load(), also when a handler throws.
    struct EventGuard
    {
        yaml_event_t &event;
        ~EventGuard() { yaml_event_delete(&event); }
    };

    // Whether the next node would be a key of the innermost mapping. add() changes the answer, so
    // the handlers ask before they call it.
    bool in_key_position() const { return !m_stack.empty() && m_stack.back().mapping && !m_stack.back().key; }
    void on_scalar(const yaml_event_t &event);
    void on_collection_start(const yaml_event_t &event);
    void on_collection_end();
    void on_alias(const yaml_event_t &event);
    void add(Node node, const yaml_mark_t &mark);
    void merge(Frame &frame, const QVariant &value, const yaml_mark_t &mark);

    QByteArray m_data;
    int m_max_depth;
    yaml_parser_t m_parser;
    std::vector<Frame> m_stack;
    // Finished anchors by name. Using a name again replaces the entry, so later aliases mean the
    // newer node.
    QHash<QString, Anchor> m_anchors;
    QSet<QString> m_open_anchors;  // anchors of collections still being read
    // The nodes that aliases have added over the whole load; the limit is for the document, not
    // for a single alias.
    qint64 m_alias_nodes = 0;
    int m_documents = 0;
    // Stays an invalid QVariant, the form null has here, when the stream holds no document.
    QVariant m_root;
};

QVariant Loader::load()
{
    for (;;) {
        yaml_event_t event;
        // A failed parse leaves no event to free, so the guard is set up after this check.
        if (!yaml_parser_parse(&m_parser, &event))
            throw_parser_error(m_parser);
        EventGuard guard{event};
        switch (event.type) {
        case YAML_DOCUMENT_START_EVENT:
            if (++m_documents > 1) {
                fail(QStringLiteral("expected a single document in the stream, but found another document"),
                     event.start_mark);
            }
            break;
        case YAML_SCALAR_EVENT:
            on_scalar(event);
            break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
            on_collection_start(event);
            break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
            on_collection_end();
            break;
        case YAML_ALIAS_EVENT:
            on_alias(event);
            break;
        case YAML_STREAM_END_EVENT:
            return m_root;
        // The start of the stream and the end of a document carry nothing that the data needs.
        default:
            break;
        }
    }
}

void Loader::on_scalar(const yaml_event_t &event)
{
    const auto &scalar = event.data.scalar;
    const QString text = scalar_text(scalar.value, scalar.length);
    const QString tag = utf8_text(scalar.tag);
    const QString anchor = utf8_text(scalar.anchor);
    const bool plain = scalar.style == YAML_PLAIN_SCALAR_STYLE;
    const bool key = in_key_position();

    Node node;
    if (key) {
        node.key_text = text;
        // Only a plain, untagged "<<" merges. Written in quotes it is an ordinary key, which is
        // why Dumper::string() quotes it.
        node.merge_key = plain && tag.isEmpty() && text == QLatin1String("<<");
    }
    // A key without an anchor is not resolved, as just its text is used: 2023-02-30 is accepted as
    // a key but fails as a value. A key with an anchor is resolved because an alias may use it as
    // a value: after "&a 5: x", "y: *a" gives the number 5.
    if (!tag.isEmpty() && tag != QLatin1String("!"))
        node.value = construct_tagged(tag, text, event.start_mark);
    else if (plain && tag.isEmpty() && !(key && anchor.isEmpty()))
        node.value = construct(classify_plain(text), text, event.start_mark);
    else
        node.value = text;  // quoted, "!"-tagged, or a key used only as key

    if (!anchor.isEmpty())
        m_anchors.insert(anchor, Anchor{node.value, 1, 0, text});
    add(std::move(node), event.start_mark);
}

void Loader::on_collection_start(const yaml_event_t &event)
{
    const bool mapping = event.type == YAML_MAPPING_START_EVENT;
    if (in_key_position()) {
        fail(QStringLiteral("found a %1 as a mapping key; only scalar keys are supported")
                 .arg(mapping ? QStringLiteral("mapping") : QStringLiteral("sequence")),
             event.start_mark);
    }
    // Refused before anything of it is read: nesting deeper is what makes
    // libyaml slow and recursive code run out of stack.
    if (int(m_stack.size()) >= m_max_depth) {
        throw YamlNestingError(QStringLiteral("found a %1 nested deeper than %2 levels at %3")
                                   .arg(mapping ? QStringLiteral("mapping") : QStringLiteral("sequence"),
                                        QString::number(m_max_depth), mark_text(event.start_mark)));
    }
    const yaml_char_t *raw_tag = mapping ? event.data.mapping_start.tag : event.data.sequence_start.tag;
    const QString tag = utf8_text(raw_tag);
    if (!tag.isEmpty() && tag != QLatin1String("!") && tag != standard_tag(mapping ? "map" : "seq"))
        refuse_tag(tag, event.start_mark);

    Frame frame;
    frame.mapping = mapping;
    frame.mark = event.start_mark;
    frame.anchor = utf8_text(mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor);
    // The name counts as open until the end event. An alias to it before then would put the
    // collection inside itself.
    if (!frame.anchor.isEmpty())
        m_open_anchors.insert(frame.anchor);
    m_stack.push_back(std::move(frame));
}

void Loader::on_collection_end()
{
    // Taken off the stack before add() is called, since add() gives the node to the frame on top,
    // which must be the parent by then.
    Frame frame = std::move(m_stack.back());
    m_stack.pop_back();
    Node node;
    node.nodes = frame.nodes;
    node.height = frame.height;
    if (frame.mapping) {
        // Merging waits for the end of the mapping, so the place of "<<" among its keys does not
        // decide who wins. With a base of {a: 1, b: 1}, both {<<: *base, a: 2} and {a: 2, <<:
        // *base} give a = 2 and b = 1.
        if (frame.merged) {
            // Entries of the mapping itself win over merged ones.
            for (const auto &[key, value] : frame.map)
                frame.merged->insert(key, value);
            frame.map = std::move(*frame.merged);
        }
        node.value = QVariant::fromValue(frame.map);
    } else {
        node.value = frame.list;
    }
    if (!frame.anchor.isEmpty()) {
        m_open_anchors.remove(frame.anchor);
        m_anchors.insert(frame.anchor, Anchor{node.value, node.nodes, node.height, std::nullopt});
    }
    add(std::move(node), frame.mark);
}

void Loader::on_alias(const yaml_event_t &event)
{
    const QString name = utf8_text(event.data.alias.anchor);
    // Checked before the finished anchors, because a reused name may be in both sets. In "[&x 1,
    // &x [*x]]" the alias means the list still being read, not the earlier 1.
    if (m_open_anchors.contains(name))
        fail(QStringLiteral("found recursive alias '*%1'").arg(name), event.start_mark);
    const auto anchor = m_anchors.constFind(name);
    if (anchor == m_anchors.cend())
        fail(QStringLiteral("found undefined alias '*%1'").arg(name), event.start_mark);
    // Charges the expanded size, so aliases to collections that hold aliases add up. With a = [1,
    // 1] (3 nodes) and b = [*a, *a] (1 + 3 + 3 = 7 nodes), the two aliases in b cost 6 and one *b
    // costs 7 more. A short text that would grow exponentially is stopped early this way.
    m_alias_nodes += anchor->nodes;
    if (m_alias_nodes > max_alias_nodes) {
        fail(QStringLiteral("aliases expand to more than %1 nodes").arg(max_alias_nodes),
             event.start_mark);
    }
    // Aliased collections pass no start event, so their depth is checked here. With 3 collections
    // open, an alias of height 2 reaches level 5 and needs a limit of at least 5.
    if (int(m_stack.size()) + anchor->height > m_max_depth) {
        throw YamlNestingError(QStringLiteral("found an alias '*%1' that nests collections deeper than %2 "
                                              "levels at %3")
                                   .arg(name, QString::number(m_max_depth), mark_text(event.start_mark)));
    }
    Node node{anchor->value, anchor->nodes, anchor->height, std::nullopt, false};
    if (in_key_position()) {
        if (!anchor->key_text)
            fail(QStringLiteral("found a collection as a mapping key; only scalar keys are supported"),
                 event.start_mark);
        node.key_text = anchor->key_text;
    }
    add(std::move(node), event.start_mark);
}

// Gives a finished node to the innermost open collection, or makes it the result when none is
// open. In a mapping, nodes are keys and values by turns, and top.key tells which one is due.
void Loader::add(Node node, const yaml_mark_t &mark)
{
    if (m_stack.empty()) {
        m_root = std::move(node.value);
        return;
    }
    Frame &top = m_stack.back();
    top.nodes += node.nodes;
    // For [[1]] the scalar has height 0, the inner list max(1, 0 + 1) = 1 and the outer one max(1,
    // 1 + 1) = 2.
    top.height = std::max(top.height, node.height + 1);
    if (!top.mapping) {
        top.list.append(std::move(node.value));
    } else if (!top.key) {
        // The text is set for whatever gets here: on_scalar() fills it in for keys, on_alias()
        // refuses an alias without one, and on_collection_start() refuses collections in this
        // place.
        top.key = node.key_text;
        top.key_is_merge = node.merge_key;
    } else {
        const QString key = *top.key;
        top.key.reset();
        if (top.key_is_merge)
            merge(top, node.value, mark);
        else
            top.map.insert(key, std::move(node.value));
    }
}

// Takes one mapping or a list of mappings; null, another scalar or a list inside the list is an
// error. The entries are kept apart in frame.merged until on_collection_end() puts the mapping's
// own entries over them. A second "<<" in the same mapping adds to the same entries, so the first
// one wins.
void Loader::merge(Frame &frame, const QVariant &value, const yaml_mark_t &mark)
{
    const QVariantList sources =
        value.userType() == QMetaType::QVariantList ? value.toList() : QVariantList{value};
    if (!frame.merged)
        frame.merged = OrderedMap();
    // Earlier sources win over later ones.
    for (const QVariant &source : sources) {
        if (source.userType() != qMetaTypeId<OrderedMap>())
            fail(QStringLiteral("expected a mapping or a list of mappings for merging"), mark);
        for (const auto &[key, entry] : source.value<OrderedMap>()) {
            // "<<: [{a: 1}, {a: 2, b: 3}]" gives a = 1 and b = 3.
            if (!frame.merged->contains(key))
                frame.merged->insert(key, entry);
        }
    }
}

// ---- Dumping ------------------------------------------------------------------

// The shortest text of `value` that reads back as the same float.
QString float_text(double value)
{
    // std::to_chars() would write "nan" and "inf", which read back as text; YAML's spellings start
    // with a dot.
    if (std::isnan(value))
        return QStringLiteral(".nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral(".inf") : QStringLiteral("-.inf");
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // YAML 1.1 floats need a dot, and a sign in the exponent.
    const int exponent = text.indexOf(QLatin1Char('e'));
    // 1e+20 is split into "1" and "+20" and joined again as 1.0e+20, and 1 becomes 1.0. Without
    // the added dot the first would read back as text and the second as an integer.
    QString mantissa = exponent < 0 ? text : text.left(exponent);
    QString power = exponent < 0 ? QString() : text.mid(exponent + 1);
    if (!mantissa.contains(QLatin1Char('.')))
        mantissa += QStringLiteral(".0");
    if (!power.isEmpty() && power.at(0) != QLatin1Char('-') && power.at(0) != QLatin1Char('+'))
        power.prepend(QLatin1Char('+'));
    return power.isEmpty() ? mantissa : mantissa + QLatin1Char('e') + power;
}

QString datetime_text(const QDateTime &datetime)
{
    QString text = datetime.date().toString(Qt::ISODate) + QLatin1Char('T') +
                   datetime.time().toString(QStringLiteral("HH:mm:ss"));
    // Padded to three digits, since 5 ms must be written .005; ".5" would read back as 500 ms.
    if (datetime.time().msec() != 0)
        text += QStringLiteral(".%1").arg(datetime.time().msec(), 3, 10, QLatin1Char('0'));
    switch (datetime.timeSpec()) {
    case Qt::LocalTime:
        return text;
    case Qt::UTC:
        return text + QLatin1Char('Z');
    case Qt::OffsetFromUTC:
    case Qt::TimeZone:
        break;
    }
    // A named time zone is written as its offset at that moment, and the name is lost. An offset
    // of -12600 seconds is 210 minutes, written -03:30; the sign is added apart so that hours and
    // minutes are divided as positive numbers.
    const int offset = datetime.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return text + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// The UTF-8 of `text`, with U+FFFD for each surrogate that is not part of a
// pair: UTF-8 has no form for them (QString::toUtf8() would write '?').
QByteArray utf8_of(const QString &text)
{
    const auto surrogate = [](QChar c) { return c.isSurrogate(); };
    if (std::none_of(text.begin(), text.end(), surrogate))
        return text.toUtf8();
    QString fixed = text;
    for (int i = 0; i < fixed.size(); ++i) {
        // A proper pair is stepped over as a whole, so its second half is not taken for a lone
        // surrogate in the next turn.
        if (fixed.at(i).isHighSurrogate() && i + 1 < fixed.size() && fixed.at(i + 1).isLowSurrogate())
            ++i;
        else if (fixed.at(i).isSurrogate())
            fixed[i] = QChar::ReplacementCharacter;
    }
    return fixed.toUtf8();
}

// Writes one value as one document. Use a new Dumper for each value: dump() ends the stream, and
// m_depth is not set back after a throw.
class Dumper
{
public:
    Dumper()
    {
        check(yaml_emitter_initialize(&m_emitter));
        // The emitter keeps the address of m_output, so a Dumper must stay where it was made. This
        // and the memory the emitter owns are why copying is ruled out.
        yaml_emitter_set_output(&m_emitter, &Dumper::write_handler, &m_output);
        yaml_emitter_set_unicode(&m_emitter, 1);
        yaml_emitter_set_indent(&m_emitter, 2);
        // A negative width means no limit, so long texts are not folded over several lines.
        yaml_emitter_set_width(&m_emitter, -1);
        yaml_emitter_set_break(&m_emitter, YAML_LN_BREAK);
    }
    ~Dumper() { yaml_emitter_delete(&m_emitter); }
    Dumper(const Dumper &) = delete;
    Dumper &operator=(const Dumper &) = delete;

    QByteArray dump(const QVariant &data)
    {
        yaml_event_t event;
        check(yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING));
        emit_event(event);
        // The last argument makes the document start implicit, so the output does not begin with
        // "---".
        check(yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1));
        emit_event(event);
        node(data);
        check(yaml_document_end_event_initialize(&event, 1));
        emit_event(event);
        check(yaml_stream_end_event_initialize(&event));
        emit_event(event);
        check(yaml_emitter_flush(&m_emitter));
        return m_output;
    }

private:
    // libyaml calls this when it flushes its buffer, which has no terminator, hence the size.
    // Returning 0 would make the emitter fail.
    static int write_handler(void *data, unsigned char *buffer, size_t size)
    {
        static_cast<QByteArray *>(data)->append(reinterpret_cast<const char *>(buffer), int(size));
        return 1;
    }

    // Turns libyaml's 0 for failure into an exception. The functions that set up events have no
    // emitter to leave a message in, so their failures are shown with the fallback text.
    void check(int ok) const
    {
        if (!ok) {
            throw YamlError(QStringLiteral("Failed to write YAML: %1")
                                .arg(QString::fromUtf8(m_emitter.problem ? m_emitter.problem : "out of memory")));
        }
    }

    // The emitter takes over the event and frees it even when it fails, so no guard is needed
    // here, unlike in Loader::load().
    void emit_event(yaml_event_t &event) { check(yaml_emitter_emit(&m_emitter, &event)); }

    // The two flags tell the emitter whether the tag can be left out when the scalar is plain or
    // when it is quoted. With both false the tag is written, as node() needs for !!binary.
    void scalar(const char *tag, const QString &text, bool plain_implicit, bool quoted_implicit,
                yaml_scalar_style_t style)
    {
        const QByteArray tag_bytes = standard_tag(tag).toUtf8();
        const QByteArray value = utf8_of(text);
        yaml_event_t event;
        check(yaml_scalar_event_initialize(&event, nullptr, reinterpret_cast<const yaml_char_t *>(tag_bytes.constData()),
                                           reinterpret_cast<const yaml_char_t *>(value.constData()), value.size(),
                                           plain_implicit, quoted_implicit, style));
        emit_event(event);
    }

    // A scalar written as it is: null, booleans, numbers, timestamps.
    void typed(const char *tag, const QString &text) { scalar(tag, text, true, false, YAML_PLAIN_SCALAR_STYLE); }

    // Text, quoted when it would read back as something else.
    void string(const QString &text)
    {
        // The texts "yes", "12" and "" would load as a boolean, a number and null, so they must
        // not be plain and come out in quotes. Quoted text needs no tag, as the loader takes it as
        // a string.
        const bool plain_is_text = classify_plain(text) == Kind::String && text != QLatin1String("<<");
        scalar("str", text, plain_is_text, true, YAML_ANY_SCALAR_STYLE);
    }

    // Counts the collection being started; deeper than a document may nest
    // is refused before the value is walked any further.
    void enter_collection()
    {
        if (++m_depth > yaml_max_depth) {
            throw YamlNestingError(
                QStringLiteral("Failed to write YAML: the data nests collections deeper than %1 levels")
                    .arg(yaml_max_depth));
        }
    }

    void sequence(const QVariantList &items)
    {
        enter_collection();
        yaml_event_t event;
        check(yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE));
        emit_event(event);
        for (const QVariant &item : items)
            node(item);
        check(yaml_sequence_end_event_initialize(&event));
        emit_event(event);
        // Counts nesting, not the number of collections: a list of a thousand flat lists reaches a
        // depth of 2.
        --m_depth;
    }

    // Works for containers whose items unpack into a key and a value, and keeps their order, so an
    // OrderedMap is written in its own order.
    template <typename Entries>
    void mapping(const Entries &entries)
    {
        enter_collection();
        yaml_event_t event;
        check(yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE));
        emit_event(event);
        for (const auto &[key, value] : entries) {
            string(key);
            node(value);
        }
        check(yaml_mapping_end_event_initialize(&event));
        emit_event(event);
        --m_depth;
    }

    // The order of a hash is arbitrary and can differ between runs. Sorting the keys gives the
    // same output for the same data.
    template <typename Map>
    void sorted_mapping(const Map &map)
    {
        QStringList keys = map.keys();
        keys.sort();
        std::vector<std::pair<QString, QVariant>> entries;
        for (const QString &key : keys)
            entries.emplace_back(key, map.value(key));
        mapping(entries);
    }

    // Chooses the YAML form by the exact type held, so the text "1" and the number 1 stay
    // different. Collections come back here for their items, which is why enter_collection()
    // limits the depth of this recursion.
    void node(const QVariant &value)
    {
        if (!value.isValid()) {
            typed("null", QStringLiteral("null"));
            return;
        }
        const int type = value.userType();
        switch (type) {
        case QMetaType::Bool:
            typed("bool", value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
            return;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::SChar:
        case QMetaType::UChar:
            typed("int", QString::number(value.toLongLong()));
            return;
        // Kept apart from the other integers because values above the qint64 maximum would turn
        // negative through toLongLong().
        case QMetaType::ULongLong:
        case QMetaType::ULong:
            typed("int", QString::number(value.toULongLong()));
            return;
        case QMetaType::Double:
        // A float is widened to double first, so its text shows the digits of the double: 0.1f is
        // written 0.10000000149011612.
        case QMetaType::Float:
            typed("float", float_text(value.toDouble()));
            return;
        case QMetaType::QString:
            string(value.toString());
            return;
        case QMetaType::QByteArray:
            scalar("binary", QString::fromLatin1(value.toByteArray().toBase64()), false, false,
                   YAML_ANY_SCALAR_STYLE);
            return;
        case QMetaType::QDate:
            // An invalid date has no text that would load again, so it leaves the switch and ends
            // in the exception below, as an invalid QDateTime does.
            if (!value.toDate().isValid())
                break;
            typed("timestamp", value.toDate().toString(Qt::ISODate));
            return;
        case QMetaType::QDateTime:
            if (!value.toDateTime().isValid())
                break;
            typed("timestamp", datetime_text(value.toDateTime()));
            return;
        case QMetaType::QStringList:
        case QMetaType::QVariantList:
            sequence(value.toList());
            return;
        case QMetaType::QVariantMap:
            mapping(value.toMap().toStdMap());
            return;
        case QMetaType::QVariantHash:
            sorted_mapping(value.toHash());
            return;
        default:
            if (type == qMetaTypeId<OrderedMap>()) {
                mapping(value.value<OrderedMap>());
                return;
            }
            break;
        }
        throw ProgrammingError(QStringLiteral("yaml_dump can't write this value of type %1")
                                   .arg(QString::fromLatin1(value.typeName())));
    }

    yaml_emitter_t m_emitter;
    QByteArray m_output;
    int m_depth = 0;  // collections open around the value being written
};

}  // namespace yaml_detail

// The variable just has to be set, even to an empty value, to raise the limit from 2 to 10
// seconds.
int yaml_detail::slow_load_threshold_ms()
{
    return qEnvironmentVariableIsSet("CI") ? 10000 : 2000;
}

// The version and the stack are filled in by a single arg() call, so a "%1" inside the stack text
// is not taken for a placeholder.
QString yaml_detail::slow_load_warning(qint64 elapsed_ms)
{
    return QStringLiteral("YAML load took unusually long (%1 s, libyaml %2, native C loader: yes)! "
                          "Stack:\n%3")
        .arg(elapsed_ms / 1000.0, 0, 'f', 2)
        .arg(yaml_library_version(), current_stack(1));
}

QString yaml_library_version()
{
    return QString::fromLatin1(yaml_get_version_string());
}

// The time is checked after the load, so the warning does not interrupt a slow one, and a load
// that throws gives no warning.
QVariant yaml_load(const QByteArray &data, int max_depth)
{
    QElapsedTimer timer;
    timer.start();
    QVariant result = yaml_detail::Loader(data, max_depth).load();
    const qint64 elapsed = timer.elapsed();
    if (elapsed > yaml_detail::slow_load_threshold_ms())
        TLOG_WARNING(log::misc(), yaml_detail::slow_load_warning(elapsed));
    return result;
}

QVariant yaml_load(const QString &text, int max_depth)
{
    return yaml_load(text.toUtf8(), max_depth);
}

// The text must end with a NUL, and reading stops at the first one. Data that may hold NUL bytes
// needs the QByteArray overload.
QVariant yaml_load(const char *text, int max_depth)
{
    return yaml_load(QByteArray(text), max_depth);
}

// Reads from the device's current position to its end, so the caller opens and positions it first.
QVariant yaml_load(QIODevice &device, int max_depth)
{
    return yaml_load(device.readAll(), max_depth);
}

QString yaml_dump(const QVariant &data)
{
    return QString::fromUtf8(yaml_detail::Dumper().dump(data));
}

// The whole text is made before the first byte is written, so a value that can't be dumped leaves
// the device untouched. A write that takes fewer bytes than given counts as a failure.
void yaml_dump(const QVariant &data, QIODevice &device)
{
    const QByteArray bytes = yaml_detail::Dumper().dump(data);
    if (device.write(bytes) != bytes.size())
        throw FileError(QStringLiteral("Failed to write YAML: %1").arg(device.errorString()));
}

}  // namespace tarn
