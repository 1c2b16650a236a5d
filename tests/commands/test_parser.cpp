/*
 * Checks how a line of text becomes commands with arguments, and how text is split into words like
 * in a shell. The parser tests compare tables of lines with the command names and arguments they
 * give, or with the error text. Their fixture registers a small set of commands and answers option
 * lookups from a map, which a test fills to switch on aliases or best matches. The splitter tests
 * need no commands. Both parts also check that keeping blanks and quotes loses nothing, by joining
 * the pieces back.
 */
#include "commands/parser.h"
#include "utils/orderedmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::test_parser {

using commands::ArgType;
using commands::Command;
using commands::CommandCall;
using commands::CommandDecl;
using commands::CommandParser;

using Words = std::vector<std::string>;
// Per command of a line: its name followed by its arguments.
using Commands = std::vector<Words>;

// Standard strings let googletest print readable words when a comparison fails.
Words words(const QStringList &list)
{
    Words result;
    for (const QString &word : list)
        result.push_back(word.toStdString());
    return result;
}

// Commands shaped like the browser's own: `open` and `spawn` take the rest
// of the line as one argument (maxsplit 0), `spawn` has a switch and an
// option with a value, `bind` keeps ";;" in its argument, `echo` splits
// like a shell. Also used by the fuzz test.
std::vector<CommandDecl> test_commands()
{
    // The handlers do nothing, as the commands are only looked up and parsed, not run.
    const auto nothing = [](const CommandCall &) {};
    return {
        commands::declare("open", nothing)
            .maxsplit(0)
            .opt("url", ArgType::text(), QString())
            .flag("tab", ArgType::boolean(), false)
            .flag("bg", ArgType::boolean(), false),
        commands::declare("close", nothing),
        commands::declare("tab_close", nothing),
        commands::declare("spawn", nothing)
            .maxsplit(0)
            .flag("output_messages", ArgType::boolean(), false)
            .short_flag('m')
            .flag("file", ArgType::text(), QString())
            .var("cmdline"),
        commands::declare("bind", nothing)
            .maxsplit(1)
            .no_cmd_split()
            .pos("key", ArgType::text())
            .opt("command", ArgType::text(), QString()),
        commands::declare("echo", nothing).var("text").star_args_optional(),
    };
}

// Registers the test commands while it exists.
class RegisteredCommands
{
public:
    // Keeps the built name, not the declared one: tab_close is registered as tab-close and has to
    // be removed under that name.
    RegisteredCommands()
    {
        for (const CommandDecl &decl : test_commands()) {
            auto command = Command::build(decl);
            m_names << command->name();
            commands::add_command(std::move(command));
        }
    }
    ~RegisteredCommands()
    {
        for (const QString &name : m_names)
            commands::remove_command(name);
    }
    // A copy would remove the same names a second time.
    RegisteredCommands(const RegisteredCommands &) = delete;
    RegisteredCommands &operator=(const RegisteredCommands &) = delete;

private:
    // As a member it is set up before the constructor body adds commands, and destroyed after the
    // destructor body has removed them.
    commands::ScopedRegistry m_scope;  // only the test commands while it lives
    QStringList m_names;
};

// A line and either the commands it parses to or the error text.
struct Case
{
    QString text;
    Commands expected;
    QString error;
};

class CmdParserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Reads `options` at each lookup, so a test can change it after SetUp. An option that is
        // not set gives an invalid QVariant.
        commands::environment().option = [this](const QString &name) { return options.value(name); };
    }
    void TearDown() override { commands::environment() = saved; }

    static Commands parse_all(const CommandParser &parser, const QString &text, bool aliases = true)
    {
        Commands result;
        // The name comes from the command that was found, not from the typed word, so the result
        // shows what an alias or partial match led to.
        for (const commands::ParseResult &parsed : parser.parse_all(text, aliases))
            result.push_back(words(QStringList{parsed.cmd->name()} + parsed.args));
        return result;
    }

    // Compares a line with its case. If parsing throws, the comparison is never reached and the
    // error text is checked instead; if it succeeds although an error was expected, the second
    // check fails. Other exception types pass through and fail the test.
    static void check(const CommandParser &parser, const Case &c, bool aliases = true)
    {
        try {
            EXPECT_EQ(parse_all(parser, c.text, aliases), c.expected) << c.text.toStdString();
            EXPECT_TRUE(c.error.isEmpty()) << c.text.toStdString() << ": parsed, expected "
                                           << c.error.toStdString();
        } catch (const commands::NoSuchCommandError &e) {
            EXPECT_EQ(e.text().toStdString(), c.error.toStdString()) << c.text.toStdString();
        }
    }

    RegisteredCommands registered;
    QVariantMap options;
    commands::Environment saved = commands::environment();
};

