// The real program when something goes wrong outside of a typed command:
// commands of the command line that fail, commands of a timer whose window
// is gone, errors nobody caught, and a signal while the start-up waits in a
// dialog.
#include "support/programkeys.h"
#include "support/testenv.h"
#include "support/x11windows.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tarn::test_failures {

class Failures : public test::ProgramTest
{
protected:
    void SetUp() override
    {
        server.route(QStringLiteral("/page"), [](const test::HttpServer::Request &) {
            test::HttpServer::Response response;
            response.body = "<html><head><title>Some page</title></head><body>Here.</body></html>";
            return response;
        });
    }

    // Starts the program on the test's display, off the network unless the
    // arguments say otherwise.
    void start(const QStringList &args)
    {
        program.start(test::program_path(),
                      QStringList{"--set", "url.start_pages", "[\"about:blank\"]", "--nocolor"} + args);
        ASSERT_TRUE(program.waitForStarted());
    }

    bool log_shows(const QString &text)
    {
        return test::wait_until([&] { return log().contains(text); }, 30000);
    }

    // Waits for the program to end on its own; false when it did not.
    bool ended()
    {
        const bool finished = test::wait_until([&] {
            log();
            return program.state() == QProcess::NotRunning;
        }, 60000);
        log();
        return finished;
    }

    std::string output() { return log().toStdString(); }
};

// A command before the first address runs in the first window, which has no
// tab yet: it fails with its own message and the address still opens.
TEST_F(Failures, CommandBeforeTheFirstAddressFailsAlone)
{
    ASSERT_NO_FATAL_FAILURE(start({"--temp-basedir", "--no-err-windows", ":scroll foo",
                                   server.url("/page").toString()}));
    EXPECT_TRUE(test::wait_until([&] { return server.hits("/page") > 0; }, 30000)) << output();
    EXPECT_TRUE(log_shows("Invalid value 'foo' for direction")) << output();
    ASSERT_EQ(program.state(), QProcess::Running) << output();
    program.terminate();
    ASSERT_TRUE(ended());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 143) << output();
    EXPECT_FALSE(log().contains("Handling fatal")) << output();
}

// :later in a window closed before the time is up: the command fails with a
// message in the other window, and the program goes on.
TEST_F(Failures, LaterCommandOfAClosedWindowIsACommandError)
{
    ASSERT_NO_FATAL_FAILURE(start({"--temp-basedir", "--no-err-windows", ":open -w about:blank",
                                   ":later 1000 close", ":close"}));
    EXPECT_TRUE(log_shows("ERROR: Window 0 was closed")) << output();
    ASSERT_EQ(program.state(), QProcess::Running) << output();
    EXPECT_EQ(test::x11_window_count_of(program.processId()), 1);
    program.terminate();
    ASSERT_TRUE(ended());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 143) << output();
    EXPECT_FALSE(log().contains("Uncaught exception")) << output();
}

// An error nobody caught, in a timer: it is logged and the program ends as
// a quit does, saving what it keeps, with the status of an exception.
TEST_F(Failures, UncaughtErrorInATimerEndsTheProgramInOrder)
{
    QTemporaryDir basedir;
    ASSERT_NO_FATAL_FAILURE(start({"--basedir", basedir.path(), "--no-err-windows", "--set",
                                   "auto_save.session", "true", server.url("/page").toString(),
                                   ":later 1000 debug-crash"}));
    ASSERT_TRUE(ended()) << output();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output();
    EXPECT_EQ(program.exitCode(), 2) << output();
    EXPECT_TRUE(log().contains("Uncaught exception in <QTimer later>: Forced crash")) << output();
    EXPECT_TRUE(QFile::exists(basedir.path() + "/data/state")) << "nothing was saved";
    QFile session(basedir.path() + "/data/sessions/default.yml");
    ASSERT_TRUE(session.open(QIODevice::ReadOnly)) << "the session was not saved";
    EXPECT_TRUE(session.readAll().contains(server.url("/page").toString().toUtf8()));
}

// SIGTERM while the start-up shows the configuration errors: the start
// stops there and the program ends as after the signal at any other time.
TEST_F(Failures, SignalDuringTheStartupErrorDialogEndsTheStart)
{
    QTemporaryDir basedir;
    ASSERT_TRUE(QDir(basedir.path()).mkpath("config"));
    QFile script(basedir.path() + "/config/config.py");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("config.load_autoconfig(False)\nc.no_such_option = 1\n");
    script.close();
    ASSERT_NO_FATAL_FAILURE(start({"--basedir", basedir.path(), "--debug"}));
    // The dialog is the program's only window.
    ASSERT_TRUE(test::wait_until(
        [&] { return test::x11_window_count_of(program.processId()) == 1; }, 30000))
        << output();
    ASSERT_TRUE(log().contains("Error while loading config.py")) << output();
    program.terminate();
    ASSERT_TRUE(ended()) << output();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output();
    EXPECT_EQ(program.exitCode(), 143) << output();
    EXPECT_FALSE(log().contains("Init done")) << output();
    EXPECT_FALSE(log().contains("WebEnginePage still not deleted")) << output();
}

}  // namespace tarn::test_failures
