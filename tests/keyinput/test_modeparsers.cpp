/*
 * Tests the normal, hint and register mode parsers by handing them key presses directly, without
 * an event filter in front. type() and handle() return the match answers None, Partial or Exact,
 * and commands run by bindings show up in runs(). The hint parser also reports to a recording hint
 * manager, and the register parsers act on a marks object or on the global macro hooks. Timeouts
 * need the event loop, so those tests wait with qWait() or wait_until().
 */
#include "keyinput/modeparsers.h"

#include "browser/hints.h"
#include "commands/runners.h"
#include "keyinput_testutil.h"
#include "support/messages.h"
#include "support/testenv.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tarn::test_modeparsers {

using keyinput::HintKeyParser;
using keyinput::NormalKeyParser;
using keyinput::RegisterKeyParser;
using keyinput_test::Ran;
using keyinput_test::RecordingMarks;
using keyinput_test::runs;
using keyutils::KeySequence;
using usertypes::KeyMode;
using usertypes::MessageLevel;

using keyinput_test::Exact;
using keyinput_test::None;
using keyinput_test::Partial;
using Answers = QVector<QKeySequence::SequenceMatch>;

// Takes the first argument of each emission. For a parser's keystring_updated that is the key
// string, whereas the mode manager's signal of the same name has the mode first.
QStringList texts(const QSignalSpy &spy)
{
    QStringList result;
    for (const QList<QVariant> &args : spy)
        result << args.at(0).toString();
    return result;
}

// ---------------------------------------------------------------- normal mode

class ModeParsersNormal : public keyinput_test::KeyInputTest
{
protected:
    void SetUp() override
    {
        KeyInputTest::SetUp();
        runner = std::make_unique<commands::CommandRunner>(0);
        parser = std::make_unique<NormalKeyParser>(0, runner.get());
        keystrings = std::make_unique<QSignalSpy>(parser.get(), &NormalKeyParser::keystring_updated);
    }

    // Members are destroyed in reverse order: the spy, then the parser it watches, then the runner
    // that the parser was given a pointer to.
    std::unique_ptr<commands::CommandRunner> runner;
    std::unique_ptr<NormalKeyParser> parser;
    std::unique_ptr<QSignalSpy> keystrings;
};

TEST_F(ModeParsersNormal, Table)
{
    EXPECT_EQ(parser->mode(), KeyMode::normal);
    EXPECT_FALSE(parser->passthrough());
    EXPECT_TRUE(parser->supports_count());
    EXPECT_TRUE(parser->do_log());
}

TEST_F(ModeParsersNormal, PartialTimeoutDropsTheSequenceButKeepsTheCount)
{
    const int timeout = 100;
    set_option("input.partial_timeout", timeout);
    QElapsedTimer elapsed;
    elapsed.start();
    // A count digit is answered with Exact although no command runs. Only g, as the start of
    // longer bindings, is Partial and starts the timer.
    EXPECT_EQ(type(*parser, "4g"), (Answers{Exact, Partial}));
    EXPECT_EQ(parser->sequence(), KeySequence::parse("g"));

    ASSERT_TRUE(test::wait_until([&] { return parser->sequence().is_empty(); }, 10000));
    // Qt's coarse timers may fire up to 5 % early, so 90 ms is accepted for a timeout of 100. The
    // clock starts before typing, so a slow machine can only make the measured time longer.
    EXPECT_GE(elapsed.elapsed(), timeout * 9 / 10);
    EXPECT_EQ(texts(*keystrings), (QStringList{"4", "4g", ""}));
    EXPECT_EQ(parser->count(), "4");

    type(*parser, "gg");
    // The count of 4 outlived the timeout and applies to the sequence typed afterwards.
    EXPECT_EQ(runs(), (QVector<Ran>{{"gg", 4}}));
}

