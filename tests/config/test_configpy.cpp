// config.py through the real embedded interpreter: scripts in temporary
// directories run on the shipped option catalogue, the errors they leave,
// helper modules beside them, and scripts written from the settings and
// read back.

#include "commands/cmdexc.h"
#include "catalogue_testutil.h"
#include "config/config.h"
#include "config/configcommands.h"
#include "config/configdata.h"
#include "config/configfiles.h"
#include "config/configpy.h"
#include "config/keyconfig.h"
#include "config/statefile.h"
#include "keyinput/keyutils.h"
#include "support/programenv.h"
#include "utils/orderedmap.h"
#include "utils/resources.h"
#include "utils/standarddir.h"
#include "utils/urlmatch.h"
#include "utils/usertypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

#include <memory>
#include <optional>

namespace tarn::test_configpy {

// Each test has its own temporary directory and its own YamlConfig on an autoconfig.yml in it, but
// the store is one instance shared by all of them. A test usually writes a script, runs it with
// run_script() or run_file(), compares the error texts that come back, and reads the settings with
// value_of(). TearDown() empties the store so that the next test can expect options without a
// value.
class ConfigPyTest : public ::testing::Test
{
protected:
    // Other suites of this executable install catalogues of their own; the
    // scripts run on the shipped one, in a fresh store.
    static void SetUpTestSuite()
    {
        // The catalogue is installed before config::init() and init_key_config(), so that the
        // store and the key bindings start out on the shipped options. This happens once for the
        // suite; the work for a single test is in SetUp().
        catalogue_testutil::use_shipped_catalogue();
        test::init_program_environment();
        config::init();
        config::init_key_config();
    }

    void SetUp() override
    {
        // Kept so that TearDown() can put it back; other suites in the same process may have set
        // one.
        m_previous_yaml = configfiles::yaml_config();
        yaml = std::make_unique<configfiles::YamlConfig>(dir.filePath("autoconfig.yml"));
        // The same object is registered in two places, with configfiles and with the store. Both
        // have to be changed together, here and in TearDown().
        configfiles::set_yaml_config(yaml.get());
        config::instance().set_yaml_config(yaml.get());
        // The store outlives the test, so the flag left by an earlier script has to be reset by
        // hand.
        config::instance().yaml_loaded = false;
    }

    void TearDown() override
    {
        // Runs before the members are destroyed, so neither the store nor configfiles is left
        // pointing at `yaml` once it is gone.
        config::Config &store = config::instance();
        store.set_yaml_config(nullptr);
        configfiles::set_yaml_config(m_previous_yaml);
        store.clear();
    }

    // Writes `content` to `name` in the test's directory; its path.
    QString write(const QString &name, const QByteArray &content) const { return write_in(dir.path(), name, content); }

    // Creates missing parent directories, which lets a name like pkg/part.py work, and replaces
    // the content of an existing file. The file is closed when the function returns, so a script
    // can be run from the returned path at once.
    static QString write_in(const QString &directory, const QString &name, const QByteArray &content)
    {
        const QString path = QDir(directory).filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(content);
        return path;
    }

    // Runs a script file; the descriptions of the errors it left.
    static QStringList run_file(const QString &path, bool warn_autoconfig = false)
    {
        // Only ConfigFileErrors is turned into texts; another exception escapes and fails the
        // test. An empty list therefore means that the script ran to its end without leaving an
        // error.
        try {
            configpy::read_config_py(path, false, warn_autoconfig);
        } catch (const configexc::ConfigFileErrors &e) {
            QStringList errors;
            for (const configexc::ConfigErrorDesc &desc : e.errors())
                errors << desc.to_string();
            return errors;
        }
        return {};
    }

    // Uses the name config.py each time, so a second call in the same test replaces the script of
    // the first.
    QStringList run_script(const QByteArray &source, bool warn_autoconfig = false) const
    {
        return run_file(write(QStringLiteral("config.py"), source), warn_autoconfig);
    }

    // The value of "option" or "option@pattern" as text, or "<default>"
    // when the option has no value set there.
    static QString value_of(const QString &spec)
    {
        const QString name = spec.section('@', 0, 0);
        const QString pattern_text = spec.section('@', 1);
        const config::Pattern pattern = pattern_text.isEmpty()
                                            ? config::Pattern()
                                            : config::Pattern(urlmatch::UrlPattern(pattern_text));
        config::Config &store = config::instance();
        // Tested before the text is fetched, so that an option nobody set can be told apart from
        // one set to the same text as its default.
        if (usertypes::is_unset(store.get_obj_for_pattern(name, pattern)))
            return QStringLiteral("<default>");
        return store.get_str(name, pattern);
    }

