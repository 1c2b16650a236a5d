/*
 * Checks the configuration value types by building each from the YAML text of a type node and
 * pushing sample values through its conversions, both ways. Most tests are tables: a row names a
 * type node, an input and the expected text, and results and refusals are both turned into text so
 * that one comparison covers either. Later tests cover completions, the factory's error messages
 * and the registration of new types. The type registry, the command completion provider and the
 * string validation cache outlive a single test, so tests that touch them check, clear or reset
 * that state themselves. A seeded random run at the end feeds odd texts to many types, where a
 * ValidationError is the accepted form of refusal.
 */
#include "config/configtypes.h"

#include "config/configcontainers.h"
#include "config/configexc.h"
#include "config/configtypes_cache.h"
#include "config/configtypes_text.h"
#include "configtypes_testutil.h"
#include "utils/error.h"
#include "utils/usertypes.h"
#include "utils/yaml.h"

#include <QColor>
#include <QDate>
#include <QRandomGenerator>
#include <QTabBar>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::test_configtypes {

using configexc::TypeDescriptionError;
using configexc::ValidationError;
using test_configutil::err;
using test_configutil::make;
using test_configutil::outcome;
using test_configutil::show;
using test_configutil::yaml;
using test_configutil::Case;
using test_configutil::trace;
using test_configutil::v;


// The text that show gives an invalid QVariant. Rows use it where a type turns its input into
// null, such as an empty string with none_ok set.
std::string null()
{
    return show(QVariant());
}

// ---- ValidValues ------------------------------------------------------------------

TEST(ConfigTypesValidValues, KeepsOrderAndDescriptions)
{
    // A null QString means that there is no description, while an empty one still counts as a
    // description. So b is missing from descriptions() and c is present, although both would print
    // as nothing.
    const configtypes::ValidValues values{{"a", "first"}, {"b", QString()}, {"c", ""}};
    EXPECT_EQ(values.values(), QStringList({"a", "b", "c"}));
    EXPECT_EQ(values.description("a"), "first");
    EXPECT_TRUE(values.description("b").isNull());
    EXPECT_FALSE(values.descriptions().contains("b"));
    EXPECT_TRUE(values.descriptions().contains("c"));
    EXPECT_TRUE(values.contains("a"));
    // Lookup is case-sensitive here; types that ignore case, such as Position, have to fold the
    // text before they look it up.
    EXPECT_FALSE(values.contains("A"));
    EXPECT_TRUE(values.generate_docs());
    QStringList iterated;
    for (const QString &value : values)
        iterated << value;
    EXPECT_EQ(iterated, values.values());
}

TEST(ConfigTypesValidValues, Equality)
{
    // Equality takes in the descriptions and the order as well as the values: dropping the
    // description of x or swapping x and y each makes the lists differ.
    const configtypes::ValidValues a{{"x", "d"}, {"y", QString()}};
    EXPECT_EQ(a, (configtypes::ValidValues{{"x", "d"}, {"y", QString()}}));
    EXPECT_NE(a, (configtypes::ValidValues{{"x", QString()}, {"y", QString()}}));
    EXPECT_NE(a, (configtypes::ValidValues{{"y", QString()}, {"x", "d"}}));
}

TEST(ConfigTypesValidValues, FromCatalogueForms)
{
    // The catalogue may write an entry in three ways: a bare string without a description, a map
    // with one key whose value is the description, or a list of value and description. The order
    // of the list carries over to values().
    const auto values = configtypes::ValidValues::from_variant(yaml("[plain, {described: A text}, [pair, P]]"));
    EXPECT_EQ(values.values(), QStringList({"plain", "described", "pair"}));
    EXPECT_TRUE(values.description("plain").isNull());
    EXPECT_EQ(values.description("described"), "A text");
    EXPECT_EQ(values.description("pair"), "P");
}

TEST(ConfigTypesValidValues, Refusals)
{
    try {
        // An empty list is refused when it is built, so a type cannot end up with a set of valid
        // values that nothing could match. FAIL catches the case where the constructor returns
        // normally.
        configtypes::ValidValues(QVector<configtypes::ValidValues::Item>{});
        FAIL() << "no error";
    } catch (const configexc::TypeParameterError &error) {
        EXPECT_EQ(error.text(), "ValidValues with no values makes no sense!");
    }
    // A map with two keys does not say which one is the value, a number is none of the accepted
    // entry forms, and a bare string is not a list of entries at all.
    EXPECT_THROW(configtypes::ValidValues::from_variant(yaml("[{a: 1, b: 2}]")), configexc::TypeParameterError);
    EXPECT_THROW(configtypes::ValidValues::from_variant(yaml("[5]")), configexc::TypeParameterError);
    EXPECT_THROW(configtypes::ValidValues::from_variant(yaml("abc")), configexc::TypeParameterError);
}

// ---- Errors and value texts --------------------------------------------------------------

TEST(ConfigTypesErrors, ValidationErrorText)
{
    // The text joins the value and the message, while value() and msg() still give the two parts
    // separately, so a caller need not take the text apart.
    const ValidationError error(QStringLiteral("foo"), QStringLiteral("must be a boolean!"));
    EXPECT_EQ(error.text(), "Invalid value 'foo' - must be a boolean!");
    EXPECT_EQ(error.value(), QVariant("foo"));
    EXPECT_EQ(error.msg(), "must be a boolean!");
    EXPECT_EQ(error.type_name(), "ValidationError");
    // Reading what() through the base reference shows that code which catches only ConfigError
    // still gets the full message with the value in it.
    const configexc::ConfigError &base = error;
    EXPECT_EQ(std::string(base.what()), "Invalid value 'foo' - must be a boolean!");
}

