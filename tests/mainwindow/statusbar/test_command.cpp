/*
 * Drives a real command line widget through key presses and commands, then checks its text, its
 * window's mode, the history and the signals it sent. Most tests put a text in place with
 * set_cmd_text, clear the log, act through run or press, and compare what was logged since. The
 * log, the window and the command line belong to the fixture, while the shared history, config and
 * clipboard are process-wide and have to be reset between tests. A second, smaller fixture checks
 * which registered commands are offered as completions for option values that hold a command line.
 */
#include "mainwindow/statusbar/command.h"

#include "commands/cmdexc.h"
#include "commands/command.h"
#include "commands/runners.h"
#include "config/config.h"
#include "config/configtypes.h"
#include "keyinput/modeman.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/statusbar/bar.h"
#include "misc/cmdhistory.h"
#include "misc/lineparser.h"
#include "support/messages.h"
#include "support/programenv.h"
#include "utils/clipboard.h"
#include "utils/objreg.h"
#include "utils/standarddir.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarn::test_command {

using statusbar::Command;
using usertypes::KeyMode;

// Oldest first: stepping back from ":" reaches ":open b" before ":open a". The "/search" in the
// middle shows whether entries with another prefix are skipped.
const QStringList three_entries{":open a", "/search", ":open b"};

// Real windows (for their mode managers and registries) with a shown
// command line each, whose signals are recorded in order as text
// ("got_cmd open x", "got_search foo forward", "hide_cmd", ...). The
// command line is the test's own, not the one in the window's status bar:
// that one hands what it gets to the window's command runner, and the
// commands accepted here are not meant to run. The test's own takes over
// the window's "status-command" entry, so commands reach it.
class CommandLineTest : public ::testing::Test
{
protected:
    // The shared history is created only when there is none yet and then outlives the single
    // tests, which is why SetUp has to empty it.
    static void SetUpTestSuite()
    {
        test::init_program_environment();
        if (!cmdhistory::shared_history())
            cmdhistory::init(qApp);
    }

    void SetUp() override
    {
        // Emptied before the window and command line exist, so nothing they take from the history
        // can stem from an earlier test.
        shared().data().clear();
        window = make_window(false);
        cmd = make_command(*window, false);
    }

    void TearDown() override
    {
        // The command lines go first, and before the fixture itself: the connections from
        // record_signals capture `this` and last as long as their sender. QPointer turns null when
        // its object is already gone, and deleting null does nothing.
        for (const QPointer<Command> &command : qAsConst(m_commands))
            delete command.data();
        for (const QPointer<MainWindow> &made : qAsConst(m_windows)) {
            if (made)
                made->close();
        }
        // Closing may only schedule a deletion, and processEvents does not by itself carry out
        // deletions posted outside a running event loop, so they are flushed explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        // Options and clipboard contents are shared by the whole process; left as they are, they
        // would leak into the next test.
        config::instance().clear();
        set_selection_and_clipboard(QString(), QString());
    }

    static LimitLineParser &shared() { return *cmdhistory::shared_history(); }

    MainWindow *make_window(bool is_private)
    {
        auto *made = new MainWindow(is_private);
        m_windows << made;
        return made;
    }

    Command *make_command(MainWindow &owner, bool is_private)
    {
        // Created without a parent, so it is a top-level widget of its own, and TearDown has to
        // delete it.
        auto *made = new Command(owner.win_id(), is_private);
        m_commands << made;
        // Wired by hand because this command line stands outside the status bar. Without it,
        // on_mode_left would not be called when the window's mode manager leaves a mode.
        QObject::connect(&modeman::instance(owner.win_id()), &modeman::ModeManager::left, made,
                         &Command::on_mode_left);
        record_signals(made);
        made->show();
        // EXPECT rather than ASSERT, since the ASSERT macros return without a value and cannot be
        // used in a function that returns a pointer.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(made));
        return made;
    }

