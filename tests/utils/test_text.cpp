/*
 * Checks the text and number helpers: shortening, joining lines, escaping, formatting times and
 * sizes, rounded-up logarithms and splitting lists into chunks. Nearly all of them are pure input
 * and output pairs, kept in tables and compared as UTF-8 strings so that a mismatch prints
 * readably. Arguments out of range are gathered in one table of calls that must raise ValueError
 * with an exact message.
 */
#include "utils/utils.h"

#include <QStringList>
#include <QTextDocument>
#include <QVector>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace tarn::test_text {

struct ElideCase
{
    const char *text;
    // The greatest length of the result, with the ellipsis or dots counted in.
    int length;
    const char *expected;
};

class UtilsTextElide : public ::testing::TestWithParam<ElideCase>
{
};

TEST_P(UtilsTextElide, Elides)
{
    const ElideCase &c = GetParam();
    EXPECT_EQ(elide(QString::fromUtf8(c.text), c.length).toStdString(), c.expected);
}

// The single ellipsis character counts towards the length: "foobar" at 3 keeps two letters and
// adds it, while a text of exactly the given length stays whole.
INSTANTIATE_TEST_SUITE_P(Cases, UtilsTextElide,
                         ::testing::Values(ElideCase{"foobar", 3, "fo…"}, ElideCase{"foobar", 6, "foobar"},
                                           ElideCase{"foobar", 7, "foobar"}, ElideCase{"foobar", 1, "…"},
                                           ElideCase{"", 1, ""}, ElideCase{"fooba", 5, "fooba"}));

class UtilsTextElideFilename : public ::testing::TestWithParam<ElideCase>
{
};

TEST_P(UtilsTextElideFilename, ShortensInTheMiddle)
{
    const ElideCase &c = GetParam();
    EXPECT_EQ(elide_filename(QString::fromUtf8(c.text), c.length).toStdString(), c.expected);
}

// Three dots leave length minus 3 characters of room. Half of it, rounded down, goes to the front
// and the rest to the end: length 6 leaves 3, so one letter stays before the dots and two after.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtilsTextElideFilename,
    ::testing::Values(ElideCase{"foobarbaz.txt", 10, "foo....txt"},      // 3 + dots + 4
                      ElideCase{"foobarbaz.txt", 13, "foobarbaz.txt"},   // fits
                      ElideCase{"foobarbaz.txt", 3, "..."},              // no room at all
                      ElideCase{"foobarbaz.txt", 4, "...t"},             // room 1: nothing before the dots
                      ElideCase{"foobarbaz.txt", 5, "f...t"},
                      ElideCase{"foobarbaz.txt", 6, "f...xt"}));

TEST(UtilsTextErrors, LengthsTooSmall)
{
    struct Case
    {
        // Wrapping each call in a function lets helpers with different return types share one
        // table.
        std::function<void()> call;
        const char *message;
    };
    const Case cases[] = {
        {[] { elide(QStringLiteral("x"), 0); }, "length must be >= 1!"},
        {[] { elide(QStringLiteral("x"), -5); }, "length must be >= 1!"},
        {[] { elide_filename(QStringLiteral("x"), 2); }, "length must be greater or equal to 3"},
        {[] { ceil_log(0, 2); }, "math domain error"},
        {[] { ceil_log(5, 1); }, "math domain error"},
        {[] { chunk(QStringList{QStringLiteral("a")}, 0); }, "n needs to be at least 1!"},
    };
    for (const Case &c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const ValueError &e) {
            EXPECT_EQ(e.text().toStdString(), c.message);
        }
    }
}