TEST_F(ModeParsersNormal, EveryPartialMatchRestartsTheTimer)
{
    set_option("input.partial_timeout", 150);
    // Makes ga a partial match as well, so that the second key waits for a third one.
    bind("normal", {{"gab", "kp-record gab"}});
    type(*parser, "g");
    // Shorter than the timeout of 150 ms, so g is still pending when a arrives and the two form
    // "ga".
    QTest::qWait(100);
    type(*parser, "a");
    ASSERT_TRUE(test::wait_until([&] { return parser->sequence().is_empty(); }, 10000));
    EXPECT_EQ(texts(*keystrings), (QStringList{"g", "ga", ""}));
}

TEST_F(ModeParsersNormal, NoTimeoutWithZero)
{
    set_option("input.partial_timeout", 0);
    type(*parser, "g");
    // Zero turns the timeout off: g is still waiting after 300 ms, and t completes gt.
    QTest::qWait(300);
    EXPECT_EQ(parser->sequence(), KeySequence::parse("g"));
    type(*parser, "t");
    EXPECT_EQ(runs(), (QVector<Ran>{{"gt", std::nullopt}}));
}

TEST_F(ModeParsersNormal, DryRunStartsNoTimer)
{
    set_option("input.partial_timeout", 50);
    type(*parser, "g", true);
    type(*parser, "5");
    QTest::qWait(200);
    // A timer started by the dry run of g would have fired within the 200 ms and added an empty
    // string. The dry run itself reports nothing, and a lone count starts no timer.
    EXPECT_EQ(texts(*keystrings), QStringList{"5"});
}

TEST_F(ModeParsersNormal, InhibitionIgnoresPressesUntilItEnds)
{
    // Zero doesn't inhibit at all.
    parser->set_inhibited_timeout(0);
    EXPECT_FALSE(parser->is_inhibited());

    parser->set_inhibited_timeout(150);
    EXPECT_TRUE(parser->is_inhibited());
    // While inhibited, a bound key is answered with None, runs nothing and reports no key string.
    // A dry run gets the same answer.
    EXPECT_EQ(type(*parser, "x"), Answers{None});
    EXPECT_EQ(type(*parser, "x", true), Answers{None});
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_TRUE(keystrings->isEmpty());

    ASSERT_TRUE(test::wait_until([&] { return !parser->is_inhibited(); }, 10000));
    EXPECT_EQ(type(*parser, "x"), Answers{Exact});
    EXPECT_EQ(runs(), (QVector<Ran>{{"x", std::nullopt}}));
}

// ---------------------------------------------------------------- hint mode

// A hint manager as a running session would see the parser's calls.
class RecordingHintManager : public hints::HintManager
{
public:
    using HintManager::HintManager;

    std::optional<QString> current_mode() const override { return mode; }
    void handle_partial_key(const QString &keystr) override { calls << "keys " + keystr; }
    void filter_hints(const std::optional<QString> &filterstr) override
    {
        calls << "filter " + filterstr.value_or("<none>");
    }

    // Decides what happens to keys that match no hint: in "letter" mode they are dropped, in
    // "number" mode they become filter text.
    std::optional<QString> mode = QString("letter");
    QStringList calls;
};

class ModeParsersHint : public keyinput_test::KeyInputTest
{
protected:
    void SetUp() override
    {
        KeyInputTest::SetUp();
        runner = std::make_unique<commands::CommandRunner>(0);
        parser = std::make_unique<HintKeyParser>(0, runner.get(), &hintmanager);
    }

    QKeySequence::SequenceMatch backspace() { return parser->handle(event(Qt::Key_Backspace)); }

    // Declared before the parser, which gets its address, so it is destroyed after the parser.
    RecordingHintManager hintmanager{0};
    std::unique_ptr<commands::CommandRunner> runner;
    std::unique_ptr<HintKeyParser> parser;
};