    void record_signals(Command *command)
    {
        // got_cmd is overloaded, so QOverload picks the form without a count. The form with a
        // count logs differently, which lets a test tell which of the two was sent.
        QObject::connect(command, QOverload<const QString &>::of(&Command::got_cmd),
                         [this](const QString &text) { log << "got_cmd " + text; });
        QObject::connect(command, QOverload<const QString &, int>::of(&Command::got_cmd),
                         [this](const QString &text, int count) {
                             log << QString("got_cmd %1 count %2").arg(text).arg(count);
                         });
        // The direction is spelled out as a word: "?ab" is logged as "got_search ab reverse". The
        // prefix itself is not part of the text.
        QObject::connect(command, &Command::got_search, [this](const QString &text, bool reverse) {
            log << QString("got_search %1 %2").arg(text, reverse ? "reverse" : "forward");
        });
        // The signals without arguments share one signature, so a table of names and member
        // pointers can connect them all. They go to the same log as the others, which keeps the
        // order between them visible.
        const QVector<QPair<const char *, void (Command::*)()>> plain = {
            {"show_cmd", &Command::show_cmd},
            {"hide_cmd", &Command::hide_cmd},
            {"clear_completion_selection", &Command::clear_completion_selection},
            {"hide_completion", &Command::hide_completion},
        };
        for (const auto &entry : plain) {
            // Captured by value below, because the table is gone once this method returns while
            // the connection lives on.
            const QString name = entry.first;
            QObject::connect(command, entry.second, [this, name] { log << name; });
        }
    }

    // The mode belongs to a window, so it is looked up by the command line's window id; tests with
    // two windows must ask for the right one.
    KeyMode mode(const Command &command) const { return modeman::instance(command.win_id()).mode(); }
    KeyMode mode() const { return mode(*cmd); }

    // Runs a command line in the window of `command`; errors go to the caller.
    static void run(const Command &command, const QString &line,
                    std::optional<int> count = std::nullopt)
    {
        commands::CommandRunner(command.win_id()).run(line, count);
    }
    void run(const QString &line, std::optional<int> count = std::nullopt) const
    {
        run(*cmd, line, count);
    }

    // The text of the command error of a run, or "<no error>".
    std::string error_of(const QString &line, std::optional<int> count = std::nullopt) const
    {
        // Only command errors become text. Anything else, such as a ProgrammingError, passes
        // through and fails the test. "<no error>" keeps success apart from an error with an empty
        // message.
        try {
            run(line, count);
        } catch (const commands::CommandBaseError &e) {
            return e.text().toStdString();
        }
        return "<no error>";
    }

    // Sends a key press to the command line; whether it was accepted.
    bool press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               const QString &text = QString()) const
    {
        // sendEvent delivers at once, so the event can live on the stack and be asked afterwards.
        // A key event starts out accepted; false therefore means that it was ignored on the way,
        // which QTest::keyClick would not report.
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(cmd, &event);
        return event.isAccepted();
    }

    static void set_selection_and_clipboard(const QString &selection, const QString &clipboard)
    {
        // Both are set on each call, so a table row never sees what the previous row left behind.
        set_clipboard(selection, true);
        set_clipboard(clipboard);
    }

    static void set_option(const char *name, const QVariant &value)
    {
        config::instance().set_obj(name, value);
    }

    MainWindow *window = nullptr;
    Command *cmd = nullptr;
    // Grows until a test clears it. Tests usually clear it after set_cmd_text, which logs a
    // "show_cmd" of its own.
    QStringList log;

private:
    // Weak pointers, because closing a window may delete it before the list is walked again.
    QVector<QPointer<MainWindow>> m_windows;
    QVector<QPointer<Command>> m_commands;
};

// ---------------------------------------------------------------- set-up

