/*
 * Tests the mode manager of one window: which mode is current, what its entered and left signals
 * report, and which key events it swallows or lets through. The fixture pairs a real window with a
 * page widget that records the keys reaching it and a list of mode changes, so a test acts and
 * then compares those records. Keys take one of two routes: feed() hands them to handle_event()
 * directly, while click() sends them to the native window, where the manager sees them only after
 * start_filtering(). Commands run by bindings show up in runs(). The logging tests at the end
 * postpone the set-up until their debug flag is chosen.
 */
#include "keyinput/modeman.h"

#include "app/objects.h"
#include "browser/hints.h"
#include "commands/runners.h"
#include "keyinput/modeparsers.h"
#include "keyinput_testutil.h"
#include "support/messages.h"
#include "utils/loghandlers.h"
#include "utils/message.h"

#include <QApplication>
#include <QDialog>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tarn::test_modeman {

using keyinput_test::Ran;
using keyinput_test::RecordingMarks;
using keyinput_test::runs;
using modeman::ModeManager;
using usertypes::KeyMode;
using usertypes::MessageLevel;

QString name(KeyMode mode)
{
    return usertypes::enum_name(mode);
}

// The focused widget of a window: records the key events that reach it
// (modifier keys left out).
class PageWidget : public QWidget
{
public:
    explicit PageWidget(QWidget *parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }

    // Entries read like "press g" or "release <Ctrl+x>", in order of arrival.
    QStringList events;

protected:
    // Neither handler calls the base class, which would ignore the event and let Qt offer it to
    // the parent widget as well.
    void keyPressEvent(QKeyEvent *event) override { record("press", *event); }
    void keyReleaseEvent(QKeyEvent *event) override { record("release", *event); }

private:
    void record(const char *what, const QKeyEvent &event)
    {
        // For a click such as Ctrl+X, QTest also sends a press and a release of the Ctrl key
        // itself. Recording those would add entries that the expected lists don't have.
        if (!keyutils::is_modifier_key(event.key()))
            events << QString("%1 %2").arg(what, keyutils::KeyInfo::from_event(event).to_string());
    }
};

// Returns true only if the widget ends up as Qt's active window. Keyboard focus follows the active
// window, so callers do this before they rely on setFocus().
bool show_active(QWidget *widget)
{
    widget->show();
    if (!QTest::qWaitForWindowExposed(widget))
        return false;
    widget->activateWindow();
    // Some platforms don't activate a window on request. After two seconds setActiveWindow()
    // changes Qt's own idea of the active window, which is enough here because the tests send
    // their keys to a window directly.
    if (!QTest::qWaitForWindowActive(widget, 2000))
        QApplication::setActiveWindow(widget);
    return QApplication::activeWindow() == widget;
}

// A real main window with its mode manager; its mode changes are recorded
// as "entered {mode}" and "left {old} {new}".
class ModeManTest : public keyinput_test::KeyInputTest
{
protected:
    // The manager is looked up by window id, so the window must exist first. Both handlers are
    // connected here, so the list holds the changes a test makes from its first line on, and they
    // check that each signal carries this window's id.
    void SetUp() override
    {
        KeyInputTest::SetUp();
        window = new keyinput_test::TestWindow();
        // The window is the parent and deletes the page with it, so TearDown() doesn't.
        page = new PageWidget(window);
        page->setGeometry(0, 0, 200, 200);
        manager = &modeman::instance(window->win_id());
        QObject::connect(manager, &ModeManager::entered, [this](KeyMode mode, int win_id) {
            EXPECT_EQ(win_id, window->win_id());
            changes << "entered " + name(mode);
        });
        QObject::connect(manager, &ModeManager::left,
                         [this](KeyMode old_mode, KeyMode new_mode, int win_id) {
                             EXPECT_EQ(win_id, window->win_id());
                             changes << QString("left %1 %2").arg(name(old_mode), name(new_mode));
                         });
    }

    void TearDown() override
    {
        // The filter goes before the window, so it is no longer installed while the window is
        // destroyed. In tests that never call start_filtering() the pointer is null, and deleting
        // null does nothing.
        delete filter;
        delete window;
        KeyInputTest::TearDown();
    }

