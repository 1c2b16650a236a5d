/*
 * Checks the popup that lists the bindings continuing a partly typed key string, with a real
 * widget and the global config. A test sets options, calls update_keyhint with a mode and the
 * typed keys, then compares the rich text with rows built by the helpers here or asks whether the
 * view is pending or visible. Showing happens later through the event loop, even with a delay of
 * zero, so tests that need a visible view wait for it.
 */
#include "mainwindow/keyhintview.h"

#include "config/config.h"
#include "mainwindow_testenv.h"
#include "support/testenv.h"

#include <QSignalSpy>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace tarn::test_keyhintview {

using usertypes::KeyMode;

// A row of the view for the typed "z".
QString row(const QString &rest, const QString &command)
{
    const QString color = config::instance().get("colors.keyhint.suffix.fg").toString();
    return QStringLiteral("<tr><td>z</td><td style='color: %1'>%2</td>"
                          "<td style='padding-left: 2ex'>%3</td></tr>")
        .arg(color, rest, command);
}

QVariantList list(const QStringList &texts)
{
    QVariantList result;
    for (const QString &text : texts)
        result << text;
    return result;
}

QString table(const QStringList &rows)
{
    // Without rows this gives an empty table element, not the empty text that the view has when
    // the blacklist hides everything.
    return "<table>" + rows.join(QString()) + "</table>";
}

// A view with user bindings below "z" in normal mode; nothing else in the
// default bindings starts with "z". Key order puts modified keys last.
class KeyHintViewTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { mainwindow_test::init_environment(); }

    // zcd leaves two keys after "z", its command has characters that HTML must escape, and zz
    // names an unknown command that still has to be listed.
    void SetUp() override
    {
        set("bindings.commands",
            QVariantMap{{"normal", QVariantMap{{"za", "message-info a"},
                                               {"zb", "mode-leave"},
                                               {"zcd", "message-error <x> & y"},
                                               {"z<Ctrl+x>", "nop"},
                                               {"zz", "no-such-command"}}}});
        set("keyhint.delay", 0);
        view = std::make_unique<KeyHintView>(0);
    }

    void TearDown() override
    {
        // The view follows option changes, so it goes before the config is reset.
        view.reset();
        config::instance().clear();
    }

    static void set(const char *option, const QVariant &value)
    {
        config::instance().set_obj(option, value);
    }

    static QStringList all_rows()
    {
        // The order is not that of the strings: "<" sorts before "a", so the map in SetUp holds
        // z<Ctrl+x> first, while the view lists it last. Key and command are given in escaped form
        // here.
        return {row("a", "message-info a"), row("b", "mode-leave"),
                row("cd", "message-error &lt;x&gt; &amp; y"), row("z", "no-such-command"),
                row("&lt;Ctrl+x&gt;", "nop")};
    }

    std::unique_ptr<KeyHintView> view;
};

TEST_F(KeyHintViewTest, ListsTheBindingsThatTheKeysBeginInKeyOrder)
{
    QSignalSpy geometry(view.get(), &KeyHintView::update_geometry);
    view->update_keyhint(KeyMode::normal, "z");
    EXPECT_EQ(view->text(), table(all_rows()));
    // Even a delay of 0 goes through the event loop, so the text is ready while the view is still
    // hidden. The first geometry signal belongs to the new text, the second comes with the
    // showing.
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(view->is_show_pending());
    EXPECT_EQ(geometry.size(), 1);

    ASSERT_TRUE(test::wait_until([this] { return view->isVisible(); }));
    EXPECT_EQ(geometry.size(), 2);
    EXPECT_FALSE(view->is_show_pending());
}

TEST_F(KeyHintViewTest, ExactMatchesAreListedToo)
{
    view->update_keyhint(KeyMode::normal, "zc");
    EXPECT_EQ(view->text(),
              "<table><tr><td>zc</td><td style='color: " +
                  config::instance().get("colors.keyhint.suffix.fg").toString() +
                  "'>d</td><td style='padding-left: 2ex'>message-error &lt;x&gt; &amp; y</td></tr></table>");
    view->update_keyhint(KeyMode::normal, "zcd");
    EXPECT_TRUE(view->text().contains("<td>zcd</td><td style='color: "));
}

TEST_F(KeyHintViewTest, AfterACountOnlyCommandsTakingOne)
{
    // The 12 is split off as a count: the row starts with "z", not "12z", and the other four
    // bindings drop out.
    view->update_keyhint(KeyMode::normal, "12z");
    EXPECT_EQ(view->text(), table({row("a", "message-info a")}));
}

TEST_F(KeyHintViewTest, OnlyACountHidesTheView)
{
    view->update_keyhint(KeyMode::normal, "z");
    ASSERT_TRUE(test::wait_until([this] { return view->isVisible(); }));
    view->update_keyhint(KeyMode::normal, "5");
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(view->is_show_pending());
}

