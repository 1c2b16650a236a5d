/*
 * Exercises page elements against a real web engine tab: how they are looked up, read, changed,
 * measured and clicked, plus the selectors and previous/next links that build on such lookups. The
 * lookups answer through callbacks, so the fixture wraps them in helpers that wait and hand back a
 * plain result. Reads come from what the element object holds, whereas writes and clicks reach the
 * page later, which is why page state is polled with run_js. Zoom and config are global to a
 * test's steps, so the order in which they are set matters.
 */
#include "browser/navigate.h"
#include "browser/webelem.h"
#include "browser/webengine/webengineelem.h"
#include "browser_testutil.h"
#include "keyinput/modeman.h"
#include "support/messages.h"
#include "utils/log.h"
#include "utils/loghandlers.h"
#include "utils/urlmatch.h"

#include <QJsonObject>
#include <QTest>

namespace tarn::test_webelem {

using browser_test::WebEngineTabTest;
using browsertab::ElementPtr;
using usertypes::ClickTarget;
using webelem::AbstractWebElement;

// Loads one shared page before each test, so ids such as "paragraph" or "onelink" in the tests
// refer to nodes of webelem_editable.html. A failed load ends SetUp with a fatal failure, and
// GoogleTest then skips the test body.
class WebElementTest : public WebEngineTabTest
{
protected:
    void SetUp() override
    {
        WebEngineTabTest::SetUp();
        ASSERT_EQ(load(page("webelem_editable.html")), true);
    }

    // Waits for a lookup that answers one element (or null).
    ElementPtr wait_single(const std::function<void(browsertab::AbstractElements::SingleCallback)> &lookup)
    {
        ElementPtr result;
        // Null is a valid answer here, so a separate flag is needed to tell "found nothing" from
        // "not answered yet".
        bool done = false;
        lookup([&](const ElementPtr &element) {
            result = element;
            done = true;
        });
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions work only in functions
        // returning void. After a timeout the caller gets a null element.
        EXPECT_TRUE(test::wait_until([&] { return done; }));
        return result;
    }

    ElementPtr by_id(const QString &id)
    {
        return wait_single([&](auto callback) { tab->elements().find_id(id, callback); });
    }

