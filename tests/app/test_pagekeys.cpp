// Scrolling and zooming a long page with the default key bindings of the
// real program, with real key presses on a private X server; the status
// bar's scroll text and the zoom messages are read from the program's log.
#include "support/programkeys.h"
#include "support/testenv.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tarn::test_pagekeys {

// The tests press keys and then poll the log until the last matching message is the expected one.
class PageKeys : public test::ProgramKeys
{
protected:
    void SetUp() override
    {
        // A fatal failure inside the base SetUp() only leaves that function; the macro makes this
        // one stop as well.
        ASSERT_NO_FATAL_FAILURE(ProgramKeys::SetUp());
        server.route(QStringLiteral("/long"), [](const test::HttpServer::Request &) {
            test::HttpServer::Response response;
            // The page is far taller than a window, so a few line scrolls stay below ten percent
            // and percentages can be told apart. Without the margin the height is that of the div.
            response.body = "<html><head><title>Long page</title></head>"
                            "<body style=\"margin: 0\"><div style=\"height: 20000px\">"
                            "A long page.</div></body></html>";
            return response;
        });
    }

    void start(const QStringList &arguments)
    {
        // The two names are the loggers that scroll_shown() and zoom_shown() read.
        start_program(QStringList{"--set", "url.start_pages", "[\"about:blank\"]"} + arguments,
                      {"statusbar", "message"});
    }

    // Whether the last message of `logger` that starts with `prefix`
    // comes to match `expected` (a regular expression matching the whole
    // text after the prefix).
    bool shows_last(const QString &logger, const QString &prefix, const QString &expected)
    {
        // Anchored at both ends, so that "10%" does not pass for "110%".
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(expected));
        return test::wait_until(
            [&] {
                // Positions passed through on the way do not matter, since only the newest message
                // is compared. The list is empty until the first message, and last() must not be
                // called then.
                const QStringList found = messages(logger, prefix);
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

    // Joins the messages seen so far for the failure output, such as "[top] | [bot]".
    QString trace(const QString &logger, const QString &prefix)
    {
        return messages(logger, prefix).join(" | ");
    }
};

TEST_F(PageKeys, ScrollAndZoomKeysChangeTheStatusBarAndTheMessages)
{
    ASSERT_NO_FATAL_FAILURE(start({server.url("/long").toString()}));
    ASSERT_TRUE(wait_for_title("Long page")) << log().toStdString();
    // Waiting for the top first gives the keys below a known position to start from.
    ASSERT_TRUE(scroll_shown("\\[top\\]")) << log().toStdString();

    const QString scroll = "Scroll shown: ";
    type("G");
    EXPECT_TRUE(scroll_shown("\\[bot\\]")) << trace("statusbar", scroll).toStdString();
    type("gg");
    EXPECT_TRUE(scroll_shown("\\[top\\]")) << trace("statusbar", scroll).toStdString();
    type("jjj");
    // The percentage has two digits; "00" is excluded, so the page must really have moved.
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
    // The count makes this one change of three steps, from 100% to 67%, with a single message.
    type("3-");
    EXPECT_TRUE(zoom_shown("67%")) << trace("message", zoom).toStdString();
    // The complete list is compared, so a doubled message or one for a step in between would fail
    // here, though the waits above would miss it.
    EXPECT_EQ(messages("message", zoom), QStringList({"110%", "125%", "110%", "100%", "67%"}));
}

}  // namespace tarn::test_pagekeys
