/*
 * Validates and converts configuration values held as QVariant, for a family of types that share
 * one base. Text enters through from_str, which parses it or checks it with to_py; values that
 * already have a type enter through to_py, which returns what the program works with, and to_str
 * turns a value back into text. The to_py methods start with check_basic_obj, which settles null,
 * unset, empty and wrongly typed values before the type's own checks run. Bad values raise
 * ValidationError and bad constructor parameters raise TypeParameterError. Two pieces of
 * process-wide state sit behind this: a cache of string checks and a replaceable source of command
 * completions.
 */
#include "config/configtypes.h"

#include "config/configtypes_cache.h"
#include "config/configtypes_text.h"
#include "utils/error.h"
#include "utils/usertypes.h"
#include "utils/utils.h"

#include <QDate>
#include <QDateTime>
#include <QSet>
#include <QTabWidget>
#include <QTextCodec>

#include <algorithm>
#include <limits>
#include <utility>

namespace tarn::configtypes_detail {

using configexc::ValidationError;
using configtypes::ValueKind;

configtypes::LruCache<QString, bool> &str_cache()
{
    // Created on the first call and then shared by every type object. That works because the
    // cached answer depends on the text alone and not on the options of the type that asks.
    static configtypes::LruCache<QString, bool> cache(QStringLiteral("str validation cache"), 512);
    return cache;
}

bool has_unprintable(const QString &text)
{
    // Tab (0x09) and newline (0x0a) count as unprintable too, so "a\tb" gives true. Code units
    // from 0x80 upwards pass.
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

std::function<configtypes::Completions()> &command_completions_provider()
{
    // Starts out empty, so a caller must test it before calling it, as Command::complete does.
    static std::function<configtypes::Completions()> provider;
    return provider;
}

std::optional<ValueKind> kind_of(const QVariant &value)
{
    // Bool is tested before the numeric kinds, so a bool is reported as Bool and not as Int.
    // Numeric types rely on this to turn true and false away.
    if (value.userType() == QMetaType::Bool)
        return ValueKind::Bool;
    if (configtypes_text::is_integer(value))
        return ValueKind::Int;
    if (configtypes_text::is_float(value))
        return ValueKind::Float;
    if (value.userType() == QMetaType::QString)
        return ValueKind::Str;
    if (configtypes_text::is_list(value))
        return ValueKind::List;
    if (configtypes_text::is_map(value))
        return ValueKind::Dict;
    return std::nullopt;
}

// Maps come in two representations, the ordered one and Qt's own QVariantMap, and each has its own
// emptiness test. A value that is no container gives false, even an empty string; check_basic_obj
// handles those separately.
bool is_empty_container(const QVariant &value)
{
    if (configtypes_text::is_list(value))
        return value.toList().isEmpty();
    if (value.userType() == qMetaTypeId<OrderedMap>())
        return value.value<OrderedMap>().is_empty();
    if (value.userType() == QMetaType::QVariantMap)
        return value.toMap().isEmpty();
    return false;
}

// Negative, zero or positive as a is below, equal to or above b (integers
// compared exactly, anything else as doubles).
int compare_numbers(const QVariant &a, const QVariant &b)
{
    // Doubles hold integers exactly only up to 2^53. Compared as doubles, 9007199254740993 and
    // 9007199254740992 would come out equal; compared here as qint64 they give 1. A mixed pair
    // such as 3 and 3.5 takes the double path and gives -1.
    if (configtypes_text::is_integer(a) && configtypes_text::is_integer(b)) {
        const qint64 x = a.toLongLong();
        const qint64 y = b.toLongLong();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const double x = a.toDouble();
    const double y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}

// An integer as int when it fits, else as qlonglong.
QVariant int_variant(qint64 value)
{
    // The metatype of the result depends on its size: 2147483647 is stored as int, 2147483648 as
    // qlonglong. Code that reads the value back should test for both or use toLongLong().
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
        return QVariant(static_cast<int>(value));
    return QVariant(static_cast<qlonglong>(value));
}

// A decimal integer with optional sign and surrounding blanks.
std::optional<qint64> parse_int(const QString &text)
{
    // The pattern limits input to ASCII digits, so " +42 " is accepted while "4 2", "0x10" and an
    // empty text are not.
    static const QRegularExpression pattern(QStringLiteral("\\A\\s*[+-]?[0-9]+\\s*\\z"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    // Digits that match the pattern can still exceed the range: "9223372036854775808" is one above
    // the largest qint64, so the conversion fails and the result is nullopt instead of a wrapped
    // number.
    if (!ok)
        return std::nullopt;
    return value;
}

// A decimal number with optional sign, fraction and exponent and
// surrounding blanks.
std::optional<double> parse_float(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A\\s*[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?\\s*\\z"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QTextCodec *codec_for(const QString &name)
{
    // Gives nullptr for an empty or unknown name. The codec belongs to Qt, so callers must not
    // delete it.
    return name.isEmpty() ? nullptr : QTextCodec::codecForName(name.toLatin1());
}

configtypes::ValidValues fixed_values(const QStringList &values)
{
    QVector<configtypes::ValidValues::Item> items;
    // The null description marks a value as having none; the ValidValues constructor tests for
    // null and stores no entry for it.
    for (const QString &value : values)
        items.append({value, QString()});
    return configtypes::ValidValues(items);
}

// Lets a derived constructor build its StringParams inside the initializer list, where separate
// assignments are not possible.
configtypes::StringParams params_with_values(configtypes::ValidValues values)
{
    configtypes::StringParams params;
    params.valid_values = std::move(values);
    return params;
}

}  // namespace tarn::configtypes_detail

namespace tarn::configtypes {

using configexc::TypeParameterError;
using configexc::ValidationError;

// ---- ValidValues ----------------------------------------------------------------------

ValidValues::ValidValues(std::initializer_list<Item> items, bool generate_docs)
    : ValidValues(QVector<Item>(items), generate_docs)
{
}

ValidValues::ValidValues(const QVector<Item> &items, bool generate_docs)
    : m_generate_docs(generate_docs)
{
    // The check makes sure that a ValidValues object built from items holds at least one value. A
    // type without restrictions carries no ValidValues at all instead of an empty one.
    if (items.isEmpty())
        throw TypeParameterError(QStringLiteral("ValidValues with no values makes no sense!"),
                                 QStringLiteral("valid_values"));
    for (const Item &item : items) {
        m_values.append(item.value);
        // The test is for null and not for empty, so a description given as an empty but non-null
        // string is still stored.
        if (!item.description.isNull())
            m_descriptions.insert(item.value, item.description);
    }
}

// Each item may take one of three shapes: a plain string, a map with one entry, or a list of two.
// For example ["a", {"b": "text"}, ["c", null]] gives the values a, b and c in that order, and
// just b has a description.
ValidValues ValidValues::from_variant(const QVariant &items, const QString &parameter)
{
    if (!configtypes_text::is_list(items)) {
        throw TypeParameterError(
            QStringLiteral("%1 must be a list, not %2").arg(parameter, value_kind_name(items)), parameter);
    }
    // An invalid QVariant stands for null here. Its toString() is a null QString, which the
    // constructor reads as "no description", so null needs no branch of its own below.
    const auto text_or_null = [](const QVariant &v) {
        return v.userType() == QMetaType::QString || !v.isValid();
    };
    QVector<Item> result;
    for (const QVariant &item : items.toList()) {
        if (item.userType() == QMetaType::QString) {
            result.append({item.toString(), QString()});
            continue;
        }
        const OrderedMap map = configtypes_text::to_ordered_map(item);
        if (map.size() == 1 && text_or_null(map.values().constFirst())) {
            result.append({map.keys().constFirst(), map.values().constFirst().toString()});
            continue;
        }
        if (configtypes_text::is_list(item)) {
            const QVariantList pair = item.toList();
            if (pair.size() == 2 && pair.at(0).userType() == QMetaType::QString && text_or_null(pair.at(1))) {
                result.append({pair.at(0).toString(), pair.at(1).toString()});
                continue;
            }
        }
        // Reached when no shape fits, for example a map with two entries, a list of three, or a
        // pair whose second part is a number. One bad item rejects the whole list.
        throw TypeParameterError(
            QStringLiteral("Invalid item %1 in %2").arg(configexc::value_text(item), parameter), parameter);
    }
    // An empty list passes through the loop untouched and is refused by the ValidValues
    // constructor, whose error names valid_values and not the parameter passed in here.
    return ValidValues(result);
}

// ---- Kinds and shared checks --------------------------------------------------------------

QString kind_name(ValueKind kind)
{
    // With no default branch, compiler switch warnings can point out an enumerator that was added
    // without a name. The return after the switch covers values outside the enumeration.
    switch (kind) {
    case ValueKind::Str: return QStringLiteral("str");
    case ValueKind::Int: return QStringLiteral("int");
    case ValueKind::Float: return QStringLiteral("float");
    case ValueKind::Bool: return QStringLiteral("bool");
    case ValueKind::List: return QStringLiteral("list");
    case ValueKind::Dict: return QStringLiteral("dict");
    }
    return QString();
}

QString value_kind_name(const QVariant &value)
{
    // Null is answered first because an invalid QVariant has no type to name.
    if (!value.isValid())
        return QStringLiteral("null");
    if (const std::optional<ValueKind> kind = configtypes_detail::kind_of(value))
        return kind_name(*kind);
    // These types have no ValueKind, so no type accepts them through check_basic_obj, but error
    // messages still need a readable name for them.
    switch (value.userType()) {
    case QMetaType::QDate: return QStringLiteral("date");
    case QMetaType::QDateTime: return QStringLiteral("datetime");
    case QMetaType::QByteArray: return QStringLiteral("bytes");
    default: return QString::fromLatin1(value.typeName());
    }
}

std::optional<bool> boolean_state(const QString &text)
{
    static const QHash<QString, bool> states{
        {QStringLiteral("1"), true},  {QStringLiteral("yes"), true},  {QStringLiteral("true"), true},
        {QStringLiteral("on"), true}, {QStringLiteral("0"), false},   {QStringLiteral("no"), false},
        {QStringLiteral("false"), false}, {QStringLiteral("off"), false},
    };
    // The lookup is case-sensitive, so "Yes" gives nullopt. Callers have to lowercase the text
    // first, as Bool::from_str does.
    const auto it = states.constFind(text);
    if (it == states.cend())
        return std::nullopt;
    return *it;
}

bool encoding_known(const QString &name)
{
    return configtypes_detail::codec_for(name) != nullptr;
}

// For use while a type is being constructed, where a bad name is a parameter error. Once it has
// passed, check_encoding can count on finding the codec.
void require_encoding(const QString &name, const QString &parameter)
{
    if (!encoding_known(name))
        throw TypeParameterError(QStringLiteral("Unknown encoding %1").arg(name), parameter);
}

void check_encoding(const QString &value, const QString &encoding)
{
    QTextCodec *codec = configtypes_detail::codec_for(encoding);
    // A missing codec is a programming error here and not a validation error: the user's value is
    // not at fault, since String's constructor has already passed the name through
    // require_encoding.
    if (!codec)
        throw ProgrammingError(QStringLiteral("Unknown encoding %1").arg(encoding));
    int position = 0;
    // i counts UTF-16 code units while position counts characters. A surrogate pair moves i by two
    // and position by one, so the position in the message matches what a reader would count.
    for (int i = 0; i < value.size(); ++i, ++position) {
        const bool pair = value.at(i).isHighSurrogate() && i + 1 < value.size()
            && value.at(i + 1).isLowSurrogate();
        const QString character = value.mid(i, pair ? 2 : 1);
        // Characters are tested one at a time so that the message can name the first one that
        // fails. With an ASCII encoding, "aé" fails at position 1 and is reported as U+00E9, the
        // code being padded to four digits.
        if (!codec->canEncode(character)) {
            const uint code = pair ? QChar::surrogateToUcs4(value.at(i), value.at(i + 1))
                                   : value.at(i).unicode();
            const QString code_text = QString::number(code, 16).toUpper().rightJustified(4, QLatin1Char('0'));
            throw ValidationError(
                value, QStringLiteral("'%1' contains non-%2 characters: can't encode character '%3' (U+%4) "
                                      "in position %5")
                           .arg(value, encoding, character, code_text, QString::number(position)));
        }
        if (pair)
            ++i;
    }
}

void check_large_chars(const QString &text, const QVariant &container)
{
    // Matches any surrogate code unit, whether alone or in a pair, so each character above U+FFFF
    // is refused. The error carries the container, not the text, as the offending value.
    const bool large = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
    if (large)
        throw ValidationError(container, QStringLiteral("may not contain surrogate escapes!"));
}

CacheInfo str_validation_cache_info()
{
    return configtypes_detail::str_cache().info();
}

void str_validation_cache_clear()
{
    configtypes_detail::str_cache().clear();
}

void set_command_completions_provider(std::function<Completions()> provider)
{
    // Replaces the earlier provider. Passing an empty function switches it off, and
    // Command::complete then offers an empty list.
    configtypes_detail::command_completions_provider() = std::move(provider);
}

// ---- BaseType -----------------------------------------------------------------------

BaseType::BaseType(TypeOptions options, std::optional<ValidValues> valid_values)
    : m_options(std::move(options)), m_valid_values(std::move(valid_values))
{
}

BaseType::~BaseType() = default;

const ValidValues *BaseType::get_valid_values() const
{
    return own_valid_values();
}

// to_py runs here for its checks and its result is dropped; the text itself comes back, or null if
// it is empty. A MappingType given "TOP" therefore keeps "TOP" as its value, and the mapped value
// appears when to_py is called later. Types whose text needs parsing override this method.
QVariant BaseType::from_str(const QString &text) const
{
    check_basic_str(text);
    to_py(text);
    if (text.isEmpty())
        return QVariant();
    return text;
}

// Nothing is checked or converted at this point; the caller still has to pass the value through
// to_py.
QVariant BaseType::from_obj(const QVariant &value) const
{
    return value;
}

QString BaseType::to_str(const QVariant &value) const
{
    if (!value.isValid())
        return QString();
    // A value that is not a string means that the caller used the wrong type object or that a
    // subclass did not handle its own kind, so this is a ProgrammingError. Subclasses convert
    // their own kinds first and leave null and strings to this method.
    if (value.userType() != QMetaType::QString) {
        throw ProgrammingError(QStringLiteral("%1.to_str needs a string, not %2")
                                   .arg(get_name(), value_kind_name(value)));
    }
    return value.toString();
}

QString BaseType::to_doc(const QVariant &value, int) const
{
    const QString text = to_str(value);
    if (text.isEmpty())
        return QStringLiteral("empty");
    QString escaped = tarn::html_escape(text);
    // An unescaped "]" would close the bracket that "pass:[" opens and cut the value short. The
    // text "a]b" becomes "+pass:[a\]b]+".
    escaped.replace(QLatin1Char(']'), QLatin1String("\\]"));
    return QStringLiteral("+pass:[%1]+").arg(escaped);
}

// Explicit completions from the options win over the valid values. The result is nullopt, as
// opposed to an empty list, when the type has neither.
std::optional<Completions> BaseType::complete() const
{
    if (m_options.completions)
        return m_options.completions;
    if (!m_valid_values)
        return std::nullopt;
    Completions result;
    for (const QString &value : *m_valid_values)
        result.append({value, m_valid_values->description(value)});
    return result;
}

// The first gate for to_py. A filled result means the value is settled and the caller must return
// it as it is; nullopt means that the value is present, has an accepted kind and still needs the
// type's own checks. A filled result can hold an invalid QVariant, which is how null is returned,
// so callers test the optional and not the QVariant.
std::optional<QVariant> BaseType::check_basic_obj(const QVariant &value,
                                                  std::initializer_list<ValueKind> kinds) const
{
    // The unset marker passes before the null and kind tests, since it would otherwise be refused
    // as a wrong kind even where the value may be left unset.
    if (usertypes::is_unset(value))
        return value;
    const auto accepts = [&kinds](ValueKind kind) {
        return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    };
    const std::optional<ValueKind> kind = configtypes_detail::kind_of(value);
    // An empty list or map counts as null, but just for a type that accepts that kind. An empty
    // list given to a String falls through to the kind check and is reported as a list, which says
    // more than "may not be null!".
    const bool empty_container = kind && (*kind == ValueKind::List || *kind == ValueKind::Dict)
        && accepts(*kind) && configtypes_detail::is_empty_container(value);
    if (!value.isValid() || empty_container) {
        if (none_ok())
            return QVariant();
        throw ValidationError(value, QStringLiteral("may not be null!"));
    }
    if (!kind || !accepts(*kind)) {
        QStringList names;
        for (const ValueKind accepted : kinds)
            names.append(kind_name(accepted));
        throw ValidationError(value, QStringLiteral("expected a value of type %1 but got %2.")
                                         .arg(names.join(QStringLiteral(" or ")), value_kind_name(value)));
    }
    if (*kind == ValueKind::Str) {
        const QString text = value.toString();
        // Must come before the empty test: it throws for an empty text when none_ok() is false, so
        // the return below is reached just where null is allowed.
        check_basic_str(text);
        if (text.isEmpty())
            return QVariant();
    }
    return std::nullopt;
}

void BaseType::check_basic_str(const QString &text) const
{
    // Empty text is handled without touching the cache, because the answer depends on this type's
    // none_ok() and the cache is shared between types.
    if (text.isEmpty()) {
        if (!none_ok())
            throw ValidationError(text, QStringLiteral("may not be empty!"));
        return;
    }
    if (configtypes_detail::str_cache().get_or_compute(text, configtypes_detail::has_unprintable))
        throw ValidationError(text, QStringLiteral("may not contain unprintable chars!"));
}

void BaseType::check_valid_values(const QString &value) const
{
    // A type without valid values accepts every text here. The message lists the whole set so that
    // the user can pick from it.
    if (m_valid_values && !m_valid_values->contains(value)) {
        throw ValidationError(value, QStringLiteral("valid values: %1")
                                         .arg(m_valid_values->values().join(QStringLiteral(", "))));
    }
}

// ---- Strings --------------------------------------------------------------------------

String::String(TypeOptions options, StringParams params)
    : BaseType(std::move(options), params.valid_values), m_params(std::move(params))
{
    // The base class is initialized before m_params, so params.valid_values is copied while params
    // is still intact and the move happens afterwards. The checks below read m_params because
    // params has been moved from by then.
    const auto &p = m_params;
    if (p.minlen && *p.minlen < 1) {
        throw TypeParameterError(QStringLiteral("minlen (%1) needs to be >= 1!").arg(*p.minlen),
                                 QStringLiteral("minlen"));
    }
    if (p.maxlen && *p.maxlen < 1) {
        throw TypeParameterError(QStringLiteral("maxlen (%1) needs to be >= 1!").arg(*p.maxlen),
                                 QStringLiteral("maxlen"));
    }
    // Equal limits are allowed and fix the length: minlen 3 with maxlen 3 accepts exactly three
    // characters.
    if (p.minlen && p.maxlen && *p.maxlen < *p.minlen) {
        throw TypeParameterError(
            QStringLiteral("minlen (%1) needs to be <= maxlen (%2)!").arg(*p.minlen).arg(*p.maxlen),
            QStringLiteral("maxlen"));
    }
    if (!p.encoding.isEmpty())
        require_encoding(p.encoding);
    if (!p.regex.isEmpty()) {
        // The anchored pattern has to match the whole text. With the regex "[a-z]", "a" passes and
        // "ab" does not, while an unanchored search would accept both.
        m_regex = QRegularExpression(QRegularExpression::anchoredPattern(p.regex));
        if (!m_regex.isValid()) {
            throw TypeParameterError(QStringLiteral("Invalid regex %1: %2").arg(p.regex, m_regex.errorString()),
                                     QStringLiteral("regex"));
        }
    }
}

// The checks run from general to specific and the first failure throws, so a value with several
// problems reports just one. On success the text is returned unchanged.
QVariant String::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    const QString text = value.toString();
    if (!m_params.encoding.isEmpty())
        check_encoding(text, m_params.encoding);
    check_valid_values(text);
    // Split into code points so that a forbidden character above U+FFFF is searched for as a
    // whole. Testing UTF-16 units would also hit other characters that share one of its
    // surrogates.
    const QVector<uint> forbidden = m_params.forbidden.toUcs4();
    const bool has_forbidden = std::any_of(forbidden.cbegin(), forbidden.cend(), [&text](uint c) {
        return text.contains(QString::fromUcs4(&c, 1));
    });
    if (has_forbidden) {
        throw ValidationError(value, QStringLiteral("may not contain the chars '%1'").arg(m_params.forbidden));
    }
    // text.size() would count a character above U+FFFF as two, which would make the limits
    // disagree with the number of characters the user typed.
    const int length = codepoint_count(text);
    if (m_params.minlen && length < *m_params.minlen)
        throw ValidationError(value, QStringLiteral("must be at least %1 chars long!").arg(*m_params.minlen));
    if (m_params.maxlen && length > *m_params.maxlen)
        throw ValidationError(value, QStringLiteral("must be at most %1 chars long!").arg(*m_params.maxlen));
    if (!m_params.regex.isEmpty() && !m_regex.match(text).hasMatch())
        throw ValidationError(value, QStringLiteral("does not match %1").arg(m_params.regex));
    return text;
}

QVariant UniqueCharString::to_py(const QVariant &value) const
{
    const QVariant result = String::to_py(value);
    // String::to_py can also return null or the unset marker, and neither has characters to
    // compare.
    if (result.userType() != QMetaType::QString)
        return result;
    const QVector<uint> chars = result.toString().toUcs4();
    // The set drops repeats, so a smaller size reveals a duplicate: "abca" has four characters but
    // three distinct ones and is refused. Code points are compared because two different emoji can
    // share a surrogate.
    const QSet<uint> distinct(chars.cbegin(), chars.cend());
    if (distinct.size() != chars.size())
        throw ValidationError(value, QStringLiteral("String contains duplicate values!"));
    return result;
}

VerticalPosition::VerticalPosition(TypeOptions options)
    : String(std::move(options),
             configtypes_detail::params_with_values(
                 configtypes_detail::fixed_values({QStringLiteral("top"), QStringLiteral("bottom")})))
{
}

// The descriptions come back out through BaseType::complete, next to the value they explain.
NewTabPosition::NewTabPosition(TypeOptions options)
    : String(std::move(options), configtypes_detail::params_with_values(ValidValues{
                                     {QStringLiteral("prev"), QStringLiteral("Before the current tab.")},
                                     {QStringLiteral("next"), QStringLiteral("After the current tab.")},
                                     {QStringLiteral("first"), QStringLiteral("At the beginning.")},
                                     {QStringLiteral("last"), QStringLiteral("At the end.")},
                                 }))
{
}

LogLevel::LogLevel(TypeOptions options)
    : String(std::move(options),
             configtypes_detail::params_with_values(configtypes_detail::fixed_values(
                 {QStringLiteral("vdebug"), QStringLiteral("debug"), QStringLiteral("info"),
                  QStringLiteral("warning"), QStringLiteral("error"), QStringLiteral("critical")})))
{
}

void StatusbarWidget::check_valid_values(const QString &value) const
{
    // Free text has no fixed list to be found in, so "text:hello" skips the lookup, as does a bare
    // "text:". Without the colon, "text" has to be a listed value. The other checks in
    // String::to_py still apply to such text.
    if (value.startsWith(QLatin1String("text:")))
        return;
    String::check_valid_values(value);
}

// ---- MappingType ----------------------------------------------------------------------

MappingType::MappingType(TypeOptions options, QVector<MappingEntry> mapping)
    : BaseType(std::move(options), [&mapping] {
          // The lambda runs at once, because the base class needs its ValidValues before the
          // constructor body starts. It reads mapping by reference and does not move from it, as
          // the body goes through the same entries again.
          QVector<ValidValues::Item> items;
          for (const MappingEntry &entry : mapping)
              items.append({entry.key, entry.description});
          return ValidValues(items);
      }())
{
    // Keys have to be lowercase. to_py lowercases its input before the lookup, so an entry such as
    // "Top" could not be reached.
    for (const MappingEntry &entry : mapping)
        m_mapping.insert(entry.key, entry.code_value);
}

QVariant MappingType::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    const QString key = value.toString().toLower();
    // Comes before the lookup because value() answers an unknown key with an invalid QVariant,
    // which would look the same as null.
    check_valid_values(key);
    return m_mapping.value(key);
}

// "none" maps to an invalid QVariant, so to_py returns the same result for it as for an allowed
// null. Callers can treat both as "no gradient".
ColorSystem::ColorSystem(TypeOptions options)
    : MappingType(std::move(options),
                  {
                      {QStringLiteral("rgb"), QVariant::fromValue(QColor::Rgb),
                       QStringLiteral("Interpolate in the RGB color system.")},
                      {QStringLiteral("hsv"), QVariant::fromValue(QColor::Hsv),
                       QStringLiteral("Interpolate in the HSV color system.")},
                      {QStringLiteral("hsl"), QVariant::fromValue(QColor::Hsl),
                       QStringLiteral("Interpolate in the HSL color system.")},
                      {QStringLiteral("none"), QVariant(), QStringLiteral("Don't show a gradient.")},
                  })
{
}

IgnoreCase::IgnoreCase(TypeOptions options)
    : MappingType(std::move(options),
                  {
                      {QStringLiteral("always"), QVariant::fromValue(usertypes::IgnoreCase::always),
                       QStringLiteral("Search case-insensitively.")},
                      {QStringLiteral("never"), QVariant::fromValue(usertypes::IgnoreCase::never),
                       QStringLiteral("Search case-sensitively.")},
                      {QStringLiteral("smart"), QVariant::fromValue(usertypes::IgnoreCase::smart),
                       QStringLiteral("Search case-sensitively if there are capital characters.")},
                  })
{
}

// Qt names the sides of a tab widget by compass points, so "top" becomes North and "left" becomes
// West. The null descriptions leave the completions with bare values.
Position::Position(TypeOptions options)
    : MappingType(std::move(options),
                  {
                      {QStringLiteral("top"), QVariant::fromValue(QTabWidget::North), QString()},
                      {QStringLiteral("bottom"), QVariant::fromValue(QTabWidget::South), QString()},
                      {QStringLiteral("left"), QVariant::fromValue(QTabWidget::West), QString()},
                      {QStringLiteral("right"), QVariant::fromValue(QTabWidget::East), QString()},
                  })
{
}

// The values are wrapped as Qt::Alignment and not as the plain enum, so readers must extract that
// same type from the QVariant. AlignCenter centres both ways, while the other two set just the
// horizontal side.
TextAlignment::TextAlignment(TypeOptions options)
    : MappingType(std::move(options),
                  {
                      {QStringLiteral("left"), QVariant::fromValue(Qt::Alignment(Qt::AlignLeft)), QString()},
                      {QStringLiteral("right"), QVariant::fromValue(Qt::Alignment(Qt::AlignRight)), QString()},
                      {QStringLiteral("center"), QVariant::fromValue(Qt::Alignment(Qt::AlignCenter)), QString()},
                  })
{
}

// Qt speaks of left and right tabs even for a vertical bar, where they mean above and below; the
// descriptions spell this out for the user.
SelectOnRemove::SelectOnRemove(TypeOptions options)
    : MappingType(std::move(options),
                  {
                      {QStringLiteral("prev"), QVariant::fromValue(QTabBar::SelectLeftTab),
                       QStringLiteral("Select the tab which came before the closed one (left in horizontal, "
                                      "above in vertical).")},
                      {QStringLiteral("next"), QVariant::fromValue(QTabBar::SelectRightTab),
                       QStringLiteral("Select the tab which came after the closed one (right in horizontal, "
                                      "below in vertical).")},
                      {QStringLiteral("last-used"), QVariant::fromValue(QTabBar::SelectPreviousTab),
                       QStringLiteral("Select the previously selected tab.")},
                  })
{
}

// ---- Booleans -------------------------------------------------------------------------

Bool::Bool(TypeOptions options)
    : Bool(std::move(options), ValidValues({{QStringLiteral("true"), QString()}, {QStringLiteral("false"), QString()}},
                                           /*generate_docs=*/false))
{
}

// Lets a subclass widen the list of values, as BoolAsk does to add "ask".
Bool::Bool(TypeOptions options, ValidValues valid_values)
    : BaseType(std::move(options), std::move(valid_values))
{
}

// Accepts more spellings than the two listed values: "YES" is lowercased to "yes" and gives true,
// and "0" gives false. Blanks are not trimmed, so " yes" is refused. The result is already a
// checked bool, so to_py is not needed.
QVariant Bool::from_str(const QString &text) const
{
    check_basic_str(text);
    if (text.isEmpty())
        return QVariant();
    const std::optional<bool> state = boolean_state(text.toLower());
    if (!state)
        throw ValidationError(text, QStringLiteral("must be a boolean!"));
    return *state;
}

QVariant Bool::to_py(const QVariant &value) const
{
    // Accepts a real bool and not its spellings: the string "true" and the integer 1 are refused
    // here. Text has to go through from_str.
    if (const auto early = check_basic_obj(value, {ValueKind::Bool}))
        return *early;
    return value.toBool();
}

QString Bool::to_str(const QVariant &value) const
{
    // Writes "true" or "false" whichever spelling was read, so a value entered as "on" comes back
    // as "true". Null and strings go to the base class.
    if (value.userType() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return BaseType::to_str(value);
}

BoolAsk::BoolAsk(TypeOptions options)
    : Bool(std::move(options), configtypes_detail::fixed_values({QStringLiteral("true"), QStringLiteral("false"),
                                                                 QStringLiteral("ask")}))
{
}

QVariant BoolAsk::from_str(const QString &text) const
{
    // Tested before Bool::from_str, which would refuse the word as no boolean. "ASK" is normalized
    // to "ask", so later code can compare against one spelling.
    if (text.compare(QLatin1String("ask"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("ask");
    return Bool::from_str(text);
}

QVariant BoolAsk::to_py(const QVariant &value) const
{
    // Has to precede Bool::to_py, whose kind check accepts no strings. Other strings still reach
    // it and are refused there.
    if (value.userType() == QMetaType::QString
        && value.toString().compare(QLatin1String("ask"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("ask");
    }
    return Bool::to_py(value);
}

QString BoolAsk::to_str(const QVariant &value) const
{
    if (value.userType() == QMetaType::QString
        && value.toString().compare(QLatin1String("ask"), Qt::CaseInsensitive) == 0) {
        return QStringLiteral("ask");
    }
    return Bool::to_str(value);
}

// ---- Numbers --------------------------------------------------------------------------

NumericType::NumericType(TypeOptions options, NumericBounds bounds)
    : BaseType(std::move(options)), m_bounds(std::move(bounds))
{
    // An invalid QVariant stands for "no limit", so the order is checked just when both limits are
    // given. Equal limits are allowed and leave one permitted number.
    if (m_bounds.minval.isValid() && m_bounds.maxval.isValid()
        && configtypes_detail::compare_numbers(m_bounds.maxval, m_bounds.minval) < 0) {
        throw TypeParameterError(QStringLiteral("minval (%1) needs to be <= maxval (%2)!")
                                     .arg(number_text(m_bounds.minval), number_text(m_bounds.maxval)),
                                 QStringLiteral("maxval"));
    }
}

QString NumericType::to_str(const QVariant &value) const
{
    // An optional without a kind compares unequal to both constants, so null falls through to the
    // base class and becomes a null string.
    const std::optional<ValueKind> kind = configtypes_detail::kind_of(value);
    if (kind == ValueKind::Int || kind == ValueKind::Float)
        return number_text(value);
    return BaseType::to_str(value);
}

// Both limits are inclusive: with a minimum of 1, the number 1 passes and 0 throws. The suffix
// goes into the message alone, so that a percentage limit reads "must be 1% or bigger!".
void NumericType::check_bounds(const QVariant &number, const QString &suffix) const
{
    if (!number.isValid() || usertypes::is_unset(number))
        return;
    if (m_bounds.minval.isValid() && configtypes_detail::compare_numbers(number, m_bounds.minval) < 0) {
        throw ValidationError(number, QStringLiteral("must be %1%2 or bigger!")
                                          .arg(number_text(m_bounds.minval), suffix));
    }
    if (m_bounds.maxval.isValid() && configtypes_detail::compare_numbers(number, m_bounds.maxval) > 0) {
        throw ValidationError(number, QStringLiteral("must be %1%2 or smaller!")
                                          .arg(number_text(m_bounds.maxval), suffix));
    }
    // Separate from the range because a range cannot leave out a number in its middle: limits of
    // -5 and 5 admit 0, and zero_ok set to false takes it out again.
    if (!m_bounds.zero_ok && number.toDouble() == 0)
        throw ValidationError(number, QStringLiteral("must not be 0!"));
}

Int::Int(TypeOptions options, NumericBounds bounds) : NumericType(std::move(options), std::move(bounds)) {}

QVariant Int::from_str(const QString &text) const
{
    check_basic_str(text);
    if (text.isEmpty())
        return QVariant();
    const std::optional<qint64> number = configtypes_detail::parse_int(text);
    if (!number)
        throw ValidationError(text, QStringLiteral("must be an integer!"));
    const QVariant value = configtypes_detail::int_variant(*number);
    // Parsing proves just that the text is an integer; this call applies the limits. Its result is
    // dropped because value already has the same form.
    to_py(value);
    return value;
}

QVariant Int::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Int}))
        return *early;
    check_bounds(value);
    // Brings other integer types to int or qlonglong, so equal numbers are stored alike.
    return configtypes_detail::int_variant(value.toLongLong());
}

Float::Float(TypeOptions options, NumericBounds bounds) : NumericType(std::move(options), std::move(bounds)) {}

QVariant Float::from_str(const QString &text) const
{
    check_basic_str(text);
    if (text.isEmpty())
        return QVariant();
    const std::optional<double> number = configtypes_detail::parse_float(text);
    if (!number)
        throw ValidationError(text, QStringLiteral("must be a float!"));
    // Called for its limit checks; the parsed double is what gets returned.
    to_py(*number);
    return *number;
}

QVariant Float::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Int, ValueKind::Float}))
        return *early;
    // The limits are checked on the original value, so an integer is still compared exactly with
    // integer limits. The conversion to double comes afterwards, and an integer 3 is returned as
    // 3.0.
    check_bounds(value);
    return value.toDouble();
}

Perc::Perc(TypeOptions options, NumericBounds bounds) : NumericType(std::move(options), std::move(bounds)) {}

QVariant Perc::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Float, ValueKind::Int, ValueKind::Str}))
        return *early;
    QVariant number = value;
    if (value.userType() == QMetaType::QString) {
        QString text = value.toString();
        // Removes every trailing percent sign, so "50", "50%" and "50%%" all give 50.0. A lone "%"
        // leaves an empty text, which the parser refuses.
        while (text.endsWith(QLatin1Char('%')))
            text.chop(1);
        const std::optional<double> parsed = configtypes_detail::parse_float(text);
        if (!parsed)
            throw ValidationError(text, QStringLiteral("must be a valid number!"));
        number = *parsed;
    } else if (configtypes_text::is_integer(value)) {
        // Integers stay integers and text becomes a double, so 50 and "50%" produce equal numbers
        // with different metatypes.
        number = configtypes_detail::int_variant(value.toLongLong());
    } else {
        number = value.toDouble();
    }
    check_bounds(number, QStringLiteral("%"));
    return number;
}

