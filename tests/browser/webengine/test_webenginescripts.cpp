/*
 * Checks how the program's scripts, stylesheet and userscripts get into pages, from the mapping of
 * world ids up to code running in loaded documents. Tests with a page build a WebEngineScripts on
 * it and then either read the page's script collection or load a document from the test server and
 * question it through JavaScript. Options sit in one shared config, so they are set before the
 * scripts object is built unless the test is about following a change. Injected scripts reach
 * documents created afterwards, which is why loading comes after injection, while effects that
 * arrive later are polled for.
 */
#include "browser/webengine/webenginescripts.h"
#include "utils/error.h"
#include "utils/javascript.h"
#include "utils/loghandlers.h"
#include "utils/resources.h"
#include "webenginescripts_testutil.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QWebEngineScriptCollection>

#include <gtest/gtest.h>

namespace tarn::test_webenginescripts {

namespace util = webenginescripts_testutil;
using webengine::EngineVersions;
using webengine::UserScript;
using webengine::WebEngineScripts;
using S = QWebEngineScript;

// The default Chromium version lets tests that depend on the QtWebEngine version alone leave it
// out; nullopt stands for an unknown one.
EngineVersions versions(const QVector<int> &webengine, std::optional<int> chromium = 87)
{
    return EngineVersions{VersionNumber(webengine), chromium};
}

// Writes to the shared config, so the value outlasts the test unless the fixture resets it.
void set(const QString &option, const QVariant &value)
{
    config::instance().set_obj(option, value);
}

// Keeps the order of the collection and any duplicates, both of which tests below compare.
QStringList script_names(QWebEnginePage *page)
{
    QStringList names;
    for (const QWebEngineScript &script : page->scripts().toList())
        names << script.name();
    return names;
}

// The records of `capture` at `level` or above, as their messages.
QStringList logged(const log::LogCapture &capture, log::Level level)
{
    QStringList messages;
    for (const log::LogRecord &record : capture.records()) {
        // Relies on the levels being declared in order of rising severity, so a search for
        // warnings also returns errors.
        if (record.level >= level)
            messages << record.message;
    }
    return messages;
}

// ---------------------------------------------------------------- worlds

struct WorldCase
{
    const char *label;
    QVariant world;
    quint32 id;
};

// Lets GoogleTest show the label instead of the bytes of the struct when a case fails.
void PrintTo(const WorldCase &c, std::ostream *os)
{
    *os << c.label;
}

class WebEngineScriptsWorldId : public ::testing::TestWithParam<WorldCase>
{
};

TEST_P(WebEngineScriptsWorldId, MapsWorld)
{
    EXPECT_EQ(webengine::world_id(GetParam().world), GetParam().id);
}

// An absent world counts as the application world, while integers pass through unchanged up to
// 256. The unsigned and 64-bit cases are there because a QVariant keeps the integer type it was
// made from, so each type has to be accepted by itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebEngineScriptsWorldId,
    ::testing::Values(
        WorldCase{"absent", QVariant(), 1},
        WorldCase{"main", QVariant::fromValue(usertypes::JsWorld::main), 0},
        WorldCase{"application", QVariant::fromValue(usertypes::JsWorld::application), 1},
        WorldCase{"user", QVariant::fromValue(usertypes::JsWorld::user), 2},
        WorldCase{"jseval", QVariant::fromValue(usertypes::JsWorld::jseval), 3},
        WorldCase{"zero", 0, 0}, WorldCase{"integer", 17, 17},
        WorldCase{"maximum", 256, 256}, WorldCase{"unsigned", 5U, 5},
        WorldCase{"int64", Q_INT64_C(256), 256}));

TEST(WebEngineScriptsWorldIdErrors, RefusesIdsOutOfRange)
{
    // The two large values catch a narrowing before the range check: cut to 32 bits, both 1 << 40
    // and 1 << 63 become 0, which would pass as the main world.
    for (const QVariant &world : {QVariant(257), QVariant(-1), QVariant(Q_INT64_C(1) << 40),
                                  QVariant(Q_UINT64_C(1) << 63)}) {
        try {
            webengine::world_id(world);
            // Not fatal, so the remaining values are still tried after one that raises no error.
            ADD_FAILURE() << "no error for " << world.toString().toStdString();
        } catch (const webengine::WorldIdError &e) {
            EXPECT_EQ(e.text(), QStringLiteral("World ID should be between 0 and 256"));
        }
    }
}

TEST(WebEngineScriptsWorldIdErrors, OtherTypesAreProgrammingErrors)
{
    // The names of worlds are accepted in userscripts, but not by world_id() itself, which wants
    // the enum or an integer.
    EXPECT_THROW(webengine::world_id(QStringLiteral("main")), ProgrammingError);
    // A bool would convert to 1 without complaint, so it has to be refused by its type.
    EXPECT_THROW(webengine::world_id(true), ProgrammingError);
}

class WebEngineScriptsWorldInPage : public util::PageFixture
{
};

TEST_F(WebEngineScriptsWorldInPage, World256RunsAndWorld257IsRefused)
{
    ASSERT_TRUE(util::load(page(), serve(QStringLiteral("/w"), "<p>worlds</p>")));
    // The assignment is followed by a plain read, whose value is what the script returns.
    const QString code = QStringLiteral("window.world_marker = 'w256'; window.world_marker");
    EXPECT_EQ(util::run_js(page(), code, webengine::world_id(256)), QVariant(QStringLiteral("w256")));
    // Other worlds, the page's own one included, do not see it.
    for (const quint32 other : {0U, 1U, 255U}) {
        // World 255 is the direct neighbour of 256, and 0 is what 256 becomes when cut to eight
        // bits. Seeing the marker in either would mean that worlds had been mixed up.
        EXPECT_EQ(util::run_js(page(), QStringLiteral("typeof window.world_marker"), other),
                  QVariant(QStringLiteral("undefined")));
    }
    EXPECT_THROW(webengine::world_id(257), webengine::WorldIdError);
}

// ---------------------------------------------------------------- versions

