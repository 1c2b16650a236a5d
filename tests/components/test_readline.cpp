/*
 * Tests the line-editing commands whose names start with rl- by running command lines through a
 * real runner and comparing the focused line edit afterwards. Text and cursor travel together as
 * one string with a bar, split by parse_field and rebuilt by notation. The commands are not handed
 * a widget: they act on the one with focus, so a test shows an active window and focuses a field
 * first. One fixture uses plain widgets and overrides the environment's mode lookup; the other
 * opens a full main window and edits its status bar's command line, where the leading colon has to
 * survive.
 */
#include "commands/command.h"
#include "commands/runners.h"
#include "config/config.h"
#include "keyinput/modeman.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/statusbar/bar.h"
#include "mainwindow/statusbar/command.h"
#include "support/messages.h"
#include "support/programenv.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarn::test_readline {

using usertypes::KeyMode;

// A text with the cursor written as "|": "ab|c".
struct Field
{
    QString text;
    int cursor;
};

// For "ab|c" this gives the text "abc" and cursor 2. The notation must contain a bar, since
// indexOf returns -1 without one and that value goes on as a position; only the first bar is taken
// out.
Field parse_field(const char *notation)
{
    const QString text = QString::fromUtf8(notation);
    const int cursor = text.indexOf('|');
    return {QString(text).remove(cursor, 1), cursor};
}

QString notation(const QLineEdit &edit)
{
    return QString(edit.text()).insert(edit.cursorPosition(), '|');
}

// Qt reports a focus widget only for the active window, so the focus checks depend on this step.
// If the platform has not activated the window within 2000 ms, setActiveWindow makes Qt treat it
// as active.
bool show_active(QWidget *widget)
{
    widget->show();
    if (!QTest::qWaitForWindowExposed(widget))
        return false;
    widget->activateWindow();
    if (!QTest::qWaitForWindowActive(widget, 2000))
        QApplication::setActiveWindow(widget);
    return QApplication::activeWindow() == widget;
}

// Text fields in a real window, the commands run through a real runner
// while the window's mode is `mode` (command mode unless a test says
// otherwise).
class ReadlineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::init_program_environment(); }

    void SetUp() override
    {
        m_saved_mode = commands::environment().current_mode;
        // The lookup ignores the window id and reads the fixture's mode at each call, so a test
        // switches mode by assigning the field. It captures this, so TearDown has to put the saved
        // lookup back before the fixture is gone.
        commands::environment().current_mode = [this](int) { return mode; };
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        first = new QLineEdit(window.get());
        second = new QLineEdit(window.get());
        other = new QPlainTextEdit(window.get());
        layout->addWidget(first);
        layout->addWidget(second);
        layout->addWidget(other);
        ASSERT_TRUE(show_active(window.get()));
    }

    void TearDown() override
    {
        window.reset();
        commands::environment().current_mode = m_saved_mode;
    }

    void focus(QWidget *widget)
    {
        widget->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), widget);
    }

    // Focuses `edit` with the text and cursor of `notation`.
    void prepare(QLineEdit *edit, const char *notation)
    {
        const Field field = parse_field(notation);
        // The text goes in first because setText moves the cursor to the end.
        edit->setText(field.text);
        edit->setCursorPosition(field.cursor);
        focus(edit);
    }

    void run(const QString &text) { runner.run(text); }

    KeyMode mode = KeyMode::command;
    std::unique_ptr<QWidget> window;
    QLineEdit *first = nullptr;
    QLineEdit *second = nullptr;
    QPlainTextEdit *other = nullptr;
    commands::CommandRunner runner{0};

private:
    std::function<KeyMode(int)> m_saved_mode;
};

struct EditCase
{
    const char *command;
    const char *before;  // text with the cursor as "|"
    const char *after;
    // What :rl-yank inserts afterwards into the emptied field.
    const char *yanked;
};

void PrintTo(const EditCase &c, std::ostream *os)
{
    *os << c.command << " on \"" << c.before << "\"";
}

class ReadlineEditTest : public ReadlineTest, public ::testing::WithParamInterface<EditCase>
{
};

TEST_P(ReadlineEditTest, EditsTheFocusedFieldAndRemembersTheDeletion)
{
    const EditCase &c = GetParam();
    prepare(first, c.before);
    run(c.command);
    EXPECT_EQ(notation(*first), c.after);
    // Emptying the field from code leaves the remembered deletion alone, so the yanked text stands
    // by itself: killing after "one two" in "one two three" yanks back " three".
    first->clear();
    run("rl-yank");
    EXPECT_EQ(first->text(), c.yanked);
    EXPECT_EQ(second->text(), "");
}

