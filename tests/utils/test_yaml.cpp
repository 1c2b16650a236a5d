/*
 * Feeds small YAML texts to yaml_load and Qt values to yaml_dump, and compares the results with
 * exact expected data, text or error messages. Scalars run as parameterised cases, while
 * structure, refused input, nesting depth, dumping, slow-load reporting and the ordered map have
 * tests of their own. Values are compared as QVariants through EXPECT_SAME, and load_error turns
 * an exception into its text, so a wrong message and a missing error fail in the same readable
 * way. Many expectations depend on each other: what the scalar cases load as a number, date or
 * boolean decides which strings the dump cases expect in quotes. The tests share constant data and
 * helpers, and only the slow-load test changes process state, which it puts back.
 */
#include "utils/yaml.h"

#include "support/fuzz.h"

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QPoint>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace tarn::test_yaml {

// Gives a value in QDebug's notation for failure messages.
std::string show(const QVariant &value)
{
    // The temporary QDebug on the next line writes into this string and is destroyed at the end of
    // its statement, so the text is complete when it is converted.
    QString text;
    QDebug(&text).nospace() << value;
    return text.toStdString();
}

using test::same_data;

// Each argument is copied once into a QVariant, so an expression such as a yaml_load call is not
// run again for the message. The comparison is same_data and not ==, because the .nan cases pass
// through here too and NaN is unequal to itself. The preprocessor splits arguments at commas
// inside braces, so an expected QVariantList with several items needs parentheses around it.
#define EXPECT_SAME(actual, expected)                                                  \
    do {                                                                               \
        const QVariant actual_ = (actual);                                             \
        const QVariant expected_ = (expected);                                         \
        EXPECT_TRUE(same_data(actual_, expected_)) << "actual:   " << show(actual_) << "\n" \
                                              << "expected: " << show(expected_);     \
    } while (false)

// Returning a QVariant and not an OrderedMap lets calls nest as the values of other maps and
// lists. The entries keep the order in which they are written.
QVariant map_of(std::initializer_list<OrderedMap::Entry> entries)
{
    return QVariant::fromValue(OrderedMap(entries));
}

// Loads text that should be refused and returns the error message. If loading succeeds, the result
// starts with "<no error" and shows the loaded value, which makes the caller's comparison fail
// with a useful text. An exception other than YamlError passes through and fails the test.
std::string load_error(const QString &text)
{
    try {
        const QVariant result = yaml_load(text);
        return "<no error, loaded " + show(result) + ">";
    } catch (const YamlError &e) {
        return e.text().toStdString();
    }
}

// ---- Loading: YAML 1.1 types of scalars --------------------------------------

struct ScalarCase
{
    // Read as UTF-8 by the test, which matters for the cases with accented letters.
    const char *yaml;
    // The C++ type of the initialiser is part of the expectation: 0LL stands for a loaded integer,
    // 1.0 for a float, true for a boolean and a string literal for text.
    QVariant expected;
};

// Runs its one test body for each ScalarCase of the suites instantiated below.
class UtilsYamlScalars : public ::testing::TestWithParam<ScalarCase>
{
};

TEST_P(UtilsYamlScalars, LoadsWithYaml11Types)
{
    const ScalarCase &c = GetParam();
    SCOPED_TRACE(c.yaml);
    // The same scalar alone, as a mapping value and as a list item.
    EXPECT_SAME(yaml_load(QString::fromUtf8(c.yaml)), c.expected);
    // The scalar text is appended unchanged, so each case must also be valid directly after "key:
    // " and after "- ".
    EXPECT_SAME(yaml_load(QStringLiteral("key: ") + QString::fromUtf8(c.yaml)).value<OrderedMap>().value("key"),
                c.expected);
    EXPECT_SAME(yaml_load(QStringLiteral("- ") + QString::fromUtf8(c.yaml)).toList().value(0), c.expected);
}

// A YAML null is expected as a default-constructed, invalid QVariant.
const QVariant null_value;

// Each word is a boolean in three spellings: lower case, capitalised and upper case. Other
// mixtures such as yEs stay text, and so do the single letters y and n.
INSTANTIATE_TEST_SUITE_P(
    Booleans, UtilsYamlScalars,
    ::testing::Values(ScalarCase{"yes", true}, ScalarCase{"Yes", true}, ScalarCase{"YES", true},
                      ScalarCase{"true", true}, ScalarCase{"True", true}, ScalarCase{"TRUE", true},
                      ScalarCase{"on", true}, ScalarCase{"On", true}, ScalarCase{"ON", true},
                      ScalarCase{"no", false}, ScalarCase{"No", false}, ScalarCase{"NO", false},
                      ScalarCase{"false", false}, ScalarCase{"False", false}, ScalarCase{"FALSE", false},
                      ScalarCase{"off", false}, ScalarCase{"Off", false}, ScalarCase{"OFF", false},
                      ScalarCase{"yEs", "yEs"}, ScalarCase{"y", "y"}, ScalarCase{"n", "n"},
                      ScalarCase{"tRUE", "tRUE"}));

// Quotes switch off the recognition of null: '~' is a one-character string, while a bare ~ is
// null.
INSTANTIATE_TEST_SUITE_P(
    Nulls, UtilsYamlScalars,
    ::testing::Values(ScalarCase{"~", null_value}, ScalarCase{"null", null_value}, ScalarCase{"Null", null_value},
                      ScalarCase{"NULL", null_value}, ScalarCase{"nULL", "nULL"}, ScalarCase{"'~'", "~"},
                      ScalarCase{"''", ""}, ScalarCase{"\"null\"", "null"}));

// Parts separated by colons count in base 60: 190:20:30 is 190*3600 + 20*60 + 30 = 685230, and
// -1:30 is -(60 + 30) = -90. In 1:70 the last part is above 59, so the whole stays text. A leading
// 0 or 0o means octal, giving 15 for 017, while 08 has a digit that octal lacks and stays text.
// Underscores are skipped, but a prefix without any digit, as in 0x or 0b_, makes no number. The
// two longest cases are the ends of the 64-bit range.
INSTANTIATE_TEST_SUITE_P(
    Integers, UtilsYamlScalars,
    ::testing::Values(ScalarCase{"0", 0LL}, ScalarCase{"123", 123LL}, ScalarCase{"-17", -17LL},
                      ScalarCase{"+17", 17LL}, ScalarCase{"1_000_000", 1000000LL}, ScalarCase{"0x1F", 31LL},
                      ScalarCase{"0x_1f", 31LL}, ScalarCase{"-0x10", -16LL}, ScalarCase{"0o17", 15LL},
                      ScalarCase{"017", 15LL}, ScalarCase{"0b1010", 10LL}, ScalarCase{"190:20:30", 685230LL},
                      ScalarCase{"-1:30", -90LL},
                      ScalarCase{"9223372036854775807", std::numeric_limits<qlonglong>::max()},
                      ScalarCase{"-9223372036854775808", std::numeric_limits<qlonglong>::min()},
                      ScalarCase{"08", "08"}, ScalarCase{"0x", "0x"}, ScalarCase{"0b_", "0b_"},
                      ScalarCase{"1e5", "1e5"}, ScalarCase{"12abc", "12abc"}, ScalarCase{"'123'", "123"},
                      ScalarCase{"\"0x1F\"", "0x1F"}, ScalarCase{"1:70", "1:70"}));

// A plain number is a float only with a dot in it, which is why 1e5 is among the strings in the
// integer cases while 1.0e+20 is here. The dot needs a digit beside it, so "." and "._" stay text.
// Base 60 works with a fraction too: 1:30.5 is 60 + 30.5 = 90.5.
INSTANTIATE_TEST_SUITE_P(
    Floats, UtilsYamlScalars,
    ::testing::Values(ScalarCase{"1.5", 1.5}, ScalarCase{"-1.5", -1.5}, ScalarCase{"+1.5", 1.5},
                      ScalarCase{"1.", 1.0}, ScalarCase{".5", 0.5}, ScalarCase{"-.5", -0.5},
                      ScalarCase{"1.0e+20", 1e20}, ScalarCase{"1.5E-3", 1.5e-3}, ScalarCase{"1_000.25", 1000.25},
                      ScalarCase{"1:30.5", 90.5}, ScalarCase{".inf", std::numeric_limits<double>::infinity()},
                      ScalarCase{"-.Inf", -std::numeric_limits<double>::infinity()},
                      ScalarCase{"+.INF", std::numeric_limits<double>::infinity()},
                      ScalarCase{".nan", std::numeric_limits<double>::quiet_NaN()},
                      ScalarCase{".NaN", std::numeric_limits<double>::quiet_NaN()},
                      ScalarCase{"-0.0", -0.0}, ScalarCase{".", "."}, ScalarCase{"._", "._"},
                      ScalarCase{"1.2.3", "1.2.3"}, ScalarCase{"'1.5'", "1.5"}, ScalarCase{".infinity", ".infinity"}));

// A date alone gives a QDate, and a date with a time gives a QDateTime. The fraction is one of a
// second, so both .1 and .10 mean 100 ms. The offset is kept and not converted to UTC: -5 and
// -05:00 both become -18000 seconds. Without a zone the time is local. A date alone needs two
// digits for the month, so 2001-1-14 stays text.
INSTANTIATE_TEST_SUITE_P(
    Timestamps, UtilsYamlScalars,
    ::testing::Values(
        ScalarCase{"2001-12-14", QDate(2001, 12, 14)},
        ScalarCase{"2001-12-15T02:59:43.1Z", QDateTime(QDate(2001, 12, 15), QTime(2, 59, 43, 100), Qt::UTC)},
        ScalarCase{"2001-12-14t21:59:43.10-05:00",
                   QDateTime(QDate(2001, 12, 14), QTime(21, 59, 43, 100), Qt::OffsetFromUTC, -5 * 3600)},
        ScalarCase{"2001-12-14 21:59:43.10 -5",
                   QDateTime(QDate(2001, 12, 14), QTime(21, 59, 43, 100), Qt::OffsetFromUTC, -5 * 3600)},
        ScalarCase{"2002-12-14 10:00:00", QDateTime(QDate(2002, 12, 14), QTime(10, 0), Qt::LocalTime)},
        ScalarCase{"2001-1-14", "2001-1-14"}, ScalarCase{"'2001-12-14'", "2001-12-14"}));

INSTANTIATE_TEST_SUITE_P(
    Strings, UtilsYamlScalars,
    ::testing::Values(ScalarCase{"hello world", "hello world"}, ScalarCase{"ünïcödé ✓", "ünïcödé ✓"},
                      ScalarCase{"\"esc\\taped\\u00e9\"", "esc\taped\u00e9"},
                      ScalarCase{"'it''s'", "it's"}, ScalarCase{"http://example.com/?a=1", "http://example.com/?a=1"},
                      ScalarCase{"<<", "<<"}, ScalarCase{"=", "="}, ScalarCase{"-x", "-x"}));

// A tag overrides what the quotes or the look of the scalar would give: !!int turns the quoted
// "42" into a number, and !!str keeps 123 as text. The lone ! also forces text.
INSTANTIATE_TEST_SUITE_P(
    ExplicitTags, UtilsYamlScalars,
    ::testing::Values(ScalarCase{"!!str 123", "123"}, ScalarCase{"!!str yes", "yes"},
                      ScalarCase{"!!int \"42\"", 42LL}, ScalarCase{"!!float 1", 1.0},
                      ScalarCase{"!!float '2.5'", 2.5}, ScalarCase{"!!bool 'on'", true},
                      ScalarCase{"!!null ''", null_value}, ScalarCase{"! 123", "123"},
                      ScalarCase{"!!timestamp 2001-12-14", QDate(2001, 12, 14)},
                      ScalarCase{"!!binary aGVsbG8=", QByteArray("hello")}));

// ---- Loading: structure --------------------------------------------------------

TEST(UtilsYamlLoad, FlowListOfYesIsBoolean)
{
    EXPECT_SAME(yaml_load("[yes]"), (QVariantList{true}));
    // Quoting an item keeps it text inside a flow list as well.
    EXPECT_SAME(yaml_load("['yes']"), (QVariantList{QStringLiteral("yes")}));
}

TEST(UtilsYamlLoad, EmptyDocumentsAreNull)
{
    // Covers both a stream that holds no document, such as one with just a comment, and one whose
    // document is started by --- but has no content.
    for (const char *text : {"", "---\n", "# only a comment\n", "--- # comment\n...\n"}) {
        SCOPED_TRACE(text);
        EXPECT_SAME(yaml_load(text), null_value);
    }
}

TEST(UtilsYamlLoad, NestedMapsKeepFileOrder)
{
    const QVariant loaded = yaml_load("zeta:\n  y: 1\n  x: 2\nalpha:\n  c: [3, {q: 1, p: 2}]\n  b: 4\nmid: m\n");
    // Asserted before the map is taken out, since value() on a QVariant of another type would give
    // a default-constructed map and the checks below would fail with less telling messages.
    ASSERT_EQ(loaded.userType(), qMetaTypeId<OrderedMap>());
    const OrderedMap top = loaded.value<OrderedMap>();
    // None of the key lists here is in alphabetical order, so a map that sorts its keys would
    // fail.
    EXPECT_EQ(top.keys(), (QStringList{"zeta", "alpha", "mid"}));
    EXPECT_EQ(top.value("zeta").value<OrderedMap>().keys(), (QStringList{"y", "x"}));
    const OrderedMap alpha = top.value("alpha").value<OrderedMap>();
    EXPECT_EQ(alpha.keys(), (QStringList{"c", "b"}));
    // The flow mapping inside the list keeps its order too, not just the block mappings.
    EXPECT_EQ(alpha.value("c").toList().value(1).value<OrderedMap>().keys(), (QStringList{"q", "p"}));
    // Written back in the same order.
    EXPECT_EQ(yaml_dump(loaded).toStdString(),
              "zeta:\n  y: 1\n  x: 2\nalpha:\n  c:\n  - 3\n  - q: 1\n    p: 2\n  b: 4\nmid: m\n");
}

TEST(UtilsYamlLoad, KeysAreTheirText)
{
    // Keys skip the type rules that values go through: yes does not become true, 0x10 does not
    // become 16, and 1.50 keeps its last zero. Only the quotes are taken off.
    const OrderedMap map = yaml_load("1: a\nyes: b\n~: c\n0x10: d\n'quoted': e\n1.50: f\n").value<OrderedMap>();
    EXPECT_EQ(map.keys(), (QStringList{"1", "yes", "~", "0x10", "quoted", "1.50"}));
    EXPECT_SAME(map.value("yes"), "b");
}

TEST(UtilsYamlLoad, DuplicateKeyLaterValueWinsInPlace)
{
    const OrderedMap map = yaml_load("a: 1\nb: 2\na: 3\n").value<OrderedMap>();
    // The second a changes the value but not the position, so a still comes before b.
    EXPECT_EQ(map.keys(), (QStringList{"a", "b"}));
    EXPECT_SAME(map.value("a"), 3LL);
}

TEST(UtilsYamlLoad, AnchorsAliasesAndMerges)
{
    // Shows two forms of merging: one alias to a mapping, and a list of mappings in which a key
    // occurs twice.
    const OrderedMap map = yaml_load("base: &b {x: 1, y: 2}\n"
                                     "list: &l [1, two]\n"
                                     "copy: *l\n"
                                     "derived:\n"
                                     "  w: 0\n"
                                     "  <<: *b\n"
                                     "  y: 3\n"
                                     "multi:\n"
                                     "  <<: [{a: 1}, {a: 2, b: 2}]\n")
                               .value<OrderedMap>();
    EXPECT_SAME(map.value("copy"), (QVariantList{1LL, "two"}));
    // The merged keys come first, even though w is written above the merge: x: 1 and y: 2 are
    // taken from the base, then w is added and the mapping's own y: 3 replaces the merged value in
    // place. That gives the order x, y, w.
    EXPECT_SAME(map.value("derived"), map_of({{"x", 1LL}, {"y", 3LL}, {"w", 0LL}}));
    // With several mappings to merge, the earlier one wins: a is 1 from the first, and just b is
    // taken from the second.
    EXPECT_SAME(map.value("multi"), map_of({{"a", 1LL}, {"b", 2LL}}));
}

TEST(UtilsYamlLoad, NonAsciiSurvives)
{
    const QString text = QStringLiteral("名前: ünïcödé ✓\nlist:\n- Grüße\n");
    const QVariant loaded = yaml_load(text);
    EXPECT_SAME(loaded, map_of({{"名前", "ünïcödé ✓"}, {"list", QVariantList{"Grüße"}}}));
    EXPECT_EQ(yaml_dump(loaded).toStdString(), text.toStdString());
    // libyaml escapes characters beyond the Basic Multilingual Plane; they
    // still read back the same.
    const QString emoji = QStringLiteral("smile 😀");
    // The character lies above U+FFFF, and its escape forces double quotes around the whole
    // string.
    EXPECT_EQ(yaml_dump(emoji).toStdString(), "\"smile \\U0001F600\"\n");
    EXPECT_SAME(yaml_load(yaml_dump(emoji)), emoji);
    // UTF-16 input with a byte order mark is read too.
    QByteArray utf16("\xff\xfe", 2);
    // The mark FF FE announces little-endian text, so the low byte of each unit goes first: ü is
    // U+00FC and becomes FC 00.
    for (const QChar c : QStringLiteral("k: ü"))
        utf16.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    EXPECT_SAME(yaml_load(utf16), map_of({{"k", "ü"}}));
}

TEST(UtilsYamlLoad, FromDevice)
{
    QBuffer buffer;
    buffer.setData("a: [1, 2]\n");
    // Loading starts from a device that is already open for reading.
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    EXPECT_SAME(yaml_load(buffer), map_of({{"a", QVariantList{1LL, 2LL}}}));
}

// ---- Loading: refused input -----------------------------------------------------

TEST(UtilsYamlErrors, MessagesNameTheProblemAndPlace)
{
    // Pairs of input and complete message. Lines and columns count from 1 and point at the
    // offending node, not at the start of the document: in "&a [1, *a]" the alias is the eighth
    // character. Syntax errors can name two places, first where the open construct began and then
    // where the problem was met. Scalars that have the form of a type but no valid value are
    // refused and do not fall back to text: 2001-02-30 looks like a date but is no real day, and
    // an integer beyond 64 bits does not become a float.
    const std::pair<const char *, const char *> cases[] = {
        {"!!python/object:__main__.Foo {}",
         "refusing to load a node with the unsupported tag '!!python/object:__main__.Foo' (only plain data can "
         "be loaded) at line 1, column 1"},
        {"a:\n  - !!python/name:os.system ''",
         "refusing to load a node with the unsupported tag '!!python/name:os.system' (only plain data can be "
         "loaded) at line 2, column 5"},
        {"!!python/object/apply:os.system [ls]",
         "refusing to load a node with the unsupported tag '!!python/object/apply:os.system' (only plain data "
         "can be loaded) at line 1, column 1"},
        {"!local x", "refusing to load a node with the unsupported tag '!local' (only plain data can be loaded) "
                     "at line 1, column 1"},
        {"!!set {a, b}", "refusing to load a node with the unsupported tag '!!set' (only plain data can be "
                         "loaded) at line 1, column 1"},
        {"a: 1\n---\nb: 2\n",
         "expected a single document in the stream, but found another document at line 2, column 1"},
        {"a: [1, 2\n",
         "while parsing a flow sequence at line 1, column 4: did not find expected ',' or ']' at line 2, column 1"},
        {"key: value\n  bad: indent\n",
         "mapping values are not allowed in this context at line 2, column 6"},
        {"!!float abc", "could not convert 'abc' to a float at line 1, column 1"},
        {"x: !!float 1:xx", "could not convert '1:xx' to a float at line 1, column 4"},
        {"!!int 1.5", "could not convert '1.5' to !!int at line 1, column 1"},
        {"!!bool maybe", "could not convert 'maybe' to !!bool at line 1, column 1"},
        {"!!binary '*'", "invalid base64 data for !!binary at line 1, column 1"},
        {"99999999999999999999", "the integer 99999999999999999999 is out of range at line 1, column 1"},
        {"-9223372036854775809", "the integer -9223372036854775809 is out of range at line 1, column 1"},
        {"2001-02-30", "invalid timestamp '2001-02-30' at line 1, column 1"},
        {"a: *x", "found undefined alias '*x' at line 1, column 4"},
        {"&a [1, *a]", "found recursive alias '*a' at line 1, column 8"},
        {"[a]: 1", "found a sequence as a mapping key; only scalar keys are supported at line 1, column 1"},
        {"? {a: 1}\n: 1", "found a mapping as a mapping key; only scalar keys are supported at line 1, column 3"},
        {"a: &m {x: 1}\n*m : 2", "found a collection as a mapping key; only scalar keys are supported at line 2, "
                                 "column 1"},
        {"<<: [1]", "expected a mapping or a list of mappings for merging at line 1, column 5"},
    };
    // The input is streamed into the failure message, since the expected text alone does not
    // always tell which case failed.
    for (const auto &[text, message] : cases)
        EXPECT_EQ(load_error(QString::fromUtf8(text)), message) << text;
}

TEST(UtilsYamlErrors, InvalidUtf8)
{
    try {
        // Passed as bytes and not as a QString, so that the invalid byte reaches the reader
        // undecoded. The position in the message counts from 0: a, colon and space are bytes 0 to
        // 2, and FF is byte 3.
        yaml_load(QByteArray("a: \xff\n"));
        FAIL() << "no error";
    } catch (const YamlError &e) {
        EXPECT_EQ(e.text().toStdString(), "invalid leading UTF-8 octet: #ff at byte 3");
        EXPECT_EQ(e.type_name().toStdString(), "YAMLError");
    }
}

TEST(UtilsYamlErrors, AliasExpansionIsBounded)
{
    // Each level repeats the one before ten times: 10^9 strings in the end.
    QString text = QStringLiteral("l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n");
    // Level 1 stands for 100 strings and level 4 already for 100000, so the text goes far past the
    // bound while staying short itself.
    for (int i = 1; i <= 9; ++i) {
        QStringList refs;
        for (int j = 0; j < 10; ++j)
            refs << QStringLiteral("*l%1").arg(i - 1);
        text += QStringLiteral("l%1: &l%1 [%2]\n").arg(i).arg(refs.join(", "));
    }
    const std::string error = load_error(text);
    // rfind with position 0 can only match at the start, so this is a prefix test. It leaves open
    // the line at which the count passes the bound.
    EXPECT_EQ(error.rfind("aliases expand to more than 100000 nodes at line ", 0), 0u) << error;

    // Moderate reuse is fine.
    const QVariant loaded = yaml_load("a: &a [1, 2]\nb: [*a, *a, *a]\n");
    EXPECT_EQ(loaded.value<OrderedMap>().value("b").toList().size(), 3);
}

// ---- Nesting ----------------------------------------------------------------------

// Collections nested in `value`, itself included.
int depth_of(const QVariant &value)
{
    // Takes the deepest child and adds one for the collection itself. An empty list therefore has
    // depth 1, and [[1], 2] has depth 2: the inner list gives 1, the number gives 0, and the outer
    // list adds 1.
    int deepest = 0;
    if (value.userType() == QMetaType::QVariantList) {
        for (const QVariant &item : value.toList())
            deepest = std::max(deepest, depth_of(item));
    } else if (value.userType() == qMetaTypeId<OrderedMap>()) {
        for (const auto &entry : value.value<OrderedMap>())
            deepest = std::max(deepest, depth_of(entry.second));
    } else {
        // Scalars add no level, so this branch returns before the + 1 below.
        return 0;
    }
    return deepest + 1;
}

const test::YamlNesting nestings[] = {test::YamlNesting::flow_sequences, test::YamlNesting::flow_mappings,
                                      test::YamlNesting::block_sequences, test::YamlNesting::block_mappings,
                                      test::YamlNesting::mixed};

TEST(UtilsYamlNesting, DocumentsUpToTheLimitAreReadAndWritten)
{
    // The error messages in the following tests spell out 200, so a changed limit should show up
    // here first.
    ASSERT_EQ(yaml_max_depth, 200);
    for (const test::YamlNesting how : nestings) {
        SCOPED_TRACE(int(how));
        const QVariant loaded = yaml_load(test::nested_yaml(yaml_max_depth, how));
        EXPECT_EQ(depth_of(loaded), yaml_max_depth);
        // A document at exactly the limit must also survive writing, so reader and writer have to
        // count levels alike.
        EXPECT_SAME(yaml_load(yaml_dump(loaded)), loaded);
    }
}

// Reading stops at the start of the first collection that is too deep, so
// neither a deeper value nor the time libyaml takes for deeper flow
// collections (which grows with the square of the depth) comes about.
TEST(UtilsYamlNesting, DeeperDocumentsAreRefusedWhereTheyGetTooDeep)
{
    // Pairs a shape and depth with the message for it. The error names the place where the limit
    // is crossed, so for the shapes tried at 201 and far beyond, the message is the same at both
    // depths.
    struct Case
    {
        test::YamlNesting how;
        int depth;
        const char *error;
    };
    const Case cases[] = {
        {test::YamlNesting::flow_sequences, 201,
         "found a sequence nested deeper than 200 levels at line 1, column 201"},
        {test::YamlNesting::flow_sequences, 200000,
         "found a sequence nested deeper than 200 levels at line 1, column 201"},
        {test::YamlNesting::flow_mappings, 201, "found a mapping nested deeper than 200 levels at line 1, column 801"},
        {test::YamlNesting::flow_mappings, 100000,
         "found a mapping nested deeper than 200 levels at line 1, column 801"},
        {test::YamlNesting::block_sequences, 201,
         "found a sequence nested deeper than 200 levels at line 1, column 401"},
        {test::YamlNesting::block_sequences, 80000,
         "found a sequence nested deeper than 200 levels at line 1, column 401"},
        {test::YamlNesting::block_mappings, 201,
         "found a mapping nested deeper than 200 levels at line 201, column 401"},
        {test::YamlNesting::mixed, 80000, "found a sequence nested deeper than 200 levels at line 1, column 401"},
        {test::YamlNesting::mixed, 300, "found a sequence nested deeper than 200 levels at line 1, column 426"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.how) << " " << c.depth);
        // Catches only YamlNestingError, so a refusal of another kind escapes and fails the test.
        // ADD_FAILURE, unlike FAIL, does not leave the function, so the remaining cases still run.
        try {
            yaml_load(test::nested_yaml(c.depth, c.how));
            ADD_FAILURE() << "no error";
        } catch (const YamlNestingError &e) {
            EXPECT_EQ(e.text().toStdString(), c.error);
        }
    }
}

