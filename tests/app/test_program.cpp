// Runs the real tarnwick binary.
#include "support/databases.h"
#include "support/httpserver.h"
#include "support/testenv.h"
#include "support/xsession.h"
#include "support/x11windows.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

namespace tarn::test_program {

struct Result
{
    // Stays -1 when the program timed out or crashed. A normal exit on Unix gives 0 to 255, so the
    // two cannot be mixed up.
    int exit_code = -1;
    QString out;
    QString err;
};

// Arguments that keep a started program off the network: its first window
// opens about:blank instead of the default start page.
QStringList offline(const QStringList &args)
{
    // The setting goes in front, so the test's own arguments keep their order and its commands
    // stay at the end.
    return QStringList{"--set", "url.start_pages", "[\"about:blank\"]"} + args;
}

// Meant for arguments that make the program end by itself, such as an error or :quit. A program
// that stays open is killed after the timeout and yields exit code -1.
Result run(const QStringList &args, int timeout_ms = 60000)
{
    QProcess process;
    process.start(test::program_path(), offline(args));
    Result result;
    // Also false when the program could not be started at all, so "timed out" covers that case
    // too.
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        // Waits for the killed process to be gone before the QProcess is destroyed.
        process.waitForFinished();
        result.err = "timed out";
        return result;
    }
    // exitCode() means something only after a normal exit; a crash is turned into -1, so a test
    // expecting any real status fails.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

TEST(Program, ArgumentErrorsPrintUsageAndExitWith2)
{
    struct Case
    {
        QStringList args;
        // A part of the expected error text. The lists of valid names are cut off after the first
        // one, so adding a name at the end does not break the test.
        QString message;
    };
    const Case cases[] = {
        {{"--debug-flag", "nonsense"}, "Invalid debug flag - valid flags: debug-exit, "},
        {{"--logfilter", "foo"}, "Invalid log category foo - valid categories: statusbar, "},
        {{"--loglines", "x"}, "argument --loglines: invalid int value: 'x'"},
        {{"--no-such-option"}, "unrecognized arguments: --no-such-option"},
        {{"--untrusted-args"}, "argument --untrusted-args: "},
    };
    for (const Case &c : cases) {
        const Result result = run(c.args);
        EXPECT_EQ(result.exit_code, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(result.err.startsWith("usage: tarnwick [-h]")) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains("tarnwick: error: ")) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(c.message)) << result.err.toStdString();
        // Usage and error belong on standard error; a script reading the output gets nothing.
        EXPECT_TRUE(result.out.isEmpty());
    }
}

TEST(Program, BaseDirectoryThatIsNoTextIsRefused)
{
    QTemporaryDir tmp;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The expected message names the encoding, so the locale is fixed here and not taken from
    // whoever runs the tests.
    env.insert("LC_ALL", "C.UTF-8");
    process.setProcessEnvironment(env);
    // Only a shell can hand over bytes that are no UTF-8.
    process.start("/bin/sh", {"-c", R"sh(exec "$0" --basedir "$1/b$(printf '\377')" --no-err-windows :quit)sh",
                              test::program_path(), tmp.path()});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 2) << err.toStdString();
    // The bad byte is shown escaped, so the message itself remains valid text.
    EXPECT_TRUE(err.contains(R"(/b\xff' is not valid text in the locale's encoding (UTF-8))"))
        << err.toStdString();
    // The refusal has to come before anything is created: neither the odd name nor a substitute
    // for it may appear in the parent directory.
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty())
        << "another directory was used";
}

TEST(Program, HelpAndVersion)
{
    const Result help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.contains("--basedir BASEDIR, -B BASEDIR"));
    // --untrusted-args is a known option, as the argument errors above show, but the help leaves
    // it out.
    EXPECT_FALSE(help.out.contains("untrusted"));

    const Result version = run({"--version", "--temp-basedir"});
    EXPECT_EQ(version.exit_code, 0) << version.err.toStdString();
    EXPECT_TRUE(version.out.contains("\ntarnwick v" TARNWICK_VERSION "\n")) << version.out.toStdString();
    // Only the major version of the engine is fixed; the remaining numbers depend on the installed
    // library.
    EXPECT_TRUE(version.out.contains(QRegularExpression("Backend: QtWebEngine 5\\.\\d+\\.\\d+, based on Chromium \\d+\\.")))
        << version.out.toStdString();
    EXPECT_TRUE(version.out.contains(QStringLiteral("Qt: ") + qVersion()));
    EXPECT_TRUE(version.out.contains("libyaml: 0."));
    EXPECT_TRUE(version.out.contains("SQLite: 3."));
    EXPECT_TRUE(version.out.contains("Python (config.py): 3."));
    EXPECT_TRUE(version.out.contains("Platform plugin: "));
    EXPECT_TRUE(version.out.contains("\nPaths:\ncache: ")) << version.out.toStdString();
    // The three lines are matched as one string, which also checks their order. The uptime is cut
    // after the minutes, so any run shorter than a minute matches.
    EXPECT_TRUE(version.out.contains("\nAutoconfig loaded: yes\nConfig.py: no config.py was loaded\nUptime: 0:00:"))
        << version.out.toStdString();

    // A config.py that was read is named.
    QTemporaryDir basedir;
    QDir(basedir.path()).mkpath("config");
    const QString script = QDir(basedir.path()).filePath("config/config.py");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // load_autoconfig(False) is what turns the "Autoconfig loaded" line below from yes to no.
    file.write("config.load_autoconfig(False)\nc.tabs.position = 'left'\n");
    file.close();
    const Result with_script = run({"--version", "--basedir", basedir.path()});
    EXPECT_EQ(with_script.exit_code, 0) << with_script.err.toStdString();
    EXPECT_TRUE(with_script.out.contains(QStringLiteral("\nAutoconfig loaded: no\nConfig.py: %1 has been loaded\n").arg(script)))
        << with_script.out.toStdString();
}