TEST(WebEngineScriptsVersions, FromUserAgent)
{
    const EngineVersions v = EngineVersions::from_user_agent(QStringLiteral(
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "QtWebEngine/5.15.2 Chrome/83.0.4103.122 Safari/537.36"));
    EXPECT_EQ(v.webengine, (VersionNumber{5, 15, 2}));
    // Just the part before the first dot is kept: 83 from "83.0.4103.122".
    EXPECT_EQ(v.chromium_major, 83);

    const EngineVersions no_chrome =
        EngineVersions::from_user_agent(QStringLiteral("Foo QtWebEngine/5.12.0"));
    // The trailing zero must make no difference: 5.12.0 in the user agent equals 5.12.
    EXPECT_EQ(no_chrome.webengine, (VersionNumber{5, 12}));
    // The Chromium version is optional, whereas a missing QtWebEngine version is an error, as the
    // next test shows.
    EXPECT_EQ(no_chrome.chromium_major, std::nullopt);
}

TEST(WebEngineScriptsVersions, UserAgentWithoutVersion)
{
    // Caught by hand because the text is compared as well as the type; the message has to quote
    // the user agent it could not parse.
    try {
        EngineVersions::from_user_agent(QStringLiteral("Mozilla/5.0 Chrome/83.0"));
        FAIL() << "no error";
    } catch (const ValueError &e) {
        EXPECT_EQ(e.text(), QStringLiteral("No QtWebEngine version in user agent: Mozilla/5.0 Chrome/83.0"));
    }
}

// The installed engine decides the values, so the test sets lower bounds instead of exact
// versions.
TEST(WebEngineScriptsVersions, CurrentEngine)
{
    const EngineVersions &v = EngineVersions::current();
    EXPECT_EQ(v.webengine.major(), 5);
    EXPECT_GE(v.webengine, (VersionNumber{5, 12}));
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(v.chromium_major.has_value());
    EXPECT_GE(*v.chromium_major, 69);
}

// ---------------------------------------------------------------- injection

class WebEngineScriptsFixture : public util::PageFixture
{
protected:
    // The page has to be set before init(), which puts the scripts into it. The default version is
    // recent enough that no version-dependent quirk is added, which leaves the site quirks. The
    // caller owns the result and keeps it as long as the page should follow option changes.
    std::unique_ptr<WebEngineScripts> make_scripts(const EngineVersions &v = versions({5, 15, 13}))
    {
        auto scripts = std::make_unique<WebEngineScripts>(v);
        scripts->set_page(page());
        scripts->init();
        return scripts;
    }
};

class WebEngineScriptsInjection : public WebEngineScriptsFixture
{
};

TEST_F(WebEngineScriptsInjection, InitInjectsProgramScripts)
{
    const auto scripts = make_scripts();
    struct Expected
    {
        QString name;
        quint32 world;
        S::InjectionPoint point;
        bool sub_frames;
    };
    // Compared index by index, so the order of injection is part of what is tested. The Discord
    // and Google Docs quirks belong in the main world at document creation, because they change
    // window.chrome and the user agent as the page's own code sees them, and have to do so before
    // that code runs.
    const QVector<Expected> expected{
        {QStringLiteral("_tarn_js"), S::ApplicationWorld, S::DocumentCreation, true},
        {QStringLiteral("_tarn_stylesheet"), S::ApplicationWorld, S::DocumentCreation, true},
        {QStringLiteral("_tarn_quirk_whatsapp_web"), S::ApplicationWorld, S::DocumentReady, false},
        {QStringLiteral("_tarn_quirk_discord"), S::MainWorld, S::DocumentCreation, false},
        {QStringLiteral("_tarn_quirk_googledocs"), S::MainWorld, S::DocumentCreation, false},
    };
    const QList<QWebEngineScript> injected = page()->scripts().toList();
    // Fatal, since the loop and the check after it index into the list.
    ASSERT_EQ(injected.size(), expected.size()) << script_names(page()).join(' ').toStdString();
    for (int i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name.toStdString());
        EXPECT_EQ(injected[i].name(), expected[i].name);
        EXPECT_EQ(injected[i].worldId(), expected[i].world);
        EXPECT_EQ(injected[i].injectionPoint(), expected[i].point);
        EXPECT_EQ(injected[i].runsOnSubFrames(), expected[i].sub_frames);
    }
    // Index 1 is the stylesheet script, as the loop has just confirmed by name.
    EXPECT_TRUE(injected[1].sourceCode().contains(
        QStringLiteral("window._tarnwick.stylesheet.set_css(")));
}

TEST_F(WebEngineScriptsInjection, ModulesInEveryFrameOfTheApplicationWorldOnly)
{
    const auto scripts = make_scripts();
    const QUrl inner = serve(QStringLiteral("/inner"), "<p>inner</p>");
    const QUrl outer = serve(QStringLiteral("/outer"),
                             "<iframe src=\"" + inner.toEncoded() + "\"></iframe>");
    ASSERT_TRUE(util::load(page(), outer));

    for (const char *module : {"scroll", "stylesheet"}) {
        EXPECT_EQ(util::run_js(page(), QStringLiteral("typeof window._tarnwick.%1").arg(module)),
                  QVariant(QStringLiteral("object")))
            << module;
    }
    // Run in the page's own world, where the modules must leave no trace.
    EXPECT_EQ(util::run_js(page(), QStringLiteral("typeof window._tarnwick"), S::MainWorld),
              QVariant(QStringLiteral("undefined")));
    // Both documents come from the same server, so the outer page may reach into the frame. The
    // answer stays 'waiting' until the frame is complete and has the modules; after that it is the
    // type of set_css.
    const QString in_frame = QStringLiteral(
        "(function() {"
        "  const w = document.querySelector('iframe').contentWindow;"
        "  return w.document.readyState === 'complete' && w._tarnwick !== undefined"
        "      ? typeof w._tarnwick.stylesheet.set_css : 'waiting';"
        "})()");
    // Loading the outer page does not guarantee that the frame is ready for this check, so it is
    // polled for up to 20 seconds. Modules that are missing from the frame show up as a timeout.
    EXPECT_TRUE(test::wait_until(
        [&] { return util::run_js(page(), in_frame) != QVariant(QStringLiteral("waiting")); }, 20000));
    EXPECT_EQ(util::run_js(page(), in_frame), QVariant(QStringLiteral("function")));
}

// ---------------------------------------------------------------- quirks