TEST(UtilsYamlNesting, AliasesCannotNestDeeper)
{
    // A scalar inside 150 nested sequences, the building block for the sums below.
    const QByteArray deep = QByteArray(150, '[') + "x" + QByteArray(150, ']');
    // 150 levels in the anchor and 50 around its alias: just fits.
    const QVariant fits = yaml_load("a: &a " + deep + "\nb: " + QByteArray(49, '[') + "*a" + QByteArray(49, ']'));
    // The mapping that holds a and b counts as one of the 50 levels: 1 + 49 + 150 = 200.
    EXPECT_EQ(depth_of(fits), 200);
    // One more level around it does not, nor an alias of a collection that
    // holds it, nor a merge of a mapping that holds it (counted with the
    // mapping's own level).
    const std::pair<QByteArray, const char *> cases[] = {
        {"a: &a " + deep + "\nb: " + QByteArray(50, '[') + "*a" + QByteArray(50, ']'),
         "found an alias '*a' that nests collections deeper than 200 levels at line 2, column 54"},
        {"a: &a " + deep + "\nb: &b [[*a]]\nc: " + QByteArray(48, '[') + "*b" + QByteArray(48, ']'),
         "found an alias '*b' that nests collections deeper than 200 levels at line 3, column 52"},
        {"a: &a {k: " + deep + "}\nb: " + QByteArray(49, '[') + "{<<: *a}" + QByteArray(49, ']'),
         "found an alias '*a' that nests collections deeper than 200 levels at line 2, column 58"},
    };
    // Each case comes to 201. The first is 1 + 50 + 150. In the second, b is itself 2 + 150 = 152
    // deep, giving 1 + 48 + 152. In the third, a is 151 deep with its own mapping, and that level
    // falls together with the mapping it is merged into, giving 1 + 49 + 151.
    for (const auto &[text, error] : cases)
        EXPECT_EQ(load_error(QString::fromUtf8(text)), error);
}

