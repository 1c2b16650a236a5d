/*
 * Checks how the container config types turn values from one form into another, mostly through
 * tables of inputs and expected results. A type is built from a YAML description, then from_str
 * takes what a user typed, to_py checks and converts an already parsed value, from_obj normalises
 * stored data, and to_str and to_doc write values back as text. For the two big conversion tables
 * a result and a refusal are both folded into a Case outcome, so accepted and rejected input share
 * one comparison. The remaining tests cover names, valid values, completions and the building of
 * types, including descriptions that must be refused.
 */
#include "config/configcontainers.h"

#include "config/configexc.h"
#include "config/configtypes.h"
#include "configtypes_testutil.h"
#include "utils/orderedmap.h"
#include "utils/usertypes.h"
#include "utils/yaml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::test_configcontainers {

using configexc::ValidationError;
using test_configutil::err;
using test_configutil::make;
using test_configutil::outcome;
using test_configutil::show;
using test_configutil::strings;
using test_configutil::yaml;
using test_configutil::Case;
using test_configutil::trace;
using test_configutil::v;


// Keeps the entries in the order given, which a QVariantMap would not: {b, a} stays b first.
// map({}) is an empty map inside a valid QVariant, which is different from the null QVariant()
// that other rows expect.
QVariant map(std::initializer_list<OrderedMap::Entry> entries)
{
    return QVariant::fromValue(OrderedMap(entries));
}

// The items are stored as separate int variants in a QVariantList, so ints({1, 2}) can also stand
// as an inner list inside map().
QVariant ints(std::initializer_list<int> items)
{
    QVariantList list;
    for (const int item : items)
        list.append(item);
    return list;
}

// none_ok is left out on purpose: the tables rely on this type refusing empty text, null and an
// empty list. Rows that want those accepted spell out their own description with none_ok: true.
const char *const string_list = "{name: List, valtype: String}";
// The values may be null here, so a map that lacks x or y can be filled up instead of refused.
// With a plain Int as valtype the same input fails on the null that was filled in.
const char *const fixed_dict =
    "{name: Dict, keytype: String, valtype: {name: Int, none_ok: true}, fixed_keys: [x, y]}";

// ---- from_str ------------------------------------------------------------------------------

