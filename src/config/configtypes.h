#pragma once

// Value types of configuration options.
//
// Every option has a value type: an immutable object, shared as TypePtr, that
// converts between the three forms of a value and checks it:
//
//   stored form   plain data as YAML holds it: null (invalid QVariant), bool,
//                 integers (int or qlonglong), double, QString, QVariantList,
//                 tarn::OrderedMap (a QVariantMap is accepted as input too)
//   string form   the text typed after :set          from_str()  -> stored
//   code value    what the consuming code reads      to_py(stored) -> code
//
// plus to_str() (stored -> text), from_obj() (stored -> normalised stored),
// to_doc() and complete(). Every to_py() lets the UNSET marker
// (usertypes::unset_variant()) through unchanged. A refused value throws
// configexc::ValidationError.
//
// Types are built from the option catalogue's type descriptions by
// make_type(). A new type joins the factory through a registration object at
// namespace scope in its own .cpp (a namespace named after the file keeps the
// unity build happy):
//
//   namespace tarn::configtypes_colors {
//
//   // A type that takes nothing but none_ok/completions:
//   const configtypes::TypeRegistration qtcolor_registration(
//       QStringLiteral("QtColor"), configtypes::options_only<configtypes::QtColor>());
//
//   // A type with parameters: take them from `params`; parameters left over
//   // are refused by the factory ("unexpected parameter 'x'").
//   const configtypes::TypeRegistration regex_registration(
//       QStringLiteral("Regex"),
//       [](const configtypes::TypeOptions &options, configtypes::TypeParams &params) {
//           return std::make_shared<configtypes::Regex>(
//               options, params.take_string(QStringLiteral("flags")).value_or(QString()));
//       });
//
//   }  // namespace tarn::configtypes_colors
//
// Inside a builder, throw configexc::TypeParameterError for a parameter the
// type refuses (constructors do the same); the factory turns it into
// "Error while creating {type} with {node}: {reason}". Nested type
// descriptions (valtype, keytype) are read with params.take_type().
//
// A concrete type derives from BaseType (or String when its code value is the
// text itself) and defines get_name() and to_py(); the other operations have
// base versions. Its to_py() usually starts with
//
//   if (const auto early = check_basic_obj(value, {ValueKind::Str}))
//       return *early;   // UNSET as it is, null or the empty string as null
//
// All of this runs on the GUI thread.

#include "config/configexc.h"
#include "utils/orderedmap.h"

#include <QColor>
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTabBar>
#include <QVariant>
#include <QVector>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace tarn::configtypes {

class BaseType;
using TypePtr = std::shared_ptr<const BaseType>;

// One completion offered for a value: the value's text and a description
// (possibly empty).
struct Completion
{
    QString value;
    QString description;

    friend bool operator==(const Completion &a, const Completion &b)
    {
        return a.value == b.value && a.description == b.description;
    }
    friend bool operator!=(const Completion &a, const Completion &b) { return !(a == b); }
};
using Completions = QVector<Completion>;

// The fixed set of allowed strings of a type, in order, with optional
// one-line descriptions.
class ValidValues
{
public:
    // One allowed value; a null description means none.
    struct Item
    {
        QString value;
        QString description;
    };

    // An empty set is an error: TypeParameterError "ValidValues with no
    // values makes no sense!".
    ValidValues(std::initializer_list<Item> items, bool generate_docs = true);
    explicit ValidValues(const QVector<Item> &items, bool generate_docs = true);

    // From the catalogue's form: a list whose items are strings, one-entry
    // maps {value: description} or two-element lists [value, description].
    // Anything else is a TypeParameterError naming `parameter`.
    static ValidValues from_variant(const QVariant &items,
                                    const QString &parameter = QStringLiteral("valid_values"));

    const QStringList &values() const { return m_values; }
    // The description of `value`, or a null string when it has none.
    QString description(const QString &value) const { return m_descriptions.value(value); }
    const QHash<QString, QString> &descriptions() const { return m_descriptions; }
    bool generate_docs() const { return m_generate_docs; }

