/*
 * Checks the URL navigation functions by calling them on literal URLs and comparing the returned
 * URL, or the text of the error, with an expected value. The tests are mostly tables of cases run
 * in a loop. Stepping a number up or down also depends on a configured list of URL segments, which
 * the fixture writes before a call and clears after each test. Moving up the path and stripping
 * are called without setting any option. An empty QUrl must be refused by all three functions.
 */
#include "browser/navigate.h"

#include "config/config.h"
#include "utils/error.h"
#include "utils/urlutils.h"

#include <QStringList>
#include <QUrl>
#include <QVariant>

#include "support/errors.h"
#include "support/programenv.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarn::test_navigate {

using test::failure;

// The program's configuration; url.incdec_segments is reset afterwards.
class NavigateTest : public ::testing::Test
{
protected:
    // Runs once for the whole suite, so an option changed in one test would carry over to the next
    // if TearDown did not unset it.
    static void SetUpTestSuite() { test::init_program_environment(); }

    void TearDown() override { config::instance().unset(QStringLiteral("url.incdec_segments")); }

    // Replaces the whole list, which then holds until the next call, so each case must call this
    // before navigate::incdec.
    static void set_segments(const QStringList &segments)
    {
        // Turns the string list into a list of QVariants, one per segment name, before handing it
        // to set_obj.
        config::instance().set_obj(QStringLiteral("url.incdec_segments"), QVariant(segments).toList());
    }
};

// Within a segment the last number changes: /a1/b2/ plus 5 gives /a1/b7/. Leading zeros keep the
// width, so 0100 minus 1 is 0099, while 100 minus 1 shrinks to 99. The 20-digit cases exceed 64
// bits, so the arithmetic must not overflow there.
TEST_F(NavigateTest, Incdec)
{
    struct Case
    {
        QStringList segments;
        const char *url;
        // The step size, not a number of repeats to spell out: 09 with 100 becomes 109.
        int count;
        const char *direction;
        const char *expected;
    };
    const QStringList defaults{"path", "query"};
    const QStringList all{"host", "port", "path", "query", "anchor"};
    const std::vector<Case> cases{
        {defaults, "http://example.com/p009", 1, "increment", "http://example.com/p010"},
        {defaults, "http://example.com/010", 1, "decrement", "http://example.com/009"},
        {defaults, "http://example.com/09", 100, "increment", "http://example.com/109"},
        {defaults, "http://example.com/0100", 1, "decrement", "http://example.com/0099"},
        {defaults, "http://example.com/99", 1, "increment", "http://example.com/100"},
        {defaults, "http://example.com/100", 1, "decrement", "http://example.com/99"},
        {defaults, "http://example.com/00", 3, "increment", "http://example.com/03"},
        {defaults, "http://example.com/a1/b2/", 5, "increment", "http://example.com/a1/b7/"},
        {defaults, "http://example.com/a%20b7", 1, "increment", "http://example.com/a%20b8"},
        {defaults, "http://example.com/99999999999999999999", 1, "increment",
         "http://example.com/100000000000000000000"},
        {defaults, "http://example.com/100000000000000000000", 1, "decrement",
         "http://example.com/99999999999999999999"},
        // the last part of the URL first
        {defaults, "http://example.com/1?page=3#s5", 1, "increment", "http://example.com/1?page=4#s5"},
        {all, "http://example.com/1?page=3#s5", 1, "increment", "http://example.com/1?page=3#s6"},
        {{"path"}, "http://example.com/1?page=3", 1, "increment", "http://example.com/2?page=3"},
        {all, "http://example.com:8080/", 1, "increment", "http://example.com:8081/"},
        {all, "http://host1.example/", 1, "increment", "http://host2.example/"},
        {{"host"}, "http://10.0.0.1/", 1, "increment", "http://10.0.0.2/"},
    };
    for (const Case &c : cases) {
        set_segments(c.segments);
        // Kept in a variable so that it can be compared with a fresh parse after the call.
        const QUrl url(c.url);
        // Fully encoded output keeps escapes such as %20 in the compared text.
        EXPECT_EQ(navigate::incdec(url, c.count, c.direction).toString(QUrl::FullyEncoded), c.expected)
            << c.url << " " << c.direction << " " << c.count;
        EXPECT_EQ(url, QUrl(c.url)) << "the given URL is left alone";
    }
}