TEST(ConfigContainersFromStr, Table)
{
    // The text goes through YAML first, so an unquoted yes arrives as a bool and 2024-01-02 as a
    // date, and a String element refuses both, while "yes" in quotes stays a string. Empty text
    // with none_ok gives a null value, not an empty list. ListOrValue hands back abc as it is,
    // without wrapping it, and Padding gives a plain map; the wrapping and the padding struct come
    // from to_py. Unprintable characters are reported with the whole input, element errors with
    // just the element.
    const std::vector<Case> cases{
        {string_list, "[yes]", err("Invalid value 'true' - expected a value of type str but got bool.")},
        {string_list, "[\"yes\"]", v(strings({"yes"}))},
        {string_list, "[one, two]", v(strings({"one", "two"}))},
        {string_list, "[\"one\", \"two\"]", v(strings({"one", "two"}))},
        {string_list, "", err("Invalid value '' - may not be empty!")},
        {"{name: List, valtype: String, none_ok: true}", "", v(QVariant())},
        {string_list, "foo", err("Invalid value 'foo' - expected a value of type list but got str.")},
        {string_list, "[a, 2024-01-02]", err("Invalid value '2024-01-02' - expected a value of type str but got date.")},
        {string_list, "[a\tb]", err("Invalid value '[a\tb]' - may not contain unprintable chars!")},
        {"{name: List, valtype: Int}", "[1, 2]", v(QVariantList{qlonglong(1), qlonglong(2)})},
        {"{name: List, valtype: {name: String, minlen: 2}}", "[ab, a]",
         err("Invalid value 'a' - must be at least 2 chars long!")},
        {"{name: ListOrValue, valtype: String}", "abc", v("abc")},
        {"{name: ListOrValue, valtype: String}", "[a, b]", v(strings({"a", "b"}))},
        {"{name: ListOrValue, valtype: Int}", "12", v(12)},
        {"{name: ListOrValue, valtype: Int}", "x", err("Invalid value 'x' - must be an integer!")},
        {"{name: ListOrValue, valtype: {name: String, minlen: 2}}", "[ab]", v(strings({"ab"}))},
        {"{name: FlagList, valid_values: [a, b]}", "[a, b]", v(strings({"a", "b"}))},
        {"{name: FlagList, valid_values: [a, b]}", "[a, a]",
         err("Invalid value '[\"a\", \"a\"]' - List contains duplicate values!")},
        {"ConfirmQuit", "[never, downloads]",
         err("Invalid value '[\"never\", \"downloads\"]' - List cannot contain never!")},
        {"{name: ShellCommand, placeholder: true}", "[vim, '{}']", v(strings({"vim", "{}"}))},
        {"{name: Dict, keytype: String, valtype: Int}", "{a: 1}", v(map({{"a", qlonglong(1)}}))},
        {"{name: Dict, keytype: String, valtype: Int}", "{\"a\": 1, \"b\": 2}",
         v(map({{"a", qlonglong(1)}, {"b", qlonglong(2)}}))},
        {"{name: Dict, keytype: String, valtype: Int}", "[1]",
         err("Invalid value '[1]' - expected a value of type dict but got list.")},
        {"{name: Dict, keytype: String, valtype: Int}", "{a: x}",
         err("Invalid value 'x' - expected a value of type int but got str.")},
        {"Padding", "{top: 1, bottom: 2, left: 3, right: 4}",
         v(map({{"top", qlonglong(1)}, {"bottom", qlonglong(2)}, {"left", qlonglong(3)}, {"right", qlonglong(4)}}))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(trace(c));
        // The type is built outside the lambda below, so an error in the description itself is not
        // mistaken for the outcome of the conversion.
        const configtypes::TypePtr type = make(c.type);
        // outcome() has to make the call itself to be able to catch what it throws, hence the
        // lambda. The input is decoded as UTF-8 because the tables are narrow string literals.
        EXPECT_EQ(outcome([&] { return type->from_str(QString::fromUtf8(c.input)); }), c.expected);
    }
}

// A parser error must reach the caller as a ValidationError like any other bad value. It stands
// apart from the table because the parser's own wording is not pinned down here, just the parts
// around it.
TEST(ConfigContainersFromStr, YamlSyntaxErrorIsRefused)
{
    for (const char *node : {string_list, "{name: Dict, keytype: String, valtype: String}"}) {
        try {
            // Both the list and the map inside it are left open, so parsing fails before the type
            // of the result matters. That is why the same input serves for a List and a Dict.
            make(node)->from_str(QStringLiteral("[a, {b"));
            // FAIL() returns from the test, so if the List accepts the text, the Dict is not tried
            // any more.
            FAIL() << "no error for " << node;
        } catch (const ValidationError &error) {
            // The error carries the raw text, since there is no parsed value to report.
            EXPECT_EQ(error.value(), QVariant("[a, {b"));
            EXPECT_FALSE(error.msg().isEmpty());
            EXPECT_TRUE(error.text().startsWith("Invalid value '[a, {b' - ")) << error.text().toStdString();
        }
    }
}

// ---- to_py ---------------------------------------------------------------------------------

TEST(ConfigContainersToPy, Table)
{
    // Null and [] count as the same thing: refused without none_ok, otherwise both become an empty
    // list. Missing fixed keys are appended as null after the given ones, so {y: 1} becomes y, x,
    // and then each value must pass the value type; that is how a mode without bindings turns into
    // an empty map. required_keys still allows extra keys. ConfirmQuit looks for duplicates first,
    // so [always, always] is reported as a duplicate. U+1F600 takes a surrogate pair in a QString
    // and is refused with the whole container as the reported value.
    const std::vector<Case> cases{
        // List
        {string_list, "[a, b]", v(strings({"a", "b"}))},
        {"{name: List, valtype: Int}", "[1, 2]", v(ints({1, 2}))},
        {string_list, "~", err("Invalid value 'null' - may not be null!")},
        {string_list, "[]", err("Invalid value '[]' - may not be null!")},
        {"{name: List, valtype: String, none_ok: true}", "~", v(QVariantList())},
        {"{name: List, valtype: String, none_ok: true}", "[]", v(QVariantList())},
        {string_list, "abc", err("Invalid value 'abc' - expected a value of type list but got str.")},
        {string_list, "{a: b}", err("Invalid value '{\"a\": \"b\"}' - expected a value of type list but got dict.")},
        {"{name: List, valtype: String, length: 2}", "[a, b, c]",
         err("Invalid value '[\"a\", \"b\", \"c\"]' - Exactly 2 values need to be set!")},
        {"{name: List, valtype: String, length: 2}", "[a, b]", v(strings({"a", "b"}))},
        {string_list, "[\"\\U0001F600\"]", err("Invalid value '[\"\U0001F600\"]' - may not contain surrogate escapes!")},
        {string_list, "[a, '']", err("Invalid value '' - may not be empty!")},
        {"{name: List, valtype: {name: List, valtype: Bool}}", "[[true], [false, true]]",
         v(QVariantList{QVariantList{true}, QVariantList{false, true}})},
        // ListOrValue
        {"{name: ListOrValue, valtype: String}", "abc", v(strings({"abc"}))},
        {"{name: ListOrValue, valtype: String}", "[abc, d]", v(strings({"abc", "d"}))},
        {"{name: ListOrValue, valtype: String}", "5",
         err("Invalid value '5' - expected a value of type list but got int.")},
        {"{name: ListOrValue, valtype: String}", "[5]",
         err("Invalid value '5' - expected a value of type str but got int.")},
        {"{name: ListOrValue, valtype: Int}", "3", v(ints({3}))},
        // FlagList and ConfirmQuit
        {"{name: FlagList, valid_values: [a, b, c]}", "[c, a]", v(strings({"c", "a"}))},
        {"{name: FlagList, valid_values: [a, b, c]}", "[d]", err("Invalid value 'd' - valid values: a, b, c")},
        {"{name: FlagList, valid_values: [a, b, c]}", "[b, b]",
         err("Invalid value '[\"b\", \"b\"]' - List contains duplicate values!")},
        {"{name: FlagList, valid_values: [a, b, c], length: 1}", "[a, b]",
         err("Invalid value '[\"a\", \"b\"]' - Exactly 1 values need to be set!")},
        {"ConfirmQuit", "[never, downloads]",
         err("Invalid value '[\"never\", \"downloads\"]' - List cannot contain never!")},
        {"ConfirmQuit", "[downloads, always]",
         err("Invalid value '[\"downloads\", \"always\"]' - List cannot contain always!")},
        {"ConfirmQuit", "[always, always]",
         err("Invalid value '[\"always\", \"always\"]' - List contains duplicate values!")},
        {"ConfirmQuit", "[never, always]",
         err("Invalid value '[\"never\", \"always\"]' - List cannot contain never!")},
        {"ConfirmQuit", "[multiple-tabs, downloads]", v(strings({"multiple-tabs", "downloads"}))},
        {"ConfirmQuit", "[never]", v(strings({"never"}))},
        {"ConfirmQuit", "[sometimes]",
         err("Invalid value 'sometimes' - valid values: always, multiple-tabs, downloads, never")},
        // ShellCommand
        {"{name: ShellCommand, placeholder: true}", "[edit, -f, '{file}']", v(strings({"edit", "-f", "{file}"}))},
        {"{name: ShellCommand, placeholder: true}", "[edit, '{}']", v(strings({"edit", "{}"}))},
        {"{name: ShellCommand, placeholder: true}", "[edit, '-f{}x']", v(strings({"edit", "-f{}x"}))},
        {"{name: ShellCommand, placeholder: true}", "[edit, -f]",
         err("Invalid value '[\"edit\", \"-f\"]' - needs to contain a {}-placeholder or a {file}-placeholder.")},
        {"{name: ShellCommand, placeholder: true, none_ok: true}", "[]", v(QVariantList())},
        {"ShellCommand", "[edit]", v(strings({"edit"}))},
        {"ShellCommand", "[edit, 5]", err("Invalid value '5' - expected a value of type str but got int.")},
        // Dict
        {"{name: Dict, keytype: String, valtype: Int}", "{b: 1, a: 2}", v(map({{"b", 1}, {"a", 2}}))},
        {"{name: Dict, keytype: String, valtype: Int}", "~", err("Invalid value 'null' - may not be null!")},
        {"{name: Dict, keytype: String, valtype: Int}", "{}", err("Invalid value '{}' - may not be null!")},
        {"{name: Dict, keytype: String, valtype: Int, none_ok: true}", "{}", v(map({}))},
        {"{name: Dict, keytype: String, valtype: Int}", "[a]",
         err("Invalid value '[\"a\"]' - expected a value of type dict but got list.")},
        {"{name: Dict, keytype: String, valtype: Int, fixed_keys: [a, b]}", "{a: 1, c: 2}",
         err("Invalid value '{\"a\": 1, \"c\": 2}' - Expected keys ['a', 'b']")},
        {"{name: Dict, keytype: String, valtype: Int, fixed_keys: [a, b]}", "{a: 1, b: 2}",
         v(map({{"a", 1}, {"b", 2}}))},
        {"{name: Dict, keytype: String, valtype: Int, required_keys: [a, b]}", "{b: 1, c: 2}",
         err("Invalid value '{\"b\": 1, \"c\": 2}' - Required keys ['a', 'b']")},
        {"{name: Dict, keytype: String, valtype: Int, required_keys: [a]}", "{c: 2, a: 1}",
         v(map({{"c", 2}, {"a", 1}}))},
        {fixed_dict, "{x: 1}", v(map({{"x", 1}, {"y", QVariant()}}))},
        {fixed_dict, "{y: 1}", v(map({{"y", 1}, {"x", QVariant()}}))},
        {"{name: Dict, keytype: String, valtype: {name: Int, none_ok: true}, fixed_keys: [x, y], none_ok: true}",
         "~", v(map({{"x", QVariant()}, {"y", QVariant()}}))},
        {"{name: Dict, keytype: String, valtype: Int, fixed_keys: [x, y]}", "{x: 1}",
         err("Invalid value 'null' - may not be null!")},
        {"{name: Dict, keytype: String, valtype: String}", "{a: \"\\U0001F600\"}",
         err("Invalid value '{\"a\": \"\U0001F600\"}' - may not contain surrogate escapes!")},
        {"{name: Dict, keytype: String, valtype: String}", "{\"\\U0001F600\": a}",
         err("Invalid value '{\"\U0001F600\": \"a\"}' - may not contain surrogate escapes!")},
        {"{name: Dict, keytype: {name: String, maxlen: 1}, valtype: String}", "{ab: c}",
         err("Invalid value 'ab' - must be at most 1 chars long!")},
        {"{name: Dict, keytype: String, valtype: {name: List, valtype: Int}}", "{a: [1, 2]}",
         v(map({{"a", ints({1, 2})}}))},
        // key binding tables: a map per mode, also for modes without bindings
        {"{name: Dict, keytype: String, fixed_keys: [normal, insert], "
         "valtype: {name: Dict, none_ok: true, keytype: String, valtype: Command}}",
         "{normal: {x: open}}", v(map({{"normal", map({{"x", "open"}})}, {"insert", map({})}}))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(trace(c));
        const configtypes::TypePtr type = make(c.type);
        // yaml() parses the input beforehand, so to_py sees real lists, maps and nulls here and
        // not text; a ~ in the table is a null, and '' is an empty string.
        EXPECT_EQ(outcome([&] { return type->to_py(yaml(c.input)); }), c.expected);
    }
}

// Unset is not the same as null. Most of these types would refuse a null, and the Dict would have
// to fill in its fixed key, yet unset must come out untouched, without being checked, wrapped in a
// list or turned into a padding struct.
TEST(ConfigContainersToPy, UnsetPassesEveryContainer)
{
    for (const char *node : {string_list, "{name: ListOrValue, valtype: Int}", "{name: FlagList, valid_values: [a]}",
                             "ConfirmQuit", "{name: ShellCommand, placeholder: true}",
                             "{name: Dict, keytype: String, valtype: Int, fixed_keys: [a]}", "Padding"}) {
        SCOPED_TRACE(node);
        // is_unset() is asked about the result instead of comparing values, so an empty container
        // or a null in its place would fail the test.
        EXPECT_TRUE(usertypes::is_unset(make(node)->to_py(usertypes::unset_variant())));
    }
}

TEST(ConfigContainersToPy, AcceptsQtContainers)
{
    // config.py and the commands hand over plain Qt containers as well.
    EXPECT_EQ(make(string_list)->to_py(QStringList{"a"}), strings({"a"}));
    // QVariantMap sorts by key, so the order of insertion is already lost before to_py sees the
    // map. Inserting b before a makes this visible: the result has the keys a, b.
    QVariantMap plain;
    plain.insert("b", 1);
    plain.insert("a", 2);
    const QVariant result = make("{name: Dict, keytype: String, valtype: Int}")->to_py(plain);
    // value<OrderedMap>() gives an empty map if the variant holds something that does not convert,
    // so comparing the keys also checks that to_py returned an OrderedMap.
    EXPECT_EQ(result.value<OrderedMap>().keys(), QStringList({"a", "b"}));
}

// ---- Padding -------------------------------------------------------------------------------

struct PaddingCase
{
    // A row either expects values or an error. With error set to nullptr the input must be
    // accepted and expected is compared; otherwise expected is ignored and stays {}.
    const char *type;
    const char *input;
    // The order is top, bottom, left, right, and a side may be std::nullopt, which is what a null
    // becomes when none_ok is set.
    configtypes::PaddingValues expected;
    const char *error;
};

// Padding has its own table because its to_py returns a PaddingValues struct, where a Dict returns
// a map.
TEST(ConfigContainersPadding, Table)
{
    // Sides are matched by key and not by position, so the reversed map in the second row still
    // gives {1, 2, 3, 4}. none_ok on the Padding also applies to its sides: {top: 1} then gives
    // {1, nullopt, nullopt, nullopt}, while without it the first missing side is refused as null.
    const std::vector<PaddingCase> cases{
        {"Padding", "{top: 1, bottom: 2, left: 3, right: 4}", {1, 2, 3, 4}, nullptr},
        {"Padding", "{right: 4, left: 3, bottom: 2, top: 1}", {1, 2, 3, 4}, nullptr},
        {"Padding", "{top: 1}", {}, "Invalid value 'null' - may not be null!"},
        {"Padding", "{top: 1, bottom: 2, left: 3, right: 4, middle: 5}", {},
         "Invalid value '{\"top\": 1, \"bottom\": 2, \"left\": 3, \"right\": 4, \"middle\": 5}' - "
         "Expected keys ['top', 'bottom', 'left', 'right']"},
        {"Padding", "{top: -1, bottom: 2, left: 3, right: 4}", {}, "Invalid value '-1' - must be 0 or bigger!"},
        {"Padding", "~", {}, "Invalid value 'null' - may not be null!"},
        {"Padding", "[1, 2, 3, 4]", {}, "Invalid value '[1, 2, 3, 4]' - expected a value of type dict but got list."},
        {"{name: Padding, none_ok: true}", "~", {}, nullptr},
        {"{name: Padding, none_ok: true}", "{top: 1}", {1, std::nullopt, std::nullopt, std::nullopt}, nullptr},
    };
    for (const PaddingCase &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " <- " + c.input);
        try {
            const QVariant result = make(c.type)->to_py(yaml(c.input));
            // Getting this far means that nothing was thrown, so a row that expects an error has
            // to fail here.
            ASSERT_EQ(c.error, nullptr) << "accepted";
            // Needed before value() below: for a variant of another type value() returns a default
            // PaddingValues, which would equal the {} that the row with none_ok and ~ expects.
            ASSERT_TRUE(result.canConvert<configtypes::PaddingValues>());
            EXPECT_TRUE(result.value<configtypes::PaddingValues>() == c.expected);
        } catch (const ValidationError &error) {
            // An error in a row that should have been accepted is shown with its text. The
            // assertion also ends the test before the null c.error would be used as the expected
            // text.
            ASSERT_NE(c.error, nullptr) << error.text().toStdString();
            EXPECT_EQ(error.text(), QString::fromUtf8(c.error));
        }
    }
}

// ---- to_str, to_doc, from_obj ----------------------------------------------------------------

TEST(ConfigContainersToStr, Table)
{
    const std::vector<std::tuple<const char *, QVariant, QString>> cases{
        {string_list, strings({"ä"}), R"(["\u00e4"])"},
        {string_list, strings({"a", "b"}), R"(["a", "b"])"},
        {string_list, QVariantList(), ""},
        {string_list, QVariant(), ""},
        {"{name: List, valtype: Int}", yaml("[1, 2]"), "[1, 2]"},
        {"{name: List, valtype: Float}", QVariantList{1.5, 2.0}, "[1.5, 2.0]"},
        {"{name: List, valtype: {name: Dict, keytype: String, valtype: Int}}", yaml("[{b: 1, a: 2}]"),
         R"([{"b": 1, "a": 2}])"},
        {"{name: Dict, keytype: String, valtype: Int}", yaml("{b: 1, a: 2}"), R"({"a": 2, "b": 1})"},
        {"{name: Dict, keytype: String, valtype: {name: Dict, keytype: String, valtype: Int}}",
         yaml("{b: {d: 1, c: 2}, a: {}}"), R"({"a": {}, "b": {"c": 2, "d": 1}})"},
        {"{name: Dict, keytype: String, valtype: String}", yaml("{k: \"ü\\\"\"}"), R"({"k": "\u00fc\""})"},
        {"{name: Dict, keytype: String, valtype: Int}", QVariant::fromValue(OrderedMap()), ""},
        {"{name: Dict, keytype: String, valtype: Int}", QVariant(), ""},
        {"{name: ListOrValue, valtype: String}", strings({"abc"}), "abc"},
        {"{name: ListOrValue, valtype: String}", strings({"a", "b"}), R"(["a", "b"])"},
        {"{name: ListOrValue, valtype: String}", "abc", "abc"},
        {"{name: ListOrValue, valtype: String}", QVariant(), ""},
        {"{name: ListOrValue, valtype: String}", QVariantList(), ""},
        {"{name: ListOrValue, valtype: Int}", ints({5}), "5"},
        {"Padding", yaml("{top: 1, bottom: 2, left: 3, right: 4}"), R"({"bottom": 2, "left": 3, "right": 4, "top": 1})"},
        {"ConfirmQuit", strings({"multiple-tabs", "downloads"}), R"(["multiple-tabs", "downloads"])"},
    };
    for (const auto &[node, value, text] : cases) {
        SCOPED_TRACE(std::string(node) + " " + show(value));
        EXPECT_EQ(make(node)->to_str(value), text);
    }
}