    // Exact, case-sensitive membership.
    bool contains(const QString &value) const { return m_values.contains(value); }

    QStringList::const_iterator begin() const { return m_values.cbegin(); }
    QStringList::const_iterator end() const { return m_values.cend(); }

    friend bool operator==(const ValidValues &a, const ValidValues &b)
    {
        return a.m_values == b.m_values && a.m_descriptions == b.m_descriptions;
    }
    friend bool operator!=(const ValidValues &a, const ValidValues &b) { return !(a == b); }

private:
    QStringList m_values;
    QHash<QString, QString> m_descriptions;
    bool m_generate_docs = true;
};

// The kinds of stored values, for the basic object check. Their names in
// messages: str, int, float, bool, list, dict.
enum class ValueKind { Str, Int, Float, Bool, List, Dict };

QString kind_name(ValueKind kind);

// The name of a value's kind for messages: one of the names above, "null"
// for null, and for other values their own kind ("date" for a YAML date,
// "datetime", "bytes", else the Qt type name).
QString value_kind_name(const QVariant &value);

// The strings counted as booleans (after lower-casing): 1/yes/true/on and
// 0/no/false/off; nothing for any other text.
std::optional<bool> boolean_state(const QString &text);

// Parameters every type takes.
struct TypeOptions
{
    bool none_ok = false;
    // A fixed list of completions that replaces whatever the type offers.
    std::optional<Completions> completions;
};

// The base of all value types.
class BaseType
{
public:
    explicit BaseType(TypeOptions options = {}, std::optional<ValidValues> valid_values = std::nullopt);
    virtual ~BaseType();

    BaseType(const BaseType &) = delete;
    BaseType &operator=(const BaseType &) = delete;

    bool none_ok() const { return m_options.none_ok; }
    const std::optional<Completions> &completions() const { return m_options.completions; }

    // The type's name for documentation ("Bool", "List of String", ...).
    virtual QString get_name() const = 0;
    // The valid values, or nullptr.
    virtual const ValidValues *get_valid_values() const;
    // String form -> stored form. Base: basic string check, to_py() for
    // validation, then null for "" and the text itself otherwise.
    virtual QVariant from_str(const QString &text) const;
    // Stored form -> normalised stored form. Base: unchanged.
    virtual QVariant from_obj(const QVariant &value) const;
    // Stored form (or UNSET) -> code value; the validation of a stored value.
    virtual QVariant to_py(const QVariant &value) const = 0;
    // Stored form -> string form. Base: "" for null, a string as it is; any
    // other value is a ProgrammingError.
    virtual QString to_str(const QVariant &value) const;
    // Stored form -> documentation text: "empty", or the to_str() text
    // HTML-escaped with "]" as "\]" inside "+pass:[...]+".
    virtual QString to_doc(const QVariant &value, int indent = 0) const;
    // Completions, or nothing when the type offers none. Base: the fixed
    // completions, else one per own valid value (with its description).
    virtual std::optional<Completions> complete() const;

protected:
    // The basic object check. Returns the result for values with nothing to
    // convert: UNSET as it is, null (also for null, "", [] or {} when none_ok
    // allows them). Returns nothing when the value is a non-empty value of
    // one of `kinds` (strings have passed the basic string check) and the
    // caller goes on converting. Refusals: "may not be null!", "expected a
    // value of type {kinds joined by ' or '} but got {kind}.", and those of
    // check_basic_str().
    std::optional<QVariant> check_basic_obj(const QVariant &value,
                                            std::initializer_list<ValueKind> kinds) const;
    // The basic string check: "may not be empty!" (unless none_ok), "may not
    // contain unprintable chars!" (below U+0020, or U+007F; remembered in the
    // shared str validation cache).
    void check_basic_str(const QString &text) const;
    // "valid values: a, b, c" when the type has valid values and `value` is
    // not among them.
    virtual void check_valid_values(const QString &value) const;

    // The type's own valid values (get_valid_values() may delegate).
    const ValidValues *own_valid_values() const { return m_valid_values ? &*m_valid_values : nullptr; }

private:
    TypeOptions m_options;
    std::optional<ValidValues> m_valid_values;
};

