// The factory that builds value types from the catalogue's type descriptions,
// its registration table, and the registrations of the scalar types.

#include "config/configtypes.h"

#include "config/configtypes_text.h"
#include "utils/error.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <utility>

namespace tarn::configtypes_factory {

using configexc::TypeDescriptionError;
using configexc::TypeParameterError;

// Builds value types from descriptions that are either a bare type name or a map with a "name"
// key. make_type() finds the builder registered under that name and gives it the other map entries
// as TypeParams. Reading a parameter removes it, so whatever is left after the builder has run is
// unknown to the type and is an error. Nested types come from take_type(), which calls make_type()
// again. Registration and lookup share one map, created on first use and not locked, so a type has
// to be registered before a description names it.
QHash<QString, configtypes::TypeBuilder> &registry()
{
    static QHash<QString, configtypes::TypeBuilder> builders;
    return builders;
}

// " for {option}", or nothing without an option name.
QString for_option(const QString &option_name)
{
    return option_name.isEmpty() ? QString() : QStringLiteral(" for %1").arg(option_name);
}

// Returns the error instead of throwing it, so that each caller has a visible throw. The type and
// parameter stay empty when the description fails before its type name is known.
TypeDescriptionError invalid_node(const QString &option_name, const QString &what, const QVariant &node,
                                  const QString &type = QString(), const QString &parameter = QString())
{
    return TypeDescriptionError(QStringLiteral("Invalid node%1 while reading %2: %3")
                                    .arg(for_option(option_name), what, configexc::value_text(node)),
                                type, parameter);
}

// Reports a parameter of the wrong kind. Being marked as not returning, it can end a function such
// as take_bound() that has a result type. make_type() catches the exception and adds the type name
// and the node.
[[noreturn]] void wrong_kind(const QString &key, const QString &expected, const QVariant &value)
{
    throw TypeParameterError(
        QStringLiteral("%1 must be %2, not %3").arg(key, expected, configtypes::value_kind_name(value)), key);
}

// Reads the completions that any type may have. An empty list is answered here without passing
// through ValidValues; other input is parsed as valid values, and each value is paired with its
// description in the same order. make_type() calls this after checking that the key is present.
configtypes::Completions take_completions(configtypes::TypeParams &params)
{
    const QVariant items = params.take(QStringLiteral("completions"));
    if (configtypes_text::is_list(items) && items.toList().isEmpty())
        return {};
    const configtypes::ValidValues values =
        configtypes::ValidValues::from_variant(items, QStringLiteral("completions"));
    configtypes::Completions result;
    for (const QString &value : values)
        result.append({value, values.description(value)});
    return result;
}

// Reads a pair of bounds under the given key names; an absent bound stays an invalid QVariant.
// "zero_ok" is read on request and defaults to true. Without that request the key stays in
// `params`, so make_type() rejects it as unexpected.
configtypes::NumericBounds take_bounds(configtypes::TypeParams &params, const QString &min_key,
                                       const QString &max_key, bool with_zero_ok)
{
    configtypes::NumericBounds bounds;
    bounds.minval = params.take_bound(min_key);
    bounds.maxval = params.take_bound(max_key);
    if (with_zero_ok)
        bounds.zero_ok = params.take_bool(QStringLiteral("zero_ok")).value_or(true);
    return bounds;
}

// Makes a builder for a type whose constructor takes the options and a NumericBounds. The lambda
// captures nothing, so it can be stored for the life of the program.
template <typename T>
configtypes::TypeBuilder numeric_builder()
{
    return [](const configtypes::TypeOptions &options, configtypes::TypeParams &params) -> configtypes::TypePtr {
        return std::make_shared<T>(
            options, take_bounds(params, QStringLiteral("minval"), QStringLiteral("maxval"), true));
    };
}

// Makes a builder for the string types, which share one set of parameters. Absent "forbidden",
// "regex" and "encoding" become null strings, while the lengths and the valid values are passed on
// as their take functions return them.
template <typename T>
configtypes::TypeBuilder string_builder()
{
    return [](const configtypes::TypeOptions &options, configtypes::TypeParams &params) -> configtypes::TypePtr {
        configtypes::StringParams string_params;
        string_params.minlen = params.take_int(QStringLiteral("minlen"));
        string_params.maxlen = params.take_int(QStringLiteral("maxlen"));
        string_params.forbidden = params.take_string(QStringLiteral("forbidden")).value_or(QString());
        string_params.regex = params.take_string(QStringLiteral("regex")).value_or(QString());
        string_params.encoding = params.take_string(QStringLiteral("encoding")).value_or(QString());
        string_params.valid_values = params.take_valid_values();
        return std::make_shared<T>(options, std::move(string_params));
    };
}

// Integers and percentages have separate limits here, so the keys are "minint", "maxint",
// "minperc" and "maxperc". "minval", "maxval" and "zero_ok" are not read and are therefore refused
// for this type.
configtypes::TypePtr build_perc_or_int(const configtypes::TypeOptions &options, configtypes::TypeParams &params)
{
    configtypes::PercOrIntParams perc_params;
    perc_params.ints = take_bounds(params, QStringLiteral("minint"), QStringLiteral("maxint"), false);
    perc_params.minperc = params.take_bound(QStringLiteral("minperc"));
    perc_params.maxperc = params.take_bound(QStringLiteral("maxperc"));
    return std::make_shared<configtypes::PercOrInt>(options, std::move(perc_params));
}

// The names are the ones a type description uses. They have to be unique among all registered
// types, because register_type() throws on a repeated name.
const configtypes::TypeRegistration scalar_registrations[] = {
    {QStringLiteral("String"), string_builder<configtypes::String>()},
    {QStringLiteral("UniqueCharString"), string_builder<configtypes::UniqueCharString>()},
    {QStringLiteral("StatusbarWidget"), string_builder<configtypes::StatusbarWidget>()},
    {QStringLiteral("VerticalPosition"), configtypes::options_only<configtypes::VerticalPosition>()},
    {QStringLiteral("NewTabPosition"), configtypes::options_only<configtypes::NewTabPosition>()},
    {QStringLiteral("LogLevel"), configtypes::options_only<configtypes::LogLevel>()},
    {QStringLiteral("ColorSystem"), configtypes::options_only<configtypes::ColorSystem>()},
    {QStringLiteral("IgnoreCase"), configtypes::options_only<configtypes::IgnoreCase>()},
    {QStringLiteral("Position"), configtypes::options_only<configtypes::Position>()},
    {QStringLiteral("TextAlignment"), configtypes::options_only<configtypes::TextAlignment>()},
    {QStringLiteral("SelectOnRemove"), configtypes::options_only<configtypes::SelectOnRemove>()},
    {QStringLiteral("Bool"), configtypes::options_only<configtypes::Bool>()},
    {QStringLiteral("BoolAsk"), configtypes::options_only<configtypes::BoolAsk>()},
    {QStringLiteral("Int"), numeric_builder<configtypes::Int>()},
    {QStringLiteral("Float"), numeric_builder<configtypes::Float>()},
    {QStringLiteral("Perc"), numeric_builder<configtypes::Perc>()},
    {QStringLiteral("PercOrInt"), build_perc_or_int},
    {QStringLiteral("Command"), configtypes::options_only<configtypes::Command>()},
};

}  // namespace tarn::configtypes_factory

