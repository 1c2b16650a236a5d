/*
 * Tests delayed, repeated, debugging and similar utility commands by running command lines in a
 * hidden main window and watching what comes out: messages, timers, log lines, widgets or thrown
 * errors. The fixture makes a window and a runner bound to its id for each test. run throws
 * command errors, which error_of turns into text, while run_safely shows them as messages. Delayed
 * commands and deferred deletions need the event loop, so tests wait on a signal spy or call
 * settle before checking. The last command and clipboard logging are program-wide, so their tests
 * reset them.
 */
#include "commands/command.h"
#include "commands/runners.h"
#include "config/config.h"
#include "keyinput/modeman.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/messageview.h"
#include "support/messages.h"
#include "support/programenv.h"
#include "utils/clipboard.h"
#include "utils/loghandlers.h"
#include "utils/message.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarn::test_utilcommands {

using usertypes::KeyMode;
using usertypes::MessageLevel;

// A real (hidden) main window whose commands run through real runners.
class UtilCommandsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::init_program_environment(); }

    void SetUp() override
    {
        config::instance().set_obj("confirm_quit", QVariantList{"never"});
        window = new MainWindow();
        runner = std::make_unique<commands::CommandRunner>(window->win_id());
    }

    void TearDown() override
    {
        // Pending timers go first so that no delayed command fires while settle processes events,
        // and the window is closed and settled before the configuration is cleared.
        delete_later_timers();
        runner.reset();
        if (window)
            window->close();
        settle();
        config::instance().clear();
    }

    static void settle()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // The pending timers of :later.
    static QList<QTimer *> later_timers()
    {
        // Finds timers by object name among the application's direct children, so :later has to
        // keep both that name and that parent for these checks to see its timers.
        return QCoreApplication::instance()->findChildren<QTimer *>("later",
                                                                    Qt::FindDirectChildrenOnly);
    }

    static void delete_later_timers()
    {
        for (QTimer *timer : later_timers())
            delete timer;
    }

    // The text of the error a line fails with when run unsafely.
    QString error_of(const QString &text, std::optional<int> count = std::nullopt)
    {
        try {
            runner->run(text, count);
        } catch (const commands::CommandBaseError &e) {
            return e.text();
        }
        // A null string means the line raised no command error; other exceptions pass through and
        // fail the test.
        return QString();
    }

    QPointer<MainWindow> window;
    std::unique_ptr<commands::CommandRunner> runner;
};

// ---------------------------------------------------------------- :later

struct DurationCase
{
    const char *duration;
    // The timer's interval, or nothing when the duration is refused with
    // `error`.
    std::optional<int> ms;
    // Null for accepted durations; otherwise one of the two constants below, whose address also
    // tells which text to expect.
    const char *error;
};

void PrintTo(const DurationCase &c, std::ostream *os)
{
    *os << '"' << c.duration << '"';
}

class LaterDurationTest : public UtilCommandsTest,
                          public ::testing::WithParamInterface<DurationCase>
{
};

// A marker rather than a message: the test compares the pointer and builds the real text from the
// duration, while too_large is the complete text.
const char *const invalid = "invalid";
const char *const too_large = "Numeric argument is too large for internal int representation.";

TEST_P(LaterDurationTest, StartsATimerOfTheDuration)
{
    const DurationCase &c = GetParam();
    // The command object is run directly because a command line would be split at blanks, and "1h
    // 30m 5s" has to arrive as a single argument.
    const commands::Command *later = commands::find("later");
    ASSERT_NE(later, nullptr);
    // The duration as one argument, blanks included.
    const QStringList args{QString::fromUtf8(c.duration), "message-info x"};
    if (c.ms) {
        later->run(window->win_id(), args);
        const QList<QTimer *> timers = later_timers();
        ASSERT_EQ(timers.size(), 1);
        EXPECT_EQ(timers[0]->interval(), *c.ms);
        EXPECT_TRUE(timers[0]->isSingleShot());
        EXPECT_TRUE(timers[0]->isActive());
        return;
    }
    QString error;
    try {
        later->run(window->win_id(), args);
    } catch (const commands::CommandError &e) {
        error = e.text();
    }
    const QString expected =
        c.error == invalid
            ? QString("Invalid duration: %1 - expected XhYmZs or a number of milliseconds")
                  .arg(c.duration)
            : QString(c.error);
    EXPECT_EQ(error, expected);
    EXPECT_TRUE(later_timers().isEmpty());
}

