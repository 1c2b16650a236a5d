/*
 * Uses GoogleTest to check how command line words become an Args value, how a pair of Qt versions
 * is judged, and how positional words turn into requests for windows, commands and URLs. The
 * parser cases call parse_args and decode_arguments directly and compare fields or the text of the
 * ArgumentError thrown. The AppPosArgs cases replace the handlers behind app::pos_arg_handlers()
 * with lambdas that write each request down as a string, so the order of requests can be compared
 * as one list. Those handlers are shared state, so the fixture saves them first and puts them back
 * after each test.
 */
#include "app/app.h"
#include "app/args.h"
#include "app/earlyinit.h"
#include "support/messages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextCodec>

#include <gtest/gtest.h>

namespace tarn::test_args {

using app::Args;
using app::parse_args;

TEST(AppArgs, OptionsLandInTheirKeys)
{
    // -s takes two words and may repeat, so "a.b 1" and "c 2" give two pairs. The value -1 is
    // accepted although it starts with a dash. -T takes no value, which leaves ":open foo" as the
    // first positional word, and the empty word after it has to survive because it has a meaning
    // of its own later on.
    const Args args = parse_args({"-B", "/b", "--config-py", "c.py", "-s", "a.b", "1", "-s", "c",
                                  "2", "-r", "sess", "-R", "--target", "tab-bg", "-l", "debug",
                                  "--logfilter", "!js,ipc", "--loglines", "-1", "-d", "--nocolor",
                                  "--qt-arg", "x", "y", "--qt-flag", "f", "-D", "stack", "-T",
                                  ":open foo", "", "example.com"});
    EXPECT_EQ(args.basedir, "/b");
    EXPECT_EQ(args.config_py, "c.py");
    // A fatal check, because the next line indexes element 1 and must not run on a shorter list.
    ASSERT_EQ(args.temp_settings.size(), 2);
    EXPECT_EQ(args.temp_settings[1], qMakePair(QString("c"), QString("2")));
    EXPECT_EQ(args.session, "sess");
    EXPECT_TRUE(args.override_restore);
    EXPECT_EQ(args.target, "tab-bg");
    EXPECT_EQ(args.loglevel, "debug");
    EXPECT_EQ(args.logfilter, "!js,ipc");
    EXPECT_EQ(args.loglines, -1);
    EXPECT_TRUE(args.debug);
    EXPECT_FALSE(args.color);
    // value(0) gives a default pair when the list is empty, so a lost option shows up as a failed
    // comparison and not as an out-of-range access.
    EXPECT_EQ(args.qt_arg.value(0), qMakePair(QString("x"), QString("y")));
    EXPECT_EQ(args.qt_flag, QStringList{"f"});
    EXPECT_EQ(args.debug_flags, QStringList{"stack"});
    EXPECT_TRUE(args.temp_basedir);
    EXPECT_EQ(args.command, QStringList({":open foo", "", "example.com"}));
    EXPECT_FALSE(args.untrusted_args);
}

TEST(AppArgs, Errors)
{
    // The debug flags are taken from the program, so this message follows any change to them. The
    // log categories below are spelled out and must be edited by hand when the list changes.
    const QString flags = app::valid_debug_flags().join(", ");
    struct Case
    {
        QStringList args;
        QString message;
    };
    const Case cases[] = {
        {{"--debug-flag", "nonsense"},
         "argument --debug-flag/-D: Invalid debug flag - valid flags: " + flags},
        {{"--logfilter", "foo"}, "argument --logfilter: Invalid log category foo - valid "
                                 "categories: statusbar, completion, init, url, destroy, modes, "
                                 "webview, misc, mouse, procs, hints, keyboard, commands, "
                                 "signals, downloads, js, qt, ipc, shlexer, save, message, "
                                 "config, sessions, webelem, prompt, network, sql, "
                                 "greasemonkey, extensions"},
        {{"--loglines", "x"}, "argument --loglines: invalid int value: 'x'"},
        {{"--backend", "gecko"},
         "argument --backend: invalid choice: 'gecko' (choose from 'webkit', 'webengine')"},
        {{"--untrusted-args"}, "argument --untrusted-args: must be the last option and followed "
                               "by exactly one URL"},
        {{"--untrusted-args", "a", "b"}, "argument --untrusted-args: must be the last option and "
                                         "followed by exactly one URL"},
        {{"x", "--untrusted-args", "a"}, "argument --untrusted-args: must be the last option and "
                                         "followed by exactly one URL"},
        {{"--json-args", "{nope"}, "argument --json-args: invalid restart record: "},
    };
    for (const Case &c : cases) {
        try {
            parse_args(c.args);
            ADD_FAILURE() << "no error for " << c.args.join(' ').toStdString();
        } catch (const ArgumentError &e) {
            // Only the start is compared, since the --json-args case expects just the fixed part
            // of its message and leaves open what follows it.
            EXPECT_TRUE(e.text().startsWith(c.message)) << e.text().toStdString();
        }
    }
}

TEST(AppArgs, UntrustedArgumentIsNeverAnOption)
{
    // Outside this mode these words could be read as a command, an option with a value, a switch,
    // a window separator and the end of the options. After --untrusted-args each must come out
    // unchanged as the one positional word.
    for (const QString word : {":quit", "--config-py=/tmp/evil.py", "-d", "", "--"}) {
        const Args args = parse_args({"--untrusted-args", word});
        EXPECT_TRUE(args.untrusted_args);
        EXPECT_EQ(args.command, QStringList{word});
        EXPECT_TRUE(args.config_py.isEmpty());
        EXPECT_FALSE(args.debug);
    }
}

TEST(AppArgs, ArgumentsThatAreNoTextAreRefusedNotReplaced)
{
    // The locale codec is global to the process, so the old one is kept and set again at the end.
    // Fixing it to UTF-8 makes the result independent of the machine's locale.
    QTextCodec *saved = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    // The bytes c3 a4 are "ä" in UTF-8. Four words go in and three come out, because the program's
    // name in front is dropped.
    const char *good[] = {"tarnwick", "--basedir", "/tmp/b\xc3\xa4se", "x"};
    EXPECT_EQ(app::decode_arguments(4, good), QStringList({"--basedir", "/tmp/bäse", "x"}));
    // The bytes ff and fe occur nowhere in valid UTF-8, so this word cannot be decoded.
    const char *bad[] = {"tarnwick", "--basedir", "/tmp/x\xff\xfey"};
    try {
        app::decode_arguments(3, bad);
        ADD_FAILURE() << "accepted";
    } catch (const ArgumentError &e) {
        // In the raw string the backslashes are literal: the message shows each undecodable byte
        // as an escape instead of a replacement character.
        EXPECT_EQ(e.text(), R"(argument '/tmp/x\xff\xfey' is not valid text in the locale's encoding (UTF-8))");
    }
    QTextCodec::setCodecForLocale(saved);
}

TEST(AppArgs, RestartRecordOverridesTheCommandLine)
{
    Args original = parse_args({"-B", "/b", "-s", "k", "v", "--debug", "x.org"});
    const QString record =
        QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(original.to_map())).toJson());
    // The record holds basedir "/b", which must win over "/other" although both are given.
    const Args restarted = parse_args({"--basedir", "/other", "--json-args", record});
    EXPECT_EQ(restarted.to_map(), original.to_map());

    // A record with a single key changes that key alone, so basedir still comes from the command
    // line.
    const Args partial = parse_args({"--basedir", "/other", "--json-args", R"({"debug": true})"});
    EXPECT_EQ(partial.basedir, "/other");
    EXPECT_TRUE(partial.debug);
}