    // Shows the window, focuses the page and routes key events through the
    // application's event filter.
    void start_filtering()
    {
        ASSERT_TRUE(show_active(window));
        page->setFocus();
        // Installed last, so the events of showing and focusing the window don't pass through it.
        // The fixture owns the returned filter.
        filter = modeman::install_event_filter(qApp);
    }

    // The event goes to the native window, not to the page. The filter acts on key events
    // addressed to windows, and Qt passes what is left over to the focused widget.
    void click(char key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window->windowHandle(), key, modifiers);
    }
    void click(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window->windowHandle(), key, modifiers);
    }

    // Hands key presses (key notation) straight to the mode manager.
    void feed(const char *keys)
    {
        // A count is typed like any other key: "3g" gives two presses, 3 and then g.
        for (const keyutils::KeyInfo &info : keyutils::KeySequence::parse(keys)) {
            const auto event = info.to_event();
            // The answer, whether the key was consumed, is dropped here, and nothing reaches the
            // page on this route.
            manager->handle_event(event.get());
        }
    }

    // Runs a command line as a key binding would; returns the error shown.
    QString run(const QString &line)
    {
        // An error can surface in two ways: thrown by the runner, or shown as a message that the
        // recorder picks up. Both come back as text, and an empty string means the command
        // succeeded. The recorder is created before the command runs so that it catches the
        // messages.
        test::MessageRecorder recorder;
        commands::CommandRunner runner(window->win_id());
        try {
            runner.run(line);
        } catch (const commands::CommandBaseError &e) {
            return e.text();
        }
        return recorder.texts(MessageLevel::error).join('\n');
    }

    // The fixture deletes window and filter itself. The page belongs to the window, and manager is
    // only borrowed from modeman::instance().
    keyinput_test::TestWindow *window = nullptr;
    PageWidget *page = nullptr;
    ModeManager *manager = nullptr;
    modeman::EventFilter *filter = nullptr;
    QStringList changes;
};

// ---------------------------------------------------------------- set-up

TEST_F(ModeManTest, InitCreatesParsersAndRegistersObjects)
{
    const int win_id = window->win_id();
    EXPECT_EQ(objreg::get("mode-manager", objreg::Options::in_window(win_id)), manager);
    // The hint manager is registered for commands only: a plain lookup throws, and the same lookup
    // with from_command set finds it.
    EXPECT_THROW(objreg::get("hintmanager", objreg::Options::in_window(win_id)),
                 objreg::CommandOnlyError);
    objreg::Options from_command = objreg::Options::in_window(win_id);
    from_command.from_command = true;
    EXPECT_EQ(objreg::get("hintmanager", from_command), manager->hintmanager());
    EXPECT_EQ(manager->mode(), KeyMode::normal);
    EXPECT_EQ(manager->prev_mode(), KeyMode::normal);
    EXPECT_EQ(manager->win_id(), win_id);

    // Caret is the one row that joins passthrough with counts and logging, so no column can be
    // derived from another. Insert, passthrough, command and prompt mode don't log their keys.
    const struct
    {
        KeyMode mode;
        const char *parser_class;
        bool passthrough;
        bool counts;
        bool logs;
    } table[] = {
        {KeyMode::normal, "tarn::keyinput::NormalKeyParser", false, true, true},
        {KeyMode::hint, "tarn::keyinput::HintKeyParser", false, false, true},
        {KeyMode::insert, "tarn::keyinput::CommandKeyParser", true, false, false},
        {KeyMode::passthrough, "tarn::keyinput::CommandKeyParser", true, false, false},
        {KeyMode::command, "tarn::keyinput::CommandKeyParser", true, false, false},
        {KeyMode::prompt, "tarn::keyinput::CommandKeyParser", true, false, false},
        {KeyMode::yesno, "tarn::keyinput::CommandKeyParser", false, false, true},
        {KeyMode::caret, "tarn::keyinput::CommandKeyParser", true, true, true},
        {KeyMode::set_mark, "tarn::keyinput::RegisterKeyParser", false, false, true},
        {KeyMode::jump_mark, "tarn::keyinput::RegisterKeyParser", false, false, true},
        {KeyMode::record_macro, "tarn::keyinput::RegisterKeyParser", false, false, true},
        {KeyMode::run_macro, "tarn::keyinput::RegisterKeyParser", false, false, true},
    };
    // Catches a parser that was added to the manager without a row in the table.
    EXPECT_EQ(manager->parsers().size(), int(std::size(table)));
    for (const auto &row : table) {
        const keyinput::BaseKeyParser *parser = manager->parser(row.mode);
        // Stops the test here, since the checks below dereference the pointer.
        ASSERT_NE(parser, nullptr) << name(row.mode).toStdString();
        // metaObject() is virtual, so the base class pointer still yields the class of the actual
        // object.
        EXPECT_STREQ(parser->metaObject()->className(), row.parser_class);
        EXPECT_EQ(parser->mode(), row.mode);
        EXPECT_EQ(parser->win_id(), win_id);
        EXPECT_EQ(parser->passthrough(), row.passthrough) << name(row.mode).toStdString();
        EXPECT_EQ(parser->supports_count(), row.counts) << name(row.mode).toStdString();
        EXPECT_EQ(parser->do_log(), row.logs) << name(row.mode).toStdString();
    }
    // register_ is a value of the enum but no mode to be in: it has no parser, and LeaveErrors
    // shows that entering it throws.
    EXPECT_EQ(manager->parser(KeyMode::register_), nullptr);
}