TEST(ConfigContainersToDoc, Table)
{
    // The number is the nesting depth of the AsciiDoc list. Depth 0 uses a dash, depth 2 uses two
    // asterisks, and a container inside a top-level Dict is written one level deeper, with one
    // asterisk. A list starts with a newline so that it can follow the colon after a key. Dict
    // keys are sorted, and ListOrValue writes a single element inline without a bullet.
    const std::vector<std::tuple<const char *, QVariant, int, QString>> cases{
        {string_list, strings({"a", "b"}), 0, "\n- +pass:[a]+\n- +pass:[b]+"},
        {string_list, strings({"a"}), 2, "\n** +pass:[a]+"},
        {string_list, QVariantList(), 0, "empty"},
        {string_list, QVariant(), 0, "empty"},
        {"{name: Dict, keytype: String, valtype: Int}", yaml("{b: 1, a: 2}"), 0,
         "\n- +pass:[a]+: +pass:[2]+\n- +pass:[b]+: +pass:[1]+"},
        {"{name: Dict, keytype: String, valtype: {name: List, valtype: String}}", yaml("{k: [x, y]}"), 0,
         "\n- +pass:[k]+:\n* +pass:[x]+\n* +pass:[y]+"},
        {"{name: Dict, keytype: String, valtype: {name: Dict, keytype: String, valtype: String}}",
         yaml("{k: {i: v}}"), 0, "\n- +pass:[k]+:\n* +pass:[i]+: +pass:[v]+"},
        {"{name: Dict, keytype: String, valtype: Int}", yaml("{}"), 0, "empty"},
        {"{name: ListOrValue, valtype: String}", "x", 0, "+pass:[x]+"},
        {"{name: ListOrValue, valtype: String}", strings({"x"}), 0, "+pass:[x]+"},
        {"{name: ListOrValue, valtype: String}", strings({"x", "y"}), 0, "\n- +pass:[x]+\n- +pass:[y]+"},
        {"{name: ListOrValue, valtype: String}", QVariant(), 0, "empty"},
    };
    for (const auto &[node, value, indent, text] : cases) {
        SCOPED_TRACE(std::string(node) + " " + show(value));
        EXPECT_EQ(make(node)->to_doc(value, indent), text);
    }
}