TEST_F(ModeParsersHint, TypedHintKeysBackspaceAndFollowing)
{
    parser->update_bindings({"aa", "ab"});
    EXPECT_EQ(type(*parser, "a"), Answers{Partial});
    EXPECT_EQ(backspace(), Exact);
    EXPECT_TRUE(parser->sequence().is_empty());
    EXPECT_EQ(type(*parser, "ab"), (Answers{Partial, Exact}));
    // The first "keys " comes from Backspace. The second comes before "keys ab": a full match
    // first clears the pending string and then passes the whole hint string to the manager, not to
    // the command runner.
    EXPECT_EQ(hintmanager.calls, (QStringList{"keys a", "keys ", "keys a", "keys ", "keys ab"}));
    EXPECT_TRUE(runs().isEmpty());

    // Nothing typed any more: Backspace does nothing.
    EXPECT_EQ(backspace(), None);
}

TEST_F(ModeParsersHint, UnknownKeysInLetterModeMatchNothing)
{
    parser->update_bindings({"aa", "ab"});
    EXPECT_EQ(type(*parser, "ac"), (Answers{Partial, None}));
    // The unmatched c also drops the a typed before it, so the hints are back to nothing typed.
    EXPECT_EQ(hintmanager.calls, (QStringList{"keys a", "keys "}));
    EXPECT_TRUE(parser->filtertext().isEmpty());
}

TEST_F(ModeParsersHint, ConfiguredBindingsWin)
{
    parser->update_bindings({"zz", "zx"});
    // The hint string replaces the configured binding in the hint trie...
    EXPECT_EQ(parser->bindings().matches(KeySequence::parse("zz")).command(), QString("zz"));
    EXPECT_EQ(parser->command_parser()->bindings().matches(KeySequence::parse("zz")).command(),
              QString("kp-record hint-zz"));
    // ...but the configured bindings are asked first.
    type(*parser, "zz");
    // The hint string zz matches too, but the configured binding runs and the hint manager is not
    // asked to follow it.
    EXPECT_EQ(runs(), (QVector<Ran>{{"hint-zz", std::nullopt}}));

    runs().clear();
    hintmanager.calls.clear();
    parser->update_bindings({"aa", "ab"});
    type(*parser, "a<Return>");
    EXPECT_EQ(runs(), (QVector<Ran>{{"hint-return", std::nullopt}}));
    // Return is a configured binding, so it runs in the middle of a hint. The pending a is cleared
    // on the way.
    EXPECT_EQ(hintmanager.calls, (QStringList{"keys a", "keys "}));
}

TEST_F(ModeParsersHint, DryRunAnswersAsTheHintTrie)
{
    parser->update_bindings({"aa", "ab"});
    EXPECT_EQ(type(*parser, "a", true), Answers{Partial});
    // The hint trie also holds the configured bindings, so Return is found there. It doesn't
    // continue the a above, because a dry run leaves nothing pending.
    EXPECT_EQ(type(*parser, "<Return>", true), Answers{Exact});
    EXPECT_EQ(type(*parser, "q", true), Answers{None});
    EXPECT_TRUE(parser->sequence().is_empty());
    EXPECT_TRUE(hintmanager.calls.isEmpty());
    EXPECT_TRUE(runs().isEmpty());
}

TEST_F(ModeParsersHint, NumberModeFilterText)
{
    hintmanager.mode = QString("number");
    parser->update_bindings({"10", "11"});
    // Neither letter continues 10 or 11, so in number mode both become filter text. The answer is
    // Exact since the key was used.
    EXPECT_EQ(type(*parser, "fo"), (Answers{Exact, Exact}));
    EXPECT_EQ(parser->filtertext(), "fo");
    EXPECT_EQ(backspace(), Exact);  // removes "o"
    EXPECT_EQ(type(*parser, "1"), Answers{Partial});
    // Backspace takes back pending hint keys first and shortens the filter text only when there
    // are none.
    EXPECT_EQ(backspace(), Exact);  // removes the typed "1", filters again
    EXPECT_EQ(backspace(), Exact);  // removes "f"
    EXPECT_EQ(backspace(), None);
    // An unmatched press clears its own key string before it becomes filter text.
    EXPECT_EQ(hintmanager.calls, (QStringList{"keys ", "filter f", "keys ", "filter fo", "filter f",
                                              "keys 1", "keys ", "filter f", "filter "}));
    // Keys without text are no filter text.
    EXPECT_EQ(parser->handle(event(Qt::Key_F5)), None);
}