    // Declared before `yaml`, so it is destroyed after it: the directory still exists while the
    // object that has a path in it goes away.
    QTemporaryDir dir;
    std::unique_ptr<configfiles::YamlConfig> yaml;

private:
    configfiles::YamlConfig *m_previous_yaml = nullptr;
};

// ---- the objects of the script ----------------------------------------------------------

TEST_F(ConfigPyTest, ScriptsSetWhatTheyCanAndCollectTheirErrors)
{
    // Expected only where warn_autoconfig is on and the script does not call load_autoconfig() in
    // either form.
    const QString not_loaded =
        "autoconfig loading not specified: Your config.py should call either `config.load_autoconfig()` "
        "(to load settings configured via the GUI) or `config.load_autoconfig(False)` (to not do so)";
    const QString position_error =
        "While setting 'tabs.position': Invalid value 'foo' - valid values: top, bottom, left, right";
    // Joined with the same | that the script of the directories case puts between configdir and
    // datadir.
    const QString dirs = standarddir::config() + "|" + standarddir::data();
    struct Case
    {
        QString name;
        QByteArray script;
        // Each a prefix of the error at its place; as many as there are.
        QStringList errors;
        // "option" or "option@pattern" -> its text, or "<default>".
        QVector<QPair<QString, QString>> values;
        // Off unless a row asks for it, so the other scripts need not mention autoconfig.yml to
        // run without an error.
        bool warn_autoconfig = false;
        // Removed and written again for each row, so a row that leaves this empty runs without the
        // file.
        QByteArray autoconfig;        // autoconfig.yml, when not empty
        QByteArray sourced;           // sourced.py in the configuration directory
    };
    // The script with the NUL byte gives its length, 27: 25 bytes for the first line, the NUL and
    // a newline. Without the length the text would end at the NUL and leave a valid script. The
    // nesting rows go just past the limit of 100: a dict wrapped 101 times, and a tuple that is
    // one level deep before it is wrapped 100 times. In the sourced row 1/0 ends sourced.py alone,
    // and the outer script still sets tabs.position to left.
    const Case cases[] = {
        {"autoconfig not mentioned: reported, settings apply",
         "c.tabs.position = 'left'\n", {not_loaded}, {{"tabs.position", "left"}}, true},
        {"load_autoconfig(False) is a choice", "config.load_autoconfig(False)\nc.tabs.position = 'left'\n", {},
         {{"tabs.position", "left"}}, true},
        {"load_autoconfig() reads autoconfig.yml",
         "config.load_autoconfig()\nc.tabs.show = 'never'\n", {},
         {{"tabs.position", "right"}, {"tabs.show", "never"}}, true,
         "config_version: 2\nsettings:\n  tabs.position:\n    global: right\n  tabs.show:\n    global: always\n"},
        {"load_autoconfig(False) leaves it", "config.load_autoconfig(load_config=False)\n", {},
         {{"tabs.position", "<default>"}}, true,
         "config_version: 2\nsettings:\n  tabs.position:\n    global: right\n"},
        {"an autoconfig.yml that does not load",
         "config.load_autoconfig()\nc.tabs.show = 'never'\n",
         {"While reading (autoconfig.yml): Can't read config from incompatible newer version"},
         {{"tabs.show", "never"}}, false, "config_version: 3\nsettings: {}\n"},
        {"an invalid value: the script goes on", "c.tabs.position = 'foo'\nc.tabs.show = 'never'\n",
         {position_error}, {{"tabs.position", "<default>"}, {"tabs.show", "never"}}},
        {"binding None",
         "config.bind('<Ctrl-x>', None)\n",
         {"While binding '<Ctrl-x>': Can't bind <Ctrl-x> to None (maybe you want to use "
          "config.unbind('<Ctrl-x>') instead?)"},
         {}},
        {"a pattern that does not parse", "config.set('content.images', False, '*://[')\n",
         {"While setting 'content.images' and parsing pattern: "}, {{"content.images", "<default>"}}},
        {"a key that does not parse", "config.bind('<Ctrl-foo>', 'message-info x')\n",
         {"While binding '<Ctrl-foo>' and parsing key: "}, {}},
        {"an unknown mode", "config.bind('zq', 'message-info x', mode='nomode')\n",
         {"While binding 'zq': Invalid mode nomode!"}, {}},
        {"unbinding what is not bound", "config.unbind('zq')\n",
         {"While unbinding 'zq': Can't find binding 'zq' in normal mode"}, {}},
        {"bind and unbind", "config.bind(',x', 'message-info x')\nconfig.bind('<Ctrl-e>', 'open-editor', "
                            "mode='insert')\nconfig.unbind(',x')\n",
         {}, {{"bindings.commands", "{\"insert\": {\"<Ctrl+e>\": \"open-editor\"}, \"normal\": {}}"}}},
        {"unknown options", "c.foo.bar = 1\nconfig.set('foo.baz', 1)\nconfig.get('foo.qux')\n",
         {"While getting 'foo': No option 'foo'", "While setting 'foo.bar': No option 'foo.bar'",
          "While setting 'foo.baz': No option 'foo.baz'", "While getting 'foo.qux': No option 'foo.qux'"},
         {}},
        {"set and get per pattern",
         "config.set('content.images', False, '*://a.example/*')\n"
         "c.hints.border = str(config.get('content.images', '*://a.example/*'))\n",
         {}, {{"content.images@*://a.example/*", "false"}, {"content.images", "<default>"}, {"hints.border", "False"}}},
        {"a pattern block",
         "with config.pattern('*://example.com/') as p:\n    p.content.images = False\n"
         "    p.content.javascript.enabled = False\n",
         {}, {{"content.images@*://example.com/", "false"}, {"content.javascript.enabled@*://example.com/", "false"},
              {"content.images", "<default>"}}},
        {"a pattern block with a pattern that does not parse",
         "c.tabs.show = 'never'\nwith config.pattern('*://[') as p:\n    p.content.images = False\n"
         "c.tabs.position = 'left'\n",
         {"Unhandled exception - ParseError: "}, {{"tabs.show", "never"}, {"tabs.position", "<default>"}}},
        {"a map changed in place is stored at the end",
         "c.url.searchengines['x'] = 'https://x/?q={}'\nconfig.get('completion.favorite_paths').append('/a')\n",
         {}, {{"completion.favorite_paths", "[\"/a\"]"}}},
        {"an explicit set wins over a copy changed before",
         "d = c.url.searchengines\nd['a'] = 'https://a/{}'\nc.url.searchengines = {'DEFAULT': 'https://d/?q={}'}\n",
         {}, {{"url.searchengines", "{\"DEFAULT\": \"https://d/?q={}\"}"}}},
        {"a copy changed into something invalid",
         "c.url.searchengines['x'] = 'nobraces'\nc.tabs.show = 'never'\n",
         {"While setting 'url.searchengines': Invalid value "}, {{"url.searchengines", "<default>"}, {"tabs.show", "never"}}},
        {"bindings changed in place, then bound",
         "c.bindings.commands['normal'] = {',b': 'message-info b'}\nconfig.bind(',a', 'message-info a')\n", {},
         {{"bindings.commands", "{\"normal\": {\",a\": \"message-info a\", \",b\": \"message-info b\"}}"}}},
        {"a syntax error applies nothing", "c.tabs.position = 'left'\nc.tabs.show = \n",
         {"Unhandled exception - SyntaxError: "}, {{"tabs.position", "<default>"}}},
        {"text that is no UTF-8 does not compile", "c.hints.border = '\xff'\n",
         {"Unhandled exception - SyntaxError: "}, {{"hints.border", "<default>"}}},
        {"a NUL byte", QByteArray("c.tabs.position = 'left'\n\0\n", 27),
         {"Error while compiling: source code string cannot contain null bytes"}, {{"tabs.position", "<default>"}}},
        {"an exception ends the script, what came before stays",
         "c.tabs.position = 'left'\nundefined_name\nc.tabs.show = 'never'\n",
         {"Unhandled exception - NameError: name 'undefined_name' is not defined"},
         {{"tabs.position", "left"}, {"tabs.show", "<default>"}}},
        {"sys.exit() only ends the script", "c.tabs.position = 'left'\nimport sys\nsys.exit(3)\n",
         {"Unhandled exception - SystemExit: 3"}, {{"tabs.position", "left"}}},
        {"values that cannot be stored",
         "config.set('hints.border', len)\nl = []\nl.append(l)\nc.completion.favorite_paths = l\n"
         "c.url.searchengines = {1: 'x'}\nc.hints.border = 10**30\n",
         {"While setting 'hints.border': Invalid value '<built-in function len>' - a value of type "
          "builtin_function_or_method cannot be stored",
          "While setting 'completion.favorite_paths': Invalid value '[[...]]' - nested deeper than 100 levels",
          "While setting 'url.searchengines': Invalid value '{1: 'x'}' - keys must be strings, not int",
          "While setting 'hints.border': Invalid value '1000000000000000000000000000000' - integer out of range"},
         {{"hints.border", "<default>"}}},
        {"values nested deeper than values may be",
         "l = 'x'\nfor _ in range(100000):\n    l = [l]\nc.completion.favorite_paths = l\n"
         "d = 'x'\nfor _ in range(101):\n    d = {'a': d}\nconfig.set('url.searchengines', d)\n"
         "t = ('x',)\nfor _ in range(100):\n    t = (t,)\nc.url.start_pages = t\n"
         "c.tabs.position = 'left'\n",
         {"While setting 'completion.favorite_paths': Invalid value '<list object>' - nested deeper than 100 "
          "levels",
          "While setting 'url.searchengines': Invalid value '{'a': {'a': {'a': {'a': {'a':\u2026' - nested deeper "
          "than 100 levels",
          "While setting 'url.start_pages': Invalid value '(((((((((((((((((((((((((((((\u2026' - nested deeper "
          "than 100 levels"},
         {{"tabs.position", "left"}, {"completion.favorite_paths", "<default>"}}},
        {"text beyond ASCII", "c.hints.border = 'ünï 𝄞 \\u2028 \\\\ \\'\"'\n", {},
         {{"hints.border", "ünï 𝄞 \u2028 \\ '\""}}},
        {"the directories", "c.hints.border = str(config.configdir) + '|' + str(config.datadir)\n", {},
         {{"hints.border", dirs}}},
        {"another thread may not change settings",
         "import threading\nt = threading.Thread(target=lambda: config.set('tabs.show', 'never'))\n"
         "threading.excepthook = lambda args: None\nt.start()\nt.join()\n",
         {}, {{"tabs.show", "<default>"}}},
        {"a sourced script's errors carry its name",
         "config.source('sourced.py')\nc.tabs.position = 'left'\n",
         {"While setting 'tabs.position' (sourced.py): Invalid value 'foo'",
          "Unhandled exception (sourced.py) - ZeroDivisionError: division by zero"},
         {{"tabs.show", "never"}, {"tabs.position", "left"}}, false, {},
         "c.tabs.show = 'never'\nc.tabs.position = 'foo'\n1/0\n"},
        {"a sourced script that is missing", "config.source('missing.py')\n",
         {"Error while reading missing.py (missing.py): No such file or directory"}, {}},
    };
    // config.source() looks up a relative name in the configuration directory, not beside the
    // test's script, so the file has to be written there.
    const QString sourced = QDir(standarddir::config()).filePath("sourced.py");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QFile::remove(dir.filePath("autoconfig.yml"));
        if (!c.autoconfig.isEmpty())
            write("autoconfig.yml", c.autoconfig);
        QFile::remove(sourced);
        if (!c.sourced.isEmpty())
            write_in(standarddir::config(), "sourced.py", c.sourced);
        // Reset for each row, because the check after the run expects the script itself to have
        // set it.
        config::instance().config_py_loaded = false;

        const QStringList errors = run_script(c.script, c.warn_autoconfig);
        // Fatal on purpose: the loop below uses the index of each reported error in the expected
        // list, which has to be as long.
        ASSERT_EQ(errors.size(), c.errors.size()) << errors.join('\n').toStdString();
        for (int i = 0; i < errors.size(); ++i)
            EXPECT_TRUE(errors.at(i).startsWith(c.errors.at(i))) << errors.at(i).toStdString();
        for (const auto &[spec, expected] : c.values)
            EXPECT_EQ(value_of(spec), expected) << spec.toStdString();
        // The flag is expected to be set once a script compiles, even if it raises later: a
        // NameError row expects true, a SyntaxError row false. Looking at the first expected error
        // is enough, because a script that does not compile runs no line that could leave another
        // one.
        const bool compiled = c.errors.isEmpty() || (!c.errors.constFirst().startsWith("Unhandled exception - Syntax")
                              && !c.errors.constFirst().startsWith("Error while compiling"));
        EXPECT_EQ(config::instance().config_py_loaded, compiled);
        // The rows share one store, so a value left here would break the next row that expects
        // <default>.
        config::instance().clear();
    }
    // This file lies outside the temporary directory, so nothing else in the test removes the one
    // from the last row.
    QFile::remove(sourced);
}