// Accepted values follow from the units: "1h30m" is 3600000 + 1800000 = 5400000 ms and "0.3m" is
// 18000 ms. A plain number counts milliseconds and takes no fraction. Units come in the order h,
// m, s, so "30m1h" is refused, and "1.25s" is refused although "1.5s" passes. The interval is an
// int: 2147483647 is the last value that fits, and 1000h would be 3600000000.
INSTANTIATE_TEST_SUITE_P(
    Durations, LaterDurationTest,
    ::testing::Values(DurationCase{"1h30m", 5400000, nullptr},
                      DurationCase{"1.5s", 1500, nullptr},
                      DurationCase{"10", 10, nullptr},
                      DurationCase{"0", 0, nullptr},
                      DurationCase{"2m", 120000, nullptr},
                      DurationCase{"0.3m", 18000, nullptr},
                      DurationCase{"0.1h", 360000, nullptr},
                      DurationCase{"1h 30m 5s", 5405000, nullptr},
                      DurationCase{"1h5s", 3605000, nullptr},
                      DurationCase{"2147483647", 2147483647, nullptr},
                      DurationCase{"5x", std::nullopt, invalid},
                      DurationCase{"", std::nullopt, invalid},
                      DurationCase{" ", std::nullopt, invalid},
                      DurationCase{"1.25s", std::nullopt, invalid},
                      DurationCase{"1.5", std::nullopt, invalid},
                      DurationCase{"30m1h", std::nullopt, invalid},
                      DurationCase{"s", std::nullopt, invalid},
                      DurationCase{" 5s", std::nullopt, invalid},
                      DurationCase{"-5", std::nullopt, invalid},
                      DurationCase{"2147483648", std::nullopt, too_large},
                      DurationCase{"1000h", std::nullopt, too_large},
                      DurationCase{"99999999999999999999999", std::nullopt, too_large}));

TEST_F(UtilCommandsTest, LaterRunsTheCommandOnceTheTimeIsUp)
{
    test::MessageRecorder messages;
    QSignalSpy shown(&message::global_bridge(), &message::GlobalMessageBridge::show_message);
    window->command_runner()->run("later 100 message-info x;;message-info y");
    // The whole rest of the line waits, ";;" included.
    EXPECT_TRUE(messages.texts().isEmpty());
    ASSERT_EQ(later_timers().size(), 1);
    EXPECT_EQ(later_timers()[0]->interval(), 100);

    // Waiting runs the event loop, in which the timer can fire. The wait ends with the first
    // message, yet "y" is there too because both commands run in the same timer call.
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(messages.texts(), QStringList({"x", "y"}));
    // The fired timer is expected to go by itself, at the latest once pending deletions are
    // handled.
    settle();
    EXPECT_TRUE(later_timers().isEmpty());
}

TEST_F(UtilCommandsTest, LaterRunsTheCommandSafelyAndKeepsVariables)
{
    test::MessageRecorder messages;
    QSignalSpy shown(&message::global_bridge(), &message::GlobalMessageBridge::show_message);
    runner->run("later 0 message-info {url}");
    // Even a delay of 0 waits for the event loop, so nothing is shown when run returns.
    EXPECT_TRUE(messages.texts().isEmpty());
    ASSERT_TRUE(shown.wait(10000));
    // Variables are replaced only when the command runs: the window has no
    // tab, so replacing {url} fails and is shown as an error.
    EXPECT_EQ(messages.texts(MessageLevel::error), QStringList("No current tab!"));
}

// ---------------------------------------------------------------- repeating

struct RepeatCase
{
    const char *line;
    std::optional<int> count;
    int shown;
};

void PrintTo(const RepeatCase &c, std::ostream *os)
{
    *os << c.line << " (count " << (c.count ? std::to_string(*c.count) : "none") << ")";
}

class RepeatTest : public UtilCommandsTest, public ::testing::WithParamInterface<RepeatCase>
{
};

TEST_P(RepeatTest, RunsTheCommandTheRightNumberOfTimes)
{
    const RepeatCase &c = GetParam();
    test::MessageRecorder messages;
    runner->run(c.line, c.count);
    EXPECT_EQ(messages.texts(), QStringList(QVector<QString>(c.shown, "x").toList()));
}