struct QuirkCase
{
    // The two name lists use different spellings: `skip` holds option values such as
    // "js-whatsapp-web", `injected` the script names without their prefix, such as "whatsapp_web".
    const char *label;
    QVector<int> webengine;
    bool enabled;
    QStringList skip;
    QStringList injected;
};

void PrintTo(const QuirkCase &c, std::ostream *os)
{
    *os << c.label;
}

class WebEngineScriptsQuirks : public WebEngineScriptsFixture,
                               public ::testing::WithParamInterface<QuirkCase>
{
};

// The options are set before make_scripts(), because the quirks are chosen while init() runs.
TEST_P(WebEngineScriptsQuirks, InjectsQuirksWhoseConditionsHold)
{
    const QuirkCase &c = GetParam();
    set(QStringLiteral("content.site_specific_quirks.enabled"), c.enabled);
    QVariantList skip;
    for (const QString &name : c.skip)
        skip << name;
    set(QStringLiteral("content.site_specific_quirks.skip"), skip);
    const auto scripts = make_scripts(versions(c.webengine));

    QStringList quirks;
    for (const QString &name : script_names(page())) {
        // The prefix "_tarn_quirk_" is 12 characters long, so "_tarn_quirk_discord" becomes
        // "discord". The modules and the stylesheet script don't match and drop out.
        if (name.startsWith(QLatin1String("_tarn_quirk_")))
            quirks << name.mid(12);
    }
    EXPECT_EQ(quirks, c.injected);
}

// The quirks tied to a site and not to an engine version; they come first in the injection order.
const QStringList site_quirks{QStringLiteral("whatsapp_web"), QStringLiteral("discord"),
                              QStringLiteral("googledocs")};

// The versions sit on either side of the limits: globalthis and object_fromentries are needed at
// 5.12.10 but no longer at 5.13, string_replaceall still at 5.15.2 but no longer at 5.15.3.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebEngineScriptsQuirks,
    ::testing::Values(
        QuirkCase{"engine 5.12", {5, 12, 10}, true, {},
                  site_quirks + QStringList{QStringLiteral("string_replaceall"),
                                            QStringLiteral("globalthis"),
                                            QStringLiteral("object_fromentries")}},
        QuirkCase{"engine 5.13", {5, 13}, true, {},
                  site_quirks + QStringList{QStringLiteral("string_replaceall")}},
        QuirkCase{"engine 5.15.2", {5, 15, 2}, true, {},
                  site_quirks + QStringList{QStringLiteral("string_replaceall")}},
        QuirkCase{"engine 5.15.3", {5, 15, 3}, true, {}, site_quirks},
        QuirkCase{"skipped by name", {5, 12}, true,
                  {QStringLiteral("js-whatsapp-web"), QStringLiteral("ua-googledocs"),
                   QStringLiteral("js-object-fromentries")},
                  {QStringLiteral("discord"), QStringLiteral("string_replaceall"),
                   QStringLiteral("globalthis")}},
        // A skipped quirk whose condition fails anyway, and a condition
        // that fails without being skipped.
        QuirkCase{"skip and condition", {5, 15, 3}, true, {QStringLiteral("js-discord")},
                  {QStringLiteral("whatsapp_web"), QStringLiteral("googledocs")}},
        QuirkCase{"disabled", {5, 12}, false, {}, {}}));

// The quirk scripts themselves, run on a page that lacks what they supply.
struct QuirkEffectCase
{
    // The name below javascript/quirks, without the ".user.js" ending.
    const char *file;
    const char *before;  // removes the built-in; true when it is gone
    const char *check;
    QVariant expected;
};

void PrintTo(const QuirkEffectCase &c, std::ostream *os)
{
    *os << c.file;
}

class WebEngineScriptsQuirkEffect : public util::PageFixture,
                                    public ::testing::WithParamInterface<QuirkEffectCase>
{
};

TEST_P(WebEngineScriptsQuirkEffect, SuppliesWhatIsMissing)
{
    const QuirkEffectCase &c = GetParam();
    ASSERT_TRUE(util::load(page(), serve(QStringLiteral("/quirk"), "<p>quirk</p>")));
    // Fatal, because with the built-in still in place the check below would pass without the quirk
    // having done anything.
    ASSERT_EQ(util::run_js(page(), QString::fromLatin1(c.before), S::MainWorld), QVariant(true));
    // Run directly in the main world instead of being injected, so the effect can be tested on an
    // engine whose version would not call for the quirk.
    util::run_js(page(),
                 resources::read_file(QStringLiteral("javascript/quirks/%1.user.js").arg(c.file)),
                 S::MainWorld);
    EXPECT_EQ(util::run_js(page(), QString::fromLatin1(c.check), S::MainWorld), c.expected);
}

// In the replaceall case "$&" stands for the match, so each "." becomes "[.]"; an empty pattern
// matches around each character, giving "-a-b-"; and a regular expression without the g flag has
// to raise TypeError. For fromEntries the last duplicate wins, so "a" ends as 3, and "__proto__"
// has to become an ordinary key instead of setting the prototype.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebEngineScriptsQuirkEffect,
    ::testing::Values(
        QuirkEffectCase{"string_replaceall",
                        "delete String.prototype.replaceAll;"
                        " String.prototype.replaceAll === undefined",
                        "'a.b.c'.replaceAll('.', '[$&]') + '|' +"
                        " 'xax'.replaceAll(/x/g, (m) => m.toUpperCase()) + '|' +"
                        " 'ab'.replaceAll('', '-') + '|' +"
                        " (() => { try { 'a'.replaceAll(/a/, 'b'); return 'no error'; }"
                        "          catch (e) { return e.name; } })()",
                        QStringLiteral("a[.]b[.]c|XaX|-a-b-|TypeError")},
        QuirkEffectCase{"globalthis", "delete window.globalThis; typeof globalThis === 'undefined'",
                        "typeof globalThis === 'object' && globalThis === window", true},
        QuirkEffectCase{"object_fromentries",
                        "delete Object.fromEntries; Object.fromEntries === undefined",
                        "JSON.stringify(Object.fromEntries([['a', 1], ['b', 2], ['a', 3]])) +"
                        " JSON.stringify(Object.fromEntries(new Map([['__proto__', 4]])))",
                        QStringLiteral("{\"a\":3,\"b\":2}{\"__proto__\":4}")},
        QuirkEffectCase{"discord", "delete window.chrome; window.chrome === undefined",
                        "typeof window.chrome",
                        QStringLiteral("object")},
        QuirkEffectCase{"googledocs", "navigator.userAgent.includes('QtWebEngine/')",
                        "!navigator.userAgent.includes('QtWebEngine/') &&"
                        " navigator.userAgent.includes('Chrome/')",
                        true}));