TEST(UtilsYamlNesting, ALowerLimitOfTheCaller)
{
    // The deepest path is outer list, mapping, inner list, which is exactly 3 levels. The next
    // check adds one more list and goes over.
    EXPECT_SAME(yaml_load("[[1], {a: [2]}]", 3), (QVariantList{QVariantList{1LL}, map_of({{"a", QVariantList{2LL}}})}));
    EXPECT_THROW(yaml_load("[[1], {a: [[2]]}]", 3), YamlNestingError);
    try {
        yaml_load("[[[1]]]", 2);
        FAIL() << "no error";
    } catch (const YamlNestingError &e) {
        EXPECT_EQ(e.text().toStdString(), "found a sequence nested deeper than 2 levels at line 1, column 3");
    }
    // Not more than any document may nest.
    EXPECT_THROW(yaml_load(test::nested_yaml(201, test::YamlNesting::flow_sequences), 1000), YamlNestingError);
}

TEST(UtilsYamlNesting, DeeperDataIsNotWritten)
{
    EXPECT_EQ(depth_of(yaml_load(yaml_dump(test::nested_lists(200)))), 200);
    // Builds a chain of mappings and lists to set beside the plain list chain. Each even step adds
    // a mapping and a list, each odd step a mapping: 101*2 + 100 = 302 levels, well over the
    // limit.
    QVariant map = 1LL;
    for (int level = 0; level < 201; ++level)
        map = map_of({{"k", level % 2 ? map : QVariantList{map}}});
    for (const QVariant &value : {test::nested_lists(201), map}) {
        try {
            yaml_dump(value);
            ADD_FAILURE() << "no error";
        } catch (const YamlNestingError &e) {
            EXPECT_EQ(e.text().toStdString(),
                      "Failed to write YAML: the data nests collections deeper than 200 levels");
        }
        // The same value is written to a device as well, where the error must come before any
        // output: a caller should not be left with half a document.
        QBuffer buffer;
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        EXPECT_THROW(yaml_dump(value, buffer), YamlNestingError);
        EXPECT_EQ(buffer.data(), QByteArray());
    }
}

