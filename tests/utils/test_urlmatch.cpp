/*
 * Checks URL patterns from text to match: which parts a pattern is parsed into, which texts are
 * refused and with what message, and which URLs a parsed pattern accepts. Parsing happens in the
 * constructor, which throws ParseError, while matching takes a QUrl or a PreparedUrl and throws
 * QtValueError for an invalid URL. Further tests cover equality, hashing and QVariant, which later
 * uses in sets and settings rely on. A closing random test feeds generated texts through both
 * steps.
 */
#include "utils/qtutils.h"
#include "utils/urlmatch.h"

#include <QHash>
#include <QSet>
#include <QVariant>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace tarn::test_urlmatch {

using urlmatch::ParseError;
using urlmatch::UrlPattern;

// The pattern is built only for its errors and dropped at once. Other exception classes are not
// caught here and fail the test.
std::string parse_error(const QString &text)
{
    try {
        UrlPattern pattern(text);
    } catch (const ParseError &e) {
        return e.text().toStdString();
    }
    return "<no error>";
}

// Together with the overload for C strings, this maps a missing value to the same "<any>", so an
// empty optional from the pattern compares equal to a nullptr in the table.
std::string opt(const std::optional<QString> &value)
{
    return value ? value->toStdString() : "<any>";
}

struct FieldsCase
{
    const char *text;
    bool match_all;
    bool match_subdomains;
    const char *scheme;  // nullptr: any
    const char *host;
    const char *path;
    // No value means any port; 0 is a port number of its own and must not be confused with that.
    std::optional<int> port;
};

std::string opt(const char *value)
{
    return value ? value : "<any>";
}

TEST(UrlMatchParse, Fields)
{
    const FieldsCase cases[] = {
        {"<all_urls>", true, false, nullptr, nullptr, nullptr, std::nullopt},
        {"example.com", false, false, nullptr, "example.com", nullptr, std::nullopt},
        {"*://example.com/*", false, false, nullptr, "example.com", nullptr, std::nullopt},
        {"*.example.com", false, true, nullptr, "example.com", nullptr, std::nullopt},
        {"*://*/*", false, true, nullptr, nullptr, nullptr, std::nullopt},
        {"HTTPS://EXAMPLE.com/Foo", false, false, "https", "example.com", "/Foo", std::nullopt},
        {"http://example.com./", false, false, "http", "example.com", "/", std::nullopt},
        {"http://*.example.com../a", false, true, "http", "example.com", "/a", std::nullopt},
        {"http://example.com:8080/", false, false, "http", "example.com", "/", 8080},
        {"http://example.com:0/", false, false, "http", "example.com", "/", 0},
        {"http://example.com:*/", false, false, "http", "example.com", "/", std::nullopt},
        {"example.com:443", false, false, nullptr, "example.com", nullptr, 443},
        {"file:///home/*", false, false, "file", nullptr, "/home/*", std::nullopt},
        {"file://home/*", false, false, "file", nullptr, "/home/*", std::nullopt},
        {"about:blank", false, false, "about", nullptr, "blank", std::nullopt},
        {"data:text/plain,hi", false, false, "data", nullptr, "text/plain,hi", std::nullopt},
        {"javascript:void(0)", false, false, "javascript", nullptr, "void(0)", std::nullopt},
        // Query and fragment are dropped; so are parameters for http(s)/ftp.
        {"http://example.com/a?b#c", false, false, "http", "example.com", "/a", std::nullopt},
        {"http://example.com/x/a;b", false, false, "http", "example.com", "/x/a", std::nullopt},
        {"ws://example.com/x/a;b", false, false, "ws", "example.com", "/x/a;b", std::nullopt},
        // User information is no part of the host.
        {"http://user:pw@example.com/", false, false, "http", "example.com", "/", std::nullopt},
        {"http://[::0001]:8080/", false, false, "http", "::1", "/", 8080},
        {"*://[::1]/", false, false, nullptr, "::1", "/", std::nullopt},
    };
    for (const FieldsCase &c : cases) {
        // Adds the pattern text to every failure in this round, as the expectations below do not
        // name it themselves.
        SCOPED_TRACE(c.text);
        const UrlPattern pattern(QString::fromUtf8(c.text));
        // The source text is kept exactly as given, not rebuilt from the lowercased and shortened
        // parts.
        EXPECT_EQ(pattern.to_string(), QString::fromUtf8(c.text));
        EXPECT_EQ(pattern.match_all(), c.match_all);
        EXPECT_EQ(pattern.match_subdomains(), c.match_subdomains);
        EXPECT_EQ(opt(pattern.scheme()), opt(c.scheme));
        EXPECT_EQ(opt(pattern.host()), opt(c.host));
        EXPECT_EQ(opt(pattern.path()), opt(c.path));
        EXPECT_EQ(pattern.port(), c.port);
    }
}

