/*
 * Tests how text passes through the clipboard and the primary selection, the errors for blank
 * contents, and two debugging aids: a fake text that is returned once, and a mode that logs texts
 * instead of storing them. Both aids are global state, so the fixture resets them around each
 * test. system_text() asks Qt directly, which separates what was really stored from what
 * get_clipboard() reports.
 */
#include "utils/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <string>

namespace tarn::test_clipboard {

// Runs against the real X11 clipboard and primary selection of the Xvfb
// server the tests run under.
class UtilsClipboard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here makes gtest skip the test body, though TearDown() still runs.
        ASSERT_TRUE(supports_selection()) << "needs an X11 server with a primary selection";
        reset_debug_state();
    }
    void TearDown() override { reset_debug_state(); }

    static void reset_debug_state()
    {
        set_log_clipboard(false);
        // An empty optional means that no fake text is waiting, so the next read returns the real
        // contents.
        set_fake_clipboard(std::nullopt);
    }

    static QString system_text(QClipboard::Mode mode) { return QGuiApplication::clipboard()->text(mode); }

    // The message of the ClipboardError that get_clipboard() throws.
    static std::string error_of(bool selection, bool fallback)
    {
        try {
            get_clipboard(selection, fallback);
        } catch (const ClipboardError &e) {
            return e.text().toStdString();
        }
        // No expected message equals this marker, so a missing exception shows up as a failed
        // comparison.
        return "<no error>";
    }
};

TEST_F(UtilsClipboard, RoundTrips)
{
    // The two texts differ so that a mix-up of clipboard and selection would show; the tick checks
    // that characters beyond ASCII survive.
    set_clipboard(QStringLiteral("clip ✓"));
    set_clipboard(QStringLiteral("primary"), true);
    EXPECT_EQ(system_text(QClipboard::Clipboard).toStdString(), "clip ✓");
    EXPECT_EQ(system_text(QClipboard::Selection).toStdString(), "primary");
    EXPECT_EQ(get_clipboard().toStdString(), "clip ✓");
    EXPECT_EQ(get_clipboard(true).toStdString(), "primary");
    EXPECT_EQ(get_clipboard(true, true).toStdString(), "primary");
}

TEST_F(UtilsClipboard, TextWithBlanksIsKept)
{
    // Blanks only decide whether the contents count as empty; text that has other characters is
    // returned untrimmed.
    set_clipboard(QStringLiteral("  padded \n"));
    EXPECT_EQ(get_clipboard().toStdString(), "  padded \n");
}

TEST_F(UtilsClipboard, BlankClipboardIsEmpty)
{
    struct Case
    {
        QString clipboard;
        QString selection;
        bool want_selection;
        bool fallback;
        const char *result;
    };
    // The result is either the text or the error message. In the last row the selection is empty,
    // the fallback finds a blank clipboard, and so the error names the clipboard.
    const Case cases[] = {
        {"", "x", false, false, "Clipboard is empty."},
        {"   ", "x", false, false, "Clipboard is empty."},
        {" \t\n ", "x", false, false, "Clipboard is empty."},
        {"x", " ", true, false, "Primary selection is empty."},
        {"clip", " ", true, true, "clip"},          // falls back to the clipboard
        {"  ", "", true, true, "Clipboard is empty."},
    };
    for (const Case &c : cases) {
        set_clipboard(c.clipboard);
        set_clipboard(c.selection, true);
        const std::string expected = c.result;
        // Rows are told apart by the word "empty", so a row expecting ordinary text must not
        // contain it.
        if (expected.find("empty") != std::string::npos)
            EXPECT_EQ(error_of(c.want_selection, c.fallback), expected);
        else
            EXPECT_EQ(get_clipboard(c.want_selection, c.fallback).toStdString(), expected);
    }
}

TEST_F(UtilsClipboard, FallbackWithoutSelectionIsProgrammingError)
{
    // The fallback leads from the selection to the clipboard, so asking for it without the
    // selection is a mistake in the caller.
    EXPECT_THROW(get_clipboard(false, true), ProgrammingError);
}

TEST_F(UtilsClipboard, FakeTextIsReturnedOnce)
{
    set_clipboard(QStringLiteral("real"));
    set_fake_clipboard(QStringLiteral("fake"));
    EXPECT_EQ(get_clipboard().toStdString(), "fake");
    EXPECT_EQ(get_clipboard().toStdString(), "real");
}

TEST_F(UtilsClipboard, LoggedClipboardIsFaked)
{
    // The real contents have to be stored first: once logging is on, set_clipboard() leaves the
    // system's clipboard alone.
    set_clipboard(QStringLiteral("real"));
    set_clipboard(QStringLiteral("real selection"), true);
    set_log_clipboard(true);
    EXPECT_TRUE(log_clipboard());
    set_clipboard(QStringLiteral("logged \"text\""));
    EXPECT_EQ(system_text(QClipboard::Clipboard).toStdString(), "real");
    EXPECT_EQ(get_clipboard().toStdString(), "logged \"text\"");
    set_clipboard(QStringLiteral("logged selection"), true);
    EXPECT_EQ(system_text(QClipboard::Selection).toStdString(), "real selection");
    EXPECT_EQ(get_clipboard(true).toStdString(), "logged selection");
    // Both logged texts were used up by the reads above, so this one reaches the real clipboard
    // again.
    EXPECT_EQ(get_clipboard().toStdString(), "real");
}

TEST_F(UtilsClipboard, ErrorTexts)
{
    EXPECT_EQ(SelectionUnsupportedError().text().toStdString(),
              "Primary selection is not supported on this platform!");
    EXPECT_EQ(ClipboardEmptyError(QStringLiteral("Clipboard")).text().toStdString(), "Clipboard is empty.");
    EXPECT_EQ(SelectionUnsupportedError().type_name().toStdString(), "ClipboardError");
}

}  // namespace tarn::test_clipboard