    // Both callbacks set the flag, so a rejected selector ends the wait at once with a recorded
    // failure and an empty list, not with a timeout.
    QVector<ElementPtr> by_css(const QString &selector, bool only_visible = false)
    {
        QVector<ElementPtr> result;
        bool done = false;
        tab->elements().find_css(
            selector,
            [&](const QVector<ElementPtr> &elements) {
                result = elements;
                done = true;
            },
            [&](const Error &error) {
                ADD_FAILURE() << error.text().toStdString();
                done = true;
            },
            only_visible);
        EXPECT_TRUE(test::wait_until([&] { return done; }));
        return result;
    }
};

// ---------------------------------------------------------------- editable

TEST_F(WebElementTest, EditableRules)
{
    // Each row gives an element id, the loose answer and the strict one. A row with true and
    // false, such as "codemirror" or "ce-child", counts as editable in general but not under the
    // strict check; no row is strict without also being loosely editable.
    const struct
    {
        const char *id;
        bool editable;
        bool strict;
    } cases[] = {
        {"checkbox", false, false},
        {"notype", true, true},
        {"texttype", true, true},
        {"readonly", false, false},
        {"disabled", false, false},
        {"hidden-type", false, false},
        {"textarea", true, true},
        {"textarea-readonly", false, false},
        {"codemirror", true, false},
        {"cm-span", true, false},
        {"plain-pre", false, false},
        {"editable", true, true},
        {"not-editable", false, false},
        {"ce-child", true, false},
        {"textbox", true, true},
        {"paragraph", false, false},
        {"onelink", false, false},
    };
    for (const auto &c : cases) {
        const ElementPtr element = by_id(c.id);
        // Fatal, since the checks below dereference the element. The id is streamed into each
        // message because all rows share the same lines.
        ASSERT_NE(element, nullptr) << c.id;
        EXPECT_EQ(element->is_editable(), c.editable) << c.id;
        EXPECT_EQ(element->is_editable(true), c.strict) << c.id << " (strict)";
    }
}

TEST_F(WebElementTest, EmbedsCountOnlyWithPluginsAndNotStrict)
{
    // The setting is read when is_editable() is called, not when the element is looked up: the
    // same object answers differently once the setting changes further down.
    config::instance().set_obj("input.insert_mode.plugins", true);
    // The trailing 'added' is the value of the script, so comparing it proves that the script ran
    // to its end before the lookup.
    ASSERT_EQ(run_js("const e = document.createElement('embed'); e.id = 'embed';"
                     "document.body.appendChild(e); 'added'"),
              QVariant("added"));
    const ElementPtr embed = by_id("embed");
    ASSERT_NE(embed, nullptr);
    EXPECT_TRUE(embed->is_editable());
    EXPECT_FALSE(embed->is_editable(true));
    config::instance().set_obj("input.insert_mode.plugins", false);
    EXPECT_FALSE(embed->is_editable());
}

// ---------------------------------------------------------------- attributes and URLs

TEST_F(WebElementTest, SnapshotOfAttributesAndText)
{
    const ElementPtr element = by_id("codemirror");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->tag_name(), "div");
    // Compared as a set, so the order of the names in the class attribute does not matter.
    EXPECT_EQ(element->classes(), (QSet<QString>{"CodeMirror-wrap", "foo"}));
    EXPECT_EQ(element->text(), "code");
    EXPECT_EQ(element->attribute("id"), std::optional<QString>("codemirror"));
    // A missing attribute gives nullopt, which keeps it apart from an attribute that is present
    // but empty.
    EXPECT_EQ(element->attribute("nope"), std::nullopt);
    // Only the start is compared, which leaves the rest of the markup free to change.
    EXPECT_TRUE(element->outer_xml().startsWith("<div id=\"codemirror\""));
    EXPECT_TRUE(element->has_frame());

    // Identity is checked over two separate lookups of one node, so equals() has to recognise the
    // node and cannot rely on the caller holding the same pointer.
    const ElementPtr again = by_id("codemirror");
    EXPECT_TRUE(element->equals(*again));
    EXPECT_FALSE(element->equals(*by_id("editable")));
}

TEST_F(WebElementTest, ResolvesUrlsAgainstTheBase)
{
    const ElementPtr spaced = by_id("spacelink");
    ASSERT_NE(spaced, nullptr);
    EXPECT_EQ(spaced->resolve_url(QUrl("https://h/a/b")), QUrl("https://h/foo"));
    EXPECT_TRUE(spaced->is_link());
    // A relative base cannot give an absolute result, so it is treated as a mistake of the caller.
    // An element without a link, checked next, is an ordinary case and gives an empty URL.
    EXPECT_THROW(spaced->resolve_url(QUrl("relative/base")), ProgrammingError);
    EXPECT_TRUE(by_id("paragraph")->resolve_url(QUrl("https://h/")).isEmpty());
}

TEST_F(WebElementTest, WritingAttributesReachesThePage)
{
    const ElementPtr element = by_id("paragraph");
    element->set_attribute("data-x", "1");
    // Read without waiting: the element's own copy changes at once, while the page follows later
    // and has to be polled. In the DOM, data-x appears as dataset.x.
    EXPECT_EQ(element->attribute("data-x"), std::optional<QString>("1"));
    EXPECT_TRUE(test::wait_until(
        [&] { return run_js("document.getElementById('paragraph').dataset.x") == "1"; }));

    const ElementPtr blank = by_id("blank");
    blank->remove_blank_target();
    // The target is rewritten to "_top" and not dropped, so the attribute is still there
    // afterwards.
    EXPECT_EQ(blank->attribute("target"), std::optional<QString>("_top"));
    EXPECT_TRUE(test::wait_until(
        [&] { return run_js("document.getElementById('blank').target") == "_top"; }));

    // Capturing starts after the writes above, so the first captured message belongs to the
    // removal.
    const log::LogCapture capture(log::Level::Warning);
    element->remove_attribute("data-x");
    EXPECT_TRUE(capture.messages().first().startsWith("STUB: ")) << capture.messages().join("|").toStdString();
}