TEST_F(CommandLineTest, RegistersInItsWindow)
{
    // This window gets no command line from the test, so its registry still names the one in its
    // status bar, unlike the fixture's window, whose entry was taken over.
    MainWindow *fresh = make_window(false);
    EXPECT_EQ(objreg::get("status-command", objreg::Options::in_window(fresh->win_id())),
              fresh->status()->cmd());
    EXPECT_EQ(objreg::get("status-command", objreg::Options::in_window(window->win_id())), cmd);
    EXPECT_FALSE(window->registry()->is_command_only("status-command"));
    EXPECT_EQ(cmd->history()->entries(), shared().data());

    // Without a window (yet) there is nothing to register in.
    EXPECT_NO_THROW(Command(100000, false));
}

TEST_F(CommandLineTest, SetTextNeedsPrefix)
{
    // The empty text is the one text allowed without a prefix. A refused text must leave the old
    // one in place, so "?back" is still there after the exception.
    cmd->set_text(QString());
    cmd->set_text("?back");
    EXPECT_EQ(cmd->prefix(), "?");
    EXPECT_THROW(cmd->set_text("open"), ProgrammingError);
    EXPECT_EQ(cmd->text(), "?back");
}

TEST_F(CommandLineTest, SetCmdTextEntersCommandMode)
{
    cmd->set_cmd_text(":open ");
    EXPECT_EQ(cmd->text(), ":open ");
    EXPECT_EQ(cmd->prefix(), ":");
    EXPECT_EQ(mode(), KeyMode::command);
    // Entering command mode also moves the focus, so that typed keys land in the command line.
    EXPECT_EQ(cmd->focusWidget(), cmd);
    EXPECT_EQ(log, QStringList{"show_cmd"});
}

// ---------------------------------------------------------------- history

TEST_F(CommandLineTest, HistoryBrowsingWithTypedPrefix)
{
    // The typed ":o" acts as a filter: going back visits ":open b", then ":open a", and passes
    // over "/search". Both ends are tried, since stepping beyond them must neither wrap around nor
    // clear the text.
    shared().data() = three_entries;
    cmd->set_cmd_text(":o");
    run("command-history-prev");
    EXPECT_EQ(cmd->text(), ":open b");
    run("command-history-prev");
    EXPECT_EQ(cmd->text(), ":open a");
    run("command-history-prev");
    EXPECT_EQ(cmd->text(), ":open a") << "past the oldest entry nothing changes";
    run("command-history-next");
    EXPECT_EQ(cmd->text(), ":open b");
    run("command-history-next");
    EXPECT_EQ(cmd->text(), ":open b") << "the typed text does not come back";
}

TEST_F(CommandLineTest, HistoryCommandsOnlyInCommandMode)
{
    // SetUp leaves the window in normal mode, so both commands are refused before they can touch
    // the text or the history.
    shared().data() = three_entries;
    EXPECT_THROW(run("command-history-prev"), commands::PrerequisitesError);
    EXPECT_THROW(run("command-accept"), commands::PrerequisitesError);
}

TEST_F(CommandLineTest, EditingStopsBrowsingAndNextNeedsBrowsing)
{
    shared().data() = three_entries;
    cmd->set_cmd_text(":");
    run("command-history-next");
    EXPECT_EQ(cmd->text(), ":") << "not browsing: nothing to go forward to";

    run("command-history-prev");
    EXPECT_EQ(cmd->text(), ":open b");
    // Typing turns ":open b" into ":open bx" and ends the browsing. The next step back looks for
    // entries that begin with this new text, finds none and leaves it alone.
    QTest::keyClicks(cmd, "x");
    EXPECT_FALSE(cmd->history()->is_browsing());
    run("command-history-prev");
    EXPECT_EQ(cmd->text(), ":open bx") << "browsing starts afresh; nothing begins with the text";
}

TEST_F(CommandLineTest, LeavingCommandModeStopsBrowsing)
{
    shared().data() = three_entries;
    cmd->set_cmd_text(":");
    run("command-history-prev");
    // Were the old browsing still active, the next step back would go on through the ":" entries
    // instead of finding "/search".
    run("mode-leave");
    EXPECT_FALSE(cmd->history()->is_browsing());
    cmd->set_cmd_text("/");
    run("command-history-prev");
    EXPECT_EQ(cmd->text(), "/search");
}

// ---------------------------------------------------------------- accepting

