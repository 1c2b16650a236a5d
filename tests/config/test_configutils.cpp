/*
 * Tests how a setting's values are stored and looked up when some apply everywhere and others only
 * to URLs matching a pattern. Small helpers turn literals into patterns and URLs, and results or
 * errors into plain text to compare. The fixture starts each of its tests with the same three
 * values, so tests can change them freely. Later tests cover the text output, the refusal of
 * patterns and the ids that decide precedence. The last one compares lookups on random data with a
 * plain scan over the stored values.
 */
#include "config/configutils.h"
#include "utils/qtutils.h"
#include "utils/usertypes.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

namespace tarn::test_configutils {

using configutils::ScopedValue;
using configutils::Values;
using configutils::ValuesOption;
using urlmatch::UrlPattern;

UrlPattern pattern(const char *text)
{
    return UrlPattern(QString::fromUtf8(text));
}

QUrl url(const char *text)
{
    // QUrl does not throw on text it cannot parse but becomes invalid, which lets InvalidUrl build
    // its bad address through this helper.
    return QUrl(QString::fromUtf8(text));
}

ValuesOption option(bool supports_pattern = true)
{
    // The members go by position: name, pattern support, default and text converter. The default
    // `true` is what lookups print as "true" once no set value applies.
    return ValuesOption{
        QStringLiteral("content.javascript.enabled"),
        supports_pattern,
        QVariant(true),
        // Like a type's to_str: booleans as "true"/"false", texts as they are.
        [](const QVariant &value) {
            if (value.userType() == QMetaType::Bool)
                return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
            return value.toString();
        },
    };
}

std::string text_of(const QVariant &value)
{
    // Unset is tested first so that "no value" gets a marker of its own and cannot be mistaken for
    // an empty text or for the default.
    if (usertypes::is_unset(value))
        return "<UNSET>";
    return value.toString().toStdString();
}

// Returns the message of a ConfigError, or a marker that matches no expected message when nothing
// is thrown. Other exception types pass through and fail the test.
std::string error_text(const std::function<void()> &call)
{
    try {
        call();
    } catch (const configexc::ConfigError &e) {
        return e.text().toStdString();
    }
    return "<no error>";
}

// A global value plus values for the patterns of a typical configuration.
class ConfigValuesFixture : public ::testing::Test
{
protected:
    ConfigValuesFixture() : values(option())
    {
        // The order matters, because the latest matching value wins. "sub" comes after "wildcard"
        // and so wins for sub.example.com; swapped, the wildcard would hide it.
        values.add(QStringLiteral("global"));
        values.add(QStringLiteral("wildcard"), pattern("*.example.com"));
        values.add(QStringLiteral("sub"), pattern("sub.example.com"));
    }

    // Leaves `fallback` at its default, so an address that no pattern covers gives the global
    // value or, without one, the option's default.
    std::string lookup(const char *address) const { return text_of(values.get_for_url(url(address))); }