TEST_F(ModeParsersHint, UpdatingBindingsEmptiesTheFilterUnlessPreserved)
{
    hintmanager.mode = QString("number");
    parser->update_bindings({"0", "1"});
    type(*parser, "ab");
    // Both calls replace the hint strings, so "1" is gone either way. The second argument only
    // decides whether the typed filter text survives.
    parser->update_bindings({"0"}, true);
    EXPECT_EQ(parser->filtertext(), "ab");
    EXPECT_FALSE(parser->bindings().contains(KeySequence::parse("1")));
    parser->update_bindings({"0"});
    EXPECT_TRUE(parser->filtertext().isEmpty());
}

TEST_F(ModeParsersHint, ConfigChangeKeepsHintStrings)
{
    parser->update_bindings({"aa"});
    // The changed binding makes both tries reload. The hint strings aren't part of the
    // configuration, so the parser has to put them back itself.
    bind("hint", {{"<Ctrl+f>", "kp-record hint-ctrl-f"}});
    EXPECT_TRUE(parser->bindings().contains(KeySequence::parse("aa")));
    EXPECT_TRUE(parser->bindings().contains(KeySequence::parse("<Ctrl+f>")));
    EXPECT_TRUE(parser->command_parser()->bindings().contains(KeySequence::parse("<Ctrl+f>")));
}

TEST(ModeParsersHintManager, WithoutSessionNothingHappens)
{
    // The plain class has no hinting session. The calls below pass if they return without an
    // error.
    hints::HintManager manager(3);
    EXPECT_EQ(manager.win_id(), 3);
    EXPECT_EQ(manager.current_mode(), std::nullopt);
    manager.handle_partial_key("a");
    manager.filter_hints(QString("x"));
    manager.filter_hints(std::nullopt);
}

// ---------------------------------------------------------------- register modes

class ModeParsersRegister : public keyinput_test::KeyInputTest
{
protected:
    void SetUp() override
    {
        KeyInputTest::SetUp();
        // Register parsers look up the marks through their window, so they need a real one.
        window = std::make_unique<keyinput_test::TestWindow>();
        runner = std::make_unique<commands::CommandRunner>(window->win_id());
    }
    void TearDown() override
    {
        // The hooks are global and may hold references to a test's local variables.
        keyinput::macro_hooks() = {};
        KeyInputTest::TearDown();
    }

    std::unique_ptr<RegisterKeyParser> make(KeyMode mode)
    {
        return std::make_unique<RegisterKeyParser>(mode, window->win_id(), runner.get());
    }

    // Tests call this only when they want a tabbed browser; the error test depends on its absence
    // at first.
    void add_marks()
    {
        objreg::register_object("tabbed-browser", &marks,
                                objreg::Options::in_window(window->win_id()));
    }

    // Declared before the window, so it outlives the window it is registered for.
    RecordingMarks marks;
    std::unique_ptr<keyinput_test::TestWindow> window;
    std::unique_ptr<commands::CommandRunner> runner;
};