// ---------------------------------------------------------------- geometry

TEST_F(WebElementTest, RectanglesFollowTheZoomFactor)
{
    const ElementPtr element = by_id("at50");
    ASSERT_NE(element, nullptr);
    // At factor 1 the box runs from 45 to 55 on both axes. The same element object is asked again
    // at factor 2 and gives 90, 90, 20, 20, so position and size are both scaled at the time of
    // the call.
    EXPECT_EQ(element->rect_on_view(), QRect(45, 45, 10, 10));
    tab->zoom().set_factor(2.0);
    EXPECT_EQ(element->rect_on_view(), QRect(90, 90, 20, 20));

    const log::LogCapture capture(log::Level::Debug);
    // An element with no usable rectangle gives an empty one and a single log message, not an
    // exception. The capture needs the Debug level to see messages that low.
    EXPECT_TRUE(by_id("tiny")->rect_on_view().isEmpty());
    EXPECT_TRUE(capture.messages().filter("Couldn't find rectangle for").size() == 1);
}

TEST_F(WebElementTest, FindAtPosDividesByTheZoomFactor)
{
    tab->zoom().set_factor(2.0);
    // The factor reaches the page with a delay. Looking up a position before the page has the new
    // ratio would mix the two scales.
    ASSERT_TRUE(test::wait_until(
        [&] { return run_js("window.devicePixelRatio").toDouble() == 2.0; }));
    // The point is in view coordinates. Divided by the factor 2 it becomes (50, 50) in the page,
    // inside the 45 to 55 box of "at50"; undivided, (100, 100) would miss that box.
    const ElementPtr element =
        wait_single([&](auto callback) { tab->elements().find_at_pos(QPoint(100, 100), callback); });
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->attribute("id"), std::optional<QString>("at50"));
}

TEST_F(WebElementTest, LookupsAnswerNullForNothing)
{
    EXPECT_EQ(by_id("no-such-id"), nullptr);
    // Nothing has been focused since the page was loaded, so the focus lookup has no element to
    // give.
    EXPECT_EQ(wait_single([&](auto callback) { tab->elements().find_focused(callback); }), nullptr);
    EXPECT_EQ(by_css("a[href]").size(), 5);
}

TEST_F(WebElementTest, FindCssErrorsReachTheErrorCallback)
{
    // The text doubles as the signal that the callback has run, so an error with an empty text
    // would end in a timeout. The success callback must not be reached at all.
    QString error;
    tab->elements().find_css(
        "a[", [](const QVector<ElementPtr> &) { ADD_FAILURE(); },
        [&](const Error &e) { error = e.text(); });
    ASSERT_TRUE(test::wait_until([&] { return !error.isEmpty(); }));
    EXPECT_TRUE(error.contains("a[")) << error.toStdString();
}

// ---------------------------------------------------------------- clicking

TEST_F(WebElementTest, ClickOnALinkOpensIt)
{
    const ElementPtr link = by_id("onelink");
    // The click is passed in as an action, so that the load being waited for is the one it starts.
    // The result is compared with true because a finished load can still have failed.
    ASSERT_EQ(browser_test::wait_for_load(tab, [&] { link->click(ClickTarget::normal); }), true);
    EXPECT_EQ(tab->url(), page("one.html"));
}