// ---- Shared checks for all types ----------------------------------------------

// Whether the system knows the character encoding `name` (case-insensitive;
// "ascii", "utf-8", "latin1", "iso-8859-1", "cp1252", ...).
bool encoding_known(const QString &name);

// Throws TypeParameterError "Unknown encoding {}" (naming `parameter`) for an
// encoding the system does not know.
void require_encoding(const QString &name, const QString &parameter = QStringLiteral("encoding"));

// The encoding check: ValidationError "'{value}' contains non-{encoding}
// characters: {which character at which position}" when `value` cannot be
// encoded in `encoding`.
void check_encoding(const QString &value, const QString &encoding);

// The large-character check of containers: "may not contain surrogate
// escapes!" naming `container` when `text` holds a character above U+FFFF
// (or a lone surrogate).
void check_large_chars(const QString &text, const QVariant &container);

// Statistics of one of the program's bounded caches.
struct CacheInfo
{
    QString name;
    qint64 hits = 0;
    qint64 misses = 0;
    int maxsize = 0;
    int currsize = 0;
};

// The cache of the unprintable-character test ("str validation cache", 512
// strings, least recently used dropped first).
CacheInfo str_validation_cache_info();
void str_validation_cache_clear();

// What Command::complete() offers when no fixed completions are given: the
// registered commands with their descriptions, in registration order. The
// configuration's start-up (configinit::early_init) installs the provider;
// without one there are none.
void set_command_completions_provider(std::function<Completions()> provider);

// ---- Strings ----------------------------------------------------------------------

struct StringParams
{
    std::optional<int> minlen;  // inclusive, in characters, >= 1
    std::optional<int> maxlen;  // inclusive, in characters, >= minlen
    QString forbidden;          // characters that may not occur
    QString regex;              // must match the whole value when not empty
    QString encoding;           // checked when not empty
    std::optional<ValidValues> valid_values;
};

// A string. Code value: the QString.
class String : public BaseType
{
public:
    explicit String(TypeOptions options = {}, StringParams params = {});

    QString get_name() const override { return QStringLiteral("String"); }
    QVariant to_py(const QVariant &value) const override;

    const StringParams &params() const { return m_params; }

private:
    StringParams m_params;
    QRegularExpression m_regex;  // anchored; unused when params().regex is empty
};

// A String in which no character occurs twice.
class UniqueCharString : public String
{
public:
    using String::String;
    QString get_name() const override { return QStringLiteral("UniqueCharString"); }
    QVariant to_py(const QVariant &value) const override;
};

// Strings with fixed valid values.
class VerticalPosition : public String
{
public:
    explicit VerticalPosition(TypeOptions options = {});
    QString get_name() const override { return QStringLiteral("VerticalPosition"); }
};

class NewTabPosition : public String
{
public:
    explicit NewTabPosition(TypeOptions options = {});
    QString get_name() const override { return QStringLiteral("NewTabPosition"); }
};

class LogLevel : public String
{
public:
    explicit LogLevel(TypeOptions options = {});
    QString get_name() const override { return QStringLiteral("LogLevel"); }
};

// A status bar widget name: one of the valid values, or "text:" followed by
// a fixed text.
class StatusbarWidget : public String
{
public:
    using String::String;
    QString get_name() const override { return QStringLiteral("StatusbarWidget"); }

protected:
    void check_valid_values(const QString &value) const override;
};

// ---- Strings mapped to fixed code values --------------------------------------------

// One entry of a mapping: the code value (null for none) and a description
// (null for none).
struct MappingEntry
{
    QString key;  // lower case
    QVariant code_value;
    QString description;
};

// Strings matched case-insensitively against a table and mapped to code
// values. from_str() stores the text as typed.
class MappingType : public BaseType
{
public:
    MappingType(TypeOptions options, QVector<MappingEntry> mapping);

    QVariant to_py(const QVariant &value) const override;

private:
    QHash<QString, QVariant> m_mapping;
};