TEST(AppQtVersion, Check)
{
    struct Case
    {
        const char *compiled;
        const char *runtime;
        QString fatal;
        QString warning;
    };
    // Both versions must reach 5.12.0: running on 5.15.8 does not help a program compiled against
    // 5.11.3. The compiled version is named only where it differs from the running one. Exactly
    // 5.12.0 passes the minimum but brings the warning, while 5.12.1 brings neither.
    const Case cases[] = {
        {"5.15.8", "5.15.8", {}, {}},
        {"5.12.1", "5.12.1", {}, {}},
        {"5.11.3", "5.11.3", "Fatal error: Qt >= 5.12.0 is required, but 5.11.3 is installed.", {}},
        {"5.11.3", "5.15.8",
         "Fatal error: Qt >= 5.12.0 is required, but 5.15.8 (compiled 5.11.3) is installed.", {}},
        {"5.12.0", "5.12.0", {},
         "Running on Qt 5.12.0. Doing so is unsupported (newer 5.12.x versions are fine)."},
    };
    for (const Case &c : cases) {
        const app::QtVersionCheck result = app::check_qt_version(c.compiled, c.runtime);
        EXPECT_EQ(result.fatal, c.fatal) << c.compiled << " " << c.runtime;
        EXPECT_EQ(result.warning, c.warning) << c.compiled << " " << c.runtime;
    }
}

