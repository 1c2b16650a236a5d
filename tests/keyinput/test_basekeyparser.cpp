/*
 * Checks the binding trie on its own first, then command parsers that feed key events through it.
 * The trie tests need no setup. The parser tests share a fixture holding a command runner, a
 * parser on top of it and a spy on the parser's keystring signal. Typed keys go into the parser,
 * and the tests compare the returned match, the commands recorded in runs(), the reported
 * keystrings and the pending sequence and count. Since runs() and the spy accumulate, tests with
 * several steps clear them in between.
 */
#include "keyinput/basekeyparser.h"

#include "commands/runners.h"
#include "keyinput_testutil.h"
#include "support/messages.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tarn::test_basekeyparser {

using keyinput::BindingTrie;
using keyinput::CommandKeyParser;
using keyinput::MatchResult;
using keyinput::ParserOptions;
using keyinput_test::Ran;
using keyinput_test::runs;
using keyutils::KeyInfo;
using keyutils::KeySequence;
using usertypes::KeyMode;

using keyinput_test::Exact;
using keyinput_test::None;
using keyinput_test::Partial;

// Expected and entered sequences go through the same notation, so "<Ctrl+x>" is one press while
// "gg" is two.
KeySequence keys(const char *text)
{
    return KeySequence::parse(QString::fromUtf8(text));
}

// ---------------------------------------------------------------- trie

TEST(KeyParserTrie, MatchesPrefixesAndReplacements)
{
    BindingTrie trie;
    EXPECT_TRUE(trie.is_empty());
    trie.update({{keys("gg"), "top"}, {keys("gt"), "next"}, {keys("<Ctrl+x>"), "cut"}});
    // The node for "g" already has children from "gg" and "gt"; adding a command there must keep
    // both reachable. The next add hits an existing binding and replaces its command.
    trie.add(keys("g"), "g-alone");
    trie.add(keys("gt"), "next-tab");

    // A command is expected only beside Exact; the other outcomes carry nullopt.
    struct Case
    {
        const char *sequence;
        QKeySequence::SequenceMatch match;
        std::optional<QString> command;
    };
    const Case cases[] = {
        {"g", Exact, QString("g-alone")},  // a bound prefix wins at once
        {"gg", Exact, QString("top")},
        {"gt", Exact, QString("next-tab")},
        {"gx", None, std::nullopt},
        {"ggg", None, std::nullopt},
        {"<Ctrl+x>", Exact, QString("cut")},
        {"x", None, std::nullopt},
        {"", Partial, std::nullopt},
    };
    for (const Case &c : cases) {
        // "gx" fails at its second press, while "ggg" fails by walking past the end of "gg". The
        // empty sequence is a prefix of whatever is bound, hence Partial.
        const MatchResult result = trie.matches(keys(c.sequence));
        EXPECT_EQ(result.match_type(), c.match) << c.sequence;
        EXPECT_EQ(result.command(), c.command) << c.sequence;
        EXPECT_EQ(result.sequence(), keys(c.sequence));
        EXPECT_EQ(trie.contains(keys(c.sequence)), c.match == Exact) << c.sequence;
    }
    // With nothing bound, no further press could complete a match, so the empty sequence gives
    // None here instead of Partial.
    EXPECT_EQ(BindingTrie().matches(KeySequence()).match_type(), None);
}

TEST(KeyParserTrie, PrintsSortedIndentedLines)
{
    BindingTrie trie;
    trie.update({{keys("gt"), "next"}, {keys("a"), "first"}, {keys("gg"), "top"}});
    trie.add(keys("g"), "g-alone");
    // Siblings come out sorted whatever the insertion order, and each level indents by two spaces.
    // A node's own command precedes its children: "g" prints "=> g-alone" before the nested "g:"
    // and "t:".
    EXPECT_EQ(trie.to_string(), "a:\n"
                                "  => first\n"
                                "g:\n"
                                "  => g-alone\n"
                                "  g:\n"
                                "    => top\n"
                                "  t:\n"
                                "    => next");
}