TEST_F(CommandLineTest, AcceptRunsOrSearchesAndRecords)
{
    set_option("search.incremental", false);
    // The order matters as well as the signals: a command is sent only after the line is hidden, a
    // search before. The two spaces in "got_cmd  open y" are the one from the log format and the
    // one typed after the colon, which is passed on unchanged.
    const struct
    {
        const char *text;
        QStringList signals_after_accept;
    } cases[] = {
        {":open x", {"hide_cmd", "clear_completion_selection", "hide_completion", "got_cmd open x"}},
        {":open x", {"hide_cmd", "clear_completion_selection", "hide_completion", "got_cmd open x"}},
        {": open y", {"hide_cmd", "clear_completion_selection", "hide_completion", "got_cmd  open y"}},
        {"/foo", {"got_search foo forward", "hide_cmd", "clear_completion_selection", "hide_completion"}},
        {"?bar", {"got_search bar reverse", "hide_cmd", "clear_completion_selection", "hide_completion"}},
    };
    for (const auto &c : cases) {
        cmd->set_cmd_text(c.text);
        // Drops the "show_cmd" from setting the text, so that only the signals of the accept are
        // compared.
        log.clear();
        run("command-accept");
        EXPECT_EQ(log, c.signals_after_accept) << c.text;
        EXPECT_EQ(mode(), KeyMode::normal) << c.text;
        EXPECT_EQ(cmd->text(), "") << c.text;
    }
    EXPECT_EQ(shared().data(), QStringList({":open x", "/foo", "?bar"}))
        << "a repeat is recorded once, a command after ': ' not at all";
}

TEST_F(CommandLineTest, SecretLinesStayOutOfTheHistory)
{
    // The command captures this variable by reference, so changing it later switches the same
    // registered command from secret to ordinary.
    bool secret = true;
    commands::add_command(commands::Command::build(
        commands::declare("secret_test", [](const commands::CommandCall &) {})
            .secret_when([&secret] { return secret; })
            .opt("value", commands::ArgType::text(), QVariant())));
    // In the second line the secret command comes after ";;". One secret part keeps the whole line
    // out, including the harmless ":open x".
    for (const char *text : {":secret-test hunter2", ":open x;;secret-test hunter2"}) {
        cmd->set_cmd_text(text);
        run("command-accept");
    }
    secret = false;
    cmd->set_cmd_text(":secret-test visible");
    run("command-accept");
    // The registry outlives the test, while the handler's condition refers to a local variable, so
    // the command must be removed before the test returns.
    commands::remove_command("secret-test");
    EXPECT_EQ(shared().data(), QStringList({":secret-test visible"}));
}

TEST_F(CommandLineTest, RapidAcceptKeepsTheText)
{
    // With --rapid only the search or command signal is sent: no hiding, no change of mode, and
    // the text stays for another accept. Both lines are recorded all the same.
    set_option("search.incremental", false);
    const struct
    {
        const char *text;
        const char *signal;
    } cases[] = {
        {"/foo", "got_search foo forward"},
        {":tab-close", "got_cmd tab-close"},
    };
    for (const auto &c : cases) {
        cmd->set_cmd_text(c.text);
        log.clear();
        run("command-accept --rapid");
        EXPECT_EQ(log, QStringList{c.signal});
        EXPECT_EQ(cmd->text(), c.text);
        EXPECT_EQ(mode(), KeyMode::command);
    }
    EXPECT_EQ(shared().data(), QStringList({"/foo", ":tab-close"}));
}

TEST_F(CommandLineTest, IncrementalSearchFollowsOption)
{
    for (const bool incremental : {true, false}) {
        set_option("search.incremental", incremental);
        cmd->set_cmd_text("?");
        log.clear();
        QTest::keyClicks(cmd, "ab");
        // Each key sends a search for the text so far, without its prefix: "a" after the first
        // key, "ab" after the second. With the option off, typing sends nothing.
        const QStringList expected =
            incremental ? QStringList{"got_search a reverse", "got_search ab reverse"} : QStringList{};
        EXPECT_EQ(log, expected) << incremental;
        // Back to normal mode, so that the next round enters command mode anew.
        run("mode-leave");
    }
    set_option("search.incremental", true);
    cmd->set_cmd_text(":");
    log.clear();
    QTest::keyClicks(cmd, "ab");
    EXPECT_EQ(log, QStringList()) << "commands are no searches";
}