// Records what positional-argument processing asks of the subsystems.
class AppPosArgs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A reference, so the assignments below change the handlers that process_pos_args will
        // use; the copy in `saved` has to be taken before them.
        auto &handlers = app::pos_arg_handlers();
        saved = handlers;
        handlers.default_target = [] { return QStringLiteral("tab"); };
        handlers.get_window = [this](const QString &target, bool) {
            calls << "window " + target;
            // Window ids count up from 1, which is where the 1 in "command 1 open x" comes from.
            return ++windows;
        };
        handlers.run_command = [this](int win_id, const QString &command) {
            calls << QStringLiteral("command %1 %2").arg(win_id).arg(command);
        };
        handlers.open_url_text = [this](const QString &text, const QString &, const QString &target,
                                        bool) {
            calls << QStringLiteral("url %1 %2").arg(text, target);
            // Returns the latest window id without counting a new one, so opening a URL leaves no
            // "window" entry in the log.
            return windows;
        };
    }
    void TearDown() override { app::pos_arg_handlers() = saved; }

    app::PosArgHandlers saved;
    QStringList calls;
    int windows = 0;
};

TEST_F(AppPosArgs, CommandsUrlsAndWindowSeparators)
{
    app::process_pos_args({":open x", "example.com", "", "other.org"});
    // ":open x" first asks for a window with the default target, gets id 1 and runs without its
    // colon. The empty word asks for a new window, and other.org then goes back to the default
    // target "tab".
    EXPECT_EQ(calls, QStringList({"window tab", "command 1 open x", "url example.com tab",
                                  "window window", "url other.org tab"}));
}

TEST_F(AppPosArgs, IpcTargetAndPrivateWindows)
{
    app::process_pos_args({"", "a.org"}, true, "/", "private-window");
    // An explicit target replaces "window" for the empty word and is passed on with the URL as
    // well.
    EXPECT_EQ(calls, QStringList({"window private-window", "url a.org private-window"}));
    calls.clear();
    app::process_pos_args({"a.org"}, true, "/", "auto");
    // "auto" is not passed on; the default target takes its place.
    EXPECT_EQ(calls, QStringList({"url a.org tab"}));
    calls.clear();
    app::process_pos_args({}, true);
    // With no words at all and the second argument true, one new window is requested.
    EXPECT_EQ(calls, QStringList({"window window"}));
}

TEST_F(AppPosArgs, UntrustedArgumentsAreOnlyUrls)
{
    app::process_pos_args({":spawn rm -rf ~"}, false, QString(), QString(), true);
    // The last argument turns off command handling, so the word reaches the URL handler whole,
    // colon included.
    EXPECT_EQ(calls, QStringList({"url :spawn rm -rf ~ tab"}));

    // An empty one is no address (it would name the working directory).
    calls.clear();
    // Must exist before the calls below, so that it is there when their warnings are sent.
    const test::MessageRecorder messages;
    for (const QString &empty : {QString(), QStringLiteral("  ")})
        app::process_pos_args({empty}, false, QString(), QString(), true);
    EXPECT_TRUE(calls.isEmpty()) << calls.join(", ").toStdString();
    EXPECT_EQ(messages.texts(usertypes::MessageLevel::warning),
              QStringList({"Ignoring an empty address given with --untrusted-args",
                           "Ignoring an empty address given with --untrusted-args"}));
}

}  // namespace tarn::test_args