TEST(UrlMatchParse, Errors)
{
    // The texts are QString and not C strings because one of them contains a NUL, where a C string
    // would end. A port takes digits only, so -1 is not a number, while a number too large for 64
    // bits is still reported as out of range.
    const std::pair<QString, const char *> cases[] = {
        {QStringLiteral("about:"), "Pattern without path"},
        {QStringLiteral("about:  "), "Pattern without path"},
        {QStringLiteral("http://"), "Pattern without host"},
        {QStringLiteral("http:// /"), "Pattern without host"},
        {QStringLiteral("*://"), "Pattern without host"},
        {QStringLiteral("http://[]/"), "Pattern without host"},
        {QStringLiteral("*."), "Pattern without host"},
        {QStringLiteral("http://*./"), "Pattern without host"},
        {QStringLiteral("foo*.example.com"), "Invalid host wildcard"},
        {QStringLiteral("http://*.*.example.com/"), "Invalid host wildcard"},
        {QStringLiteral("http://exa*mple.com/"), "Invalid host wildcard"},
        {QStringLiteral("http://.../"), "Invalid host"},
        {QStringLiteral("http://..."), "Invalid host"},
        {QStringLiteral("http://. ./"), "Invalid host"},
        {QStringLiteral("*...."), "Invalid host"},
        {QStringLiteral("http://example.com:"), "Invalid port: Port is empty"},
        {QStringLiteral("http://example.com:/"), "Invalid port: Port is empty"},
        {QStringLiteral("http://example.com:foo/"), "Invalid port: 'foo' is not a number"},
        {QStringLiteral("http://example.com:-1/"), "Invalid port: '-1' is not a number"},
        {QStringLiteral("http://example.com:65536/"), "Invalid port: Port out of range 0-65535"},
        {QStringLiteral("http://example.com:99999999999999999999/"), "Invalid port: Port out of range 0-65535"},
        {QStringLiteral("ws://example.com:8080/"), "Ports are unsupported with ws scheme"},
        {QStringLiteral("about://x:8080/"), "Ports are unsupported with about scheme"},
        // "*:" stands for "any:", which needs "//" to be followed by a host.
        {QStringLiteral("*:example.com"), "Invalid port: 'example.com' is not a number"},
        {QStringLiteral("://example.com"), "Missing scheme"},
        {QStringLiteral("1 2://example.com"), "Missing scheme"},
        {QStringLiteral("http://[::1/"), "Invalid IPv6 URL"},
        {QStringLiteral("http://::1]/"), "Invalid IPv6 URL"},
        {QStringLiteral("http://a]@[/"), "Invalid IPv6 URL"},
        {QStringLiteral("http://exa") + QChar(0) + QStringLiteral("mple.com/"), "May not contain NUL byte"},
        {QStringLiteral("http://[::zz]/"),
         "Invalid IPv6 address (character 'z' not permitted); source was \"[::zz]\"; host = \"\""},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(parse_error(text), expected) << text.toStdString();
}

TEST(UrlMatchParse, PortIsCheckedBeforeItsScheme)
{
    // A port that is no number is refused as such, whatever the scheme.
    EXPECT_EQ(parse_error(QStringLiteral("ws://example.com:x/")), "Invalid port: 'x' is not a number");
    // Any port is no port and is allowed with every scheme.
    EXPECT_EQ(parse_error(QStringLiteral("ws://example.com:*/")), "<no error>");
}

struct MatchCase
{
    const char *pattern;
    const char *url;
    bool matches;
};

TEST(UrlMatchMatches, Table)
{
    const MatchCase cases[] = {
        {"<all_urls>", "http://example.com/", true},
        {"<all_urls>", "about:blank", true},
        // Subdomains, and the domain itself.
        {"*.example.com", "http://example.com/", true},
        {"*.example.com", "https://sub.example.com/x", true},
        {"*.example.com", "https://a.b.example.com/x", true},
        {"*.example.com", "http://notexample.com/", false},
        {"*.example.com", "http://example.org/", false},
        {"*.example.com", "http://127.0.0.1/", false},
        {"example.com", "http://sub.example.com/", false},
        // IP hosts never match as a subdomain, only as the host itself.
        {"*.0.0.1", "http://127.0.0.1/", false},
        {"*.1", "http://[::1]/", false},
        {"*.127.0.0.1", "http://127.0.0.1/", true},
        {"127.0.0.1", "http://127.0.0.1:8000/", true},
        {"*.2.3.4", "http://[::ffff:1.2.3.4]/", false},
        {"*.3.4.5", "http://1.2.3.4.5/", true},
        {"http://[::1]/", "http://[::1]/", true},
        {"http://[::0001]/", "http://[0::1]/", true},
        // Any scheme is really any scheme.
        {"*://*/*", "file:///tmp/x", true},
        {"*://*/*", "about:blank", true},
        {"*://*/*", "tarn://version", true},
        {"example.com", "ftp://example.com/", true},
        {"example.com", "gopher://example.com/", true},
        {"http://example.com/", "https://example.com/", false},
        {"HTTP://example.com/", "http://example.com/", true},
        // Paths.
        {"http://example.com/foo/*", "http://example.com/foo", true},
        {"http://example.com/foo/*", "http://example.com/foo/", true},
        {"http://example.com/foo/*", "http://example.com/foo/bar", true},
        {"http://example.com/foo/*", "http://example.com/foobar", false},
        {"http://example.com/foo*", "http://example.com/foobar", true},
        {"http://example.com/foo*", "http://example.com/foo/bar/baz", true},
        {"http://example.com/", "http://example.com/", true},
        {"http://example.com/", "http://example.com/a", false},
        {"http://example.com/Foo", "http://example.com/foo", false},
        {"http://example.com/*.html", "http://example.com/a/b.html", true},
        {"http://example.com/*.html", "http://example.com/a/b.htm", false},
        {"http://example.com/*a*b*c", "http://example.com/xaxbxcx", false},
        {"http://example.com/*a*b*c", "http://example.com/aabbcc", true},
        {"http://example.com/[ab]x", "http://example.com/bx", true},
        {"http://example.com/[ab]x", "http://example.com/cx", false},
        {"http://example.com/[!ab]x", "http://example.com/cx", true},
        {"http://example.com/[!ab]x", "http://example.com/ax", false},
        {"http://example.com/[a-c]", "http://example.com/b", true},
        {"http://example.com/[a-c]", "http://example.com/d", false},
        {"http://example.com/[]]", "http://example.com/]", true},
        {"http://example.com/[-a]", "http://example.com/-", true},
        {"http://example.com/[a", "http://example.com/[a", true},
        {"http://example.com/a b", "http://example.com/a%20b", true},
        {"http://example.com/ä*", "http://example.com/%C3%A4x", true},
        {"http://example.com/\xf0\x9f\x98\x80[\xf0\x9f\x98\x80]", "http://example.com/%F0%9F%98%80%F0%9F%98%80",
         true},
        {"http://example.com/a?b", "http://example.com/a?c", true},
        {"http://example.com/a#b", "http://example.com/a#c", true},
        {"http://example.com/x/a;b", "http://example.com/x/a", true},
        {"about:blank", "about:blank", true},
        {"about:blank", "about:config", false},
        {"file:///home/*", "file:///home/user/x.html", true},
        {"file:///home/*", "file:///etc/passwd", false},
        {"file://home/*", "file:///home/a", true},
        // Ports, default ports included.
        {"http://example.com:8080/", "http://example.com/", false},
        {"http://example.com:8080/", "http://example.com:8080/", true},
        {"http://example.com:80/", "http://example.com/", true},
        {"https://example.com:443/", "https://example.com/", true},
        {"ftp://example.com:21/", "ftp://example.com/", true},
        {"example.com:443", "https://example.com/", true},
        {"example.com:443", "http://example.com/", false},
        {"example.com:80", "gopher://example.com/", false},
        {"example.com:80", "gopher://example.com:80/", true},
        {"http://example.com:*/", "http://example.com:1234/", true},
        {"http://example.com/", "http://example.com:1234/", true},
        // Trailing dots on either side.
        {"example.com.", "http://example.com/", true},
        {"example.com", "http://example.com./", true},
        {"*.example.com", "http://sub.example.com./", true},
        {"example.com", "http://EXAMPLE.COM/", true},
    };
    for (const MatchCase &c : cases) {
        const UrlPattern pattern(QString::fromUtf8(c.pattern));
        // The URL text is parsed by QUrl, so percent escapes in it are compared in decoded form:
        // "a b" in the pattern matches "a%20b".
        EXPECT_EQ(pattern.matches(QUrl(QString::fromUtf8(c.url))), c.matches) << c.pattern << " / " << c.url;
    }
}

TEST(UrlMatchMatches, InvalidUrlIsAnError)
{
    const UrlPattern pattern(QStringLiteral("*://*/*"));
    const QUrl url(QStringLiteral("http://a b/"));
    // Guards the premise that Qt rejects a blank in the host; otherwise no exception could be
    // expected.
    ASSERT_FALSE(url.isValid());
    try {
        pattern.matches(url);
        FAIL() << "no error";
    } catch (const QtValueError &e) {
        // The reason comes from the URL object, which keeps the test independent of Qt's wording.
        EXPECT_EQ(e.text(), QStringLiteral("QUrl(\"\") is not valid: ") + url.errorString());
    }
    // Even the pattern that accepts everything refuses an invalid URL, so validity is checked
    // before the shortcut.
    EXPECT_THROW(UrlPattern(QStringLiteral("<all_urls>")).matches(QUrl()), QtValueError);
}

TEST(UrlMatchMatches, NullPatternMatchesNothing)
{
    // A default-constructed pattern is null. It restricts nothing in its parts, yet it matches no
    // URL and differs from "<all_urls>".
    const UrlPattern pattern;
    EXPECT_TRUE(pattern.is_null());
    EXPECT_TRUE(pattern.to_string().isEmpty());
    EXPECT_FALSE(pattern.matches(QUrl(QStringLiteral("http://example.com/"))));
    EXPECT_EQ(pattern, UrlPattern());
    EXPECT_NE(pattern, UrlPattern(QStringLiteral("<all_urls>")));
}

TEST(UrlMatchMatches, PreparedUrlServesManyPatterns)
{
    // A prepared URL holds the parts in the form that patterns compare: the host without its
    // trailing dot and the path decoded. The same object is then passed to several patterns.
    const urlmatch::PreparedUrl url(QUrl(QStringLiteral("https://www.example.com.:443/a%20b")));
    EXPECT_EQ(url.host().toString(), QStringLiteral("www.example.com"));
    EXPECT_EQ(url.port(), 443);
    EXPECT_FALSE(url.host_is_ip());
    EXPECT_EQ(url.path(), QStringLiteral("/a b"));
    EXPECT_TRUE(UrlPattern(QStringLiteral("*.example.com/a b")).matches(url));
    EXPECT_FALSE(UrlPattern(QStringLiteral("*.example.com/a")).matches(url));
    EXPECT_EQ(urlmatch::PreparedUrl(QUrl(QStringLiteral("http://[::1]/"))).host_is_ip(), true);
    // With neither a port in the URL nor a known default for the scheme, the port is -1.
    EXPECT_EQ(urlmatch::PreparedUrl(QUrl(QStringLiteral("gopher://x/"))).port(), -1);
}

TEST(UrlMatchEquality, ParsedPartsOnly)
{
    // Four spellings of one pattern: the scheme and path wildcards, the capital letters and the
    // trailing dot all vanish in parsing. Equality therefore ignores the source text.
    const QStringList same = {QStringLiteral("example.com"), QStringLiteral("*://example.com"),
                              QStringLiteral("*://example.com/*"), QStringLiteral("EXAMPLE.com.")};
    const UrlPattern first(same[0]);
    for (const QString &text : same) {
        const UrlPattern other(text);
        EXPECT_EQ(first, other) << text.toStdString();
        // QSet and QHash need equal hashes for equal keys. The next line repeats this with a seed,
        // since the containers pass one in.
        EXPECT_EQ(qHash(first), qHash(other));
        EXPECT_EQ(qHash(first, 7), qHash(other, 7));
    }

    // Each text differs from the first pattern in at least one parsed part, such as the subdomain
    // flag, scheme, path, port or host.
    const char *const different[] = {
        "*.example.com", "http://example.com", "example.com/a", "example.com:80", "example.org", "<all_urls>",
        "*://*/*",
    };
    QSet<UrlPattern> set{first};
    for (const char *text : different) {
        const UrlPattern other(QString::fromLatin1(text));
        EXPECT_NE(first, other) << text;
        set.insert(other);
    }
    // The seven texts and the first pattern make 8 entries. A smaller set would mean that two of
    // them compared equal.
    EXPECT_EQ(set.size(), int(std::size(different)) + 1);
    EXPECT_TRUE(set.contains(UrlPattern(QStringLiteral("*://example.com:*/*"))));
}

TEST(UrlMatchEquality, TravelsInQVariant)
{
    const UrlPattern pattern(QStringLiteral("*.example.com/foo"));
    const QVariant variant = QVariant::fromValue(pattern);
    EXPECT_EQ(variant.value<UrlPattern>(), pattern);
    // Checked separately, because two equal patterns may still have different source texts.
    EXPECT_EQ(variant.value<UrlPattern>().to_string(), QStringLiteral("*.example.com/foo"));
}

// Random texts made from the characters that mean something in patterns:
// parsing either succeeds or fails with ParseError, and parsed patterns
// match random URLs without failing.
TEST(UrlMatchFuzz, RandomTextsOnlyRaiseParseError)
{
    // Single characters with a meaning in patterns, mixed with letters, digits, blanks and
    // characters outside ASCII. NUL is appended so that the refusal of it is reached as well.
    const QString alphabet = QStringLiteral("ab.*:/?#[]@;!-_%0189 \tAZ\u00e4\u4e2d<>\\") + QChar(0);
    // Whole fragments make well-formed patterns likely, since single characters would rarely spell
    // "://" by chance. The last one is half of a surrogate pair, that is, ill-formed UTF-16.
    const QStringList fragments = {
        QStringLiteral("http"), QStringLiteral("://"), QStringLiteral("*."), QStringLiteral("file:"),
        QStringLiteral("about:"), QStringLiteral("[::1]"), QStringLiteral(":80"), QStringLiteral(":*"),
        QStringLiteral("<all_urls>"), QStringLiteral("example.com"), QStringLiteral("\xd83d"),
    };
    // The URLs cover a plain host, a subdomain with a port, two schemes without a host, an IPv6
    // and an IPv4 address, and brackets both plain and escaped.
    const QList<QUrl> urls = {
        QUrl(QStringLiteral("http://example.com/")), QUrl(QStringLiteral("https://a.b.example.com:8080/x/y")),
        QUrl(QStringLiteral("file:///tmp/a")),       QUrl(QStringLiteral("about:blank")),
        QUrl(QStringLiteral("http://[::1]/[a]")),    QUrl(QStringLiteral("http://127.0.0.1/%5B")),
    };
    // The fixed seed makes the same texts appear in every run, so a failure can be repeated.
    std::mt19937 random(4242);
    int parsed = 0;
    for (int round = 0; round < 20000; ++round) {
        QString text;
        // Gives 0 to 7 parts; 0 leaves the text empty, which is a case of its own.
        const int parts = int(random() % 8);
        for (int i = 0; i < parts; ++i) {
            // About one part in three is a fragment, the others are single characters.
            if (random() % 3 == 0)
                text += fragments[int(random() % fragments.size())];
            else
                text += alphabet[int(random() % alphabet.size())];
        }
        // A ParseError is an accepted outcome and is swallowed by the first handler. Any other
        // standard exception is reported with its text, and the loop goes on to the next round.
        try {
            const UrlPattern pattern(text);
            // Reached only when the constructor has not thrown, so this counts the accepted texts.
            ++parsed;
            // The results are dropped, as no expected value is known for random texts; the point
            // is that matching does not throw.
            for (const QUrl &url : urls)
                pattern.matches(url);
            // Parsing the same text twice has to give equal patterns.
            EXPECT_EQ(pattern, UrlPattern(text));
        } catch (const ParseError &) {
        } catch (const std::exception &e) {
            ADD_FAILURE() << "unexpected error for " << text.toStdString() << ": " << e.what();
        }
    }
    // The generator reaches both outcomes.
    EXPECT_GT(parsed, 1000);
    // Together with the lower bound, this requires more than 1000 accepted and more than 1000
    // refused texts out of 20000. Otherwise a changed generator or parser could leave one path
    // nearly untested.
    EXPECT_LT(parsed, 19000);
}

}  // namespace tarn::test_urlmatch