// A key type that stores keys in one spelling, as key-sequence keys do.
class ConfigContainersTestLowerKey : public configtypes::String
{
public:
    using String::String;
    // Only from_obj changes the spelling; checking and the other conversions stay those of String.
    // A container therefore shows lower-case text here only if it really passes its keys or
    // elements through their type's from_obj.
    QVariant from_obj(const QVariant &value) const override { return value.toString().toLower(); }
};

TEST(ConfigContainersFromObj, Normalises)
{
    // The type exists just in this test, so the containers around it are constructed directly
    // instead of through make(). One shared instance serves as the key type of two Dicts and as
    // the element type of a List.
    const auto lower = std::make_shared<ConfigContainersTestLowerKey>();
    const configtypes::Dict bindings(lower, std::make_shared<configtypes::Command>());
    // The first two keys differ only in case, so they fall together as <ctrl-x>. The later entry
    // wins, which leaves close and not open.
    const QVariant result = bindings.from_obj(yaml("{<Ctrl-X>: open, <ctrl-x>: close, b: quit}"));
    EXPECT_EQ(show(result), show(map({{"<ctrl-x>", "close"}, {"b", "quit"}})));

    // Nested maps are normalised too.
    const configtypes::Dict modes(std::make_shared<configtypes::String>(),
                                  std::make_shared<configtypes::Dict>(lower, std::make_shared<configtypes::Command>()));
    // The outer keys go through a plain String and normal stays as it is, while X becomes x
    // because the outer Dict calls from_obj on its value type too.
    EXPECT_EQ(show(modes.from_obj(yaml("{normal: {X: a}}"))), show(map({{"normal", map({{"x", "a"}})}})));

    const configtypes::List keys(lower);
    EXPECT_EQ(keys.from_obj(yaml("[A, b]")), strings({"a", "b"}));

    // A stored null becomes an empty container, so code that works on the result can add to it
    // without a check for null. This differs from from_str, where empty text gives a null.
    EXPECT_EQ(show(make(string_list)->from_obj(QVariant())), show(QVariantList()));
    EXPECT_EQ(show(make("{name: ListOrValue, valtype: String}")->from_obj(QVariant())), show(QVariantList()));
    // A single value is left alone here and not wrapped into a list; to_py does the wrapping
    // later.
    EXPECT_EQ(make("{name: ListOrValue, valtype: String}")->from_obj("x"), QVariant("x"));
    EXPECT_EQ(show(bindings.from_obj(QVariant())), show(map({})));
}