TEST(UtilsTextCompact, StripsAndJoinsLines)
{
    struct Case
    {
        QString text;
        std::optional<int> elide_length;
        const char *expected;
    };
    // Each line is stripped and the lines are joined without a separator, while blanks inside a
    // line stay. The limit applies afterwards: "foo\nbar baz" becomes "foobar baz" and then
    // "foob…" at 5. Vertical tab, form feed and U+2028 end a line too.
    const Case cases[] = {
        {QStringLiteral("foo"), std::nullopt, "foo"},
        {QStringLiteral("  foo  \n  bar \r\n\tbaz\t"), std::nullopt, "foobarbaz"},
        {QStringLiteral("foo\rbar\x0b" "baz\x0c" "qux"), std::nullopt, "foobarbazqux"},
        {QStringLiteral("foo\u2028bar"), std::nullopt, "foobar"},
        {QStringLiteral("  \n \n"), std::nullopt, ""},
        {QStringLiteral("foo\nbar baz"), 5, "foob…"},
        {QStringLiteral("foo\nbar"), 10, "foobar"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compact_text(c.text, c.elide_length).toStdString(), c.expected);
}

TEST(UtilsTextEscapes, ControlCharactersAndPlainRichText)
{
    // The expected texts are raw strings, so \n there means a backslash and a letter. Backslashes
    // in the input are doubled, which keeps them distinct from escapes made for control
    // characters. Printable characters outside ASCII stay as they are.
    const struct
    {
        QString text;
        const char *expected;
    } cases[] = {
        {QStringLiteral("plain text, ünïcode"), "plain text, ünïcode"},
        {QStringLiteral("a\nb\rc\td"), R"(a\nb\rc\td)"},
        {QStringLiteral("back\\slash \\n"), R"(back\\slash \\n)"},
        {QStringLiteral("\x1b]0;t\x07\x7f"), R"(\x1b]0;t\x07\x7f)"},
        {QString(QChar(0)) + QChar(0x85) + QChar(0x9b), R"(\x00\u0085\u009b)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(escape_control_chars(c.text).toStdString(), c.expected);

    // The markup is escaped and wrapped in a qt tag, so that Qt takes the text as rich text and
    // still shows the tags literally.
    EXPECT_EQ(plain_rich_text("<h1>Big</h1> & <img src=x>").toStdString(),
              "<qt>&lt;h1&gt;Big&lt;/h1&gt; &amp; &lt;img src=x&gt;</qt>");
    EXPECT_TRUE(Qt::mightBeRichText(plain_rich_text("a < b")));
}

TEST(UtilsTextFormatSeconds, Formats)
{
    // Seconds are rounded with halves going to the even number, so 0.5 gives 0 while 1.5 and 2.5
    // both give 2. The sign applies to the whole time: -3661 is -1:01:01. Hours appear from 3600
    // on.
    const std::pair<double, const char *> cases[] = {
        {-1, "-0:01"},     {-61, "-1:01"},    {0, "0:00"},        {59, "0:59"},
        {60, "1:00"},      {60.4, "1:00"},    {61, "1:01"},       {3599, "59:59"},
        {3600, "1:00:00"}, {3601, "1:00:01"}, {36000, "10:00:00"}, {0.5, "0:00"},
        {1.5, "0:02"},     {2.5, "0:02"},     {-3661, "-1:01:01"},
    };
    for (const auto &[seconds, expected] : cases)
        EXPECT_EQ(format_seconds(seconds).toStdString(), expected) << seconds;
}

TEST(UtilsTextFormatSize, Formats)
{
    struct Case
    {
        // No value means an unknown size, which is shown as question marks and still gets the
        // suffix.
        std::optional<double> size;
        int base;
        const char *suffix;
        const char *expected;
    };
    // The size is divided by the base until it is below it or the prefixes run out: 1536 / 1024 is
    // 1.50k, but twice 1024 to the ninth power stops at Y and shows 2048.00.
    const Case cases[] = {
        {-1024, 1024, "", "-1.00k"},
        {-1, 1024, "", "-1.00"},
        {0, 1024, "", "0.00"},
        {1023, 1024, "", "1023.00"},
        {1024, 1024, "", "1.00k"},
        {1536, 1024, "", "1.50k"},
        {1034.24, 1024, "", "1.01k"},
        {1024 * 1024 * 2, 1024, "", "2.00M"},
        {1024.0 * 1024 * 1024 * 1024 * 1024 * 1024 * 1024 * 1024 * 2, 1024, "", "2.00Y"},
        {1024.0 * 1024 * 1024 * 1024 * 1024 * 1024 * 1024 * 1024 * 1024 * 2, 1024, "", "2048.00Y"},
        {std::nullopt, 1024, "", "?.??"},
        {std::nullopt, 1024, "B", "?.??B"},
        {1000, 1000, "B", "1.00kB"},
        {999, 1000, "B", "999.00B"},
        {1536, 1024, "B", "1.50kB"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(format_size(c.size, c.base, QString::fromLatin1(c.suffix)).toStdString(), c.expected)
            << c.expected;
    }
}

TEST(UtilsTextCeilLog, SmallestPower)
{
    struct Case
    {
        qint64 number;
        qint64 base;
        int expected;
    };
    // The result is the smallest exponent, at least 1, whose power reaches the number: 26 squared
    // is 676, so 677 needs 3. For the largest qint64 the answer is 63, although 2 to the 63rd does
    // not itself fit into the type.
    const Case cases[] = {
        {1, 2, 1}, {2, 2, 1}, {3, 2, 2}, {4, 2, 2}, {5, 2, 3}, {26, 26, 1},
        {27, 26, 2}, {676, 26, 2}, {677, 26, 3}, {std::numeric_limits<qint64>::max(), 2, 63},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ceil_log(c.number, c.base), c.expected) << c.number << " " << c.base;
}

TEST(UtilsTextChunk, Slices)
{
    const QStringList items = {"a", "b", "c", "d", "e"};
    // The last chunk takes what is left and may be shorter.
    EXPECT_EQ(chunk(items, 2), (QVector<QStringList>{{"a", "b"}, {"c", "d"}, {"e"}}));
    EXPECT_EQ(chunk(items, 5), (QVector<QStringList>{items}));
    EXPECT_EQ(chunk(items, 10), (QVector<QStringList>{items}));
    EXPECT_EQ(chunk(QVector<int>{1, 2, 3}, 1), (QVector<QVector<int>>{{1}, {2}, {3}}));
    // An empty list gives no chunks at all, not one empty chunk.
    EXPECT_TRUE(chunk(QStringList(), 3).isEmpty());
}

}  // namespace tarn::test_text
