// The page modules webelem and caret, run in a real page with the modules
// injected as the program injects them.

#include "utils/javascript.h"
#include "utils/resources.h"
#include "webenginescripts_testutil.h"

#include <QVariantList>
#include <QVariantMap>
#include <QWebEngineScriptCollection>

#include <gtest/gtest.h>

namespace tarn::test_pagescripts {

namespace util = webenginescripts_testutil;

// A shown 800x600 view whose pages get the "js" page script (scroll,
// webelem and caret) like every page of a tab, and the server of the
// browser test pages.
class PageScriptsTest : public ::testing::Test
{
protected:
    // The view and its script collection have to be ready before a page is opened: a script with
    // the DocumentCreation point goes into documents created after it was inserted, so one added
    // after the load would be missing from the page under test.
    void SetUp() override
    {
        util::reset_config();
        view = std::make_unique<QWebEngineView>();
        // The tests with pixel positions and the choice of visible elements rest on this size. A
        // smaller view could push the frame's link at (125, 335) out of the viewport and change
        // the expected lists.
        view->resize(800, 600);
        view->show();
        QStringList modules;
        for (const char *file :
             {"javascript/scroll.js", "javascript/webelem.js", "javascript/caret.js"})
            modules << resources::read_file(QString::fromLatin1(file));
        QWebEngineScript script;
        // The three module sources become one script, so they arrive in the page together and in
        // this order.
        script.setSourceCode(javascript::wrap_global(QStringLiteral("scripts"), modules));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        // Has to be the world that js() runs its code in. Worlds share the DOM but not their
        // JavaScript globals, so with another world here the calls below would not find the
        // modules.
        script.setWorldId(QWebEngineScript::ApplicationWorld);
        // The page webelem.html holds a frame whose link "inner" the tests look up, so the modules
        // go into frames too.
        script.setRunsOnSubFrames(true);
        script.setName(QStringLiteral("_tarn_js"));
        view->page()->scripts().insert(script);
    }

    // Ends the page while the server it loads from still exists.
    void TearDown() override { view.reset(); }

    // The ASSERT leaves only this helper, not its caller. Called from SetUp, a failed load still
    // counts as a fatal failure there, and GoogleTest then skips the test body.
    void open(const QString &name)
    {
        ASSERT_TRUE(util::load(view->page(), server.url(QStringLiteral("/data/") + name)));
    }

    // Page code in the modules' world.
    QVariant js(const QString &code) { return util::run_js(view->page(), code); }

    // Turns the call into JavaScript text, runs it in the page and hands back what the function
    // returned, converted to a QVariant. Objects arrive as QVariantMap, arrays as QVariantList,
    // and null as a null variant.
    QVariant call(const QString &module, const QString &function,
                  const QVariantList &args = QVariantList())
    {
        return js(javascript::assemble(module, function, args));
    }

    QVariant webelem(const QString &function, const QVariantList &args = QVariantList())
    {
        return call(QStringLiteral("webelem"), function, args);
    }

    QVariant caret(const QString &function, const QVariantList &args = QVariantList())
    {
        return call(QStringLiteral("caret"), function, args);
    }

    // The serialised element with this DOM id.
    QVariantMap by_dom_id(const QString &dom_id)
    {
        const QVariant elem = webelem(QStringLiteral("find_id"), {dom_id});
        // A missing element comes back as null. That is recorded as a failure here, but the test
        // goes on with an empty map, from which elem_id() then reads 0.
        EXPECT_EQ(elem.userType(), QMetaType::QVariantMap) << dom_id.toStdString();
        return elem.toMap();
    }

    // The module's id of the element with this DOM id.
    int elem_id(const QString &dom_id) { return by_dom_id(dom_id).value(QStringLiteral("id")).toInt(); }

    // The DOM ids of serialised elements.
    static QStringList dom_ids(const QVariantList &elems)
    {
        // An element without an id attribute adds an empty string, so the list keeps one entry for
        // each element found.
        QStringList ids;
        for (const QVariant &elem : elems)
            ids << attribute(elem.toMap(), QStringLiteral("id"));
        return ids;
    }

