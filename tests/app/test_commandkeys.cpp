// The keys that end in commands with the default key bindings of the real
// program, with real key presses on a private X server: Escape, F11 and
// typed command lines reach commands that exist, so no error message
// appears. Messages and called commands are read from the program's log.
#include "support/httpserver.h"
#include "support/testenv.h"
#include "support/xsession.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace tarn::test_commandkeys {

class CommandKeys : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.started()) << "no private X server";
        server.route(QStringLiteral("/page"), [](const test::HttpServer::Request &) {
            test::HttpServer::Response response;
            response.body = "<html><head><title>Plain page</title></head>"
                            "<body><p>Some text.</p></body></html>";
            return response;
        });
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    }

    void start()
    {
        program.setProcessEnvironment(x.environment());
        program.start(test::program_path(),
                      QStringList{"--temp-basedir", "--no-err-windows", "--debug", "--json-logging",
                                  "--logfilter", "commands,message", server.url("/page").toString()});
        ASSERT_TRUE(program.waitForStarted());
        window = x.wait_for_window(program.processId());
        ASSERT_FALSE(window.isEmpty()) << log().toStdString();
        x.xdotool({"windowfocus", "--sync", window});
        ASSERT_TRUE(test::wait_until(
            [&] { return x.xdotool({"getwindowname", window}).contains("Plain page"); }, 30000))
            << log().toStdString();
    }

    QString log()
    {
        m_log += QString::fromUtf8(program.readAllStandardError());
        return m_log;
    }

    // The messages of the records of `logger` at `level` ("ERROR", ...).
    QStringList logged(const QString &logger, const QString &level)
    {
        QStringList found;
        for (const QString &line : log().split('\n', Qt::SkipEmptyParts)) {
            const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
            if (record.value("name") == logger && record.value("levelname") == level)
                found << record.value("message").toString();
        }
        return found;
    }

    QStringList errors() { return logged("message", "ERROR"); }

    // The commands called so far, with their arguments, as the log names
    // them.
    QStringList called()
    {
        QStringList names;
        const QString prefix = "command called: ";
        for (const QString &message : logged("commands", "DEBUG")) {
            if (message.startsWith(prefix))
                names << message.mid(prefix.size()).section(" (count=", 0, 0);
        }
        return names;
    }

    bool info_shown(const QString &text)
    {
        return test::wait_until([&] { return logged("message", "INFO").contains(text); }, 15000);
    }

    void type(const QString &text) { x.xdotool({"type", "--delay", "20", text}); }
    void key(const QString &name) { x.xdotool({"key", name}); }

    test::XSession x;
    test::HttpServer server;
    QProcess program;
    QString window;

private:
    QString m_log;
};

TEST_F(CommandKeys, EscapeAndTypedCommandsShowNoError)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const QStringList commands = {
        "message-info one", "zoom 110",    "zoom",           "tab-pin",    "tab-pin",
        "scroll-to-perc 50", "clear-keychain", "search", "message-info two", "message-info done",
    };
    key("Escape");
    for (const QString &command : commands) {
        type(":" + command);
        key("Return");
    }
    key("Escape");
    type(":message-info after-escape");
    key("Return");
    ASSERT_TRUE(info_shown("after-escape")) << log().toStdString();
    EXPECT_TRUE(info_shown("done"));
    EXPECT_FALSE(called().filter("fullscreen").filter("--leave").isEmpty())
        << called().join(" | ").toStdString();
    EXPECT_EQ(errors(), QStringList());
}

TEST_F(CommandKeys, F11TogglesFullscreenWithoutError)
{
    ASSERT_NO_FATAL_FAILURE(start());
    key("F11");
    key("F11");
    type(":message-info toggled");
    key("Return");
    ASSERT_TRUE(info_shown("toggled")) << log().toStdString();
    EXPECT_EQ(called().filter("fullscreen").size(), 2) << called().join(" | ").toStdString();
    EXPECT_EQ(errors(), QStringList());
}

}  // namespace tarn::test_commandkeys