TEST(Program, FatalStartErrorsWithoutErrorWindows)
{
    QTemporaryDir tmp;
    // A plain file that is used further down as the parent of a base directory.
    QFile file(tmp.path() + "/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const Result webkit = run({"--no-err-windows", "--temp-basedir", "--backend", "webkit"});
    // Errors of the environment at the start end with 4, while wrong arguments end with 2.
    EXPECT_EQ(webkit.exit_code, 4);
    EXPECT_TRUE(webkit.err.contains("The QtWebKit backend is not available"));
    EXPECT_TRUE(webkit.err.contains("Exiting because of --no-err-windows."));

    // Private browsing asked for by the target or by the setting; the
    // temporary base directory is removed on the way out.
    for (const QStringList &private_browsing :
         {QStringList{"--target", "private-window"},
          QStringList{"--set", "content.private_browsing", "true"}}) {
        // The pattern below takes everything up to the next blank as the path, so --nocolor keeps
        // colour codes out of it.
        const Result single = run(QStringList{"--no-err-windows", "--temp-basedir", "--debug",
                                              "--nocolor", "--qt-flag", "single-process"} +
                                  private_browsing);
        EXPECT_EQ(single.exit_code, 4) << single.err.toStdString();
        EXPECT_TRUE(single.err.contains("title: Cannot start in private mode"));
        EXPECT_TRUE(single.err.contains(
            "Private windows are unavailable with the single-process process model."))
            << single.err.toStdString();
        const QRegularExpressionMatch match =
            QRegularExpression("Base directory: (\\S+tarnwick-basedir-\\S+)").match(single.err);
        // Without this check captured(1) would be empty, and the next line would look at the wrong
        // directory.
        ASSERT_TRUE(match.hasMatch()) << single.err.toStdString();
        EXPECT_FALSE(QDir(match.captured(1)).exists()) << "temporary base directory left behind";
    }

    // "file" is no directory, so "file/base" cannot be created, not even by root. A directory
    // without write permission would not stop root.
    const Result basedir = run({"--no-err-windows", "--basedir", tmp.path() + "/file/base"});
    EXPECT_EQ(basedir.exit_code, 4);
    EXPECT_TRUE(basedir.err.contains("Failed to create directory")) << basedir.err.toStdString();
}

// Starts the program with a window and closes it again; returns its log.
QString run_window(QProcess &process, const QStringList &args)
{
    // The process still runs when this returns, and the caller has to end it. The returned log is
    // what was on standard error so far; reading takes it out of the buffer, so a later read gives
    // just the rest and tests put both parts together.
    process.start(test::program_path(), offline(args));
    // The ASSERT macros return without a value and cannot be used in a function that returns a
    // string, hence EXPECT.
    EXPECT_TRUE(process.waitForStarted());
    // Windows are counted by process, so those of tests running at the same time do not disturb.
    const bool shown = tarn::test::wait_until(
        [&] { return tarn::test::x11_window_count_of(process.processId()) == 1; }, 30000);
    // The text after << is evaluated only on failure, so a successful check takes nothing away
    // from the log read below.
    EXPECT_TRUE(shown) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardError());
}

