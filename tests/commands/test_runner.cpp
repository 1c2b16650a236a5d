#include "commands/runners.h"
#include "support/messages.h"
#include "utils/clipboard.h"
#include "utils/loghandlers.h"
#include "utils/objreg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::test_runner {

using commands::ArgType;
using commands::Command;
using commands::CommandCall;
using commands::CommandDecl;
using commands::CommandRunner;
using usertypes::KeyMode;
using usertypes::MessageLevel;

using Words = std::vector<std::string>;

Words words(const QStringList &list)
{
    Words result;
    for (const QString &word : list)
        result.push_back(word.toStdString());
    return result;
}

// A tab with a URL and a title; counts how often the URL is read.
class Tab : public QObject, public objreg::TabInterface
{
public:
    using QObject::QObject;

    int tab_id() const override { return 0; }
    objreg::ObjectRegistry *registry() const override { return nullptr; }
    QUrl url() const override
    {
        ++url_reads;
        return current_url;
    }
    QString title() const override { return current_title; }

    QUrl current_url;
    QString current_title;
    mutable int url_reads = 0;
};

class TabbedBrowser : public QObject, public objreg::TabbedBrowserInterface
{
public:
    using QObject::QObject;

    bool is_shutting_down() const override { return false; }
    objreg::TabInterface *current_tab() const override { return tab; }
    int tab_count() const override { return 1; }
    objreg::TabInterface *tab_at(int index) const override { return index == 0 ? tab : nullptr; }

    Tab *tab = new Tab(this);
};

// A window with its registry holding the tabbed browser, registered in
// the window registry under its id while it exists.
class Window : public QObject, public objreg::WindowInterface
{
public:
    explicit Window(int win_id) : m_key(objreg::window_key(win_id))
    {
        objreg::register_object(QStringLiteral("tabbed-browser"), browser,
                                objreg::Options::in_registry(m_registry));
        objreg::window_registry().insert(m_key, this);
    }
    ~Window() override { objreg::window_registry().remove(m_key); }

    objreg::ObjectRegistry *registry() const override { return m_registry; }

    TabbedBrowser *browser = new TabbedBrowser(this);

private:
    QString m_key;
    objreg::ObjectRegistry *m_registry = new objreg::ObjectRegistry(this);
};

// Runs lines in window 0 with recording test commands; the current mode is
// `mode`.
class CmdRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The recording stand-ins replace the real commands of those names.
        scoped_registry.emplace();
        commands::environment().current_mode = [this](int) { return mode; };
        commands::last_command().clear();
        const auto record = [this](const CommandCall &call) {
            calls << QStringLiteral("%1(%2)").arg(call.command().name(),
                                                  call.list("args").join(QStringLiteral(", ")));
            counts.push_back(call.count());
        };
        auto recording = [&](const QString &name) {
            return commands::declare(name, record).var("args").star_args_optional();
        };
        const CommandDecl decls[] = {
            recording("rec"),
            recording("raw").no_replace_variables(),
            recording("repeat_command"),
            recording("macro_record"),
            recording("macro_run"),
            recording("set_cmd_text"),
            commands::declare("fail",
                              [record](const CommandCall &call) {
                                  record(call);
                                  throw commands::CommandError(QStringLiteral("fail: it failed"));
                              })
                .var("args")
                .star_args_optional(),
            commands::declare("enter_insert",
                              [this, record](const CommandCall &call) {
                                  record(call);
                                  mode = KeyMode::insert;
                              }),
        };
        for (const CommandDecl &decl : decls) {
            auto command = Command::build(decl);
            names << command->name();
            commands::add_command(std::move(command));
        }
    }

    void TearDown() override
    {
        for (const QString &name : names)
            commands::remove_command(name);
        scoped_registry.reset();
        commands::environment() = saved_environment;
        commands::macro_recorder() = saved_recorder;
        commands::last_command().clear();
    }

    // The error text of running `text` without `safely`.
    QString run_error(const QString &text, std::optional<int> count = std::nullopt)
    {
        try {
            runner.run(text, count);
        } catch (const commands::CommandBaseError &e) {
            return e.text();
        }
        return QStringLiteral("<no error>");
    }

    static std::string last(KeyMode mode)
    {
        if (!commands::last_command().contains(mode))
            return "<none>";
        const commands::LastCommand entry = commands::last_command().value(mode);
        return entry.first.toStdString() +
               (entry.second ? " #" + std::to_string(*entry.second) : std::string());
    }

    KeyMode mode = KeyMode::normal;
    CommandRunner runner{0};
    QStringList calls;
    std::vector<std::optional<int>> counts;
    QStringList names;
    test::MessageRecorder messages;
    std::optional<commands::ScopedRegistry> scoped_registry;
    commands::Environment saved_environment = commands::environment();
    std::function<void(const QString &, std::optional<int>)> saved_recorder =
        commands::macro_recorder();
};