TEST(ConfigTypesErrors, ValueTexts)
{
    // A string at the top level stays bare, but inside a list or map it is quoted as in JSON.
    // Whole floats keep their fraction, so 50.0 can be told from the integer 50, and 1 << 40 needs
    // a 64-bit variant. Non-ASCII letters stay as they are, and map keys keep the order in which
    // they were written, b before a.
    const std::vector<std::pair<QVariant, QString>> cases{
        {QVariant(), "null"},
        {true, "true"},
        {42, "42"},
        {QVariant(qlonglong(1) << 40), "1099511627776"},
        {1.5, "1.5"},
        {50.0, "50.0"},
        {1e20, "1e+20"},
        {QStringLiteral("ä \"q\""), "ä \"q\""},
        {QDate(2024, 1, 2), "2024-01-02"},
        {yaml("[a, 1, [true, ~]]"), "[\"a\", 1, [true, null]]"},
        {yaml("{b: ä, a: 1}"), "{\"b\": \"ä\", \"a\": 1}"},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(configexc::value_text(value), text) << show(value);
}

TEST(ConfigTypesErrors, JsonText)
{
    using configtypes::JsonKeys;
    // Unlike value_text, to_json escapes whatever lies outside printable ASCII, including the
    // delete character. U+1F600 does not fit in 16 bits and becomes a surrogate pair: 0x1F600 -
    // 0x10000 = 0xF600, whose upper ten bits 0x3D give d83d and lower ten bits 0x200 give de00.
    EXPECT_EQ(configtypes::to_json(yaml("[\"ä\", \"\\U0001F600\", \"a\\\"b\\\\c\\n\\x01\\x7f\"]")),
              R"(["\u00e4", "\ud83d\ude00", "a\"b\\c\n\u0001\u007f"])");
    // Sorting reaches into nested maps too, so d and c swap places along with b and a. Without the
    // flag the written order is kept at both levels.
    EXPECT_EQ(configtypes::to_json(yaml("{b: {d: 1, c: 2}, a: 1.0}"), JsonKeys::Sorted),
              R"({"a": 1.0, "b": {"c": 2, "d": 1}})");
    EXPECT_EQ(configtypes::to_json(yaml("{b: {d: 1, c: 2}, a: 1.0}")), R"({"b": {"d": 1, "c": 2}, "a": 1.0})");
}

// ---- to_py -------------------------------------------------------------------------------