// ---- Dumping ----------------------------------------------------------------------

TEST(UtilsYamlDump, BlockStyleUtf8)
{
    // Fixes the layout: lists inside a mapping are not indented, a list in a list starts on the
    // same line as "- - ", and empty collections use the flow forms [] and {}. The keys b and a
    // keep their order.
    const QVariant data = map_of({
        {"name", "tarn ✓"},
        {"list", QVariantList{1LL, "two", QVariantList{3LL}}},
        {"nested", map_of({{"b", true}, {"a", QVariant()}})},
        {"empty_list", QVariantList()},
        {"empty_map", map_of({})},
    });
    EXPECT_EQ(yaml_dump(data).toStdString(),
              "name: tarn ✓\n"
              "list:\n"
              "- 1\n"
              "- two\n"
              "- - 3\n"
              "nested:\n"
              "  b: true\n"
              "  a: null\n"
              "empty_list: []\n"
              "empty_map: {}\n");
}

TEST(UtilsYamlDump, VariantMapsAreSorted)
{
    QVariantMap map;
    map.insert("zeta", 1);
    map.insert("alpha", QVariantMap{{"y", 1}, {"x", 2}});
    // A QVariantHash has no dependable order of its own, so its keys must be sorted for the output
    // to be the same on each run.
    QVariantHash hash;
    hash.insert("b", 1);
    hash.insert("a", 2);
    map.insert("mid", hash);
    EXPECT_EQ(yaml_dump(map).toStdString(), "alpha:\n  x: 2\n  y: 1\nmid:\n  a: 2\n  b: 1\nzeta: 1\n");
}

