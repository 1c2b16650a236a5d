// Options applied through the real engine: attributes globally and per tab
// for the URL being loaded, fonts, the profiles' headers, cache, cookies
// and dictionaries, the user agent with its placeholders, the private
// profile's replacement and the values set for certain sites.

#include "browser/webengine/webenginesettings.h"
#include "browser/webengine/webview.h"
#include "browser_testutil.h"
#include "config/config.h"
#include "utils/loghandlers.h"
#include "utils/urlmatch.h"
#include "utils/usertypes.h"
#include "utils/versioninfo.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <gtest/gtest.h>

namespace tarn::test_webenginesettings {

using browser_test::WebEngineTabTest;
using webenginesettings::UserAgent;
using webenginesettings::WebEngineSettings;

// The page's HTML (or text) once it holds `wanted`, else what it held last.
QString dump(browsertab::AbstractTab *tab, bool plain, const QString &wanted = QString())
{
    // The callback below writes to these three locals by reference, so the function must not
    // return while a dump is on its way. `done` is kept apart from `text` because a dump can be
    // empty: with an empty `wanted`, the first answer ends the wait whatever it holds.
    QString text;
    bool done = false;
    bool pending = false;
    test::wait_until(
        [&] {
            if (done && (wanted.isEmpty() || text.contains(wanted)))
                return true;
            // One dump is asked for at a time. If the answer lacks `wanted`, `pending` is false
            // again and the next poll asks anew, so a document that is still changing is read
            // until it fits or ten seconds are over.
            if (!pending) {
                pending = true;
                tab->dump_async(
                    [&](const QString &dumped) {
                        text = dumped;
                        done = true;
                        pending = false;
                    },
                    plain);
            }
            return false;
        },
        10000);
    // A dump can still be outstanding here if the wait above timed out. Waiting for it keeps its
    // callback from writing into locals that are gone.
    test::wait_until([&] { return !pending; });
    return text;
}

// Settings of the persistent profile, the base values that tabs fall back to when no URL pattern
// matches.
QWebEngineSettings *default_settings()
{
    return webengine::default_profile()->settings();
}

// Settings of the private profile. It is looked up on every call because clear_private_data() puts
// another profile in its place, which would leave a stored pointer on the old one.
QWebEngineSettings *private_settings()
{
    return webengine::private_profile()->settings();
}

TEST(UserAgentParse, PartsOfEngineUserAgents)
{
    // A Chromium-based engine names both Qt and Chrome. The part in the first parentheses becomes
    // os_info, and each product is split at its slash: Chrome/87.0.4280.144 gives the key Chrome
    // and the version 87.0.4280.144.
    const UserAgent chrome = UserAgent::parse(
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/5.15.13 "
        "Chrome/87.0.4280.144 Safari/537.36");
    EXPECT_EQ(chrome.os_info, "X11; Linux x86_64");
    EXPECT_EQ(chrome.webkit_version, "537.36");
    EXPECT_EQ(chrome.upstream_browser_key, "Chrome");
    EXPECT_EQ(chrome.upstream_browser_version, "87.0.4280.144");
    EXPECT_EQ(chrome.qt_key, "QtWebEngine");
    EXPECT_EQ(chrome.qt_version, QString("5.15.13"));

    // Without a Chrome part, the Version product serves as the upstream browser. There is no Qt
    // product either, so qt_key takes the plain value Qt and qt_version stays empty rather than
    // becoming an empty string.
    const UserAgent webkit = UserAgent::parse(
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/602.1 (KHTML, like Gecko) Version/10.0 Safari/602.1");
    EXPECT_EQ(webkit.upstream_browser_key, "Version");
    EXPECT_EQ(webkit.upstream_browser_version, "10.0");
    EXPECT_EQ(webkit.qt_key, "Qt");
    EXPECT_EQ(webkit.qt_version, std::nullopt);

    // This agent has neither of the two upstream products. Parsing must throw, and the message
    // carries the whole agent string. ADD_FAILURE marks the test as failed if parse() returns
    // normally.
    try {
        UserAgent::parse("Mozilla/5.0 (X11) Gecko/20100101 Firefox/90.0");
        ADD_FAILURE() << "no error";
    } catch (const ValueError &e) {
        EXPECT_EQ(e.text(), "Invalid upstream browser key: Mozilla/5.0 (X11) Gecko/20100101 Firefox/90.0");
    }
}

// The files are created empty, so the choice rests on their names alone. For en-US, 8-0 beats 7-1
// although its second number is lower, because the first number counts first. The 10-2 file would
// beat both but does not end in .bdic and is passed over.
TEST(LocalDictionary, NewestVersionWins)
{
    QTemporaryDir dir;
    for (const char *name : {"en-US-7-1.bdic", "en-US-8-0.bdic", "en-US-10-2.bdic.old", "en-GB-9-0.bdic",
                             "en-US.bdic"}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The capture starts before the first lookup because that lookup reports the malformed name.
    // en-US.bdic has a language but no version, so it is warned about and cannot win.
    const log::LogCapture capture(log::Level::Warning);
    // The result is the file name without its .bdic suffix, the form that the profile's list of
    // spell check languages takes further down.
    EXPECT_EQ(webenginesettings::local_dictionary(dir.path(), "en-US"), QString("en-US-8-0"));
    EXPECT_EQ(capture.messages(), QStringList{"Found a dictionary with a malformed name: en-US.bdic"});
    EXPECT_EQ(webenginesettings::local_dictionary(dir.path(), "en-GB"), QString("en-GB-9-0"));
    // No file for the language gives an empty optional, not an error, so a caller can tell it
    // apart from a found dictionary.
    EXPECT_EQ(webenginesettings::local_dictionary(dir.path(), "de-DE"), std::nullopt);
}

TEST_F(WebEngineTabTest, JavaScriptOnForAPatternIsOffAgainElsewhere)
{
    config::Config &store = config::instance();
    store.set_obj("content.javascript.enabled", false);
    store.set_obj("content.javascript.enabled", true, urlmatch::UrlPattern("*://127.0.0.1/*"));
    // The value for the pattern must not leak into the profiles, which serve all URLs. They hold
    // the global value, false, while the tab alone takes the pattern's value when it loads a
    // matching page.
    EXPECT_FALSE(default_settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    EXPECT_FALSE(private_settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));

    ASSERT_EQ(load(page("script.html")), true);
    EXPECT_TRUE(tab->settings().test_attribute("content.javascript.enabled"));
    EXPECT_TRUE(dump(tab, false).contains("<title>script ran</title>"));

    // The same server under another host name matches no pattern.
    QUrl elsewhere = page("script.html");
    elsewhere.setHost("localhost");
    ASSERT_EQ(load(elsewhere), true);
    EXPECT_FALSE(tab->settings().test_attribute("content.javascript.enabled"));
    EXPECT_TRUE(dump(tab, false).contains("<title>script off</title>"));

    // Going back to the first host shows that the fallback did not stick: the pattern's value is
    // looked up again for this load.
    ASSERT_EQ(load(page("script.html")), true);
    EXPECT_TRUE(tab->settings().test_attribute("content.javascript.enabled"));
}

// Some options are not passed on as they stand. content.autoplay is inverted, since the engine
// asks whether a gesture is required, and options with several words are reduced to a bool: "ask"
// turns screen capture on, and of the favicon values "never" turns icon loading off while "pinned"
// leaves it on.
TEST_F(WebEngineTabTest, AttributeConversions)
{
    config::Config &store = config::instance();
    struct Case
    {
        const char *option;
        QVariant value;
        QWebEngineSettings::WebAttribute attribute;
        bool expected;
    };
    const Case cases[] = {
        {"content.autoplay", true, QWebEngineSettings::PlaybackRequiresUserGesture, false},
        {"content.autoplay", false, QWebEngineSettings::PlaybackRequiresUserGesture, true},
        {"content.desktop_capture", "ask", QWebEngineSettings::ScreenCaptureEnabled, true},
        {"content.desktop_capture", false, QWebEngineSettings::ScreenCaptureEnabled, false},
        {"tabs.favicons.show", "never", QWebEngineSettings::AutoLoadIconsForPage, false},
        {"tabs.favicons.show", "pinned", QWebEngineSettings::AutoLoadIconsForPage, true},
        {"content.images", false, QWebEngineSettings::AutoLoadImages, false},
        {"scrolling.smooth", true, QWebEngineSettings::ScrollAnimatorEnabled, true},
        {"content.dns_prefetch", false, QWebEngineSettings::DnsPrefetchEnabled, false},
    };
    // Each set_obj must reach both profiles at once, without a page load in between. The option's
    // name is added to the failure text because the loop would not show which row failed.
    for (const Case &c : cases) {
        store.set_obj(c.option, c.value);
        EXPECT_EQ(default_settings()->testAttribute(c.attribute), c.expected) << c.option;
        EXPECT_EQ(private_settings()->testAttribute(c.attribute), c.expected) << c.option;
    }

    // Per URL: the tab follows the pattern's value and falls back to the
    // profile's when none matches.
    store.set_obj("content.autoplay", false);
    // The global false becomes a required gesture (true) in the profiles, and the pattern's true
    // becomes false in the tab. After the load from localhost the tab shows true again.
    store.set_obj("content.autoplay", true, urlmatch::UrlPattern("*://127.0.0.1/*"));
    ASSERT_EQ(load(page("one.html")), true);
    EXPECT_FALSE(tab->view()->settings()->testAttribute(QWebEngineSettings::PlaybackRequiresUserGesture));
    // test_attribute reports the engine's attribute, not the option: content.autoplay is true for
    // this URL, yet the call returns false because a gesture is not required.
    EXPECT_FALSE(tab->settings().test_attribute("content.autoplay"));
    QUrl elsewhere = page("one.html");
    elsewhere.setHost("localhost");
    ASSERT_EQ(load(elsewhere), true);
    EXPECT_TRUE(tab->view()->settings()->testAttribute(QWebEngineSettings::PlaybackRequiresUserGesture));
}

// The page builds its own WAV file so that no media file is needed: a 44-byte header and 8000
// samples of one byte at 8000 per second, which is one second of mono sound. The RIFF size field
// counts all but the first eight bytes, 36 + 8000 = 8036. The outcome of play() ends up in the
// title.
TEST_F(WebEngineTabTest, AutoplayReachesThePage)
{
    // Sound that a page starts by itself: refused with NotAllowedError while
    // the engine requires a user gesture.
    const QString html = R"(<!DOCTYPE html><html><head><title>waiting</title></head><body><script>
        const rate = 8000, samples = 8000;
        const buffer = new ArrayBuffer(44 + samples);
        const view = new DataView(buffer);
        const text = (offset, s) => { for (let i = 0; i < s.length; ++i) view.setUint8(offset + i, s.charCodeAt(i)); };
        text(0, "RIFF"); view.setUint32(4, 36 + samples, true); text(8, "WAVE"); text(12, "fmt ");
        view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, 1, true);
        view.setUint32(24, rate, true); view.setUint32(28, rate, true); view.setUint16(32, 1, true);
        view.setUint16(34, 8, true); text(36, "data"); view.setUint32(40, samples, true);
        for (let i = 0; i < samples; ++i) view.setUint8(44 + i, 128 + Math.round(60 * Math.sin(i / 4)));
        const audio = new Audio(URL.createObjectURL(new Blob([buffer], {type: "audio/wav"})));
        audio.play().then(() => { document.title = "played"; },
                          (e) => { document.title = "refused " + e.name; });
        </script></body></html>)";
    // The handler holds its own copy of the page text, so it does not depend on this function's
    // locals when a request comes in.
    server->route("/autoplay", [html](const test::HttpServer::Request &) {
        test::HttpServer::Response response;
        response.body = html.toUtf8();
        return response;
    });
    // Both values run in the same tab, so the second pass also shows that the attribute follows a
    // change of the option. Each load starts with the title "waiting", which keeps the first
    // pass's title from being taken for the second's.
    for (const bool autoplay : {false, true}) {
        config::instance().set_obj("content.autoplay", autoplay);
        ASSERT_EQ(load(server->url("/autoplay")), true);
        const QString expected = autoplay ? "played" : "refused NotAllowedError";
        // play() settles its promise some time after the load has finished, so the title is polled
        // instead of being read once.
        EXPECT_TRUE(test::wait_until([&] { return tab->title() == expected; }, 10000))
            << autoplay << " " << tab->title().toStdString();
    }
}

TEST_F(WebEngineTabTest, FontsAndEncoding)
{
    config::Config &store = config::instance();
    // A null value means that no family is chosen. The engine then gets the family that Qt itself
    // picks for the Monospace style hint, which the test asks QFont for instead of naming a font
    // that depends on the machine.
    store.set_obj("fonts.web.family.fixed", QVariant());
    QFont monospace;
    monospace.setStyleHint(QFont::Monospace);
    EXPECT_EQ(default_settings()->fontFamily(QWebEngineSettings::FixedFont), monospace.defaultFamily());
    store.set_obj("fonts.web.family.fixed", "Liberation Mono");
    EXPECT_EQ(default_settings()->fontFamily(QWebEngineSettings::FixedFont), "Liberation Mono");
    store.set_obj("fonts.web.size.minimum", 9);
    EXPECT_EQ(private_settings()->fontSize(QWebEngineSettings::MinimumFontSize), 9);
    store.set_obj("content.default_encoding", "utf-8");
    EXPECT_EQ(default_settings()->defaultTextEncoding(), "utf-8");
    // The option's word is mapped to the engine's enum: "disallow" here, and "allow-all" for the
    // pattern below.
    store.set_obj("content.unknown_url_scheme_policy", "disallow");
    EXPECT_EQ(default_settings()->unknownUrlSchemePolicy(), QWebEngineSettings::DisallowUnknownUrlSchemes);

    store.set_obj("fonts.web.size.minimum", 20, urlmatch::UrlPattern("*://127.0.0.1/*"));
    store.set_obj("content.unknown_url_scheme_policy", "allow-all", urlmatch::UrlPattern("*://127.0.0.1/*"));
    ASSERT_EQ(load(page("one.html")), true);
    // The pointer is taken once and used again after the next load, so the second round of checks
    // reads the same settings object after it was updated in place.
    QWebEngineSettings *own = tab->view()->settings();
    EXPECT_EQ(own->fontSize(QWebEngineSettings::MinimumFontSize), 20);
    EXPECT_EQ(own->unknownUrlSchemePolicy(), QWebEngineSettings::AllowAllUnknownUrlSchemes);
    QUrl elsewhere = page("one.html");
    elsewhere.setHost("localhost");
    ASSERT_EQ(load(elsewhere), true);
    // Without a matching pattern the tab returns to the values set globally above, 9 and
    // "disallow", and not to the engine's defaults.
    EXPECT_EQ(own->fontSize(QWebEngineSettings::MinimumFontSize), 9);
    EXPECT_EQ(own->unknownUrlSchemePolicy(), QWebEngineSettings::DisallowUnknownUrlSchemes);
}

TEST_F(WebEngineTabTest, UserAgentTemplateReachesTheServer)
{
    const UserAgent &engine = webenginesettings::default_user_agent();
    // The expected string below spells out Chrome, so another upstream key has to stop the test
    // here instead of showing up as a confusing mismatch later.
    ASSERT_EQ(engine.upstream_browser_key, "Chrome");
    config::instance().set_obj("content.headers.user_agent",
                               "{upstream_browser_key}/{upstream_browser_version} tarnwick/{tarnwick_version}");
    // This is the template with its placeholders filled in by hand. user_agent() and both profiles
    // must agree with it, since the profiles' strings are what goes out with requests.
    const QString expected = "Chrome/" + engine.upstream_browser_version + " tarnwick/" +
                             versioninfo::program_version();
    EXPECT_EQ(webenginesettings::user_agent(), expected);
    EXPECT_EQ(webengine::default_profile()->httpUserAgent(), expected);
    EXPECT_EQ(webengine::private_profile()->httpUserAgent(), expected);
    config::instance().set_obj("content.headers.accept_language", "de-CH,de;q=0.8");
    EXPECT_EQ(webengine::default_profile()->httpAcceptLanguage(), "de-CH,de;q=0.8");

    ASSERT_EQ(load(server->url("/headers")), true);
    // The dump waits for the text as the server sent it and is put into lower case afterwards, so
    // the comparison does not depend on how header names are capitalised. The expected agent is
    // lowered in the same way.
    const QString text = dump(tab, true, "tarnwick/").toLower();
    EXPECT_TRUE(text.contains("user-agent: " + expected.toLower())) << text.toStdString();
    // The engine writes its own weights.
    EXPECT_TRUE(text.contains("accept-language: de-ch,de")) << text.toStdString();
    // The page's scripts see the same.
    EXPECT_EQ(run_js("navigator.userAgent").toString(), expected);
}

// 130 different templates go through a cache with 128 places, so at least two entries have to be
// dropped, and the size stays at 128.
TEST_F(WebEngineTabTest, UserAgentCacheDropsTheLeastRecentlyUsed)
{
    config::Config &store = config::instance();
    // The counters may already hold lookups from earlier in the process, so the test compares
    // differences. At least 130 new misses are expected, not exactly 130, because other lookups
    // can add to them.
    const qint64 misses = webenginesettings::user_agent_cache_info().misses;
    for (int i = 0; i < 130; ++i)
        store.set_obj("content.headers.user_agent", QStringLiteral("agent %1 {os_info}").arg(i));
    const configtypes::CacheInfo info = webenginesettings::user_agent_cache_info();
    EXPECT_EQ(info.name, "user agent cache");
    EXPECT_EQ(info.maxsize, 128);
    EXPECT_EQ(info.currsize, 128);
    EXPECT_GE(info.misses - misses, 130);
    const qint64 hits = info.hits;
    // The last template is also the most recently used one, so it must still be in the cache:
    // setting it again raises the hits, and the agent is still filled in correctly.
    store.set_obj("content.headers.user_agent", "agent 129 {os_info}");
    EXPECT_GT(webenginesettings::user_agent_cache_info().hits, hits);
    EXPECT_EQ(webenginesettings::user_agent(), "agent 129 " + webenginesettings::default_user_agent().os_info);
}

TEST_F(WebEngineTabTest, ProfileSettings)
{
    config::Config &store = config::instance();
    QWebEngineProfile *persistent = webengine::default_profile();
    QWebEngineProfile *off_the_record = webengine::private_profile();
    // The option accepts more than the engine's int can hold. 3000000000 is cut to 2147483647, the
    // largest 32-bit value, where a plain conversion would give a negative size.
    store.set_obj("content.cache.size", 3000000000LL);
    EXPECT_EQ(persistent->httpCacheMaximumSize(), 2147483647);
    EXPECT_EQ(off_the_record->httpCacheMaximumSize(), 2147483647);
    store.set_obj("content.cache.size", 1024);
    EXPECT_EQ(persistent->httpCacheMaximumSize(), 1024);
    // A null option becomes 0, which QWebEngineProfile takes as leaving the cache size to the
    // engine, not as a cache without room.
    store.set_obj("content.cache.size", QVariant());
    EXPECT_EQ(persistent->httpCacheMaximumSize(), 0);

    store.set_obj("content.cookies.store", false);
    EXPECT_EQ(persistent->persistentCookiesPolicy(), QWebEngineProfile::NoPersistentCookies);
    store.set_obj("content.cookies.store", true);
    EXPECT_EQ(persistent->persistentCookiesPolicy(), QWebEngineProfile::AllowPersistentCookies);

    // No option was set here for these two attributes. They show what each profile has after its
    // set-up: full screen support in the persistent one and no PDF viewer in the private one.
    EXPECT_TRUE(persistent->settings()->testAttribute(QWebEngineSettings::FullScreenSupportEnabled));
    EXPECT_FALSE(off_the_record->settings()->testAttribute(QWebEngineSettings::PdfViewerEnabled));
}

TEST_F(WebEngineTabTest, SpellCheckingUsesTheNewestInstalledDictionary)
{
    const QString dir = webenginesettings::dictionary_dir();
    // The engine finds its dictionaries through this environment variable, so it must name the
    // same directory that the settings code searches. QFile::encodeName gives the path in the file
    // system's encoding, as an environment variable holds bytes.
    EXPECT_EQ(qgetenv("QTWEBENGINE_DICTIONARIES_PATH"), QFile::encodeName(dir));
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const char *name : {"en-US-7-1.bdic", "en-US-8-0.bdic"}) {
        QFile file(QDir(dir).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    config::Config &store = config::instance();
    const log::LogCapture capture(log::Level::Warning);
    // Two languages are asked for and one is installed. en-US becomes the name of its newest file,
    // en-US-8-0, and de-DE is left out of the list with a warning, so one absent dictionary does
    // not stop the other from being used.
    store.set_obj("spellcheck.languages", QVariantList{"en-US", "de-DE"});
    EXPECT_EQ(webengine::default_profile()->spellCheckLanguages(), QStringList{"en-US-8-0"});
    EXPECT_TRUE(webengine::default_profile()->isSpellCheckEnabled());
    EXPECT_EQ(webengine::private_profile()->spellCheckLanguages(), QStringList{"en-US-8-0"});
    // Said once, for the persistent profile.
    EXPECT_EQ(capture.messages(),
              QStringList{"Language de-DE is not installed - see scripts/dictcli in tarnwick's sources"});

    // When none of the chosen languages is installed, the list that remains is empty and spell
    // checking is switched off.
    store.set_obj("spellcheck.languages", QVariantList{"de-DE"});
    EXPECT_FALSE(webengine::default_profile()->isSpellCheckEnabled());
    // The option is emptied before the directory goes away, so the profiles do not keep naming a
    // dictionary whose file is deleted, and later tests find no leftovers.
    store.set_obj("spellcheck.languages", QVariantList());
    QDir(dir).removeRecursively();
}

TEST_F(WebEngineTabTest, NewPrivateProfileGetsTheSettings)
{
    config::Config &store = config::instance();
    // Both options are set before the replacement, so the new profile can have them only if its
    // set-up applies the current configuration. No option changes between its creation and the
    // checks.
    store.set_obj("content.images", false);
    store.set_obj("content.headers.user_agent", "private {os_info}");
    QWebEngineProfile *before = webengine::private_profile();
    webenginesettings::clear_private_data();
    QWebEngineProfile *after = webengine::private_profile();
    // The rest of the test compares the two profiles, which has no meaning if they are the same
    // object.
    ASSERT_NE(before, after);
    EXPECT_TRUE(after->isOffTheRecord());
    EXPECT_FALSE(after->settings()->testAttribute(QWebEngineSettings::AutoLoadImages));
    EXPECT_TRUE(after->httpUserAgent().startsWith("private ")) << after->httpUserAgent().toStdString();
    // Changes reach the new profile, not the old one.
    store.set_obj("content.images", true);
    EXPECT_TRUE(after->settings()->testAttribute(QWebEngineSettings::AutoLoadImages));
    // Images were off when this profile was replaced, and they stay off. Reading it here also
    // requires that clear_private_data() has not destroyed the old profile yet.
    EXPECT_FALSE(before->settings()->testAttribute(QWebEngineSettings::AutoLoadImages));
}

TEST_F(WebEngineTabTest, ValuesForCertainSites)
{
    config::Config &store = config::instance();
    // With the fallback turned off, a URL that no pattern matches gives the unset value instead of
    // the global one. That makes a value set for a site distinguishable from the option's ordinary
    // value.
    const auto value_for = [&store](const char *option, const char *url) {
        return store.get_obj(option, QUrl(url), /*fallback=*/false);
    };
    // The list must be in place before the values are made, since it is read at that moment.
    // Google's user agent is named in it and stays unset, while the other sites get theirs.
    store.set_obj("content.site_specific_quirks.skip", QVariantList{"ua-google"});
    webenginesettings::init_site_specific_values();
    EXPECT_TRUE(usertypes::is_unset(value_for("content.headers.user_agent", "https://accounts.google.com/x")));
    EXPECT_TRUE(value_for("content.headers.user_agent", "https://web.whatsapp.com/")
                    .toString()
                    .contains("{upstream_browser_key}"));
    EXPECT_TRUE(value_for("content.headers.user_agent", "https://team.slack.com/messages")
                    .toString()
                    .contains("Chrome/99"));
    EXPECT_EQ(value_for("content.headers.accept_language", "https://matchmaker.krunker.io/game"), "");
    // The scheme is part of the pattern: the same host has a value under https and none under
    // http.
    EXPECT_TRUE(usertypes::is_unset(value_for("content.headers.user_agent", "http://team.slack.com/")));
    // The developer tools are covered under both of their schemes, devtools and chrome-devtools,
    // so that options such as JavaScript or cookies cannot break them.
    EXPECT_EQ(value_for("content.javascript.enabled", "devtools://devtools/bundled/x.html"), true);
    EXPECT_EQ(value_for("content.cookies.accept", "chrome-devtools://devtools/x"), "all");
    // Hidden from the user's configuration.
    EXPECT_FALSE(store.dump_userconfig().contains("slack")) << store.dump_userconfig().toStdString();
    // user_agent() with a URL picks the site's template and fills in its placeholders. Here the
    // system part comes from the engine's own agent, while Chrome/99 is fixed.
    EXPECT_EQ(webenginesettings::user_agent(QUrl("https://accounts.slack.com/")),
              "Mozilla/5.0 (" + webenginesettings::default_user_agent().os_info +
                  ") AppleWebKit/537.36 (KHTML, like Gecko) Chrome/99 Safari/537.36");

    // :config-clear removes them until they are made again at the next start.
    store.clear();
    EXPECT_TRUE(usertypes::is_unset(value_for("content.headers.user_agent", "https://team.slack.com/")));
    EXPECT_TRUE(usertypes::is_unset(value_for("content.javascript.enabled", "devtools://devtools/x")));
    webenginesettings::init_site_specific_values();
    // clear() also removed the skip list, so Google now gets the value that was held back the
    // first time.
    EXPECT_FALSE(usertypes::is_unset(value_for("content.headers.user_agent", "https://accounts.google.com/")));

    // Without quirks only the developer tools' values.
    store.clear();
    // Switching the quirks off leaves out the web sites' values, but those for the developer tools
    // are made all the same.
    store.set_obj("content.site_specific_quirks.enabled", false);
    webenginesettings::init_site_specific_values();
    EXPECT_TRUE(usertypes::is_unset(value_for("content.headers.user_agent", "https://web.whatsapp.com/")));
    EXPECT_EQ(value_for("content.images", "devtools://devtools/x"), true);
}

}  // namespace tarn::test_webenginesettings
