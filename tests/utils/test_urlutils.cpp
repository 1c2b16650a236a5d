/*
 * Checks the functions that turn typed text into local paths, URLs or searches, and those that
 * inspect, describe and encode URLs. Table rows pair an input with its expected result, and error
 * rows compare a string made of the exception's type and text. One fixture configures two search
 * engines and unsets every option changed through its set() method. A second builds on it with a
 * temporary home and working directory, so path expansion can be tested against known files. Tests
 * that depend on neither use no fixture, so a case that needs an option belongs under the
 * configuration fixture.
 */
#include "utils/urlutils.h"

#include "commands/cmdexc.h"
#include "config/config.h"
#include "support/messages.h"
#include "support/testenv.h"
#include "utils/error.h"
#include "utils/orderedmap.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QUrl>

#include "support/errors.h"
#include "support/programenv.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#ifdef Q_OS_UNIX
#include <pwd.h>
#endif

namespace tarn::test_urlutils {

using test::failure;

// The program's configuration with two search engines; options set through
// set() are reset afterwards.
class UrlUtilsConfig : public ::testing::Test
{
protected:
    // googletest runs this once per suite, before the first SetUp(), which already needs
    // config::instance(). The derived fixture inherits it, so a full run calls the initialisation
    // once for each of the two suites.
    static void SetUpTestSuite() { test::init_program_environment(); }

    // Going through set() means the engines are unset again like any other option. A test can
    // replace the whole mapping by calling set() with the same name, because the later value wins.
    void SetUp() override
    {
        set("url.searchengines",
            QVariant::fromValue(OrderedMap{
                {"DEFAULT", "https://duckduckgo.com/?q={}"},
                {"w", "https://en.wikipedia.org/w/index.php?title=Special:Search&search={}"},
            }));
    }

    void TearDown() override
    {
        // A name occurs here once per set() call, so an option changed in a loop is unset
        // repeatedly. That is why unset() has to accept an option that is already back at its
        // default.
        for (const QString &name : m_changed)
            config::instance().unset(name);
    }

    // Tests must change options through this method. A direct call to config::instance() would not
    // be recorded, and the value would leak into the tests that follow.
    void set(const QString &name, const QVariant &value)
    {
        config::instance().set_obj(name, value);
        m_changed << name;
    }

private:
    // Names of the changed options in the order they were set, duplicates included. googletest
    // builds a new fixture object for each test, so the list starts empty every time.
    QStringList m_changed;
};

// A private home directory with a file in it, and a working directory.
class UrlUtilsPaths : public UrlUtilsConfig
{
protected:
    // The old HOME and working directory are saved before they are replaced, since TearDown() has
    // no other source for them. A failed ASSERT_TRUE returns from here, and googletest then skips
    // the test body.
    void SetUp() override
    {
        UrlUtilsConfig::SetUp();
        ASSERT_TRUE(m_home.isValid());
        m_old_home = qgetenv("HOME");
        qputenv("HOME", m_home.path().toLocal8Bit());
        // Opening for writing is enough to create the file, and it stays empty. The tests only
        // care that it exists.
        QFile file(m_home.filePath("page.html"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One call creates both levels. The process moves into "cwd", and "sub" is the entry that
        // relative paths are expected to find there. "page.html" lies one level up, so it is not
        // found from the working directory.
        QDir(m_home.path()).mkpath("cwd/sub");
        m_old_cwd = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_home.filePath("cwd")));
    }

    // This must leave the temporary directory before m_home is destroyed with the fixture, which
    // removes the tree. The base class goes last, in reverse order of the set-up.
    void TearDown() override
    {
        qputenv("HOME", m_old_home);
        QDir::setCurrent(m_old_cwd);
        UrlUtilsConfig::TearDown();
    }

    QString home() const { return m_home.path(); }