// ---- Names, valid values, completion ----------------------------------------------------------

TEST(ConfigContainersNames, Table)
{
    // List and ListOrValue build their name from that of the element type, so nesting repeats the
    // prefix: a List of a List of Int is "List of List of Int". The other containers, FlagList and
    // ShellCommand among them, go by their plain name, even though they hold strings too.
    const std::vector<std::pair<const char *, QString>> cases{
        {string_list, "List of String"},
        {"{name: List, valtype: {name: List, valtype: Int}}", "List of List of Int"},
        {"{name: ListOrValue, valtype: String}", "List of String, or String"},
        {"{name: FlagList, valid_values: [a]}", "FlagList"},
        {"ConfirmQuit", "ConfirmQuit"},
        {"ShellCommand", "ShellCommand"},
        {"{name: Dict, keytype: String, valtype: Int}", "Dict"},
        {"Padding", "Padding"},
    };
    for (const auto &[node, name] : cases)
        EXPECT_EQ(make(node)->get_name(), name) << node;
}

TEST(ConfigContainersValidValues, FromTheElementType)
{
    EXPECT_EQ(make("{name: List, valtype: VerticalPosition}")->get_valid_values()->values(),
              QStringList({"top", "bottom"}));
    EXPECT_EQ(make("{name: ListOrValue, valtype: VerticalPosition}")->get_valid_values()->values(),
              QStringList({"top", "bottom"}));
    EXPECT_EQ(make("{name: FlagList, valid_values: [a, b]}")->get_valid_values()->values(), QStringList({"a", "b"}));
    // Without valid_values there is no list at all, and callers get a null pointer instead of an
    // empty list.
    EXPECT_EQ(make("{name: FlagList}")->get_valid_values(), nullptr);
    // A Dict does not pass on the valid values of its value type, as they would not describe the
    // map as a whole.
    EXPECT_EQ(make("{name: Dict, keytype: String, valtype: VerticalPosition}")->get_valid_values(), nullptr);
}