TEST_F(WebElementTest, TabTargetsOpenTheLinkDirectly)
{
    const ElementPtr link = by_id("onelink");
    link->click(ClickTarget::tab_bg);
    // No wait is needed before counting: without the force flag the tab is opened within click()
    // itself. Only the loading of its URL, checked below, takes time.
    ASSERT_EQ(browser->tabs.size(), 2);
    EXPECT_TRUE(browser->opened.last().background);
    link->click(ClickTarget::tab);
    ASSERT_EQ(browser->tabs.size(), 3);
    EXPECT_FALSE(browser->opened.last().background);
    EXPECT_TRUE(test::wait_until([&] { return browser->tabs.last()->url() == page("one.html"); }));
    EXPECT_EQ(tab->url(), page("webelem_editable.html"));
}

TEST_F(WebElementTest, ForcedClickWithControlOpensABackgroundTab)
{
    // A real mouse click with the modifiers of the target: the page itself
    // asks for the new tab.
    for (const bool background_setting : {false, true}) {
        config::instance().set_obj("tabs.background", background_setting);
        // Counted anew in each round because tabs from the round before stay open: the first round
        // goes from n to n + 1, the second from n + 1 to n + 2.
        const int before = browser->tabs.size();
        by_id("onelink")->click(ClickTarget::tab_bg, true);
        ASSERT_TRUE(test::wait_until([&] { return browser->tabs.size() == before + 1; }))
            << "tabs.background " << background_setting;
        // The tab must open in the background under both settings. The modifiers sent make up for
        // the setting: Control alone when it is on, Control with Shift when it is off.
        EXPECT_TRUE(browser->opened.last().background) << "tabs.background " << background_setting;
        EXPECT_EQ(tab->url(), page("webelem_editable.html"));
    }
}

TEST(WebElementClick, ModifiersByTarget)
{
    // For the two tab targets the setting swaps the modifiers. A foreground tab needs Control and
    // Shift while tabs open in the background by default, and Control alone otherwise; tab_bg is
    // the reverse. The normal and window rows are the same in both columns.
    const struct
    {
        ClickTarget target;
        Qt::KeyboardModifiers with_background;
        Qt::KeyboardModifiers without_background;
    } cases[] = {
        {ClickTarget::normal, Qt::NoModifier, Qt::NoModifier},
        {ClickTarget::tab, Qt::ControlModifier | Qt::ShiftModifier, Qt::ControlModifier},
        {ClickTarget::tab_bg, Qt::ControlModifier, Qt::ControlModifier | Qt::ShiftModifier},
        {ClickTarget::window, Qt::AltModifier | Qt::ShiftModifier,
         Qt::AltModifier | Qt::ShiftModifier},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(webelem::click_modifiers(c.target, true), c.with_background);
        EXPECT_EQ(webelem::click_modifiers(c.target, false), c.without_background);
    }
    // Hovering is no click, so there are no modifiers to answer with and asking for them is a
    // programming error.
    EXPECT_THROW(webelem::click_modifiers(ClickTarget::hover, false), ProgrammingError);
}

TEST_F(WebElementTest, ScriptLinksAreClickedByScriptCustomSchemesByMouse)
{
    const log::LogCapture capture(log::Level::Debug);
    by_id("jslink")->click(ClickTarget::normal);
    EXPECT_TRUE(test::wait_until([&] { return tab->title() == "clicked by script"; }));
    // Checked only after the title has changed, so the click is known to have been handled.
    // Without this the script click could not be told from a mouse click with the same effect.
    EXPECT_TRUE(capture.messages().filter("Sending fake click").isEmpty());

    by_id("customlink")->click(ClickTarget::normal);
    // The capture still holds everything since the start of the test. The count is 1 because the
    // script link above added none.
    EXPECT_EQ(capture.messages().filter("Sending fake click").size(), 1);
}

TEST_F(WebElementTest, ClickIntoAFieldFocusesItAndEntersInsertMode)
{
    modeman::ModeManager &modes = modeman::instance(window->win_id());
    config::instance().set_obj("input.insert_mode.auto_enter", true);
    by_id("notype")->click(ClickTarget::normal);
    // The mode has already changed when click() returns, whereas the focus inside the page arrives
    // later and is polled.
    EXPECT_EQ(modes.mode(), usertypes::KeyMode::insert);
    EXPECT_TRUE(test::wait_until(
        [&] { return run_js("document.activeElement.id") == "notype"; }));
    modes.leave(usertypes::KeyMode::insert);
}