TEST_F(CmdParserTest, Lines)
{
    // Leading colons and blanks are dropped. With maxsplit 0, open takes the rest as one argument
    // after its flags, so blanks inside stay and those at the end go. bind keeps ";;" only as the
    // first command: after "tab-close;;" the line is already cut, and its argument ends at "open
    // a". One bad part fails the whole line.
    const Case cases[] = {
        {":::open  foo", {{"open", "foo"}}, {}},
        {"  : open foo", {{"open", "foo"}}, {}},
        {"open", {{"open"}}, {}},
        {"open foo  bar\tbaz\nqux ", {{"open", "foo  bar\tbaz\nqux"}}, {}},
        {"open -t foo bar", {{"open", "-t", "foo bar"}}, {}},
        // A run of blanks after a flag uses up splits; the rest keeps its
        // leading blank.
        {"open -t  foo", {{"open", "-t", " foo"}}, {}},
        {"open -t -b", {{"open", "-t", "-b"}}, {}},
        {"spawn -m echo \"a b\"", {{"spawn", "-m", "echo \"a b\""}}, {}},
        {"spawn --output-messages echo  a", {{"spawn", "--output-messages", "echo  a"}}, {}},
        {"spawn -f out.txt echo a b", {{"spawn", "-f", "out.txt", "echo a b"}}, {}},
        {"spawn -m --file out.txt echo a b", {{"spawn", "-m", "--file", "out.txt", "echo a b"}}, {}},
        {"spawn -m -f", {{"spawn", "-m", "-f"}}, {}},
        {"echo a\\ b 'c d' \"e\\\"f\" \"g\\h\"", {{"echo", "a b", "c d", "e\"f", "g\\h"}}, {}},
        {"close;;open x", {{"close"}, {"open", "x"}}, {}},
        {"open a b ;; close ;;tab-close", {{"open", "a b"}, {"close"}, {"tab-close"}}, {}},
        {"bind x open a;;tab-close", {{"bind", "x", "open a;;tab-close"}}, {}},
        {"bind x open a ;; close;;", {{"bind", "x", "open a ;; close;;"}}, {}},
        {"tab-close;;bind x open a;;close",
         {{"tab-close"}, {"bind", "x", "open a"}, {"close"}},
         {}},
        {"", {}, "No command given"},
        {":", {}, "No command given"},
        {"  :: ", {}, "No command given"},
        {":;;open", {}, "No command given"},
        {"open a;;;;close", {}, "No command given"},
        {"open a;; ;;close", {}, "No command given"},
        {"open a;;", {}, "No command given"},
        {"bogus", {}, "bogus: no such command"},
        {"open a;;bogus b", {}, "bogus: no such command"},
        {"bogus b;;open a", {}, "bogus: no such command"},
    };
    const CommandParser parser;
    for (const Case &c : cases)
        check(parser, c);
}

TEST_F(CmdParserTest, Aliases)
{
    // x leads to q, itself an alias, to show that expansion stops after one step.
    const std::vector<OrderedMap::Entry> aliases = {
        {"q", "close"},
        {"o", "open -t"},
        {"qa", "close;;tab-close"},
        {"x", "q foo"},
    };
    const Case cases[] = {
        {"q", {{"close"}}, {}},
        {":q ", {{"close"}}, {}},
        {"q;;open x", {{"close"}, {"open", "x"}}, {}},
        {"q ;; open x", {{"close"}, {"open", "x"}}, {}},
        {"o foo  bar", {{"open", "-t", "foo  bar"}}, {}},
        {"qa", {{"close"}, {"tab-close"}}, {}},
        {"close", {{"close"}}, {}},
        // Only the first command of a line is an alias candidate.
        {"open x;;q", {}, "q: no such command"},
        // An expanded line is not expanded again.
        {"x", {}, "q: no such command"},
        {"qq", {}, "qq: no such command"},
    };
    // The same aliases in both containers the option may hold: a QVariantMap, sorted by key, and
    // an OrderedMap.
    QVariantMap as_map;
    OrderedMap as_ordered;
    for (const auto &[name, text] : aliases) {
        as_map.insert(name, text);
        as_ordered.insert(name, text);
    }
    const CommandParser parser;
    for (const QVariant &value : {QVariant(as_map), QVariant::fromValue(as_ordered)}) {
        // Names the container in failure output, since both rounds use the same cases.
        SCOPED_TRACE(value.typeName());
        options.insert("aliases", value);
        for (const Case &c : cases)
            check(parser, c);
        // With aliases switched off, q is just an unknown name.
        check(parser, {"q", {}, "q: no such command"}, false);
    }
}

TEST_F(CmdParserTest, PartialMatch)
{
    struct PartialCase
    {
        bool best_match;
        Case c;
    };
    // A typed word may match anywhere in a name: pawn occurs only in spawn. clo occurs in close
    // and tab-close, so it fails unless best match is on, which picks close. A complete name such
    // as close wins even though tab-close contains it.
    const PartialCase cases[] = {
        {false, {"pawn -m x", {{"spawn", "-m", "x"}}, {}}},
        {false, {"ind k v", {{"bind", "k", "v"}}, {}}},
        {false, {"close", {{"close"}}, {}}},
        {false, {"tab-c;;pawn", {{"tab-close"}, {"spawn"}}, {}}},
        {false, {"clo", {}, "clo: no such command"}},
        {true, {"clo", {{"close"}}, {}}},
        {true, {"lose;;clo", {{"close"}, {"close"}}, {}}},
        {true, {"b-clo", {{"tab-close"}}, {}}},
        {true, {"zzz", {}, "zzz: no such command"}},
    };
    const CommandParser parser(true);
    for (const PartialCase &pc : cases) {
        // Set for each case, since the parser object is shared and the option is looked up from
        // the fixture's map.
        options.insert("completion.use_best_match", pc.best_match);
        check(parser, pc.c);
    }
    // Without partial matching the typed word must be a name.
    check(CommandParser(false), {"clo", {}, "clo: no such command"});
    // pawn would be a unique match, yet it is refused here as well.
    check(CommandParser(false), {"pawn", {}, "pawn: no such command"});
}

