// Every request of a real engine page through the request interceptor: the
// configured headers arriving at a local server (XHR keeping the engine's
// Accept), registered interceptors blocking and redirecting, the internal
// settings endpoint guarded, the per-URL user agent.

#include "browser/interceptors.h"
#include "browser/shared.h"
#include "browser/webengine/webengineinterceptor.h"
#include "browser/webengine/webenginesettings.h"
#include "config/config.h"
#include "support/httpserver.h"
#include "support/programenv.h"
#include "support/testenv.h"
#include "utils/loghandlers.h"

#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

namespace tarn::test_requestinterceptor {

using interceptors::ResourceType;

// Runs a bare page on the default profile against a local server. The tests judge the interceptor
// by what arrives there: changed headers in the recorded requests, and blocked or redirected
// requests by their absence.
class RequestInterceptorTest : public ::testing::Test
{
protected:
    // The interceptor is set up once for all tests of the suite, and after the program
    // environment.
    static void SetUpTestSuite()
    {
        test::init_program_environment();
        webengine::init_interceptor();
    }

    void SetUp() override
    {
        // Every request is answered with a page and its headers kept.
        for (const QString path : {"/page", "/xhr", "/form", "/target", "/other", "/xthrows"}) {
            // The path is captured by value, since the handler outlives the loop variable.
            server.route(path, [this, path](const test::HttpServer::Request &request) {
                // A later request to the same path replaces the earlier one, so a test that needs
                // to see a second one clears the record first.
                seen.insert(path, request);
                test::HttpServer::Response response;
                response.body = "<html><body>" + path.toUtf8() + "</body></html>";
                return response;
            });
        }
        page = std::make_unique<QWebEnginePage>(webenginesettings::default_profile());
    }

    void TearDown() override
    {
        // The page goes before the settings are cleared, so that none of its requests is made
        // under half-reset options.
        page.reset();
        config::instance().clear();
    }

    bool load(const QString &path)
    {
        // The spy is set up before the load starts, so the signal cannot be missed.
        QSignalSpy loaded(page.get(), &QWebEnginePage::loadFinished);
        page->load(server.url(path));
        // If no signal comes within 20 seconds the first half is false and first() is not called
        // on an empty list.
        return loaded.wait(20000) && loaded.first().first().toBool();
    }

    // Waits for the script to be evaluated, not for requests that it starts. Tests therefore wait
    // for the path to appear in the record afterwards.
    void run_js(const QString &code)
    {
        bool done = false;
        page->runJavaScript(code, [&done](const QVariant &) { done = true; });
        test::wait_until([&done] { return done; }, 10000);
    }

    // A header of the last request to `path`; "<none>" when it was not sent.
    QByteArray header(const QString &path, const QByteArray &name) const
    {
        const auto &headers = seen.value(path).headers;
        return headers.contains(name) ? headers.value(name) : QByteArray("<none>");
    }