// Reduces completions to their values for tests that don't care about the descriptions. The type
// must offer completions: value() throws on an empty optional.
QStringList completion_values(const configtypes::TypePtr &type)
{
    QStringList values;
    // The completions are kept in a named object because the optional returned by complete() is a
    // temporary, which would be gone by the time a loop over its contents ran.
    const configtypes::Completions completions = type->complete().value();
    for (const configtypes::Completion &completion : completions)
        values << completion.value;
    return values;
}

TEST(ConfigContainersComplete, FlagListCombinations)
{
    // Combinations come by size, and within a size in the order of the valid values. Three values
    // give 3 singles, 3 pairs and 1 triple, so 7 entries. A pair is offered in one order only,
    // although to_py also accepts [c, a].
    EXPECT_EQ(completion_values(make("{name: FlagList, valid_values: [a, b, c]}")),
              QStringList({R"(["a"])", R"(["b"])", R"(["c"])", R"(["a", "b"])", R"(["a", "c"])", R"(["b", "c"])",
                           R"(["a", "b", "c"])"}));
    EXPECT_EQ(make("{name: FlagList}")->complete(), std::nullopt);
    // Completions given in the description replace the generated combinations, so ["a"] is not
    // offered next to x.
    EXPECT_EQ(make("{name: FlagList, valid_values: [a], completions: [x]}")->complete(),
              (configtypes::Completions{{"x", ""}}));
    const auto described = make("{name: FlagList, valid_values: [{a: Ay}, b]}")->complete().value();
    // The description of a value is used where the value stands alone. The combination of a and b
    // gets an empty one, even though a has a description.
    EXPECT_EQ(described, (configtypes::Completions{{R"(["a"])", "Ay"}, {R"(["b"])", ""}, {R"(["a", "b"])", ""}}));
}

