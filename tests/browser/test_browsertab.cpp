// The rules of tabs that need no page: case rule of searches, load status,
// renderer termination, JavaScript worlds, page window requests, the
// cookie filter, error page detection and the highlighted source view.

#include "browser/browsertab.h"
#include "browser/sourceview.h"
#include "browser/webengine/webenginetab.h"
#include "browser/webengine/webview.h"
#include "browser_testutil.h"
#include "config/config.h"
#include "utils/urlmatch.h"

#include <gtest/gtest.h>

namespace tarn::test_browsertab {

using browsertab::AbstractSearch;
using browsertab::AbstractTab;
using browsertab::TerminationStatus;
using usertypes::IgnoreCase;
using usertypes::LoadStatus;
using webengine::WebEngineTab;
using webengine::WebEngineView;

TEST(BrowserTabSearchCase, FollowsTheIgnoreCaseSetting)
{
    const struct
    {
        IgnoreCase ignore_case;
        QString text;
        bool sensitive;
    } cases[] = {
        {IgnoreCase::never, "foo", true},      {IgnoreCase::always, "Foo", false},
        {IgnoreCase::smart, "foo bar", false}, {IgnoreCase::smart, "Foo", true},
        {IgnoreCase::smart, "fOO", true},      {IgnoreCase::smart, "1234", true},
        {IgnoreCase::smart, "", true},         {IgnoreCase::smart, "straße", false},
        {IgnoreCase::smart, "ǅemal", true},  // titlecase letter
        {IgnoreCase::smart, "ǆemal", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AbstractSearch::is_case_sensitive(c.ignore_case, c.text), c.sensitive)
            << c.text.toStdString() << " " << usertypes::enum_name(c.ignore_case).toStdString();
    }
}

TEST(BrowserTabLoadStatus, FromResultSchemeAndCertificateErrors)
{
    AbstractTab::add_certificate_error_host("bad.example");
    const struct
    {
        bool ok;
        QString url;
        LoadStatus status;
    } cases[] = {
        {false, "https://example.org/", LoadStatus::error},
        {true, "http://example.org/", LoadStatus::success},
        {true, "https://example.org/", LoadStatus::success_https},
        {true, "https://bad.example/page", LoadStatus::warn},
        {true, "http://bad.example/", LoadStatus::success},
        {false, "https://bad.example/", LoadStatus::error},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AbstractTab::load_status_for(c.ok, QUrl(c.url)), c.status) << c.url.toStdString();
    EXPECT_TRUE(AbstractTab::had_certificate_error("bad.example"));
    EXPECT_FALSE(AbstractTab::had_certificate_error("example.org"));
}

TEST(BrowserTabTermination, MapsTheEngineStatus)
{
    const struct
    {
        int status;
        int exit_code;
        TerminationStatus expected;
    } cases[] = {
        {QWebEnginePage::NormalTerminationStatus, 0, TerminationStatus::normal},
        {QWebEnginePage::AbnormalTerminationStatus, 1, TerminationStatus::abnormal},
        {QWebEnginePage::AbnormalTerminationStatus, 256, TerminationStatus::crashed},
        {QWebEnginePage::CrashedTerminationStatus, 11, TerminationStatus::crashed},
        {QWebEnginePage::KilledTerminationStatus, 9, TerminationStatus::killed},
        {-1, 0, TerminationStatus::unknown},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WebEngineTab::termination_status(c.status, c.exit_code), c.expected) << c.status;
}

TEST(BrowserTabWorlds, MapsWorldsAndChecksIds)
{
    EXPECT_EQ(WebEngineTab::world_id(std::nullopt), 1u);
    EXPECT_EQ(WebEngineTab::world_id(usertypes::JsWorld::main), 0u);
    EXPECT_EQ(WebEngineTab::world_id(usertypes::JsWorld::application), 1u);
    EXPECT_EQ(WebEngineTab::world_id(usertypes::JsWorld::user), 2u);
    EXPECT_EQ(WebEngineTab::world_id(usertypes::JsWorld::jseval), 3u);
    EXPECT_EQ(WebEngineTab::world_id(0), 0u);
    EXPECT_EQ(WebEngineTab::world_id(256), 256u);
    for (const int id : {257, -1}) {
        try {
            WebEngineTab::world_id(id);
            ADD_FAILURE() << id;
        } catch (const browsertab::WebTabError &e) {
            EXPECT_EQ(e.text(), "World ID should be between 0 and 256");
        }
    }
}

TEST(BrowserTabWindowTarget, ByTypeAndBackgroundSetting)
{
    using Target = WebEngineView::WindowTarget;
    const struct
    {
        QWebEnginePage::WebWindowType type;
        bool background;
        Target target;
    } cases[] = {
        {QWebEnginePage::WebBrowserWindow, true, Target::window},
        {QWebEnginePage::WebBrowserWindow, false, Target::window},
        {QWebEnginePage::WebDialog, true, Target::foreground_tab},
        {QWebEnginePage::WebDialog, false, Target::foreground_tab},
        {QWebEnginePage::WebBrowserTab, true, Target::foreground_tab},
        {QWebEnginePage::WebBrowserTab, false, Target::background_tab},
        {QWebEnginePage::WebBrowserBackgroundTab, true, Target::background_tab},
        {QWebEnginePage::WebBrowserBackgroundTab, false, Target::foreground_tab},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WebEngineView::window_target(c.type, c.background), c.target)
            << c.type << c.background;
    EXPECT_THROW(WebEngineView::window_target(static_cast<QWebEnginePage::WebWindowType>(99), true),
                 ProgrammingError);
}

TEST(BrowserTabErrorPage, FindsTheErrorCode)
{
    EXPECT_EQ(WebEngineTab::error_code(R"(x {"errorCode":"ERR_NAME_NOT_RESOLVED","a":1} y)"),
              std::optional<QString>("ERR_NAME_NOT_RESOLVED"));
    EXPECT_EQ(WebEngineTab::error_code(R"({"errorCode":""})"), std::optional<QString>(""));
    EXPECT_EQ(WebEngineTab::error_code("<html>fine</html>"), std::nullopt);
}

TEST(BrowserTabErrorPage, IncompleteWhenTheTemplateCodeIsMissing)
{
    const struct
    {
        QString html;
        bool incomplete;
    } cases[] = {
        {"<script>jstProcess(data, t);</script>", true},
        {"<script>var jstProcess=function(a,b){};jstProcess(data, t);</script>", false},
        {"<script>function jstProcess(context, template) {}</script><script>jstProcess(data, "
         "t);</script>",
         false},
        {"<script>window['jstProcess'] = jstProcess; jstProcess(d, t);</script>", true},
        {"<p>no template at all</p>", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WebEngineTab::error_page_incomplete(c.html), c.incomplete)
            << c.html.toStdString();
}

class BrowserTabCookieTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { browser_test::init_environment(); }
    void TearDown() override { config::instance().clear(); }

    static QWebEngineCookieStore::FilterRequest request(const QString &first_party,
                                                        bool third_party)
    {
        QWebEngineCookieStore::FilterRequest result{};
        result.firstPartyUrl = QUrl(first_party);
        result.origin = QUrl("https://cookies.example/");
        result.thirdParty = third_party;
        return result;
    }
};

TEST_F(BrowserTabCookieTest, AcceptsBySettingForTheFirstPartyUrl)
{
    const struct
    {
        QString setting;
        bool third_party;
        bool accepted;
    } cases[] = {
        {"all", true, true},
        {"no-3rdparty", false, true},
        {"no-3rdparty", true, false},
        {"no-unknown-3rdparty", true, false},
        {"no-unknown-3rdparty", false, true},
        {"never", false, false},
    };
    for (const auto &c : cases) {
        config::instance().set_obj("content.cookies.accept", c.setting);
        EXPECT_EQ(webengine::accept_cookie(request("https://site.example/", c.third_party)),
                  c.accepted)
            << c.setting.toStdString() << c.third_party;
    }

    config::instance().set_obj("content.cookies.accept", "all");
    config::instance().set_obj("content.cookies.accept", "never",
                               urlmatch::UrlPattern("https://strict.example/*"));
    EXPECT_FALSE(webengine::accept_cookie(request("https://strict.example/page", false)));
    EXPECT_TRUE(webengine::accept_cookie(request("https://site.example/", false)));
    // Without a first-party URL the global value applies.
    EXPECT_TRUE(webengine::accept_cookie(request("", false)));
}

TEST(BrowserTabSourceView, HighlightsHtmlIntoADocumentWithLineNumbers)
{
    ASSERT_TRUE(sourceview::highlighter_available());
    const QString source =
        "<!DOCTYPE html>\n<html>\n<!-- note -->\n<p class=\"x\">a &amp; b</p>\n</html>";
    const std::optional<QString> html = sourceview::highlight_html(source);
    ASSERT_TRUE(html);
    EXPECT_TRUE(html->startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(html->contains("<span style=\"color: #"));
    EXPECT_TRUE(html->contains("<td class=\"linenos\"><pre>1\n2\n3\n4\n5</pre>"));
    // The source text comes back escaped, line by line.
    EXPECT_TRUE(html->contains("&amp;amp;"));
    EXPECT_FALSE(html->contains("<p class=\"x\">"));
}

}  // namespace tarn::test_browsertab