TEST_F(ConfigPyTest, UnhandledExceptionsComeWithTheirTraceback)
{
    try {
        // Called directly and not through run_file(), which reduces each error to its text and
        // drops the traceback.
        configpy::read_config_py(write("config.py", "def f():\n    raise ValueError('bad')\n\nf()\n"));
        FAIL() << "no error";
    } catch (const configexc::ConfigFileErrors &e) {
        EXPECT_EQ(e.basename(), "config.py");
        ASSERT_EQ(e.errors().size(), 1);
        const configexc::ConfigErrorDesc &desc = e.errors().first();
        EXPECT_EQ(desc.to_string(), "Unhandled exception - ValueError: bad");
        EXPECT_TRUE(desc.traceback.startsWith("Traceback (most recent call last):")) << desc.traceback.toStdString();
        EXPECT_TRUE(desc.traceback.contains("config.py\", line 4")) << desc.traceback.toStdString();
        EXPECT_TRUE(desc.traceback.endsWith("ValueError: bad")) << desc.traceback.toStdString();
        EXPECT_TRUE(e.text().startsWith("Errors occurred while reading config.py:\n  Unhandled exception"));
    }
    // With `raising`, the exception itself escapes.
    try {
        configpy::read_config_py(write("other.py", "c.tabs.position = 'left'\n[][1]\n"), true);
        FAIL() << "no error";
    } catch (const configpy::ScriptError &e) {
        // ScriptError holds type, message and traceback separately, whereas ConfigFileErrors joins
        // the first two into one description.
        EXPECT_EQ(e.exception_type(), "IndexError");
        EXPECT_EQ(e.text(), "list index out of range");
        EXPECT_TRUE(e.traceback().contains("other.py\", line 2")) << e.traceback().toStdString();
    }
    EXPECT_EQ(value_of("tabs.position"), "left");
}