TEST(ConfigTypesToPy, Table)
{
    // Inputs are YAML, so quoting picks the type that reaches to_py: yes is a boolean, 'true' a
    // string, ~ null and 2024-01-02 a date. Rows with several limits pin the order of checks. With
    // minlen 2 and valid values a and b, the text a fails on its length although it is listed; a
    // listed ä fails on the ascii encoding first; and 0 with both minval 1 and zero_ok false
    // reports minval. Length counts characters, so the emoji is one char even though QString
    // stores it as two units.
    const std::vector<Case> cases{
        // basic object and string checks
        {"String", "''", err("Invalid value '' - may not be empty!")},
        {"{name: String, none_ok: true}", "''", null()},
        {"String", "~", err("Invalid value 'null' - may not be null!")},
        {"{name: String, none_ok: true}", "~", null()},
        {"String", "foo", v("foo")},
        {"String", "\"a\\tb\"", err("Invalid value 'a\tb' - may not contain unprintable chars!")},
        {"String", "\"a\\x7fb\"", err("Invalid value 'a\x7f" "b' - may not contain unprintable chars!")},
        {"String", "\"\\x1f\"", err("Invalid value '\x1f' - may not contain unprintable chars!")},
        {"String", "5", err("Invalid value '5' - expected a value of type str but got int.")},
        {"String", "1.5", err("Invalid value '1.5' - expected a value of type str but got float.")},
        {"String", "yes", err("Invalid value 'true' - expected a value of type str but got bool.")},
        {"String", "[a]", err("Invalid value '[\"a\"]' - expected a value of type str but got list.")},
        {"String", "{a: b}", err("Invalid value '{\"a\": \"b\"}' - expected a value of type str but got dict.")},
        {"String", "2024-01-02", err("Invalid value '2024-01-02' - expected a value of type str but got date.")},
        // String parameters, in the order they are checked
        {"{name: String, minlen: 2}", "a", err("Invalid value 'a' - must be at least 2 chars long!")},
        {"{name: String, minlen: 2}", "ab", v("ab")},
        {"{name: String, minlen: 2}", "\"\\U0001F600\"", err("Invalid value '\U0001F600' - must be at least 2 chars long!")},
        {"{name: String, maxlen: 3}", "abcd", err("Invalid value 'abcd' - must be at most 3 chars long!")},
        {"{name: String, maxlen: 3}", "äöü", v("äöü")},
        {"{name: String, forbidden: ab}", "xbx", err("Invalid value 'xbx' - may not contain the chars 'ab'")},
        {"{name: String, regex: '[a-z]+'}", "abc1", err("Invalid value 'abc1' - does not match [a-z]+")},
        {"{name: String, regex: '[a-z]+'}", "abc", v("abc")},
        {"{name: String, valid_values: [a, b]}", "c", err("Invalid value 'c' - valid values: a, b")},
        {"{name: String, valid_values: [a, b], minlen: 2}", "a", err("Invalid value 'a' - must be at least 2 chars long!")},
        {"{name: String, encoding: ascii}", "xä",
         err("Invalid value 'xä' - 'xä' contains non-ascii characters: can't encode character 'ä' (U+00E4) in position 1")},
        {"{name: String, encoding: ascii, valid_values: [ä]}", "ä",
         err("Invalid value 'ä' - 'ä' contains non-ascii characters: can't encode character 'ä' (U+00E4) in position 0")},
        {"{name: String, encoding: latin1}", "ä", v("ä")},
        {"UniqueCharString", "abca", err("Invalid value 'abca' - String contains duplicate values!")},
        {"UniqueCharString", "asdfghjkl", v("asdfghjkl")},
        {"VerticalPosition", "middle", err("Invalid value 'middle' - valid values: top, bottom")},
        {"VerticalPosition", "bottom", v("bottom")},
        {"NewTabPosition", "next", v("next")},
        {"LogLevel", "vdebug", v("vdebug")},
        {"LogLevel", "Debug", err("Invalid value 'Debug' - valid values: vdebug, debug, info, warning, error, critical")},
        {"{name: StatusbarWidget, valid_values: [url, tabs]}", "text:Hello", v("text:Hello")},
        {"{name: StatusbarWidget, valid_values: [url, tabs]}", "tabs", v("tabs")},
        {"{name: StatusbarWidget, valid_values: [url, tabs]}", "clock", err("Invalid value 'clock' - valid values: url, tabs")},
        {"Command", "open -t example.org", v("open -t example.org")},
        {"Command", "5", err("Invalid value '5' - expected a value of type str but got int.")},
        // booleans
        {"Bool", "true", v(true)},
        {"Bool", "no", v(false)},
        {"Bool", "'true'", err("Invalid value 'true' - expected a value of type bool but got str.")},
        {"Bool", "1", err("Invalid value '1' - expected a value of type bool but got int.")},
        {"Bool", "~", err("Invalid value 'null' - may not be null!")},
        {"{name: Bool, none_ok: true}", "~", null()},
        {"BoolAsk", "ASK", v("ask")},
        {"BoolAsk", "false", v(false)},
        {"BoolAsk", "maybe", err("Invalid value 'maybe' - expected a value of type bool but got str.")},
        // integers
        {"Int", "5", v(5)},
        {"Int", "-5", v(-5)},
        {"Int", "true", err("Invalid value 'true' - expected a value of type int but got bool.")},
        {"Int", "1.5", err("Invalid value '1.5' - expected a value of type int but got float.")},
        {"Int", "'5'", err("Invalid value '5' - expected a value of type int but got str.")},
        {"Int", "1099511627776", v(QVariant(qlonglong(1099511627776)))},
        {"{name: Int, maxval: maxint}", "2147483647", v(2147483647)},
        {"{name: Int, maxval: maxint}", "2147483648", err("Invalid value '2147483648' - must be 2147483647 or smaller!")},
        {"{name: Int, maxval: maxint64}", "9223372036854775807", v(QVariant(qlonglong(9223372036854775807)))},
        {"{name: Int, minval: 1}", "0", err("Invalid value '0' - must be 1 or bigger!")},
        {"{name: Int, minval: -3, maxval: 3}", "-3", v(-3)},
        {"{name: Int, zero_ok: false}", "0", err("Invalid value '0' - must not be 0!")},
        {"{name: Int, minval: 1, zero_ok: false}", "0", err("Invalid value '0' - must be 1 or bigger!")},
        // floats
        {"Float", "1", v(1.0)},
        {"Float", "1.5", v(1.5)},
        {"Float", "x", err("Invalid value 'x' - expected a value of type int or float but got str.")},
        {"Float", "false", err("Invalid value 'false' - expected a value of type int or float but got bool.")},
        {"{name: Float, minval: 0.5}", "0.25", err("Invalid value '0.25' - must be 0.5 or bigger!")},
        {"{name: Float, maxval: 2}", "2.5", err("Invalid value '2.5' - must be 2 or smaller!")},
        // percentages
        {"Perc", "50%%", v(50.0)},
        {"Perc", "110%", v(110.0)},
        {"Perc", "20", v(20)},
        {"Perc", "2.5", v(2.5)},
        {"Perc", "abc%", err("Invalid value 'abc' - must be a valid number!")},
        {"Perc", "true", err("Invalid value 'true' - expected a value of type float or int or str but got bool.")},
        {"{name: Perc, minval: 1}", "0", err("Invalid value '0' - must be 1% or bigger!")},
        {"{name: Perc, maxval: 100}", "150%", err("Invalid value '150.0' - must be 100% or smaller!")},
        {"{name: Perc, none_ok: true}", "''", null()},
        {"{name: PercOrInt, maxperc: 100}", "150%", err("Invalid value '150%' - must be 100% or less!")},
        {"{name: PercOrInt, minperc: 10}", "5%", err("Invalid value '5%' - must be 10% or more!")},
        {"PercOrInt", "50%", v("50%")},
        {"PercOrInt", "12", v(12)},
        {"PercOrInt", "abc", err("Invalid value 'abc' - needs to end with % or be an integer")},
        {"PercOrInt", "a%", err("Invalid value 'a%' - invalid percentage!")},
        {"PercOrInt", "1.5", err("Invalid value '1.5' - expected a value of type int or str but got float.")},
        {"{name: PercOrInt, minint: 1, maxint: 10}", "11", err("Invalid value '11' - must be 10 or smaller!")},
        {"{name: PercOrInt, maxint: maxint}", "2147483648", err("Invalid value '2147483648' - must be 2147483647 or smaller!")},
        // mapped strings: matching ignores case, errors name the lower-cased text
        {"Position", "middle", err("Invalid value 'middle' - valid values: top, bottom, left, right")},
        {"ColorSystem", "Foo", err("Invalid value 'foo' - valid values: rgb, hsv, hsl, none")},
        {"ColorSystem", "none", null()},
        {"{name: Position, none_ok: true}", "''", null()},
    };
    // Perc strips trailing percent signs and returns a float, so 50%% gives 50.0 and an oversized
    // 150% is reported as 150.0, while plain numbers keep their kind. PercOrInt leaves the text
    // alone and reports 150% as written. A null result does not require none_ok: the ColorSystem
    // value none maps to null as a regular choice. A StatusbarWidget text starting with text: is
    // accepted without being among the valid values.
    for (const Case &c : cases) {
        SCOPED_TRACE(trace(c));
        // The type is built outside the outcome call, so a mistake in the type node cannot pass
        // for the conversion result of the row.
        const configtypes::TypePtr type = make(c.type);
        EXPECT_EQ(outcome([&] { return type->to_py(yaml(c.input)); }), c.expected);
    }
}

TEST(ConfigTypesToPy, MappedCodeValues)
{
    // The stored setting is a name, but the code gets the Qt or usertypes enum value behind it.
    // Matching ignores case, so TOP and HSV work like their lower-case forms. Each variant is read
    // back with the exact enum type, because that is how the calling code will use it.
    EXPECT_EQ(make("Position")->to_py("TOP").value<QTabWidget::TabPosition>(), QTabWidget::North);
    EXPECT_EQ(make("Position")->to_py("right").value<QTabWidget::TabPosition>(), QTabWidget::East);
    EXPECT_EQ(make("ColorSystem")->to_py("HSV").value<QColor::Spec>(), QColor::Hsv);
    EXPECT_EQ(make("ColorSystem")->to_py("hsl").value<QColor::Spec>(), QColor::Hsl);
    EXPECT_EQ(make("IgnoreCase")->to_py("Smart").value<usertypes::IgnoreCase>(), usertypes::IgnoreCase::smart);
    EXPECT_EQ(make("TextAlignment")->to_py("center").value<Qt::Alignment>(), Qt::Alignment(Qt::AlignCenter));
    // last-used maps to SelectPreviousTab, which in Qt means the tab that was selected before, not
    // the neighbour to the left.
    EXPECT_EQ(make("SelectOnRemove")->to_py("last-used").value<QTabBar::SelectionBehavior>(),
              QTabBar::SelectPreviousTab);
}

