// Link hints with the default key bindings of the real program and real key
// presses on a private X server: f follows the typed label in the tab (also
// when the label is typed before the labels are shown), F opens it in a
// background tab.
#include "support/httpserver.h"
#include "support/testenv.h"
#include "support/xsession.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace tarn::test_hintkeys {

class HintKeys : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.started()) << "no private X server";
        server.route(QStringLiteral("/links"), [](const test::HttpServer::Request &) {
            test::HttpServer::Response response;
            response.body = "<html><head><title>Link page</title></head>"
                            "<body><a href=\"/target\">To the target</a></body></html>";
            return response;
        });
        // The page's own script keeps its main thread busy nearly all the
        // time, in turns of two seconds: the browser's questions to it, such
        // as the search for the elements to label, are answered late.
        server.route(QStringLiteral("/busy"), [](const test::HttpServer::Request &) {
            test::HttpServer::Response response;
            response.body = "<html><head><title>Busy page</title></head>"
                            "<body><a href=\"/target\">To the target</a><script>"
                            "function busy() { const end = Date.now() + 2000;"
                            " while (Date.now() < end) {} setTimeout(busy, 10); }"
                            "setTimeout(busy, 10);"
                            "</script></body></html>";
            return response;
        });
        server.route(QStringLiteral("/target"), [](const test::HttpServer::Request &) {
            test::HttpServer::Response response;
            response.body = "<html><head><title>Target page</title></head>"
                            "<body>Arrived.</body></html>";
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

    void start(const QString &path = QStringLiteral("/links"),
               const QString &title = QStringLiteral("Link page"))
    {
        program.setProcessEnvironment(x.environment());
        program.start(test::program_path(),
                      QStringList{"--temp-basedir", "--no-err-windows", "--set", "tabs.background",
                                  "true", "--set", "hints.auto_follow", "unique-match",
                                  server.url(path).toString()});
        ASSERT_TRUE(program.waitForStarted());
        window = x.wait_for_window(program.processId());
        ASSERT_FALSE(window.isEmpty()) << log().toStdString();
        x.xdotool({"windowfocus", "--sync", window});
        ASSERT_TRUE(title_becomes(title)) << log().toStdString();
    }

    QString log()
    {
        m_log += QString::fromUtf8(program.readAllStandardError());
        return m_log;
    }

    bool title_becomes(const QString &title)
    {
        return test::wait_until(
            [&] { return x.xdotool({"getwindowname", window}).contains(title); }, 30000);
    }

    QString title() { return x.xdotool({"getwindowname", window}).trimmed(); }

    void type(const QString &text) { x.xdotool({"type", "--delay", "50", text}); }

    test::XSession x;
    test::HttpServer server;
    QProcess program;
    QString window;

private:
    QString m_log;
};

TEST_F(HintKeys, FollowsTheTypedLabel)
{
    ASSERT_NO_FATAL_FAILURE(start());
    type("f");
    type("a");
    EXPECT_TRUE(title_becomes("Target page")) << title().toStdString() << log().toStdString();
}

// f and the label typed in one go, on a page that shows the labels late:
// the label's key arrives before the labels and is kept for them.
TEST_F(HintKeys, LabelTypedBeforeTheLabelsAreShownIsFollowed)
{
    ASSERT_NO_FATAL_FAILURE(start("/busy", "Busy page"));
    x.xdotool({"type", "--delay", "20", "fa"});
    EXPECT_TRUE(title_becomes("Target page")) << title().toStdString() << log().toStdString();
}

TEST_F(HintKeys, CapitalFOpensABackgroundTab)
{
    ASSERT_NO_FATAL_FAILURE(start());
    type("F");
    type("a");
    // The current tab stays; the next tab holds the linked page.
    type("J");
    EXPECT_TRUE(title_becomes("Target page")) << title().toStdString() << log().toStdString();
    type("K");
    EXPECT_TRUE(title_becomes("Link page")) << title().toStdString();
}

}  // namespace tarn::test_hintkeys
