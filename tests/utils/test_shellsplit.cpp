/*
 * Checks how shell_split breaks a command line into words and which error it raises for unfinished
 * input. A parameter table covers quotes, backslashes and line continuations, with words() turning
 * the result into standard strings that the test framework can compare and print. A separate test
 * walks through unterminated inputs and compares the messages.
 */
#include "utils/shellsplit.h"

#include "utils/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::test_shellsplit {

std::vector<std::string> words(const QString &text)
{
    std::vector<std::string> result;
    for (const QString &word : shell_split(text))
        result.push_back(word.toStdString());
    return result;
}

struct SplitCase
{
    const char *text;
    std::vector<std::string> expected;
};

class UtilsShellSplit : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(UtilsShellSplit, SplitsLikeAShell)
{
    const SplitCase &c = GetParam();
    EXPECT_EQ(words(QString::fromUtf8(c.text)), c.expected) << c.text;
}

// Adjacent quoted and plain parts join into one word, so foo'bar'"baz"qux is a single word. Empty
// quotes do produce an empty word, while blanks alone produce none.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtilsShellSplit,
    ::testing::Values(
        SplitCase{"", {}},
        SplitCase{"   \t\n ", {}},
        SplitCase{"foo bar  baz", {"foo", "bar", "baz"}},
        SplitCase{" \tfoo\n", {"foo"}},
        SplitCase{"'a b' c", {"a b", "c"}},
        SplitCase{"'a \\ \" b'", {"a \\ \" b"}},          // nothing is special in single quotes
        SplitCase{"\"a b\" c", {"a b", "c"}},
        SplitCase{"\"a \\\" \\\\ \\$ \\` b\"", {"a \" \\ $ ` b"}},
        SplitCase{"\"a \\n \\' b\"", {"a \\n \\' b"}},    // other backslashes stay in double quotes
        SplitCase{"a\\ b", {"a b"}},
        SplitCase{"\\'a\\\"", {"'a\""}},
        SplitCase{"a\\\nb", {"ab"}},                      // line continuation
        SplitCase{"a \\\n b", {"a", "b"}},
        SplitCase{"\"a\\\nb\"", {"ab"}},
        SplitCase{"foo'bar'\"baz\"qux", {"foobarbazqux"}},
        SplitCase{"'' \"\" x", {"", "", "x"}},
        SplitCase{"mpv --title='{}' {}", {"mpv", "--title={}", "{}"}},
        SplitCase{"ünï 'cödé ✓'", {"ünï", "cödé ✓"}}));

TEST(UtilsShellSplitErrors, Unterminated)
{
    // In the third case the escaped quote does not close the string, so the closing one is still
    // missing. The last case ends in a backslash with nothing after it to escape.
    const std::pair<const char *, const char *> cases[] = {
        {"'foo", "No closing quotation"},
        {"foo \"bar", "No closing quotation"},
        {"\"foo\\\"", "No closing quotation"},
        {"foo\\", "No escaped character"},
    };
    for (const auto &[text, message] : cases) {
        try {
            shell_split(QString::fromLatin1(text));
            ADD_FAILURE() << "no error for " << text;
        } catch (const ValueError &e) {
            EXPECT_EQ(e.text().toStdString(), message) << text;
        }
    }
}

}  // namespace tarn::test_shellsplit
