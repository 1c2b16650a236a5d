// The keys that end in commands with the default key bindings of the real
// program, with real key presses on a private X server: Escape, F11 and
// typed command lines reach commands that exist, so no error message
// appears. Messages and called commands are read from the program's log.
#include "support/programkeys.h"
#include "support/testenv.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace tarn::test_commandkeys {

class CommandKeys : public test::ProgramKeys
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProgramKeys::SetUp());
        server.route(QStringLiteral("/page"), [](const test::HttpServer::Request &) {
            test::HttpServer::Response response;
            response.body = "<html><head><title>Plain page</title></head>"
                            "<body><p>Some text.</p></body></html>";
            return response;
        });
    }

    void start()
    {
        ASSERT_NO_FATAL_FAILURE(start_program({server.url("/page").toString()}, {"commands", "message"}));
        ASSERT_TRUE(wait_for_title("Plain page")) << log().toStdString();
    }

    // The messages of the records of `logger` at `level` ("ERROR", ...).
    QStringList logged(const QString &logger, const QString &level)
    {
        QStringList found;
        for (const QJsonObject &record : records(logger)) {
            if (record.value("levelname") == level)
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