void close_window(QProcess &process)
{
    // The call returns how many windows it closed. With its single window gone the program has to
    // end by itself, with status 0; a test that expects another status closes the window directly
    // and calls finish().
    EXPECT_EQ(tarn::test::x11_close_windows_of(process.processId()), 1);
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

TEST(Program, StartupCommandsRunInTheFirstWindow)
{
    QProcess process;
    // The middle argument is a chain of two commands whose second part does not exist. With
    // --json-logging a log record is one JSON object on a line, which the loop below relies on.
    const QString log = run_window(process, {"--temp-basedir", "--no-err-windows", "--debug",
                                             "--json-logging", ":message-info hello",
                                             ":message-error a;;bogus", ":message-warning x"});
    close_window(process);
    // The log was read in two parts; they are joined before splitting, so a line cut in two by the
    // first read is whole again.
    const QString all = log + QString::fromUtf8(process.readAllStandardError());
    QStringList messages;
    for (const QString &line : all.split('\n', Qt::SkipEmptyParts)) {
        // A line that is no JSON object gives an empty object. Its values are undefined, neither
        // condition below holds, and the line is passed over.
        const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
        // Level 10 is debug, so this keeps information, warnings and errors.
        if (record.value("name") == "message" && record.value("levelno").toInt() > 10)
            messages << record.value("levelname").toString() + " " + record.value("message").toString();
        if (record.value("name") == "commands" && record.value("message").toString().startsWith("command called:"))
            messages << record.value("message").toString();
    }
    // There is no "command called" entry for message-error: the unknown second part makes the
    // whole chain fail before its first part runs. The next command still runs.
    EXPECT_EQ(messages, QStringList({"command called: message-info ['hello'] (count=None)",
                                     "INFO hello", "ERROR bogus: no such command",
                                     "command called: message-warning ['x'] (count=None)",
                                     "WARNING x"}))
        << all.toStdString();
}

TEST(Program, TempBasedirWindowClosesCleanly)
{
    QProcess process;
    const QString log =
        run_window(process, {"--temp-basedir", "--no-err-windows", "--debug", "--nocolor"});
    const QRegularExpressionMatch match =
        QRegularExpression("Base directory: (\\S+tarnwick-basedir-\\S+)").match(log);
    ASSERT_TRUE(match.hasMatch()) << log.toStdString();
    const QString basedir = match.captured(1);
    // Seen to exist while the program runs, so its absence after closing means that it was
    // removed.
    EXPECT_TRUE(QDir(basedir + "/config").exists());

    close_window(process);
    EXPECT_FALSE(QDir(basedir).exists()) << "temporary base directory left behind";
}

TEST(Program, QuitCommandEndsTheProgram)
{
    const Result quit = run({"--temp-basedir", "--no-err-windows", ":quit"});
    EXPECT_EQ(quit.exit_code, 0) << quit.err.toStdString();
    // The first :quit fails because of its argument and must leave the program running; the second
    // ends it with 0, so a failed command does not affect the status.
    const Result bad = run({"--temp-basedir", "--no-err-windows", "--debug", "--json-logging",
                            ":quit somename", ":quit"});
    EXPECT_EQ(bad.exit_code, 0);
    EXPECT_TRUE(bad.err.contains("Session name given without --save!")) << bad.err.toStdString();
}

TEST(Program, RestartKeepsTheTemporaryBasedirUntilTheLastProcessEnds)
{
    // The windows' processes before the start; the restarted process must not be among them.
    const QList<qint64> before = tarn::test::x11_window_pids();
    QProcess first;
    // The option value is an easily found word, used below to check what the restart passes on.
    // The restarted process is no child of this test, so `first` says nothing about it.
    first.start(test::program_path(),
                offline({"--temp-basedir", "--no-err-windows", "--debug", "--nocolor", "--set",
                         "tabs.title.format", "secret-setting", ":restart"}));
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
    const QString log = QString::fromUtf8(first.readAllStandardError());
    const QRegularExpressionMatch match =
        QRegularExpression("Base directory: (\\S+tarnwick-basedir-\\S+)").match(log);
    ASSERT_TRUE(match.hasMatch()) << log.toStdString();
    const QString basedir = match.captured(1);
    // The second process goes on using this directory, so the first may not remove it on its way
    // out.
    EXPECT_TRUE(QDir(basedir).exists()) << "removed by the restarting process";

    qint64 second = -1;
    ASSERT_TRUE(tarn::test::wait_until(
        [&] {
            // Other tests may open windows meanwhile: find the process that
            // was started with a restart record.
            for (qint64 pid : tarn::test::x11_window_pids()) {
                QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
                // Opening fails when the process has ended in the meantime, and it is then passed
                // over. The arguments in this file are separated by null bytes, which
                // QByteArray::contains() searches across.
                if (!before.contains(pid) && cmdline.open(QIODevice::ReadOnly) &&
                    cmdline.readAll().contains("--json-args-file"))
                    second = pid;
            }
            return second > 0;
        },
        30000))
        << log.toStdString();
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(second));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QByteArray args = cmdline.readAll();
    // Any user of the machine may be able to read a command line, so settings must not travel
    // there.
    EXPECT_FALSE(args.contains("secret-setting")) << "settings visible in the process list";

    EXPECT_EQ(tarn::test::x11_close_windows_of(second), 1);
    // There is no QProcess for this process, so its end is found by asking the system repeatedly.
    const bool ended =
        tarn::test::wait_until([&] { return !tarn::test::process_running(second); }, 30000);
    // Comes before the assertion, which leaves the test: a process that did not end would
    // otherwise stay behind.
    if (!ended)
        ::kill(static_cast<pid_t>(second), SIGKILL);
    ASSERT_TRUE(ended) << "the restarted process did not end when its window was closed";
    // The engine writes its profile while the program ends: nothing of it
    // may be left once the process is gone.
    QStringList left;
    // Collects what is left for the failure message. For a directory that is gone the iterator
    // yields nothing.
    for (QDirIterator it(basedir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        left << it.next();
    EXPECT_FALSE(QDir(basedir).exists())
        << "the restarted process left its temporary base directory: "
        << left.join(", ").toStdString();
    // Clears up after a failed check; normally there is nothing left to remove.
    QDir(basedir).removeRecursively();
}

// Starts the program with a window and waits for it; returns the log so
// far (the process keeps running).
QString start_window(QProcess &process, const QStringList &args,
                     const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    // The environment is read when the process starts, so it has to be set before run_window().
    process.setProcessEnvironment(env);
    return run_window(process, args);
}

QString finish(QProcess &process)
{
    // Only waits, so the caller must already have told the program to end. The exit code is left
    // to the caller, and the result holds what was not read before, not the whole log.
    EXPECT_TRUE(process.waitForFinished(30000));
    return QString::fromUtf8(process.readAllStandardError());
}

TEST(Program, TermSignalShutsDownNormally)
{
    QTemporaryDir basedir;
    QProcess process;
    start_window(process, {"--basedir", basedir.path(), "--no-err-windows"});
    // terminate() sends SIGTERM on Unix.
    process.terminate();
    const QString log = finish(process);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // 128 plus 15, the number of SIGTERM, as a shell reports it. Together with the normal exit
    // above this shows that the program caught the signal and chose the status itself; a process
    // killed by the signal would count as crashed.
    EXPECT_EQ(process.exitCode(), 143) << log.toStdString();
    EXPECT_TRUE(log.contains("SIGINT/SIGTERM received, shutting down!")) << log.toStdString();
    EXPECT_TRUE(log.contains("Do the same again to forcefully quit."));
    EXPECT_TRUE(QFile::exists(basedir.path() + "/data/state")) << "nothing was saved";

    // A temporary base directory goes away as after :quit.
    const QString temp_log =
        start_window(process, {"--temp-basedir", "--no-err-windows", "--debug", "--nocolor"});
    process.terminate();
    // The line with the base directory is written early and may already be in the first part of
    // the log.
    const QString all = temp_log + finish(process);
    EXPECT_EQ(process.exitCode(), 143) << all.toStdString();
    const QRegularExpressionMatch match =
        QRegularExpression("Base directory: (\\S+tarnwick-basedir-\\S+)").match(all);
    ASSERT_TRUE(match.hasMatch()) << all.toStdString();
    EXPECT_FALSE(QDir(match.captured(1)).exists());
}

TEST(Program, OnlyMarkedTemporaryBaseDirectoriesAreRemoved)
{
    // A base directory the program did not create is left alone even when
    // told it was a temporary one.
    QTemporaryDir basedir;
    QFile unrelated(basedir.path() + "/unrelated.txt");
    ASSERT_TRUE(unrelated.open(QIODevice::WriteOnly));
    unrelated.close();
    // The option claims that the directory is a temporary one passed on by a restart. The claim
    // alone must not be enough to have a directory deleted.
    const Result kept = run({"--basedir", basedir.path(), "--temp-basedir-restarted",
                             "--no-err-windows", ":quit"});
    EXPECT_EQ(kept.exit_code, 0) << kept.err.toStdString();
    EXPECT_TRUE(QFile::exists(unrelated.fileName()));
    EXPECT_TRUE(kept.err.contains("it was not created as a temporary base directory"))
        << kept.err.toStdString();
}

TEST(Program, FallbackRuntimeDirectoryIsRemovedAtExit)
{
    QTemporaryDir basedir;
    QTemporaryDir tmp;
    // A runtime directory others can read is replaced by a private one.
    ASSERT_TRUE(QDir(basedir.path()).mkdir("runtime"));
    // Others may read and enter the directory, which makes it not private, while the owner keeps
    // full access. Missing access can therefore not be the reason for the fallback.
    QFile::setPermissions(basedir.path() + "/runtime",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                              QFile::ExeOther);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The fallback directory is created below TMPDIR. An empty one of the test's own makes it
    // possible to see afterwards whether anything stayed.
    env.insert("TMPDIR", tmp.path());
    process.setProcessEnvironment(env);
    // Started by hand because run() has no way to pass an environment.
    process.start(test::program_path(),
                  offline({"--basedir", basedir.path(), "--no-err-windows", ":quit"}));
    const QString log = finish(process);
    EXPECT_EQ(process.exitCode(), 0) << log.toStdString();
    // Shows that the fallback was really used; without it the empty directory below would prove
    // nothing.
    EXPECT_TRUE(log.contains("is not private, using " + tmp.path())) << log.toStdString();
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

TEST(Program, UnusableDataDirectoriesAreReported)
{
    QTemporaryDir basedir;
    // A file stands where the data directory belongs, so creating that directory fails.
    QFile file(basedir.path() + "/data");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const Result start = run({"--basedir", basedir.path(), "--no-err-windows", ":quit"});
    EXPECT_EQ(start.exit_code, 4);
    // The message has to give both the path and the system's reason, since the user has nothing
    // else to go by.
    EXPECT_TRUE(start.err.contains("Failed to create directory '" + basedir.path() +
                                   "/data': Not a directory"))
        << start.err.toStdString();
}

TEST(Program, FailedSaveAtExitIsReportedAndEndsNonZero)
{
    QTemporaryDir basedir;
    QProcess process;
    start_window(process, {"--basedir", basedir.path(), "--no-err-windows"});
    // The data directory goes away under the running program.
    ASSERT_TRUE(QDir(basedir.path()).rename("data", "data-moved"));
    // With a file in its place the directory cannot be made again by the save, which therefore has
    // to fail.
    QFile blocker(basedir.path() + "/data");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // close_window() would demand status 0, but here the status has to tell of the failed save.
    EXPECT_EQ(tarn::test::x11_close_windows_of(process.processId()), 1);
    const QString log = finish(process);
    EXPECT_EQ(process.exitCode(), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("Error while saving state-config")) << log.toStdString();
    // The report has to name the file that could not be written.
    EXPECT_TRUE(log.contains(basedir.path() + "/data/state")) << log.toStdString();
}

TEST(Program, StaleTemporarySaveFilesAreCleanedAtStart)
{
    QTemporaryDir basedir;
    ASSERT_TRUE(QDir(basedir.path()).mkpath("data"));
    // One hour back, old enough to count as left over from a save that was broken off.
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    // A leftover is the name of a file of the program, a dot and six characters. "state.a1B2c3"
    // and "cmd-history.QWErty" fit and go. "state.a1B2c3d" has seven characters and "notes.a1B2c3"
    // belongs to no file of the program, so both stay.
    const QStringList names = {"state.a1B2c3", "state.Zz9yY8", "cmd-history.QWErty",
                               "state.a1B2c3d", "notes.a1B2c3"};
    for (const QString &name : names) {
        QFile file(basedir.path() + "/data/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The time can be set only while the file is open, and nothing is written afterwards that
        // would change it again.
        if (name != "state.Zz9yY8")  // a save that may still be running
            file.setFileTime(old, QFileDevice::FileModificationTime);
        file.close();
    }
    const Result quit = run({"--basedir", basedir.path(), "--no-err-windows", ":quit"});
    EXPECT_EQ(quit.exit_code, 0) << quit.err.toStdString();
    QStringList left = QDir(basedir.path() + "/data").entryList(QDir::Files);
    // Files that the run itself writes are taken out, so that only the prepared names are
    // compared.
    left.removeAll("state");
    left.removeAll("cmd-history");
    left.removeAll("history.sqlite");
    // Sorts by character code, with capitals before small letters: "state.Zz9yY8" comes before
    // "state.a1B2c3d" whatever the locale.
    left.sort();
    EXPECT_EQ(left, QStringList({"notes.a1B2c3", "state.Zz9yY8", "state.a1B2c3d"}));
}

TEST(Program, QuitSavesTheWindowGeometryInTheStateFile)
{
    QTemporaryDir basedir;
    const Result quit = run({"--basedir", basedir.path(), "--no-err-windows", ":quit"});
    EXPECT_EQ(quit.exit_code, 0) << quit.err.toStdString();
    QFile state(basedir.path() + "/data/state");
    ASSERT_TRUE(state.open(QIODevice::ReadOnly)) << quit.err.toStdString();
    const QString text = QString::fromUtf8(state.readAll());
    EXPECT_TRUE(text.contains("[geometry]")) << text.toStdString();
    // (?m) lets ^ match at the start of a line in the middle of the file; the final \S demands a
    // value after the equals sign.
    EXPECT_TRUE(text.contains(QRegularExpression("(?m)^mainwindow\\s*=\\s*\\S"))) << text.toStdString();
    EXPECT_TRUE(text.contains("version = " TARNWICK_VERSION)) << text.toStdString();

    // The next start reads it back without complaint.
    const Result again = run({"--basedir", basedir.path(), "--no-err-windows", ":quit"});
    EXPECT_EQ(again.exit_code, 0) << again.err.toStdString();
}

TEST(Program, UnreadableCommandHistoryIsReportedAndLeftAlone)
{
    QTemporaryDir basedir;
    // A directory in the file's place makes reading fail for root as well, which missing
    // permissions would not.
    ASSERT_TRUE(QDir(basedir.path()).mkpath("data/cmd-history"));
    const Result quit = run({"--basedir", basedir.path(), "--no-err-windows", ":quit"});
    // The history is not essential, so the program starts and ends normally despite the error.
    EXPECT_EQ(quit.exit_code, 0) << quit.err.toStdString();
    EXPECT_TRUE(quit.err.contains("ERROR: Failed to read the command history: ")) << quit.err.toStdString();
    EXPECT_TRUE(QFileInfo(basedir.path() + "/data/cmd-history").isDir());
}

// Creates missing parent directories first. A failed assertion leaves this function but not the
// test that called it.
void write_file(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    // The file is closed when this function returns, so the content is on disk before a program is
    // started on it.
    file.write(content);
}

// A history database whose meta table lost a row is repaired at the start.
TEST(Program, HistoryWithAMissingMetaRowIsRepaired)
{
    QTemporaryDir basedir;
    // This run creates the database that the test then damages.
    const Result first = run({"--basedir", basedir.path(), "--no-err-windows", ":quit"});
    ASSERT_EQ(first.exit_code, 0) << first.err.toStdString();
    const QString database = basedir.path() + "/data/history.sqlite";
    // In SQL, joining with NULL gives NULL, so ifnull keeps a row without a value readable as
    // "key=". The fixed order makes the lists comparable.
    const QString select = "SELECT key || '=' || ifnull(value, '') FROM CompletionMetaInfo ORDER BY key";
    ASSERT_EQ(test::read_database(database, select),
              QStringList({"excluded_patterns=", "force_rebuild=0"}));
    // read_database() runs any statement, also one that changes the file and returns no rows.
    test::read_database(database, "DELETE FROM CompletionMetaInfo WHERE key = 'force_rebuild'");
    ASSERT_EQ(test::read_database(database, select), QStringList({"excluded_patterns="}));

    const Result second = run({"--basedir", basedir.path(), "--no-err-windows", ":quit"});
    EXPECT_EQ(second.exit_code, 0) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains("Failed to access meta info, trying to recover...")) << second.err.toStdString();
    // The missing row is back with its first value, and the other one is as before.
    EXPECT_EQ(test::read_database(database, select), QStringList({"excluded_patterns=", "force_rebuild=0"}));
}

// Quickmarks or bookmarks that cannot be read or written are reported; the
// program starts and quits normally and leaves what is in their way alone.
TEST(Program, UnusableQuickmarkAndBookmarkFilesAreReportedAndLeftAlone)
{
    const struct
    {
        const char *blocked;  // made a file (or, ending in "/", a directory)
        const char *error;
    } cases[] = {
        {"config/bookmarks", "ERROR: Failed to save the bookmarks, changes to them are not saved: "},
        {"config/bookmarks/urls/", "ERROR: Failed to read the bookmarks, changes to them are not saved: "},
        {"config/quickmarks/", "ERROR: Failed to read the quickmarks, changes to them are not saved: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.blocked);
        QTemporaryDir basedir;
        // The path keeps its closing slash, which is what the conditions below use to tell a
        // directory from a file.
        const QString blocked = basedir.path() + "/" + c.blocked;
        // The entry inside makes the directory non-empty, so it cannot simply be replaced by a
        // file, and it shows afterwards whether the content was touched.
        if (blocked.endsWith('/'))
            ASSERT_TRUE(QDir().mkpath(blocked + "kept"));
        else
            write_file(blocked, "the user's own file\n");
        const Result quit = run({"--basedir", basedir.path(), "--no-err-windows", ":quit"});
        EXPECT_EQ(quit.exit_code, 0) << quit.err.toStdString();
        EXPECT_TRUE(quit.err.contains(c.error)) << quit.err.toStdString();
        if (blocked.endsWith('/')) {
            EXPECT_EQ(QDir(blocked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"kept"});
        } else {
            QFile file(blocked);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), "the user's own file\n");
        }
        // The other file is still written.
        const bool quickmarks_blocked = QString(c.blocked).contains("quickmarks");
        // Trouble with one kind must not stop the other from being saved. In the two bookmark
        // cases "quickmarks" has to be a file and "urls" must not be one; in the quickmark case it
        // is the reverse.
        EXPECT_EQ(QFileInfo(basedir.path() + "/config/quickmarks").isFile(), !quickmarks_blocked);
        EXPECT_EQ(QFileInfo(basedir.path() + "/config/bookmarks/urls").isFile(), quickmarks_blocked);
    }
}

// Large quickmark and bookmark files edited by hand: the program starts,
// reports the invalid lines in one message, and :save, which writes every
// file, keeps every line.
TEST(Program, LargeHandEditedQuickmarkAndBookmarkFilesAreKept)
{
    QTemporaryDir basedir;
    const QString quickmarks_path = basedir.path() + "/config/quickmarks";
    const QString bookmarks_path = basedir.path() + "/config/bookmarks/urls";
    QByteArray quickmarks = "# my quickmarks\n\n";
    QByteArray bookmarks = "# my bookmarks\n";
    for (int i = 0; i < 100000; ++i) {
        const QByteArray n = QByteArray::number(i);
        quickmarks += i % 2 ? "name" + n + " http://example.com/" + n + "\n" : "invalid" + n + "\n";
        bookmarks += "http://example.com/" + n + " Title " + n + "\n";
    }
    // The name occurs already for number 1. A duplicate has to survive the save too, and the next
    // line does the same for an address.
    quickmarks += "name1 http://example.com/again\n";
    bookmarks += "http://example.com/1 Title again\n";
    write_file(quickmarks_path, quickmarks);
    write_file(bookmarks_path, bookmarks);

    const Result quit = run({"--basedir", basedir.path(), "--no-err-windows", ":save", ":quit"});
    // The log is cut to keep the output readable should the lines be reported one by one.
    EXPECT_EQ(quit.exit_code, 0) << quit.err.left(2000).toStdString();
    // One message for all the lines; a message per line would bury the user.
    EXPECT_EQ(quit.err.count("invalid quickmark"), 1) << quit.err.left(2000).toStdString();
    EXPECT_TRUE(quit.err.contains("ERROR: 50000 invalid quickmarks (lines 3, 5, 7, 9, 11, ... of " +
                                  quickmarks_path + "), the first: 'invalid0'"))
        << quit.err.left(2000).toStdString();
    for (const auto &[path, content] : {std::pair(quickmarks_path, quickmarks), std::pair(bookmarks_path, bookmarks)}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of text on a
        // difference.
        EXPECT_TRUE(file.readAll() == content) << path.toStdString();
    }
}

// A restored session whose window does not load: the start goes on with a
// first window of its own, which the command line's pages and commands
// reach, and nothing of the broken window is saved again.
TEST(Program, RestoredWindowThatDoesNotLoadIsNotKept)
{
    QTemporaryDir basedir;
    // The session is restored without being asked for on the command line. Its one window has no
    // list of tabs, which is what makes it fail to load.
    write_file(basedir.path() + "/data/sessions/_autosave.yml", "windows:\n- private: false\n");
    // A data: address needs no network. The session is saved under a new name, so the file read
    // below holds the windows that really exist.
    const Result quit = run({"--basedir", basedir.path(), "--no-err-windows", "data:text/plain,first",
                             ":session-save --quiet after", ":quit"});
    EXPECT_EQ(quit.exit_code, 0) << quit.err.toStdString();
    EXPECT_TRUE(quit.err.contains("Session _autosave, window 1: no tabs; window skipped")) << quit.err.toStdString();
    QFile file(basedir.path() + "/data/sessions/after.yml");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << quit.err.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    // One window, with the tab of the command line (whose page may still
    // be loading).
    EXPECT_EQ(text.count("tabs:"), 1) << text.toStdString();
    EXPECT_TRUE(text.contains("  tabs:\n  - ")) << text.toStdString();
}

// A bad value in the restored session is left out with a warning; the
// rest of it comes back and is saved again.
TEST(Program, RestoredSessionComesBackWithoutItsBadValue)
{
    QTemporaryDir basedir;
    // The zoom belongs to the history entry, next to its title. The rest of the entry is valid, so
    // dropping the whole tab or window would be noticed.
    write_file(basedir.path() + "/data/sessions/_autosave.yml",
               "windows:\n- tabs:\n  - history:\n    - url: data:text/plain,restored\n      title: Restored\n"
               "      active: true\n      zoom: -5\n");
    const Result quit = run({"--basedir", basedir.path(), "--no-err-windows", ":session-save --quiet after", ":quit"});
    EXPECT_EQ(quit.exit_code, 0) << quit.err.toStdString();
    // Windows, tabs and entries are counted from one in the message, so the place can be found by
    // hand.
    EXPECT_TRUE(quit.err.contains("Session _autosave, window 1, tab 1, entry 1: zoom is -5, not a zoom factor; ignored"))
        << quit.err.toStdString();
    QFile file(basedir.path() + "/data/sessions/after.yml");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << quit.err.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_EQ(text.count("tabs:"), 1) << text.toStdString();
    EXPECT_TRUE(text.contains("url: data:text/plain,restored")) << text.toStdString();
}

// A history database the program cannot use stops the start as an error
// of the environment, and the file stays as it was.
TEST(Program, RefusedHistoryDatabaseStopsTheStartUntouched)
{
    const struct
    {
        const char *name;
        QStringList statements;
        // The expected message. One that starts with a blank continues a sentence that names the
        // database file, and is checked with the path as well.
        const char *error;
    } cases[] = {
        {"another program's", {"CREATE TABLE places (id INTEGER PRIMARY KEY, url TEXT)",
                               "INSERT INTO places (url) VALUES ('https://example.com/')"},
         " belongs to another program: it has tables, but no History table; it was left untouched"},
        {"a newer version's", {"CREATE TABLE History (url, title, atime, redirect)",
                               "PRAGMA user_version = 65536"},
         "Database is too new for this tarnwick version (database version 1.0, but 0.x is supported)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir basedir;
        ASSERT_TRUE(QDir(basedir.path()).mkpath("data"));
        const QString database = basedir.filePath("data/history.sqlite");
        // Builds the database statement by statement. The second case sets a version of 65536,
        // which is 1 times 65536 plus 0 and is reported as 1.0: the major version is in the upper
        // 16 bits.
        for (const QString &statement : c.statements)
            test::read_database(database, statement);
        // Gives an empty array when the file cannot be opened.
        const auto bytes = [&database] {
            QFile file(database);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray before = bytes();
        // Two failed reads would be equal as well, so the first one must have found something.
        ASSERT_FALSE(before.isEmpty());

        const Result result = run({"--basedir", basedir.path(), "--no-err-windows", ":quit"});
        EXPECT_EQ(result.exit_code, 4) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains("title: Error initializing SQL")) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(c.error)) << result.err.toStdString();
        if (QString(c.error).startsWith(' ')) {
            EXPECT_TRUE(result.err.contains("Database at " + database + c.error))
                << result.err.toStdString();
        }
        // Compared byte for byte: even a harmless write, such as a new table or version number,
        // would count as touching the file.
        EXPECT_EQ(bytes(), before);
    }
}

// Settings changed with :set and :bind last: the next start has them.
TEST(Program, SettingsChangedByCommandsAreInEffectAfterARestart)
{
    QTemporaryDir basedir;
    // The key is written with a minus here and saved as <Ctrl+e>, the form the checks below
    // expect.
    const Result first = run({"--basedir", basedir.path(), "--no-err-windows", ":set tabs.position left",
                              ":bind --mode insert <Ctrl-e> open-editor", ":quit"});
    ASSERT_EQ(first.exit_code, 0) << first.err.toStdString();
    QFile file(basedir.path() + "/config/autoconfig.yml");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << first.err.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    // Only the end is compared, so what the program writes above the settings is left open.
    EXPECT_TRUE(text.endsWith("config_version: 2\n"
                              "settings:\n"
                              "  bindings.commands:\n"
                              "    global:\n"
                              "      insert:\n"
                              "        <Ctrl+e>: open-editor\n"
                              "  tabs.position:\n"
                              "    global: left\n"))
        << text.toStdString();

    // A question mark after the option, and :bind without a command, show the present value
    // without changing it. What they print must therefore come from the file.
    const Result second = run({"--basedir", basedir.path(), "--no-err-windows", ":set tabs.position?",
                               ":bind --mode insert <Ctrl-e>", ":quit"});
    ASSERT_EQ(second.exit_code, 0) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains("tabs.position = left")) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains("<Ctrl+e> is bound to 'open-editor' in insert mode"))
        << second.err.toStdString();
}