// A window that registers itself but has no mode manager.
class BareWindow : public QWidget, public objreg::WindowInterface
{
public:
    explicit BareWindow(int id) : m_id(id), m_registry(new objreg::ObjectRegistry(this))
    {
        objreg::window_registry().insert(objreg::window_key(id), this);
    }
    // The registry is global and was given a pointer to this object, so the entry must go before
    // the object does.
    ~BareWindow() override { objreg::window_registry().remove(objreg::window_key(m_id)); }
    objreg::ObjectRegistry *registry() const override { return m_registry; }

private:
    int m_id;
    objreg::ObjectRegistry *m_registry;
};

// There are three outcomes: a full window gives its manager, an unknown id fails at the window
// registry, and a registered window without a manager gives UnavailableError. The command
// environment doesn't pass that last error on but answers normal mode.
TEST_F(ModeManTest, InstanceErrors)
{
    EXPECT_EQ(&modeman::instance(window->win_id()), manager);
    EXPECT_THROW(modeman::instance(100000), objreg::RegistryUnavailableError);
    const int bare_id = objreg::next_window_id();
    BareWindow bare(bare_id);
    try {
        modeman::instance(bare_id);
        // Reached only if instance() returned instead of throwing.
        ADD_FAILURE();
    } catch (const modeman::UnavailableError &e) {
        EXPECT_EQ(e.text(), "ModeManager is not initialized yet.");
    }
    // Commands see normal mode there.
    EXPECT_EQ(commands::environment().current_mode(bare_id), KeyMode::normal);
}

// ---------------------------------------------------------------- entering and leaving

TEST_F(ModeManTest, EnterAndLeave)
{
    modeman::enter(window->win_id(), KeyMode::insert, "test");
    EXPECT_EQ(manager->mode(), KeyMode::insert);
    EXPECT_EQ(commands::environment().current_mode(window->win_id()), KeyMode::insert);
    manager->enter(KeyMode::insert, "again");  // ignored
    modeman::leave(window->win_id(), KeyMode::insert, "test");
    EXPECT_EQ(manager->mode(), KeyMode::normal);
    // Just two entries, so entering the current mode a second time emits nothing. Entering insert
    // from normal doesn't report normal as left either.
    EXPECT_EQ(changes, (QStringList{"entered insert", "left insert normal"}));
}

TEST_F(ModeManTest, OverridingAMode)
{
    manager->enter(KeyMode::hint);
    changes.clear();
    // A direct connection runs inside enter(), so mode() is read at the very moment of the signal.
    // A listener to left therefore sees the new mode and has to take the old one from the
    // arguments.
    QObject::connect(manager, &ModeManager::left, [this] {
        EXPECT_EQ(manager->mode(), KeyMode::caret);  // set before the signal
    });
    manager->enter(KeyMode::caret);
    // Replacing hint by caret emits left first and entered second, with no stop at normal in
    // between.
    EXPECT_EQ(changes, (QStringList{"left hint caret", "entered caret"}));
}