TEST_F(WebEngineScriptsInjection, WhatsappQuirkReloadsOnceOnTheUpdateNotice)
{
    const QUrl url =
        serve(QStringLiteral("/wa"), "<p>WhatsApp works with Google Chrome 60+</p>");
    ASSERT_TRUE(util::load(page(), url));
    const QString quirk = resources::read_file(QStringLiteral("javascript/quirks/whatsapp_web.user.js"));

    // Created before the quirk runs, so that the end of the reload it starts can't be missed.
    QSignalSpy finished(page(), &QWebEnginePage::loadFinished);
    util::run_js(page(), quirk);
    EXPECT_TRUE(test::wait_until([&] { return !finished.isEmpty(); }, 20000));
    // One request from the load above and one from the reload.
    EXPECT_EQ(server.hits(QStringLiteral("/wa")), 2);

    // The second time the session flag keeps it from reloading again.
    QSignalSpy started(page(), &QWebEnginePage::loadStarted);
    util::run_js(page(), quirk);
    util::run_js(page(), QStringLiteral("1"));
    // The condition can't come true, so this waits the full 300 milliseconds, which gives an
    // unwanted reload time to show itself.
    test::wait_until([] { return false; }, 300);
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(server.hits(QStringLiteral("/wa")), 2);
}

// ---------------------------------------------------------------- scrolling

class WebEngineScriptsScroll : public WebEngineScriptsFixture
{
protected:
    // The scripts have to be in place before the load to get the scroll module into the document.
    // The content is far larger than the view in both directions and has no margin, so both axes
    // can scroll and positions come out exact.
    void SetUp() override
    {
        WebEngineScriptsFixture::SetUp();
        scripts = make_scripts();
        ASSERT_TRUE(util::load(
            page(), serve(QStringLiteral("/tall"),
                          "<body style='margin: 0'><div style='width: 4000px; height: 10000px'>"
                          "</div></body>")));
    }

    QVariant call(const QString &module, const QString &function, const QVariantList &args)
    {
        // The value of a script is that of its last expression. The array appended here therefore
        // replaces the function's own result, and each call answers with the position it led to.
        return util::run_js(page(), javascript::assemble(module, function, args) +
                                        QStringLiteral("\n[window.scrollX, window.scrollY]"));
    }

    int inner_height() { return util::run_js(page(), QStringLiteral("window.innerHeight")).toInt(); }
    // The furthest the page can scroll down. With a content height of 10000 and an inner height of
    // 600 it would be 9400.
    int max_y()
    {
        return util::run_js(page(), QStringLiteral("document.scrollingElement.scrollHeight - "
                                                   "window.innerHeight"))
            .toInt();
    }

    std::unique_ptr<WebEngineScripts> scripts;
};

TEST_F(WebEngineScriptsScroll, ToPercLeavesUndefinedAxisAlone)
{
    // Addresses the page's own window.scroll() through the same helper. It moves x away from 0, so
    // that an axis left alone can be told from one reset to 0.
    EXPECT_EQ(call(QStringLiteral("window"), QStringLiteral("scroll"), {100, 0}),
              (QVariantList{100, 0}));
    // The null variant is passed as undefined, which leaves x at 100 while y goes to half of
    // max_y().
    const QVariantList pos = call(QStringLiteral("scroll"), QStringLiteral("to_perc"), {QVariant(), 50}).toList();
    ASSERT_EQ(pos.size(), 2);
    EXPECT_EQ(pos[0], QVariant(100));
    // Half of an odd height is not a whole number, and the engine may round the position, hence
    // the tolerance of one pixel.
    EXPECT_NEAR(pos[1].toDouble(), max_y() / 2.0, 1.0);

    EXPECT_EQ(call(QStringLiteral("scroll"), QStringLiteral("to_perc"), {0, 100}),
              (QVariantList{0, max_y()}));
}

TEST_F(WebEngineScriptsScroll, DeltaPageScrollsByPages)
{
    const int height = inner_height();
    // With a height of 0 the comparisons below would hold even if nothing scrolled.
    ASSERT_GT(height, 100);
    EXPECT_EQ(call(QStringLiteral("scroll"), QStringLiteral("delta_page"), {0, 2}),
              (QVariantList{0, 2 * height}));
    const QVariantList pos =
        call(QStringLiteral("scroll"), QStringLiteral("delta_page"), {0, -0.5}).toList();
    // Half a page back from 2 pages leaves 1.5 pages; the result may be rounded when the height is
    // odd.
    EXPECT_NEAR(pos.value(1).toDouble(), 1.5 * height, 1.0);
    // Scrolling past the top stops at 0, which also returns the page to its start.
    EXPECT_EQ(call(QStringLiteral("window"), QStringLiteral("scrollBy"), {0, -10000}),
              (QVariantList{0, 0}));
}

// ---------------------------------------------------------------- stylesheet

// Stylesheet files in a temporary folder.
class StylesheetFiles
{
public:
    // Returns the full path for use in the option. The file is closed when the function ends, so
    // its content is on disk before the caller goes on.
    QString write(const QString &name, const QByteArray &css)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(css);
        return path;
    }

private:
    // Deletes the folder and its files when the object is destroyed, so it has to outlive any
    // reading of the stylesheets.
    QTemporaryDir m_dir;
};

// Compared as exact text, including the line break in front that sets the rule apart from what
// precedes it.
const QString scrollbar_rule =
    QStringLiteral("\nhtml > ::-webkit-scrollbar { width: 0px; height: 0px; }");
const QString mathml_rule =
    QStringLiteral("\nimg.mwe-math-fallback-image-inline { filter: invert(100%); }");

struct ScrollbarCase
{
    const char *bar;
    bool searching;
    bool hidden;
};

