/*
 * Exercises how commands are declared, registered and run. Most tests build a command whose
 * handler copies what it receives into a Calls record, run it for window 0, and compare the record
 * or the messages shown. The tests that share a fixture get thrown command errors back as "raised:
 * " texts, and the global environment is put back after each of them. Fake tabs, browsers and
 * windows enter themselves in the object registries, so a command that asks for its window or tab
 * finds known objects; such a window must exist while the command runs.
 */
#include "commands/command.h"
#include "support/messages.h"
#include "utils/objreg.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <climits>

namespace tarn::test_command {

using commands::ArgType;
using commands::Command;
using commands::CommandCall;
using commands::CommandDecl;
using usertypes::ClickTarget;
using usertypes::CommandValue;
using usertypes::JsWorld;
using usertypes::KeyMode;
using usertypes::MessageLevel;

// Records the values a handler received.
struct Calls
{
    // Stays 0 when a run fails before its handler, which is how the tests tell a refused command
    // from one that ran.
    int count = 0;
    // Holds only the parameters named to recording(). A later run overwrites the same keys, so a
    // value read here comes from the latest run that reached the handler.
    QHash<QString, QVariant> values;
    QObject *receiver = nullptr;
};

// Starts a declaration whose handler fills `calls`. The handler keeps a reference to `calls` but
// its own copy of `params`, so the record must outlive every run of the command, while the list
// passed in may be a temporary.
CommandDecl recording(const QString &name, Calls &calls, const QStringList &params)
{
    return commands::declare(name, [&calls, params](const CommandCall &call) {
        ++calls.count;
        for (const QString &param : params)
            calls.values.insert(param, call.value(param));
        calls.receiver = call.receiver();
    });
}

// Returns the text of the ProgrammingError that building throws, or an empty string if the build
// succeeds. Since the error cases expect non-empty texts, a declaration that is wrongly accepted
// shows up as a mismatch.
QString build_error(const CommandDecl &decl)
{
    try {
        Command::build(decl);
    } catch (const ProgrammingError &e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}

TEST(CmdDeclare, NamesAndFlags)
{
    Calls calls;
    // Each chained call such as short_flag() applies to the parameter declared just before it, so
    // 'T' belongs to target.
    const auto command = Command::build(recording("tab_close", calls, {})
                                            .flag("next_", ArgType::boolean(), false)
                                            .flag("print_", ArgType::boolean(), false)
                                            .flag("output_messages", ArgType::boolean(), false)
                                            .flag("target", ArgType::text(), QString())
                                            .short_flag('T')
                                            .pos("url", ArgType::text())
                                            .opt("other_thing", ArgType::integer(), 0)
                                            .hide());
    EXPECT_EQ(command->name(), "tab-close");
    // The long flag drops a trailing underscore and turns inner ones into dashes, and the short
    // flag is the first letter: next_ gives --next and -n, output_messages gives --output-messages
    // and -o.
    EXPECT_EQ(command->opt_args().value("next_"), qMakePair(QString("--next"), QString("-n")));
    EXPECT_EQ(command->opt_args().value("print_"), qMakePair(QString("--print"), QString("-p")));
    EXPECT_EQ(command->opt_args().value("output_messages"),
              qMakePair(QString("--output-messages"), QString("-o")));
    // Only target is listed, because the boolean flags take no value.
    EXPECT_EQ(command->flags_with_args(), QStringList({"--target", "-T"}));
    // An assertion that ends the test, since first() on an empty list would be undefined. The
    // optional integer other_thing does not count as a positional argument here.
    ASSERT_EQ(command->pos_args().size(), 1);
    EXPECT_EQ(command->pos_args().first(), qMakePair(QString("url"), QString("url")));

    // An explicit name replaces the one that would be derived from foo_bar.
    const auto named = Command::build(commands::declare("foo_bar", [](const CommandCall &) {})
                                          .name("something-else"));
    EXPECT_EQ(named->name(), "something-else");
}

TEST(CmdDeclare, Errors)
{
    // The handler is never called, because each declaration below already fails while it is built.
    auto handler = [](const CommandCall &) {};
    struct Case
    {
        CommandDecl decl;
        QString message;
    };
    // Each entry breaks one rule and must give exactly its message. Two clash cases rest on
    // derived letters: force and file both want -f, and hover wants -h, which collides although
    // the declaration has no other flag, as -h asks for help.
    const Case cases[] = {
        {commands::declare("c", handler).scope("window"),
         "Setting scope without setting instance makes no sense!"},
        {commands::declare("c", handler).modes({KeyMode::normal}).not_modes({KeyMode::insert}),
         "Only modes or not_modes can be given!"},
        {commands::declare("c", handler).value("count", CommandValue::count),
         "c: handler has count parameter without default!"},
        {commands::declare("c", handler).param({"x", commands::ParamKind::FlagOnly,
                                                ArgType::text(), QVariant(), false, ""}),
         "c: flag-only parameter x needs a default!"},
        {commands::declare("c", handler).param({"x", commands::ParamKind::Variadic,
                                                ArgType::integer(), QVariant(), false, ""}),
         "c: variadic parameter x must be text!"},
        {commands::declare("c", handler).flag("x", ArgType::boolean(), false).arg_info("x", [] {
             // The lambda is called on the spot, only to build an ArgInfo with a two-letter flag
             // inside the initializer.
             commands::ArgInfo info;
             info.flag = "ab";
             return info;
         }()),
         "Flag 'ab' of parameter x (command c) must be exactly 1 char!"},
        {commands::declare("c", handler).arg_info("foo", commands::ArgInfo()),
         "c has no argument foo!"},
        {commands::declare("c", handler)
             .flag("force", ArgType::boolean(), false)
             .flag("file", ArgType::text(), QString()),
         "c: flag -f of parameter file clashes with another flag!"},
        {commands::declare("c", handler).flag("hover", ArgType::boolean(), false),
         "c: flag -h of parameter hover clashes with another flag!"},
        {commands::declare("c", handler).instance("x", "bogus"), "Invalid scope 'bogus'!"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(build_error(c.decl), c.message);
}

TEST(CmdDeclare, RegistryRefusesDuplicatesAndAddsDeprecatedNames)
{
    // One record serves all commands of this test; the registered ones are never run, so the count
    // at the end comes from the alias alone.
    Calls calls;
    commands::add_command(Command::build(recording("cmd_test_dup", calls, {})));
    try {
        // Building a second command of the same name is fine; it is add_command() that refuses it,
        // comparing the derived name cmd-test-dup.
        commands::add_command(Command::build(recording("cmd_test_dup", calls, {})));
        ADD_FAILURE();
    } catch (const ProgrammingError &e) {
        EXPECT_STREQ(e.what(), "cmd-test-dup is already registered!");
    }
    // The registry outlives the test, so the entry has to be taken out again, or a repeated run in
    // the same process would fail at the first add_command().
    commands::remove_command("cmd-test-dup");
    EXPECT_EQ(commands::find("cmd-test-dup"), nullptr);

    const auto command =
        Command::build(recording("new_name", calls, {}).deprecated_name("old-name"));
    // The alias is a command of its own: it carries the old name and a deprecation text made from
    // the new name, and running it calls the same handler.
    const auto alias = command->deprecated_alias();
    EXPECT_EQ(alias->name(), "old-name");
    EXPECT_EQ(alias->deprecated(), "use new-name instead");
    // Must exist before the run, as it collects the messages shown from then on.
    test::MessageRecorder recorder;
    alias->run(0, {});
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(recorder.texts(MessageLevel::warning),
              QStringList{"old-name is deprecated - use new-name instead"});
}

TEST(CmdDeclare, TakesCountAndPositionInfo)
{
    Calls calls;
    // completion("url") applies to `rest`, the parameter before it, so position 0 has no
    // completion. The count_tab value is what makes the command take a count.
    const auto with_count = Command::build(
        recording("c", calls, {}).pos("a", ArgType::text()).var("rest").completion("url").value(
            "count", CommandValue::count_tab));
    EXPECT_TRUE(with_count->takes_count());
    // Position 0 is `a` and `rest` starts at 1. A variadic parameter answers for all later
    // positions, so 5 still gives the info of `rest`.
    EXPECT_EQ(with_count->get_pos_arg_info(5)->completion, "url");
    EXPECT_TRUE(with_count->get_pos_arg_info(0)->completion.isEmpty());
    const auto without = Command::build(recording("d", calls, {}).pos("a", ArgType::text()));
    EXPECT_FALSE(without->takes_count());
    // Without a variadic parameter, a position after the last declared one has no info at all.
    EXPECT_FALSE(without->get_pos_arg_info(1).has_value());
}

// Runs a command with arguments and returns the messages it showed.
class CmdRun : public ::testing::Test
{
protected:
    // Tests replace hooks in the global environment, some with lambdas that refer to their own
    // locals, so the old hooks must be back before the next test.
    void TearDown() override { commands::environment() = saved; }

    // Runs for window 0 and returns the texts in the order shown. Parse errors arrive as ordinary
    // messages, while errors thrown out of run() are appended with "raised: ", so an expected text
    // also pins down which way the error was reported.
    QStringList run(const Command &command, const QStringList &args,
                    std::optional<int> count = std::nullopt)
    {
        test::MessageRecorder recorder;
        try {
            command.run(0, args, count);
        } catch (const commands::CommandBaseError &e) {
            recorder.messages.append({MessageLevel::error, "raised: " + e.text()});
        }
        return recorder.texts();
    }

    // Copied while the fixture is constructed, before the test body can change anything.
    // Googletest makes a new fixture object for each test, so `calls` starts empty too.
    commands::Environment saved = commands::environment();
    Calls calls;
};

TEST_F(CmdRun, ParserMessages)
{
    // target already gets -t from its first letter, so tab needs a letter of its own; without
    // short_flag('b') the build would fail with a flag clash.
    const auto command = Command::build(recording("open", calls, {"url"})
                                            .pos("url", ArgType::text())
                                            .flag("target", ArgType::text(), QString())
                                            .flag("tab", ArgType::boolean(), false)
                                            .short_flag('b')
                                            .flag("force", ArgType::boolean(), false));
    struct Case
    {
        QStringList args;
        QString message;
    };
    // Unrecognized words are reported in lower case, FOO and Bar as "foo bar". Long options may be
    // shortened as long as one match remains: --ta fits both --target and --tab and is refused.
    const Case cases[] = {
        {{}, "open: The following arguments are required: url"},
        {{"a", "FOO", "Bar"}, "open: Unrecognized arguments: foo bar"},
        {{"a", "--target"}, "open: Argument --target/-t: expected one argument"},
        {{"a", "--force=yes"}, "open: Argument --force/-f: ignored explicit argument 'yes'"},
        {{"a", "--ta", "x"}, "open: Ambiguous option: --ta could match --target, --tab"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(*command, c.args), QStringList{c.message});
    }
    // None of the lines above may have reached the handler.
    EXPECT_EQ(calls.count, 0);

    // GNU conventions: mixed order, grouped switches, attached values, "--".
    EXPECT_TRUE(run(*command, {"-bf", "-tfoo", "x"}).isEmpty());
    // -bf is two switches and -tfoo carries its own value, which leaves x for url.
    EXPECT_EQ(calls.values.value("url"), "x");
    EXPECT_TRUE(run(*command, {"--", "-5"}).isEmpty());
    EXPECT_EQ(calls.values.value("url"), "-5");
    // Even without "--", a negative number counts as an argument and not as an unknown flag.
    EXPECT_TRUE(run(*command, {"-5"}).isEmpty());
    EXPECT_EQ(calls.values.value("url"), "-5");
}

TEST_F(CmdRun, Conversion)
{
    // A one_of type accepts whichever member type fits. For index the choices restrict only the
    // text member, so 5 passes although it is not listed, and the choice first_one is typed as
    // first-one.
    const auto command = Command::build(
        recording("convert", calls, {"target", "index", "world", "zoom", "amount", "rest"})
            .opt("target", ArgType::enumeration<ClickTarget>(), QVariant())
            .flag("index", ArgType::one_of({ArgType::integer(), ArgType::text()}), QVariant())
            .choices({"last", "first_one"})
            .flag("world", ArgType::one_of({ArgType::enumeration<JsWorld>(), ArgType::integer()}),
                  QVariant())
            .flag("zoom", ArgType::floating(), 1.5)
            .flag("amount", ArgType::integer(), 3)
            .short_flag('n')
            .var("rest")
            .star_args_optional());
    struct Case
    {
        QStringList args;
        QString param;
        QVariant expected;  // invalid: an error message is expected instead
        QString message;
    };
    // For world, "user" becomes the enum value, "7" the integer, and "foo" fits neither. Enum
    // names are accepted with dashes only, so tab_bg fails where tab-bg works. 99999999999 is
    // above INT_MAX (2147483647) and gets the overflow message, which does not name the parameter.
    const Case cases[] = {
        {{"tab-bg"}, "target", QVariant::fromValue(ClickTarget::tab_bg), {}},
        {{"tab_bg"}, "target", {},
         "target: Invalid value tab_bg - expected one of: normal, tab, tab-bg, window, hover"},
        {{"-i", "5"}, "index", 5, {}},
        {{"-i", "last"}, "index", "last", {}},
        {{"-i", "first-one"}, "index", "first-one", {}},
        {{"-i", "foo"}, "index", {}, "index: Invalid value foo - expected one of: last, first-one"},
        {{"-w", "user"}, "world", QVariant::fromValue(JsWorld::user), {}},
        {{"-w", "7"}, "world", 7, {}},
        {{"-w", "foo"}, "world", {}, "world: Invalid value foo"},
        {{"-z", "2.25"}, "zoom", 2.25, {}},
        {{"-z", "x"}, "zoom", {}, "zoom: Invalid float value x"},
        {{"-n", "x"}, "amount", {}, "amount: Invalid int value x"},
        {{"-n", "99999999999"}, "amount", {},
         "Numeric argument is too large for internal int representation."},
        {{}, "amount", 3, {}},  // not given: the default, unconverted
        {{}, "zoom", 1.5, {}},
        {{"normal", "a", "b c"}, "rest", QStringList({"a", "b c"}), {}},
        {{}, "rest", QStringList(), {}},
    };
    for (const Case &c : cases) {
        // Assigning keeps the object the handler refers to and clears the count and values of the
        // case before, which the checks below depend on.
        calls = Calls();
        const QStringList messages = run(*command, c.args);
        // Validity picks the branch. An empty QStringList is still a valid QVariant, so the case
        // without any `rest` words is checked as a success.
        if (c.expected.isValid()) {
            EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
            EXPECT_EQ(calls.values.value(c.param), c.expected) << c.args.join(' ').toStdString();
        } else {
            // Conversion errors are thrown out of run(), unlike the parser's messages, hence the
            // "raised: ".
            EXPECT_EQ(messages, QStringList{"raised: " + c.message});
            EXPECT_EQ(calls.count, 0);
        }
    }
}

TEST_F(CmdRun, PrerequisitesComeBeforeConversion)
{
    // Stands in for the mode lookup, ignoring the window id, so that the test needs no window.
    commands::environment().current_mode = [](int) { return KeyMode::normal; };
    const auto command = Command::build(recording("answer", calls, {})
                                            .pos("number", ArgType::integer())
                                            .modes({KeyMode::yesno, KeyMode::prompt}));
    // The argument would also fail the integer conversion, so getting the mode message shows that
    // the mode is checked first. The modes are listed as prompt/yesno although declared the other
    // way round.
    EXPECT_EQ(run(*command, {"not-a-number"}),
              QStringList{"raised: answer: This command is only allowed in prompt/yesno mode, "
                          "not normal."});
    // The enumerator needs its underscore because `register` is a C++ keyword; the message shows
    // the name without it.
    commands::environment().current_mode = [](int) { return KeyMode::register_; };
    const auto caret = Command::build(recording("c", calls, {}).modes({KeyMode::caret}));
    EXPECT_EQ(run(*caret, {}),
              QStringList{"raised: c: This command is only allowed in caret mode, not register."});

    const auto webkit = Command::build(
        recording("old", calls, {}).backend(usertypes::Backend::QtWebKit));
    EXPECT_EQ(run(*webkit, {}), QStringList{"raised: old: Only available with QtWebKit backend."});
    // All three commands share this record, so 0 means that none of them ran.
    EXPECT_EQ(calls.count, 0);
}

TEST_F(CmdRun, HelpOpensTheCommandsPage)
{
    QStringList opened;
    // Collects the address in place of opening a page.
    commands::environment().open_help = [&](const QString &url) { opened << url; };
    const auto command =
        Command::build(recording("open", calls, {}).pos("url", ArgType::text()));
    // The required url is missing, yet there is no complaint: help ends the parsing before that
    // check.
    EXPECT_TRUE(run(*command, {"-h"}).isEmpty());
    // Help also wins over what follows it, so --bogus is not reported.
    EXPECT_TRUE(run(*command, {"x", "--help", "--bogus"}).isEmpty());
    // One page per run, with the command's name as the anchor.
    EXPECT_EQ(opened, QStringList({"tarn://help/commands.html#open", "tarn://help/commands.html#open"}));
    EXPECT_EQ(calls.count, 0);
    // After "--" it is an argument.
    EXPECT_TRUE(run(*command, {"--", "-h"}).isEmpty());
    EXPECT_EQ(calls.count, 1);
}

TEST(CmdHelpers, CheckExclusiveAndOverflow)
{
    // The two lists are matched by position; one set flag is allowed.
    EXPECT_NO_THROW(commands::check_exclusive({true, false, false}, {"a", "b", "c"}));
    try {
        commands::check_exclusive({true, false, true}, {"a", "b", "c"});
        ADD_FAILURE();
    } catch (const commands::CommandError &e) {
        // The message lists all the flags of the group, including -b, which was not set.
        EXPECT_EQ(e.text(), "Only one of -a/-b/-c can be given!");
    }
    // INT_MAX is the last value that fits. The cast to qlonglong comes before the addition below,
    // because INT_MAX + 1 computed as int would overflow.
    EXPECT_NO_THROW(commands::check_overflow(qlonglong(INT_MAX), "int"));
    EXPECT_THROW(commands::check_overflow(qlonglong(INT_MAX) + 1, "int"), commands::CommandError);
    EXPECT_NO_THROW(commands::check_overflow(qlonglong(INT_MAX) + 1, "int64"));
    // 1e19 is passed as a double, since it lies above the largest 64-bit signed integer, about
    // 9.22e18.
    EXPECT_THROW(commands::check_overflow(1e19, "int64"), commands::CommandError);
    EXPECT_EQ(commands::capitalize("the FOLLOWING"), "The following");
}

// A window with a tabbed browser of N tabs, registered as window `id`.
class TestTab : public QObject, public objreg::TabInterface
{
public:
    explicit TestTab(int id, QObject *parent) : QObject(parent), m_id(id)
    {
        // The registry is a child of the tab and goes away with it. The tab enters itself as
        // "tab", the name a command declared with instance("tab", "tab") asks for.
        m_registry = new objreg::ObjectRegistry(this);
        m_registry->insert("tab", this);
    }
    int tab_id() const override { return m_id; }
    objreg::ObjectRegistry *registry() const override { return m_registry; }
    QUrl url() const override { return QUrl("https://example.com/"); }
    QString title() const override { return "Example"; }

private:
    int m_id;
    objreg::ObjectRegistry *m_registry;
};

// A browser whose tabs are found by their index in `tabs`. Lookups use QVector::value(), which
// gives a null pointer for an index out of range, so an empty browser has no current tab and a
// position past the end has none either.
class TestBrowser : public QObject, public objreg::TabbedBrowserInterface
{
public:
    using QObject::QObject;
    bool is_shutting_down() const override { return false; }
    objreg::TabInterface *current_tab() const override { return tabs.value(current); }
    int tab_count() const override { return tabs.size(); }
    objreg::TabInterface *tab_at(int index) const override { return tabs.value(index); }

    // Does not own the tabs; they are created as children of the browser.
    QVector<TestTab *> tabs;
    // Zero-based, unlike the counts a user gives, which start at 1.
    int current = 0;
};

class TestWindow : public QWidget, public objreg::WindowInterface
{
public:
    // The QWidget base is complete before the members, so `this` can already be the parent of the
    // registry. The window enters the global registry last, when its own entries are in place.
    TestWindow(int id, int tab_count) : m_id(id), m_registry(new objreg::ObjectRegistry(this))
    {
        browser = new TestBrowser(this);
        // A second registry beside the window's own, which maps each tab id as text, "0", "1" and
        // so on, to its tab.
        auto *tab_registry = new objreg::ObjectRegistry(this);
        for (int i = 0; i < tab_count; ++i) {
            browser->tabs << new TestTab(i, browser);
            tab_registry->insert(QString::number(i), browser->tabs.last());
        }
        m_registry->insert("tabbed-browser", browser);
        m_registry->insert("tab-registry", tab_registry);
        m_registry->insert("thing", this);
        objreg::window_registry().insert(objreg::window_key(m_id), this);
    }
    // Runs before the QWidget base deletes the children, so the window can no longer be looked up
    // once its browser and registries start to go away.
    ~TestWindow() override { objreg::window_registry().remove(objreg::window_key(m_id)); }
    objreg::ObjectRegistry *registry() const override { return m_registry; }

    // Owned by the window as its child; public so that tests can choose the current tab.
    TestBrowser *browser;

private:
    int m_id;
    objreg::ObjectRegistry *m_registry;
};

TEST_F(CmdRun, SpecialValues)
{
    // The id has to be 0, the window that run() passes to each command.
    TestWindow window(0, 3);
    // Not the first tab, so that falling back to the current tab can be told apart from a count of
    // 1, which means tabs[0].
    window.browser->current = 1;
    const auto command =
        Command::build(recording("special", calls, {"count", "win_id", "tab", "count_tab"})
                           .instance("thing", "window")
                           .value("count", CommandValue::count, 1)
                           .value("win_id", CommandValue::win_id)
                           .value("tab", CommandValue::cur_tab)
                           .value("count_tab", CommandValue::count_tab));
    // Tabs arrive as QObject pointers inside a QVariant; a missing tab reads as null.
    auto tab = [](const QVariant &value) { return value.value<QObject *>(); };

    EXPECT_TRUE(run(*command, {}).isEmpty());
    EXPECT_EQ(calls.receiver, &window);
    // Without a count, the number falls back to its declared default 1, while count_tab falls back
    // to the current tab, tabs[1], and not to the first one.
    EXPECT_EQ(calls.values.value("count"), 1);
    EXPECT_EQ(calls.values.value("win_id"), 0);
    EXPECT_EQ(tab(calls.values.value("tab")), window.browser->tabs[1]);
    EXPECT_EQ(tab(calls.values.value("count_tab")), window.browser->tabs[1]);

    // Count n selects tabs[n - 1], so 1 gives tabs[0] and 3 gives tabs[2]. With three tabs, 0 and
    // 4 select nothing; the command still runs and its handler gets null.
    const struct
    {
        int count;
        QObject *expected;
    } cases[] = {{1, window.browser->tabs[0]}, {3, window.browser->tabs[2]}, {0, nullptr},
                 {4, nullptr}};
    for (const auto &c : cases) {
        EXPECT_TRUE(run(*command, {}, c.count).isEmpty());
        EXPECT_EQ(calls.values.value("count"), c.count);
        EXPECT_EQ(tab(calls.values.value("count_tab")), c.expected) << c.count;
    }
    // As a count, INT_MAX itself is already refused, while check_overflow accepts it for a plain
    // int.
    EXPECT_EQ(run(*command, {}, INT_MAX),
              QStringList{"raised: Numeric argument is too large for internal int "
                          "representation."});
}

// A window without tabs (commands given at start before any address) gives
// the handler no tab, so that it says what it misses; a window closed before
// its command ran (a timer outliving it) fails the command.
TEST_F(CmdRun, WindowsWithoutTabsAndClosedWindows)
{
    const auto with_tabs = Command::build(recording("with-tabs", calls, {"tab", "count_tab"})
                                              .value("tab", CommandValue::cur_tab)
                                              .value("count_tab", CommandValue::count_tab));
    const auto on_window = Command::build(recording("on-window", calls, {}).instance("thing", "window"));
    const auto on_tab = Command::build(recording("on-tab", calls, {}).instance("tab", "tab"));
    {
        // The inner block destroys the window while the three commands live on, which gives the
        // closed-window half of the test.
        TestWindow window(0, 0);
        EXPECT_TRUE(run(*with_tabs, {}).isEmpty());
        EXPECT_EQ(calls.count, 1);
        EXPECT_EQ(calls.values.value("tab").value<QObject *>(), nullptr);
        EXPECT_EQ(calls.values.value("count_tab").value<QObject *>(), nullptr);
        // Null is acceptable for a value but not for a receiver: this command is called on the tab
        // itself, so it fails before its handler and the count goes from 1 to 2 only through
        // on_window.
        EXPECT_EQ(run(*on_tab, {}), QStringList{"raised: No WebView available yet!"});
        EXPECT_TRUE(run(*on_window, {}).isEmpty());
        EXPECT_EQ(calls.count, 2);
    }
    // Whatever a command needs, be it tab values, the window or a tab as receiver, the missing
    // window is reported in the same way.
    for (const Command *command : {with_tabs.get(), on_window.get(), on_tab.get()})
        EXPECT_EQ(run(*command, {}), QStringList{"raised: Window 0 was closed"}) << command->name().toStdString();
    // Asking for a tab by count does not change the error.
    EXPECT_EQ(run(*with_tabs, {}, 2), QStringList{"raised: Window 0 was closed"});
    EXPECT_EQ(calls.count, 2);
}

TEST(CmdBuiltins, MessageCommands)
{
    // Needed before the lookups below, which dereference the result of find() directly.
    commands::init_registry();
    test::MessageRecorder recorder;
    // The count of 2 repeats the message, hence two "hello" entries below.
    commands::find("message-info")->run(0, {"hello"}, 2);
    commands::find("message-warning")->run(0, {"careful"});
    commands::find("message-error")->run(0, {"<b>bad</b>"});
    // The extra parentheses keep the macro from splitting the expected value at the commas between
    // template arguments. The markup in the error text must come through unchanged.
    EXPECT_EQ(recorder.messages,
              (QVector<QPair<MessageLevel, QString>>{{MessageLevel::info, "hello"},
                                                     {MessageLevel::info, "hello"},
                                                     {MessageLevel::warning, "careful"},
                                                     {MessageLevel::error, "<b>bad</b>"}}));
    // An assertion, because the next line dereferences the result.
    ASSERT_NE(commands::find("debug-log-capacity"), nullptr);
    EXPECT_TRUE(commands::find("debug-log-capacity")->debug());
    try {
        // -5 reaches the command as its argument rather than as a flag, and the command's own
        // check then throws out of run().
        commands::find("debug-log-capacity")->run(0, {"-5"});
        ADD_FAILURE();
    } catch (const commands::CommandError &e) {
        EXPECT_EQ(e.text(), "Can't set a negative log capacity!");
    }
    try {
        commands::find("debug-log-filter")->run(0, {"foo"});
        ADD_FAILURE();
    } catch (const commands::CommandError &e) {
        // Compares only the start, so the list of categories can change without breaking the test.
        EXPECT_TRUE(e.text().startsWith("Invalid log category foo - valid categories: "));
    }
}

}  // namespace tarn::test_command