TEST_F(WebElementTest, TextGoesOnlyIntoEditableElements)
{
    const ElementPtr field = by_id("notype");
    field->insert_text("typed");
    EXPECT_TRUE(test::wait_until(
        [&] { return run_js("document.getElementById('notype').value") == "typed"; }));
    // Replaces the whole content: the field goes from "typed" to "set", not to "typedset".
    field->set_value("set");
    EXPECT_TRUE(test::wait_until(
        [&] { return run_js("document.getElementById('notype').value") == "set"; }));

    // A try block is used instead of EXPECT_THROW so that the message can be compared too.
    // Reaching the line after the call means nothing was thrown.
    try {
        by_id("paragraph")->insert_text("x");
        ADD_FAILURE() << "inserted into a paragraph";
    } catch (const webelem::Error &e) {
        EXPECT_EQ(e.text(), "Element is not editable!");
    }
    try {
        by_id("codemirror")->insert_text("x");  // editable only in the loose sense
        ADD_FAILURE() << "inserted into an editor div";
    } catch (const webelem::Error &e) {
        EXPECT_EQ(e.text(), "Element is not editable!");
    }
}

TEST_F(WebElementTest, ElementsOfAClosedTabAreOrphaned)
{
    const ElementPtr element = by_id("paragraph");
    ASSERT_NE(element, nullptr);
    delete tab;
    // The element outlives its tab because the test still holds a pointer to it. Its link to the
    // tab turns null, and using it then raises an error that can be caught.
    ASSERT_TRUE(test::wait_until([&] { return element->tab() == nullptr; }));
    try {
        element->set_value("x");
        ADD_FAILURE() << "no error";
    } catch (const webelem::OrphanedError &e) {
        EXPECT_EQ(e.text(), "Tab containing element vanished");
    }
}

// ---------------------------------------------------------------- serialised elements

TEST_F(WebElementTest, MalformedSerialisedElementsAreProgrammingErrors)
{
    const QVariantMap rect{{"left", 0}, {"right", 2}, {"top", 0},
                           {"bottom", 2}, {"width", 2}, {"height", 2}};
    // The smallest description used here that is accepted as it stands. "value" and
    // "caret_position" are left out on purpose: both are optional.
    const QVariantMap valid{{"id", 1},
                            {"tag_name", "div"},
                            {"outer_xml", "<div></div>"},
                            {"class_name", ""},
                            {"rects", QVariantList{rect}},
                            {"attributes", QVariantMap{}},
                            {"is_content_editable", false}};
    // Goes through QJsonObject, as the values must have JSON types: an invalid QVariant becomes
    // null, which the messages call None.
    const auto make = [&](const QVariantMap &dict) {
        return webengine::WebEngineElement(QJsonObject::fromVariantMap(dict), *tab);
    };
    EXPECT_NO_THROW(make(valid));
    // Each row changes one key in a fresh copy of the valid description, so the error can come
    // only from that key. Inserting replaces an existing key or adds a new one, as "unknown" does.
    const struct
    {
        const char *key;
        QVariant value;
        const char *error;
    } cases[] = {
        {"id", "1", "Invalid value for id: got str, expected int"},
        {"id", 1.5, "Invalid value for id: got float, expected int"},
        {"value", QVariantList{}, "Invalid value for value: got list, expected str, int or float"},
        {"caret_position", "3", "Invalid value for caret_position: got str, expected int or None"},
        {"attributes", QVariantMap{{"a", 1}}, "Invalid value for attributes.a: got int, expected str"},
        {"is_content_editable", QVariant(), "Invalid value for is_content_editable: got None, expected bool"},
        {"rects", QVariantList{QVariantMap{{"left", 0}}}, "Invalid rect keys: left"},
        {"unknown", 1, "Unexpected key unknown in element"},
    };
    for (const auto &c : cases) {
        QVariantMap broken = valid;
        broken.insert(c.key, c.value);
        try {
            make(broken);
            ADD_FAILURE() << c.key;
        } catch (const ProgrammingError &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), c.error);
        }
    }
    QVariantMap missing = valid;
    // Unlike "value", the tag name is required, so leaving it out must fail.
    missing.remove("tag_name");
    EXPECT_THROW(make(missing), ProgrammingError);
    QVariantMap with_null_caret = valid;
    with_null_caret.insert("caret_position", QVariant());
    // Null is accepted for the caret position and means the same as leaving it out, while null for
    // is_content_editable is refused in the table above.
    EXPECT_EQ(make(with_null_caret).caret_position(), std::nullopt);
}