TEST_F(ModeManTest, OnlyIfNormal)
{
    manager->enter(KeyMode::caret);
    changes.clear();
    // The third argument makes enter() do nothing unless the current mode is normal. It doesn't
    // throw and emits no signal; once caret is left below, the same call takes effect.
    manager->enter(KeyMode::insert, "click", true);
    EXPECT_EQ(manager->mode(), KeyMode::caret);
    EXPECT_TRUE(changes.isEmpty());

    manager->leave(KeyMode::caret);
    manager->enter(KeyMode::insert, "click", true);
    EXPECT_EQ(manager->mode(), KeyMode::insert);
}

// A prompt that interrupts insert mode remembers it in prev_mode() and goes back to it when it is
// left. A second prompt mode is ignored while the first is active, so it can't overwrite the
// remembered mode.
TEST_F(ModeManTest, PromptsReturnToTheInterruptedInputMode)
{
    manager->enter(KeyMode::insert);
    manager->enter(KeyMode::prompt, "question");
    EXPECT_EQ(manager->prev_mode(), KeyMode::insert);
    manager->enter(KeyMode::yesno, "another question");  // both prompt modes: ignored
    EXPECT_EQ(manager->mode(), KeyMode::prompt);
    manager->leave(KeyMode::prompt, "answered");
    EXPECT_EQ(manager->mode(), KeyMode::insert);
    // The way back leads through normal: the prompt is left for normal, and then insert is entered
    // afresh with its own signal. Listeners see two steps, not one change from prompt to insert.
    EXPECT_EQ(changes, (QStringList{"entered insert", "left insert prompt", "entered prompt",
                                    "left prompt normal", "entered insert"}));
}

// The remembered mode is entered again even when it is normal. Leaving yesno already leads to
// normal, so that step is reported as "left normal normal", and listeners must cope with an old
// and a new mode that are equal.
TEST_F(ModeManTest, PromptsFromNormalReturnToNormal)
{
    manager->enter(KeyMode::yesno);
    EXPECT_EQ(manager->prev_mode(), KeyMode::normal);
    manager->leave(KeyMode::yesno);
    EXPECT_EQ(manager->mode(), KeyMode::normal);
    // Entering normal leaves the current (normal) mode.
    EXPECT_EQ(changes, (QStringList{"entered yesno", "left yesno normal", "left normal normal"}));
}

TEST_F(ModeManTest, PromptsFromOtherModesReturnToNormal)
{
    manager->enter(KeyMode::caret);
    manager->enter(KeyMode::prompt);
    // Caret is not remembered the way insert is, so the prompt ends in normal mode.
    EXPECT_EQ(manager->prev_mode(), KeyMode::normal);
    manager->leave(KeyMode::prompt);
    EXPECT_EQ(manager->mode(), KeyMode::normal);
}

TEST_F(ModeManTest, EnteringNormalLeavesTheCurrentMode)
{
    manager->enter(KeyMode::passthrough);
    manager->enter(KeyMode::normal, "esc");
    EXPECT_EQ(manager->mode(), KeyMode::normal);
    // Entering normal works as a leave of the current mode: there is a left signal but no "entered
    // normal".
    EXPECT_EQ(changes, (QStringList{"entered passthrough", "left passthrough normal"}));
}

TEST_F(ModeManTest, LeaveErrors)
{
    try {
        manager->leave(KeyMode::insert, "test");
        ADD_FAILURE();
    } catch (const modeman::NotInModeError &e) {
        // Leaving a mode other than the current one is an error, and the text names the mode that
        // was asked for.
        EXPECT_EQ(e.text(), "Not in mode insert!");
    }
    // With the third argument set, the same call is silently ignored. Callers use it when the mode
    // may have changed already, as the register parsers do.
    manager->leave(KeyMode::insert, "test", true);
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_THROW(manager->enter(KeyMode::register_), ProgrammingError);
    // The refused enter() must not have changed the mode before it threw.
    EXPECT_EQ(manager->mode(), KeyMode::normal);
}

TEST_F(ModeManTest, LeftGoesToTheMessageBridge)
{
    QSignalSpy bridge(&message::global_bridge(), &message::GlobalMessageBridge::mode_left);
    manager->enter(KeyMode::caret);
    manager->enter(KeyMode::hint);
    manager->leave(KeyMode::hint);
    // Entering caret from normal reports nothing. The two signals come from hint replacing caret
    // and from leaving hint, so both an override and a plain leave reach the bridge.
    ASSERT_EQ(bridge.size(), 2);
    EXPECT_EQ(bridge.at(0).at(0).value<KeyMode>(), KeyMode::caret);
    EXPECT_EQ(bridge.at(1).at(0).value<KeyMode>(), KeyMode::hint);
}