    // QTemporaryDir replaces the X characters with random ones, so parallel runs do not share a
    // directory. Its destructor deletes the directory with everything in it.
    QTemporaryDir m_home{test::temp_root() + "/urlutils-home-XXXXXX"};
    QByteArray m_old_home;
    QString m_old_cwd;
};

TEST_F(UrlUtilsPaths, ExpandUser)
{
    // Only a tilde at the very start is expanded, and the rest of the text is kept as it is,
    // including a trailing slash. An unknown user name leaves the text unchanged instead of
    // raising an error.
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
    // The expected directory comes from the password database because root's home differs between
    // systems. The check is skipped where there is no such entry.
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
        // Base directory for relative paths. A null string means the working directory of the
        // process, as the row for "sub" shows.
        QString cwd;
        bool relative;
        // When false, a well-formed path is returned even if nothing exists there, so
        // "~/missing.html" gives a path with false and no value with true.
        bool check_exists;
        std::optional<QString> expected;
    };
    // Surrounding blanks are trimmed and the tilde is expanded before the path is judged. A
    // relative text is refused unless relative is set, whatever check_exists says. The last row
    // ends in a lone surrogate, which is not valid Unicode text; it must give no value rather than
    // an exception.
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
    // The fourth argument is false, so no row may turn into a search. "localhost:8000/x" is the
    // tricky one: read strictly, "localhost" would be the scheme, yet it has to come out as a host
    // with a port.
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
    // With a null base directory the relative name is resolved against the working directory. The
    // next check passes the home directory instead, where "page.html" does exist.
    EXPECT_EQ(urlutils::fuzzy_url("sub", QString(), /*relative=*/true, false),
              QUrl::fromLocalFile(home() + "/cwd/sub"));
    EXPECT_EQ(urlutils::fuzzy_url("page.html", home(), /*relative=*/true, false),
              QUrl::fromLocalFile(home() + "/page.html"));
    // An existing path needs no search even when searching is allowed.
    EXPECT_EQ(urlutils::fuzzy_url("~/page.html"), QUrl::fromLocalFile(home() + "/page.html"));
}