// An autoconfig.yml that does not load is reported and kept as it is, also
// when settings change and are saved, and across restarts. Collections
// nested deeper than documents may be are refused where they get too deep,
// and the start, :save and the exit go on as with any other such file.
TEST(Program, AnUnreadableAutoconfigSurvivesChangesAndRestarts)
{
    const QByteArray settings = "config_version: 2\nsettings:\n";
    struct Case
    {
        const char *name;
        QByteArray content;
        const char *error;
    };
    const Case cases[] = {
        {"an unknown option",
         settings + "  foo.bar:\n    global: 1\n  tabs.position:\n    global: left\n",
         "While loading options: Unknown option foo.bar"},
        {"a value nested 20,000 deep",
         settings + "  tabs.position:\n    global: " + QByteArray(20000, '[') + QByteArray(20000, ']') + "\n",
         "While parsing: found a sequence nested deeper than 200 levels at line 4, column 210"},
        {"80,000 nested levels", QByteArray("- ").repeated(80000) + "x\n",
         "While parsing: found a sequence nested deeper than 200 levels at line 1, column 401"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir basedir;
        ASSERT_TRUE(QDir(basedir.path()).mkpath("config"));
        QFile file(basedir.path() + "/config/autoconfig.yml");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();

        // The first round changes a setting and saves; the second is a new start that only asks.
        // Both have to report the same error and leave the file alone.
        for (const QStringList &commands :
             {QStringList{":set tabs.position right", ":save", ":quit"}, QStringList{":set tabs.position?", ":quit"}}) {
            const Result result = run(QStringList{"--basedir", basedir.path(), "--no-err-windows"} + commands);
            ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
            // The heading names the file, and the cause follows indented on the next line.
            EXPECT_TRUE(result.err.contains(QStringLiteral("Errors occurred while reading autoconfig.yml:\n  ") +
                                            c.error))
                << result.err.toStdString();
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_TRUE(file.readAll() == c.content) << commands.join(' ').toStdString();
            // The same object is opened again in the next round, which fails on a file that is
            // still open.
            file.close();
        }
    }
}

// A session file nested deeper than documents may be is refused where it
// gets too deep, at start-up and by :session-load, and the program goes on.
TEST(Program, ADeeplyNestedSessionIsRefused)
{
    QTemporaryDir basedir;
    ASSERT_TRUE(QDir(basedir.path()).mkpath("data/sessions"));
    // Nested lists in block style, two characters to a level, far beyond the limit of 200.
    const QByteArray content = QByteArray("- ").repeated(80000) + "x\n";
    QFile file(basedir.path() + "/data/sessions/deep.yml");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    const QString error = "found a sequence nested deeper than 200 levels at line 1, column 401";
    // The same file is met twice, by the option at the start and by the command afterwards. The
    // two ways report it with different words, so the checks below can tell that both were
    // refused.
    const Result result = run({"--basedir", basedir.path(), "--no-err-windows", "--restore", "deep",
                               ":session-load deep", ":quit"});
    ASSERT_EQ(result.exit_code, 0) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("Failed to load session deep: " + error)) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("Error while loading session: " + error)) << result.err.toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == content);
}