TEST_F(CmdRunnerTest, SecretRunsAreNeitherLoggedNorRememberedNorRecorded)
{
    bool secret = true;
    QStringList given;
    auto command = Command::build(
        commands::declare("secret_test",
                          [&given](const CommandCall &call) { given << call.text("value"); })
            .secret_when([&secret] { return secret; })
            .opt("value", ArgType::text(), QVariant()));
    commands::add_command(std::move(command));
    QStringList recorded;
    commands::macro_recorder() = [&recorded](const QString &text, std::optional<int>) {
        recorded << text;
    };
    log::LogCapture capture;
    EXPECT_TRUE(commands::is_secret_line("secret-test hunter2"));
    EXPECT_TRUE(commands::is_secret_line("rec a;;secret-test hunter2"));
    runner.run_safely("secret-test hunter2");
    runner.run_safely("secret-test hunter2 extra");
    runner.run_safely("rec a;;secret-test hunter2");
    EXPECT_EQ(words(given), (Words{"hunter2", "hunter2"}));
    EXPECT_EQ(words(messages.texts(MessageLevel::error)), Words{"secret-test: Invalid arguments"});
    EXPECT_TRUE(recorded.isEmpty());
    EXPECT_EQ(last(KeyMode::normal), "<none>");
    for (const log::LogRecord &record : capture.records())
        EXPECT_FALSE(record.message.contains("hunter2")) << record.message.toStdString();

    secret = false;
    EXPECT_FALSE(commands::is_secret_line("secret-test visible"));
    EXPECT_FALSE(commands::is_secret_line("no-such-command x"));
    runner.run_safely("secret-test visible");
    EXPECT_EQ(recorded, QStringList{"secret-test visible"});
    EXPECT_EQ(last(KeyMode::normal), "secret-test visible");
    commands::remove_command("secret-test");
}

TEST_F(CmdRunnerTest, RunSafelyKeepsTheChainGoing)
{
    runner.run_safely("fail;;rec x");
    EXPECT_EQ(words(calls), (Words{"fail()", "rec(x)"}));
    EXPECT_EQ(words(messages.texts(MessageLevel::error)), Words{"fail: it failed"});
}

TEST_F(CmdRunnerTest, RunWithoutSafelyStopsAtTheFirstError)
{
    EXPECT_EQ(run_error("rec a;;fail;;rec x").toStdString(), "fail: it failed");
    EXPECT_EQ(words(calls), (Words{"rec(a)", "fail()"}));
    EXPECT_TRUE(messages.texts().isEmpty());
}

TEST_F(CmdRunnerTest, NothingRunsWhenALineDoesNotParse)
{
    struct Case
    {
        QString text;
        std::string error;
    };
    const Case cases[] = {
        {"rec a;;bogus b", "bogus: no such command"},
        {"rec a;;;;rec b", "No command given"},
        {"", "No command given"},
        {"  :: ", "No command given"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run_error(c.text).toStdString(), c.error);
        messages.messages.clear();
        runner.run_safely(c.text);
        EXPECT_EQ(words(messages.texts(MessageLevel::error)), Words{c.error});
    }
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(last(KeyMode::normal), "<none>");
}

TEST_F(CmdRunnerTest, CountGoesToEveryCommandOfAChain)
{
    runner.run("rec a;;rec b;;raw", 3);
    runner.run("rec c");
    EXPECT_EQ(words(calls), (Words{"rec(a)", "rec(b)", "raw()", "rec(c)"}));
    EXPECT_EQ(counts, (std::vector<std::optional<int>>{3, 3, 3, std::nullopt}));
}