    test::HttpServer server;
    QHash<QString, test::HttpServer::Request> seen;
    std::unique_ptr<QWebEnginePage> page;
};

// Has no fixture, so it sets up the environment and clears the configuration itself.
TEST(CustomHeaders, FromTheOptions)
{
    test::init_program_environment();
    const QUrl url(QStringLiteral("http://example.com/"));
    using Headers = QVector<QPair<QByteArray, QByteArray>>;
    // The default language is read from the configuration and not written out, so the test does
    // not depend on its value.
    const QByteArray languages =
        config::instance().get(QStringLiteral("content.headers.accept_language")).toString().toLatin1();
    EXPECT_EQ(shared::custom_headers(url), (Headers{{"Accept-Language", languages}, {"DNT", "1"}}));
    config::instance().set_obj(QStringLiteral("content.headers.do_not_track"), false);
    config::instance().set_obj(QStringLiteral("content.headers.custom"),
                               QVariantMap{{"X-B", "2"}, {"X-A", "1"}, {"DNT", "custom"}});
    config::instance().set_obj(QStringLiteral("content.headers.accept_language"), "de-DE");
    // The custom map replaces the DNT header; sorted by name.
    EXPECT_EQ(shared::custom_headers(url),
              (Headers{{"Accept-Language", "de-DE"}, {"DNT", "custom"}, {"X-A", "1"}, {"X-B", "2"}}));
    config::instance().clear();
    // A null value leaves the header out altogether. As the custom map was cleared just before, no
    // header remains.
    config::instance().set_obj(QStringLiteral("content.headers.do_not_track"), QVariant());
    config::instance().set_obj(QStringLiteral("content.headers.accept_language"), QVariant());
    EXPECT_EQ(shared::custom_headers(url), Headers{});
    config::instance().clear();
}

TEST_F(RequestInterceptorTest, HeadersArriveAndXhrKeepsTheEngineAccept)
{
    // An Accept in the custom map is the interesting part: it must reach the server for a page but
    // must not replace the engine's own for an XHR.
    config::instance().set_obj(QStringLiteral("content.headers.custom"),
                               QVariantMap{{"X-Custom", "yes"}, {"Accept", "text/x-custom"}});
    config::instance().set_obj(QStringLiteral("content.headers.accept_language"), "eo");
    ASSERT_TRUE(load("/page"));
    EXPECT_EQ(header("/page", "x-custom"), "yes");
    EXPECT_EQ(header("/page", "accept"), "text/x-custom");
    EXPECT_EQ(header("/page", "accept-language"), "eo");
    EXPECT_EQ(header("/page", "dnt"), "1");
    // Compared with what the settings give for this URL, because the default user agent depends on
    // the platform and the engine.
    EXPECT_EQ(header("/page", "user-agent"), webenginesettings::user_agent(server.url("/page")).toUtf8());

    run_js("var x = new XMLHttpRequest(); x.open('GET', '/xhr'); x.send();");
    ASSERT_TRUE(test::wait_until([this] { return seen.contains("/xhr"); }, 10000));
    EXPECT_EQ(header("/xhr", "x-custom"), "yes");
    // The engine's exact value is not fixed here. It must be neither the custom one nor missing,
    // which together mean that the engine's own was kept.
    EXPECT_NE(header("/xhr", "accept"), "text/x-custom");
    EXPECT_NE(header("/xhr", "accept"), "<none>");
}

TEST_F(RequestInterceptorTest, NullDoNotTrackSendsNothing)
{
    config::instance().set_obj(QStringLiteral("content.headers.do_not_track"), QVariant());
    ASSERT_TRUE(load("/page"));
    EXPECT_EQ(header("/page", "dnt"), "<none>");
}

TEST_F(RequestInterceptorTest, UserAgentPerUrl)
{
    // The placeholders must be filled in before the header is sent. Their values differ between
    // machines, so the test checks only the fixed beginning and that no brace is left.
    config::instance().set_obj(QStringLiteral("content.headers.user_agent"),
                               QStringLiteral("Probe/1.0 ({os_info}) Qt/{qt_version}"));
    ASSERT_TRUE(load("/page"));
    const QByteArray agent = header("/page", "user-agent");
    EXPECT_TRUE(agent.startsWith("Probe/1.0 (")) << agent.toStdString();
    EXPECT_FALSE(agent.contains('{')) << agent.toStdString();
}

TEST_F(RequestInterceptorTest, RefererNever)
{
    ASSERT_TRUE(load("/page"));
    // A navigation started by the page itself makes /page the referrer. With the default setting
    // it is sent, which shows that the later absence is due to "never".
    run_js("location.href = '/target';");
    ASSERT_TRUE(test::wait_until([this] { return seen.contains("/target"); }, 10000));
    EXPECT_NE(header("/target", "referer"), "<none>");
    // Without this the second wait would find the first /target request and return at once, and
    // the old header would be checked.
    seen.clear();
    config::instance().set_obj(QStringLiteral("content.headers.referer"), "never");
    ASSERT_TRUE(load("/page"));
    run_js("location.href = '/target';");
    ASSERT_TRUE(test::wait_until([this] { return seen.contains("/target"); }, 10000));
    const QByteArray referer = header("/target", "referer");
    // The engine may leave the header out or send it empty; both tell the server nothing.
    EXPECT_TRUE(referer == "<none>" || referer.isEmpty()) << referer.toStdString();
}

TEST_F(RequestInterceptorTest, RegisteredInterceptorsBlockAndRedirect)
{
    // Interceptors stay registered: this one does something only while the
    // test runs.
    struct Probe
    {
        bool active = true;
        QUrl other;
        QVector<ResourceType> types;
        QStringList errors;
    };
    // Shared with the interceptor, which stays registered after the test. Captured references to
    // local variables would dangle by then.
    const auto probe = std::make_shared<Probe>();
    probe->other = server.url("/other");
    interceptors::register_interceptor([probe](interceptors::Request &request) {
        // Only paths that begin with /x, and /form, are handled. The redirect target /other passes
        // untouched, so it is not redirected again.
        if (!probe->active ||
            (!request.request_url.path().startsWith("/x") && request.request_url.path() != "/form"))
            return;
        auto &types = probe->types;
        auto &errors = probe->errors;
        const QUrl &other = probe->other;
        // Recorded before the request is changed, so blocked and redirected ones are counted as
        // well.
        types << request.resource_type.value_or(ResourceType::unknown);
        if (request.request_url.path() == "/xblocked")
            request.block();
        if (request.request_url.path() == "/xmoved")
            request.redirect(other);
        if (request.request_url.path() == "/form") {
            // The exception is caught here to keep its text. The second call must return without
            // throwing, which the single recorded error confirms.
            try {
                request.redirect(other);
            } catch (const interceptors::RedirectException &e) {
                errors << e.text();
            }
            request.redirect(other, /*ignore_unsupported=*/true);
        }
    });
    const auto &types = probe->types;
    const auto &errors = probe->errors;
    ASSERT_TRUE(load("/page"));
    // A blocked fetch rejects its promise; the empty handler swallows that. It is started first,
    // so it has had its chance by the time /other arrives.
    run_js("fetch('/xblocked').catch(() => {}); fetch('/xmoved');");
    ASSERT_TRUE(test::wait_until([this] { return seen.contains("/other"); }, 10000));
    EXPECT_FALSE(seen.contains("/xblocked"));
    EXPECT_FALSE(seen.contains("/xmoved"));
    // Requests made with fetch() are reported with the same type as an XMLHttpRequest.
    EXPECT_TRUE(types.contains(ResourceType::xhr));

    // A POST is not redirected: an error, or with ignore_unsupported nothing.
    seen.clear();
    run_js("var f = document.createElement('form'); f.method = 'POST'; f.action = '/form';"
           "document.body.appendChild(f); f.submit();");
    // The POST has to arrive at its own address, with the redirect to /other left undone.
    ASSERT_TRUE(test::wait_until([this] { return seen.contains("/form"); }, 10000));
    EXPECT_FALSE(seen.contains("/other"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first(),
              QStringLiteral("Request method POST for %1 does not support redirection.")
                  .arg(server.url("/form").toDisplayString()));
    // The interceptor is still called in later tests and has to do nothing there.
    probe->active = false;
}

TEST_F(RequestInterceptorTest, AThrowingInterceptorLetsTheRequestPass)
{
    auto active = std::make_shared<bool>(true);
    interceptors::register_interceptor([active](interceptors::Request &request) {
        if (!*active || request.request_url.path() != "/xthrows")
            return;
        // Blocks first and throws afterwards, so the arrival of the request shows that a failed
        // interceptor's decision is dropped along with it.
        request.block();
        throw std::runtime_error("interceptor broke");
    });
    ASSERT_TRUE(load("/page"));
    // Starts after the page load, so the exact comparison below concerns only the fetch.
    const log::LogCapture capture(log::Level::Error);
    run_js("fetch('/xthrows');");
    ASSERT_TRUE(test::wait_until([this] { return seen.contains("/xthrows"); }, 10000));
    EXPECT_EQ(capture.messages(),
              QStringList{"Error while intercepting " + server.url("/xthrows").toDisplayString() +
                          ": interceptor broke"});
    *active = false;
}

TEST(SettingsGuard, OnlyTheSettingsPageMayChangeSettings)
{
    const QUrl set_url(QStringLiteral("tarn://settings/set?option=content.javascript.enabled&value=true&token=s3cret"));
    const QUrl settings_page(QStringLiteral("tarn://settings/"));
    const struct
    {
        QUrl url;
        QUrl first_party;
        ResourceType type;
        bool blocked;
    } cases[] = {
        {set_url, settings_page, ResourceType::xhr, false},
        {set_url, QUrl("http://user:pw@evil.example/page?x=1"), ResourceType::xhr, true},
        {set_url, settings_page, ResourceType::main_frame, true},
        {set_url, QUrl("tarn://settings/other"), ResourceType::xhr, true},
        {set_url, QUrl(), ResourceType::sub_frame, true},
        {QUrl("tarn://settings/"), QUrl("http://evil.example/"), ResourceType::main_frame, false},
        {QUrl("http://settings/set"), QUrl("http://evil.example/"), ResourceType::xhr, false},
    };
    for (const auto &c : cases) {
        const log::LogCapture capture(log::Level::Warning);
        EXPECT_EQ(webengine::is_forbidden_settings_request(c.url, c.first_party, c.type), c.blocked)
            << c.first_party.toString().toStdString();
        // Each blocked request logs exactly one warning and an allowed one logs none.
        EXPECT_EQ(capture.messages().size(), c.blocked ? 1 : 0);
    }
    // The log names both sides without passwords or tokens.
    const log::LogCapture capture(log::Level::Warning);
    // The user name, the password and both queries are cut from the message, so the token in the
    // settings address does not appear in the log.
    webengine::is_forbidden_settings_request(set_url, QUrl("http://user:pw@evil.example/page?x=1"),
                                             ResourceType::xhr);
    EXPECT_EQ(capture.messages(),
              QStringList{"Blocking malicious request from http://evil.example/page to tarn://settings/set"});
}

}  // namespace tarn::test_requestinterceptor