// ---- config.py ------------------------------------------------------------------------

// A config.py in the configuration directory sets an option, a search
// engine and a binding, and all three are in effect: the engine answers
// :open, and the bound key, typed on the window, opens its page.
TEST(Program, ConfigPyInTheConfigDirectoryIsInEffect)
{
    // Typed keys go to the window with the focus. On a display of its own the test neither loses
    // it to other windows nor types into them.
    test::XSession x;
    ASSERT_TRUE(x.started()) << "no private X server";
    test::HttpServer server;
    for (const QString &path : {QStringLiteral("/search"), QStringLiteral("/bound")}) {
        // The path is copied into the handler, because the loop variable is gone by the time a
        // request arrives.
        server.route(path, [path](const test::HttpServer::Request &) {
            test::HttpServer::Response response;
            response.body = "<html><head><title>" + path.toUtf8() + "</title></head><body></body></html>";
            return response;
        });
    }
    QTemporaryDir basedir;
    // A second file next to config.py, to show that the script can import modules from its own
    // directory. The braces are filled in by the program with the search words.
    write_file(basedir.path() + "/config/helpers.py", "def engine(url):\n    return url + '/search?q={}'\n");
    write_file(basedir.path() + "/config/config.py",
               "import helpers\n"
               "config.load_autoconfig(False)\n"
               "c.tabs.position = 'left'\n"
               "c.url.searchengines['tw'] = helpers.engine('" + server.url("").toString().toUtf8() + "')\n"
               "config.bind(',t', 'open " + server.url("/bound").toString().toUtf8() + "')\n");

    QProcess process;
    // Puts the program on the private display, where the keys below are typed.
    process.setProcessEnvironment(x.environment());
    process.start(test::program_path(),
                  offline({"--basedir", basedir.path(), "--no-err-windows", "--debug", "--nocolor",
                           ":set tabs.position?", ":open tw hello"}));
    ASSERT_TRUE(process.waitForStarted());
    QString log;
    // Adds what has arrived since the last call and returns the whole log. Nothing reaches `log`
    // without a call, so it is called once more after the program has ended.
    const auto read_log = [&] {
        log += QString::fromUtf8(process.readAllStandardError());
        return log;
    };
    EXPECT_TRUE(test::wait_until([&] { return server.hits("/search") > 0; }, 30000)) << read_log().toStdString();
    // The word after the engine's name has taken the place of the braces.
    EXPECT_EQ(server.last_request().url.query(), "q=hello");

    const QString window = x.wait_for_window(process.processId());
    ASSERT_FALSE(window.isEmpty()) << read_log().toStdString();
    // Waits until the window shows the page found by the search, so the keys are not typed into a
    // window still starting up.
    EXPECT_TRUE(test::wait_until(
        [&] { return x.xdotool({"getwindowname", window}).contains("/search"); }, 30000));
    // --sync waits until the focus has really moved; keys sent earlier could go nowhere.
    x.xdotool({"windowfocus", "--sync", window});
    // The binding is a sequence of two keys, sent 20 milliseconds apart.
    x.xdotool({"type", "--delay", "20", ",t"});
    EXPECT_TRUE(test::wait_until([&] { return server.hits("/bound") > 0; }, 30000)) << read_log().toStdString();

    process.terminate();
    EXPECT_TRUE(process.waitForFinished(30000));
    read_log();
    EXPECT_TRUE(log.contains("INFO: tabs.position = left") || log.contains("tabs.position = left"))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QRegularExpression("Started Python 3\\.\\d+\\.\\d+ in"))) << log.toStdString();
    EXPECT_FALSE(log.contains("Error while loading config.py")) << log.toStdString();
    // Importing a module normally leaves compiled files beside it; the user's configuration
    // directory has to stay free of them.
    EXPECT_FALSE(QDir(basedir.path() + "/config/__pycache__").exists());
}