TEST(ConfigTypesToPy, UnsetPassesEveryType)
{
    // The unset marker has to come back untouched before other checks run. None of these types
    // allows null, and the last one demands three characters, so a check made too early would
    // throw here.
    for (const char *node : {"String", "Bool", "BoolAsk", "Int", "Float", "Perc", "PercOrInt", "Position",
                             "Command", "UniqueCharString", "{name: String, minlen: 3}"}) {
        SCOPED_TRACE(node);
        EXPECT_TRUE(usertypes::is_unset(make(node)->to_py(usertypes::unset_variant())));
    }
}

// ---- from_str ----------------------------------------------------------------------------

TEST(ConfigTypesFromStr, Table)
{
    // Here the input is the raw text a user would type, not YAML, so each type does its own
    // parsing: Bool knows On and 0, Int accepts spaces around the number and a leading plus.
    // 99999999999999999999 exceeds the 64-bit range and is reported as not being an integer.
    // Limits are checked on the parsed number, which is why -1 appears as -1.0 for Float. Perc and
    // Position return the text itself, 110% and TOP, and leave the conversion to to_py.
    const std::vector<Case> cases{
        {"String", "", err("Invalid value '' - may not be empty!")},
        {"{name: String, none_ok: true}", "", null()},
        {"String", "foo bar", v("foo bar")},
        {"String", "a\tb", err("Invalid value 'a\tb' - may not contain unprintable chars!")},
        {"{name: String, minlen: 4}", "abc", err("Invalid value 'abc' - must be at least 4 chars long!")},
        {"Bool", "On", v(true)},
        {"Bool", "TRUE", v(true)},
        {"Bool", "0", v(false)},
        {"Bool", "off", v(false)},
        {"Bool", "2", err("Invalid value '2' - must be a boolean!")},
        {"Bool", "", err("Invalid value '' - may not be empty!")},
        {"{name: Bool, none_ok: true}", "", null()},
        {"BoolAsk", "ASK", v("ask")},
        {"BoolAsk", "yes", v(true)},
        {"BoolAsk", "perhaps", err("Invalid value 'perhaps' - must be a boolean!")},
        {"Int", "12", v(12)},
        {"Int", " -3 ", v(-3)},
        {"Int", "+7", v(7)},
        {"Int", "1.5", err("Invalid value '1.5' - must be an integer!")},
        {"Int", "abc", err("Invalid value 'abc' - must be an integer!")},
        {"Int", "99999999999999999999", err("Invalid value '99999999999999999999' - must be an integer!")},
        {"{name: Int, maxval: maxint}", "2147483648", err("Invalid value '2147483648' - must be 2147483647 or smaller!")},
        {"{name: Int, none_ok: true}", "", null()},
        {"Float", "1.5", v(1.5)},
        {"Float", "1e3", v(1000.0)},
        {"Float", "-.5", v(-0.5)},
        {"Float", "5", v(5.0)},
        {"Float", "abc", err("Invalid value 'abc' - must be a float!")},
        {"Float", "nan", err("Invalid value 'nan' - must be a float!")},
        {"{name: Float, minval: 0}", "-1", err("Invalid value '-1.0' - must be 0 or bigger!")},
        {"Perc", "110%", v("110%")},
        {"Perc", "20", v("20")},
        {"Perc", "abc%", err("Invalid value 'abc' - must be a valid number!")},
        {"PercOrInt", "12", v(12)},
        {"PercOrInt", "50%", v("50%")},
        {"PercOrInt", "abc", err("Invalid value 'abc' - must be integer or percentage!")},
        {"{name: PercOrInt, maxperc: 100}", "150%", err("Invalid value '150%' - must be 100% or less!")},
        {"{name: PercOrInt, none_ok: true}", "", null()},
        {"Position", "TOP", v("TOP")},
        {"Position", "up", err("Invalid value 'up' - valid values: top, bottom, left, right")},
        {"{name: StatusbarWidget, valid_values: [url]}", "text:Hello", v("text:Hello")},
        {"Command", "open -t", v("open -t")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(trace(c));
        const configtypes::TypePtr type = make(c.type);
        // The row's bytes are decoded as UTF-8 and handed over without a YAML parse. An empty
        // input therefore means the empty string, which turns into null only when none_ok is set.
        EXPECT_EQ(outcome([&] { return type->from_str(QString::fromUtf8(c.input)); }), c.expected);
    }
}

// ---- to_str, to_doc, from_obj ---------------------------------------------------------------

TEST(ConfigTypesToStr, Table)
{
    // to_str takes the stored form of a setting, not the result of to_py: Position gets the name
    // TOP rather than a Qt enum. Null becomes the empty text, which from_str reads back as null
    // when none_ok is set. Perc adds the sign to numbers, so 20 becomes 20%, but does not double
    // it on the text 110%. A whole float keeps its fraction, as in 2.0.
    const std::vector<std::tuple<const char *, QVariant, QString>> cases{
        {"Bool", true, "true"},
        {"Bool", false, "false"},
        {"Bool", QVariant(), ""},
        {"BoolAsk", "ask", "ask"},
        {"BoolAsk", true, "true"},
        {"Int", 5, "5"},
        {"Int", QVariant(qlonglong(-7)), "-7"},
        {"Int", QVariant(), ""},
        {"Float", 1.5, "1.5"},
        {"Float", 2.0, "2.0"},
        {"Perc", 20, "20%"},
        {"Perc", 20.5, "20.5%"},
        {"Perc", "110%", "110%"},
        {"Perc", QVariant(), ""},
        {"PercOrInt", 12, "12"},
        {"PercOrInt", "50%", "50%"},
        {"String", "x", "x"},
        {"String", QVariant(), ""},
        {"Position", "TOP", "TOP"},
    };
    for (const auto &[node, value, text] : cases) {
        SCOPED_TRACE(std::string(node) + " " + show(value));
        EXPECT_EQ(make(node)->to_str(value), text);
    }
}

TEST(ConfigTypesToStr, NonStringIsProgrammingError)
{
    // A value of the wrong kind at this point comes from the calling code and not from the user,
    // so it raises ProgrammingError. Callers that handle ValidationError to show a message would
    // not be looking for it.
    EXPECT_THROW(make("String")->to_str(5), ProgrammingError);
}

TEST(ConfigTypesToDoc, Scalars)
{
    // The text goes into an AsciiDoc pass macro, where a closing bracket would end the macro
    // early, hence the backslash. The HTML characters are escaped exactly once: < becomes &lt; and
    // its ampersand is not escaped again.
    EXPECT_EQ(make("String")->to_doc("a<b]&'\""), "+pass:[a&lt;b\\]&amp;&#x27;&quot;]+");
    // Null is written as the plain word empty, outside the pass macro, so that it cannot be
    // mistaken for a string with that content.
    EXPECT_EQ(make("{name: String, none_ok: true}")->to_doc(QVariant()), "empty");
    EXPECT_EQ(make("Bool")->to_doc(true), "+pass:[true]+");
    EXPECT_EQ(make("Perc")->to_doc(20), "+pass:[20%]+");
}

TEST(ConfigTypesFromObj, BaseKeepsValue)
{
    // For these types from_obj hands the value back as it came, including its letter case. It does
    // not check or convert; that happens in to_py.
    EXPECT_EQ(make("String")->from_obj("Foo"), QVariant("Foo"));
    EXPECT_EQ(show(make("Int")->from_obj(QVariant(qlonglong(3)))), show(QVariant(qlonglong(3))));
}

// ---- Names, valid values, completion -----------------------------------------------------------

TEST(ConfigTypesNames, AsTheCatalogueSpellsThem)
{
    // Each of these names is also a complete type node by itself, so the types must build without
    // parameters. The name a type reports has to match the one it is registered under.
    for (const char *name : {"String", "UniqueCharString", "VerticalPosition", "NewTabPosition", "LogLevel",
                             "StatusbarWidget", "ColorSystem", "IgnoreCase", "Position", "TextAlignment",
                             "SelectOnRemove", "Bool", "BoolAsk", "Int", "Float", "Perc", "PercOrInt", "Command"}) {
        EXPECT_EQ(make(name)->get_name(), name);
    }
}

TEST(ConfigTypesValidValues, OfTypes)
{
    // Bool lists its two values so that they can be offered as completions, but switches off the
    // generated documentation for them. Lists built in the usual way leave it on.
    EXPECT_EQ(make("Bool")->get_valid_values()->values(), QStringList({"true", "false"}));
    EXPECT_FALSE(make("Bool")->get_valid_values()->generate_docs());
    EXPECT_EQ(make("BoolAsk")->get_valid_values()->values(), QStringList({"true", "false", "ask"}));
    // A type without a fixed set of values returns a null pointer, not an empty list, so callers
    // must test the pointer before they use it.
    EXPECT_EQ(make("String")->get_valid_values(), nullptr);
    EXPECT_EQ(make("Position")->get_valid_values()->values(), QStringList({"top", "bottom", "left", "right"}));
    EXPECT_EQ(make("SelectOnRemove")->get_valid_values()->description("last-used"),
              "Select the previously selected tab.");
}

TEST(ConfigTypesComplete, Table)
{
    using configtypes::Completions;
    // No value means that the type has nothing to offer, which differs from an empty list.
    // Completions given in the node replace those derived from valid values: Bool with completions
    // ['yes'] offers only yes, quoted so that YAML does not turn it into a boolean. The entries
    // accept the same three forms as valid values, and a missing description appears as empty
    // text.
    const std::vector<std::pair<const char *, std::optional<Completions>>> cases{
        {"String", std::nullopt},
        {"Int", std::nullopt},
        {"Bool", Completions{{"true", ""}, {"false", ""}}},
        {"BoolAsk", Completions{{"true", ""}, {"false", ""}, {"ask", ""}}},
        {"VerticalPosition", Completions{{"top", ""}, {"bottom", ""}}},
        {"NewTabPosition", Completions{{"prev", "Before the current tab."}, {"next", "After the current tab."},
                                       {"first", "At the beginning."}, {"last", "At the end."}}},
        {"ColorSystem", Completions{{"rgb", "Interpolate in the RGB color system."},
                                    {"hsv", "Interpolate in the HSV color system."},
                                    {"hsl", "Interpolate in the HSL color system."},
                                    {"none", "Don't show a gradient."}}},
        {"{name: String, completions: [a, {b: Bee}, [c, See]]}", Completions{{"a", ""}, {"b", "Bee"}, {"c", "See"}}},
        {"{name: Bool, completions: ['yes']}", Completions{{"yes", ""}}},
        {"{name: String, valid_values: [x, {y: Why}]}", Completions{{"x", ""}, {"y", "Why"}}},
    };
    for (const auto &[node, expected] : cases) {
        SCOPED_TRACE(node);
        const std::optional<Completions> result = make(node)->complete();
        // This has to be an assertion that ends the test, since the code below reads through both
        // optionals once the result has a value.
        ASSERT_EQ(result.has_value(), expected.has_value());
        if (result) {
            // Equal sizes are required before the loop, because it indexes the expected list with
            // positions from the result.
            ASSERT_EQ(result->size(), expected->size());
            for (int i = 0; i < result->size(); ++i) {
                EXPECT_EQ(result->at(i).value, expected->at(i).value);
                EXPECT_EQ(result->at(i).description, expected->at(i).description);
            }
        }
    }
}

TEST(ConfigTypesComplete, CommandsFromTheProvider)
{
    // The type is built before a provider is set, and the same object is asked again after each
    // change. This shows that complete() consults the provider on every call and does not keep the
    // answer from construction.
    const configtypes::TypePtr type = make("Command");
    configtypes::set_command_completions_provider(nullptr);
    // Without a provider a Command still reports an empty list, not the missing value that String
    // or Int give.
    EXPECT_EQ(type->complete(), configtypes::Completions());
    configtypes::set_command_completions_provider(
        [] { return configtypes::Completions{{"open", "Open a URL."}, {"quit", "Quit."}}; });
    EXPECT_EQ(type->complete(), (configtypes::Completions{{"open", "Open a URL."}, {"quit", "Quit."}}));
    // Completions written in the node win over the provider, which is still set at this point.
    EXPECT_EQ(make("{name: Command, completions: [x]}")->complete(), (configtypes::Completions{{"x", ""}}));
    // The provider is global, so it is removed again; otherwise tests that run later in the same
    // process would see open and quit.
    configtypes::set_command_completions_provider(nullptr);
}

// ---- The factory -------------------------------------------------------------------------

std::string description_error(const char *node, const QString &option = QStringLiteral("opt"))
{
    // Turns the building of a type into text: the message of a TypeDescriptionError, or "no error"
    // on success. Other exceptions pass through and fail the calling test. The option name ends up
    // in the message, as in "for opt".
    try {
        configtypes::make_type(yaml(node), option);
        return "no error";
    } catch (const TypeDescriptionError &error) {
        return error.text().toStdString();
    }
}

TEST(ConfigTypesFactory, Errors)
{
    // The rows follow the stages of building. A node of the wrong shape or without a required key
    // is refused before a type is created, and a Dict reports keytype first. After that come
    // unsuitable parameters, with the type name and the whole node as JSON in the message. An
    // unknown inner type is reported directly and not wrapped in an error about the List around
    // it. Numbers do not pass for booleans, so none_ok: 1 is refused, and Position takes no
    // valid_values.
    const std::vector<std::pair<const char *, std::string>> cases{
        {"Nope", "Did not find type Nope for opt"},
        {"5", "Invalid node for opt while reading type: 5"},
        {"[String]", "Invalid node for opt while reading type: [\"String\"]"},
        {"{valtype: String}", "Invalid node for opt while reading 'name': {\"valtype\": \"String\"}"},
        {"{name: 5}", "Invalid node for opt while reading type: {\"name\": 5}"},
        {"{name: Dict, valtype: String}",
         "Invalid node for opt while reading 'keytype': {\"name\": \"Dict\", \"valtype\": \"String\"}"},
        {"{name: Dict, keytype: String}",
         "Invalid node for opt while reading 'valtype': {\"name\": \"Dict\", \"keytype\": \"String\"}"},
        {"{name: List}", "Invalid node for opt while reading 'valtype': {\"name\": \"List\"}"},
        {"{name: ListOrValue}", "Invalid node for opt while reading 'valtype': {\"name\": \"ListOrValue\"}"},
        {"{name: List, valtype: Nope}", "Did not find type Nope for opt"},
        {"{name: String, minlen: 0}",
         "Error while creating String with {\"name\": \"String\", \"minlen\": 0}: minlen (0) needs to be >= 1!"},
        {"{name: String, maxlen: 0}",
         "Error while creating String with {\"name\": \"String\", \"maxlen\": 0}: maxlen (0) needs to be >= 1!"},
        {"{name: String, minlen: 3, maxlen: 2}",
         "Error while creating String with {\"name\": \"String\", \"minlen\": 3, \"maxlen\": 2}: "
         "minlen (3) needs to be <= maxlen (2)!"},
        {"{name: String, valid_values: []}",
         "Error while creating String with {\"name\": \"String\", \"valid_values\": []}: "
         "ValidValues with no values makes no sense!"},
        {"{name: String, minlen: abc}",
         "Error while creating String with {\"name\": \"String\", \"minlen\": \"abc\"}: "
         "minlen must be an integer, not str"},
        {"{name: String, encoding: klingon}",
         "Error while creating String with {\"name\": \"String\", \"encoding\": \"klingon\"}: "
         "Unknown encoding klingon"},
        {"{name: Int, minval: 5, maxval: 1}",
         "Error while creating Int with {\"name\": \"Int\", \"minval\": 5, \"maxval\": 1}: "
         "minval (5) needs to be <= maxval (1)!"},
        {"{name: Int, maxval: huge}",
         "Error while creating Int with {\"name\": \"Int\", \"maxval\": \"huge\"}: "
         "maxval must be a number, maxint or maxint64, not str"},
        {"{name: PercOrInt, minperc: 50, maxperc: 10}",
         "Error while creating PercOrInt with {\"name\": \"PercOrInt\", \"minperc\": 50, \"maxperc\": 10}: "
         "minperc (50) needs to be <= maxperc (10)!"},
        {"{name: Bool, none_ok: 1}",
         "Error while creating Bool with {\"name\": \"Bool\", \"none_ok\": 1}: none_ok must be a boolean, not int"},
        {"{name: Bool, foo: 1}",
         "Error while creating Bool with {\"name\": \"Bool\", \"foo\": 1}: unexpected parameter 'foo'"},
        {"{name: Position, valid_values: [a]}",
         "Error while creating Position with {\"name\": \"Position\", \"valid_values\": [\"a\"]}: "
         "unexpected parameter 'valid_values'"},
    };
    for (const auto &[node, text] : cases)
        EXPECT_EQ(description_error(node), text) << node;
}

TEST(ConfigTypesFactory, ErrorNamesTypeAndParameter)
{
    try {
        configtypes::make_type(yaml("{name: Int, minval: 1, maxval: 0}"), QStringLiteral("opt"));
        FAIL() << "no error";
    } catch (const TypeDescriptionError &error) {
        // The failed type and the parameter are available as fields too, so a caller can point at
        // the cause without parsing the message. When two bounds contradict each other, as with 1
        // and 0, the upper one is named.
        EXPECT_EQ(error.failed_type(), "Int");
        EXPECT_EQ(error.parameter(), "maxval");
    }
    try {
        configtypes::make_type(yaml("{name: List, valtype: String, size: 3}"));
        FAIL() << "no error";
    } catch (const TypeDescriptionError &error) {
        // The unexpected parameter belongs to the outer node, so the error names List and not its
        // element type String.
        EXPECT_EQ(error.failed_type(), "List");
        EXPECT_EQ(error.parameter(), "size");
    }
}

TEST(ConfigTypesFactory, WithoutOptionName)
{
    // With a null option name the words "for ..." vanish from the message and leave no gap or
    // stray space behind.
    EXPECT_EQ(description_error("Nope", QString()), "Did not find type Nope");
    EXPECT_EQ(description_error("{name: List}", QString()),
              "Invalid node while reading 'valtype': {\"name\": \"List\"}");
}

TEST(ConfigTypesFactory, BuildsWithParameters)
{
    // make returns a pointer to the common base, so a cast is needed to reach params(). It yields
    // null if the factory built some other class, which the assertion catches before the pointer
    // is used.
    const auto type = std::dynamic_pointer_cast<const configtypes::String>(
        make("{name: String, none_ok: true, minlen: 2, maxlen: 5, forbidden: '/', regex: 'a.*', encoding: ascii}"));
    ASSERT_TRUE(type);
    EXPECT_TRUE(type->none_ok());
    EXPECT_EQ(type->params().minlen, 2);
    EXPECT_EQ(type->params().maxlen, 5);
    EXPECT_EQ(type->params().forbidden, "/");
    EXPECT_EQ(type->params().regex, "a.*");
    EXPECT_EQ(type->params().encoding, "ascii");

    const auto number = std::dynamic_pointer_cast<const configtypes::Int>(
        make("{name: Int, minval: 0, maxval: maxint64, zero_ok: false}"));
    ASSERT_TRUE(number);
    // The bounds are held as 64-bit integers. The word maxint64 is already resolved to its number
    // when the type is built, so checks made later compare numbers only.
    EXPECT_EQ(number->bounds().minval, QVariant(qlonglong(0)));
    EXPECT_EQ(number->bounds().maxval, QVariant(qlonglong(configtypes::MAXINT64)));
    EXPECT_FALSE(number->bounds().zero_ok);
}

TEST(ConfigTypesFactory, KnowsAllTypes)
{
    // Checks that the names are contained and does not compare whole lists, since the registry may
    // hold further types, such as the one a test below adds.
    const QStringList names = configtypes::registered_type_names();
    for (const char *name : {"String", "UniqueCharString", "VerticalPosition", "NewTabPosition", "LogLevel",
                             "StatusbarWidget", "ColorSystem", "IgnoreCase", "Position", "TextAlignment",
                             "SelectOnRemove", "Bool", "BoolAsk", "Int", "Float", "Perc", "PercOrInt", "Command",
                             "List", "ListOrValue", "FlagList", "ConfirmQuit", "ShellCommand", "Dict", "Padding"}) {
        EXPECT_TRUE(names.contains(name)) << name;
    }
}

// A type registered by a test the way other modules register theirs.
class ConfigTypesTestShout : public configtypes::BaseType
{
public:
    ConfigTypesTestShout(configtypes::TypeOptions options, QString suffix)
        : BaseType(std::move(options)), m_suffix(std::move(suffix))
    {
    }
    QString get_name() const override { return QStringLiteral("TestShout"); }
    QVariant to_py(const QVariant &value) const override
    {
        // A value returned by check_basic_obj is the final result and is passed on as it is, which
        // lets null through when none_ok is set. Only without one does the code below treat the
        // input as a string.
        if (const auto early = check_basic_obj(value, {configtypes::ValueKind::Str}))
            return *early;
        return value.toString().toUpper() + m_suffix;
    }

private:
    // Appended after the upper-casing, so its own letters keep their case; the text hey with the
    // suffix ! gives HEY!.
    QString m_suffix;
};

TEST(ConfigTypesFactory, RegistrationHook)
{
    const QString name = QStringLiteral("TestShout");
    // The registry lasts as long as the process and refuses a name it already has. Without this
    // test, running the suite repeatedly in one process would throw here on the second pass.
    if (!configtypes::registered_type_names().contains(name)) {
        configtypes::register_type(
            name, [](const configtypes::TypeOptions &options, configtypes::TypeParams &params) -> configtypes::TypePtr {
                // The builder reads only its own parameter, because none_ok arrives ready-made in
                // options. A missing suffix falls back to an empty string, while one of the wrong
                // kind is refused, as the check with suffix: 1 below shows.
                return std::make_shared<ConfigTypesTestShout>(
                    options, params.take_string(QStringLiteral("suffix")).value_or(QString()));
            });
    }
    // A second registration fails even with a different builder, so one module cannot silently
    // replace the type of another.
    EXPECT_THROW(configtypes::register_type(name, configtypes::options_only<configtypes::Bool>()), ProgrammingError);

    EXPECT_EQ(make("{name: TestShout, suffix: '!'}")->to_py("hey"), QVariant("HEY!"));
    // A type added this way also works as the element type of a container: List applies it to each
    // entry, turning a and b into A and B.
    EXPECT_EQ(make("{name: List, valtype: TestShout}")->to_py(yaml("[a, b]")), test_configutil::strings({"A", "B"}));
    EXPECT_TRUE(make("{name: TestShout, none_ok: true}")->none_ok());
    EXPECT_EQ(description_error("{name: TestShout, suffix: 1}"),
              "Error while creating TestShout with {\"name\": \"TestShout\", \"suffix\": 1}: "
              "suffix must be a string, not int");
}

// ---- The str validation cache ------------------------------------------------------------------

TEST(ConfigTypesCache, BoundedAndCounted)
{
    // The cache is shared by the whole process and other tests have filled it. Clearing also
    // resets the counters, which the exact numbers below depend on.
    configtypes::str_validation_cache_clear();
    const configtypes::TypePtr type = make("String");
    // 600 different texts give 600 misses and no hit. With room for 512 entries the oldest 88 are
    // dropped, so value 0 to value 87 are gone and value 599 is still there.
    for (int i = 0; i < 600; ++i)
        type->to_py(QStringLiteral("value %1").arg(i));
    configtypes::CacheInfo info = configtypes::str_validation_cache_info();
    EXPECT_EQ(info.name, "str validation cache");
    EXPECT_EQ(info.maxsize, 512);
    EXPECT_EQ(info.currsize, 512);
    EXPECT_EQ(info.misses, 600);
    EXPECT_EQ(info.hits, 0);

    type->to_py(QStringLiteral("value 599"));
    EXPECT_EQ(configtypes::str_validation_cache_info().hits, 1);
    type->to_py(QStringLiteral("value 0"));  // dropped long ago
    // The entry had been evicted, so this lookup must validate again and raises the count from 600
    // to 601.
    EXPECT_EQ(configtypes::str_validation_cache_info().misses, 601);

    // A cached refusal stays a refusal.
    EXPECT_THROW(type->to_py(QStringLiteral("a\tb")), ValidationError);
    EXPECT_THROW(type->to_py(QStringLiteral("a\tb")), ValidationError);
}

TEST(ConfigTypesCache, DropsLeastRecentlyUsed)
{
    configtypes::LruCache<QString, int> cache(QStringLiteral("test"), 2);
    cache.put("a", 1);
    cache.put("b", 2);
    EXPECT_EQ(cache.get("a"), 1);  // b is now the oldest
    // Adding a third entry to a cache of two forces one out. The read of a above renewed it, so b
    // goes, although a was inserted first.
    cache.put("c", 3);
    EXPECT_EQ(cache.get("b"), std::nullopt);
    EXPECT_EQ(cache.get("a"), 1);
    EXPECT_EQ(cache.get("c"), 3);
    // Writing to a key that is already present replaces its value and takes no extra slot, so c
    // stays and the size remains 2.
    cache.put("a", 10);
    EXPECT_EQ(cache.get("a"), 10);
    EXPECT_EQ(cache.info().currsize, 2);
}

// ---- Robustness ----------------------------------------------------------------------------

// Random texts: YAML punctuation, words YAML reads specially, non-ASCII,
// control characters and characters above U+FFFF.
QString random_text(QRandomGenerator &random)
{
    static const QStringList pieces{
        "[", "]", "{", "}", ",", ":", " ", "'", "\"", "-", "%", "#", "&a", "*a", "!", "!!str ", "!!python/x ",
        "|", ">", "?", "yes", "no", "null", "~", "1", "0x1f", "1.5e3", ".inf", "2024-01-02", "ask", "top", "a",
        "ä", "\U0001F600", "\t", "\n", "\x01", "\x7f", "\\", "{}", "{file}", "never", "always", "downloads",
        "maxint", "99999999999999999999", "%%", "text:", "=",
    };
    QString text;
    // The bound is exclusive, so a text has zero to seven pieces. Empty input is therefore among
    // the cases.
    const int count = random.bounded(8);
    for (int i = 0; i < count; ++i)
        text += pieces.at(random.bounded(pieces.size()));
    // About one text in ten gets this ending. The offset stays below 0x400, which keeps the
    // character between 0xD800 and 0xDBFF, the range of leading surrogates. As it is the last
    // character, no second half can follow to complete it.
    if (random.bounded(10) == 0)
        text += QChar(static_cast<ushort>(0xd800 + random.bounded(0x400)));  // a lone surrogate
    return text;
}

TEST(ConfigTypesFuzz, OnlyValidationErrors)
{
    // The list mixes plain types, types with limits and nested containers, so that the random
    // texts also reach the parsing of lists and maps and the checks of their elements.
    const std::vector<const char *> nodes{
        "String", "{name: String, none_ok: true, minlen: 1, maxlen: 4, forbidden: 'x', regex: '[a-z]*'}",
        "{name: String, encoding: ascii}", "UniqueCharString", "VerticalPosition", "NewTabPosition", "LogLevel",
        "{name: StatusbarWidget, valid_values: [url]}", "ColorSystem", "IgnoreCase", "Position", "TextAlignment",
        "SelectOnRemove", "Bool", "{name: Bool, none_ok: true}", "BoolAsk", "Int", "{name: Int, maxval: maxint}",
        "Float", "Perc", "{name: Perc, minval: 0}", "PercOrInt", "{name: PercOrInt, maxperc: 100}", "Command",
        "{name: List, valtype: String}", "{name: List, valtype: Int, length: 2, none_ok: true}",
        "{name: List, valtype: {name: List, valtype: Bool}}", "{name: ListOrValue, valtype: String}",
        "{name: ListOrValue, valtype: Int}", "{name: FlagList, valid_values: [a, b]}", "ConfirmQuit",
        "{name: ShellCommand, placeholder: true}", "{name: Dict, keytype: String, valtype: Int}",
        "{name: Dict, keytype: String, valtype: {name: Dict, keytype: String, valtype: Command, none_ok: true}, "
        "fixed_keys: [a, b], none_ok: true}",
        "{name: Dict, keytype: String, valtype: String, required_keys: [a]}", "Padding",
        "{name: Padding, none_ok: true}",
    };
    // The types are built once and reused in all rounds. This saves building them again for each
    // text and also exercises them as long-lived objects that convert many values.
    std::vector<configtypes::TypePtr> types;
    for (const char *node : nodes)
        types.push_back(make(node));

    // The fixed seed makes each run produce the same texts, so a failure can be repeated.
    QRandomGenerator random(20240601);
    int accepted = 0;
    for (int round = 0; round < 1500; ++round) {
        const QString text = random_text(random);
        // Each text goes to all types in turn, so a piece that means something to one of them,
        // such as ask or {file}, is also tried on those that do not expect it.
        for (size_t i = 0; i < types.size(); ++i) {
            const configtypes::BaseType &type = *types[i];
            try {
                const QVariant stored = type.from_str(text);
                // What from_str accepts must convert and write back.
                type.to_py(stored);
                type.to_str(type.from_obj(stored));
                type.to_doc(stored);
                // Reached only when parsing, converting and both ways of writing have gone through
                // without an exception.
                ++accepted;
            } catch (const ValidationError &) {
            } catch (const std::exception &error) {
                // Records the failure and carries on, so one run collects all offending pairs. The
                // message holds both the type node and the text, which is enough to rebuild the
                // case.
                ADD_FAILURE() << nodes[i] << " <- " << text.toStdString() << ": " << error.what();
            }
        }
    }
    // Refusals are fine in the loop above, so without this check the test would also pass if every
    // type rejected every text and the steps after from_str never ran.
    EXPECT_GT(accepted, 0);
}

}  // namespace tarn::test_configtypes