    // Reads the DOM attribute and not the serialised key of the same name: the key "id" holds the
    // module's number, the attribute "id" the DOM id. A missing attribute gives an empty string,
    // the same as an empty one.
    static QString attribute(const QVariantMap &elem, const QString &name)
    {
        return elem.value(QStringLiteral("attributes")).toMap().value(name).toString();
    }

    // The module wraps its answer in a map with "success" and "result". Checking "success" here
    // keeps a failed search apart from one without matches, since both would end as an empty list.
    QVariantList find_css(const QString &selector, bool only_visible)
    {
        const QVariantMap found = webelem(QStringLiteral("find_css"), {selector, only_visible}).toMap();
        EXPECT_TRUE(found.value(QStringLiteral("success")).toBool()) << selector.toStdString();
        return found.value(QStringLiteral("result")).toList();
    }

    // Declared before the view, so it is destroyed after it.
    test::HttpServer server{test::source_path(QStringLiteral("tests/browser/data"))};
    std::unique_ptr<QWebEngineView> view;
};

// ---------------------------------------------------------------- finding

class PageScriptsFind : public PageScriptsTest
{
protected:
    // The base has to run first, because open() needs both the view and the injected script.
    void SetUp() override
    {
        PageScriptsTest::SetUp();
        open(QStringLiteral("webelem.html"));
    }
};

// Compares whole lists, so the order counts as well as the choice: elements of the page come in
// document order, followed by those of its frame.
TEST_F(PageScriptsFind, CssFindsAllOrVisibleElements)
{
    struct Case
    {
        const char *selector;
        bool only_visible;
        QStringList ids;
    };
    const Case cases[] = {
        // The frame's link comes after those of the page itself.
        {"a", false, {"first", "second", "gone", "hidden", "far", "inner"}},
        // Not displayed, visibility: hidden and scrolled out are left out.
        {"a", true, {"first", "second", "inner"}},
        {"input, textarea", true, {"text", "check", "area"}},
        {"#nothing", false, {}},
    };
    for (const Case &c : cases) {
        // The selector "a" occurs twice, so the trace adds " visible" to tell the two cases apart
        // in a failure message.
        SCOPED_TRACE(c.selector + std::string(c.only_visible ? " visible" : ""));
        EXPECT_EQ(dom_ids(find_css(QString::fromLatin1(c.selector), c.only_visible)), c.ids);
    }
}

// A selector the engine can't parse must not surface as a JavaScript exception. It comes back as a
// map with "success" false and an "error" text that names the selector.
TEST_F(PageScriptsFind, InvalidSelectorFails)
{
    const QVariantMap found =
        webelem(QStringLiteral("find_css"), {QStringLiteral("a[href="), false}).toMap();
    EXPECT_FALSE(found.value(QStringLiteral("success")).toBool());
    EXPECT_TRUE(found.value(QStringLiteral("error")).toString().contains(QStringLiteral("a[href=")))
        << found.value(QStringLiteral("error")).toString().toStdString();
}

// For "inner", the frame's content starts at 100 + 5 = 105 across and 300 + 5 = 305 down. The link
// lies 20 and 30 pixels inside it, which gives 125 and 335, and its right and bottom edges are 225
// and 375.
TEST_F(PageScriptsFind, RectsAreRelativeToTheTopViewport)
{
    struct Case
    {
        const char *dom_id;
        double left, top, width, height;
    };
    // The frame's content starts at (100, 300) plus its 5px border.
    const Case cases[] = {{"first", 10, 10, 200, 20}, {"inner", 125, 335, 100, 40}};
    const QVariantList links = find_css(QStringLiteral("a"), true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dom_id);
        // Stays empty when no link has the id; the size check on the rects then fails.
        QVariantMap elem;
        for (const QVariant &link : links) {
            if (attribute(link.toMap(), QStringLiteral("id")) == QLatin1String(c.dom_id))
                elem = link.toMap();
        }
        const QVariantList rects = elem.value(QStringLiteral("rects")).toList();
        // Fatal, because first() must not be called on an empty list.
        ASSERT_EQ(rects.size(), 1);
        const QVariantMap rect = rects.first().toMap();
        EXPECT_EQ(rect.value(QStringLiteral("left")).toDouble(), c.left);
        EXPECT_EQ(rect.value(QStringLiteral("top")).toDouble(), c.top);
        EXPECT_EQ(rect.value(QStringLiteral("right")).toDouble(), c.left + c.width);
        EXPECT_EQ(rect.value(QStringLiteral("bottom")).toDouble(), c.top + c.height);
        EXPECT_EQ(rect.value(QStringLiteral("width")).toDouble(), c.width);
        EXPECT_EQ(rect.value(QStringLiteral("height")).toDouble(), c.height);
    }
}