void PrintTo(const ScrollbarCase &c, std::ostream *os)
{
    *os << c.bar << (c.searching ? " searching" : "");
}

class WebEngineScriptsScrollbar : public ::testing::TestWithParam<ScrollbarCase>
{
protected:
    void SetUp() override { util::reset_config(); }
    // The config is shared by the whole test program, so values set here must not leak into later
    // suites.
    void TearDown() override { util::reset_config(); }
};

TEST_P(WebEngineScriptsScrollbar, HidesScrollbarsAsConfigured)
{
    set(QStringLiteral("scrolling.bar"), QString::fromLatin1(GetParam().bar));
    // Without a page or init(), since user_stylesheet() builds its text from the options alone.
    const WebEngineScripts scripts(versions({5, 15, 13}));
    EXPECT_EQ(scripts.user_stylesheet(GetParam().searching),
              GetParam().hidden ? scrollbar_rule : QString());
}

// The search state matters for "when-searching" alone: scrollbars are hidden there until a search
// has matches. "never" hides them in both states, "always" and "overlay" in neither.
INSTANTIATE_TEST_SUITE_P(Cases, WebEngineScriptsScrollbar,
                         ::testing::Values(ScrollbarCase{"always", false, false},
                                           ScrollbarCase{"always", true, false},
                                           ScrollbarCase{"never", false, true},
                                           ScrollbarCase{"never", true, true},
                                           ScrollbarCase{"when-searching", false, true},
                                           ScrollbarCase{"when-searching", true, false},
                                           ScrollbarCase{"overlay", false, false}));

struct DarkmodeCase
{
    const char *label;
    // Nothing when the version could not be found out.
    std::optional<int> chromium;
    bool darkmode;
    const char *images;
    bool quirks;
    bool skipped;
    // Whether the rule for formula images is expected in the stylesheet.
    bool fixed;
};

void PrintTo(const DarkmodeCase &c, std::ostream *os)
{
    *os << c.label;
}

class WebEngineScriptsDarkmode : public ::testing::TestWithParam<DarkmodeCase>
{
protected:
    void SetUp() override { util::reset_config(); }
    void TearDown() override { util::reset_config(); }
};

// The scrollbar option is set to "always" so that its rule stays out and the result is either the
// formula rule or empty.
TEST_P(WebEngineScriptsDarkmode, InvertsFormulaImagesOnlyWhereNeeded)
{
    const DarkmodeCase &c = GetParam();
    set(QStringLiteral("scrolling.bar"), QStringLiteral("always"));
    set(QStringLiteral("colors.webpage.darkmode.enabled"), c.darkmode);
    set(QStringLiteral("colors.webpage.darkmode.policy.images"), QString::fromLatin1(c.images));
    set(QStringLiteral("content.site_specific_quirks.enabled"), c.quirks);
    if (c.skipped) {
        set(QStringLiteral("content.site_specific_quirks.skip"),
            QVariantList{QStringLiteral("misc-mathml-darkmode")});
    }
    // The QtWebEngine version stays at 5.15.3 throughout, so the Chromium version is what decides
    // between the cases.
    const WebEngineScripts scripts(versions({5, 15, 3}, c.chromium));
    EXPECT_EQ(scripts.user_stylesheet(), c.fixed ? mathml_rule : QString());
}

// The later cases each differ from the first in a single condition, so a failure points at that
// condition. Of the known versions, 83 is the one that goes without the rule; an unknown version
// is treated the same way.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebEngineScriptsDarkmode,
    ::testing::Values(DarkmodeCase{"chromium 87", 87, true, "smart", true, false, true},
                      DarkmodeCase{"chromium 69", 69, true, "smart", true, false, true},
                      DarkmodeCase{"chromium 73", 73, true, "smart", true, false, true},
                      DarkmodeCase{"chromium 80", 80, true, "smart", true, false, true},
                      DarkmodeCase{"chromium 83", 83, true, "smart", true, false, false},
                      DarkmodeCase{"chromium unknown", std::nullopt, true, "smart", true, false, false},
                      DarkmodeCase{"darkmode off", 87, false, "smart", true, false, false},
                      DarkmodeCase{"images always", 87, true, "always", true, false, false},
                      DarkmodeCase{"quirks off", 87, true, "smart", false, false, false},
                      DarkmodeCase{"skipped", 87, true, "smart", true, true, false}));

class WebEngineScriptsStylesheetFiles : public ::testing::Test
{
protected:
    // With scrollbars shown permanently no rule is added for them, and the result is the text of
    // the files alone.
    void SetUp() override
    {
        util::reset_config();
        set(QStringLiteral("scrolling.bar"), QStringLiteral("always"));
    }
    void TearDown() override { util::reset_config(); }

    StylesheetFiles files;
};

TEST_F(WebEngineScriptsStylesheetFiles, ConcatenatesFilesInOrder)
{
    const QString first = files.write("first.css", "p { color: red; }\n");
    // Has a non-ASCII letter in it, so reading the file with the wrong encoding would change the
    // result.
    const QString second = files.write("second.css", "/* ä */ a { color: blue; }");
    set(QStringLiteral("content.user_stylesheets"), QVariantList{second, first});
    const WebEngineScripts scripts(versions({5, 15, 13}));
    // The order is that of the option, not of the names or of when the files were written. They
    // are joined without a separator: second.css has no final line break, so "p" follows its
    // closing brace directly.
    EXPECT_EQ(scripts.user_stylesheet(),
              QStringLiteral("/* ä */ a { color: blue; }p { color: red; }\n"));

    set(QStringLiteral("content.user_stylesheets"), first);
    // A single path is accepted in place of a list, and the same object picks up the new option
    // value on the next call.
    EXPECT_EQ(scripts.user_stylesheet(), QStringLiteral("p { color: red; }\n"));
    set(QStringLiteral("content.user_stylesheets"), QVariant());
    EXPECT_EQ(scripts.user_stylesheet(), QString());
}