TEST(KeyParserTrie, Errors)
{
    BindingTrie trie;
    EXPECT_THROW(trie.add(KeySequence(), "x"), ProgrammingError);
    // A result must hold a command exactly when its type is Exact, so Exact without one and
    // Partial with one both throw.
    EXPECT_THROW(MatchResult(Exact, std::nullopt, keys("a")), ProgrammingError);
    EXPECT_THROW(MatchResult(Partial, QString("x"), keys("a")), ProgrammingError);
    EXPECT_NO_THROW(MatchResult(None, std::nullopt, keys("a")));
}

// ---------------------------------------------------------------- parsers

// A command parser of normal-mode bindings with counts, running through a
// real command runner.
class KeyParserTest : public keyinput_test::KeyInputTest
{
protected:
    // The parser receives a raw pointer to the runner, so the runner has to exist first. The spy
    // comes last because it connects to the finished parser.
    void SetUp() override
    {
        KeyInputTest::SetUp();
        runner = std::make_unique<commands::CommandRunner>(0);
        ParserOptions options;
        options.supports_count = true;
        parser = std::make_unique<CommandKeyParser>(KeyMode::normal, 0, runner.get(), options);
        keystrings = std::make_unique<QSignalSpy>(parser.get(), &CommandKeyParser::keystring_updated);
    }

    // The spy stores one argument list per emission, and the keystring is its first argument. The
    // result is therefore the history of displayed texts in order, with "" marking a clear.
    QStringList reported() const
    {
        QStringList texts;
        for (const QList<QVariant> &args : *keystrings)
            texts << args.at(0).toString();
        return texts;
    }

    // Members are destroyed in reverse order: spy, parser, runner. Keep this order, as the parser
    // is built on a pointer to the runner.
    std::unique_ptr<commands::CommandRunner> runner;
    std::unique_ptr<CommandKeyParser> parser;
    std::unique_ptr<QSignalSpy> keystrings;
};

TEST_F(KeyParserTest, ReadsTheModesBindings)
{
    EXPECT_TRUE(parser->bindings().contains(keys("gg")));
    EXPECT_FALSE(parser->bindings().contains(keys("j")));
    EXPECT_TRUE(parser->passthrough() == false && parser->supports_count() && parser->do_log());
    EXPECT_EQ(parser->key_mappings().value(keys("<Ctrl+[>")), keys("<Escape>"));

    // A parser for another mode sees that mode's bindings alone: "j" belongs to caret and "gg" to
    // normal.
    CommandKeyParser caret(KeyMode::caret, 0, runner.get(), ParserOptions());
    EXPECT_TRUE(caret.bindings().contains(keys("j")));
    EXPECT_FALSE(caret.bindings().contains(keys("gg")));
}

TEST_F(KeyParserTest, RebuildsWhenBindingsChange)
{
    // An empty command unbinds the key. "gt" survives, so the change is laid over the other
    // bindings and does not replace them.
    bind("normal", {{"gg", ""}, {"gx", "kp-record gx"}});
    EXPECT_FALSE(parser->bindings().contains(keys("gg")));
    EXPECT_TRUE(parser->bindings().contains(keys("gx")));
    EXPECT_TRUE(parser->bindings().contains(keys("gt")));

    // Key mappings, in contrast, are replaced as a whole: the size of 1 shows that the mapping of
    // <Ctrl+[> is gone.
    set_option("bindings.key_mappings", QVariantMap{{"<Ctrl+j>", "<Return>"}});
    EXPECT_EQ(parser->key_mappings().size(), 1);
    EXPECT_EQ(parser->key_mappings().value(keys("<Ctrl+j>")), keys("<Return>"));
}