// Code values: QColor::Spec (Rgb, Hsv, Hsl; declared as a meta type below)
// or null for "none".
class ColorSystem : public MappingType
{
public:
    explicit ColorSystem(TypeOptions options = {});
    QString get_name() const override { return QStringLiteral("ColorSystem"); }
};

// Code values: usertypes::IgnoreCase.
class IgnoreCase : public MappingType
{
public:
    explicit IgnoreCase(TypeOptions options = {});
    QString get_name() const override { return QStringLiteral("IgnoreCase"); }
};

// Code values: QTabWidget::TabPosition.
class Position : public MappingType
{
public:
    explicit Position(TypeOptions options = {});
    QString get_name() const override { return QStringLiteral("Position"); }
};

// Code values: Qt::Alignment.
class TextAlignment : public MappingType
{
public:
    explicit TextAlignment(TypeOptions options = {});
    QString get_name() const override { return QStringLiteral("TextAlignment"); }
};

// Code values: QTabBar::SelectionBehavior (declared as a meta type below).
class SelectOnRemove : public MappingType
{
public:
    explicit SelectOnRemove(TypeOptions options = {});
    QString get_name() const override { return QStringLiteral("SelectOnRemove"); }
};

// ---- Booleans -----------------------------------------------------------------------

// Code value: bool (or null).
class Bool : public BaseType
{
public:
    explicit Bool(TypeOptions options = {});

    QString get_name() const override { return QStringLiteral("Bool"); }
    QVariant from_str(const QString &text) const override;
    QVariant to_py(const QVariant &value) const override;
    QString to_str(const QVariant &value) const override;

protected:
    Bool(TypeOptions options, ValidValues valid_values);
};

// A Bool that also allows "ask" (any case); code value bool or the string
// "ask".
class BoolAsk : public Bool
{
public:
    explicit BoolAsk(TypeOptions options = {});

    QString get_name() const override { return QStringLiteral("BoolAsk"); }
    QVariant from_str(const QString &text) const override;
    QVariant to_py(const QVariant &value) const override;
    QString to_str(const QVariant &value) const override;
};

// ---- Numbers ------------------------------------------------------------------------

// "maxint" and "maxint64" of the catalogue.
inline constexpr qint64 MAXINT = 2147483647;
inline constexpr qint64 MAXINT64 = 9223372036854775807;

// Inclusive bounds: each a number (qlonglong or double) or invalid for none.
struct NumericBounds
{
    QVariant minval;
    QVariant maxval;
    bool zero_ok = true;
};

// Base of the numeric types: the bounds check and the decimal string form.
class NumericType : public BaseType
{
public:
    // A maxval below minval: TypeParameterError "minval ({}) needs to be <=
    // maxval ({})!".
    NumericType(TypeOptions options, NumericBounds bounds);

    // Decimal text of a number; "" for null; a string as it is.
    QString to_str(const QVariant &value) const override;

    const NumericBounds &bounds() const { return m_bounds; }

protected:
    // "must be {bound}{suffix} or bigger!", "... or smaller!", "must not be
    // 0!". Null and UNSET pass.
    void check_bounds(const QVariant &number, const QString &suffix = QString()) const;

private:
    NumericBounds m_bounds;
};

// Code value: int (qlonglong when it does not fit an int).
class Int : public NumericType
{
public:
    explicit Int(TypeOptions options = {}, NumericBounds bounds = {});

    QString get_name() const override { return QStringLiteral("Int"); }
    QVariant from_str(const QString &text) const override;
    QVariant to_py(const QVariant &value) const override;
};

// Code value: double.
class Float : public NumericType
{
public:
    explicit Float(TypeOptions options = {}, NumericBounds bounds = {});

    QString get_name() const override { return QStringLiteral("Float"); }
    QVariant from_str(const QString &text) const override;
    QVariant to_py(const QVariant &value) const override;
};

// A percentage: a number, or text such as "110%". Code value: the number (a
// double when it came from text).
class Perc : public NumericType
{
public:
    explicit Perc(TypeOptions options = {}, NumericBounds bounds = {});

