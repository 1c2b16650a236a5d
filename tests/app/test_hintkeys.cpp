// Link hints with the default key bindings of the real program and real key
// presses on a private X server: f follows the typed label in the tab (also
// when the label is typed before the labels are shown), F opens it in a
// background tab.
#include "support/programkeys.h"

#include <gtest/gtest.h>

namespace tarn::test_hintkeys {

class HintKeys : public test::ProgramKeys
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProgramKeys::SetUp());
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

    void start(const QString &path = QStringLiteral("/links"),
               const QString &title = QStringLiteral("Link page"))
    {
        ASSERT_NO_FATAL_FAILURE(start_program({"--set", "tabs.background", "true", "--set",
                                               "hints.auto_follow", "unique-match",
                                               server.url(path).toString()}));
        ASSERT_TRUE(wait_for_title(title)) << log().toStdString();
    }
};

TEST_F(HintKeys, FollowsTheTypedLabel)
{
    ASSERT_NO_FATAL_FAILURE(start());
    type("f", 50);
    type("a", 50);
    EXPECT_TRUE(wait_for_title("Target page")) << title().toStdString() << log().toStdString();
}

// f and the label typed in one go, on a page that shows the labels late:
// the label's key arrives before the labels and is kept for them.
TEST_F(HintKeys, LabelTypedBeforeTheLabelsAreShownIsFollowed)
{
    ASSERT_NO_FATAL_FAILURE(start("/busy", "Busy page"));
    type("fa");
    EXPECT_TRUE(wait_for_title("Target page")) << title().toStdString() << log().toStdString();
}

TEST_F(HintKeys, CapitalFOpensABackgroundTab)
{
    ASSERT_NO_FATAL_FAILURE(start());
    type("F", 50);
    type("a", 50);
    // The current tab stays; the next tab holds the linked page.
    type("J", 50);
    EXPECT_TRUE(wait_for_title("Target page")) << title().toStdString() << log().toStdString();
    type("K", 50);
    EXPECT_TRUE(wait_for_title("Link page")) << title().toStdString();
}

}  // namespace tarn::test_hintkeys