TEST_F(ModeManTest, KeystringsAreReportedWithTheirMode)
{
    QSignalSpy keystrings(manager, &ModeManager::keystring_updated);
    // The count is part of the reported key string but is kept apart from the sequence. After 3g
    // the report says "3g" while the sequence holds only g.
    feed("3g");
    manager->enter(KeyMode::caret);  // overriding normal keeps its key string
    EXPECT_EQ(manager->parser(KeyMode::normal)->sequence().to_string(), "g");
    feed("2");
    manager->leave(KeyMode::caret);  // a lone count is no key string to clear
    EXPECT_EQ(manager->parser(KeyMode::caret)->count(), "2");

    QStringList reported;
    for (const QList<QVariant> &args : keystrings)
        reported << name(args.at(0).value<KeyMode>()) + ":" + args.at(1).toString();
    // There is no entry with an empty string: neither the override of normal nor the leave of
    // caret cleared anything.
    EXPECT_EQ(reported, (QStringList{"normal:3", "normal:3g", "caret:2"}));
}

TEST_F(ModeManTest, LeavingClearsTheKeystring)
{
    // The longer binding makes g a partial match in caret mode, so 3g is still pending when the
    // mode is left.
    bind("caret", {{"gj", "kp-record caret-gj"}});
    manager->enter(KeyMode::caret);
    QSignalSpy keystrings(manager, &ModeManager::keystring_updated);
    feed("3g");
    manager->leave(KeyMode::caret);
    const keyinput::BaseKeyParser *caret = manager->parser(KeyMode::caret);
    EXPECT_TRUE(caret->sequence().is_empty());
    EXPECT_TRUE(caret->count().isEmpty());
    // Two reports come from typing, "3" and "3g", and the third is the empty string sent by the
    // leave. With a pending sequence the count is cleared too, unlike the lone count in the test
    // above.
    ASSERT_EQ(keystrings.size(), 3);
    EXPECT_EQ(keystrings.last().at(0).value<KeyMode>(), KeyMode::caret);
    EXPECT_EQ(keystrings.last().at(1).toString(), "");
}

// ---------------------------------------------------------------- commands

TEST_F(ModeManTest, ModeEnterCommand)
{
    // Refused names and unknown names give different errors. "register" is known but can't be
    // entered by hand, while "register_", the spelling in the enum, and "Insert" with a capital
    // don't exist. A failed command leaves the mode at normal.
    const struct
    {
        const char *line;
        QString error;
        KeyMode mode;
    } cases[] = {
        {"mode-enter insert", "", KeyMode::insert},
        {"mode-enter passthrough", "", KeyMode::passthrough},
        {"mode-enter caret", "", KeyMode::caret},
        {"mode-enter set_mark", "", KeyMode::set_mark},
        {"mode-enter jump_mark", "", KeyMode::jump_mark},
        {"mode-enter record_macro", "", KeyMode::record_macro},
        {"mode-enter run_macro", "", KeyMode::run_macro},
        {"mode-enter normal", "", KeyMode::normal},
        {"mode-enter hint", "Mode hint can't be entered manually!", KeyMode::normal},
        {"mode-enter command", "Mode command can't be entered manually!", KeyMode::normal},
        {"mode-enter yesno", "Mode yesno can't be entered manually!", KeyMode::normal},
        {"mode-enter prompt", "Mode prompt can't be entered manually!", KeyMode::normal},
        {"mode-enter register", "Mode register can't be entered manually!", KeyMode::normal},
        {"mode-enter foo", "Mode foo does not exist!", KeyMode::normal},
        {"mode-enter register_", "Mode register_ does not exist!", KeyMode::normal},
        {"mode-enter Insert", "Mode Insert does not exist!", KeyMode::normal},
    };
    for (const auto &c : cases) {
        // A successful row leaves its mode active, and the next row has to start from normal.
        manager->enter(KeyMode::normal);
        EXPECT_EQ(run(c.line), c.error) << c.line;
        EXPECT_EQ(manager->mode(), c.mode) << c.line;
    }
}