TEST_F(WebEngineScriptsStylesheetFiles, UnreadableFileIsLeftOutWithWarning)
{
    const QString gone = files.write("gone.css", "p { color: red; }");
    const QString kept = files.write("kept.css", "a { color: blue; }");
    set(QStringLiteral("content.user_stylesheets"), QVariantList{gone, kept});
    // Removed after the option has been set, so that the failure comes up when the stylesheet is
    // read.
    QFile::remove(gone);
    const WebEngineScripts scripts(versions({5, 15, 13}));
    const log::LogCapture capture;
    EXPECT_EQ(scripts.user_stylesheet(), QStringLiteral("a { color: blue; }"));
    const QStringList warnings = logged(capture, log::Level::Warning);
    // Exactly one warning: the readable file must not cause any. It is fatal because the next line
    // takes the first entry.
    ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    // Just the beginning is compared, as the reason after the colon is the system's own wording.
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Failed to read user stylesheet ") + gone + ": "))
        << warnings[0].toStdString();
}

class WebEngineScriptsStylesheet : public WebEngineScriptsFixture
{
protected:
    // The computed style is normalised by the engine, so colours come back in the "rgb(r, g, b)"
    // spelling of the constants below, whatever the stylesheet wrote.
    QVariant background()
    {
        return util::run_js(page(),
                            QStringLiteral("getComputedStyle(document.body).backgroundColor"));
    }

    // For changes to a page already shown, which reach it some time after the option is set.
    bool wait_for_background(const QString &expected)
    {
        return test::wait_until([&] { return background() == QVariant(expected); }, 20000);
    }

    QUrl page_url() { return serve(QStringLiteral("/styled"), "<p>styled</p>"); }

    StylesheetFiles files;
    const QString red = QStringLiteral("rgb(200, 0, 0)");
    const QString blue = QStringLiteral("rgb(0, 0, 200)");
    // Fully transparent black is the computed background of a body that nothing has styled.
    const QString none = QStringLiteral("rgba(0, 0, 0, 0)");
};

TEST_F(WebEngineScriptsStylesheet, AppliesAndFollowsTheOption)
{
    const QString red_css = files.write("red.css", "body { background-color: rgb(200, 0, 0); }");
    const QString blue_css = files.write("blue.css", "body { background-color: rgb(0, 0, 200); }");
    set(QStringLiteral("content.user_stylesheets"), QVariantList{red_css});
    const auto scripts = make_scripts();
    ASSERT_TRUE(util::load(page(), page_url()));
    // Read at once, without waiting: the script runs at document creation, so the style must be
    // there when the load ends.
    EXPECT_EQ(background(), QVariant(red));

    // The page shown changes at once, and so do pages loaded later.
    set(QStringLiteral("content.user_stylesheets"), QVariantList{blue_css});
    EXPECT_TRUE(wait_for_background(blue)) << background().toString().toStdString();
    ASSERT_TRUE(util::load(page(), page_url()));
    EXPECT_EQ(background(), QVariant(blue));
    // The stylesheet script has to be replaced when the option changes. If it were added again,
    // one more copy would run in later pages with each change.
    EXPECT_EQ(script_names(page()).count(QStringLiteral("_tarn_stylesheet")), 1);

    set(QStringLiteral("content.user_stylesheets"), QVariantList());
    EXPECT_TRUE(wait_for_background(none)) << background().toString().toStdString();
    ASSERT_TRUE(util::load(page(), page_url()));
    EXPECT_EQ(background(), QVariant(none));
}

// Both rules use the selector "p" and so have equal specificity, which leaves the order to decide.
// The page says red, and blue wins because it comes later.
TEST_F(WebEngineScriptsStylesheet, OverridesThePageWhereSpecificityAllows)
{
    // The user stylesheet comes after the page's own style element.
    const QString css = files.write("p.css", "p { color: rgb(0, 0, 200); }");
    set(QStringLiteral("content.user_stylesheets"), QVariantList{css});
    const auto scripts = make_scripts();
    ASSERT_TRUE(util::load(
        page(), serve(QStringLiteral("/own"),
                      "<html><head><style>p { color: rgb(200, 0, 0); }</style></head>"
                      "<body><p>text</p></body></html>")));
    EXPECT_EQ(util::run_js(page(), QStringLiteral("getComputedStyle(document.querySelector('p')).color")),
              QVariant(blue));
}

TEST_F(WebEngineScriptsStylesheet, Screenshot)
{
    const QString css = files.write(
        "look.css", "body { background-color: rgb(0, 160, 0); color: white; font-size: 40px; }");
    set(QStringLiteral("content.user_stylesheets"), QVariantList{css});
    const auto scripts = make_scripts();
    ASSERT_TRUE(util::load(page(), serve(QStringLiteral("/look"), "<p>user stylesheet</p>")));

    // Half-way across and three quarters down, well below the single line of text, so the sampled
    // pixel shows the background.
    auto center_color = [&] {
        const QImage image = view->grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() * 3 / 4).name();
    };
    // Painting lags behind loading, so the colour is polled for. In hex, rgb(0, 160, 0) is
    // #00a000, as 160 is a0.
    EXPECT_TRUE(test::wait_until([&] { return center_color() == QLatin1String("#00a000"); }, 20000))
        << center_color().toStdString();
    // With this variable set to a folder the picture is kept there for a look by eye; otherwise
    // nothing is written.
    const QByteArray dir = qgetenv("TARN_TEST_SCREENSHOTS");
    if (!dir.isEmpty())
        view->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath("user_stylesheet.png"));
}

TEST_F(WebEngineScriptsStylesheet, ScrollbarsShowWhileSearchHasMatches)
{
    set(QStringLiteral("scrolling.bar"), QStringLiteral("when-searching"));
    const auto scripts = make_scripts();
    ASSERT_TRUE(util::load(page(), serve(QStringLiteral("/long"),
                                         "<div style='height: 5000px'>long</div>")));
    // The content area is narrower than the window by the width of the scrollbar, so 0 means that
    // it is hidden. The 5000 pixel high content makes sure that there is one to show.
    const QString scrollbar_width =
        QStringLiteral("window.innerWidth - document.documentElement.clientWidth");
    auto wait_for_width = [&](bool visible) {
        return test::wait_until(
            [&] { return (util::run_js(page(), scrollbar_width).toInt() > 0) == visible; }, 20000);
    };
    EXPECT_TRUE(wait_for_width(false));
    scripts->on_search_finished(true);
    EXPECT_TRUE(wait_for_width(true));
    scripts->on_search_finished(false);
    EXPECT_TRUE(wait_for_width(false));
    // Shows the scrollbar once more, so that clearing the search has something to hide.
    scripts->on_search_finished(true);
    EXPECT_TRUE(wait_for_width(true));
    scripts->on_search_cleared();
    EXPECT_TRUE(wait_for_width(false));
}