TEST_F(UrlUtilsPaths, FuzzyUrlSearch)
{
    const QUrl page = QUrl::fromLocalFile(home() + "/page.html");
    struct Case
    {
        QString text;
        bool force_search;
        QUrl expected;
    };
    // An existing path wins over a search unless force_search is set, and then the text goes into
    // the query as typed, with its tilde unexpanded. url.auto_search is not set here, so the rows
    // for "foo" and "example.com" rely on the value the environment starts with.
    const std::vector<Case> cases{
        {"~/page.html", false, page},
        {"~/page.html", true, QUrl("https://duckduckgo.com/?q=~/page.html")},
        {"foo", false, QUrl("https://duckduckgo.com/?q=foo")},
        {"  two words ", false, QUrl("https://duckduckgo.com/?q=two%20words")},
        {"example.com", false, QUrl("http://example.com")},
        {"example.com", true, QUrl("https://duckduckgo.com/?q=example.com")},
        {"w foo", false, QUrl("https://en.wikipedia.org/w/index.php?title=Special:Search&search=foo")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(urlutils::fuzzy_url(c.text, QString(), false, true, c.force_search), c.expected)
            << c.text.toStdString() << " force_search=" << c.force_search;
    }
}

TEST_F(UrlUtilsConfig, FuzzyUrlErrors)
{
    // A plain try block is used because the test needs the exception object itself, to look at the
    // URL it carries as well as its text.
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
    // No search is possible for an empty text, and no URL either.
    EXPECT_EQ(failure([] { urlutils::fuzzy_url("  "); }), "InvalidUrlError: Invalid URL");
    // Forcing a search does not help when there is no term: the empty search is given up, and the
    // empty text makes no URL either.
    EXPECT_EQ(failure([] { urlutils::fuzzy_url("", QString(), false, false, /*force_search=*/true); }),
              "InvalidUrlError: Invalid URL");
}

// A search that gives no valid URL falls back to the text as user input.
TEST_F(UrlUtilsConfig, FuzzyUrlFallsBackWhenTheSearchUrlIsInvalid)
{
    set("url.searchengines", QVariant::fromValue(OrderedMap{{"DEFAULT", "no url {unquoted}"}}));
    // The template expands to "no url example.com", which is not a valid URL. Checking this first
    // proves that the next result comes from the fallback and not from the search.
    EXPECT_EQ(failure([] { urlutils::get_search_url("example.com"); }), "InvalidUrlError: Invalid URL");
    EXPECT_EQ(urlutils::fuzzy_url("example.com", QString(), false, false, /*force_search=*/true),
              QUrl("http://example.com"));
    // Here the fallback fails too, since "foo bar" contains a space and cannot be a host, so the
    // error reaches the caller.
    EXPECT_EQ(failure([] { urlutils::fuzzy_url("foo bar"); }), "InvalidUrlError: Invalid URL");
}

TEST(UrlUtils, FillSearchTemplate)
{
    struct Case
    {
        const char *url_template;
        QString term;
        // Compared as a plain string, so the result shows exactly what was substituted, before
        // QUrl can encode or normalise anything.
        QString expected;
    };
    // The first three placeholders behave alike: they percent-encode the term but keep slashes, so
    // "a/b c" becomes "a/b%20c". The quoted form also encodes the slash as %2F, and the unquoted
    // form inserts the term untouched. Doubled braces stand for literal ones. Characters outside
    // ASCII are encoded as UTF-8 bytes, so "ü" gives %C3%BC.
    const Case cases[] = {
        {"https://e.org/?q={}", "a/b c", "https://e.org/?q=a/b%20c"},
        {"https://e.org/?q={0}", "a/b c", "https://e.org/?q=a/b%20c"},
        {"https://e.org/?q={semiquoted}", "a/b c", "https://e.org/?q=a/b%20c"},
        {"https://e.org/?q={quoted}", "a/b c", "https://e.org/?q=a%2Fb%20c"},
        {"https://e.org/?q={unquoted}", "a/b c", "https://e.org/?q=a/b c"},
        {"https://e.org/{{x}}?q={}", "a", "https://e.org/{x}?q=a"},
        {"https://e.org/?q={}", QString::fromUtf8("Az09_.-~ü&?#+"), "https://e.org/?q=Az09_.-~%C3%BC%26%3F%23%2B"},
        {"https://e.org/?q={quoted}&r={unquoted}", "x y", "https://e.org/?q=x%20y&r=x y"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(urlutils::fill_search_template(c.url_template, c.term), c.expected) << c.url_template;
}

TEST_F(UrlUtilsConfig, ParseSearchTerm)
{
    struct Case
    {
        QString text;
        // Decides how an engine name without a term is read: as the engine itself when true, as an
        // ordinary search term when false.
        bool open_base_url;
        // No value means that the text named no engine. Naming "DEFAULT" explicitly is reported as
        // an engine, which differs from leaving it out.
        std::optional<QString> engine;
        std::optional<QString> term;
    };
    // The blanks between engine and term are dropped whatever their number or kind, while blanks
    // inside the term survive: "  w \t foo  bar  " gives "w" and "foo  bar" with both spaces. The
    // engine name must be a whole word, so "wfoo bar" is all term.
    const std::vector<Case> cases{
        {"w foo bar", false, QString("w"), QString("foo bar")},
        {"  w \t foo  bar  ", false, QString("w"), QString("foo  bar")},
        {"DEFAULT foo", false, QString("DEFAULT"), QString("foo")},
        {"foo bar", false, std::nullopt, QString("foo bar")},
        {"w", false, std::nullopt, QString("w")},
        {" w ", true, QString("w"), std::nullopt},
        {"x", true, std::nullopt, QString("x")},
        {"wfoo bar", true, std::nullopt, QString("wfoo bar")},
    };
    for (const Case &c : cases) {
        set("url.open_base_url", c.open_base_url);
        const urlutils::SearchTerm parsed = urlutils::parse_search_term(c.text);
        EXPECT_EQ(parsed.engine, c.engine) << c.text.toStdString();
        EXPECT_EQ(parsed.term, c.term) << c.text.toStdString();
    }
    // Text made only of blanks is empty after trimming, and it is an error rather than a result
    // with both members unset.
    EXPECT_EQ(failure([] { urlutils::parse_search_term(" \t "); }), "UrlError: Empty search term!");
}

TEST_F(UrlUtilsConfig, SearchUrl)
{
    struct Case
    {
        QString text;
        bool open_base_url;
        QString expected;  // encoded
    };
    // For a bare engine name with open_base_url on, only scheme and host of the template remain;
    // its path and query are dropped. With the option off, the same "w" is searched for with the
    // default engine.
    const std::vector<Case> cases{
        {"w foo bar", false, "https://en.wikipedia.org/w/index.php?title=Special:Search&search=foo%20bar"},
        {"foo bar", false, "https://duckduckgo.com/?q=foo%20bar"},
        {"w", true, "https://en.wikipedia.org"},
        {"w", false, "https://duckduckgo.com/?q=w"},
        {"a/b c", false, "https://duckduckgo.com/?q=a/b%20c"},
    };
    for (const Case &c : cases) {
        set("url.open_base_url", c.open_base_url);
        EXPECT_EQ(urlutils::encoded_url(urlutils::get_search_url(c.text)), c.expected) << c.text.toStdString();
    }
}

// Each placeholder as the engine's template, with a term holding a slash
// and a space.
TEST_F(UrlUtilsConfig, SearchUrlPlaceholders)
{
    // The unquoted row ends up as "a/b%20c" although the template inserts a raw space, because the
    // text passes through QUrl and is then encoded. Only the quoted form gives a different URL for
    // this term.
    const std::vector<std::pair<QString, QString>> cases{
        {"https://e.org/?q={}", "https://e.org/?q=a/b%20c"},
        {"https://e.org/?q={semiquoted}", "https://e.org/?q=a/b%20c"},
        {"https://e.org/?q={quoted}", "https://e.org/?q=a%2Fb%20c"},
        {"https://e.org/?q={unquoted}", "https://e.org/?q=a/b%20c"},
    };
    // Each pass replaces the whole engine mapping, so "w" is not available here and the term
    // always goes to the template under test.
    for (const auto &[url_template, expected] : cases) {
        set("url.searchengines", QVariant::fromValue(OrderedMap{{"DEFAULT", url_template}}));
        EXPECT_EQ(urlutils::encoded_url(urlutils::get_search_url("a/b c")), expected) << url_template.toStdString();
    }
}

TEST_F(UrlUtilsConfig, IsUrl)
{
    struct Case
    {
        const char *auto_search;
        QString text;
        bool expected;
    };
    // Under "never" even "foo bar" counts as a URL, though it could not be opened. Under "naive"
    // and "dns", bare numbers such as "12.34" are refused although they can be read as shortened
    // IPv4 addresses, while a full address is accepted. A top-level domain with a digit is
    // refused, but the "xn--" form of an internationalised one is allowed.
    const std::vector<Case> cases{
        // only an engine name asks for a search
        {"never", "example.com", true},
        {"never", "foo bar", true},
        {"never", "w foo", false},
        {"never", "w", true},
        {"never", "", false},
        // only an explicit scheme opens
        {"schemeless", "example.com", false},
        {"schemeless", "https://example.com", true},
        {"schemeless", "localhost", false},
        {"schemeless", "https://example.com/a b", false},
        {"schemeless", "about:blank", true},
        // the form of the host decides
        {"naive", "example.com", true},
        {"naive", "sub.example.com/path?q=1", true},
        {"naive", "foo", false},
        {"naive", "foo bar", false},
        {"naive", "localhost", true},
        {"naive", "localhost:8080/x", true},
        {"naive", "127.0.0.1", true},
        {"naive", "[::1]:80", true},
        {"naive", "192.168.1.1", true},
        {"naive", "1234", false},
        {"naive", "12.34", false},
        {"naive", "example.c0m", false},
        {"naive", "foo_bar.com", false},
        {"naive", "foo.xn--p1ai", true},
        {"naive", "user name@example.com", false},
        {"naive", "https://foo", true},
        {"naive", "about:blank", true},
        {"naive", "tarn://version", true},
        {"naive", "file:///tmp", true},
        {"naive", "  example.com  ", true},
        // resolvable host names (no lookup needed for these)
        {"dns", "localhost", true},
        {"dns", "127.0.0.1", true},
        {"dns", "[::1]", true},
        {"dns", "192.0.2.1", true},
        {"dns", "1234", false},
        {"dns", "12.34", false},
        {"dns", "foo bar", false},
        {"dns", "https://example.com", true},
    };
    for (const Case &c : cases) {
        set("url.auto_search", c.auto_search);
        EXPECT_EQ(urlutils::is_url(c.text), c.expected) << c.auto_search << ": " << c.text.toStdString();
    }
    set("url.open_base_url", true);
    set("url.auto_search", "never");
    // The same text was a URL under "never" in the table above. With open_base_url on, a bare
    // engine name is a request for that engine, so it no longer counts as one.
    EXPECT_FALSE(urlutils::is_url("w"));
}

// Search or open, as :open decides it.
TEST_F(UrlUtilsConfig, FuzzyUrlFollowsAutoSearch)
{
    struct Case
    {
        const char *auto_search;
        QString text;
        QString expected;  // encoded
    };
    // fuzzy_url() is called with its default arguments, so the setting alone decides between
    // opening and searching. "foo" shows the difference: "naive" searches for it, whereas "never"
    // opens it as a host.
    const std::vector<Case> cases{
        {"schemeless", "example.com", "https://duckduckgo.com/?q=example.com"},
        {"schemeless", "https://example.com", "https://example.com"},
        {"naive", "example.com", "http://example.com"},
        {"naive", "foo", "https://duckduckgo.com/?q=foo"},
        {"naive", "localhost", "http://localhost"},
        {"dns", "localhost", "http://localhost"},
        {"never", "foo", "http://foo"},
        {"never", "w foo", "https://en.wikipedia.org/w/index.php?title=Special:Search&search=foo"},
    };
    for (const Case &c : cases) {
        set("url.auto_search", c.auto_search);
        EXPECT_EQ(urlutils::encoded_url(urlutils::fuzzy_url(c.text)), c.expected)
            << c.auto_search << ": " << c.text.toStdString();
    }
}

TEST(UrlUtils, IsSpecialUrl)
{
    // The scheme decides. A data URL is not special even though it has no host, and an invalid URL
    // gives false instead of an exception.
    const std::vector<std::pair<QUrl, bool>> cases{
        {QUrl("about:blank"), true},
        {QUrl("tarn://version"), true},
        {QUrl("file:///tmp"), true},
        {QUrl("https://example.com"), false},
        {QUrl("data:text/plain,x"), false},
        {QUrl(), false},
    };
    for (const auto &[url, expected] : cases)
        EXPECT_EQ(urlutils::is_special_url(url), expected) << url.toString().toStdString();
}

TEST(UrlUtils, InvalidUrlReports)
{
    // The bracket of the IPv6 address is never closed, so parsing fails and QUrl keeps a reason.
    // The reason is read from QUrl rather than written out, since its wording belongs to Qt.
    const QUrl bad("http://[::1");
    const QString reason = bad.errorString();
    {
        // The recorder lives only in this block and collects the messages of both calls in order.
        // The null URL has no reason to report, so its message ends without the dash.
        test::MessageRecorder messages;
        urlutils::invalid_url_error(bad, "open");
        urlutils::invalid_url_error(QUrl(), "yank");
        EXPECT_EQ(messages.texts(usertypes::MessageLevel::error),
                  QStringList({"Trying to open with invalid URL - " + reason, "Trying to yank with invalid URL"}));
    }
    // Reporting a valid URL as invalid is a mistake of the caller, so it raises a ProgrammingError
    // instead of showing a message.
    EXPECT_THROW(urlutils::invalid_url_error(QUrl("http://example.com"), "open"), ProgrammingError);

    EXPECT_EQ(failure([&] { urlutils::raise_cmdexc_if_invalid(bad); }),
              ("CommandError: Invalid URL - " + reason).toStdString());
    EXPECT_EQ(failure([] { urlutils::raise_cmdexc_if_invalid(QUrl()); }), "CommandError: Invalid URL");
    EXPECT_NO_THROW(urlutils::raise_cmdexc_if_invalid(QUrl("http://example.com")));
}

TEST(UrlUtils, FilenameFromUrl)
{
    // The name is the last path segment without query or fragment, then the host with ".html" when
    // the path ends in a slash or is empty, and finally the fallback. For data URLs the MIME type
    // selects the extension, with text/plain assumed if none is given and no extension if it is
    // unknown. Without a comma the data URL is malformed and gives the fallback.
    const std::vector<std::pair<QUrl, QString>> cases{
        {QUrl("http://example.com/dir/file.pdf?x=1#y"), "file.pdf"},
        {QUrl("http://example.com/dir/"), "example.com.html"},
        {QUrl("http://example.com"), "example.com.html"},
        {QUrl("about:blank"), "blank"},
        {QUrl("file:///"), "fallback"},
        {QUrl(), "fallback"},
        {QUrl("data:text/html;base64,PGgxPg=="), "download.html"},
        {QUrl("DATA:text/plain,hello"), "download.txt"},
        {QUrl("data:,hello"), "download.txt"},
        {QUrl("data:application/x-tarnwick-unknown,x"), "download"},
        {QUrl("data:text/plain"), "fallback"},
    };
    for (const auto &[url, expected] : cases)
        EXPECT_EQ(urlutils::filename_from_url(url, "fallback"), expected) << url.toString().toStdString();
}

TEST(UrlUtils, HostTuple)
{
    using Tuple = std::tuple<QString, QString, int>;
    // A missing port is filled in from the scheme, and an explicit port takes precedence. The
    // gopher row works only because it states its port; there is no default for that scheme.
    const std::vector<std::pair<QUrl, Tuple>> cases{
        {QUrl("http://example.com"), Tuple{"http", "example.com", 80}},
        {QUrl("https://example.com/x"), Tuple{"https", "example.com", 443}},
        {QUrl("ftp://example.com"), Tuple{"ftp", "example.com", 21}},
        {QUrl("http://example.com:8080"), Tuple{"http", "example.com", 8080}},
        {QUrl("gopher://example.com:70"), Tuple{"gopher", "example.com", 70}},
    };
    for (const auto &[url, expected] : cases)
        EXPECT_EQ(urlutils::host_tuple(url), expected) << url.toString().toStdString();
    // This URL lacks a host and a port, and the error names the host, so the host is checked
    // first.
    EXPECT_EQ(failure([] { urlutils::host_tuple(QUrl("file:///tmp")); }),
              "UrlError: Got URL file:///tmp without host.");
    EXPECT_EQ(failure([] { urlutils::host_tuple(QUrl("gopher://example.com")); }),
              "UrlError: Got URL gopher://example.com with unknown port.");
    EXPECT_EQ(failure([] { urlutils::host_tuple(QUrl()); }), "InvalidUrlError: Invalid URL");
}

TEST(UrlUtils, SameDomain)
{
    struct Case
    {
        const char *url1;
        const char *url2;
        bool expected;
    };
    // Hosts match when they share the registrable domain below a public suffix. "co.uk" is such a
    // suffix, so "foo.co.uk" and "bar.co.uk" differ although both end in it. Scheme and port must
    // match too. "localhost" has no registrable domain, so such hosts are compared whole.
    const Case cases[] = {
        {"http://a.example.co.uk", "http://b.example.co.uk", true},
        {"http://foo.co.uk", "http://bar.co.uk", false},
        {"http://example.com", "http://www.example.com/x", true},
        {"http://www.example.com", "http://example.com", true},
        {"http://example.com", "http://example.org", false},
        {"http://example.com", "https://example.com", false},
        {"http://example.com:8080", "http://example.com", false},
        {"http://localhost", "http://localhost/x", true},
        {"http://localhost", "http://otherhost", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(urlutils::same_domain(QUrl(c.url1), QUrl(c.url2)), c.expected) << c.url1 << " " << c.url2;
    // Both argument positions are tried, because checking only one would let an invalid URL
    // through in the other.
    EXPECT_THROW(urlutils::same_domain(QUrl(), QUrl("http://example.com")), urlutils::InvalidUrlError);
    EXPECT_THROW(urlutils::same_domain(QUrl("http://example.com"), QUrl()), urlutils::InvalidUrlError);
}

TEST(UrlUtils, Encodings)
{
    // The host is converted to its ASCII "xn--" form, while path and query are percent-encoded as
    // UTF-8. The two parts follow different rules, so one URL covers both.
    EXPECT_EQ(urlutils::encoded_url(QUrl(QString::fromUtf8("http://bücher.de/a b?q=ä"))),
              "http://xn--bcher-kva.de/a%20b?q=%C3%A4");
    EXPECT_EQ(urlutils::file_url(QString::fromUtf8("/tmp/a b/ä.html")), "file:///tmp/a%20b/%C3%A4.html");
    EXPECT_EQ(urlutils::data_url("text/plain", "hello"), "data:text/plain;base64,aGVsbG8=");
    // Empty data still yields the complete prefix with its closing comma, which a data URL needs.
    EXPECT_EQ(urlutils::data_url("application/octet-stream", QByteArray()),
              "data:application/octet-stream;base64,");
}

TEST(UrlUtils, SafeDisplayString)
{
    // When the readable host differs from its ASCII form, the ASCII form is put in front, so that
    // look-alike letters cannot hide the real host. Both spellings of the same host give the same
    // text. The last host shows no readable form that differs, so nothing is added.
    const std::vector<std::pair<QUrl, QString>> cases{
        {QUrl("http://xn--bcher-kva.de/x"), QString::fromUtf8("(xn--bcher-kva.de) http://bücher.de/x")},
        {QUrl(QString::fromUtf8("http://bücher.de/x")),
         QString::fromUtf8("(xn--bcher-kva.de) http://bücher.de/x")},
        {QUrl("http://example.com/a%20b"), "http://example.com/a b"},
        {QUrl("http://xn--example.com"), "http://xn--example.com"},
    };
    for (const auto &[url, expected] : cases)
        EXPECT_EQ(urlutils::safe_display_string(url), expected) << url.toString().toStdString();
    EXPECT_THROW(urlutils::safe_display_string(QUrl()), urlutils::InvalidUrlError);
}

TEST(UrlUtils, ParseJavascriptUrl)
{
    // The code is percent-decoded exactly once, so %25 becomes a single percent sign. QUrl splits
    // at "?" and "#", but both are ordinary characters in JavaScript, so query and fragment have
    // to be joined back on.
    const std::vector<std::pair<QUrl, QString>> cases{
        {QUrl("javascript:alert('x')"), "alert('x')"},
        {QUrl("javascript:alert(%22a%20b%22)"), "alert(\"a b\")"},
        {QUrl("javascript:x = 1 + 2; /* c */"), "x = 1 + 2; /* c */"},
        {QUrl("javascript:s.replace(/a/, '%25')"), "s.replace(/a/, '%')"},
        {QUrl("javascript:a?b#c"), "a?b#c"},
    };
    for (const auto &[url, expected] : cases)
        EXPECT_EQ(urlutils::parse_javascript_url(url), expected) << url.toString().toStdString();

    const std::vector<std::pair<QUrl, std::string>> errors{
        {QUrl("http://example.com"), "UrlError: Expected a javascript:... URL"},
        {QUrl("javascript://example.com/x"), "UrlError: URL contains unexpected components: example.com"},
        {QUrl("javascript:"), "UrlError: Resulted in empty JavaScript code"},
        {QUrl(), "InvalidUrlError: Invalid URL"},
    };
    // The capture is written as an initialiser because C++17 does not allow a lambda to capture a
    // structured binding directly.
    for (const auto &[url, expected] : errors)
        EXPECT_EQ(failure([&url = url] { urlutils::parse_javascript_url(url); }), expected)
            << url.toString().toStdString();
}

TEST(UrlUtils, WidenedHostnames)
{
    // Each step removes the text up to and including the next dot, from the full host to the last
    // label: "a.c.foo", "c.foo", "foo". An empty remainder is not added, so "foo." yields one
    // entry and an empty host yields none.
    const std::vector<std::pair<QString, QStringList>> cases{
        {"a.c.foo", {"a.c.foo", "c.foo", "foo"}},
        {"foo", {"foo"}},
        {"", {}},
        {"foo.", {"foo."}},
        {".foo", {".foo", "foo"}},
    };
    for (const auto &[host, expected] : cases)
        EXPECT_EQ(urlutils::widened_hostnames(host), expected) << host.toStdString();
}

TEST(UrlUtils, ErrorTexts)
{
    EXPECT_EQ(urlutils::get_errstring(QUrl()), "Invalid URL");
    // The second argument replaces the default "Invalid URL" at the start of the text.
    EXPECT_EQ(urlutils::get_errstring(QUrl(), "Trying to open"), "Trying to open");
    const QUrl bad("http://[::1");
    // Stops the test if Qt gives no reason, because the comparisons below expect a dash followed
    // by one.
    ASSERT_FALSE(bad.errorString().isEmpty());
    EXPECT_EQ(urlutils::get_errstring(bad), "Invalid URL - " + bad.errorString());
    EXPECT_EQ(urlutils::InvalidUrlError(bad).text(), "Invalid URL - " + bad.errorString());
    // The exception refuses to be built from a valid URL, so whoever catches it can rely on the
    // URL inside being invalid.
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
        // Zero stands for a URL without a port; no default is filled in from the scheme, unlike in
        // host_tuple().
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
    const auto proxy_failure = [](const char *url) {
        return failure([url] { urlutils::proxy_from_url(QUrl(url)); });
    };
    EXPECT_EQ(proxy_failure("ftp://x"), "InvalidProxyTypeError: Invalid proxy type ftp!");
    // PAC schemes have an error type of their own, so callers can tell a known but unsupported
    // kind of proxy from a wrong scheme such as ftp.
    EXPECT_EQ(proxy_failure("pac+https://example.com/proxy.pac"),
              "PacUnsupportedError: PAC proxies are not supported yet!");
    EXPECT_EQ(proxy_failure("pac+file:///tmp/proxy.pac"), "PacUnsupportedError: PAC proxies are not supported yet!");
    EXPECT_EQ(proxy_failure(""), "InvalidUrlError: Invalid URL");
}

}  // namespace tarn::test_urlutils