TEST_F(CmdParserTest, KeepModeCmdlineJoinsBack)
{
    const CommandParser parser;
    // Covers blanks at the end, quotes, an unfinished quote and a lone backslash, none of which
    // may be lost or changed.
    const QString texts[] = {
        "open  foo",
        "open -t  foo bar ",
        "open ",
        "close",
        "spawn -m echo \"a b\"  ",
        "spawn -f x  y",
        "echo a  'b  c' \"d\\\"\"  ",
        "echo \\",
        "echo 'a",
        "bind x open a;;close",
    };
    for (const QString &text : texts)
        EXPECT_EQ(parser.parse(text, true).cmdline.join(QString()), text) << text.toStdString();

    // Kept blanks go to the front of the following argument; with nothing after them, they form an
    // element of their own.
    EXPECT_EQ(words(parser.parse("open  foo", true).cmdline), (Words{"open", "  foo"}));
    EXPECT_EQ(words(parser.parse("open ", true).cmdline), (Words{"open", " "}));
    EXPECT_EQ(words(parser.parse("open  foo").cmdline), (Words{"open", "foo"}));

    QStringList joined;
    // Each command joins back on its own: the leading colon, the ";;" and the blank after it
    // belong to neither part.
    for (const commands::ParseResult &result : parser.parse_all(":open  foo;; echo a  'b'", true, true))
        joined << result.cmdline.join(QString());
    EXPECT_EQ(words(joined), (Words{"open  foo", "echo a  'b'"}));
}

// ---------------------------------------------------------------- split_args

TEST(CmdSplit, ShellLike)
{
    struct SplitCase
    {
        QString text;
        Words expected;
    };
    // Quotes join with the text next to them, so a"b c"d is one word, and an empty pair still
    // makes a word. Inside double quotes a backslash escapes a quote or a backslash but stays
    // before other letters, as in "g\h"; inside single quotes it is plain text. A carriage return
    // separates words here, a newline does not.
    const SplitCase cases[] = {
        {"a\\ b 'c d' \"e\\\"f\" \"g\\h\"", {"a b", "c d", "e\"f", "g\\h"}},
        {"", {}},
        {" \t ", {}},
        {"a\tb  c", {"a", "b", "c"}},
        {"a\nb\rc", {"a\nb", "c"}},
        {"\"\"", {""}},
        {"''", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"a\"b c\"d", {"ab cd"}},
        {"'a\\\"b'", {"a\\\"b"}},
        {"\"a\\\\b\"", {"a\\b"}},
        {"\\'x \\\"", {"'x", "\""}},
        // Unterminated quotes end with the text.
        {"\"abc", {"abc"}},
        {"x 'a b", {"x", "a b"}},
        {"'", {""}},
        // A lone backslash at the very end stays.
        {"foo\\", {"foo\\"}},
        {"\\", {"\\"}},
        // A word of quoted blanks goes to the front of the next word.
        {"' ' foo", {" foo"}},
        {"' ' \" \" foo bar", {"  foo", "bar"}},
        {"foo ' '", {"foo", " "}},
        {"ä 😀 \"ü x\"", {"ä", "😀", "ü x"}},
    };
    for (const SplitCase &c : cases)
        EXPECT_EQ(words(commands::split_args(c.text)), c.expected) << c.text.toStdString();
}

TEST(CmdSplit, KeepModeJoinsBack)
{
    // Includes empty and all-blank texts, which give no words in normal mode but still have to
    // come back whole here.
    const QString texts[] = {
        "",
        "   ",
        "a",
        " a  b\t c ",
        "a\\ b 'c d' \"e\\\"f\" \"g\\h\"",
        "'a  b'  \"c\"  ",
        "\"unterminated  x",
        "'unterminated  y",
        "trailing\\",
        "' ' foo",
        "\"\" ''",
        "a\r\nb",
    };
    for (const QString &text : texts)
        EXPECT_EQ(commands::split_args(text, true).join(QString()), text) << text.toStdString();

    // Blanks lead the word they precede, and quotes and backslashes stay as typed. The two blanks
    // at the end have no word to lead and become a last element.
    EXPECT_EQ(words(commands::split_args(" a  'b c'\\ d  ", true)),
              (Words{" a", "  'b c'\\ d", "  "}));
}

}  // namespace tarn::test_parser