TEST_F(ConfigPyTest, AnInterruptEndsTheScriptAsAnError)
{
    // With a null new action sigaction() only reads, so this records the handler without changing
    // it.
    struct sigaction before {};
    ::sigaction(SIGINT, nullptr, &before);
    const QString marker = dir.filePath("running");
    // The main thread is busy in the script, so the signal has to come from another one. The
    // script creates the marker file as a sign that it is running; a SIGINT sent earlier could
    // arrive while the process still has its former handler.
    std::thread interrupter([marker] {
        // Off the main thread, which runs the script: no event loop here.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The wait is bounded, so a script that never creates the marker cannot keep join()
        // waiting for ever. After 30 seconds the signal is sent all the same.
        while (!QFile::exists(marker) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(::getpid(), SIGINT);
    });
    // The loop is plain Python, so the interpreter gets to look for signals between its steps. It
    // ends by itself after 60 seconds; if the interrupt were lost, the test would fail on the
    // missing error and not hang.
    const QStringList errors = run_script("c.tabs.position = 'left'\n"
                                          "open(r'" + QFile::encodeName(marker) + "', 'w').close()\n"
                                          "import time\n"
                                          "end = time.monotonic() + 60\n"
                                          "while time.monotonic() < end:\n    pass\n");
    // Joined before the first ASSERT, which returns from the function on failure: destroying a
    // thread that is still joinable terminates the program.
    interrupter.join();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().startsWith("Unhandled exception - KeyboardInterrupt")) << errors.first().toStdString();
    EXPECT_EQ(value_of("tabs.position"), "left");

    // The handler from before is back, and the next script runs as usual.
    struct sigaction after {};
    ::sigaction(SIGINT, nullptr, &after);
    // A handler left over from the script run would take over Ctrl+C for the rest of the process.
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    // The short sleep gives an interrupt still pending from the first run a chance to show up as
    // an error here.
    EXPECT_EQ(run_script("c.tabs.position = 'right'\nimport time\ntime.sleep(0.01)\n"), QStringList{});
    EXPECT_EQ(value_of("tabs.position"), "right");
}

TEST_F(ConfigPyTest, UnreadableFilesAreReportedWithTheirName)
{
    EXPECT_EQ(run_file(dir.filePath("my.py")),
              QStringList{"Error while reading my.py: No such file or directory"});
    // The path is a directory. Only the number of errors is checked, not the text.
    EXPECT_EQ(run_file(dir.path()).size(), 1);
}

TEST_F(ConfigPyTest, ObjectsKeptPastTheRunAreRefused)
{
    // The interpreter lives on between runs, and so does its builtins module. That makes it a
    // place where a script can leave objects for the next one.
    EXPECT_EQ(run_script("import builtins\nbuiltins.kept_config = config\nbuiltins.kept_c = c\n"), QStringList());
    // Both objects are tried. The error from kept_c is caught inside the script, the one from
    // kept_config is not, so exactly one is reported. Each stored name is deleted before or right
    // after its use, so later scripts do not find them.
    const QStringList errors = run_script("import builtins\nk = builtins.kept_config\ndel builtins.kept_config\n"
                                          "try:\n    builtins.kept_c.tabs.show = 'never'\nexcept RuntimeError:\n"
                                          "    pass\nfinally:\n    del builtins.kept_c\n"
                                          "k.set('tabs.show', 'never')\n");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first(), "Unhandled exception - RuntimeError: config.py has finished running; its config "
                              "object is no longer usable");
    // Covers kept_c as well: had its assignment gone through without an exception, the script
    // would have reported nothing about it, but the value would be set.
    EXPECT_EQ(value_of("tabs.show"), "<default>");
}