QString Perc::to_str(const QVariant &value) const
{
    // Puts back the sign that to_py removed. A string goes to the base class and is returned as it
    // was written, with or without the sign.
    const std::optional<ValueKind> kind = configtypes_detail::kind_of(value);
    if (kind == ValueKind::Int || kind == ValueKind::Float)
        return number_text(value) + QLatin1Char('%');
    return BaseType::to_str(value);
}

PercOrInt::PercOrInt(TypeOptions options, PercOrIntParams params)
    : NumericType(std::move(options), std::move(params.ints)),
      m_minperc(std::move(params.minperc)),
      m_maxperc(std::move(params.maxperc))
{
    // Percentages have their own limits beside the integer limits in the base class, and each pair
    // is checked for order on its own. The moves above each take a different member of params, so
    // none reads one already moved from.
    if (m_minperc.isValid() && m_maxperc.isValid()
        && configtypes_detail::compare_numbers(m_maxperc, m_minperc) < 0) {
        throw TypeParameterError(QStringLiteral("minperc (%1) needs to be <= maxperc (%2)!")
                                     .arg(number_text(m_minperc), number_text(m_maxperc)),
                                 QStringLiteral("maxperc"));
    }
}

QVariant PercOrInt::from_str(const QString &text) const
{
    check_basic_str(text);
    if (text.isEmpty())
        return QVariant();
    // A percentage stays a string, because the sign is what tells it from an absolute number
    // later: "50%" remains "50%" while "50" becomes the integer 50.
    if (text.endsWith(QLatin1Char('%'))) {
        to_py(text);
        return text;
    }
    const std::optional<qint64> number = configtypes_detail::parse_int(text);
    if (!number)
        throw ValidationError(text, QStringLiteral("must be integer or percentage!"));
    const QVariant value = configtypes_detail::int_variant(*number);
    to_py(value);
    return value;
}