// The count given to the runner multiplies the number in the line: 2 with count 3 gives 6, and a
// zero on either side gives none. In the nested case run-with-count passes 1 * 3 = 3 on to repeat,
// which makes 2 * 3 = 6 runs.
INSTANTIATE_TEST_SUITE_P(
    Counts, RepeatTest,
    ::testing::Values(RepeatCase{"repeat 3 message-info x", std::nullopt, 3},
                      RepeatCase{"repeat 2 message-info x", 3, 6},
                      RepeatCase{"repeat 0 message-info x", std::nullopt, 0},
                      RepeatCase{"repeat 2 message-info x", 0, 0},
                      RepeatCase{"run-with-count 2 message-info x", 3, 6},
                      RepeatCase{"run-with-count 2 message-info x", std::nullopt, 2},
                      RepeatCase{"run-with-count 1 repeat 2 message-info x", 3, 6}));

TEST_F(UtilCommandsTest, RepeatRefusesANegativeCount)
{
    test::MessageRecorder messages;
    EXPECT_EQ(error_of("repeat -1 nop"), "A negative count doesn't make sense.");
    // The line itself asks for 2 here; the count of -1 is what makes it negative.
    EXPECT_EQ(error_of("repeat 2 nop", -1), "A negative count doesn't make sense.");
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(UtilCommandsTest, RepeatGoesOnAfterAFailingRun)
{
    test::MessageRecorder messages;
    // Each run fails on its own and shows its error, so run itself throws nothing and two errors
    // are recorded.
    runner->run("repeat 2 message-info {url}");
    EXPECT_EQ(messages.texts(MessageLevel::error),
              QStringList({"No current tab!", "No current tab!"}));
}

TEST_F(UtilCommandsTest, RunWithCountPassesErrorsOn)
{
    EXPECT_EQ(error_of("run-with-count 2 bogus"), "bogus: no such command");
    // 2147483647 * 2 does not fit an int and must be refused instead of wrapping around.
    EXPECT_EQ(error_of("run-with-count 2147483647 nop", 2), too_large);
}

TEST_F(UtilCommandsTest, RepeatCommandRunsTheLastCommandOfTheMode)
{
    // The last commands are kept for the whole program, so what earlier tests ran has to go first.
    commands::last_command().clear();
    test::MessageRecorder messages;
    EXPECT_EQ(error_of("repeat-command"), "You didn't do anything yet.");

    // Two messages from the count of 2, two more from repeating with the remembered count, then
    // three because a count given to repeat-command takes the place of the remembered one: 2 + 2 +
    // 3 = 7.
    runner->run("message-info x", 2);
    runner->run("repeat-command");
    EXPECT_EQ(messages.texts().size(), 4);
    runner->run("repeat-command", 3);
    EXPECT_EQ(messages.texts().size(), 7);
    // :repeat-command is not remembered itself, but the line it ran again
    // is, with the count it ran with.
    EXPECT_EQ(commands::last_command().value(KeyMode::normal),
              commands::LastCommand("message-info x", 3));

    // Another mode has its own last command.
    modeman::enter(window->win_id(), KeyMode::insert, "test");
    EXPECT_EQ(error_of("repeat-command"), "You didn't do anything yet.");
    modeman::leave(window->win_id(), KeyMode::insert, "test");
    messages.messages.clear();
    runner->run("repeat-command");
    EXPECT_EQ(messages.texts(), QStringList({"x", "x", "x"}));
}

// ---------------------------------------------------------------- messages and version

TEST_F(UtilCommandsTest, ClearMessagesEmptiesTheMessageViews)
{
    MainWindow *second = new MainWindow();
    message::info("one");
    message::warning("two");
    ASSERT_EQ(window->message_view()->texts(), QStringList({"one", "two"}));
    ASSERT_EQ(second->message_view()->texts(), QStringList({"one", "two"}));
    runner->run("clear-messages");
    EXPECT_TRUE(window->message_view()->texts().isEmpty());
    EXPECT_TRUE(second->message_view()->texts().isEmpty());
    second->close();
}

TEST_F(UtilCommandsTest, VersionSaysThePageIsNotAvailableYet)
{
    const QString expected =
        "The version page (tarn://version/) is not supported in this version yet";
    EXPECT_EQ(error_of("version"), expected);
    EXPECT_EQ(error_of("version --paste"), expected);
}

// ---------------------------------------------------------------- debugging

TEST_F(UtilCommandsTest, DebugCrashRaisesAnInternalError)
{
    test::MessageRecorder messages;
    for (const char *line : {"debug-crash", "debug-crash exception"}) {
        try {
            // run_safely turns user errors into messages but must let this internal one through;
            // catching Error first keeps the two apart.
            runner->run_safely(line);
            ADD_FAILURE() << line << " returned";
        } catch (const Error &e) {
            ADD_FAILURE() << line << " failed with a user error: " << e.text().toStdString();
        } catch (const std::exception &e) {
            EXPECT_STREQ(e.what(), "Forced crash");
        }
    }
    EXPECT_TRUE(messages.texts().isEmpty());
    runner->run_safely("debug-crash bogus");
    EXPECT_EQ(messages.texts(),
              QStringList("kind: Invalid value bogus - expected one of: exception, segfault"));
}

TEST_F(UtilCommandsTest, DebugCrashSegfaultKillsTheProcess)
{
    // The threadsafe style starts the test program anew for the child instead of carrying on in a
    // plain fork, which is unreliable once other threads run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runner->run("debug-crash segfault"), ::testing::KilledBySignal(SIGSEGV), "");
}

TEST_F(UtilCommandsTest, DebugKeytesterShowsThePressedKeysAndToggles)
{
    auto find_tester = [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == "key-tester" && widget->isVisible())
                return widget;
        }
        return static_cast<QWidget *>(nullptr);
    };
    ASSERT_EQ(find_tester(), nullptr);
    runner->run("debug-keytester");
    QPointer<QWidget> tester = find_tester();
    ASSERT_NE(tester, nullptr);
    QTest::keyClick(tester, Qt::Key_A);
    QTest::keyClick(tester, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(tester, Qt::Key_Escape);
    auto *text = tester->findChild<QPlainTextEdit *>();
    ASSERT_NE(text, nullptr);
    // QTest presses the modifier on its own first.
    EXPECT_EQ(text->toPlainText(), QString("a\n<Control>\n<Ctrl+x>\n<Escape>"));

    runner->run("debug-keytester");
    settle();
    // The QPointer is null only once the widget is destroyed, so this checks that toggling deletes
    // the tester and does not merely hide it. The next one therefore starts empty.
    EXPECT_TRUE(tester.isNull());
    runner->run("debug-keytester");
    ASSERT_NE(find_tester(), nullptr);
    EXPECT_TRUE(find_tester()->findChild<QPlainTextEdit *>()->toPlainText().isEmpty());
    runner->run("debug-keytester");
    settle();
    EXPECT_EQ(find_tester(), nullptr);
}