    QString get_name() const override { return QStringLiteral("Perc"); }
    QVariant to_py(const QVariant &value) const override;
    QString to_str(const QVariant &value) const override;
};

struct PercOrIntParams
{
    NumericBounds ints;  // minint/maxint as minval/maxval
    QVariant minperc;    // qlonglong, or invalid for none
    QVariant maxperc;
};

// A percentage text ("50%") or an integer; code value: the value unchanged.
class PercOrInt : public NumericType
{
public:
    // A maxperc below minperc: TypeParameterError "minperc ({}) needs to be <=
    // maxperc ({})!".
    explicit PercOrInt(TypeOptions options = {}, PercOrIntParams params = {});

    QString get_name() const override { return QStringLiteral("PercOrInt"); }
    QVariant from_str(const QString &text) const override;
    QVariant to_py(const QVariant &value) const override;

private:
    QVariant m_minperc;
    QVariant m_maxperc;
};

// ---- Commands -----------------------------------------------------------------------

// A command line; checked only when it runs. Code value: the text.
class Command : public BaseType
{
public:
    using BaseType::BaseType;

    QString get_name() const override { return QStringLiteral("Command"); }
    QVariant to_py(const QVariant &value) const override;
    std::optional<Completions> complete() const override;
};

// ---- The factory --------------------------------------------------------------------

// The parameters of one type description, handed to a type's builder. Each
// take_*() removes the parameter; the factory refuses parameters that no
// builder took. A parameter of the wrong kind is a TypeParameterError
// naming it.
class TypeParams
{
public:
    TypeParams(const QString &type_name, const OrderedMap &params, const QVariant &node,
               const QString &option_name);

    const QString &type_name() const { return m_type_name; }
    bool has(const QString &key) const { return m_params.contains(key); }

    // The raw parameter (null when missing).
    QVariant take(const QString &key);
    std::optional<bool> take_bool(const QString &key);
    std::optional<int> take_int(const QString &key);
    // A number (integer or float) or "maxint"/"maxint64"; invalid when
    // missing.
    QVariant take_bound(const QString &key);
    std::optional<QString> take_string(const QString &key);
    std::optional<QStringList> take_string_list(const QString &key);
    std::optional<ValidValues> take_valid_values(const QString &key = QStringLiteral("valid_values"));
    // A nested type description (valtype, keytype), built with make_type().
    // Missing: TypeDescriptionError "Invalid node for {option} while
    // reading '{key}': {node}".
    TypePtr take_type(const QString &key);

    // Parameter names not taken yet.
    QStringList remaining() const { return m_params.keys(); }

private:
    QString m_type_name;
    OrderedMap m_params;
    QVariant m_node;
    QString m_option_name;
};

// Builds a type from the common options and the remaining parameters.
using TypeBuilder = std::function<TypePtr(const TypeOptions &options, TypeParams &params)>;

// Adds a type name to the factory. A name registered twice is a
// ProgrammingError.
void register_type(const QString &name, TypeBuilder builder);

// Registers a type while the program loads (see the top of this file).
struct TypeRegistration
{
    TypeRegistration(const QString &name, TypeBuilder builder) { register_type(name, std::move(builder)); }
};

// A builder for a type whose constructor takes only TypeOptions.
template <typename T>
TypeBuilder options_only()
{
    return [](const TypeOptions &options, TypeParams &) -> TypePtr { return std::make_shared<T>(options); };
}

// The names the factory knows, sorted.
QStringList registered_type_names();

// Builds a type from a catalogue type description: a type name ("Bool"), or a
// map with "name" and the type's parameters ({name: Int, minval: 0}), with
// nested descriptions for valtype/keytype. `none_ok` (default false) and
// `completions` are taken for every type. `option_name` names the option in
// errors. Throws TypeDescriptionError with the catalogue's messages.
TypePtr make_type(const QVariant &node, const QString &option_name = QString());

}  // namespace tarn::configtypes

// Code values of ColorSystem and SelectOnRemove, which Qt does not declare.
Q_DECLARE_METATYPE(QColor::Spec)
Q_DECLARE_METATYPE(QTabBar::SelectionBehavior)