// An empty last column marks commands that remember nothing: movements, the two single-character
// deletions and kills with nothing to remove. The word rubout takes blanks before the cursor along
// with the word, and the filename variant also stops at a slash, so "open foo/bar/" loses "bar/"
// and keeps "foo/".
INSTANTIATE_TEST_SUITE_P(
    Commands, ReadlineEditTest,
    ::testing::Values(
        EditCase{"rl-backward-char", "abc|", "ab|c", ""},
        EditCase{"rl-forward-char", "a|bc", "ab|c", ""},
        EditCase{"rl-backward-word", "one two|", "one |two", ""},
        EditCase{"rl-forward-word", "|one two", "one |two", ""},
        EditCase{"rl-beginning-of-line", "ab|c", "|abc", ""},
        EditCase{"rl-end-of-line", "a|bc", "abc|", ""},
        EditCase{"rl-unix-line-discard", "one two| three", "| three", "one two"},
        EditCase{"rl-kill-line", "one two| three", "one two|", " three"},
        EditCase{"rl-kill-line", "one two|", "one two|", ""},
        EditCase{"rl-unix-word-rubout", "test delete|", "test |", "delete"},
        EditCase{"rl-unix-word-rubout", "test delete |", "test |", "delete "},
        EditCase{"rl-unix-word-rubout", "foo|", "|", "foo"},
        EditCase{"rl-unix-word-rubout", "one two| three", "one | three", "two"},
        EditCase{"rl-unix-word-rubout", "open foo/bar|", "open |", "foo/bar"},
        EditCase{"rl-unix-word-rubout", "|foo", "|foo", ""},
        EditCase{"rl-unix-filename-rubout", "open foo/bar|", "open foo/|", "bar"},
        EditCase{"rl-unix-filename-rubout", "open foo/bar/|", "open foo/|", "bar/"},
        EditCase{"rl-unix-filename-rubout", "open foo bar|", "open foo |", "bar"},
        EditCase{"rl-backward-kill-word", "one two|", "one |", "two"},
        EditCase{"rl-kill-word", "one |two three", "one |three", "two "},
        EditCase{"rl-delete-char", "a|bc", "a|c", ""},
        EditCase{"rl-backward-delete-char", "ab|c", "a|c", ""}));

TEST_F(ReadlineTest, YankReinsertsTheLastDeletionOfTheSameField)
{
    prepare(first, "open |foo");
    run("rl-kill-line");
    run("rl-beginning-of-line");
    run("rl-yank");
    EXPECT_EQ(notation(*first), "foo|open ");
    // A yank does not use up the deletion, and it leaves the cursor behind the inserted text, so a
    // second one gives "foofoo".
    run("rl-yank");
    EXPECT_EQ(notation(*first), "foofoo|open ");
}

TEST_F(ReadlineTest, YankInADifferentFieldInsertsNothing)
{
    prepare(first, "open |foo");
    run("rl-kill-line");
    prepare(second, "x|");
    run("rl-yank");
    EXPECT_EQ(notation(*second), "x|");
    // The first field still has its own deletion.
    focus(first);
    run("rl-yank");
    EXPECT_EQ(notation(*first), "open foo|");
}

TEST_F(ReadlineTest, EveryDeletingCommandButTheSingleCharacterOnesReplacesTheDeletion)
{
    // The kill remembers " three"; the backward deletion then takes the "o" and the forward one
    // finds nothing at the end, leaving "one tw". The yank still brings " three", which shows that
    // neither replaced it.
    prepare(first, "one two| three");
    run("rl-kill-line");
    run("rl-backward-delete-char");
    run("rl-delete-char");
    first->end(false);
    run("rl-yank");
    EXPECT_EQ(first->text(), "one tw three");
    run("rl-unix-word-rubout");
    run("rl-unix-line-discard");
    run("rl-yank");
    EXPECT_EQ(first->text(), "one tw ");
}

TEST_F(ReadlineTest, DoesNothingWithoutAFocusedTextField)
{
    prepare(first, "one two|");
    focus(other);
    other->setPlainText("text");
    for (const char *command : {"rl-kill-line", "rl-unix-line-discard", "rl-unix-word-rubout",
                                "rl-backward-delete-char", "rl-beginning-of-line", "rl-yank"})
        run(command);
    EXPECT_EQ(notation(*first), "one two|");
    EXPECT_EQ(other->toPlainText(), "text");
}

TEST_F(ReadlineTest, RunsInCommandAndPromptModeOnly)
{
    prepare(first, "one two|");
    mode = KeyMode::prompt;
    run("rl-backward-kill-word");
    EXPECT_EQ(notation(*first), "one |");

    mode = KeyMode::normal;
    test::MessageRecorder messages;
    runner.run_safely("rl-kill-line");
    EXPECT_EQ(messages.texts(), QStringList(
        "rl-kill-line: This command is only allowed in command/prompt mode, not normal."));
}

// ---------------------------------------------------------------- the command line

class ReadlineCommandLineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::init_program_environment(); }

    void TearDown() override
    {
        // Keeps closing the window from asking for confirmation, which would hold up the test.
        config::instance().set_obj("confirm_quit", QVariantList{"never"});
        if (window)
            window->close();
        // processEvents does not handle deferred deletions outside a running event loop, so they
        // are sent explicitly; the configuration is cleared only after the window had its chance
        // to go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        config::instance().clear();
    }

    QPointer<MainWindow> window;
};

TEST_F(ReadlineCommandLineTest, EditsTheCommandLineAndKeepsItsPrefix)
{
    window = new MainWindow();
    ASSERT_TRUE(show_active(window));
    commands::CommandRunner runner(window->win_id());
    statusbar::Command *cmd = window->status()->cmd();

    runner.run("set-cmd-text :open foo/bar");
    ASSERT_EQ(modeman::instance(window->win_id()).mode(), KeyMode::command);
    ASSERT_EQ(QApplication::focusWidget(), cmd);

    runner.run("rl-unix-filename-rubout");
    EXPECT_EQ(notation(*cmd), ":open foo/|");
    runner.run("rl-unix-line-discard");
    EXPECT_EQ(notation(*cmd), ":|");
    runner.run("rl-yank");
    EXPECT_EQ(notation(*cmd), ":open foo/|");
    // The start of the line is behind the colon, so the word rubout finds nothing to take at that
    // point.
    runner.run("rl-beginning-of-line");
    runner.run("rl-unix-word-rubout");
    EXPECT_EQ(notation(*cmd), ":|open foo/");
    runner.run("rl-kill-line");
    EXPECT_EQ(notation(*cmd), ":|");
    runner.run("rl-yank");
    EXPECT_EQ(notation(*cmd), ":open foo/|");
}

}  // namespace tarn::test_readline