TEST_F(PageScriptsFind, SerialisedElementsHaveTheKeysAndTypes)
{
    // In alphabetical order, as QMap::keys() returns them. "value" sorts after "text", so
    // appending it for the input keeps the order right.
    const QStringList keys{"attributes", "caret_position", "class_name", "id",
                           "is_content_editable", "outer_xml", "rects", "tag_name", "text"};

    const QVariantMap input = by_dom_id(QStringLiteral("text"));
    // Of the two elements compared by keys, the input has the extra "value" key; the div further
    // down must be without it.
    EXPECT_EQ(input.keys(), QStringList(keys) << "value");
    // Whole JavaScript numbers have to arrive as int, since the id is passed back to the module as
    // an argument later.
    EXPECT_EQ(input.value(QStringLiteral("id")).userType(), QMetaType::Int);
    EXPECT_EQ(input.value(QStringLiteral("tag_name")), QVariant(QStringLiteral("INPUT")));
    EXPECT_EQ(input.value(QStringLiteral("value")), QVariant(QStringLiteral("hello")));
    EXPECT_EQ(input.value(QStringLiteral("class_name")), QVariant(QStringLiteral("box")));
    EXPECT_EQ(input.value(QStringLiteral("is_content_editable")), QVariant(false));
    EXPECT_EQ(input.value(QStringLiteral("caret_position")).userType(), QMetaType::Int);
    EXPECT_TRUE(input.value(QStringLiteral("outer_xml")).toString().startsWith(QStringLiteral("<input")));
    const QVariantMap attributes = input.value(QStringLiteral("attributes")).toMap();
    EXPECT_EQ(attributes.value(QStringLiteral("type")), QVariant(QStringLiteral("text")));
    EXPECT_EQ(attributes.value(QStringLiteral("value")), QVariant(QStringLiteral("hello")));
    const QVariantList rects = input.value(QStringLiteral("rects")).toList();
    ASSERT_EQ(rects.size(), 1);
    EXPECT_EQ(rects.first().toMap().keys(),
              (QStringList{"bottom", "height", "left", "right", "top", "width"}));
    // A coordinate may arrive as int or double depending on whether it is whole, so convertibility
    // is checked and not the exact type.
    for (const QVariant &coordinate : rects.first().toMap())
        EXPECT_TRUE(coordinate.canConvert<double>());

    const QVariantMap div = by_dom_id(QStringLiteral("plain"));
    EXPECT_EQ(div.keys(), keys);
    EXPECT_TRUE(div.value(QStringLiteral("caret_position")).isNull());
    // Without a caret the position has to be a real null. An int here could be mistaken for
    // position 0, the start of the text.
    EXPECT_NE(div.value(QStringLiteral("caret_position")).userType(), QMetaType::Int);
    EXPECT_EQ(div.value(QStringLiteral("text")), QVariant(QStringLiteral("plain text")));

    // SVG elements have an object as className; the attribute is a string.
    const QVariantMap svg = by_dom_id(QStringLiteral("icon"));
    EXPECT_EQ(svg.value(QStringLiteral("class_name")), QVariant(QStringLiteral("icon shape")));

    const QVariantMap editable = by_dom_id(QStringLiteral("editable"));
    EXPECT_EQ(editable.value(QStringLiteral("is_content_editable")), QVariant(true));

    // The same element keeps its id.
    EXPECT_EQ(elem_id(QStringLiteral("plain")), div.value(QStringLiteral("id")).toInt());
    // Guards against ids that are stable merely because every element gets the same one.
    EXPECT_NE(elem_id(QStringLiteral("icon")), div.value(QStringLiteral("id")).toInt());
}

