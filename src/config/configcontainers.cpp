/*
 * Builds, checks and formats option values that hold several elements, leaving the elements
 * themselves to the element types they were given. Typed text is read as YAML and run through the
 * type's own to_py, but from_str returns the plain value, so to_py is called again when the code
 * value is needed. Subclasses such as FlagList, ShellCommand and Padding let the base to_py do the
 * general checks first and then add their own rules to its result. The unset marker passes through
 * these layers unchanged, and errors carry the whole value rather than the element at fault. A
 * table at the top links type names to the functions that construct the types.
 */
#include "config/configcontainers.h"

#include "config/configtypes_text.h"
#include "utils/error.h"
#include "utils/usertypes.h"
#include "utils/yaml.h"

#include <algorithm>
#include <utility>

namespace tarn::configcontainers {

using configexc::ValidationError;

// The text typed for a list or map, read as YAML flow text. Reading stops
// at the first list or map nested deeper than values may be.
QVariant read_yaml(const QString &text)
{
    // Nesting that is too deep gets an exception of its own because ListOrValue::from_str must
    // tell it apart from text that is simply not a list.
    try {
        return yaml_load(text, configexc::max_value_depth);
    } catch (const YamlNestingError &) {
        throw configexc::NestingError(text);
    } catch (const YamlError &error) {
        throw ValidationError(text, error.text());
    }
}

// A list or map typed after :set: empty text is null, anything else YAML
// flow text that `type` must accept.
QVariant from_yaml_text(const configtypes::BaseType &type, const QString &text)
{
    // Null is returned without asking the type, so a caller that must refuse empty text has to do
    // so beforehand; both from_str callers run check_basic_str first.
    if (text.isEmpty())
        return QVariant();
    const QVariant value = read_yaml(text);
    // Called for its exceptions alone. The result is dropped because the stored form is the plain
    // YAML value, not the code value.
    type.to_py(value);
    return value;
}

// "-" at depth 0, "*" repeated `indent` times deeper.
QString bullet(int indent)
{
    // Depth 0 gives "-", depth 1 gives "*" and depth 2 gives "**".
    return indent == 0 ? QStringLiteral("-") : QString(indent, QLatin1Char('*'));
}

// ['a', 'b'] for messages about keys.
QString keys_text(const QStringList &keys)
{
    QStringList quoted;
    for (const QString &key : keys)
        quoted.append(QLatin1Char('\'') + key + QLatin1Char('\''));
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Hands the pointer straight back so that it can wrap the move in a constructor's initialiser
// list. A null type therefore throws before a method can dereference it.
configtypes::TypePtr checked(configtypes::TypePtr type, const char *what)
{
    if (!type)
        throw ProgrammingError(QStringLiteral("Container type without %1").arg(QLatin1String(what)));
    return type;
}

// All combinations of `count` items out of `items`, in the order of
// positions (as standard combination enumeration gives them).
QVector<QStringList> combinations(const QStringList &items, int count)
{
    QVector<QStringList> result;
    const int n = items.size();
    // Without this the first round would read past the end of items. A count of 0 is fine and
    // gives one empty combination.
    if (count > n)
        return result;
    // Holds the chosen indexes in strictly rising order, which keeps an item from being picked
    // twice. For three items and a count of 2 the rounds are 0 1, then 0 2, then 1 2.
    QVector<int> positions(count);
    for (int i = 0; i < count; ++i)
        positions[i] = i;
    while (true) {
        QStringList combination;
        for (const int position : positions)
            combination.append(items.at(position));
        result.append(combination);
        int i = count - 1;
        // Position i can go no higher than n - count + i, since the positions after it need room.
        // With n = 3 and count = 2 the limits are 1 and 2, so after 0 2 the scan skips the last
        // position and stops at the first.
        while (i >= 0 && positions[i] == n - count + i)
            --i;
        if (i < 0)
            return result;
        ++positions[i];
        // The positions to the right restart directly behind the one just raised, their lowest
        // allowed values; leaving them alone would skip or repeat combinations.
        for (int j = i + 1; j < count; ++j)
            positions[j] = positions[j - 1] + 1;
    }
}

// Gives completions the list syntax that from_str reads, even for a single flag.
QString flag_json(const QStringList &values)
{
    return configtypes::to_json(QVariant(values));
}

// Each entry pairs a type name with a function that takes the parameters it knows out of `params`
// and constructs the type. A type parameter that comes back null is refused by checked() in the
// constructor.
const configtypes::TypeRegistration container_registrations[] = {
    {QStringLiteral("List"),
     [](const configtypes::TypeOptions &options, configtypes::TypeParams &params) -> configtypes::TypePtr {
         configtypes::TypePtr valtype = params.take_type(QStringLiteral("valtype"));
         return std::make_shared<configtypes::List>(valtype, options, params.take_int(QStringLiteral("length")));
     }},
    {QStringLiteral("ListOrValue"),
     [](const configtypes::TypeOptions &options, configtypes::TypeParams &params) -> configtypes::TypePtr {
         configtypes::TypePtr valtype = params.take_type(QStringLiteral("valtype"));
         return std::make_shared<configtypes::ListOrValue>(valtype, options,
                                                           params.take_int(QStringLiteral("length")));
     }},
    {QStringLiteral("FlagList"),
     [](const configtypes::TypeOptions &options, configtypes::TypeParams &params) -> configtypes::TypePtr {
         std::optional<configtypes::ValidValues> valid_values = params.take_valid_values();
         return std::make_shared<configtypes::FlagList>(options, std::move(valid_values),
                                                        params.take_int(QStringLiteral("length")));
     }},
    {QStringLiteral("ConfirmQuit"), configtypes::options_only<configtypes::ConfirmQuit>()},
    {QStringLiteral("ShellCommand"),
     [](const configtypes::TypeOptions &options, configtypes::TypeParams &params) -> configtypes::TypePtr {
         // Without the parameter no placeholder is demanded. There is no length parameter here, so
         // the number of words is not restricted.
         return std::make_shared<configtypes::ShellCommand>(
             options, params.take_bool(QStringLiteral("placeholder")).value_or(false));
     }},
    {QStringLiteral("Dict"),
     [](const configtypes::TypeOptions &options, configtypes::TypeParams &params) -> configtypes::TypePtr {
         // Taken in separate statements because C++ leaves the evaluation order of function
         // arguments open; this way the four parameters are taken in a fixed order.
         configtypes::TypePtr keytype = params.take_type(QStringLiteral("keytype"));
         configtypes::TypePtr valtype = params.take_type(QStringLiteral("valtype"));
         std::optional<QStringList> fixed_keys = params.take_string_list(QStringLiteral("fixed_keys"));
         std::optional<QStringList> required_keys = params.take_string_list(QStringLiteral("required_keys"));
         return std::make_shared<configtypes::Dict>(keytype, valtype, options, std::move(fixed_keys),
                                                    std::move(required_keys));
     }},
    {QStringLiteral("Padding"), configtypes::options_only<configtypes::Padding>()},
};

}  // namespace tarn::configcontainers

namespace tarn::configtypes {

using configexc::TypeParameterError;
using configexc::ValidationError;

// ---- List -----------------------------------------------------------------------------

List::List(TypePtr valtype, TypeOptions options, std::optional<int> length)
    : BaseType(std::move(options)), m_valtype(configcontainers::checked(std::move(valtype), "valtype")),
      m_length(length)
{
}

QString List::get_name() const
{
    return QStringLiteral("List of ") + m_valtype->get_name();
}

// These are the valid values of one element, not of the list as a whole; FlagList::complete builds
// its suggestions from them.
const ValidValues *List::get_valid_values() const
{
    return m_valtype->get_valid_values();
}

QVariant List::from_str(const QString &text) const
{
    check_basic_str(text);
    // Passing *this makes the check use the virtual to_py, so text for a FlagList or ShellCommand
    // must also meet the stricter rules of that class.
    return configcontainers::from_yaml_text(*this, text);
}

QVariant List::from_obj(const QVariant &value) const
{
    if (!value.isValid())
        return QVariantList();
    // A value of the wrong kind is passed on as it is; reporting it is left to to_py.
    if (!configtypes_text::is_list(value))
        return value;
    QVariantList result;
    for (const QVariant &element : value.toList())
        result.append(m_valtype->from_obj(element));
    return result;
}

QVariant List::to_py(const QVariant &value) const
{
    // An early result means there are no elements to convert. The unset marker is kept, whereas
    // anything else becomes an empty list so that readers can iterate without a null check.
    if (const auto early = check_basic_obj(value, {ValueKind::List}))
        return usertypes::is_unset(*early) ? *early : QVariant(QVariantList());
    const QVariantList list = value.toList();
    // All strings are checked before the length and before any conversion, and the whole list is
    // passed along as the value to blame.
    for (const QVariant &element : list) {
        if (element.userType() == QMetaType::QString)
            check_large_chars(element.toString(), value);
    }
    // Values settled by the early return above do not get here, so a null list is not measured
    // against the length.
    if (m_length && list.size() != *m_length)
        throw ValidationError(value, QStringLiteral("Exactly %1 values need to be set!").arg(*m_length));
    QVariantList result;
    result.reserve(list.size());
    for (const QVariant &element : list)
        result.append(m_valtype->to_py(element));
    return result;
}

QString List::to_str(const QVariant &value) const
{
    // Null and the empty list both become empty text, which from_str reads back as null; from_obj
    // then turns null into an empty list again.
    if (!value.isValid() || (configtypes_text::is_list(value) && value.toList().isEmpty()))
        return QString();
    return to_json(value);
}

QString List::to_doc(const QVariant &value, int indent) const
{
    const QVariantList list = value.toList();
    if (list.isEmpty())
        return QStringLiteral("empty");
    QString doc;
    // Each element starts on a new line, so the text begins with a line break and can follow a
    // heading or an outer bullet. Nested containers get indent + 1 and so a different bullet.
    for (const QVariant &element : list)
        doc += QLatin1Char('\n') + configcontainers::bullet(indent) + QLatin1Char(' ')
            + m_valtype->to_doc(element, indent + 1);
    return doc;
}

// ---- ListOrValue ------------------------------------------------------------------------

ListOrValue::ListOrValue(TypePtr valtype, TypeOptions options, std::optional<int> length)
    : BaseType(options), m_valtype(configcontainers::checked(std::move(valtype), "valtype"))
{
    // With a list as element type, a list value could be meant as one element or as all of them.
    // The casts also catch classes derived from List, such as FlagList; a Dict is allowed.
    if (dynamic_cast<const List *>(m_valtype.get()) || dynamic_cast<const ListOrValue *>(m_valtype.get())) {
        throw TypeParameterError(QStringLiteral("valtype may not be a List or ListOrValue (got %1)")
                                     .arg(m_valtype->get_name()),
                                 QStringLiteral("valtype"));
    }
    // The options were copied into the base class and are moved only here, at their last use, so
    // both the wrapper and its inner list carry them. The element type object is shared between
    // the two.
    m_listtype = std::make_shared<List>(m_valtype, std::move(options), length);
}

QString ListOrValue::get_name() const
{
    return m_listtype->get_name() + QStringLiteral(", or ") + m_valtype->get_name();
}

const ValidValues *ListOrValue::get_valid_values() const
{
    return m_valtype->get_valid_values();
}

QVariant ListOrValue::from_str(const QString &text) const
{
    try {
        // The list reading is tried first because an element type that takes free text could also
        // accept the text of a list.
        return m_listtype->from_str(text);
    } catch (const configexc::NestingError &) {
        throw;  // a list after all, too deep to be one
    } catch (const ValidationError &) {
        // Any other list error leads here, including one for a wrong length or a bad element. The
        // element type then judges the whole text, and its error is the one the user sees.
        return m_valtype->from_str(text);
    }
}

QVariant ListOrValue::from_obj(const QVariant &value) const
{
    if (!value.isValid())
        return QVariantList();
    // Unlike List::from_obj, this does not convert elements, and a single value is not wrapped;
    // to_py does the wrapping.
    return value;
}

QVariant ListOrValue::to_py(const QVariant &value) const
{
    // Must come before the attempt below, which would put the marker inside a list if the element
    // type let it through.
    if (usertypes::is_unset(value))
        return value;
    try {
        // The single value goes first here, the reverse of from_str. A value 5 accepted by the
        // element type becomes a list holding 5, and the required length is not applied to it. If
        // both attempts fail, the list's error remains.
        return QVariantList{m_valtype->to_py(value)};
    } catch (const ValidationError &) {
        return m_listtype->to_py(value);
    }
}

QString ListOrValue::to_str(const QVariant &value) const
{
    if (!value.isValid())
        return QString();
    if (!configtypes_text::is_list(value))
        return m_valtype->to_str(value);
    const QVariantList list = value.toList();
    // A list of one is written like the bare value, since to_py gives the same code value for both
    // forms. Empty and longer lists use the list syntax.
    return list.size() == 1 ? m_valtype->to_str(list.constFirst()) : m_listtype->to_str(value);
}

QString ListOrValue::to_doc(const QVariant &value, int indent) const
{
    if (!value.isValid())
        return QStringLiteral("empty");
    if (!configtypes_text::is_list(value))
        return m_valtype->to_doc(value, indent);
    const QVariantList list = value.toList();
    // As in to_str, a single element is shown without a bullet and at the same indent; an empty
    // list falls to List::to_doc, which says "empty".
    return list.size() == 1 ? m_valtype->to_doc(list.constFirst(), indent) : m_listtype->to_doc(value, indent);
}

// ---- FlagList ---------------------------------------------------------------------------

FlagList::FlagList(TypeOptions options, std::optional<ValidValues> valid_values, std::optional<int> length)
    : FlagList(
        [&valid_values] {
            // The String is built while the arguments of the other constructor are evaluated,
            // because the base List needs its element type right away. The elements get default
            // options, not those of the list, and the empty last argument makes all valid values
            // combinable.
            StringParams params;
            params.valid_values = std::move(valid_values);
            return std::make_shared<String>(TypeOptions{}, std::move(params));
        }(),
        std::move(options), length, QStringList())
{
}

FlagList::FlagList(TypePtr valtype, TypeOptions options, std::optional<int> length, QStringList combinable_values)
    : List(std::move(valtype), std::move(options), length), m_combinable_values(std::move(combinable_values))
{
}

QVariant FlagList::to_py(const QVariant &value) const
{
    // Duplicates are looked for among the code values, so entries have already passed the element
    // type and the length check.
    const QVariant result = List::to_py(value);
    if (usertypes::is_unset(result))
        return result;
    const QVariantList list = result.toList();
    for (int i = 0; i < list.size(); ++i) {
        // The search starts behind position i so that an element does not match itself. For a, b,
        // a the first round already finds the third element.
        if (std::find(list.cbegin() + i + 1, list.cend(), list.at(i)) != list.cend())
            throw ValidationError(value, QStringLiteral("List contains duplicate values!"));
    }
    return result;
}

std::optional<Completions> FlagList::complete() const
{
    // Completions set explicitly for the option take the place of the generated ones.
    if (completions())
        return completions();
    const ValidValues *valid_values = get_valid_values();
    if (!valid_values)
        return std::nullopt;
    Completions result;
    for (const QString &value : *valid_values) {
        result.append({configcontainers::flag_json({value}), valid_values->description(value)});
    }
    const QStringList combinable = m_combinable_values.isEmpty() ? valid_values->values() : m_combinable_values;
    // Starts at 2 because the single values were added above with their descriptions. The number
    // of suggestions doubles with each combinable value: three values that all combine give 3
    // singles, 3 pairs and 1 triple.
    for (int size = 2; size <= combinable.size(); ++size) {
        for (const QStringList &combination : configcontainers::combinations(combinable, size))
            result.append({configcontainers::flag_json(combination), QString()});
    }
    return result;
}

// ---- ConfirmQuit --------------------------------------------------------------------------

ConfirmQuit::ConfirmQuit(TypeOptions options)
    : FlagList(
        [none_ok = options.none_ok] {
            // Of the list's options, the elements take over none_ok alone. The options are copied
            // in the next argument rather than moved, so the capture is valid in whichever order
            // the arguments are evaluated.
            StringParams params;
            params.valid_values = ValidValues{
                {QStringLiteral("always"), QStringLiteral("Always show a confirmation.")},
                {QStringLiteral("multiple-tabs"), QStringLiteral("Show a confirmation if multiple tabs are opened.")},
                {QStringLiteral("downloads"), QStringLiteral("Show a confirmation if downloads are running")},
                {QStringLiteral("never"), QStringLiteral("Never show a confirmation.")},
            };
            TypeOptions element_options;
            element_options.none_ok = none_ok;
            return std::make_shared<String>(element_options, std::move(params));
        }(),
        options, std::nullopt, {QStringLiteral("multiple-tabs"), QStringLiteral("downloads")})
{
}

QVariant ConfirmQuit::to_py(const QVariant &value) const
{
    const QVariant result = FlagList::to_py(value);
    if (usertypes::is_unset(result))
        return result;
    const QVariantList list = result.toList();
    // A lone "always" or "never" is valid, so the exclusion starts at two entries. "never" with
    // "downloads" is refused and the message names "never"; with both words present "never" is
    // reported, being tested first.
    if (list.size() > 1) {
        for (const QString &alone : {QStringLiteral("never"), QStringLiteral("always")}) {
            if (list.contains(alone))
                throw ValidationError(value, QStringLiteral("List cannot contain %1!").arg(alone));
        }
    }
    return result;
}

// ---- ShellCommand -------------------------------------------------------------------------

ShellCommand::ShellCommand(TypeOptions options, bool placeholder)
    : List(std::make_shared<String>(), std::move(options)), m_placeholder(placeholder)
{
}

QVariant ShellCommand::to_py(const QVariant &value) const
{
    const QVariant result = List::to_py(value);
    if (usertypes::is_unset(result) || !m_placeholder)
        return result;
    QStringList words;
    for (const QVariant &word : result.toList())
        words.append(word.toString());
    // An empty command counts as no command, so it needs no placeholder.
    if (words.isEmpty())
        return result;
    // The placeholder may stand anywhere, also inside a word such as --file={}. The joining space
    // keeps a word ending in "{" and a following "}" from looking like a placeholder.
    const QString joined = words.join(QLatin1Char(' '));
    if (!joined.contains(QLatin1String("{}")) && !joined.contains(QLatin1String("{file}"))) {
        throw ValidationError(value,
                              QStringLiteral("needs to contain a {}-placeholder or a {file}-placeholder."));
    }
    return result;
}

// ---- Dict -------------------------------------------------------------------------------

Dict::Dict(TypePtr keytype, TypePtr valtype, TypeOptions options, std::optional<QStringList> fixed_keys,
           std::optional<QStringList> required_keys)
    : BaseType(std::move(options)),
      m_keytype(configcontainers::checked(std::move(keytype), "keytype")),
      m_valtype(configcontainers::checked(std::move(valtype), "valtype")),
      m_fixed_keys(std::move(fixed_keys)),
      m_required_keys(std::move(required_keys))
{
}

QVariant Dict::from_str(const QString &text) const
{
    check_basic_str(text);
    return configcontainers::from_yaml_text(*this, text);
}

QVariant Dict::from_obj(const QVariant &value) const
{
    // Null becomes an empty map without the fixed keys; those are filled in by to_py.
    if (!value.isValid())
        return QVariant::fromValue(OrderedMap());
    if (!configtypes_text::is_map(value))
        return value;
    OrderedMap result;
    // Keys are turned back into text after conversion because the map is keyed by strings.
    for (const auto &[key, item] : configtypes_text::to_ordered_map(value))
        result.insert(m_keytype->from_obj(key).toString(), m_valtype->from_obj(item));
    return QVariant::fromValue(result);
}

QVariant Dict::to_py(const QVariant &value) const
{
    OrderedMap result;
    // A null map does not return here: it leaves `result` empty and goes on to the fixed keys
    // below, so readers find those keys for null as well.
    if (const auto early = check_basic_obj(value, {ValueKind::Dict})) {
        if (usertypes::is_unset(*early))
            return *early;
    } else {
        const OrderedMap map = configtypes_text::to_ordered_map(value);
        // Fixed keys limit which keys may appear but do not demand them; a missing one is filled
        // in at the end. Required keys work the other way round and must be in the given map.
        if (m_fixed_keys) {
            for (const QString &key : map.keys()) {
                if (!m_fixed_keys->contains(key)) {
                    throw ValidationError(
                        value, QStringLiteral("Expected keys %1").arg(configcontainers::keys_text(*m_fixed_keys)));
                }
            }
        }
        if (m_required_keys) {
            for (const QString &key : *m_required_keys) {
                if (!map.contains(key)) {
                    throw ValidationError(value, QStringLiteral("Required keys %1")
                                                     .arg(configcontainers::keys_text(*m_required_keys)));
                }
            }
        }
        // A separate pass, so that keys and string values are all checked before the first one is
        // converted.
        for (const auto &[key, item] : map) {
            check_large_chars(key, value);
            if (item.userType() == QMetaType::QString)
                check_large_chars(item.toString(), value);
        }
        for (const auto &[key, item] : map) {
            const QVariant key_value = m_keytype->to_py(key);
            // A key type with a parsed code value, such as a key sequence, still validates the
            // key, but the entry stays under its stored text.
            const QString code_key = key_value.userType() == QMetaType::QString ? key_value.toString() : key;
            result.insert(code_key, m_valtype->to_py(item));
        }
    }
    if (m_fixed_keys) {
        for (const QString &key : *m_fixed_keys) {
            // A missing key gets what the value type makes of null. If that type refuses null, its
            // error ends the conversion, so leaving out a fixed key is then an error too.
            if (!result.contains(key))
                result.insert(key, m_valtype->to_py(QVariant()));
        }
    }
    return QVariant::fromValue(result);
}

QString Dict::to_str(const QVariant &value) const
{
    if (!value.isValid() || (configtypes_text::is_map(value) && configtypes_text::to_ordered_map(value).is_empty()))
        return QString();
    // Sorted keys make the text independent of the order in which entries were stored.
    return to_json(value, JsonKeys::Sorted);
}

QString Dict::to_doc(const QVariant &value, int indent) const
{
    const OrderedMap map = configtypes_text::to_ordered_map(value);
    if (map.is_empty())
        return QStringLiteral("empty");
    QStringList keys = map.keys();
    std::sort(keys.begin(), keys.end());
    QStringList lines;
    for (const QString &key : keys) {
        const QString entry = configcontainers::bullet(indent) + QLatin1Char(' ') + m_keytype->to_doc(key)
            + QStringLiteral(": ") + m_valtype->to_doc(map.value(key), indent + 1);
        // An entry can span lines when its value is itself a container. For key text a holding a
        // list with b, the entry is "- a: " followed by "* b" on the next line; the space left
        // after the colon is cut off.
        for (QString line : entry.split(QLatin1Char('\n'))) {
            while (line.endsWith(QLatin1Char(' ')))
                line.chop(1);
            lines.append(line);
        }
    }
    return QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
}

// ---- Padding ----------------------------------------------------------------------------

Padding::Padding(TypeOptions options)
    : Dict(std::make_shared<String>(),
           [none_ok = options.none_ok] {
               // none_ok is passed down so that a side left out can be null when the option allows
               // null; otherwise the integer type has to deal with null under its default options.
               TypeOptions int_options;
               int_options.none_ok = none_ok;
               NumericBounds bounds;
               bounds.minval = QVariant(0);
               return std::make_shared<Int>(int_options, bounds);
           }(),
           options,
           QStringList{QStringLiteral("top"), QStringLiteral("bottom"), QStringLiteral("left"),
                       QStringLiteral("right")})
{
}

QVariant Padding::to_py(const QVariant &value) const
{
    const QVariant result = Dict::to_py(value);
    if (usertypes::is_unset(result))
        return result;
    // Dict::to_py has put in all four sides by now. The result is a PaddingValues, not a map, so
    // callers must not read it as an OrderedMap.
    const OrderedMap map = result.value<OrderedMap>();
    const auto member = [&map](const char *key) -> std::optional<int> {
        const QVariant item = map.value(QLatin1String(key));
        return item.isValid() ? std::optional<int>(item.toInt()) : std::nullopt;
    };
    // The members are filled by position, so this order must match the declaration of
    // PaddingValues: top, bottom, left, right.
    return QVariant::fromValue(PaddingValues{member("top"), member("bottom"), member("left"), member("right")});
}

}  // namespace tarn::configtypes
