/*
 * Checks version numbers and the Qt version check built on them. Construction, parsing and
 * stripping are tested around one rule: a stored version has no trailing zero segments and is
 * never empty. Comparison and hashing depend on that rule, and version_check is then tried with
 * made-up versions and with the running Qt.
 */
#include "utils/qtutils.h"
#include "utils/version.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tarn::test_version {

// Turns a call into its error message so that cases fit in a table. Only ValueError is caught;
// another exception type escapes and fails the test. The final text marks a call that did not
// throw.
std::string error_text(const std::function<void()> &call)
{
    try {
        call();
    } catch (const ValueError &e) {
        return e.text().toStdString();
    }
    return "<no error>";
}

TEST(UtilsVersionNumber, Fields)
{
    const VersionNumber version{5, 15, 2};
    EXPECT_EQ(version.major(), 5);
    EXPECT_EQ(version.minor(), 15);
    EXPECT_EQ(version.patch(), 2);
    EXPECT_EQ(version.segments(), (QVector<int>{5, 15, 2}));
    EXPECT_EQ(version.to_string().toStdString(), "5.15.2");

    // Segments that are not stored read as 0, but to_string() does not print them.
    const VersionNumber short_version{87};
    EXPECT_EQ(short_version.minor(), 0);
    EXPECT_EQ(short_version.patch(), 0);
    EXPECT_EQ(short_version.to_string().toStdString(), "87");
}

// Parsing drops trailing zeros and ignores text after the numeric part, so "5.15.0" becomes 5.15.
// More than three segments are kept.
TEST(UtilsVersionNumber, Parse)
{
    const std::pair<const char *, const char *> cases[] = {
        {"5.15.2", "5.15.2"}, {"5.15.0", "5.15"},  {"5.15", "5.15"},     {"6", "6"},
        {"6.0.0", "6"},       {"1.2.3-beta", "1.2.3"}, {"87.0.4280.144", "87.0.4280.144"},
        {"5.15.2 (extra)", "5.15.2"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(VersionNumber::parse(QString::fromLatin1(text)).to_string().toStdString(), expected) << text;
}

TEST(UtilsVersionNumber, Errors)
{
    // Parsing normalizes, while the constructor refuses: {5, 15, 0} is an error although the text
    // "5.15.0" is accepted. "0.0" parses as numbers but has nothing left once its zeros are
    // dropped.
    const std::pair<std::function<void()>, const char *> cases[] = {
        {[] { VersionNumber::parse(QStringLiteral("foo")); }, "Failed to parse foo"},
        {[] { VersionNumber::parse(QString()); }, "Failed to parse "},
        {[] { VersionNumber::parse(QStringLiteral("0.0")); }, "Can't construct a null version"},
        {[] { VersionNumber(QVector<int>()); }, "Can't construct a null version"},
        {[] { VersionNumber{5, 15, 0}; },
         "Refusing to construct non-normalized version from (5, 15, 0) (normalized: (5, 15))."},
        {[] { VersionNumber{0}; }, "Refusing to construct non-normalized version from (0) (normalized: ())."},
    };
    for (const auto &[call, expected] : cases)
        EXPECT_EQ(error_text(call), expected);
}

TEST(UtilsVersionNumber, StripPatch)
{
    EXPECT_EQ((VersionNumber{5, 15, 2}).strip_patch(), (VersionNumber{5, 15}));
    EXPECT_EQ((VersionNumber{5, 15}).strip_patch(), (VersionNumber{5, 15}));
    EXPECT_EQ((VersionNumber{6}).strip_patch(), (VersionNumber{6}));
    // The stripped version is normalized again instead of failing.
    EXPECT_EQ((VersionNumber{6, 0, 1}).strip_patch(), (VersionNumber{6}));
}

TEST(UtilsVersionNumber, Comparisons)
{
    const VersionNumber v5_15{5, 15};
    const VersionNumber v5_15_2{5, 15, 2};
    const VersionNumber v5_9{5, 9};
    const VersionNumber v6{6};
    // Segments compare as numbers: 9 is less than 15, although "9" sorts after "1" as text.
    EXPECT_LT(v5_9, v5_15);
    EXPECT_LT(v5_15, v5_15_2);
    EXPECT_LT(v5_15_2, v6);
    EXPECT_LE(v5_15, VersionNumber::parse(QStringLiteral("5.15.0")));
    EXPECT_GE(v6, v5_15);
    EXPECT_GT(v6, v5_9);
    EXPECT_EQ(v5_15, VersionNumber::parse(QStringLiteral("5.15")));
    EXPECT_NE(v5_15, v5_15_2);
    // Equal versions need equal hashes to work as hash keys.
    EXPECT_EQ(qHash(v5_15), qHash(VersionNumber::parse(QStringLiteral("5.15.0"))));
}

TEST(UtilsVersionCheck, AgainstGivenVersions)
{
    struct Case
    {
        const char *version;
        bool exact;
        bool compiled;
        const char *runtime;
        const char *built;
        bool expected;
    };
    // Without exact, the versions must be at least the requested one; with exact, the run-time
    // version must equal it. That is why an exact 5.15 rejects 5.15.2 but accepts 5.15.0, which
    // normalizes to 5.15.
    const Case cases[] = {
        {"5.15", false, true, "5.15.2", "5.15.2", true},
        {"5.15.2", false, true, "5.15.2", "5.15.2", true},
        {"5.15.3", false, true, "5.15.2", "5.15.2", false},
        {"5.14", false, true, "5.15.2", "5.12.0", false},   // built against an older Qt
        {"5.14", false, false, "5.15.2", "5.12.0", true},   // only the run-time version counts
        {"5.15.2", true, false, "5.15.2", "5.12.0", true},
        {"5.15", true, false, "5.15.2", "5.15.2", false},
        {"5.15", true, false, "5.15.0", "5.15.0", true},
        {"6", false, false, "5.15.2", "5.15.2", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(version_check(QString::fromLatin1(c.version), c.exact, c.compiled,
                                QString::fromLatin1(c.runtime), QString::fromLatin1(c.built)),
                  c.expected)
            << c.version << " exact=" << c.exact << " compiled=" << c.compiled;
    }
}

TEST(UtilsVersionCheck, RunningQt)
{
    const QString running = QString::fromLatin1(qVersion());
    EXPECT_TRUE(version_check(QStringLiteral("5.12")));
    EXPECT_TRUE(version_check(running, true, false));
    EXPECT_FALSE(version_check(QStringLiteral("99")));
    // Asking for an exact match and the compiled version together is a caller's mistake, reported
    // differently from unparsable text.
    EXPECT_THROW(version_check(QStringLiteral("5.12"), true, true), ProgrammingError);
    EXPECT_THROW(version_check(QStringLiteral("nope")), ValueError);
}

}  // namespace tarn::test_version