TEST_F(PageScriptsFind, ByIdFocusAndPosition)
{
    EXPECT_TRUE(webelem(QStringLiteral("find_id"), {QStringLiteral("nothing")}).isNull());

    // Nothing has the focus after loading, which makes the result after the focus call meaningful.
    EXPECT_TRUE(webelem(QStringLiteral("find_focused")).isNull());
    webelem(QStringLiteral("focus"), {elem_id(QStringLiteral("text"))});
    EXPECT_EQ(attribute(webelem(QStringLiteral("find_focused")).toMap(), QStringLiteral("id")),
              QStringLiteral("text"));

    // The centres of a link of the page and of one in the frame.
    EXPECT_EQ(attribute(webelem(QStringLiteral("find_at_pos"), {110, 20}).toMap(),
                        QStringLiteral("id")),
              QStringLiteral("first"));
    // The frame's link spans 125 to 225 across and 335 to 375 down, so its centre is (175, 355).
    // The position is given in the top page's coordinates and has to be carried over into the
    // frame.
    EXPECT_EQ(attribute(webelem(QStringLiteral("find_at_pos"), {175, 355}).toMap(),
                        QStringLiteral("id")),
              QStringLiteral("inner"));
}

// Three answers are possible: the serialised link when the selection lies in one, the string
// "focused" when a link merely has the focus, and null when neither holds.
TEST_F(PageScriptsFind, SelectedOrFocusedLink)
{
    const QString find = QStringLiteral("find_selected_focused_link");
    // Collapses the selection to a caret after the second character of the link's text; even
    // without selected text this counts as being in the link.
    js(QStringLiteral("getSelection().collapse(document.getElementById('first').firstChild, 2)"));
    EXPECT_EQ(attribute(webelem(find).toMap(), QStringLiteral("id")), QStringLiteral("first"));

    // The selection has to go first, or the link it lies in could be reported instead of the
    // focused one.
    js(QStringLiteral("getSelection().removeAllRanges()"));
    webelem(QStringLiteral("focus"), {elem_id(QStringLiteral("second"))});
    EXPECT_EQ(webelem(find), QVariant(QStringLiteral("focused")));

    js(QStringLiteral("document.activeElement.blur()"));
    EXPECT_TRUE(webelem(find).isNull());
}

// ---------------------------------------------------------------- element functions

class PageScriptsElement : public PageScriptsFind
{
};

TEST_F(PageScriptsElement, SetValueAndAttribute)
{
    // One id serves several calls, which relies on the module keeping an element's id for as long
    // as the document lives.
    const int input = elem_id(QStringLiteral("text"));
    webelem(QStringLiteral("set_value"), {input, QStringLiteral("changed")});
    QVariantMap elem = by_dom_id(QStringLiteral("text"));
    EXPECT_EQ(elem.value(QStringLiteral("value")), QVariant(QStringLiteral("changed")));
    // The page heard of it.
    EXPECT_EQ(attribute(elem, QStringLiteral("data-inputs")), QStringLiteral("1"));

    webelem(QStringLiteral("set_attribute"), {input, QStringLiteral("data-x"), QStringLiteral("1")});
    EXPECT_EQ(attribute(by_dom_id(QStringLiteral("text")), QStringLiteral("data-x")),
              QStringLiteral("1"));
}