TEST_F(KeyParserTest, BoundPrefixRunsAtOnce)
{
    // "gg" and "gt" stay bound, yet "g" does not wait for a second press.
    bind("normal", {{"g", "kp-record g"}});
    EXPECT_EQ(type(*parser, "g"), QVector<QKeySequence::SequenceMatch>{Exact});
    EXPECT_EQ(runs(), (QVector<Ran>{{"g", std::nullopt}}));
    EXPECT_TRUE(parser->sequence().is_empty());
}

TEST_F(KeyParserTest, CountsBeforeAndWithinSequences)
{
    // Holds the typed text, the keystring expected after each press and the one command run with
    // its count.
    struct Case
    {
        const char *keys;
        QStringList keystrings;
        Ran run;
    };
    // Digits go to the count even in the middle of a sequence, and the keystring shows the count
    // first. For "g5g" it goes from "g" to "5g", then to "" once "gg" has run with 5. Without
    // digits the count is nullopt, not 0 or 1.
    const Case cases[] = {
        {"5gg", {"5", "5g", ""}, {"gg", 5}},
        {"g5g", {"g", "5g", ""}, {"gg", 5}},
        {"12gt", {"1", "12", "12g", ""}, {"gt", 12}},
        {"10gg", {"1", "10", "10g", ""}, {"gg", 10}},
        {"gg", {"g", ""}, {"gg", std::nullopt}},
    };
    for (const Case &c : cases) {
        // Both records outlive a case, so leftovers would show up in the next comparison.
        runs().clear();
        keystrings->clear();
        for (QKeySequence::SequenceMatch match : type(*parser, c.keys))
            EXPECT_NE(match, None) << c.keys;
        EXPECT_EQ(runs(), QVector<Ran>{c.run}) << c.keys;
        EXPECT_EQ(reported(), c.keystrings) << c.keys;
        EXPECT_TRUE(parser->count().isEmpty());
    }
}

TEST_F(KeyParserTest, ZeroIsABindingUnlessACountStarted)
{
    EXPECT_EQ(type(*parser, "0"), QVector<QKeySequence::SequenceMatch>{Exact});
    EXPECT_EQ(runs(), (QVector<Ran>{{"zero", std::nullopt}}));

    runs().clear();
    // After "1" has started a count, the zeros extend it to 10 and 100 and do not run the binding
    // of "0". Count digits report Exact, just like the final "x".
    EXPECT_EQ(type(*parser, "100x"), (QVector<QKeySequence::SequenceMatch>{Exact, Exact, Exact, Exact}));
    EXPECT_EQ(runs(), (QVector<Ran>{{"x", 100}}));

    // Unbound, "0" starts no count.
    runs().clear();
    bind("normal", {{"0", ""}});
    EXPECT_EQ(type(*parser, "0"), QVector<QKeySequence::SequenceMatch>{None});
    EXPECT_TRUE(parser->count().isEmpty());
    // The rejected "0" leaves nothing behind: the next count starts fresh at 2, and its zero is a
    // digit.
    type(*parser, "20x");
    EXPECT_EQ(runs(), (QVector<Ran>{{"x", 20}}));
}

TEST_F(KeyParserTest, BoundDigitsAreNoCount)
{
    bind("normal", {{"5", "kp-record five"}});
    // A binding takes precedence over counting, so "5" runs at once and "x" gets no count.
    type(*parser, "5x");
    EXPECT_EQ(runs(), (QVector<Ran>{{"five", std::nullopt}, {"x", std::nullopt}}));
}

TEST_F(KeyParserTest, NoCountWithoutSupport)
{
    // Default options leave counts off, so an unbound digit is simply an unmatched key.
    CommandKeyParser insert(KeyMode::insert, 0, runner.get(), ParserOptions());
    EXPECT_EQ(type(insert, "5"), QVector<QKeySequence::SequenceMatch>{None});
    EXPECT_TRUE(insert.count().isEmpty());
}