TEST(UtilsYamlDump, AmbiguousStringsAreQuoted)
{
    // A string is quoted where its plain form would load as another type. 1e5 and y stay plain
    // because the loader reads them as text anyway. The merge sign << is quoted too, although as a
    // plain value it also loads as text.
    const std::pair<QString, const char *> cases[] = {
        {"yes", "'yes'"},    {"Off", "'Off'"},     {"123", "'123'"}, {"0x1F", "'0x1F'"}, {"", "''"},
        {"null", "'null'"},  {"~", "'~'"},         {"1.5", "'1.5'"}, {".inf", "'.inf'"}, {"1:30", "'1:30'"},
        {"2001-12-14", "'2001-12-14'"},            {"<<", "'<<'"},   {"plain", "plain"}, {"1e5", "1e5"},
        {"y", "y"},          {"ünï", "ünï"},
    };
    for (const auto &[text, expected] : cases) {
        EXPECT_EQ(yaml_dump(QVariantList{text}).toStdString(), std::string("- ") + expected + "\n")
            << text.toStdString();
    }
}

TEST(UtilsYamlDump, FloatsStayFloats)
{
    // The text must contain a dot or it would load as something else: 1.0 written as 1 would
    // return as an integer, and 1e20 without the .0 would return as a string.
    const std::pair<double, const char *> cases[] = {
        {1.0, "1.0"},           {1e20, "1.0e+20"},  {1.5e-7, "1.5e-07"},
        {0.1, "0.1"},           {-2.5, "-2.5"},     {100.0, "100.0"},
        {std::numeric_limits<double>::infinity(), ".inf"},
        {-std::numeric_limits<double>::infinity(), "-.inf"},
        {std::numeric_limits<double>::quiet_NaN(), ".nan"},
        {123456789.125, "123456789.125"},
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(yaml_dump(QVariantList{value}).toStdString(), std::string("- ") + expected + "\n");
}

TEST(UtilsYamlDump, ScalarDocumentAndDevice)
{
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    yaml_dump(map_of({{"a", 1LL}}), buffer);
    EXPECT_EQ(buffer.data(), QByteArray("a: 1\n"));
    EXPECT_SAME(yaml_load(yaml_dump(42LL)), 42LL);
    EXPECT_SAME(yaml_load(yaml_dump("yes")), "yes");

    // A device that is open but takes no writes must end in a FileError, so that lost output does
    // not go unnoticed.
    QBuffer read_only;
    ASSERT_TRUE(read_only.open(QIODevice::ReadOnly));
    EXPECT_THROW(yaml_dump(map_of({{"a", 1LL}}), read_only), FileError);
}

TEST(UtilsYamlDump, UnsupportedTypeIsProgrammingError)
{
    EXPECT_THROW(yaml_dump(QVariant::fromValue(QPoint(1, 2))), ProgrammingError);
    // The type QDate can be written, but a default-constructed one is invalid and has no date to
    // write.
    EXPECT_THROW(yaml_dump(QDate()), ProgrammingError);
}

// The parameter is the value itself. It has to use the types that loading gives back, for instance
// qlonglong and not int, because the loaded value is compared with it directly.
class UtilsYamlRoundTrip : public ::testing::TestWithParam<QVariant>
{
};

TEST_P(UtilsYamlRoundTrip, KeepsTypesAndValues)
{
    const QVariant value = GetParam();
    // Wrapped in a mapping first, since the writer may have to treat a scalar differently after a
    // key than alone or in a list, which the later checks cover.
    const QString dumped = yaml_dump(map_of({{"value", value}}));
    EXPECT_SAME(yaml_load(dumped).value<OrderedMap>().value("value"), value);
    // Alone as the document and inside a list, too.
    EXPECT_SAME(yaml_load(yaml_dump(value)), value);
    EXPECT_SAME(yaml_load(yaml_dump(QVariantList{value})).toList().value(0), value);
}

// The offset 5*3600 + 1800 is 19800 seconds, or +05:30, so minutes in an offset must survive. The
// byte array is given its length of 9 because it starts with a zero byte, at which a length taken
// from the C string would stop.
INSTANTIATE_TEST_SUITE_P(
    Scalars, UtilsYamlRoundTrip,
    ::testing::Values(
        QVariant(), QVariant(true), QVariant(false), QVariant(0LL), QVariant(-5LL),
        QVariant(std::numeric_limits<qlonglong>::max()), QVariant(std::numeric_limits<qlonglong>::min()),
        QVariant(1.0), QVariant(1e20), QVariant(1.5e-7), QVariant(0.1), QVariant(-0.0), QVariant(1e300),
        QVariant(std::numeric_limits<double>::infinity()), QVariant(-std::numeric_limits<double>::infinity()),
        QVariant(std::numeric_limits<double>::quiet_NaN()), QVariant(std::numeric_limits<double>::denorm_min()),
        QVariant(QDate(2021, 5, 1)),
        QVariant(QDateTime(QDate(2021, 5, 1), QTime(12, 30, 1, 250), Qt::UTC)),
        QVariant(QDateTime(QDate(2021, 5, 1), QTime(12, 30, 1), Qt::OffsetFromUTC, 5 * 3600 + 1800)),
        QVariant(QDateTime(QDate(2021, 5, 1), QTime(12, 30, 1, 7), Qt::LocalTime)),
        QVariant(QByteArray("\x00\x01 bytes\xff", 9))));

// Strings that look like other types, begin with a character that has meaning in YAML, or hold
// line breaks and outer spaces that a plain scalar would lose. "\x07" and "bell" are separate
// literals because b and e are hex digits and would be read as part of the escape. The last string
// has 1001 characters with one space in the middle; if the writer breaks the line there, reading
// must restore a single space.
INSTANTIATE_TEST_SUITE_P(
    Strings, UtilsYamlRoundTrip,
    ::testing::Values(QVariant("yes"), QVariant("NO"), QVariant("on"), QVariant("123"), QVariant("-0x1F"),
                      QVariant("0o17"), QVariant("017"), QVariant(""), QVariant("null"), QVariant("~"),
                      QVariant("1.5"), QVariant(".nan"), QVariant("1:30"), QVariant("2021-05-01"),
                      QVariant("2021-05-01 12:00:00"), QVariant("<<"), QVariant("a: b"), QVariant("- x"),
                      QVariant("#comment"), QVariant("key: value # not a comment"), QVariant(" leading"),
                      QVariant("trailing "), QVariant("multi\nline\n"), QVariant("\n\nblank lines\n\n"),
                      QVariant("tab\there"), QVariant("quote's \"double\""), QVariant("back\\slash"),
                      QVariant("ünïcödé ✓ 😀"), QVariant("\x07" "bell"), QVariant("[flow]"), QVariant("{flow}"),
                      QVariant("*alias"), QVariant("&anchor"), QVariant("!tag"), QVariant("%directive"),
                      QVariant("@at"), QVariant("`tick"), QVariant("---"), QVariant("..."), QVariant("?"),
                      QVariant(":"), QVariant("-"), QVariant("http://example.com/path?q=1&r=2#frag"),
                      QVariant(QString(500, QLatin1Char('x')) + " " + QString(500, QLatin1Char('y')))));

// Keys that look like a boolean or a number, and an empty key, must come back as text, just as the
// string values do.
INSTANTIATE_TEST_SUITE_P(
    Collections, UtilsYamlRoundTrip,
    ::testing::Values(QVariant(QVariantList()), map_of({}),
                      QVariant(QVariantList{1LL, "yes", QVariant(), QVariantList{2.5, map_of({{"k", "v"}})}}),
                      map_of({{"z", 1LL}, {"a", map_of({{"yes", "no"}, {"1", 1LL}, {"", "empty key"}})},
                              {"m", QVariantList{map_of({{"x", QVariantList()}})}}})));

TEST(UtilsYamlRoundTripLists, StringListsBecomeLists)
{
    const QStringList list = {"a", "yes"};
    // The list type is not kept: a QStringList is written as an ordinary sequence and loads as a
    // QVariantList. Its "yes" is still text, since it was written in quotes.
    EXPECT_SAME(yaml_load(yaml_dump(list)), (QVariantList{"a", "yes"}));
    EXPECT_SAME(yaml_load(yaml_dump(QVariant(7))), 7LL);  // every integer comes back as qlonglong
}

// ---- Slow loads ------------------------------------------------------------------

TEST(UtilsYamlSlowLoad, ThresholdAndWarning)
{
    // The environment belongs to the whole process, so the old value is saved before the first
    // change and restored below. The checks in between are EXPECT and not ASSERT, so the restore
    // still runs when one of them fails.
    const QByteArray old_ci = qgetenv("CI");
    // Needed besides the value, because qgetenv returns an empty array both for an unset variable
    // and for one set to nothing.
    const bool had_ci = qEnvironmentVariableIsSet("CI");
    qunsetenv("CI");
    EXPECT_EQ(yaml_detail::slow_load_threshold_ms(), 2000);
    qputenv("CI", "true");
    EXPECT_EQ(yaml_detail::slow_load_threshold_ms(), 10000);
    if (had_ci)
        qputenv("CI", old_ci);
    else
        qunsetenv("CI");

    // The argument is in milliseconds and the message in seconds with two decimals: 2500 becomes
    // 2.50 s.
    const QString warning = yaml_detail::slow_load_warning(2500);
    EXPECT_TRUE(warning.startsWith(QStringLiteral("YAML load took unusually long (2.50 s, libyaml ") +
                                   yaml_library_version()))
        << warning.toStdString();
    EXPECT_TRUE(warning.contains(QStringLiteral("Stack:\n"))) << warning.toStdString();
    EXPECT_EQ(yaml_library_version().toStdString().rfind("0.", 0), 0u);
}

// ---- OrderedMap -------------------------------------------------------------------

TEST(UtilsYamlOrderedMap, KeepsInsertionOrder)
{
    // Plain int values do here, because nothing is written to YAML and read back.
    OrderedMap map{{"b", 1}, {"a", 2}};
    map.insert("c", 3);
    map.insert("b", 10);  // replaced in place
    EXPECT_EQ(map.keys(), (QStringList{"b", "a", "c"}));
    EXPECT_EQ(map.values(), (QVariantList{10, 2, 3}));
    EXPECT_EQ(map.size(), 3);
    EXPECT_TRUE(map.contains("a"));
    EXPECT_EQ(map.value("a"), QVariant(2));
    EXPECT_EQ(map.value("missing", "default"), QVariant("default"));

    // The result tells whether the key was there, so removing it a second time gives false.
    EXPECT_TRUE(map.remove("b"));
    EXPECT_FALSE(map.remove("b"));
    EXPECT_EQ(map.keys(), (QStringList{"a", "c"}));
    EXPECT_EQ(map.value("c"), QVariant(3));  // positions after a removal still found
    EXPECT_EQ(map.take("a"), QVariant(2));
    EXPECT_EQ(map.keys(), (QStringList{"c"}));

    // Assigning through [] follows the same order rule as insert: the new key d goes to the end,
    // and the existing c changes where it stands. The loop below therefore meets c=5 before d=4.
    map["d"] = 4;
    map["c"] = 5;
    QStringList iterated;
    for (const auto &[key, value] : map)
        iterated << key + "=" + value.toString();
    EXPECT_EQ(iterated, (QStringList{"c=5", "d=4"}));

    map.clear();
    EXPECT_TRUE(map.is_empty());
}

TEST(UtilsYamlOrderedMap, EqualityIsOrderSensitive)
{
    const OrderedMap ab{{"a", 1}, {"b", 2}};
    const OrderedMap ba{{"b", 2}, {"a", 1}};
    EXPECT_EQ(ab, (OrderedMap{{"a", 1}, {"b", 2}}));
    EXPECT_NE(ab, ba);
    // Conversion to a QVariantMap sorts by key, so the difference in order between the two maps
    // disappears.
    EXPECT_EQ(ab.to_variant_map(), ba.to_variant_map());
}

TEST(UtilsYamlOrderedMap, WorksInsideQVariant)
{
    // a and b are built separately, so they can only be equal by content. c differs just inside
    // the nested list, so the comparison has to go down into the values.
    const QVariant a = QVariant::fromValue(OrderedMap{{"x", QVariantList{1, 2}}});
    const QVariant b = QVariant::fromValue(OrderedMap{{"x", QVariantList{1, 2}}});
    const QVariant c = QVariant::fromValue(OrderedMap{{"x", QVariantList{1, 3}}});
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(QVariantList{a}, QVariantList{b});
    // Code that knows only Qt's own types can read the value through toMap(), though in key order
    // and not insertion order.
    EXPECT_TRUE(a.canConvert<QVariantMap>());
    EXPECT_EQ(a.toMap(), (QVariantMap{{"x", QVariantList{1, 2}}}));
    EXPECT_EQ(QString::fromLatin1(a.typeName()).toStdString(), "tarn::OrderedMap");
}

}  // namespace tarn::test_yaml