TEST_F(PageScriptsElement, InsertTextAtTheCaret)
{
    // With the caret after "he", inserting "XY" into "hello" gives "heXYllo". Text added at either
    // end would show up as a different value.
    js(QStringLiteral("document.getElementById('text').setSelectionRange(2, 2)"));
    webelem(QStringLiteral("insert_text"), {elem_id(QStringLiteral("text")), QStringLiteral("XY")});
    EXPECT_EQ(by_dom_id(QStringLiteral("text")).value(QStringLiteral("value")),
              QVariant(QStringLiteral("heXYllo")));

    // An editable element that is not a form field has no value, so its text is compared. The
    // cursor is moved to the end first to make "!" land after "abc".
    const int editable = elem_id(QStringLiteral("editable"));
    webelem(QStringLiteral("move_cursor_to_end"), {editable});
    webelem(QStringLiteral("insert_text"), {editable, QStringLiteral("!")});
    EXPECT_EQ(by_dom_id(QStringLiteral("editable")).value(QStringLiteral("text")),
              QVariant(QStringLiteral("abc!")));
}

TEST_F(PageScriptsElement, MoveCursorToEnd)
{
    for (const char *dom_id : {"text", "area"}) {
        SCOPED_TRACE(dom_id);
        const QString name = QString::fromLatin1(dom_id);
        // Starts at 1, away from the end, so the move has something to change.
        js(QStringLiteral("document.getElementById('%1').setSelectionRange(1, 1)").arg(name));
        EXPECT_EQ(by_dom_id(name).value(QStringLiteral("caret_position")), QVariant(1));
        webelem(QStringLiteral("move_cursor_to_end"), {elem_id(name)});
        const QVariantMap elem = by_dom_id(name);
        // The end is the length of the value: for "hello" in the field "text" that is 5.
        EXPECT_EQ(elem.value(QStringLiteral("caret_position")),
                  QVariant(elem.value(QStringLiteral("value")).toString().size()));
    }
}

TEST_F(PageScriptsElement, RemoveBlankTargetDeleteAndClick)
{
    webelem(QStringLiteral("remove_blank_target"), {elem_id(QStringLiteral("second"))});
    EXPECT_EQ(attribute(by_dom_id(QStringLiteral("second")), QStringLiteral("target")),
              QStringLiteral("_top"));
    // The call names just "second", yet "outer" is expected to have the target "_top" as well.
    EXPECT_EQ(attribute(by_dom_id(QStringLiteral("outer")), QStringLiteral("target")),
              QStringLiteral("_top"));

    webelem(QStringLiteral("delete"), {elem_id(QStringLiteral("plain"))});
    EXPECT_TRUE(webelem(QStringLiteral("find_id"), {QStringLiteral("plain")}).isNull());

    webelem(QStringLiteral("click"), {elem_id(QStringLiteral("first"))});
    // The click is read back through an attribute of the body, because the DOM is shared between
    // worlds while a variable set by the page's own script would not be visible here.
    EXPECT_EQ(js(QStringLiteral("document.body.getAttribute('data-clicked')")),
              QVariant(QStringLiteral("first")));
}

// The error is caught within the script and its message becomes the value of the try statement, as
// run_js() reports a value. Without an exception the value would be 'no error' and the comparison
// would fail.
TEST_F(PageScriptsElement, UnknownIdThrows)
{
    EXPECT_EQ(js(QStringLiteral("try { window._tarnwick.webelem.focus(9999); 'no error'; }"
                                " catch (err) { err.message; }")),
              QVariant(QStringLiteral("Element 9999 not found")));
}

// ---------------------------------------------------------------- caret

class PageScriptsCaret : public PageScriptsTest
{
protected:
    // Derives from the common base and not from the finding fixture, because it needs a different
    // page.
    void SetUp() override
    {
        PageScriptsTest::SetUp();
        open(QStringLiteral("caret.html"));
    }

    // A bare caret gives an empty string, so an empty result means that nothing is selected.
    QString selected() { return caret(QStringLiteral("getSelection")).toString(); }

    // The module draws its caret as an element of the page, recognised by this attribute.
    bool caret_shown()
    {
        return js(QStringLiteral("document.querySelector('[data-tarnwick-caret]') !== null")).toBool();
    }
};