TEST_F(KeyParserTest, FailedPressIsNotRetried)
{
    bind("normal", {{"gg", ""}, {"gt", ""}, {"gx", ""}, {"gy", "kp-record gy"}});
    // "gy" keeps "g" a valid prefix. The "x" then fails after it and, although "x" has a binding
    // of its own, is not tried again alone: runs() stays empty.
    EXPECT_EQ(type(*parser, "gx"), (QVector<QKeySequence::SequenceMatch>{Partial, None}));
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_EQ(reported(), (QStringList{"g", ""}));
    EXPECT_TRUE(parser->sequence().is_empty());
}

TEST_F(KeyParserTest, UnboundPressClearsSequenceAndCount)
{
    type(*parser, "3g");
    EXPECT_EQ(type(*parser, "j"), QVector<QKeySequence::SequenceMatch>{None});
    EXPECT_TRUE(parser->sequence().is_empty());
    EXPECT_TRUE(parser->count().isEmpty());
    EXPECT_EQ(reported().last(), "");
}

TEST_F(KeyParserTest, KeypadModifierIsStripped)
{
    bind("normal", {{"5", "kp-record five"}});
    // The event carries the keypad modifier while the binding is a plain "5"; they match only if
    // the modifier is dropped before lookup.
    const QKeyEvent keypad_five(QEvent::KeyPress, Qt::Key_5, Qt::KeypadModifier, "5");
    EXPECT_EQ(parser->handle(keypad_five), Exact);
    EXPECT_EQ(runs(), (QVector<Ran>{{"five", std::nullopt}}));
}

TEST_F(KeyParserTest, KeypadDigitsCount)
{
    const QKeyEvent keypad_three(QEvent::KeyPress, Qt::Key_3, Qt::KeypadModifier, "3");
    EXPECT_EQ(parser->handle(keypad_three), Exact);
    type(*parser, "x");
    EXPECT_EQ(runs(), (QVector<Ran>{{"x", 3}}));
}

TEST_F(KeyParserTest, KeyMappings)
{
    bind("normal", {{"<Escape>", "kp-record escape"}});
    // <Ctrl+[> is mapped to <Escape>, so the binding is found under the mapped key.
    EXPECT_EQ(parser->handle(event(Qt::Key_BracketLeft, Qt::ControlModifier)), Exact);
    EXPECT_EQ(runs(), (QVector<Ran>{{"escape", std::nullopt}}));

    // A mapped key inside a sequence.
    runs().clear();
    bind("normal", {{"g<Escape>", "kp-record g-escape"}});
    EXPECT_EQ(type(*parser, "g<Ctrl+[>"), (QVector<QKeySequence::SequenceMatch>{Partial, Exact}));
    EXPECT_EQ(runs(), (QVector<Ran>{{"g-escape", std::nullopt}}));
}

TEST_F(KeyParserTest, ModifierPressesDoNotBreakSequences)
{
    EXPECT_EQ(parser->handle(event(Qt::Key_G)), Partial);
    // Typing "gT" involves pressing Shift between the two keys. Modifier presses report None but
    // must leave the pending "g" alone, or the "T" below could not complete the binding.
    for (int key : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta, Qt::Key_AltGr,
                    Qt::Key_Mode_switch}) {
        EXPECT_EQ(parser->handle(event(key, Qt::ShiftModifier)), None);
    }
    EXPECT_EQ(parser->handle(QKeyEvent(QEvent::KeyPress, Qt::Key_T, Qt::ShiftModifier, "T")), Exact);
    EXPECT_EQ(runs(), (QVector<Ran>{{"gT", std::nullopt}}));
}

TEST_F(KeyParserTest, UnconvertibleKeyClearsTheKeystring)
{
    type(*parser, "2g");
    const QKeyEvent nil(QEvent::KeyPress, 0, Qt::NoModifier, QString());
    // A dry run with the nil key leaves the pending "g" in place; the same event handled for real
    // drops both sequence and count.
    EXPECT_EQ(parser->handle(nil, true), None);
    EXPECT_EQ(parser->sequence(), keys("g"));
    EXPECT_EQ(parser->handle(nil), None);
    EXPECT_TRUE(parser->sequence().is_empty());
    EXPECT_TRUE(parser->count().isEmpty());
    EXPECT_EQ(reported().last(), "");
}