TEST_F(NavigateTest, IncdecErrors)
{
    struct Case
    {
        QStringList segments;
        // A QUrl rather than text, so that a row can hold a default-constructed, invalid URL.
        QUrl url;
        const char *direction;
        // The error's type name, a colon and its message, as failure() returns them.
        std::string expected;
    };
    // A result below zero is an error, as 0 minus 1 shows. A port counts only when the URL spells
    // it out, so http's implied port 80 is not a number to step.
    const std::vector<Case> cases{
        {{"path"}, QUrl("http://example.com/0"), "decrement", "NavigationError: Can't decrement 0 by 1!"},
        {{"path"}, QUrl("http://example.com/"), "increment", "NavigationError: No number found in URL!"},
        // percent-escapes are no numbers
        {{"path"}, QUrl("http://example.com/a%20b"), "increment", "NavigationError: No number found in URL!"},
        {{"path"}, QUrl("http://example.com/%2F%3A"), "increment", "NavigationError: No number found in URL!"},
        // segments not listed are not looked at
        {{"query"}, QUrl("http://example.com/1#2"), "increment", "NavigationError: No number found in URL!"},
        {{"port"}, QUrl("http://example.com/"), "increment", "NavigationError: No number found in URL!"},
        {{"path"}, QUrl(), "increment", "InvalidUrlError: Invalid URL"},
    };
    for (const Case &c : cases) {
        set_segments(c.segments);
        EXPECT_EQ(failure([&c] { navigate::incdec(c.url, 1, c.direction); }), c.expected)
            << c.url.toString().toStdString();
    }

    // Port 65535 plus 1 is 65536, beyond the 16-bit port range, so the result is an invalid URL.
    // The second call has a usable port, which leaves the unknown direction as the cause of the
    // error.
    set_segments({"port"});
    EXPECT_THROW(navigate::incdec(QUrl("http://example.com:65535/"), 1, "increment"), urlutils::InvalidUrlError);
    EXPECT_THROW(navigate::incdec(QUrl("http://example.com:1/"), 1, "sideways"), ProgrammingError);
}

// A trailing slash is not a level of its own, and empty or "." segments collapse before going up.
// An escaped slash stays inside its segment: from /a%2Fb/c one step gives /a%2Fb. A count larger
// than the depth stops at the root.
TEST_F(NavigateTest, PathUp)
{
    struct Case
    {
        const char *url;
        int count;
        const char *expected;
    };
    const Case cases[] = {
        {"http://example.com/a/b", 1, "http://example.com/a"},
        {"http://example.com/a/b/", 1, "http://example.com/a"},
        {"http://example.com/a/b/", 2, "http://example.com/"},
        {"http://example.com/a/b/c", 2, "http://example.com/a"},
        {"http://example.com/a/b", 5, "http://example.com/"},
        {"http://example.com/a", 1, "http://example.com/"},
        {"http://example.com/a/b?q=1#frag", 1, "http://example.com/a"},
        {"http://example.com/a//b/./c", 1, "http://example.com/a/b"},
        {"http://example.com/a%2Fb/c", 1, "http://example.com/a%2Fb"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(navigate::path_up(QUrl(c.url), c.count).toString(QUrl::FullyEncoded), c.expected)
            << c.url << " " << c.count;
    }

    // Starting at the root is an error, unlike reaching it with a large count; a query or fragment
    // does not add a level.
    for (const char *url : {"http://example.com/", "http://example.com", "http://example.com/?q=1#f"})
        EXPECT_EQ(failure([url] { navigate::path_up(QUrl(url), 1); }), "NavigationError: Can't go up!") << url;
    EXPECT_EQ(failure([] { navigate::path_up(QUrl(), 1); }), "InvalidUrlError: Invalid URL");
}

// A URL with nothing to strip comes back equal rather than failing, but a count of 2 is refused.
TEST_F(NavigateTest, Strip)
{
    EXPECT_EQ(navigate::strip(QUrl("http://example.com/a?b=c#d"), 1), QUrl("http://example.com/a"));
    EXPECT_EQ(navigate::strip(QUrl("http://example.com/a"), 1), QUrl("http://example.com/a"));
    EXPECT_EQ(failure([] { navigate::strip(QUrl("http://example.com/a?b=c"), 2); }),
              "NavigationError: Count is not supported when stripping URL components");
    EXPECT_EQ(failure([] { navigate::strip(QUrl(), 1); }), "InvalidUrlError: Invalid URL");
}

}  // namespace tarn::test_navigate