// ---- modules beside the script ------------------------------------------------------

TEST_F(ConfigPyTest, HelperModulesAreImportedFreshOnEveryRun)
{
    // A second directory, apart from the fixture's, so that a script in `dir` can find these
    // modules only if the earlier run left something behind.
    QTemporaryDir scripts;
    write_in(scripts.path(), "helper.py", "VALUE = 'one'\n");
    write_in(scripts.path(), "pkg/__init__.py", "");
    write_in(scripts.path(), "pkg/part.py", "VALUE = 'uno'\n");
    const QString script = write_in(scripts.path(), "config.py",
                                    "import helper, pkg.part\nc.hints.border = helper.VALUE + pkg.part.VALUE\n");
    EXPECT_EQ(run_file(script), QStringList());
    EXPECT_EQ(value_of("hints.border"), "oneuno");

    // Neither the directory nor the modules are left behind.
    const QString other = write(QStringLiteral("other.py"),
                                "import sys\nc.hints.border = str(any('helper' in m or m.startswith('pkg') "
                                "for m in sys.modules)) + str(sys.path[0] == '" + scripts.path().toUtf8() + "')\n"
                                "import helper\n");
    // other.py stores its two answers before it tries the import, so they can be read although the
    // import fails. The first False says that no helper or pkg module is still loaded, the second
    // that the scripts directory is not at the front of sys.path.
    const QStringList errors = run_file(other);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first(), "Unhandled exception - ModuleNotFoundError: No module named 'helper'");
    EXPECT_EQ(value_of("hints.border"), "FalseFalse");

    // Changed helpers (the same size, at once) are read anew by
    // :config-source.
    write_in(scripts.path(), "helper.py", "VALUE = 'two'\n");
    // Python compares modification time and size to decide whether cached bytecode is current.
    // 'uno' and 'dos' are equally long and written within moments, so a cache kept from the first
    // run could pass as up to date.
    write_in(scripts.path(), "pkg/part.py", "VALUE = 'dos'\n");
    // This module did not exist in the first run. A directory listing remembered by the import
    // system would miss it.
    write_in(scripts.path(), "pkg/new.py", "VALUE = '!'\n");
    write_in(scripts.path(), "config.py",
             "import helper, pkg.part, pkg.new\nc.hints.border = helper.VALUE + pkg.part.VALUE + pkg.new.VALUE\n");
    config::ConfigCommands commands;
    // The second argument is the one for clearing the settings first; here it is off.
    commands.config_source(script, false);
    EXPECT_EQ(value_of("hints.border"), "twodos!");
    // The scripts directory belongs to the user, so running a script must not add files to it.
    EXPECT_FALSE(QDir(scripts.path()).exists("__pycache__")) << "bytecode written beside the script";
}

// ---- :config-source -----------------------------------------------------------------------

TEST_F(ConfigPyTest, ConfigSourceReportsAllErrorsAndKeepsWhatWasSet)
{
    config::ConfigCommands commands;
    // Two kinds of error in one script: the invalid value is recorded and the script goes on, the
    // unknown name ends it. Both have to appear in the message, in this order.
    const QString script = write("config.py", "c.tabs.show = 'never'\nc.tabs.position = 'foo'\nnope\n");
    // Not touched by the script, so it can only disappear through the clearing asked for below.
    config::instance().set_obj("hints.border", "1px");
    try {
        commands.config_source(script, true);
        FAIL() << "no error";
    } catch (const commands::CommandError &e) {
        // The command reports one CommandError for the whole script, with each error indented on a
        // line of its own.
        EXPECT_EQ(e.text(), "Errors occurred while reading config.py:\n"
                            "  While setting 'tabs.position': Invalid value 'foo' - valid values: top, bottom, "
                            "left, right\n"
                            "  Unhandled exception - NameError: name 'nope' is not defined");
    }
    EXPECT_EQ(value_of("tabs.show"), "never");
    EXPECT_EQ(value_of("hints.border"), "<default>") << "--clear";
    // No warning about autoconfig.yml for a sourced script.
    write("config.py", "c.tabs.show = 'always'\n");
    // An error would be thrown and fail the test here, so coming back at all shows that the
    // missing load_autoconfig() call was not reported.
    commands.config_source(script, false);
    EXPECT_EQ(value_of("tabs.show"), "always");
}

// Settings changed by commands and not yet written reach autoconfig.yml
// although the script reads that file again.
TEST_F(ConfigPyTest, ConfigSourceKeepsChangesNotYetSaved)
{
    write("autoconfig.yml", "config_version: 2\nsettings:\n  tabs.show:\n    global: never\n"
                            "  hints.border:\n    global: 1px solid red\n");
    const QString script = write("config.py", "config.load_autoconfig()\n");
    EXPECT_EQ(run_file(script), QStringList());
    // Loading the file must not count as a change, or the checks below could not tell the
    // commands' changes from what was read.
    EXPECT_FALSE(yaml->is_dirty());

    config::Config &store = config::instance();
    // save=true also hands the change to `yaml`, but nothing is written before save(). Until then
    // the file on disk still has tabs.show as never and knows nothing of tabs.position.
    store.set_str("tabs.position", "left", std::nullopt, /*save=*/true);
    EXPECT_TRUE(store.unset("tabs.show", /*save=*/true));
    config::ConfigCommands commands;
    // The script loads autoconfig.yml again, and the pending changes have to win over it:
    // tabs.position stays left, tabs.show stays unset although the file says never, and
    // hints.border comes from the file.
    commands.config_source(script, false);
    EXPECT_EQ(value_of("tabs.position"), "left");
    EXPECT_EQ(value_of("tabs.show"), "<default>");
    EXPECT_EQ(value_of("hints.border"), "1px solid red");

    // Writes the merged state. Comparing the end of the file from settings: on shows that
    // tabs.show is gone and the two others are there in name order.
    yaml->save();
    QFile file(dir.filePath("autoconfig.yml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.endsWith("settings:\n"
                              "  hints.border:\n    global: 1px solid red\n"
                              "  tabs.position:\n    global: left\n"))
        << text.toStdString();
}