// ---------------------------------------------------------------- windows

TEST_F(CommandLineTest, NormalWindowsShareOneHistory)
{
    // Each window has its own mode manager, so the second command line needs its own set_cmd_text,
    // and its commands must be run through its own window.
    MainWindow *other_window = make_window(false);
    Command *other = make_command(*other_window, false);
    cmd->set_cmd_text(":open shared");
    run("command-accept");
    other->set_cmd_text(":");
    run(*other, "command-history-prev");
    EXPECT_EQ(other->text(), ":open shared");
}

TEST_F(CommandLineTest, PrivateWindowHasItsOwnHistoryNeverSaved)
{
    // The public entry serves as a marker: it must not turn up in the private window, and must
    // still be the only shared entry after the private accept.
    shared().data() = QStringList{":open public"};
    MainWindow *private_window = make_window(true);
    Command *secret = make_command(*private_window, true);

    secret->set_cmd_text(":");
    run(*secret, "command-history-prev");
    EXPECT_EQ(secret->text(), ":") << "the shared history is not visible";
    secret->set_cmd_text(":open secret");
    run(*secret, "command-accept");
    EXPECT_EQ(secret->history()->entries(), QStringList{":open secret"});
    EXPECT_EQ(shared().data(), QStringList{":open public"});

    cmd->set_cmd_text(":");
    run("command-history-prev");
    EXPECT_EQ(cmd->text(), ":open public");
    // The second step back would reveal ":open secret" if it had reached the shared history as an
    // older entry; the text staying the same shows that there is nothing further.
    run("command-history-prev");
    EXPECT_EQ(cmd->text(), ":open public");

    cmdhistory::save();
    QFile file(QDir(standarddir::data()).filePath("cmd-history"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Comparing the whole file, not just searching it, shows that the shared entry was written and
    // the private one was not.
    EXPECT_EQ(file.readAll(), QByteArray(":open public\n"));
}

// ---------------------------------------------------------------- keys

TEST_F(CommandLineTest, BackspaceOnLonePrefixLeaves)
{
    // Only a lone prefix ends command mode and empties the line. In ":x" the key deletes one
    // character as usual and the mode stays. The key counts as handled in both cases.
    const struct
    {
        const char *text;
        const char *after;
        KeyMode mode;
    } cases[] = {
        {":", "", KeyMode::normal},
        {"/", "", KeyMode::normal},
        {"?", "", KeyMode::normal},
        {":x", ":", KeyMode::command},
    };
    for (const auto &c : cases) {
        cmd->set_cmd_text(c.text);
        log.clear();
        EXPECT_TRUE(press(Qt::Key_Backspace)) << c.text;
        EXPECT_EQ(cmd->text(), c.after) << c.text;
        EXPECT_EQ(mode(), c.mode) << c.text;
        EXPECT_EQ(log.contains("hide_cmd"), c.mode == KeyMode::normal) << c.text;
        // Only the ":x" row gets here still in command mode.
        if (mode() == KeyMode::command)
            run("mode-leave");
    }
}

TEST_F(CommandLineTest, PromptCannotBeDeletedOrPassed)
{
    cmd->set_cmd_text(":abc");
    QSignalSpy update_completion(cmd, &Command::update_completion);
    // Position 1 is just behind the prefix, so Home stops there instead of at 0. The completion
    // still has to hear of the cursor movement.
    QTest::keyClick(cmd, Qt::Key_Home);
    EXPECT_EQ(cmd->cursorPosition(), 1);
    EXPECT_GE(update_completion.count(), 1);

    QTest::keyClick(cmd, Qt::Key_End);
    QTest::keyClick(cmd, Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(cmd->selectedText(), "abc") << "the selection being made is kept";

    // The selection now covers the ":" too, so typing or deleting would normally take the prefix
    // away; both edits must be refused as a whole.
    cmd->selectAll();
    QTest::keyClicks(cmd, "x");
    EXPECT_EQ(cmd->text(), ":abc");
    QTest::keyClick(cmd, Qt::Key_Delete);
    EXPECT_EQ(cmd->text(), ":abc");
}

TEST_F(CommandLineTest, ReturnIsLeftToTheBindings)
{
    cmd->set_cmd_text(":open x");
    log.clear();
    QSignalSpy return_pressed(cmd, &QLineEdit::returnPressed);
    // An unaccepted Return can still be handled elsewhere, so QLineEdit must neither consume it
    // nor send its own returnPressed.
    EXPECT_FALSE(press(Qt::Key_Return, Qt::NoModifier, "\r"));
    EXPECT_EQ(return_pressed.count(), 0);
    EXPECT_EQ(cmd->text(), ":open x");
    EXPECT_EQ(log, QStringList());
}

TEST_F(CommandLineTest, ShiftInsertInsertsPrimarySelection)
{
    ASSERT_TRUE(supports_selection()) << "needs an X11 server with a primary selection";
    // A selection of one blank counts as empty. ":a" becomes ":asel" from the selection or
    // ":aclip" from the clipboard; with both blank, nothing is inserted and the key is not
    // accepted.
    const struct
    {
        const char *selection;
        const char *clipboard;
        const char *text;
        bool accepted;
    } cases[] = {
        {"sel", "clip", ":asel", true},
        {" ", "clip", ":aclip", true},  // an empty selection falls back to the clipboard
        {" ", " ", ":a", false},
    };
    for (const auto &c : cases) {
        cmd->set_cmd_text(":a");
        set_selection_and_clipboard(c.selection, c.clipboard);
        EXPECT_EQ(press(Qt::Key_Insert, Qt::ShiftModifier), c.accepted) << c.text;
        EXPECT_EQ(cmd->text(), c.text);
    }
}

// ---------------------------------------------------------------- :set-cmd-text

TEST_F(CommandLineTest, SetCmdTextCommand)
{
    // Text after the first word is kept literally, so "-t" and inner double spaces survive, while
    // outer spaces are dropped. The -s flag adds its space before the check, hence 'foo ' in the
    // error. Only --run-on-count together with a count runs the line; either one alone just
    // presets it.
    const struct
    {
        const char *initial;
        const char *line;
        std::optional<int> count;
        const char *text;  // afterwards
        std::string error;
        QStringList signals_;
    } cases[] = {
        {"", "set-cmd-text :open -t", {}, ":open -t", "<no error>", {"show_cmd"}},
        {"", "set-cmd-text   :open  a  b  ", {}, ":open  a  b", "<no error>", {"show_cmd"}},
        {"", "set-cmd-text -s :open", {}, ":open ", "<no error>", {"show_cmd"}},
        {":open ", "set-cmd-text --append foo", {}, ":open foo", "<no error>", {"show_cmd"}},
        {"", "set-cmd-text -a foo", {}, "", "No current text!", {}},
        {"", "set-cmd-text foo", {}, "", "Invalid command text 'foo'.", {}},
        {"", "set-cmd-text -s foo", {}, "", "Invalid command text 'foo '.", {}},
        {"", "set-cmd-text --run-on-count :tab-focus", 3, "", "<no error>",
         {"got_cmd :tab-focus count 3"}},
        {"", "set-cmd-text -r :tab-focus", {}, ":tab-focus", "<no error>", {"show_cmd"}},
        {"", "set-cmd-text :tab-focus", 3, ":tab-focus", "<no error>", {"show_cmd"}},
    };
    for (const auto &c : cases) {
        // set_text, unlike set_cmd_text, does not enter command mode, so a "show_cmd" in the log
        // can only come from the command being tested.
        cmd->set_text(c.initial);
        log.clear();
        EXPECT_EQ(error_of(c.line, c.count), c.error) << c.line;
        EXPECT_EQ(cmd->text(), c.text) << c.line;
        EXPECT_EQ(log, c.signals_) << c.line;
        // The expected mode is derived from the signals: a row whose only signal is "show_cmd"
        // must end in command mode, while failed and directly run rows stay in normal mode.
        EXPECT_EQ(mode(), c.signals_ == QStringList{"show_cmd"} ? KeyMode::command : KeyMode::normal)
            << c.line;
        if (mode() == KeyMode::command)
            run("mode-leave");
    }
}

// ---------------------------------------------------------------- :edit-command

TEST_F(CommandLineTest, EditCommandNeedsTheExternalEditor)
{
    // Both forms must fail without disturbing the line being typed.
    cmd->set_cmd_text(":open x");
    EXPECT_EQ(error_of("edit-command"), "The external editor is not available yet");
    EXPECT_EQ(error_of("edit-command --run"), "The external editor is not available yet");
    EXPECT_EQ(cmd->text(), ":open x");
}

TEST_F(CommandLineTest, EditedTextIsPresetOrRejected)
{
    test::MessageRecorder messages;
    // A missing prefix is reported as an error message here, whereas set_text throws for it.
    cmd->on_editor_text("open x", false);
    EXPECT_EQ(messages.texts(usertypes::MessageLevel::error),
              QStringList{"command must start with one of :/?"});
    EXPECT_EQ(cmd->text(), "");

    cmd->on_editor_text(":open y", false);
    EXPECT_EQ(cmd->text(), ":open y");
    EXPECT_EQ(mode(), KeyMode::command);

    log.clear();
    // With true the text is accepted straight away. got_cmd comes last, after the hiding signals,
    // and only this line is recorded; ":open y" was merely preset.
    cmd->on_editor_text(":open z", true);
    EXPECT_EQ(log.last(), "got_cmd open z");
    EXPECT_EQ(mode(), KeyMode::normal);
    EXPECT_EQ(shared().data(), QStringList{":open z"});
}

// ---------------------------------------------------------------- size

TEST_F(CommandLineTest, PreferredSizeFollowsText)
{
    const QFontMetrics metrics = cmd->fontMetrics();
    // The qualified call skips Command's own sizeHint and yields the plain QLineEdit height to
    // compare with.
    const int line_height = cmd->QLineEdit::sizeHint().height();
    // An empty line still asks for the width of one "x", so it never shrinks to nothing.
    EXPECT_EQ(cmd->sizeHint(), QSize(metrics.horizontalAdvance("x"), line_height));
    cmd->set_text(":open https://example.org/a/long/path");
    EXPECT_EQ(cmd->sizeHint(),
              QSize(metrics.horizontalAdvance(":open https://example.org/a/long/path"), line_height));
    // MinimumExpanding makes the hinted width the least the layout may give, so the text is not
    // cut off. Ignored leaves the height to the layout.
    EXPECT_EQ(cmd->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
    EXPECT_EQ(cmd->sizePolicy().verticalPolicy(), QSizePolicy::Ignored);
}

// ---------------------------------------------------------------- completing commands

QStringList completion_values(const configtypes::Completions &completions)
{
    // Order and duplicates are kept, so comparing the result also checks the order of the
    // completions.
    QStringList result;
    for (const configtypes::Completion &completion : completions)
        result << completion.value;
    return result;
}

// The value type of options holding a command line (key bindings, aliases)
// completes the registered commands, once the program has started its
// configuration and command registry.
class CommandValueCompletion : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::init_program_environment();
        // The environment is global, so its debug setting is saved here and put back in TearDown.
        m_debug_mode = commands::environment().debug_mode;
    }
    void TearDown() override { commands::environment().debug_mode = m_debug_mode; }

    static void set_debug_mode(bool on)
    {
        commands::environment().debug_mode = [on] { return on; };
    }

    static configtypes::Completions complete()
    {
        const std::optional<configtypes::Completions> completions = configtypes::Command().complete();
        // A missing result is recorded as a failure, and value_or then gives an empty list, so the
        // test can go on without an exception.
        EXPECT_TRUE(completions);
        return completions.value_or(configtypes::Completions());
    }

private:
    std::function<bool()> m_debug_mode;
};

TEST_F(CommandValueCompletion, ListsTheRegisteredCommands)
{
    // ASSERT, because the pointer is used right below. The description must not be empty, or the
    // comparison with the completion would prove little.
    const commands::Command *open = commands::find("open");
    ASSERT_NE(open, nullptr);
    ASSERT_FALSE(open->desc().isEmpty());
    set_debug_mode(false);
    const configtypes::Completions completions = complete();
    EXPECT_TRUE(completions.contains(configtypes::Completion{"open", open->desc()}));
    EXPECT_GT(completions.size(), 30);

    // Rebuilds the list from the registry in its own order, leaving out deprecated commands, and
    // debugging ones unless debug mode is on.
    const auto expected = [](bool debug_mode) {
        QStringList names;
        for (const QString &name : commands::registry_order()) {
            const commands::Command *command = commands::find(name);
            if (command->deprecated().isEmpty() && (debug_mode || !command->debug()))
                names << name;
        }
        return names;
    };
    EXPECT_EQ(completion_values(completions), expected(false));
    // A check by name, independent of the filter above: if no command were marked as debugging,
    // both lists would still agree.
    EXPECT_FALSE(completion_values(completions).contains("debug-log-capacity"));

    set_debug_mode(true);
    EXPECT_EQ(completion_values(complete()), expected(true));
    EXPECT_TRUE(completion_values(complete()).contains("debug-log-capacity"));
}

TEST_F(CommandValueCompletion, OrderAndLeftOutCommands)
{
    // The test relies on starting with an empty registry, as the order checked below holds just
    // the names added here.
    const commands::ScopedRegistry scoped;
    const commands::Handler handler = [](const commands::CommandCall &) {};
    commands::add_command(commands::Command::build(commands::declare("cmd_first", handler).desc("First.")));
    commands::add_command(commands::Command::build(commands::declare("cmd_debug", handler).desc("Debug.").debug()));
    auto renamed =
        commands::Command::build(commands::declare("cmd_new", handler).desc("New.").deprecated_name("cmd-old"));
    // Taken before `renamed` is moved into the registry, after which it can no longer be used.
    auto alias = renamed->deprecated_alias();
    commands::add_command(std::move(renamed));
    commands::add_command(std::move(alias));
    commands::add_command(commands::Command::build(
        commands::declare("cmd_mode", handler).desc("Mode.").modes({usertypes::KeyMode::command})));
    ASSERT_EQ(commands::registry_order(),
              (QStringList{"cmd-first", "cmd-debug", "cmd-new", "cmd-old", "cmd-mode"}));

    // Commands of other modes than normal stay: bindings of those modes use
    // them. Deprecated names never show, debugging commands in debug mode.
    struct Case
    {
        bool debug_mode;
        configtypes::Completions expected;
    };
    // Five names are registered. Without debug mode "cmd-debug" and the deprecated "cmd-old" drop
    // out, leaving three; with it only "cmd-old" does, leaving four in the order of registration.
    const Case cases[] = {
        {false, {{"cmd-first", "First."}, {"cmd-new", "New."}, {"cmd-mode", "Mode."}}},
        {true, {{"cmd-first", "First."}, {"cmd-debug", "Debug."}, {"cmd-new", "New."}, {"cmd-mode", "Mode."}}},
    };
    for (const Case &c : cases) {
        set_debug_mode(c.debug_mode);
        EXPECT_EQ(complete(), c.expected) << c.debug_mode;
    }

    // Fixed completions replace the commands.
    configtypes::TypeOptions options;
    options.completions = configtypes::Completions{{"fixed", "Given."}};
    EXPECT_EQ(configtypes::Command(options).complete(), options.completions);
}

}  // namespace tarn::test_command