TEST_F(KeyHintViewTest, EmptyKeysCancelThePendingShow)
{
    set("keyhint.delay", 60000);
    view->update_keyhint(KeyMode::normal, "z");
    // A minute is far longer than the test runs, so the show can only end by being cancelled.
    EXPECT_TRUE(view->is_show_pending());
    view->update_keyhint(KeyMode::normal, "");
    EXPECT_FALSE(view->is_show_pending());
    EXPECT_FALSE(view->isVisible());
}

TEST_F(KeyHintViewTest, NoMatchCancelsThePendingShowAndKeepsTheView)
{
    view->update_keyhint(KeyMode::normal, "z");
    ASSERT_TRUE(test::wait_until([this] { return view->isVisible(); }));
    set("keyhint.delay", 60000);
    // The view is already visible from the first update, and the long delay now keeps a second
    // show pending at the same time.
    view->update_keyhint(KeyMode::normal, "za");
    ASSERT_TRUE(view->is_show_pending());
    const QString text = view->text();

    view->update_keyhint(KeyMode::normal, "zq");
    EXPECT_FALSE(view->is_show_pending());
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->text(), text);
}

TEST_F(KeyHintViewTest, UsesTheBindingsOfTheMode)
{
    set("bindings.commands", QVariantMap{{"caret", QVariantMap{{"zq", "nop"}}}});
    // The new map replaces the one from SetUp, so normal mode has nothing left that begins with
    // "zq".
    view->update_keyhint(KeyMode::normal, "zq");
    EXPECT_FALSE(view->is_show_pending());
    view->update_keyhint(KeyMode::caret, "zq");
    EXPECT_TRUE(view->is_show_pending());
    EXPECT_TRUE(view->text().contains("nop"));
}

struct BlacklistCase
{
    QStringList patterns;
    QStringList shown;  // the rest after "z" of the listed bindings
};

TEST_F(KeyHintViewTest, BlacklistGlobsHideBindings)
{
    // Patterns match the whole key string: "z?" hides za, zb and zz but not zcd. Case and trailing
    // spaces count, so "Z*" and "za " hide nothing, and neither does a bracket that is never
    // closed.
    const BlacklistCase cases[] = {
        {{}, {"a", "b", "cd", "z", "<Ctrl+x>"}},
        {{"z?"}, {"cd", "<Ctrl+x>"}},
        {{"z[ab]"}, {"cd", "z", "<Ctrl+x>"}},
        {{"z[!ab]"}, {"a", "b", "cd", "<Ctrl+x>"}},
        {{"zc*", "*Ctrl*"}, {"a", "b", "z"}},
        {{"Z*", "za "}, {"a", "b", "cd", "z", "<Ctrl+x>"}},
        {{"z[", "z[a"}, {"a", "b", "cd", "z", "<Ctrl+x>"}},
        {{"z<*>"}, {"a", "b", "cd", "z"}},
    };
    const QStringList rows = all_rows();
    const QStringList rests = {"a", "b", "cd", "z", "<Ctrl+x>"};
    for (const BlacklistCase &c : cases) {
        set("keyhint.blacklist", list(c.patterns));
        view->update_keyhint(KeyMode::normal, "z");
        QStringList expected;
        // The position in rests is also the position in rows, so both lists must keep the same
        // order.
        for (const QString &rest : c.shown)
            expected << rows.at(rests.indexOf(rest));
        EXPECT_EQ(view->text(), table(expected)) << c.patterns.join(' ').toStdString();
    }
}

TEST_F(KeyHintViewTest, EverythingBlacklistedShowsNothing)
{
    set("keyhint.blacklist", list({"*"}));
    view->update_keyhint(KeyMode::normal, "z");
    EXPECT_FALSE(view->is_show_pending());
    EXPECT_TRUE(view->text().isEmpty());
}

TEST_F(KeyHintViewTest, RoundedCornerIsAwayFromTheStatusBar)
{
    set("keyhint.radius", 9);
    EXPECT_TRUE(view->styleSheet().contains("border-top-right-radius: 9px;"));
    EXPECT_FALSE(view->styleSheet().contains("border-bottom-right-radius"));
    set("statusbar.position", "top");
    EXPECT_TRUE(view->styleSheet().contains("border-bottom-right-radius: 9px;"));
    EXPECT_FALSE(view->styleSheet().contains("border-top-right-radius"));
    EXPECT_TRUE(view->styleSheet().contains("padding: 6px;"));
}

TEST_F(KeyHintViewTest, IsARichTextLabelOfFixedWidth)
{
    EXPECT_EQ(view->textFormat(), Qt::RichText);
    EXPECT_EQ(view->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_TRUE(view->isHidden());
}

}  // namespace tarn::test_keyhintview
