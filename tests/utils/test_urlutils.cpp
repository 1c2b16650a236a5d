#include "utils/urlutils.h"

#include "support/testenv.h"
#include "utils/error.h"

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#ifdef Q_OS_UNIX
#include <pwd.h>
#endif

namespace tarn::test_urlutils {

// A private home directory with a file in it, and a working directory.
class UrlUtilsPaths : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_old_home = qgetenv("HOME");
        qputenv("HOME", m_home.path().toLocal8Bit());
        QFile file(m_home.filePath("page.html"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QDir(m_home.path()).mkpath("cwd/sub");
        m_old_cwd = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_home.filePath("cwd")));
    }

    void TearDown() override
    {
        qputenv("HOME", m_old_home);
        QDir::setCurrent(m_old_cwd);
    }

    QString home() const { return m_home.path(); }

    QTemporaryDir m_home{test::temp_root() + "/urlutils-home-XXXXXX"};
    QByteArray m_old_home;
    QString m_old_cwd;
};

TEST_F(UrlUtilsPaths, ExpandUser)
{
    const std::vector<std::pair<QString, QString>> cases{
        {"~", home()},
        {"~/", home() + "/"},
        {"~/a/b", home() + "/a/b"},
        {"a/~/b", "a/~/b"},
        {"~no_such_user_for_tarnwick/x", "~no_such_user_for_tarnwick/x"},
        {"", ""},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(urlutils::expand_user(input), expected) << input.toStdString();
#ifdef Q_OS_UNIX
    if (const passwd *root = getpwnam("root")) {
        EXPECT_EQ(urlutils::expand_user("~root/x"), QFile::decodeName(root->pw_dir) + "/x");
    }
#endif
}

TEST_F(UrlUtilsPaths, GetPathIfValid)
{
    const QString cwd = home() + "/cwd";
    struct Case
    {
        QString text;
        QString cwd;
        bool relative;
        bool check_exists;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases{
        {"/abs/path", {}, false, false, QString("/abs/path")},
        {"  ~/page.html ", {}, false, true, home() + "/page.html"},
        {"~/missing.html", {}, false, true, std::nullopt},
        {"~/missing.html", {}, false, false, home() + "/missing.html"},
        {"page.html", {}, false, false, std::nullopt},
        {"page.html", home(), true, true, home() + "/page.html"},
        {"sub", {}, true, true, cwd + "/sub"},
        {"nothing", {}, true, true, std::nullopt},
        {"nothing", {}, true, false, cwd + "/nothing"},
        {QString("/a") + QChar(0xdc00), {}, false, true, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(urlutils::get_path_if_valid(c.text, c.cwd, c.relative, c.check_exists), c.expected)
            << c.text.toStdString();
    }
}

TEST_F(UrlUtilsPaths, FuzzyUrl)
{
    const std::vector<std::pair<QString, QUrl>> cases{
        {"example.com", QUrl("http://example.com")},
        {"  https://example.com/a?b=c  ", QUrl("https://example.com/a?b=c")},
        {"about:blank", QUrl("about:blank")},
        {"~/page.html", QUrl::fromLocalFile(home() + "/page.html")},
        {home() + "/page.html", QUrl::fromLocalFile(home() + "/page.html")},
        {"localhost:8000/x", QUrl("http://localhost:8000/x")},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(urlutils::fuzzy_url(text, QString(), false, false), expected) << text.toStdString();
    EXPECT_EQ(urlutils::fuzzy_url("sub", QString(), /*relative=*/true, false),
              QUrl::fromLocalFile(home() + "/cwd/sub"));
    EXPECT_EQ(urlutils::fuzzy_url("page.html", home(), /*relative=*/true, false),
              QUrl::fromLocalFile(home() + "/page.html"));
    // An existing path needs no search even when searching is allowed.
    EXPECT_EQ(urlutils::fuzzy_url("~/page.html"), QUrl::fromLocalFile(home() + "/page.html"));
}

TEST(UrlUtils, FuzzyUrlErrors)
{
    try {
        urlutils::fuzzy_url("foo bar", QString(), false, false);
        ADD_FAILURE() << "no error";
    } catch (const urlutils::InvalidUrlError &error) {
        EXPECT_EQ(error.text(), "Invalid URL");
        EXPECT_FALSE(error.url().isValid());
    }
    EXPECT_THROW(urlutils::fuzzy_url("", QString(), false, false), urlutils::InvalidUrlError);
    // A path that does not exist is read as user input, which makes no URL
    // of it.
    EXPECT_THROW(urlutils::fuzzy_url("~/surely/missing/file.html", QString(), false, false),
                 urlutils::InvalidUrlError);
    // Searching comes with the search-engine configuration.
    EXPECT_THROW(urlutils::fuzzy_url("example.com"), ProgrammingError);
    EXPECT_THROW(urlutils::fuzzy_url("example.com", QString(), false, false, /*force_search=*/true),
                 ProgrammingError);
}

TEST(UrlUtils, ErrorTexts)
{
    EXPECT_EQ(urlutils::get_errstring(QUrl()), "Invalid URL");
    EXPECT_EQ(urlutils::get_errstring(QUrl(), "Trying to open"), "Trying to open");
    const QUrl bad("http://[::1");
    ASSERT_FALSE(bad.errorString().isEmpty());
    EXPECT_EQ(urlutils::get_errstring(bad), "Invalid URL - " + bad.errorString());
    EXPECT_EQ(urlutils::InvalidUrlError(bad).text(), "Invalid URL - " + bad.errorString());
    EXPECT_THROW(urlutils::InvalidUrlError(QUrl("http://example.com")), ProgrammingError);
    EXPECT_NO_THROW(urlutils::ensure_valid(QUrl("http://example.com")));
    EXPECT_THROW(urlutils::ensure_valid(QUrl()), urlutils::InvalidUrlError);
}

TEST(UrlUtils, ProxyFromUrl)
{
    struct Case
    {
        const char *url;
        QNetworkProxy::ProxyType type;
        const char *host;
        int port;
        const char *user;
        const char *password;
    };
    const Case cases[] = {
        {"http://proxy.example:8080", QNetworkProxy::HttpProxy, "proxy.example", 8080, "", ""},
        {"http://u:p@proxy.example", QNetworkProxy::HttpProxy, "proxy.example", 0, "u", "p"},
        {"socks://localhost:9050", QNetworkProxy::Socks5Proxy, "localhost", 9050, "", ""},
        {"socks5://u@h", QNetworkProxy::Socks5Proxy, "h", 0, "u", ""},
        {"direct://", QNetworkProxy::NoProxy, "", 0, "", ""},
    };
    for (const Case &c : cases) {
        const QNetworkProxy proxy = urlutils::proxy_from_url(QUrl(c.url));
        EXPECT_EQ(proxy.type(), c.type) << c.url;
        EXPECT_EQ(proxy.hostName(), c.host) << c.url;
        EXPECT_EQ(proxy.port(), c.port) << c.url;
        EXPECT_EQ(proxy.user(), c.user) << c.url;
        EXPECT_EQ(proxy.password(), c.password) << c.url;
    }
    const auto failure = [](const char *url) -> std::string {
        try {
            urlutils::proxy_from_url(QUrl(url));
        } catch (const urlutils::UrlError &error) {
            return error.type_name().toStdString() + ": " + error.text().toStdString();
        }
        return "no error";
    };
    EXPECT_EQ(failure("ftp://x"), "InvalidProxyTypeError: Invalid proxy type ftp!");
    EXPECT_EQ(failure("pac+https://example.com/proxy.pac"), "PacUnsupportedError: PAC proxies are not supported yet!");
    EXPECT_EQ(failure("pac+file:///tmp/proxy.pac"), "PacUnsupportedError: PAC proxies are not supported yet!");
    EXPECT_EQ(failure(""), "InvalidUrlError: Invalid URL");
}

}  // namespace tarn::test_urlutils
