/*
 * Fills brace format strings from text arguments, or only checks them, and builds two config value
 * types on that check. A Formatter splits the text into literal runs and fields; for each field it
 * looks up the value, applies the conversion and hands the specification to a Spec, which is
 * parsed in full before it cuts or pads the value. Checking takes the same path with rendering
 * switched off, so both report the same errors. Failures travel as FormatError, whose kind the
 * value types turn into the wording of a ValidationError. A Formatter serves one string, since it
 * remembers how positional fields were numbered.
 */
#include "config/configtypes_format.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace tarn::configtypes_format {

using configtypes::FormatArgs;
using configtypes::FormatError;
using Kind = configtypes::FormatError::Kind;

// Widths beyond this are refused: padding to them would only exhaust
// memory.
constexpr int max_width = 1000000;

// Being noreturn, it serves as a guard: code after a failed test, such as the return in to_int(),
// relies on not being reached.
[[noreturn]] void syntax_error(const QString &text)
{
    throw FormatError(Kind::Syntax, text);
}

// The code point at `pos` and the number of UTF-16 units it takes.
std::pair<uint, int> code_point_at(const QString &text, int pos)
{
    const QChar c = text.at(pos);
    // A high surrogate without a low one after it falls through and counts as one unit, so a
    // caller that adds the unit count never moves past the end.
    if (c.isHighSurrogate() && pos + 1 < text.size() && text.at(pos + 1).isLowSurrogate())
        return {QChar::surrogateToUcs4(c, text.at(pos + 1)), 2};
    return {c.unicode(), 1};
}

// A character for messages: itself when printable ASCII, else \x escaped.
QString char_for_message(uint code)
{
    // The space (32) is left out, so a message shows it as \x20. The hex digits are not padded:
    // code 7 gives \x7.
    if (code > 32 && code < 127)
        return QString(QChar(code));
    return QStringLiteral("\\x%1").arg(code, 0, 16);
}