namespace tarn::configtypes {

using configexc::TypeDescriptionError;
using configexc::TypeParameterError;

// Taking parameters changes m_params and leaves the caller's map as it was. The node and the
// option name are kept for the error in take_type().
TypeParams::TypeParams(const QString &type_name, const OrderedMap &params, const QVariant &node,
                       const QString &option_name)
    : m_type_name(type_name), m_params(params), m_node(node), m_option_name(option_name)
{
}

// The typed take functions below check has() first, so that an absent parameter can be told from
// one with a bad value.
QVariant TypeParams::take(const QString &key)
{
    return m_params.take(key);
}

// Accepts a real boolean and converts nothing: the number 1 or the text "true" is an error. An
// absent key gives nothing, which leaves the default to the caller.
std::optional<bool> TypeParams::take_bool(const QString &key)
{
    if (!has(key))
        return std::nullopt;
    const QVariant value = take(key);
    if (value.userType() != QMetaType::Bool)
        configtypes_factory::wrong_kind(key, QStringLiteral("a boolean"), value);
    return value.toBool();
}

std::optional<int> TypeParams::take_int(const QString &key)
{
    if (!has(key))
        return std::nullopt;
    const QVariant value = take(key);
    const qint64 number = value.toLongLong();
    // toLongLong() gives 0 for text that is not a number, so the kind has to be tested along with
    // the range. The range test comes before the cast: 3000000000 is an integer but does not fit
    // an int, and is refused instead of being cut down.
    if (!configtypes_text::is_integer(value) || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max()) {
        configtypes_factory::wrong_kind(key, QStringLiteral("an integer"), value);
    }
    return static_cast<int>(number);
}

// Reads a numeric limit and keeps its kind: 5 becomes a qlonglong and 5.5 a double. The words
// "maxint" and "maxint64" stand for the constants MAXINT and MAXINT64. An absent key gives an
// invalid QVariant, meaning no limit was given.
QVariant TypeParams::take_bound(const QString &key)
{
    if (!has(key))
        return QVariant();
    const QVariant value = take(key);
    if (configtypes_text::is_integer(value))
        return QVariant(static_cast<qlonglong>(value.toLongLong()));
    if (configtypes_text::is_float(value))
        return value.toDouble();
    if (value == QVariant(QStringLiteral("maxint")))
        return QVariant(static_cast<qlonglong>(MAXINT));
    if (value == QVariant(QStringLiteral("maxint64")))
        return QVariant(static_cast<qlonglong>(MAXINT64));
    configtypes_factory::wrong_kind(key, QStringLiteral("a number, maxint or maxint64"), value);
}

std::optional<QString> TypeParams::take_string(const QString &key)
{
    if (!has(key))
        return std::nullopt;
    const QVariant value = take(key);
    if (value.userType() != QMetaType::QString)
        configtypes_factory::wrong_kind(key, QStringLiteral("a string"), value);
    return value.toString();
}

// One item that is not a string rejects the whole list. An empty list gives an empty QStringList,
// which differs from the nothing returned for an absent key.
std::optional<QStringList> TypeParams::take_string_list(const QString &key)
{
    if (!has(key))
        return std::nullopt;
    const QVariant value = take(key);
    if (!configtypes_text::is_list(value))
        configtypes_factory::wrong_kind(key, QStringLiteral("a list of strings"), value);
    QStringList result;
    for (const QVariant &item : value.toList()) {
        if (item.userType() != QMetaType::QString)
            configtypes_factory::wrong_kind(key, QStringLiteral("a list of strings"), value);
        result.append(item.toString());
    }
    return result;
}

std::optional<ValidValues> TypeParams::take_valid_values(const QString &key)
{
    if (!has(key))
        return std::nullopt;
    return ValidValues::from_variant(take(key), key);
}

// Unlike the other take functions, this one treats an absent key as an error. The option name is
// handed down, so errors in a nested type still name the option being read.
TypePtr TypeParams::take_type(const QString &key)
{
    if (!has(key)) {
        throw configtypes_factory::invalid_node(m_option_name, QStringLiteral("'%1'").arg(key), m_node,
                                                m_type_name, key);
    }
    return make_type(take(key), m_option_name);
}

void register_type(const QString &name, TypeBuilder builder)
{
    auto &builders = configtypes_factory::registry();
    // Checked before inserting because QHash::insert() would silently replace the earlier builder.
    if (builders.contains(name))
        throw ProgrammingError(QStringLiteral("Value type %1 registered twice").arg(name));
    builders.insert(name, std::move(builder));
}

QStringList registered_type_names()
{
    QStringList names = configtypes_factory::registry().keys();
    // QHash returns its keys in no fixed order, so they are sorted to give the same list on each
    // run.
    std::sort(names.begin(), names.end());
    return names;
}

// For the text "Bool" the parameters stay empty. For a map with name "Int" and minval 1, the name
// is taken out and minval is left for the builder. Any other kind of node is an invalid
// description.
TypePtr make_type(const QVariant &node, const QString &option_name)
{
    QString name;
    OrderedMap params;
    if (node.userType() == QMetaType::QString) {
        name = node.toString();
    } else if (configtypes_text::is_map(node)) {
        params = configtypes_text::to_ordered_map(node);
        if (!params.contains(QStringLiteral("name")))
            throw configtypes_factory::invalid_node(option_name, QStringLiteral("'name'"), node);
        // Taking the name out of the map also keeps it from being reported later as an unexpected
        // parameter.
        const QVariant name_value = params.take(QStringLiteral("name"));
        if (name_value.userType() != QMetaType::QString)
            throw configtypes_factory::invalid_node(option_name, QStringLiteral("type"), node);
        name = name_value.toString();
    } else {
        throw configtypes_factory::invalid_node(option_name, QStringLiteral("type"), node);
    }

    // value() gives an empty builder for an unknown name, which the next test catches before it
    // could be called.
    const TypeBuilder builder = configtypes_factory::registry().value(name);
    if (!builder) {
        throw TypeDescriptionError(
            QStringLiteral("Did not find type %1%2").arg(name, configtypes_factory::for_option(option_name)), name);
    }

    try {
        TypeParams type_params(name, params, node, option_name);
        TypeOptions options;
        // These two options are common to all types and are taken before the builder runs, so
        // builders need not know them and they do not count as left over.
        options.none_ok = type_params.take_bool(QStringLiteral("none_ok")).value_or(false);
        if (type_params.has(QStringLiteral("completions")))
            options.completions = configtypes_factory::take_completions(type_params);
        TypePtr type = builder(options, type_params);
        // This has to follow the builder call, since the builder decides which keys are known.
        // With name "Int", minval 1 and foo 2, the builder takes minval and foo is reported. When
        // several are left, the first one is named.
        const QStringList remaining = type_params.remaining();
        if (!remaining.isEmpty()) {
            throw TypeParameterError(QStringLiteral("unexpected parameter '%1'").arg(remaining.constFirst()),
                                     remaining.constFirst());
        }
        return type;
    } catch (const TypeParameterError &error) {
        // The inner error knows just the parameter. Here the type name and the full description
        // are added, and the parameter name is passed on for the caller.
        throw TypeDescriptionError(QStringLiteral("Error while creating %1 with %2: %3")
                                       .arg(name, configexc::value_text(node), error.text()),
                                   name, error.parameter());
    }
}

}  // namespace tarn::configtypes