// One long sequence in which each step starts from the selection and mode the step before left
// behind, so the steps can't be reordered or removed one at a time.
TEST_F(PageScriptsCaret, SelectWordsAndLines)
{
    // False means that there was no selection to take over; InitialCursorKeepsASelection has the
    // opposite case.
    EXPECT_EQ(caret(QStringLiteral("setInitialCursor")), QVariant(false));
    EXPECT_TRUE(caret_shown());
    EXPECT_EQ(caret(QStringLiteral("toggleSelection"), {false}), QVariant(QStringLiteral("normal")));
    caret(QStringLiteral("moveToEndOfWord"), {1});
    EXPECT_EQ(selected(), QStringLiteral("first"));

    // The moving end stands after "first", at column 5, and goes to the same column one line down.
    // That adds the line break and "secon".
    caret(QStringLiteral("moveDown"), {1});
    EXPECT_EQ(selected(), QStringLiteral("first line here\nsecon"));

    // Line mode widens the selection to whole lines at both ends, so "secon" grows to the full
    // second line without a move.
    EXPECT_EQ(caret(QStringLiteral("toggleSelection"), {true}), QVariant(QStringLiteral("line")));
    EXPECT_EQ(selected(), QStringLiteral("first line here\nsecond line here"));
    caret(QStringLiteral("moveDown"), {1});
    EXPECT_EQ(selected(), QStringLiteral("first line here\nsecond line here\nthird line here"));

    // Reversed, the moves change the other end.
    caret(QStringLiteral("reverseSelection"));
    // The start of the selection is the moving end now. Going down one line therefore takes the
    // first line out instead of adding one at the bottom.
    caret(QStringLiteral("moveDown"), {1});
    EXPECT_EQ(selected(), QStringLiteral("second line here\nthird line here"));

    // Dropped, the line selection starts anew at the caret.
    caret(QStringLiteral("dropSelection"));
    EXPECT_EQ(selected(), QString());
    EXPECT_TRUE(caret_shown());
    // The caret was left on the second line, where the reversed end stood. Moving up from there
    // selects lines two and one, and the third line must not come back.
    caret(QStringLiteral("moveUp"), {1});
    EXPECT_EQ(selected(), QStringLiteral("first line here\nsecond line here"));

    // Back to no selection: moves move the caret only.
    EXPECT_EQ(caret(QStringLiteral("toggleSelection"), {true}), QVariant(QStringLiteral("none")));
    caret(QStringLiteral("moveRight"), {3});
    EXPECT_EQ(selected(), QString());
}

// Shared by the forward and the backward suite, which differ in where the caret starts.
struct MoveCase
{
    const char *function;
    int count;  // 0: called without a count
    const char *selected;
};

// GoogleTest finds this by argument lookup and shows the case as, say, "moveRight(3)" instead of
// as raw bytes.
void PrintTo(const MoveCase &c, std::ostream *os)
{
    *os << c.function << "(" << c.count << ")";
}

// From the start of the text, each move with the selection on selects from
// there to where it ends.
class PageScriptsCaretForward : public PageScriptsCaret,
                                public ::testing::WithParamInterface<MoveCase>
{
};

TEST_P(PageScriptsCaretForward, SelectsUpTo)
{
    caret(QStringLiteral("setInitialCursor"));
    caret(QStringLiteral("toggleSelection"), {false});
    const MoveCase &c = GetParam();
    // A count of 0 turns into an empty argument list, for functions such as moveToEndOfLine that
    // take no count.
    caret(QString::fromLatin1(c.function), c.count ? QVariantList{c.count} : QVariantList());
    EXPECT_EQ(selected(), QString::fromUtf8(c.selected));
}