bool all_digits(const QString &text)
{
    // Without this test the loop would accept an empty text.
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        // Only ASCII digits count. A field name in digits of another script is therefore looked up
        // as a named argument.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// A run of decimal digits as an int; too many digits are refused.
int to_int(const QString &digits)
{
    // Callers pass nothing but ASCII digits, so the conversion fails only on overflow: 2147483647
    // passes, 2147483648 is refused.
    bool ok = false;
    const int value = digits.toInt(&ok);
    if (!ok)
        syntax_error(QStringLiteral("Too many decimal digits in format string"));
    return value;
}

// The digits starting at `pos` (advanced past them), or -1 when there are
// none.
int read_number(const QString &text, int &pos)
{
    const int start = pos;
    while (pos < text.size() && text.at(pos) >= QLatin1Char('0') && text.at(pos) <= QLatin1Char('9'))
        ++pos;
    // No sign is read, so a parsed number is never negative and -1 is free to mean "none".
    return pos == start ? -1 : to_int(text.mid(start, pos - start));
}

bool is_align(QChar c)
{
    return c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('=') || c == QLatin1Char('^');
}

// Whether a thousands separator goes with a presentation type (it never
// does with "s", the only type texts have).
bool separator_allowed(QChar separator, uint type)
{
    static const QString numeric = QStringLiteral("deEfFgG%");
    static const QString radix = QStringLiteral("boxX");
    if (type > 0x7f)
        return false;
    const QChar c(type);
    // "_" goes with x while "," does not. As Spec refuses every type but "s" anyway, the answer
    // only decides which message is raised.
    return numeric.contains(c) || (separator == QLatin1Char('_') && radix.contains(c));
}

// A format specification applied to a text value.
class Spec
{
public:
    explicit Spec(const QString &spec);

    QString apply(const QString &value) const;

private:
    // Without an alignment in the specification, texts are padded with spaces on the right.
    QChar m_fill = QLatin1Char(' ');
    QChar m_align = QLatin1Char('<');
    // -1 stands for "not given", here and in the precision; 0 is a real value for both.
    int m_width = -1;
    int m_precision = -1;
};

// Reads the parts in a fixed order, moving `pos` past each one it finds. A sign, "#" or "=" is
// only noted on the way and refused after the type is known, so "+5d" is reported for its type d
// and not for its sign.
Spec::Spec(const QString &spec)
{
    const int n = spec.size();
    int pos = 0;
    bool fill_given = false;
    // The second character is tested first because a fill may itself be an alignment character:
    // "<<5" fills with "<", while "<5" has an alignment only.
    if (n >= 2 && is_align(spec.at(1))) {
        m_fill = spec.at(0);
        m_align = spec.at(1);
        fill_given = true;
        pos = 2;
    } else if (n >= 1 && is_align(spec.at(0))) {
        m_align = spec.at(0);
        pos = 1;
    }
    bool sign = false;
    if (pos < n && (spec.at(pos) == QLatin1Char('+') || spec.at(pos) == QLatin1Char('-')
                    || spec.at(pos) == QLatin1Char(' '))) {
        sign = true;
        ++pos;
    }
    bool alternate = false;
    if (pos < n && spec.at(pos) == QLatin1Char('#')) {
        alternate = true;
        ++pos;
    }
    // With an explicit fill the 0 is left to be read as part of the width. "05" turns "ab" into
    // "ab000", since the alignment stays left; "x<05" gives "abxxx".
    if (!fill_given && pos < n && spec.at(pos) == QLatin1Char('0')) {
        m_fill = QLatin1Char('0');
        ++pos;
    }
    m_width = read_number(spec, pos);
    QChar separator;
    // One pass takes "," and then "_", so ",_" is caught inside the loop, while "_," needs the
    // test after it.
    for (const QChar candidate : {QLatin1Char(','), QLatin1Char('_')}) {
        if (pos < n && spec.at(pos) == candidate) {
            if (!separator.isNull())
                syntax_error(QStringLiteral("Cannot specify both ',' and '_'."));
            separator = candidate;
            ++pos;
        }
    }
    if (!separator.isNull() && pos < n && spec.at(pos) == QLatin1Char(','))
        syntax_error(QStringLiteral("Cannot specify both ',' and '_'."));
    if (pos < n && spec.at(pos) == QLatin1Char('.')) {
        ++pos;
        // A precision of 0 is valid and cuts the value to nothing; only a "." without digits is an
        // error.
        m_precision = read_number(spec, pos);
        if (m_precision == -1)
            syntax_error(QStringLiteral("Format specifier missing precision"));
    }
    // At most one character may be left for the type: "5xy" leaves two and is refused.
    if (n - pos > 1)
        syntax_error(QStringLiteral("Invalid format specifier '%1' for object of type 'str'").arg(spec));
    const uint type = pos < n ? code_point_at(spec, pos).first : uint('s');
    if (!separator.isNull() && !separator_allowed(separator, type))
        syntax_error(QStringLiteral("Cannot specify '%1' with '%2'.").arg(separator, char_for_message(type)));
    if (type != 's') {
        syntax_error(
            QStringLiteral("Unknown format code '%1' for object of type 'str'").arg(char_for_message(type)));
    }
    if (sign)
        syntax_error(QStringLiteral("Sign not allowed in string format specifier"));
    if (alternate)
        syntax_error(QStringLiteral("Alternate form (#) not allowed in string format specifier"));
    if (m_align == QLatin1Char('='))
        syntax_error(QStringLiteral("'=' alignment not allowed in string format specifier"));
    // Tested here and not in apply(), so that checking alone refuses the same widths as filling.
    if (m_width > max_width)
        syntax_error(QStringLiteral("Width %1 in format string is too large (at most %2)")
                         .arg(QString::number(m_width), QString::number(max_width)));
}

QString Spec::apply(const QString &value) const
{
    // Cuts before padding, so the width applies to the shortened text: "*>4.2" turns "abc" into
    // "**ab".
    const QString text = m_precision >= 0 ? value.left(m_precision) : value;
    // A width that was not given (-1) makes this negative, which ends in the early return.
    const int padding = m_width - text.size();
    if (padding <= 0)
        return text;
    // With "^" an odd remainder goes to the right: "abcd" in width 7 has 3 to pad, 1 on the left
    // and 2 on the right.
    int left = 0;
    if (m_align == QLatin1Char('>'))
        left = padding;
    else if (m_align == QLatin1Char('^'))
        left = padding / 2;
    return QString(left, m_fill) + text + QString(padding - left, m_fill);
}

// One run of filling in a format string: keeps the numbering state of
// positional fields across nested specifications.
class Formatter
{
public:
    explicit Formatter(const FormatArgs &args) : m_args(args) {}

    // `format` filled in; without `render` only checked (and the result is
    // empty). `depth` limits the nesting of specifications.
    QString run(const QString &format, bool render, int depth = 2);

private:
    enum class Numbering { None, Automatic, Manual };

    QString field(const QString &content, bool render, int depth);
    QString resolve(const QString &name);
    QString positional(int index) const;

    // Held by reference, so the arguments must outlive the Formatter.
    const FormatArgs &m_args;
    // Set by the first positional field and never reset; nested specifications share it because
    // they run on the same object.
    Numbering m_numbering = Numbering::None;
    int m_next_index = 0;
};

// Each round copies the literal text up to the next brace, then handles a doubled brace or one
// whole field and goes on behind it.
QString Formatter::run(const QString &format, bool render, int depth)
{
    // The text itself runs at depth 2 and a specification with fields at depth 1. In "{a:{b:{c}}}"
    // the innermost specification arrives with 0 and is refused.
    if (depth <= 0)
        syntax_error(QStringLiteral("Max string recursion exceeded"));
    QString out;
    const int n = format.size();
    int pos = 0;
    while (pos < n) {
        int brace = pos;
        while (brace < n && format.at(brace) != QLatin1Char('{') && format.at(brace) != QLatin1Char('}'))
            ++brace;
        if (render)
            out += format.midRef(pos, brace - pos);
        if (brace == n)
            break;
        const QChar c = format.at(brace);
        // Tested before the brace is taken as the start of a field, so "{{a}}" yields the literal
        // text {a}.
        const bool doubled = brace + 1 < n && format.at(brace + 1) == c;
        if (doubled) {
            if (render)
                out += c;
            pos = brace + 2;
            continue;
        }
        if (c == QLatin1Char('}'))
            syntax_error(QStringLiteral("Single '}' encountered in format string"));
        if (brace + 1 == n)
            syntax_error(QStringLiteral("Single '{' encountered in format string"));
        int end = brace + 1;
        // Counts nested braces so that the field ends at its own "}": for "{a:{b}}" the content
        // passed on is "a:{b}".
        for (int open = 1; end < n; ++end) {
            if (format.at(end) == QLatin1Char('{'))
                ++open;
            else if (format.at(end) == QLatin1Char('}') && --open == 0)
                break;
        }
        if (end >= n)
            syntax_error(QStringLiteral("expected '}' before end of string"));
        // Needed when only checking as well: the field's errors and the numbering state come from
        // this call.
        const QString filled = field(format.mid(brace + 1, end - brace - 1), render, depth);
        if (render)
            out += filled;
        pos = end + 1;
    }
    return out;
}

// Splits the content into name, conversion and specification, then resolves, converts and formats
// in that order. The value is looked up before a nested specification is filled, so "{:{}}" takes
// its value from argument 0 and its width from argument 1.
QString Formatter::field(const QString &content, bool render, int depth)
{
    const int n = content.size();
    int pos = 0;
    while (pos < n && content.at(pos) != QLatin1Char('!') && content.at(pos) != QLatin1Char(':')) {
        if (content.at(pos) == QLatin1Char('{'))
            syntax_error(QStringLiteral("unexpected '{' in field name"));
        // Skips to the closing bracket, so a "!" or ":" inside an index does not end the name.
        if (content.at(pos) == QLatin1Char('[')) {
            while (pos < n && content.at(pos) != QLatin1Char(']'))
                ++pos;
            // Stops before the increment below can move past the end. The unclosed bracket stays
            // in the name and is left for resolve() to report.
            if (pos == n)
                break;
        }
        ++pos;
    }
    const QString name = content.left(pos);
    std::optional<uint> conversion;
    if (pos < n && content.at(pos) == QLatin1Char('!')) {
        if (pos + 1 >= n)
            syntax_error(QStringLiteral("end of string while looking for conversion specifier"));
        const auto [code, units] = code_point_at(content, pos + 1);
        conversion = code;
        // Lands right behind the conversion: in "a!r:>5" `pos` goes from 1 to 3, the ":". From
        // here on it is either at a ":" or at the end.
        pos += 1 + units;
        if (pos < n && content.at(pos) != QLatin1Char(':'))
            syntax_error(QStringLiteral("expected ':' after conversion specifier"));
    }
    const QString spec_text = pos < n ? content.mid(pos + 1) : QString();

    QString value = resolve(name);
    if (conversion) {
        if (*conversion == 'r' || *conversion == 'a')
            value = configtypes::quoted_text(value, *conversion == 'a');
        else if (*conversion != 's')
            syntax_error(QStringLiteral("Unknown conversion specifier %1").arg(char_for_message(*conversion)));
    }
    // A specification holding fields is filled in first; its text is needed
    // to check it, so it is always rendered.
    const QString expanded = spec_text.contains(QLatin1Char('{')) ? run(spec_text, true, depth - 1) : spec_text;
    // Covers a missing specification, a bare ":" and nested fields that came out empty.
    if (expanded.isEmpty())
        return value;
    // Built even when only checking, because the constructor does the validation; skipping apply()
    // avoids allocating the padding.
    const Spec spec(expanded);
    return render ? spec.apply(value) : QString();
}

QString Formatter::positional(int index) const
{
    // The index comes from a counter or from plain digits, so it cannot be negative and the upper
    // bound is enough.
    if (index >= m_args.positional.size()) {
        throw FormatError(Kind::BadLookup,
                          QStringLiteral("Replacement index %1 out of range for positional args tuple").arg(index));
    }
    return m_args.positional.at(index);
}

// Looks up the part before the first "." or "[", then follows the remaining steps from left to
// right: "0[2]" is the third character of argument 0.
QString Formatter::resolve(const QString &name)
{
    int pos = 0;
    while (pos < name.size() && name.at(pos) != QLatin1Char('.') && name.at(pos) != QLatin1Char('['))
        ++pos;
    const QString first = name.left(pos);
    QString value;
    // The first part is also empty when the name starts with a step: "{[0]}" takes the next
    // positional argument and then its first character.
    if (first.isEmpty()) {
        if (m_numbering == Numbering::Manual)
            syntax_error(QStringLiteral("cannot switch from manual field specification to automatic field numbering"));
        m_numbering = Numbering::Automatic;
        value = positional(m_next_index++);
    } else if (all_digits(first)) {
        const int index = to_int(first);
        if (m_numbering == Numbering::Automatic)
            syntax_error(QStringLiteral("cannot switch from automatic field numbering to manual field specification"));
        m_numbering = Numbering::Manual;
        value = positional(index);
    } else {
        const auto it = m_args.named.constFind(first);
        if (it == m_args.named.cend()) {
            throw FormatError(Kind::UnknownField,
                              QStringLiteral("Unknown field %1").arg(configtypes::quoted_text(first)), first);
        }
        value = *it;
    }

    // Attribute and index steps, each applied before the next is read.
    const int n = name.size();
    // The first round starts at a "." or "[", where the scan above stopped. Later rounds start
    // behind a "]", where other characters can turn up, as in "0[1]x".
    while (pos < n) {
        const QChar c = name.at(pos);
        if (c == QLatin1Char('.')) {
            const int start = ++pos;
            while (pos < n && name.at(pos) != QLatin1Char('.') && name.at(pos) != QLatin1Char('['))
                ++pos;
            if (pos == start)
                syntax_error(QStringLiteral("Empty attribute in format string"));
            // An attribute always fails, but its name is read first: an empty one is a Syntax
            // error and any other a BadLookup, which the value types word differently.
            throw FormatError(Kind::BadLookup,
                              QStringLiteral("'str' object has no attribute '%1'").arg(name.mid(start, pos - start)));
        }
        if (c != QLatin1Char('['))
            syntax_error(QStringLiteral("Only '.' or '[' may follow ']' in format field specifier"));
        const int close = name.indexOf(QLatin1Char(']'), pos + 1);
        if (close == -1)
            syntax_error(QStringLiteral("Missing ']' in format string"));
        const QString key = name.mid(pos + 1, close - pos - 1);
        if (key.isEmpty())
            syntax_error(QStringLiteral("Empty attribute in format string"));
        // This also refuses "-1", so there is no counting from the end.
        if (!all_digits(key))
            throw FormatError(Kind::BadLookup, QStringLiteral("string indices must be integers"));
        const int index = to_int(key);
        if (index >= value.size())
            throw FormatError(Kind::BadLookup, QStringLiteral("string index out of range"));
        // The result is a one-character text that the next step indexes in turn: on "abc",
        // "[1][0]" gives "b".
        value = value.at(index);
        pos = close + 1;
    }
    return value;
}

// Whether quoted_text() shows the character as it is.
bool printable(uint code)
{
    // The space belongs to Separator_Space and would be refused below, as the no-break space
    // U+00A0 is.
    if (code == ' ')
        return true;
    const QChar::Category category = QChar::category(code);
    switch (category) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

QString escaped(uint code)
{
    if (code <= 0xff)
        return QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
    if (code <= 0xffff)
        return QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
    return QStringLiteral("\\U%1").arg(code, 8, 16, QLatin1Char('0'));
}

}  // namespace tarn::configtypes_format

namespace tarn::configtypes {

using configexc::ValidationError;

QString format_braces(const QString &format, const FormatArgs &args)
{
    return configtypes_format::Formatter(args).run(format, true);
}

void check_braces(const QString &format, const FormatArgs &args)
{
    configtypes_format::Formatter(args).run(format, false);
}

QString quoted_text(const QString &text, bool ascii_only)
{
    const QChar quote = text.contains(QLatin1Char('\'')) && !text.contains(QLatin1Char('"')) ? QLatin1Char('"')
                                                                                             : QLatin1Char('\'');
    QString out(quote);
    for (int pos = 0; pos < text.size();) {
        const auto [code, units] = configtypes_format::code_point_at(text, pos);
        const QString original = text.mid(pos, units);
        pos += units;
        // These cases come before the printable() test because tab, newline and carriage return
        // are control characters and would end up as \x09 and the like.
        if (code == quote.unicode() || code == '\\')
            out += QLatin1Char('\\') + original;
        else if (code == '\t')
            out += QLatin1String("\\t");
        else if (code == '\n')
            out += QLatin1String("\\n");
        else if (code == '\r')
            out += QLatin1String("\\r");
        else if ((ascii_only && code > 0x7e) || !configtypes_format::printable(code) || code == 0x7f)
            out += configtypes_format::escaped(code);
        else
            out += original;
    }
    return out + quote;
}

// ---- FormatString -----------------------------------------------------------------

FormatString::FormatString(QStringList fields, TypeOptions options, QString encoding)
    : BaseType(std::move(options)), m_fields(std::move(fields)), m_encoding(std::move(encoding))
{
    if (!m_encoding.isEmpty())
        require_encoding(m_encoding);
    // Reads m_fields, as `fields` has been moved from. Empty values are enough for checking: known
    // names resolve, and any index step is out of range.
    for (const QString &field : m_fields)
        m_empty_args.named.insert(field, QString());
}

QVariant FormatString::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    const QString text = value.toString();
    if (!m_encoding.isEmpty())
        check_encoding(text, m_encoding);
    try {
        // The arguments hold no positional values, so "{}" and "{0}" fail as BadLookup.
        check_braces(text, m_empty_args);
    } catch (const FormatError &error) {
        // An unknown name is shown quoted and a failed lookup gives its reason, both behind
        // "Invalid placeholder". A syntax error leaves the switch and passes on its own message.
        switch (error.kind()) {
        case FormatError::Kind::UnknownField:
            throw ValidationError(value, QStringLiteral("Invalid placeholder %1").arg(quoted_text(error.field())));
        case FormatError::Kind::BadLookup:
            throw ValidationError(value, QStringLiteral("Invalid placeholder %1").arg(error.text()));
        case FormatError::Kind::Syntax:
            break;
        }
        throw ValidationError(value, error.text());
    }
    return text;
}

// ---- SearchEngineUrl ----------------------------------------------------------------

QVariant SearchEngineUrl::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    const QString text = value.toString();
    static const char *const placeholders[] = {"{}", "{0}", "{semiquoted}", "{unquoted}", "{quoted}"};
    // Searches for these exact spellings, so a text whose only field is "{quoted!r}" is refused
    // here.
    const bool has_placeholder = std::any_of(std::begin(placeholders), std::end(placeholders),
                                             [&text](const char *p) { return text.contains(QLatin1String(p)); });
    if (!has_placeholder)
        throw ValidationError(value, QStringLiteral("must contain \"{}\""));
    // With a single positional value "{}" and "{0}" resolve, while "{1}" or a second "{}" is out
    // of range.
    static const FormatArgs args{
        {QString()},
        {{QStringLiteral("semiquoted"), QString()}, {QStringLiteral("unquoted"), QString()},
         {QStringLiteral("quoted"), QString()}},
    };
    try {
        check_braces(text, args);
    } catch (const FormatError &error) {
        // Malformed texts keep the formatter's message; unknown names and failed lookups share the
        // one below.
        if (error.kind() == FormatError::Kind::Syntax)
            throw ValidationError(value, error.text());
        throw ValidationError(value, QStringLiteral("may not contain {...} (use {{ and }} for literal {/})"));
    }
    return text;
}

}  // namespace tarn::configtypes

namespace tarn::configtypes_format {

const configtypes::TypeRegistration registrations[] = {
    {QStringLiteral("FormatString"),
     [](const configtypes::TypeOptions &options, configtypes::TypeParams &params) -> configtypes::TypePtr {
         const std::optional<QStringList> fields = params.take_string_list(QStringLiteral("fields"));
         // `fields` is mandatory, whereas a missing `encoding` becomes an empty text, which turns
         // the encoding checks off.
         if (!fields) {
             throw configexc::TypeParameterError(QStringLiteral("missing parameter 'fields'"),
                                                 QStringLiteral("fields"));
         }
         return std::make_shared<configtypes::FormatString>(
             *fields, options, params.take_string(QStringLiteral("encoding")).value_or(QString()));
     }},
    {QStringLiteral("SearchEngineUrl"), configtypes::options_only<configtypes::SearchEngineUrl>()},
};

}  // namespace tarn::configtypes_format