    Values values;
};

TEST_F(ConfigValuesFixture, ValueSetLastWins)
{
    EXPECT_EQ(lookup("https://sub.example.com/"), "sub");
    // "*.example.com" covers the bare domain as well as its subdomains.
    EXPECT_EQ(lookup("https://example.com/"), "wildcard");
    EXPECT_EQ(lookup("https://other.example.com/"), "wildcard");
    EXPECT_EQ(lookup("https://example.org/"), "global");

    // Setting the broader pattern again makes it the latest, so it wins.
    values.add(QStringLiteral("wildcard again"), pattern("*.example.com"));
    EXPECT_EQ(lookup("https://sub.example.com/"), "wildcard again");
    // Still three: setting an equal pattern again replaces its entry, so a single remove() is
    // enough to uncover "sub" below.
    EXPECT_EQ(values.size(), 3);

    // Without the broader pattern, the specific one applies again.
    EXPECT_TRUE(values.remove(pattern("*.example.com")));
    EXPECT_EQ(lookup("https://sub.example.com/"), "sub");
    EXPECT_EQ(lookup("https://example.com/"), "global");
}

TEST_F(ConfigValuesFixture, PatternsWithoutHostAreAlwaysTried)
{
    values.add(QStringLiteral("everything"), pattern("*://*/*"));
    EXPECT_EQ(lookup("https://sub.example.com/"), "everything");
    // A file URL has no host to look up, so this value is found only if patterns without a host
    // are tried separately.
    EXPECT_EQ(lookup("file:///tmp/x"), "everything");
    values.add(QStringLiteral("sub later"), pattern("sub.example.com"));
    EXPECT_EQ(lookup("https://sub.example.com/"), "sub later");
    EXPECT_EQ(lookup("https://example.com/"), "everything");

    values.add(QStringLiteral("files"), pattern("file:///tmp/*"));
    EXPECT_EQ(lookup("file:///tmp/x"), "files");
    EXPECT_EQ(lookup("file:///etc/x"), "everything");
}

TEST_F(ConfigValuesFixture, HostNamesAreWidenedButPatternsStillDecide)
{
    values.add(QStringLiteral("exact host"), pattern("example.com"));
    // Filed under "example.com", but without "*." it does not cover subdomains.
    EXPECT_EQ(lookup("https://a.b.example.com/"), "wildcard");
    EXPECT_EQ(lookup("https://example.com/"), "exact host");
    // Trailing dots in the URL do not matter.
    EXPECT_EQ(lookup("https://example.com./"), "exact host");
    // "exact host" is newer than "sub" but does not match this host, so the newest value that does
    // match is "sub".
    EXPECT_EQ(lookup("https://sub.example.com./"), "sub");
    // The top-level domain alone is a host name of its own.
    values.add(QStringLiteral("tld"), pattern("*.com"));
    EXPECT_EQ(lookup("https://sub.example.com/"), "tld");
    EXPECT_EQ(lookup("https://example.org/"), "global");
}

TEST_F(ConfigValuesFixture, FallbackValues)
{
    // Without a URL: the global value, whatever `fallback` says.
    EXPECT_EQ(text_of(values.get_for_url()), "global");
    // `fallback` false only rules out the default here. After the global value is removed below,
    // the same call gives "<UNSET>".
    EXPECT_EQ(text_of(values.get_for_url(std::nullopt, false)), "global");
    // No pattern matches: the global value only with fallback.
    EXPECT_EQ(text_of(values.get_for_url(url("https://example.org/"), false)), "<UNSET>");
    EXPECT_EQ(text_of(values.get_for_url(url("https://example.org/"), true)), "global");

    // Without a pattern, remove() drops just the global value; the two pattern values stay.
    EXPECT_TRUE(values.remove());
    EXPECT_EQ(text_of(values.get_for_url()), "true");  // the default
    EXPECT_EQ(text_of(values.get_for_url(std::nullopt, false)), "<UNSET>");
    EXPECT_EQ(text_of(values.get_for_url(url("https://example.org/"))), "true");
}

TEST_F(ConfigValuesFixture, GetForPattern)
{
    EXPECT_EQ(text_of(values.get_for_pattern(pattern("sub.example.com"))), "sub");
    EXPECT_EQ(text_of(values.get_for_pattern(pattern("*://sub.example.com/*"), false)), "sub");
    // Exactly this pattern: a broader one that would match does not count.
    EXPECT_EQ(text_of(values.get_for_pattern(pattern("x.example.com"), false)), "<UNSET>");
    // Fallback goes straight to the global value and skips "*.example.com", although that pattern
    // would cover this host.
    EXPECT_EQ(text_of(values.get_for_pattern(pattern("x.example.com"), true)), "global");
    EXPECT_EQ(text_of(values.get_for_pattern(std::nullopt)), "global");

    values.remove();
    EXPECT_EQ(text_of(values.get_for_pattern(pattern("x.example.com"))), "true");
    EXPECT_EQ(text_of(values.get_for_pattern(std::nullopt, true)), "true");
    EXPECT_EQ(text_of(values.get_for_pattern(std::nullopt, false)), "<UNSET>");
}

TEST_F(ConfigValuesFixture, RemoveAndOrder)
{
    // Comparing the full dump shows that a failed removal changes neither the entries nor their
    // order.
    const QStringList before = values.dump();
    EXPECT_FALSE(values.remove(pattern("never.example.com")));
    EXPECT_EQ(values.dump(), before);
    EXPECT_EQ(values.size(), 3);

    // Re-setting moves a value to the end; equal patterns are one entry and
    // the new text is the one shown.
    values.add(QStringLiteral("global 2"));
    values.add(QStringLiteral("wildcard 2"), pattern("*://*.example.com/*"));
    // Traced: the order global, wildcard, sub becomes wildcard, sub, global 2 after the first
    // call, and sub, global 2, wildcard 2 after the second.
    EXPECT_EQ(values.dump(), (QStringList{
                                 QStringLiteral("sub.example.com: content.javascript.enabled = sub"),
                                 QStringLiteral("content.javascript.enabled = global 2"),
                                 QStringLiteral("*://*.example.com/*: content.javascript.enabled = wildcard 2"),
                             }));

    QStringList order;
    qint64 last_id = -1;
    for (const ScopedValue &value : values) {
        order << value.value().toString();
        // Each add() takes a newer id and goes to the end, so ids rise along the iteration.
        // Starting from -1 lets the first id be 0.
        EXPECT_GT(value.pattern_id(), last_id);
        last_id = value.pattern_id();
    }
    EXPECT_EQ(order, (QStringList{"sub", "global 2", "wildcard 2"}));

    EXPECT_TRUE(values.remove(pattern("sub.example.com")));
    EXPECT_FALSE(values.remove(pattern("sub.example.com")));
    EXPECT_EQ(lookup("https://sub.example.com/"), "wildcard 2");
    values.clear();
    EXPECT_FALSE(values.is_customized());
    EXPECT_EQ(values.size(), 0);
    EXPECT_EQ(lookup("https://sub.example.com/"), "true");
}

TEST_F(ConfigValuesFixture, CopiesAreIndependent)
{
    Values copy = values;
    copy.add(QStringLiteral("copy"), pattern("sub.example.com"));
    EXPECT_EQ(text_of(copy.get_for_url(url("https://sub.example.com/"))), "copy");
    // The original must not see the copy's change, so the two cannot share entries or lookup data.
    EXPECT_EQ(lookup("https://sub.example.com/"), "sub");

    values = copy;
    copy.clear();
    // The copy was cleared after the assignment, so this holds only if `values` has entries of its
    // own.
    EXPECT_EQ(lookup("https://sub.example.com/"), "copy");
    EXPECT_EQ(lookup("https://example.com/"), "wildcard");

    Values moved = std::move(values);
    EXPECT_EQ(text_of(moved.get_for_url(url("https://sub.example.com/"))), "copy");
    // "copy" had replaced "sub" instead of covering it, so removing the pattern uncovers the
    // wildcard value, not "sub".
    moved.remove(pattern("sub.example.com"));
    EXPECT_EQ(text_of(moved.get_for_url(url("https://sub.example.com/"))), "wildcard");
}

TEST_F(ConfigValuesFixture, InvalidUrl)
{
    // An invalid URL is an error even though a global value exists; it does not count as an
    // address without a match.
    EXPECT_THROW(values.get_for_url(QUrl()), QtValueError);
    EXPECT_THROW(values.get_for_url(url("http://a b/")), QtValueError);
}

TEST(ConfigValuesDump, Lines)
{
    Values values(option());
    EXPECT_EQ(values.to_string(), QStringLiteral("content.javascript.enabled: <unchanged>"));
    EXPECT_TRUE(values.dump().isEmpty());
    EXPECT_FALSE(values.is_customized());

    values.add(false, pattern("*.example.com"));
    values.add(true);
    // The third argument hides the value from the plain dump(), while dump(true) and to_string()
    // still list it. The "%1" must come out unchanged, so the text cannot be built by filling
    // placeholders in a string that already holds the pattern.
    values.add(false, pattern("https://%1.example.com/"), true);
    EXPECT_TRUE(values.is_customized());
    EXPECT_EQ(values.dump(), (QStringList{
                                 QStringLiteral("*.example.com: content.javascript.enabled = false"),
                                 QStringLiteral("content.javascript.enabled = true"),
                             }));
    EXPECT_EQ(values.dump(true).size(), 3);
    EXPECT_EQ(values.to_string(), QStringLiteral("*.example.com: content.javascript.enabled = false\n"
                                                 "content.javascript.enabled = true\n"
                                                 "https://%1.example.com/: content.javascript.enabled = false"));

    // Without the type's to_str, QVariant's text is used.
    Values plain(ValuesOption{QStringLiteral("zoom.default"), false, QVariant(), {}});
    plain.add(QStringLiteral("100%"));
    EXPECT_EQ(plain.to_string(), QStringLiteral("zoom.default = 100%"));
}

TEST(ConfigValuesPatternSupport, RefusedWithoutSupport)
{
    Values values(option(false));
    const std::string expected = "The content.javascript.enabled setting does not support URL patterns!";
    EXPECT_EQ(error_text([&] { values.add(true, pattern("example.com")); }), expected);
    EXPECT_EQ(error_text([&] { values.remove(pattern("example.com")); }), expected);
    // A URL is refused as well as a pattern, even with no values stored, instead of falling back
    // to the default.
    EXPECT_EQ(error_text([&] { values.get_for_url(url("http://example.com/")); }), expected);
    EXPECT_EQ(error_text([&] { values.get_for_pattern(pattern("example.com")); }), expected);
    EXPECT_EQ(error_text([&] { Values(option(false), {ScopedValue(true, pattern("example.com"))}); }), expected);
    // The refused add() calls must leave nothing behind.
    EXPECT_FALSE(values.is_customized());

    // Without a pattern or URL everything works.
    values.add(false);
    EXPECT_EQ(text_of(values.get_for_url()), "false");
    EXPECT_EQ(text_of(values.get_for_pattern(std::nullopt)), "false");
    EXPECT_TRUE(values.remove());

    // Catches the specific type to read its fields; that this same call throws is already checked
    // above.
    try {
        values.add(true, pattern("example.com"));
    } catch (const configexc::NoPatternError &e) {
        EXPECT_EQ(e.option(), QStringLiteral("content.javascript.enabled"));
        EXPECT_EQ(e.type_name(), QStringLiteral("NoPatternError"));
    }
}

TEST(ConfigValuesScopedValue, IdsCountUpAndCopiesKeepThem)
{
    const ScopedValue first(1, std::nullopt);
    const ScopedValue second(2, pattern("example.com"), true);
    // Ids come from one running count shared by all values, so no other ScopedValue may be created
    // between these two. The copy below must not draw a new id.
    EXPECT_EQ(second.pattern_id(), first.pattern_id() + 1);
    const ScopedValue copy = second;
    EXPECT_EQ(copy.pattern_id(), second.pattern_id());
    EXPECT_TRUE(copy.hide_userconfig());
    EXPECT_FALSE(first.hide_userconfig());
    EXPECT_EQ(copy.pattern(), pattern("*://example.com/*"));
}

TEST(ConfigValuesScopedValue, CreatedFromValues)
{
    // Values given at creation keep their ids: the one made last wins
    // lookups, the order is the order given, and an equal pattern given
    // twice keeps the later entry.
    const ScopedValue early(QStringLiteral("early"), pattern("*.example.com"));
    const ScopedValue late(QStringLiteral("late"), pattern("sub.example.com"));
    const ScopedValue replaced(QStringLiteral("replaced"), pattern("example.org"));
    const ScopedValue replacement(QStringLiteral("replacement"), pattern("*://example.org/*"));
    // The list order differs from the order of creation on purpose. "late" stands before "early"
    // but has the higher id, so it wins for sub.example.com while iteration still shows it first.
    const Values values(option(), {late, replaced, early, replacement});
    EXPECT_EQ(text_of(values.get_for_url(url("https://sub.example.com/"))), "late");
    EXPECT_EQ(text_of(values.get_for_url(url("https://example.org/"))), "replacement");
    QStringList order;
    for (const ScopedValue &value : values)
        order << value.value().toString();
    EXPECT_EQ(order, (QStringList{"late", "early", "replacement"}));
}

// Lookups through the domain map give what trying every value in turn
// gives, for random patterns and URLs.
TEST(ConfigValuesLookup, AgreesWithTryingAllValues)
{
    const QStringList hosts = {"example.com", "sub.example.com", "a.sub.example.com", "example.org",
                               "com", "127.0.0.1", "[::1]", "localhost"};
    const QStringList pattern_hosts = {"*.example.com", "example.com", "sub.example.com", "*.com", "*",
                                       "127.0.0.1", "*.0.0.1", "[::1]", "*.org", "localhost"};
    const QStringList schemes = {"*", "http", "https"};
    const QStringList paths = {"", "/", "/a/*", "/b*"};
    const QStringList url_paths = {"/", "/a", "/a/x", "/bc"};

    // A fixed seed repeats the same draws in every run of a build, so a failure can be reproduced.
    std::mt19937 random(99);
    const auto pick = [&random](const QStringList &list) { return list[int(random() % list.size())]; };
    for (int round = 0; round < 40; ++round) {
        Values values(option());
        std::vector<std::pair<UrlPattern, QString>> all;  // every value set, latest last
        for (int i = 0; i < 30; ++i) {
            // There are 3 * 10 * 4 = 120 possible texts, so 30 draws usually repeat some, which
            // also exercises replacing entries.
            const UrlPattern added(pick(schemes) + "://" + pick(pattern_hosts) + pick(paths));
            const QString value = QString::number(i);
            values.add(value, added);
            all.emplace_back(added, value);
        }
        // Every other round also removes one pattern, to check that lookups stay right after a
        // removal. The pattern may have been set more than once; its single entry goes.
        if (round % 2 == 0)
            values.remove(all[round % all.size()].first);
        for (int i = 0; i < 20; ++i) {
            const QUrl address(pick({"http", "https", "ftp"}) + "://" + pick(hosts) + pick(url_paths));
            // Starts as unset to agree with the lookup below, which runs without fallback: an
            // address that nothing matches must give "<UNSET>", not the default.
            QVariant expected = usertypes::unset_variant();
            for (const ScopedValue &value : values) {
                // Keeps the last match, which is the newest because all values came through add().
                // The pattern can be dereferenced unchecked since no global value is set here.
                if (value.pattern()->matches(address))
                    expected = value.value();
            }
            EXPECT_EQ(text_of(values.get_for_url(address, false)), text_of(expected))
                << address.toString().toStdString();
        }
    }
}

}  // namespace tarn::test_configutils
