// Scrolling and zooming a long page with the default key bindings of the
// real program, with real key presses on a private X server; the status
// bar's scroll text and the zoom messages are read from the program's log.
#include "support/httpserver.h"
#include "support/testenv.h"
#include "support/xsession.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tarn::test_pagekeys {

class PageKeys : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.started()) << "no private X server";
        server.route(QStringLiteral("/long"), [](const test::HttpServer::Request &) {
            test::HttpServer::Response response;
            response.body = "<html><head><title>Long page</title></head>"
                            "<body style=\"margin: 0\"><div style=\"height: 20000px\">"
                            "A long page.</div></body></html>";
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

    void start(const QStringList &arguments)
    {
        program.setProcessEnvironment(x.environment());
        program.start(test::program_path(),
                      QStringList{"--temp-basedir", "--no-err-windows", "--debug", "--json-logging",
                                  "--logfilter", "statusbar,message", "--set", "url.start_pages",
                                  "[\"about:blank\"]"} +
                          arguments);
        ASSERT_TRUE(program.waitForStarted());
        window = x.wait_for_window(program.processId());
        ASSERT_FALSE(window.isEmpty()) << log().toStdString();
        x.xdotool({"windowfocus", "--sync", window});
    }

    QString log()
    {
        m_log += QString::fromUtf8(program.readAllStandardError());
        return m_log;
    }

    // The messages logged by `logger` that start with `prefix`, without it.
    QStringList logged(const QString &logger, const QString &prefix)
    {
        QStringList found;
        for (const QString &line : log().split('\n', Qt::SkipEmptyParts)) {
            const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
            const QString message = record.value("message").toString();
            if (record.value("name") == logger && message.startsWith(prefix))
                found << message.mid(prefix.size());
        }
        return found;
    }

    // Whether the last of those messages comes to match `expected`
    // (a regular expression matching the whole text).
    bool shows_last(const QString &logger, const QString &prefix, const QString &expected)
    {
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(expected));
        return test::wait_until(
            [&] {
                const QStringList found = logged(logger, prefix);
                return !found.isEmpty() && pattern.match(found.last()).hasMatch();
            },
            15000);
    }

    bool scroll_shown(const QString &expected)
    {
        return shows_last("statusbar", "Scroll shown: ", expected);
    }

    bool zoom_shown(const QString &expected)
    {
        return shows_last("message", "Zoom level: ", expected);
    }

    QString trace(const QString &logger, const QString &prefix)
    {
        return logged(logger, prefix).join(" | ");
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

TEST_F(PageKeys, ScrollAndZoomKeysChangeTheStatusBarAndTheMessages)
{
    ASSERT_NO_FATAL_FAILURE(start({server.url("/long").toString()}));
    ASSERT_TRUE(test::wait_until(
        [&] { return x.xdotool({"getwindowname", window}).contains("Long page"); }, 30000))
        << log().toStdString();
    ASSERT_TRUE(scroll_shown("\\[top\\]")) << log().toStdString();

    const QString scroll = "Scroll shown: ";
    type("G");
    EXPECT_TRUE(scroll_shown("\\[bot\\]")) << trace("statusbar", scroll).toStdString();
    type("gg");
    EXPECT_TRUE(scroll_shown("\\[top\\]")) << trace("statusbar", scroll).toStdString();
    type("jjj");
    EXPECT_TRUE(scroll_shown("\\[0[1-9]%\\]")) << trace("statusbar", scroll).toStdString();
    type("kkk");
    EXPECT_TRUE(scroll_shown("\\[top\\]")) << trace("statusbar", scroll).toStdString();
    type("30G");
    EXPECT_TRUE(scroll_shown("\\[30%\\]")) << trace("statusbar", scroll).toStdString();
    type(":scroll-to-perc 50");
    key("Return");
    EXPECT_TRUE(scroll_shown("\\[50%\\]")) << trace("statusbar", scroll).toStdString();

    const QString zoom = "Zoom level: ";
    type("+");
    EXPECT_TRUE(zoom_shown("110%")) << trace("message", zoom).toStdString();
    type("+");
    EXPECT_TRUE(zoom_shown("125%")) << trace("message", zoom).toStdString();
    type("-");
    EXPECT_TRUE(zoom_shown("110%")) << trace("message", zoom).toStdString();
    type("=");
    EXPECT_TRUE(zoom_shown("100%")) << trace("message", zoom).toStdString();
    type("3-");
    EXPECT_TRUE(zoom_shown("67%")) << trace("message", zoom).toStdString();
    EXPECT_EQ(logged("message", zoom), QStringList({"110%", "125%", "110%", "100%", "67%"}));
}

}  // namespace tarn::test_pagekeys