TEST_F(ModeManTest, ModeLeaveCommand)
{
    // The message lists the allowed modes in alphabetical order, register included although it
    // can't be entered.
    EXPECT_EQ(run("mode-leave"),
              "mode-leave: This command is only allowed in "
              "caret/command/hint/insert/jump_mark/passthrough/prompt/record_macro/register/"
              "run_macro/set_mark/yesno mode, not normal.");
    manager->enter(KeyMode::insert);
    changes.clear();
    EXPECT_EQ(run("mode-leave"), "");
    EXPECT_EQ(manager->mode(), KeyMode::normal);
    EXPECT_EQ(changes, QStringList{"left insert normal"});
}

TEST_F(ModeManTest, ClearKeychainCommand)
{
    keyinput::BaseKeyParser *normal = manager->parser(KeyMode::normal);
    feed("2g");
    // The command doesn't pass through the key parser, so only the command itself can have emptied
    // the pending 2g. It drops the count along with the sequence.
    EXPECT_EQ(run("clear-keychain"), "");
    EXPECT_TRUE(normal->sequence().is_empty());
    EXPECT_TRUE(normal->count().isEmpty());
}

// ---------------------------------------------------------------- key events

TEST_F(ModeManTest, BoundKeysAreConsumedAndRun)
{
    start_filtering();
    click('g');
    click('g');
    click('x');
    // The first g is only a partial match and is consumed while the parser waits for more.
    // std::nullopt means that no count was typed.
    EXPECT_EQ(runs(), (QVector<Ran>{{"gg", std::nullopt}, {"x", std::nullopt}}));
    // Neither presses nor releases arrive, so the releases of consumed keys are consumed as well.
    EXPECT_TRUE(page->events.isEmpty());
}

TEST_F(ModeManTest, InsertModePassesUnboundKeysToThePage)
{
    start_filtering();
    click('i');
    EXPECT_EQ(manager->mode(), KeyMode::insert);
    click('g');
    click('x');
    click(Qt::Key_E, Qt::ControlModifier);  // bound in insert mode
    click(Qt::Key_Escape);
    EXPECT_EQ(manager->mode(), KeyMode::normal);
    // The release of i arrives when insert mode is already active, yet it is missing here. Whether
    // a release gets through depends on its press, not on the mode at the time of the release.
    EXPECT_EQ(page->events, (QStringList{"press g", "release g", "press x", "release x"}));
    EXPECT_EQ(runs(), (QVector<Ran>{{"ctrl-e", std::nullopt}}));
}

TEST_F(ModeManTest, ForwardUnboundKeys)
{
    start_filtering();
    // "auto" holds back the plain y but forwards keys with Ctrl, function keys and Space; "all"
    // adds y, and "none" forwards nothing.
    const struct
    {
        const char *setting;
        QStringList events;
    } cases[] = {
        {"auto",
         {"press <Ctrl+x>", "release <Ctrl+x>", "press <F5>", "release <F5>", "press <Space>",
          "release <Space>"}},
        {"all",
         {"press y", "release y", "press <Ctrl+x>", "release <Ctrl+x>", "press <F5>",
          "release <F5>", "press <Space>", "release <Space>"}},
        {"none", {}},
    };
    for (const auto &c : cases) {
        // The window and filter stay the same from row to row, so a changed setting must take
        // effect with the next key.
        set_option("input.forward_unbound_keys", c.setting);
        page->events.clear();
        click('y');
        click(Qt::Key_X, Qt::ControlModifier);
        click(Qt::Key_F5);
        click(Qt::Key_Space);
        EXPECT_EQ(page->events, c.events) << c.setting;
    }
}

// The first x is pressed in normal mode and consumed, so its release stays consumed although
// insert mode would pass it on. The second x is pressed in insert mode and passed, so its release
// is passed too, even in normal mode. The page therefore gets one matching pair and never half of
// one.
TEST_F(ModeManTest, ReleaseOfAConsumedPressStaysConsumed)
{
    start_filtering();
    QTest::keyPress(window->windowHandle(), 'x');
    manager->enter(KeyMode::insert);
    QTest::keyRelease(window->windowHandle(), 'x');
    QTest::keyPress(window->windowHandle(), 'x');
    manager->enter(KeyMode::normal);
    QTest::keyRelease(window->windowHandle(), 'x');
    EXPECT_EQ(page->events, (QStringList{"press x", "release x"}));
    EXPECT_EQ(runs(), (QVector<Ran>{{"x", std::nullopt}}));
}