// A config.py that never returns: after a few seconds the program says so
// on standard error, and Ctrl-C (SIGINT) ends the script as an error of
// config.py; the start goes on to a window, and the script's settings up
// to there are in effect.
TEST(Program, AConfigPyThatNeverReturnsIsInterrupted)
{
    QTemporaryDir basedir;
    // The option is set before the endless loop, so its value later tells whether the part that
    // did run was kept.
    write_file(basedir.path() + "/config/config.py",
               "config.load_autoconfig(False)\n"
               "c.tabs.position = 'left'\n"
               "while True:\n"
               "    pass\n");
    QProcess process;
    // start_window() and run_window() are no use here: they wait for a window, and none comes
    // until the script is interrupted.
    process.start(test::program_path(),
                  offline({"--basedir", basedir.path(), "--no-err-windows", "--nocolor", ":set tabs.position?"}));
    ASSERT_TRUE(process.waitForStarted());
    QString log;
    const auto read_log = [&] {
        log += QString::fromUtf8(process.readAllStandardError());
        return log;
    };
    // The signal must wait for this notice, which shows that the script is running and that the
    // program is ready to interrupt it.
    ASSERT_TRUE(test::wait_until([&] { return read_log().contains("to interrupt it."); }, 60000))
        << log.toStdString();
    // The process number is part of the text, because a program started without a terminal can be
    // interrupted only by sending it the signal.
    EXPECT_TRUE(log.contains(QStringLiteral("config.py is still running after 5 seconds; press Ctrl-C (or send "
                                            "SIGINT to process %1) to interrupt it.")
                                 .arg(process.processId())))
        << log.toStdString();
    ::kill(pid_t(process.processId()), SIGINT);
    // The window shows that the signal ended the script and not the program.
    EXPECT_TRUE(test::wait_until([&] { return test::x11_window_count_of(process.processId()) == 1; }, 30000))
        << read_log().toStdString();
    EXPECT_TRUE(test::wait_until([&] { return read_log().contains("tabs.position = left"); }, 30000))
        << log.toStdString();
    // SIGINT becomes Python's KeyboardInterrupt, reported like any other exception the script does
    // not catch.
    EXPECT_TRUE(log.contains("Errors occurred while reading config.py:\n  Unhandled exception - KeyboardInterrupt"))
        << log.toStdString();
    // Also checks for status 0: the interrupted script leaves no trace in the way the program
    // ends.
    close_window(process);
}