// The near pairs tell similar moves apart: two words on, moveToEndOfWord stops at "first line"
// while moveToNextWord includes the space after it. Crossing into the last paragraph adds two line
// breaks, moving between lines adds one.
INSTANTIATE_TEST_SUITE_P(
    Moves, PageScriptsCaretForward,
    ::testing::Values(MoveCase{"moveRight", 3, "fir"}, MoveCase{"moveToEndOfWord", 2, "first line"},
                      MoveCase{"moveToNextWord", 1, "first "},
                      MoveCase{"moveToNextWord", 2, "first line "},
                      MoveCase{"moveDown", 2, "first line here\nsecond line here\n"},
                      MoveCase{"moveToEndOfLine", 0, "first line here"},
                      // A line break ends a block too.
                      MoveCase{"moveToEndOfNextBlock", 1, "first line here"},
                      MoveCase{"moveToEndOfNextBlock", 2, "first line here\nsecond line here"},
                      MoveCase{"moveToStartOfNextBlock", 1, "first line here\n"},
                      MoveCase{"moveToStartOfNextBlock", 3,
                               "first line here\nsecond line here\nthird line here\n\n"},
                      MoveCase{"moveToEndOfDocument", 0,
                               "first line here\nsecond line here\nthird line here\n\n"
                               "another paragraph"}));

// From the end of the document, backwards.
class PageScriptsCaretBackward : public PageScriptsCaret,
                                 public ::testing::WithParamInterface<MoveCase>
{
};

TEST_P(PageScriptsCaretBackward, SelectsBackTo)
{
    caret(QStringLiteral("setInitialCursor"));
    // Has to come before the selection is switched on; otherwise this move would itself select the
    // whole text.
    caret(QStringLiteral("moveToEndOfDocument"));
    caret(QStringLiteral("toggleSelection"), {false});
    const MoveCase &c = GetParam();
    caret(QString::fromLatin1(c.function), c.count ? QVariantList{c.count} : QVariantList());
    EXPECT_EQ(selected(), QString::fromUtf8(c.selected));
}

// The start of the previous block at count 1 is that of the paragraph the caret stands in, and the
// third line follows at count 2. Two lines up from the end lands at the end of the second line, so
// that selection begins with a line break.
INSTANTIATE_TEST_SUITE_P(
    Moves, PageScriptsCaretBackward,
    ::testing::Values(MoveCase{"moveLeft", 3, "aph"},
                      MoveCase{"moveToPreviousWord", 1, "paragraph"},
                      MoveCase{"moveToPreviousWord", 2, "another paragraph"},
                      MoveCase{"moveToStartOfLine", 0, "another paragraph"},
                      MoveCase{"moveToStartOfPrevBlock", 1, "another paragraph"},
                      MoveCase{"moveToStartOfPrevBlock", 2, "third line here\n\nanother paragraph"},
                      MoveCase{"moveToEndOfPrevBlock", 1, "\nanother paragraph"},
                      MoveCase{"moveToEndOfPrevBlock", 2, "\nthird line here\n\nanother paragraph"},
                      MoveCase{"moveUp", 2, "\nthird line here\n\nanother paragraph"},
                      MoveCase{"moveToStartOfDocument", 0,
                               "first line here\nsecond line here\nthird line here\n\n"
                               "another paragraph"}));

TEST_F(PageScriptsCaret, InitialCursorKeepsASelection)
{
    // Selects before the module starts, as a user would who marks text and then turns the caret
    // on.
    js(QStringLiteral("getSelection().selectAllChildren(document.getElementById('last'))"));
    EXPECT_EQ(caret(QStringLiteral("setInitialCursor")), QVariant(true));
    EXPECT_EQ(selected(), QStringLiteral("another paragraph"));
    // The selection state is on: a move extends it.
    caret(QStringLiteral("moveLeft"), {1});
    // The moving end is the end of the selection, so one step left drops the final "h". With the
    // selection state off, the move would have left nothing selected.
    EXPECT_EQ(selected(), QStringLiteral("another paragrap"));
}

TEST_F(PageScriptsCaret, DisableRemovesTheCaret)
{
    caret(QStringLiteral("setInitialCursor"));
    // Fatal, because the check after disabling would prove nothing if no caret had been shown.
    ASSERT_TRUE(caret_shown());
    caret(QStringLiteral("disableCaret"));
    EXPECT_FALSE(caret_shown());
    EXPECT_EQ(selected(), QString());
}

}  // namespace tarn::test_pagescripts