// An exception raised while the values the script changed in place are
// taken is recorded like the script's own.
TEST_F(ConfigPyTest, ErrorsWhileTakingChangedValuesAreRecorded)
{
    // Appending the Bad object works. It fails only when the changed list is converted after the
    // script's last line, since that needs to iterate over it, so tabs.position has already been
    // set by then.
    const QStringList errors = run_script("class Bad(list):\n"
                                          "    def __iter__(self):\n"
                                          "        raise ValueError('cannot iterate')\n"
                                          "c.zoom.levels.append(Bad())\n"
                                          "c.url.searchengines['x'] = 'https://x/?q={}'\n"
                                          "c.tabs.position = 'left'\n");
    ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
    // The text names the option and not the script, because no line of the script was running when
    // the exception was raised.
    EXPECT_EQ(errors.first(), "While setting 'zoom.levels' - ValueError: cannot iterate");
    EXPECT_EQ(value_of("zoom.levels"), "<default>");
    EXPECT_EQ(value_of("tabs.position"), "left");
    // One failed conversion must not stop the others: the search engine added in place is still
    // stored. Only its address is looked for, since the map can hold other entries too.
    EXPECT_TRUE(config::instance().get_str("url.searchengines").contains("https://x/?q={}"));

    // A script that breaks what the next run needs (here once) fails that
    // run only.
    EXPECT_EQ(run_script("import importlib\n"
                         "original = importlib.invalidate_caches\n"
                         "def once():\n"
                         "    importlib.invalidate_caches = original\n"
                         "    raise RuntimeError('broken once')\n"
                         "importlib.invalidate_caches = once\n"),
              QStringList());
    // The run calls the replaced invalidate_caches() before the script's first line. That function
    // puts the original back before it raises, so this run fails and the one after it works.
    const QStringList broken = run_script("c.tabs.show = 'never'\n");
    ASSERT_EQ(broken.size(), 1) << broken.join('\n').toStdString();
    EXPECT_EQ(broken.first(), "Unhandled exception - RuntimeError: broken once");
    // The script itself never started, so its only assignment has had no effect.
    EXPECT_EQ(value_of("tabs.show"), "<default>");
    EXPECT_EQ(run_script("c.tabs.show = 'never'\n"), QStringList());
    EXPECT_EQ(value_of("tabs.show"), "never");
}

// ---- writing ----------------------------------------------------------------------------

const char *const header =
    "# Autogenerated config.py\n"
    "#\n"
    "# NOTE: config.py is intended for advanced users who are comfortable\n"
    "# with manually migrating the config file on tarnwick upgrades. If you\n"
    "# prefer, you can also configure tarnwick using the :set/:bind/:config-*\n"
    "# commands without having to write a config.py file.\n"
    "#\n"
    "# Documentation:\n"
    "#   tarn://help/configuring.html\n"
    "#   tarn://help/settings.html\n"
    "\n";

TEST_F(ConfigPyTest, WriterWritesOptionsAndBindings)
{
    const configdata::Option *position = configdata::data().find("tabs.position");
    const configdata::Option *images = configdata::data().find("content.images");
    const configdata::Option *commands = configdata::data().find("bindings.commands");
    // Each entry is a pattern, an option and a value. bindings.commands is listed like any changed
    // option but must not appear as an assignment: the expected text has the bindings only as bind
    // and unbind calls, made from the map below.
    const QVector<configpy::ConfigPyWriter::Entry> options = {
        {std::nullopt, position, "left"},
        {urlmatch::UrlPattern("*://example.com/*"), images, false},
        {std::nullopt, commands, QVariant()},
    };
    // A null command stands for an unbound key. The modes and keys are deliberately not in the
    // expected order, which is normal first, then caret and insert, with ,x before zz inside
    // normal mode.
    const OrderedMap bindings{
        {"insert", QVariant::fromValue(OrderedMap{{"<Ctrl+e>", "open-editor"}})},
        {"normal", QVariant::fromValue(OrderedMap{{"zz", QVariant()}, {",x", "message-info x"}})},
        {"caret", QVariant::fromValue(OrderedMap{{"v", "mode-leave"}})},
    };
    // A global value becomes an assignment to c, a value for a pattern a config.set() call with
    // the pattern as third argument. Bindings name their mode unless it is normal.
    const QString body =
        "# Where the tab bar is shown: top, bottom, left or right.\n"
        "# Type: Position\n"
        "# Valid values:\n"
        "#   - top\n"
        "#   - bottom\n"
        "#   - left\n"
        "#   - right\n"
        "c.tabs.position = 'left'\n"
        "\n"
        "# Whether images on pages are loaded and shown.\n"
        "# Type: Bool\n"
        "config.set('content.images', False, '*://example.com/*')\n"
        "\n"
        "# Bindings for normal mode\n"
        "config.bind(',x', 'message-info x')\n"
        "config.unbind('zz')\n"
        "\n"
        "# Bindings for caret mode\n"
        "config.bind('v', 'mode-leave', mode='caret')\n"
        "\n"
        "# Bindings for insert mode\n"
        "config.bind('<Ctrl+e>', 'open-editor', mode='insert')\n";
    EXPECT_EQ(configpy::ConfigPyWriter(options, bindings, false).text().toStdString(),
              (header +
               QString("# Change the argument to True to still load settings configured via autoconfig.yml\n"
                       "config.load_autoconfig(False)\n\n") +
               body)
                  .toStdString());

    // Commented: "#" before comment lines, "# " before the others, empty
    // lines stay.
    QString commented;
    // The commented text is derived from this plain one, so the two forms are held to the same
    // content apart from the note on autoconfig.yml.
    const QString plain = header + QString("# This is here so configs done via the GUI are still loaded.\n"
                                           "# Remove it to not load settings done via the GUI.\n"
                                           "config.load_autoconfig(True)\n\n") +
                          body;
    // A comment gets a second # without a space, so that # Type: Position becomes ## Type:
    // Position, while code gets # and a space. Removing one leading # and space therefore
    // activates code and leaves comments alone.
    for (const QString &line : plain.split('\n'))
        commented += (line.isEmpty() ? line : line.startsWith('#') ? "#" + line : "# " + line) + "\n";
    // The plain text ends in a newline, so split() yields an empty last piece and the loop adds
    // one newline too many: a\n would become # a\n\n.
    commented.chop(1);
    const QString text = configpy::ConfigPyWriter(options, bindings, true).text();
    EXPECT_EQ(text.toStdString(), commented.toStdString());
    // Written out in full, so that a mistake in the loop above cannot hide the same mistake in the
    // writer.
    EXPECT_TRUE(text.contains("\n# config.load_autoconfig(True)\n"));
    EXPECT_TRUE(text.contains("\n## Type: Position\n"));
}