TEST_F(UtilCommandsTest, DebugAllObjectsLogsTheObjectTree)
{
    log::LogCapture capture;
    runner->run("debug-all-objects");
    const QString dump = capture.messages().join('\n');
    EXPECT_TRUE(dump.contains(QRegularExpression("^Qt widgets - \\d+ objects:$",
                                                 QRegularExpression::MultilineOption)))
        << dump.left(2000).toStdString();
    EXPECT_TRUE(dump.contains(QRegularExpression("^Qt objects - \\d+ objects:$",
                                                 QRegularExpression::MultilineOption)));
    // Multiline matching lets the anchors hold for each line of the joined log. Exactly four
    // leading blanks pin the depth of the main window, while the pattern for the browser accepts
    // any indentation of at least one.
    EXPECT_TRUE(dump.contains(QRegularExpression("^    tarn::MainWindow( .*)?$",
                                                 QRegularExpression::MultilineOption)));
    EXPECT_TRUE(dump.contains(QRegularExpression("^ +tarn::TabbedBrowser",
                                                 QRegularExpression::MultilineOption)));
}

TEST_F(UtilCommandsTest, DebugCacheStatsLogsEveryCache)
{
    log::LogCapture capture;
    runner->run("debug-cache-stats");
    const QStringList lines = capture.messages();
    // Hits and misses depend on what ran before, so just their form is checked; the maximum size
    // is fixed.
    const QRegularExpression stats(
        "^str validation cache: hits=\\d+, misses=\\d+, maxsize=512, currsize=\\d+$");
    EXPECT_FALSE(lines.filter(stats).isEmpty()) << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.filter(QRegularExpression("^render_stylesheet: hits=\\d+")).isEmpty());
}

TEST_F(UtilCommandsTest, DebugSetFakeClipboard)
{
    runner->run("debug-set-fake-clipboard hello");
    EXPECT_EQ(get_clipboard(), "hello");

    ASSERT_FALSE(log_clipboard());
    // Without text the command switches clipboard logging on, a program-wide flag that has to be
    // turned off again for later tests.
    runner->run("debug-set-fake-clipboard");
    EXPECT_TRUE(log_clipboard());
    set_log_clipboard(false);
}

}  // namespace tarn::test_utilcommands