TEST_F(WebEngineScriptsStylesheet, NothingHappensWithoutPage)
{
    const QString css = files.write("x.css", "p { color: red; }");
    const auto scripts = make_scripts();
    // Destroys the page along with the view while the scripts object lives on; its page() has to
    // turn to null and not keep the old pointer.
    view.reset();
    EXPECT_EQ(scripts->page(), nullptr);
    set(QStringLiteral("content.user_stylesheets"), QVariantList{css});
    // Nothing is compared from here on: the test passes if the option change above and these calls
    // get through without a page.
    scripts->on_search_finished(true);
    scripts->inject_userscripts({UserScript{}});
}

// ---------------------------------------------------------------- Greasemonkey

UserScript userscript(const QString &name, const QString &code = QString(),
                      const QString &jsworld = QStringLiteral("main"))
{
    UserScript script;
    script.name = name;
    // The fixed namespace is why the scripts appear as "GM-ns/name" in the tests below.
    script.namespace_ = QStringLiteral("ns");
    script.jsworld = jsworld;
    script.code = code;
    return script;
}

// A minimal metadata block. The injection point is taken from this text, which is why it goes into
// the code of the script and not into a field.
QString with_run_at(const QString &run_at)
{
    return QStringLiteral("// ==UserScript==\n// @name x\n// @run-at %1\n// ==/UserScript==\n")
        .arg(run_at);
}

// The namespace and its slash are left out when empty, and the number is appended with a hyphen
// when one is given.
TEST(WebEngineScriptsUserscriptNames, FullName)
{
    UserScript script;
    script.name = QStringLiteral("foo");
    EXPECT_EQ(script.full_name(), QStringLiteral("GM-foo"));
    EXPECT_EQ(script.full_name(3), QStringLiteral("GM-foo-3"));
    script.namespace_ = QStringLiteral("https://example.org");
    EXPECT_EQ(script.full_name(), QStringLiteral("GM-https://example.org/foo"));
    EXPECT_EQ(script.full_name(2), QStringLiteral("GM-https://example.org/foo-2"));
}

class WebEngineScriptsUserscripts : public WebEngineScriptsFixture
{
protected:
    void SetUp() override
    {
        WebEngineScriptsFixture::SetUp();
        scripts = make_scripts();
        // Taken before any userscript is added, so that userscript_names() can tell the two kinds
        // apart.
        program_scripts = script_names(page());
    }

    // A name that isn't there gives a null script, which callers test with isNull().
    QWebEngineScript find(const QString &name)
    {
        return page()->scripts().findScript(name);
    }

    QStringList userscript_names()
    {
        QStringList names = script_names(page());
        // Takes out one entry per program script. A second copy of one would therefore remain in
        // the result and be noticed.
        for (const QString &name : program_scripts)
            names.removeOne(name);
        return names;
    }

    std::unique_ptr<WebEngineScripts> scripts;
    QStringList program_scripts;
};

TEST_F(WebEngineScriptsUserscripts, SameNamesGetSuffixes)
{
    // Names are counted one by one: the third "a" gets the suffix 3 although a "b" stands between,
    // and the first of each name goes without a suffix.
    scripts->inject_userscripts({userscript("a"), userscript("a"), userscript("b"), userscript("a")});
    EXPECT_EQ(userscript_names(),
              (QStringList{"GM-ns/a", "GM-ns/a-2", "GM-ns/b", "GM-ns/a-3"}));
}

struct UserscriptWorldCase
{
    const char *jsworld;
    std::optional<quint32> world;  // nothing: skipped
    // Holds "{max}" where the limit goes, because that depends on the engine the tests run with.
    const char *error;
};

void PrintTo(const UserscriptWorldCase &c, std::ostream *os)
{
    *os << '"' << c.jsworld << '"';
}

class WebEngineScriptsUserscriptWorld : public WebEngineScriptsUserscripts,
                                        public ::testing::WithParamInterface<UserscriptWorldCase>
{
};

// One script that may be refused is injected together with an ordinary one, to show that an error
// drops the script it concerns and does not end the whole injection.
TEST_P(WebEngineScriptsUserscriptWorld, UsesOrRejectsWorld)
{
    const UserscriptWorldCase &c = GetParam();
    const log::LogCapture capture;
    scripts->inject_userscripts(
        {userscript("w", QString(), QString::fromLatin1(c.jsworld)), userscript("other")});
    const QWebEngineScript script = find(QStringLiteral("GM-ns/w"));
    if (c.world) {
        ASSERT_FALSE(script.isNull());
        EXPECT_EQ(script.worldId(), *c.world);
        EXPECT_EQ(logged(capture, log::Level::Error), QStringList());
    } else {
        EXPECT_TRUE(script.isNull());
        const QString error = QString::fromLatin1(c.error).replace(
            QLatin1String("{max}"), QString::number(webengine::max_script_world_id()));
        EXPECT_EQ(logged(capture, log::Level::Error), QStringList{error});
    }
    // The other scripts are injected either way.
    EXPECT_FALSE(find(QStringLiteral("GM-ns/other")).isNull());
}

// World names are matched regardless of case, and blanks around a number are ignored. 256 is left
// out because whether it is allowed depends on the engine. The misspelt name gets a message
// without the range, as it isn't a number at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebEngineScriptsUserscriptWorld,
    ::testing::Values(
        UserscriptWorldCase{"main", 0, nullptr}, UserscriptWorldCase{"Main", 0, nullptr},
        UserscriptWorldCase{"APPLICATION", 1, nullptr}, UserscriptWorldCase{"user", 2, nullptr},
        UserscriptWorldCase{"jseval", 3, nullptr}, UserscriptWorldCase{"0", 0, nullptr},
        UserscriptWorldCase{" 12 ", 12, nullptr}, UserscriptWorldCase{"255", 255, nullptr},
        UserscriptWorldCase{"257", std::nullopt,
                            "script w has invalid value for '@tarn-js-world': 257, should be "
                            "between 0 and {max}"},
        UserscriptWorldCase{"-1", std::nullopt,
                            "script w has invalid value for '@tarn-js-world': -1, should be "
                            "between 0 and {max}"},
        UserscriptWorldCase{"mian", std::nullopt,
                            "script w has invalid value for '@tarn-js-world': mian"}));