// Values and patterns may come from pages: whatever they hold, the written
// script sets them again exactly and runs no other code.
TEST_F(ConfigPyTest, WrittenScriptsReadBackToTheSameSettings)
{
    const QString hostile_pattern = "*://x/'); import os; ('";
    // Put between quotes without escaping, this would close the string, add a statement of its own
    // and open a new string, so the result would still parse.
    const QString hostile = "'); import os; os.system('false'); ('";
    config::Config &store = config::instance();
    // Stored texts hold no control characters (the value types refuse
    // them); the next test covers those for the writer alone.
    store.set_obj("hints.border", "it's \"quoted\" \\back\\slash\\ ünï 𝄞 \u2028 \u0085 \u00a0 end\\");
    // Triple quotes of both kinds, a comment sign and a trailing backslash: each of them can end
    // or break a literal that is quoted too simply.
    store.set_obj("content.headers.accept_language", "\"\"\"'''#\\", urlmatch::UrlPattern(hostile_pattern));
    store.set_obj("content.headers.custom", QVariant::fromValue(OrderedMap{{"X-'", "v'\\"}}), urlmatch::UrlPattern(hostile_pattern));
    store.set_obj("content.images", false, urlmatch::UrlPattern(hostile_pattern));
    store.set_obj("content.javascript.enabled", false, urlmatch::UrlPattern("*://example.com/*"), false, true);
    store.set_obj("completion.favorite_paths", QVariantList{"a'b", "c\\d", hostile, "ü"});
    // Here the hostile text is a key as well, and both key and value end in a backslash, which
    // would swallow the closing quote if it were not doubled.
    store.set_obj("url.searchengines",
                  QVariant::fromValue(OrderedMap{{"DEFAULT", "https://d/?q={}"}, {hostile + "\\", "https://x/'{}\\"}}));
    store.set_obj("tabs.position", "left");
    config::key_instance().bind(keyutils::KeySequence::parse("<Ctrl-'>"), hostile + "\\\"", "insert");
    config::key_instance().bind(keyutils::KeySequence::parse("ü"), "message-info ü \\ '", "normal");

    QStringList before;
    // Takes every option, not just those set above, so a value the script sets by mistake shows up
    // as well as one it loses.
    for (const QString &name : store.option_names())
        before << store.values(name).dump(true);
    // Makes sure that there is something to compare; two empty lists would be equal too.
    ASSERT_GT(before.size(), 8);

    const QString path = dir.filePath("written.py");
    config::ConfigCommands commands;
    commands.config_write_py(path, false, false);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // A text that broke out of its quotes, or a value spread over several lines, would start a
    // line in some other way.
    for (const QString &line : text.split('\n')) {
        EXPECT_TRUE(line.isEmpty() || line.startsWith("#") || line.startsWith("c.") ||
                    line.startsWith("config."))
            << line.toStdString();
    }
    EXPECT_TRUE(text.contains("config.set('content.javascript.enabled', False, '*://example.com/*')"))
        << "per-site value the program set itself";

    store.clear();
    // With `raising` on, an exception in the script is thrown and fails the test at once; errors
    // for single settings still arrive in the list.
    const QStringList errors = run_file(path, true);
    EXPECT_EQ(errors, QStringList()) << text.toStdString();
    QStringList after;
    for (const QString &name : store.option_names())
        after << store.values(name).dump(true);
    EXPECT_EQ(after, before);

    // Again: the same file.
    commands.config_write_py(path, true, false);
    // The second argument is now true, because the file already exists. Equal text also shows that
    // the order of the output depends only on the settings, which the script has set again in its
    // own order.
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(again.readAll()), text);
}