TEST(ConfigContainersComplete, ConfirmQuit)
{
    // All four values are offered alone, but always and never are left out of the combinations
    // because to_py refuses them next to another value. That leaves multiple-tabs and downloads,
    // which form a single pair.
    const configtypes::Completions expected{
        {R"(["always"])", "Always show a confirmation."},
        {R"(["multiple-tabs"])", "Show a confirmation if multiple tabs are opened."},
        {R"(["downloads"])", "Show a confirmation if downloads are running"},
        {R"(["never"])", "Never show a confirmation."},
        {R"(["multiple-tabs", "downloads"])", ""},
    };
    EXPECT_EQ(make("ConfirmQuit")->complete().value(), expected);
}

TEST(ConfigContainersComplete, OthersOfferNothing)
{
    // A Bool inside a Dict or ListOrValue does not make the container offer completions either.
    // The result must be an empty optional, not an empty list.
    for (const char *node : {string_list, "{name: Dict, keytype: String, valtype: Bool}", "Padding", "ShellCommand",
                             "{name: ListOrValue, valtype: Bool}"}) {
        EXPECT_EQ(make(node)->complete(), std::nullopt) << node;
    }
}

// ---- Building -------------------------------------------------------------------------------

TEST(ConfigContainersBuild, Parameters)
{
    // make() returns a pointer to the common base type, so a cast is needed to reach length() and
    // valtype(). It gives null if another type was built, and the assertion after it stops the
    // test before such a pointer is used.
    const auto list = std::dynamic_pointer_cast<const configtypes::List>(
        make("{name: List, valtype: {name: String, minlen: 2}, length: 3, none_ok: true}"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->length(), 3);
    EXPECT_TRUE(list->none_ok());
    EXPECT_EQ(list->valtype()->get_name(), "String");

    const auto dict = std::dynamic_pointer_cast<const configtypes::Dict>(
        make("{name: Dict, keytype: String, valtype: Int, fixed_keys: [a], required_keys: [a]}"));
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->fixed_keys(), QStringList({"a"}));
    EXPECT_EQ(dict->required_keys(), QStringList({"a"}));

    const auto shell = std::dynamic_pointer_cast<const configtypes::ShellCommand>(
        make("{name: ShellCommand, placeholder: true}"));
    ASSERT_TRUE(shell);
    EXPECT_TRUE(shell->placeholder());

    const auto either = std::dynamic_pointer_cast<const configtypes::ListOrValue>(
        make("{name: ListOrValue, valtype: Int, length: 2, none_ok: true}"));
    ASSERT_TRUE(either);
    // ListOrValue passes length and none_ok on to the List it holds, so they are read from there.
    EXPECT_EQ(either->listtype()->length(), 2);
    EXPECT_TRUE(either->listtype()->none_ok());
}