TEST_F(ModeManTest, ReleaseMatchingIgnoresModifiers)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier, QString());
    // This is what happens when Ctrl goes down while F5 is held. The release must still match the
    // press that was passed on.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_F5, Qt::ControlModifier, QString());
    EXPECT_FALSE(manager->handle_event(&press));
    EXPECT_FALSE(manager->handle_event(&release));
    // A passed press is good for one release. After that the entry is gone, and a release without
    // a remembered press is consumed.
    EXPECT_TRUE(manager->handle_event(&release));  // forgotten
}

// Qt sends ShortcutOverride ahead of a key press to ask whether the key is wanted before shortcuts
// get it. The answer is the same as for the real press, but no command runs and no press is
// remembered.
TEST_F(ModeManTest, ShortcutOverrideIsADryRun)
{
    auto override_event = [](const char *key) {
        const keyutils::KeyInfo info = keyutils::KeySequence::parse(key)[0];
        return QKeyEvent(QEvent::ShortcutOverride, info.key(), info.modifiers(), info.text());
    };
    QKeyEvent x = override_event("x");
    QKeyEvent ctrl_y = override_event("<Ctrl+y>");
    QKeyEvent y = override_event("y");
    EXPECT_TRUE(manager->handle_event(&x));
    EXPECT_FALSE(manager->handle_event(&ctrl_y));
    EXPECT_TRUE(manager->handle_event(&y));  // consumed by "auto"
    EXPECT_TRUE(runs().isEmpty());
    // No release was remembered for the passed override.
    QKeyEvent ctrl_y_release(QEvent::KeyRelease, Qt::Key_Y, Qt::ControlModifier, "y");
    // Had the override been remembered as a passed press, this release would be passed on and the
    // result would be false.
    EXPECT_TRUE(manager->handle_event(&ctrl_y_release));
    QEvent other(QEvent::FocusIn);
    EXPECT_FALSE(manager->handle_event(&other));
}

TEST_F(ModeManTest, RegisterModeByKeys)
{
    RecordingMarks marks;
    // Registered before any key is typed, because the mark is set through this window's
    // "tabbed-browser" object.
    objreg::register_object("tabbed-browser", &marks, objreg::Options::in_window(window->win_id()));
    start_filtering();
    click('m');
    EXPECT_EQ(manager->mode(), KeyMode::set_mark);
    // A special key is no register name, so the mode stays and the next key can still name the
    // register.
    click(Qt::Key_F1);
    EXPECT_EQ(manager->mode(), KeyMode::set_mark);
    click('a');
    EXPECT_EQ(manager->mode(), KeyMode::normal);
    click('m');
    // Escape is bound in this mode and leaves it without setting a mark, so only one call is
    // recorded.
    click(Qt::Key_Escape);
    EXPECT_EQ(manager->mode(), KeyMode::normal);
    EXPECT_EQ(marks.calls, QStringList{"set a"});
    EXPECT_EQ(changes, (QStringList{"entered set_mark", "left set_mark normal", "entered set_mark",
                                    "left set_mark normal"}));
    // An unbound special key is passed on as in any mode.
    EXPECT_EQ(page->events, (QStringList{"press <F1>", "release <F1>"}));
    // The marks object lives on this function's stack, so its entry must go before the test
    // returns.
    objreg::delete_object("tabbed-browser", objreg::Options::in_window(window->win_id()));
}

TEST_F(ModeManTest, MacroRegisterThatChangesTheModeIsNotLeftAgain)
{
    // The hook changes the mode while the register key is still being handled. The parser's own
    // request to leave record_macro comes when insert is already current, and it must neither fail
    // nor end insert mode.
    keyinput::macro_hooks().record_macro = [this](const QString &) {
        manager->enter(KeyMode::insert, "macro");
    };
    keyinput::macro_hooks().run_macro = [](int, const QString &) {};
    start_filtering();
    click('q');
    click('a');
    // The hooks are global and this one captures the fixture, so it must not outlast the test.
    keyinput::macro_hooks() = {};
    EXPECT_EQ(manager->mode(), KeyMode::insert);
}