// Without config.py the interpreter never starts; a script named with
// --config-py need not mention autoconfig.yml, the default one must; and
// an autoconfig.yml the script does not load keeps its settings when
// :set saves the file.
TEST(Program, ConfigPyStartsTheInterpreterOnlyWhenThereIsOne)
{
    QTemporaryDir basedir;
    const Result plain = run({"--basedir", basedir.path(), "--no-err-windows", "--debug", ":quit"});
    EXPECT_EQ(plain.exit_code, 0) << plain.err.toStdString();
    // Makes sure that debug messages are in the log at all; otherwise finding no mention of Python
    // would mean nothing.
    EXPECT_TRUE(plain.err.contains("DEBUG")) << plain.err.toStdString();
    EXPECT_FALSE(plain.err.contains("Python")) << plain.err.toStdString();

    // The value differs from the default, so the later answers tell whether this file was loaded.
    write_file(basedir.path() + "/config/autoconfig.yml",
               "config_version: 2\nsettings:\n  tabs.show:\n    global: never\n");
    write_file(basedir.path() + "/config/config.py", "c.tabs.position = 'left'\n");
    // The two scripts set different positions, so the answer shows which one ran.
    write_file(basedir.path() + "/other.py", "c.tabs.position = 'right'\n");
    const Result named = run({"--basedir", basedir.path(), "--no-err-windows", "--config-py",
                              basedir.path() + "/other.py", ":set tabs.position?", ":set tabs.show?", ":quit"});
    EXPECT_EQ(named.exit_code, 0) << named.err.toStdString();
    EXPECT_TRUE(named.err.contains("tabs.position = right")) << named.err.toStdString();
    // The default, not the "never" of autoconfig.yml: the script did not ask for that file, so it
    // was not loaded.
    EXPECT_TRUE(named.err.contains("tabs.show = always")) << named.err.toStdString();
    // For a script named on the command line, saying nothing about autoconfig.yml is no error.
    EXPECT_FALSE(named.err.contains("Error while loading")) << named.err.toStdString();

    // The quotes keep the three words together as one value for :set.
    const Result unnamed = run({"--basedir", basedir.path(), "--no-err-windows", ":set tabs.position?",
                                ":set hints.border '2px solid red'", ":quit"});
    EXPECT_EQ(unnamed.exit_code, 0) << unnamed.err.toStdString();
    // The setting of the script counts although the script is reported as faulty just below.
    EXPECT_TRUE(unnamed.err.contains("tabs.position = left")) << unnamed.err.toStdString();
    EXPECT_TRUE(unnamed.err.contains("Errors occurred while reading config.py:\n"
                                     "  autoconfig loading not specified: Your config.py should call either"))
        << unnamed.err.toStdString();
    QFile file(basedir.path() + "/config/autoconfig.yml");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // This setting was not in effect during the run, yet the save has to write it back beside the
    // new one, or the user would lose it.
    EXPECT_TRUE(text.contains("  tabs.show:\n    global: never\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("  hints.border:\n    global: 2px solid red\n")) << text.toStdString();
}

}  // namespace tarn::test_program