TEST_F(ModeParsersRegister, RegisterKeysGoToTheirTargets)
{
    add_marks();
    QStringList macro_calls;
    keyinput::macro_hooks().record_macro = [&](const QString &reg) { macro_calls << "record " + reg; };
    keyinput::macro_hooks().run_macro = [&](int win_id, const QString &reg) {
        macro_calls << QString("run %1 %2").arg(win_id).arg(reg);
    };

    const struct
    {
        KeyMode mode;
        QKeyEvent press;
    } cases[] = {
        {KeyMode::set_mark, event(Qt::Key_A)},
        {KeyMode::jump_mark, QKeyEvent(QEvent::KeyPress, Qt::Key_B, Qt::ShiftModifier, "B")},
        {KeyMode::record_macro, event(Qt::Key_Q)},
        {KeyMode::run_macro, event(Qt::Key_1)},
    };
    for (const auto &c : cases) {
        const auto parser = make(c.mode);
        EXPECT_FALSE(parser->passthrough() || parser->supports_count());
        QSignalSpy leave(parser.get(), &RegisterKeyParser::request_leave);
        EXPECT_EQ(parser->handle(c.press), Exact);
        ASSERT_EQ(leave.size(), 1);
        EXPECT_EQ(leave.at(0).at(0).value<KeyMode>(), c.mode);
        EXPECT_EQ(leave.at(0).at(1).toString(), "valid register key");
        // This flag makes the leave tolerant: nothing fails if the macro or mark call has changed
        // the mode already.
        EXPECT_TRUE(leave.at(0).at(2).toBool());
    }
    EXPECT_EQ(marks.calls, (QStringList{"set a", "jump B"}));
    EXPECT_EQ(macro_calls,
              (QStringList{"record q", QString("run %1 1").arg(window->win_id())}));
}

TEST_F(ModeParsersRegister, BindingsSpecialKeysAndDryRuns)
{
    add_marks();
    const auto parser = make(KeyMode::set_mark);
    QSignalSpy leave(parser.get(), &RegisterKeyParser::request_leave);
    EXPECT_EQ(parser->handle(event(Qt::Key_F1)), None);
    EXPECT_EQ(parser->handle(event(Qt::Key_A, Qt::ControlModifier)), None);
    // Differs from the real press, which is answered with Exact. A dry run checks only the
    // bindings, so Escape is found and a register name is not.
    EXPECT_EQ(parser->handle(event(Qt::Key_A), true), None);
    EXPECT_EQ(parser->handle(event(Qt::Key_Escape), true), Exact);
    EXPECT_TRUE(marks.calls.isEmpty());
    EXPECT_TRUE(leave.isEmpty());
    EXPECT_TRUE(parser->bindings().contains(KeySequence::parse("<Escape>")));
}

// A failed mark or macro call is shown as an error message, not thrown. The key still counts as
// used, with the answer Exact, and the mode is left as after a success.
TEST_F(ModeParsersRegister, ErrorsAreMessagesAndTheModeIsLeft)
{
    const struct
    {
        KeyMode mode;
        QString message;
    } cases[] = {
        {KeyMode::set_mark,
         QString("Can't use marks: window %1 has no tabbed browser!").arg(window->win_id())},
        {KeyMode::record_macro, "Can't use macros: there is no macro recorder!"},
        {KeyMode::run_macro, "Can't use macros: there is no macro recorder!"},
    };
    for (const auto &c : cases) {
        test::MessageRecorder recorder;
        const auto parser = make(c.mode);
        QSignalSpy leave(parser.get(), &RegisterKeyParser::request_leave);
        EXPECT_EQ(parser->handle(event(Qt::Key_A)), Exact);
        EXPECT_EQ(recorder.texts(MessageLevel::error), QStringList{c.message});
        EXPECT_EQ(leave.size(), 1);
    }

    // Only now, since the first row above expects a window without a tabbed browser.
    add_marks();
    test::MessageRecorder recorder;
    const auto parser = make(KeyMode::jump_mark);
    parser->handle(QKeyEvent(QEvent::KeyPress, Qt::Key_Z, Qt::ShiftModifier, "Z"));
    EXPECT_EQ(recorder.texts(MessageLevel::error), QStringList{"Mark Z is not set"});
}

TEST_F(ModeParsersRegister, OnlyRegisterModes)
{
    // The constructor rejects modes that take no register key, register_ included.
    EXPECT_THROW(make(KeyMode::normal), ProgrammingError);
    EXPECT_THROW(make(KeyMode::register_), ProgrammingError);
}

}  // namespace tarn::test_modeparsers