// Any text, also what no option accepts, is written as a literal that
// reads back as the same text, and the written script holds nothing but
// plain assignments and calls with literal arguments (checked with
// Python's own parser, by a script of the test).
TEST_F(ConfigPyTest, WrittenLiteralsAreExactForAnyText)
{
    // Built up character by character because the first one is NUL, which would end a text made
    // from a string literal.
    QString controls;
    for (ushort code = 0; code < 0x20; ++code)
        controls += QChar(code);
    // The order matters: the checker below lists the same five texts, and the bindings pick theirs
    // by index. In the last one the x keeps the two surrogates apart, since next to each other
    // they would form a single valid character.
    const QString texts[] = {
        controls,
        QString::fromUtf16(u"\x7f\x85\u2028\u2029\ufeff"),
        "'\"\\'''\"\"\"\\",
        "\n'); import os; os.system('false'); ('\n",
        QString("ünï 𝄞 ") + QChar(0xd800) + "x" + QChar(0xdc00),
    };
    const QString pattern = "*://x/'); import os; ('";
    const configdata::Option *border = configdata::data().find("hints.border");
    QVector<configpy::ConfigPyWriter::Entry> options;
    OrderedMap map;
    QVariantList list;
    // Every text is used as a global value, as a value for a pattern, as key and value of a map
    // and as an element of a list, because each of these is written at a different place in the
    // script.
    for (const QString &text : texts) {
        options.append({std::nullopt, border, text});
        options.append({urlmatch::UrlPattern(pattern), border, text});
        map.insert(text, text);
        list.append(text);
    }
    // A map and a list for an option that holds text: the entries go straight to the writer and
    // not through the store, so no value type refuses them.
    options.append({std::nullopt, border, QVariant::fromValue(map)});
    options.append({std::nullopt, border, list});
    // Even the name of the mode is an arbitrary text, here the one with the import. The null
    // command makes the second entry an unbind call.
    const OrderedMap bindings{
        {texts[3], QVariant::fromValue(OrderedMap{{texts[0], texts[1]}, {texts[2], QVariant()}})}};
    const QString written = dir.filePath("literals.py");
    configpy::ConfigPyWriter(options, bindings, false).write(written);

    // The script spells the difficult characters with chr(), so its expectation does not depend on
    // any escaping. It parses the written file but does not run it, and literal_eval() raises on
    // an argument that is not a plain literal. Positional and keyword arguments go into one list,
    // so a bind call with mode= gives three items. A statement of another kind is recorded as
    // unexpected and spoils the comparison.
    const QByteArray checker = R"py(
import ast
texts = [''.join(map(chr, range(0x20))), chr(0x7f) + chr(0x85) + chr(0x2028) + chr(0x2029) + chr(0xfeff),
         "'" + '"' + chr(92) + "'''" + '"""' + chr(92),
         chr(10) + "'); import os; os.system('false'); ('" + chr(10),
         'ünï ' + chr(0x1d11e) + ' ' + chr(0xd800) + 'x' + chr(0xdc00)]
pattern = "*://x/'); import os; ('"
expected = []
for t in texts:
    expected += [('c.hints.border', t), ('config.set', ['hints.border', t, pattern])]
expected += [('c.hints.border', {t: t for t in texts}), ('c.hints.border', texts)]
expected += [('config.bind', [texts[0], texts[1], texts[3]]), ('config.unbind', [texts[2], texts[3]])]
seen = []
with open(WRITTEN, encoding='utf-8') as f:
    tree = ast.parse(f.read())
for node in tree.body:
    if isinstance(node, ast.Assign) and len(node.targets) == 1:
        seen.append((ast.unparse(node.targets[0]), ast.literal_eval(node.value)))
    elif isinstance(node, ast.Expr) and isinstance(node.value, ast.Call):
        call = node.value
        args = [ast.literal_eval(a) for a in call.args] + [ast.literal_eval(k.value) for k in call.keywords]
        if ast.unparse(call.func) != 'config.load_autoconfig':
            seen.append((ast.unparse(call.func), args))
    else:
        seen.append(('unexpected', ast.dump(node)))
c.hints.border = 'same' if seen == expected else 'different'
if seen != expected:
    raise AssertionError(repr(seen) + ' != ' + repr(expected))
)py";
    // The path is put in front as an assignment, because the checker is a fixed text that only
    // refers to WRITTEN.
    const QString script = write("checker.py", "WRITTEN = '" + written.toUtf8() + "'\n" + checker);
    EXPECT_EQ(run_file(script), QStringList());
    // Shows that the checker got as far as its comparison, beyond having left no error.
    EXPECT_EQ(value_of("hints.border"), "same");
}

TEST_F(ConfigPyTest, DefaultsAreWrittenCommentedOut)
{
    const QString path = dir.filePath("defaults.py");
    config::ConfigCommands commands;
    // The third argument asks for the defaults instead of the changed settings.
    commands.config_write_py(path, false, true);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Code starts with # and a space, and what was a comment, even a bare #, starts with two #.
    for (const QString &line : text.split('\n'))
        EXPECT_TRUE(line.isEmpty() || line.startsWith("# ") || line.startsWith("##")) << line.toStdString();
    EXPECT_TRUE(text.contains("\n# c.tabs.position = 'top'\n"));
    EXPECT_TRUE(text.contains("\n# config.bind('o', 'set-cmd-text -s :open')\n")) << "default bindings";
    // The default bindings appear as single bind calls, so the option that holds them must not be
    // written a second time as one large map.
    EXPECT_FALSE(text.contains("bindings.default"));
    // In name order.
    EXPECT_LT(text.indexOf("c.aliases = "), text.indexOf("c.tabs.position = "));
    EXPECT_LT(text.indexOf("c.tabs.position = "), text.indexOf("c.url.searchengines = "));
    // Nothing runs, and nothing changes.
    EXPECT_EQ(run_file(path), QStringList());
    // Running the file succeeds because it is all comments; a line left active would make its
    // option count as customised, even with the default as its value.
    for (const QString &name : config::instance().option_names())
        EXPECT_FALSE(config::instance().values(name).is_customized()) << name.toStdString();
}

TEST_F(ConfigPyTest, ThePythonVersionIsKnown)
{
    // Not anchored at the end, because the version text may go on after the three numbers.
    EXPECT_TRUE(configpy::python_version().contains(QRegularExpression("^3\\.\\d+\\.\\d+")))
        << configpy::python_version().toStdString();
}

}  // namespace tarn::test_configpy