TEST_F(ModeManTest, DialogsAreNotFiltered)
{
    start_filtering();
    QDialog dialog;
    // Typing into a dialog must work as plain input: x is bound in normal mode, but here it
    // reaches the field and runs nothing.
    auto *field = new PageWidget(&dialog);
    ASSERT_TRUE(show_active(&dialog));
    field->setFocus();
    QTest::keyClick(dialog.windowHandle(), 'x');
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_EQ(field->events, (QStringList{"press x", "release x"}));
}

TEST_F(ModeManTest, FilterLooksOnlyAtKeyEventsForWindows)
{
    start_filtering();
    QKeyEvent x(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
    // A key that isn't consumed passes the application's filter again, this time with the focused
    // widget as receiver. Ignoring events for widgets keeps such a key from being handled twice.
    EXPECT_FALSE(filter->eventFilter(page, &x));
    QEvent focus(QEvent::FocusIn);
    EXPECT_FALSE(filter->eventFilter(window->windowHandle(), &focus));
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_TRUE(filter->eventFilter(window->windowHandle(), &x));
    EXPECT_EQ(runs(), (QVector<Ran>{{"x", std::nullopt}}));
}

TEST_F(ModeManTest, FilterDeactivatesAfterAnError)
{
    start_filtering();
    QKeyEvent f9(QEvent::KeyPress, Qt::Key_F9, Qt::NoModifier, QString());
    // The filter is called directly so that the exception reaches the test. Qt's event delivery
    // doesn't support exceptions passing through it.
    EXPECT_THROW(filter->eventFilter(window->windowHandle(), &f9), ProgrammingError);
    EXPECT_FALSE(filter->is_activated());
    // After the error the filter stays off, so keys go to the page as if there were no filter,
    // even those bound in normal mode.
    click('x');
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_EQ(page->events, (QStringList{"press x", "release x"}));
}

TEST_F(ModeManTest, UninstalledFilterSeesNothing)
{
    start_filtering();
    // This only detaches the filter. The object still exists and is deleted in TearDown().
    filter->uninstall();
    click('x');
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_EQ(page->events, (QStringList{"press x", "release x"}));
}

// ---------------------------------------------------------------- logging

class ModeManLogTest : public ModeManTest
{
protected:
    // The base fixtures are skipped as well, so every test of this class has to call type_secret()
    // before it ends; otherwise TearDown() would run without its set-up.
    void SetUp() override {}  // each test makes its window after choosing flags

    void TearDown() override
    {
        // The flag is global to the application and would otherwise carry over into later tests.
        app::objects().debug_flags.remove("log-sensitive-keys");
        ModeManTest::TearDown();
    }

    // The log lines of typing "secret" in insert mode, then "x" in normal
    // mode.
    QStringList type_secret()
    {
        ModeManTest::SetUp();
        start_filtering();
        click('i');
        // Capturing starts after i, so the lines cover the typed word, the Escape and the x.
        log::LogCapture capture;
        for (char key : QByteArray("secret"))
            click(key);
        // Escape is still typed in insert mode, so it falls under the same logging rule as the
        // word before it.
        click(Qt::Key_Escape);
        click('x');
        return capture.messages();
    }
};

TEST_F(ModeManLogTest, InsertModeKeysAreNotLogged)
{
    const QStringList lines = type_secret();
    // Shows that the keys really arrived; without this, missing log lines would prove nothing.
    EXPECT_TRUE(page->events.contains("press s"));
    EXPECT_FALSE(lines.join('\n').contains("Got key: s")) << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.join('\n').contains("Got key: <Escape>"));
    EXPECT_TRUE(lines.contains("Got key: x (dry_run false)")) << lines.join('\n').toStdString();
}

TEST_F(ModeManLogTest, DebugFlagLogsSensitiveKeys)
{
    // Set before type_secret() creates the window and its manager.
    app::objects().debug_flags.insert("log-sensitive-keys");
    const QStringList lines = type_secret();
    EXPECT_TRUE(lines.contains("Got key: s (dry_run false)")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("Got key: x (dry_run false)"));
}

}  // namespace tarn::test_modeman