QVariant PercOrInt::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Int, ValueKind::Str}))
        return *early;
    if (value.userType() != QMetaType::QString) {
        // The base class limits and the zero rule apply to plain integers alone; percentages are
        // compared with m_minperc and m_maxperc below.
        check_bounds(value);
        return configtypes_detail::int_variant(value.toLongLong());
    }
    const QString text = value.toString();
    if (!text.endsWith(QLatin1Char('%')))
        throw ValidationError(value, QStringLiteral("needs to end with % or be an integer"));
    // Just one sign is removed and the rest must be an integer, so "50%" gives 50 while "50%%" and
    // "12.5%" are refused. Perc is more lenient on both.
    const std::optional<qint64> perc = configtypes_detail::parse_int(text.chopped(1));
    if (!perc)
        throw ValidationError(value, QStringLiteral("invalid percentage!"));
    if (m_minperc.isValid() && configtypes_detail::compare_numbers(QVariant(*perc), m_minperc) < 0)
        throw ValidationError(value, QStringLiteral("must be %1% or more!").arg(number_text(m_minperc)));
    if (m_maxperc.isValid() && configtypes_detail::compare_numbers(QVariant(*perc), m_maxperc) > 0)
        throw ValidationError(value, QStringLiteral("must be %1% or less!").arg(number_text(m_maxperc)));
    return text;
}

// ---- Commands -------------------------------------------------------------------------

QVariant Command::to_py(const QVariant &value) const
{
    // Just the basic string checks are made. Whether the command exists or has valid arguments is
    // not looked at here.
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    return value.toString();
}

std::optional<Completions> Command::complete() const
{
    // Completions set in the options take precedence over the shared provider.
    if (completions())
        return completions();
    const auto &provider = configtypes_detail::command_completions_provider();
    // Without a provider the result is a filled optional with an empty list, unlike
    // BaseType::complete, which returns nullopt when it has nothing. The provider is called anew
    // each time, so the list can follow changes in the commands.
    return provider ? provider() : Completions();
}

}  // namespace tarn::configtypes