TEST_F(CmdRunnerTest, LastCommandPerMode)
{
    runner.run_safely("rec a", 2);
    EXPECT_EQ(last(KeyMode::normal), "rec a #2");

    mode = KeyMode::insert;
    runner.run_safely("rec b");
    EXPECT_EQ(last(KeyMode::insert), "rec b");
    EXPECT_EQ(last(KeyMode::normal), "rec a #2");

    // Failed lines are remembered too.
    mode = KeyMode::normal;
    runner.run_safely("fail");
    EXPECT_EQ(last(KeyMode::normal), "fail");
    EXPECT_EQ(run_error("fail", 5).toStdString(), "fail: it failed");
    EXPECT_EQ(last(KeyMode::normal), "fail #5");

    // A line with :repeat-command is not, nor one that did not parse.
    runner.run_safely("repeat-command");
    runner.run_safely("rec c;;repeat-command", 4);
    runner.run_safely("rec d;;bogus");
    EXPECT_EQ(last(KeyMode::normal), "fail #5");

    // The mode is the one before the line ran.
    runner.run_safely("enter-insert", 7);
    EXPECT_EQ(mode, KeyMode::insert);
    EXPECT_EQ(last(KeyMode::normal), "enter-insert #7");
    EXPECT_EQ(last(KeyMode::insert), "rec b");
}

TEST_F(CmdRunnerTest, MacroRecorderHandOff)
{
    QStringList handed;
    commands::macro_recorder() = [&](const QString &text, std::optional<int> count) {
        handed << text + (count ? QStringLiteral(" #%1").arg(*count) : QString());
    };
    struct Case
    {
        KeyMode mode;
        QString text;
        bool handed;
    };
    const Case cases[] = {
        {KeyMode::normal, "rec a", true},
        {KeyMode::normal, "repeat-command", true},
        {KeyMode::normal, "fail", true},
        {KeyMode::normal, "enter-insert", true},
        {KeyMode::normal, "macro-record", false},
        {KeyMode::normal, "macro-run", false},
        {KeyMode::normal, "set-cmd-text", false},
        {KeyMode::normal, "rec a;;set-cmd-text", false},
        {KeyMode::normal, "bogus", false},
        {KeyMode::insert, "rec a", false},
        {KeyMode::command, "rec a", false},
    };
    for (const Case &c : cases) {
        handed.clear();
        mode = c.mode;
        runner.run_safely(c.text, 2);
        EXPECT_EQ(words(handed), c.handed ? Words{c.text.toStdString() + " #2"} : Words{})
            << c.text.toStdString();
    }
}

TEST_F(CmdRunnerTest, NoMacroRecorderInstalled)
{
    commands::macro_recorder() = nullptr;
    runner.run("rec a");
    EXPECT_EQ(words(calls), Words{"rec(a)"});
}

// ---------------------------------------------------------------- variables

class CmdRunnerVariables : public CmdRunnerTest
{
protected:
    void SetUp() override
    {
        CmdRunnerTest::SetUp();
        ASSERT_TRUE(supports_selection()) << "needs an X11 server with a primary selection";
        set_fake_clipboard(std::nullopt);
        tab().current_url = QUrl("https://user:secret@example.com:8080/dir/page.html?q=1&r=2#frag");
        tab().current_title = "Some title";
    }

    Tab &tab() { return *window.browser->tab; }

    QStringList replace(const QStringList &args) { return commands::replace_variables(0, args); }

    std::string replace_error(const QStringList &args)
    {
        try {
            replace(args);
        } catch (const commands::CommandError &e) {
            return e.text().toStdString();
        }
        return "<no error>";
    }

    Window window{0};
};