// ---------------------------------------------------------------- hint groups

TEST_F(WebElementTest, CssSelectorOfHintGroups)
{
    EXPECT_EQ(webelem::css_selector("links", page("x.html")),
              "a[href],area[href],link[href],[role=\"link\"][href]");
    try {
        webelem::css_selector("nope", page("x.html"));
        ADD_FAILURE();
    } catch (const webelem::Error &e) {
        EXPECT_EQ(e.text(), "Undefined hinting group 'nope'");
    }
    // A value for the URL that lacks the group falls back to the global one.
    config::instance().set_obj("hints.selectors", QVariantMap{{"only", QStringList{"b", "i"}}},
                               urlmatch::UrlPattern("*://*/*"));
    // The entries of the group are joined with commas into one selector, so "b" and "i" give
    // "b,i".
    EXPECT_EQ(webelem::css_selector("only", page("x.html")), "b,i");
    EXPECT_EQ(webelem::css_selector("images", page("x.html")), "img");
}

// ---------------------------------------------------------------- previous and next links

class PrevNextTest : public WebEngineTabTest
{
};

TEST_F(PrevNextTest, RelMarkedLinkWinsOverText)
{
    ASSERT_EQ(load(page("webelem_prevnext.html")), true);
    // The third argument chooses the direction: false looks for the next page, true for the
    // previous one.
    ASSERT_EQ(browser_test::wait_for_load(
                  tab, [&] { navigate::prevnext(*tab, tab->url(), false); }),
              true);
    EXPECT_EQ(tab->url(), page("three.html"));
}

TEST_F(PrevNextTest, FirstMatchingExpressionWinsAndTargetsAreKept)
{
    ASSERT_EQ(load(page("webelem_textnext.html")), true);
    // With both further flags set the target opens in a new background tab, and the current tab
    // keeps its page.
    navigate::prevnext(*tab, tab->url(), false, true, true);
    ASSERT_TRUE(test::wait_until([&] { return browser->tabs.size() == 2; }));
    EXPECT_TRUE(browser->opened.last().background);
    EXPECT_TRUE(test::wait_until([&] { return browser->tabs.last()->url() == page("three.html"); }));
    EXPECT_EQ(tab->url(), page("webelem_textnext.html"));
}

TEST_F(PrevNextTest, NothingFoundIsAnErrorMessage)
{
    const test::MessageRecorder messages;
    ASSERT_EQ(load(page("one.html")), true);
    navigate::prevnext(*tab, tab->url(), true);
    // Reads the recorded errors afresh on every call, so it can be polled while the lookup is
    // still running.
    const auto errors = [&] { return messages.texts(usertypes::MessageLevel::error); };
    ASSERT_TRUE(test::wait_until([&] { return !errors().isEmpty(); }));
    EXPECT_EQ(errors().first(), "No prev links found!");
    navigate::prevnext(*tab, tab->url(), false);
    // Waiting for the second error makes sure that last() is the answer to the second call and not
    // the one already checked.
    ASSERT_TRUE(test::wait_until([&] { return errors().size() == 2; }));
    EXPECT_EQ(errors().last(), "No forward links found!");
}

}  // namespace tarn::test_webelem