TEST_F(KeyParserTest, DryRunsChangeNothing)
{
    type(*parser, "2g");
    keystrings->clear();
    // Each dry run is judged against the same pending "2g", since none of them advances it: "g"
    // would complete "gg", "4" would extend the count, and the last two match nothing.
    EXPECT_EQ(type(*parser, "g", true), QVector<QKeySequence::SequenceMatch>{Exact});
    EXPECT_EQ(type(*parser, "4", true), QVector<QKeySequence::SequenceMatch>{Exact});
    EXPECT_EQ(type(*parser, "j", true), QVector<QKeySequence::SequenceMatch>{None});
    EXPECT_EQ(type(*parser, "<Ctrl+[>", true), QVector<QKeySequence::SequenceMatch>{None});
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_TRUE(keystrings->isEmpty());
    EXPECT_EQ(parser->sequence(), keys("g"));
    EXPECT_EQ(parser->count(), "2");

    CommandKeyParser fresh(KeyMode::normal, 0, runner.get(), ParserOptions());
    EXPECT_EQ(type(fresh, "g", true), QVector<QKeySequence::SequenceMatch>{Partial});
    EXPECT_TRUE(fresh.sequence().is_empty());
}

TEST_F(KeyParserTest, ClearKeystring)
{
    type(*parser, "3");
    keystrings->clear();
    // Clearing depends on a pending sequence. With "3g" entered, the second call drops sequence
    // and count together and reports "".
    parser->clear_keystring();  // only a count: nothing happens
    EXPECT_EQ(parser->count(), "3");
    EXPECT_TRUE(keystrings->isEmpty());

    type(*parser, "g");
    parser->clear_keystring();
    EXPECT_TRUE(parser->sequence().is_empty());
    EXPECT_TRUE(parser->count().isEmpty());
    EXPECT_EQ(reported(), (QStringList{"3g", ""}));
}

TEST_F(KeyParserTest, CommandErrorEndsTheChain)
{
    test::MessageRecorder recorder;
    // The match is still Exact because it describes the keys, not the outcome of the command. The
    // failure arrives as an error message and nothing is recorded as run.
    EXPECT_EQ(type(*parser, "f"), QVector<QKeySequence::SequenceMatch>{Exact});
    EXPECT_EQ(recorder.texts(usertypes::MessageLevel::error), QStringList{"kp-fail failed"});
    EXPECT_TRUE(runs().isEmpty());
}

TEST_F(KeyParserTest, UnknownCommandIsAnError)
{
    bind("normal", {{"u", "no-such-thing"}});
    test::MessageRecorder recorder;
    type(*parser, "u");
    EXPECT_EQ(recorder.texts(usertypes::MessageLevel::error),
              QStringList{"no-such-thing: no such command"});
}

TEST_F(KeyParserTest, CountTooLargeForTheRunner)
{
    test::MessageRecorder recorder;
    // 2147483647 is the largest 32-bit int and still passes. One more is refused, as is a number
    // too long even for 64 bits, each with its own message.
    type(*parser, "2147483647x");
    EXPECT_EQ(runs(), (QVector<Ran>{{"x", 2147483647}}));
    runs().clear();
    type(*parser, "2147483648x");
    type(*parser, "99999999999999999999999gg");
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_EQ(recorder.texts(usertypes::MessageLevel::error),
              QStringList({"Numeric argument is too large for internal int representation.",
                           "Numeric argument is too large for internal int representation."}));
    // A refused count must not linger, or it would leak into the next command.
    EXPECT_TRUE(parser->count().isEmpty());
    EXPECT_TRUE(parser->sequence().is_empty());
}

}  // namespace tarn::test_basekeyparser