TEST(WebEngineScriptsUserscriptLimit, ScriptsKeepWorldsUpToTheLimit)
{
    const int max = webengine::max_script_world_id();
    // The limit for scripts can be one lower than the 256 that world_id() accepts for running
    // code.
    EXPECT_TRUE(max == 255 || max == 256) << max;
    QWebEngineScript script;
    script.setWorldId(max);
    // Reads the id back, because a script that could not hold the value would otherwise end up in
    // a different world unnoticed.
    EXPECT_EQ(script.worldId(), quint32(max));
}

TEST_F(WebEngineScriptsUserscripts, WorldAboveWhatScriptsKeepIsRefused)
{
    const int max = webengine::max_script_world_id();
    const log::LogCapture capture;
    // With a limit of 255 the second script asks for 256, which world_id() would accept, so the
    // refusal has to come from the limit for scripts.
    scripts->inject_userscripts({userscript("highest", QString(), QString::number(max)),
                                 userscript("above", QString(), QString::number(max + 1))});
    EXPECT_EQ(find(QStringLiteral("GM-ns/highest")).worldId(), quint32(max));
    EXPECT_TRUE(find(QStringLiteral("GM-ns/above")).isNull());
    EXPECT_EQ(logged(capture, log::Level::Error),
              QStringList{QStringLiteral("script above has invalid value for '@tarn-js-world': "
                                         "%1, should be between 0 and %2")
                              .arg(max + 1)
                              .arg(max)});
}

TEST_F(WebEngineScriptsUserscripts, InjectionPointAndFrames)
{
    UserScript noframes = userscript("noframes");
    noframes.runs_on_sub_frames = false;
    UserScript forced = userscript("forced", with_run_at("document-start"));
    // Overrides the document-start in its metadata; the script is expected at DocumentReady
    // instead of DocumentCreation.
    forced.needs_document_end_workaround = true;
    const log::LogCapture capture;
    scripts->inject_userscripts(
        {userscript("plain"), userscript("start", with_run_at("document-start")),
         userscript("idle", with_run_at("document-idle")), noframes, forced});

    struct Expected
    {
        const char *name;
        S::InjectionPoint point;
        bool sub_frames;
    };
    // "plain" has no metadata block and gets DocumentReady as the default, while document-idle
    // maps to Deferred.
    for (const Expected &e : {Expected{"GM-ns/plain", S::DocumentReady, true},
                              Expected{"GM-ns/start", S::DocumentCreation, true},
                              Expected{"GM-ns/idle", S::Deferred, true},
                              Expected{"GM-ns/noframes", S::DocumentReady, false},
                              Expected{"GM-ns/forced", S::DocumentReady, true}}) {
        SCOPED_TRACE(e.name);
        const QWebEngineScript script = find(QString::fromLatin1(e.name));
        ASSERT_FALSE(script.isNull());
        EXPECT_EQ(script.injectionPoint(), e.point);
        EXPECT_EQ(script.runsOnSubFrames(), e.sub_frames);
    }
    EXPECT_TRUE(capture.messages().contains(QStringLiteral("Forcing @run-at document-end for forced")));
    EXPECT_TRUE(capture.messages().contains(QStringLiteral("adding script: GM-ns/forced")));
}

// Each injection stands for the full set of userscripts: the old ones are taken out first, and the
// program's own scripts must stay, in their places at the front.
TEST_F(WebEngineScriptsUserscripts, ReinjectionReplacesUserscriptsOnly)
{
    scripts->inject_userscripts({userscript("a"), userscript("b")});
    // Starts after the first injection, so the messages are those of the replacement.
    const log::LogCapture capture;
    scripts->inject_userscripts({userscript("c")});
    EXPECT_EQ(userscript_names(), QStringList{"GM-ns/c"});
    EXPECT_EQ(script_names(page()).mid(0, program_scripts.size()), program_scripts);
    const QStringList messages = capture.messages();
    EXPECT_TRUE(messages.contains(QStringLiteral("Removing script: GM-ns/a")));
    EXPECT_TRUE(messages.contains(QStringLiteral("Removing script: GM-ns/b")));
}

TEST_F(WebEngineScriptsUserscripts, RunsInThePageInItsWorld)
{
    const quint32 highest = webengine::max_script_world_id();
    scripts->inject_userscripts(
        {userscript("marker", QStringLiteral("window.gm_marker = 'main';")),
         userscript("isolated", QStringLiteral("window.gm_isolated = 'user';"),
                    QStringLiteral("user")),
         userscript("highest", QStringLiteral("window.gm_highest = 'highest';"),
                    QString::number(highest))});
    ASSERT_TRUE(util::load(page(), serve(QStringLiteral("/gm"), "<p>gm</p>")));
    // Asks for the three markers at once, so that each world shows which scripts ran in it and
    // which did not.
    const QString code = QStringLiteral(
        "[typeof window.gm_marker, typeof window.gm_isolated, typeof window.gm_highest]");
    auto types = [&](quint32 world) { return util::run_js(page(), code, world); };
    const QString yes = QStringLiteral("string");
    const QString no = QStringLiteral("undefined");
    // The scripts run once the document is ready, which need not be before the load is reported as
    // finished. value(0) yields a null variant for an empty answer, so polling simply goes on.
    EXPECT_TRUE(test::wait_until([&] { return types(S::MainWorld).toList().value(0) == yes; },
                                 20000));
    EXPECT_EQ(types(S::MainWorld), (QVariantList{yes, no, no}));
    EXPECT_EQ(types(S::UserWorld), (QVariantList{no, yes, no}));
    // Each world sees its own marker and neither of the others; the highest allowed id has to work
    // in a real page just like the named worlds.
    EXPECT_EQ(types(highest), (QVariantList{no, no, yes}));
}

}  // namespace tarn::test_webenginescripts