TEST(ConfigContainersBuild, Refusals)
{
    // The message names the type that failed and repeats its description as JSON. For a bad
    // element type this is the inner one: minval 3 with maxval 1 is reported for the Int, not for
    // the List around it. A ShellCommand counts as a List, so ListOrValue refuses it as well;
    // otherwise a list could be meant as either alternative.
    const std::vector<std::pair<const char *, QString>> cases{
        {"{name: ListOrValue, valtype: {name: List, valtype: Int}}",
         "Error while creating ListOrValue with {\"name\": \"ListOrValue\", \"valtype\": {\"name\": \"List\", "
         "\"valtype\": \"Int\"}}: valtype may not be a List or ListOrValue (got List of Int)"},
        {"{name: ListOrValue, valtype: ShellCommand}",
         "Error while creating ListOrValue with {\"name\": \"ListOrValue\", \"valtype\": \"ShellCommand\"}: "
         "valtype may not be a List or ListOrValue (got ShellCommand)"},
        {"{name: Dict, keytype: String, valtype: Int, fixed_keys: a}",
         "Error while creating Dict with {\"name\": \"Dict\", \"keytype\": \"String\", \"valtype\": \"Int\", "
         "\"fixed_keys\": \"a\"}: fixed_keys must be a list of strings, not str"},
        {"{name: FlagList, valid_values: [a], combinable_values: [a]}",
         "Error while creating FlagList with {\"name\": \"FlagList\", \"valid_values\": [\"a\"], "
         "\"combinable_values\": [\"a\"]}: unexpected parameter 'combinable_values'"},
        {"{name: List, valtype: {name: Int, minval: 3, maxval: 1}}",
         "Error while creating Int with {\"name\": \"Int\", \"minval\": 3, \"maxval\": 1}: "
         "minval (3) needs to be <= maxval (1)!"},
    };
    for (const auto &[node, text] : cases) {
        try {
            make(node);
            // Unlike FAIL(), ADD_FAILURE() does not return, so the remaining rows are still
            // checked.
            ADD_FAILURE() << "no error for " << node;
        } catch (const configexc::TypeDescriptionError &error) {
            EXPECT_EQ(error.text(), text) << node;
        }
    }
}

}  // namespace tarn::test_configcontainers