TEST_F(CmdRunnerVariables, Values)
{
    struct Case
    {
        QString url;
        QString arg;
        std::string expected;
    };
    const QString url = tab().current_url.toString();
    const Case cases[] = {
        {url, "{url}", "https://user@example.com:8080/dir/page.html?q=1&r=2#frag"},
        {url, "{url:pretty}", "https://user@example.com:8080/dir/page.html?q=1&r=2#frag"},
        {url, "{url:domain}", "https://example.com:8080"},
        {url, "{url:auth}", "user:secret@"},
        {url, "{url:scheme}", "https"},
        {url, "{url:username}", "user"},
        {url, "{url:password}", "secret"},
        {url, "{url:host}", "example.com"},
        {url, "{url:port}", "8080"},
        {url, "{url:path}", "/dir/page.html"},
        {url, "{url:query}", "q=1&r=2"},
        {url, "{title}", "Some title"},
        {url, "x{url:host}:{url:port}y", "xexample.com:8080y"},
        {"https://example.org/ä", "{url}", "https://example.org/%C3%A4"},
        {"https://example.org/ä", "{url:pretty}", "https://example.org/ä"},
        {"https://example.org/ä", "{url:domain}", "https://example.org"},
        {"https://example.org/ä", "{url:auth}", ""},
        {"https://example.org/ä", "{url:port}", ""},
        {"ftp://anon@example.net/", "{url:auth}", "anon:@"},
        // Escaped variables and other braces.
        {url, "{{url}}", "{url}"},
        {url, "{{url:host}} {{title}}", "{url:host} {title}"},
        {url, "{foo} {{foo}} {url {}", "{foo} {{foo}} {url {}"},
    };
    for (const Case &c : cases) {
        tab().current_url = QUrl(c.url);
        EXPECT_EQ(words(replace({c.arg})), Words{c.expected}) << c.arg.toStdString();
    }
}

TEST_F(CmdRunnerVariables, EachValueIsComputedOncePerCall)
{
    EXPECT_EQ(words(replace({"{url}", "a {url} {url}"})).size(), 2u);
    EXPECT_EQ(tab().url_reads, 1);
    replace({"{url}"});
    EXPECT_EQ(tab().url_reads, 2);
    replace({"{{url}}", "{title}", "{clipboard-x}"});
    EXPECT_EQ(tab().url_reads, 2);

    // The clipboard too: a faked text is returned only once, so a second
    // read would see the real clipboard.
    set_clipboard("real");
    set_fake_clipboard(QStringLiteral("fake"));
    EXPECT_EQ(words(replace({"{clipboard}", "{clipboard}!"})), (Words{"fake", "fake!"}));
    EXPECT_EQ(words(replace({"{clipboard}"})), Words{"real"});
}

TEST_F(CmdRunnerVariables, Clipboard)
{
    set_clipboard("clip text\nline 2");
    set_clipboard("selected", true);
    EXPECT_EQ(words(replace({"{clipboard}", "<{primary}>"})), (Words{"clip text\nline 2", "<selected>"}));

    set_clipboard(" \n ");
    EXPECT_EQ(replace_error({"{clipboard}"}), "Clipboard is empty.");
    EXPECT_EQ(words(replace({"{{clipboard}}"})), Words{"{clipboard}"});
    set_clipboard("", true);
    EXPECT_EQ(replace_error({"{primary}"}), "Primary selection is empty.");
}

TEST_F(CmdRunnerVariables, InvalidUrl)
{
    tab().current_url = QUrl();
    EXPECT_EQ(replace_error({"{url}"}), "Current URL is invalid!");

    const QUrl broken("http://[::1");
    ASSERT_FALSE(broken.isValid());
    ASSERT_FALSE(broken.errorString().isEmpty());
    tab().current_url = broken;
    const std::string expected = "Current URL is invalid (" + broken.errorString().toStdString() + ")!";
    EXPECT_EQ(replace_error({"{url:host}"}), expected);
    EXPECT_EQ(words(replace({"{title}"})), Words{"Some title"});
}

TEST_F(CmdRunnerVariables, ReplacedInTheRunner)
{
    // A value never makes new arguments or commands.
    tab().current_title = "a b;;rec c {url}";
    runner.run("rec {title};;raw {url} {{url}}");
    EXPECT_EQ(words(calls), (Words{"rec(a b;;rec c {url})", "raw({url}, {{url}})"}));
    EXPECT_EQ(tab().url_reads, 0);

    calls.clear();
    tab().current_url = QUrl();
    runner.run_safely("rec {url};;rec x");
    EXPECT_EQ(words(calls), Words{"rec(x)"});
    EXPECT_EQ(words(messages.texts(MessageLevel::error)), Words{"Current URL is invalid!"});
    EXPECT_EQ(run_error("rec {url};;rec y").toStdString(), "Current URL is invalid!");
    EXPECT_EQ(words(calls), Words{"rec(x)"});
}

}  // namespace tarn::test_runner
