// The argument list for Qt and the engine, the environment derived from
// options, the locale workaround and the dark-mode switches, each with
// injected engine versions.

#include "config/config.h"
#include "catalogue_testutil.h"
#include "config/configdata.h"
#include "config/qtargs.h"
#include "support/programenv.h"
#include "utils/loghandlers.h"
#include "utils/resources.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tarn::test_qtargs {

using qtargs::Inputs;
using versioninfo::WebEngineVersions;
namespace darkmode = qtargs::darkmode;

// With a Chromium string the record is filled in directly, so a test can pair a WebEngine number
// with a Chromium that from_webengine() would not give it, as in 5.15.2 with 87.0.4280.144.
// Without one, from_webengine() works out the rest from the WebEngine number.
WebEngineVersions versions(const char *webengine, const char *chromium = nullptr)
{
    if (chromium)
        return WebEngineVersions{VersionNumber::parse(webengine), QString::fromLatin1(chromium), "test"};
    return WebEngineVersions::from_webengine(VersionNumber::parse(webengine), "test");
}

// Holds one option store per test. Tests change options through set(), build the argument list
// through args() and compare it as text, with engine version, platform and locale all passed in
// through Inputs.
class QtArgsTest : public ::testing::Test
{
protected:
    // The store is built last, once the program environment and the shipped option catalogue are
    // in place.
    void SetUp() override
    {
        test::init_program_environment();
        catalogue_testutil::use_shipped_catalogue();
        store = std::make_unique<config::Config>();
    }

    // Platform and locale are fixed here so that the results do not depend on the machine running
    // the tests. The backend is left at the default of Inputs, and the translations directory
    // starts out empty. Tests adjust the returned copy for other cases.
    Inputs inputs(const char *webengine, const char *chromium = nullptr) const
    {
        Inputs result;
        result.versions = versions(webengine, chromium);
        result.is_linux = true;
        result.is_macos = false;
        result.translations_dir = locales.path();
        result.locale_name = "en-US";
        return result;
    }

    // Writes to whichever store is current. Replacing the store drops everything set before, so
    // options have to be set again afterwards.
    void set(const char *option, const QVariant &value) { store->set_obj(option, value); }

    // The arguments after the program name.
    QStringList args(const Inputs &in, const app::Args &parsed = {}) const
    {
        // value(0) gives an empty string for an empty list instead of failing hard, and EXPECT is
        // used because the ASSERT macros cannot appear in a function that returns a value.
        QStringList list = qtargs::qt_args(parsed, "/bin/tarnwick", *store, in);
        EXPECT_EQ(list.value(0), "/bin/tarnwick");
        return list.mid(1);
    }

    // Returns whole entries in list order, not just the part after the prefix. Comparing the
    // result with a one-element list therefore also checks that the switch occurs exactly once.
    static QStringList starting_with(const QStringList &list, const QString &prefix)
    {
        QStringList found;
        for (const QString &each : list) {
            if (each.startsWith(prefix))
                found << each;
        }
        return found;
    }

    // A pointer, so that a test can go back to the defaults by assigning a new Config halfway
    // through.
    std::unique_ptr<config::Config> store;
    QTemporaryDir locales;
};

TEST_F(QtArgsTest, UserArgumentsComeFirstInTheirOrder)
{
    // Flags are given without their dashes. A flag becomes one entry, while the pair foo/bar
    // becomes two: "--foo" and then "bar". The entry from qt.args follows the command line.
    app::Args parsed;
    parsed.qt_flag = QStringList{"flag-one", "flag-two"};
    parsed.qt_arg = {{"foo", "bar"}};
    set("qt.args", QVariantList{"disable-gpu"});
    // Only the first five entries are compared, because the engine's own switches follow them for
    // this backend.
    const QStringList list = args(inputs("5.15.2"), parsed);
    EXPECT_EQ(list.mid(0, 5), QStringList({"--flag-one", "--flag-two", "--foo", "bar", "--disable-gpu"}));

    // Another backend gets the user's arguments alone.
    Inputs webkit = inputs("5.15.2");
    // Here the whole list is compared, so an engine switch slipping in for this backend would fail
    // the check.
    webkit.backend = usertypes::Backend::QtWebKit;
    EXPECT_EQ(args(webkit, parsed), QStringList({"--flag-one", "--flag-two", "--foo", "bar", "--disable-gpu"}));
    Inputs unavailable = inputs("5.15.2");
    // Without version information the list also ends after the user's arguments, even though the
    // backend is unchanged.
    unavailable.versions.reset();
    EXPECT_EQ(args(unavailable, parsed), QStringList({"--flag-one", "--flag-two", "--foo", "bar", "--disable-gpu"}));
}

TEST_F(QtArgsTest, FullListForADefaultConfiguration)
{
    // Defaults: overlay scroll bars, referer same-domain, media keys on, no
    // dark mode.
    EXPECT_EQ(args(inputs("5.15.3")),
              QStringList({"--enable-features=WebRTCPipeWireCapturer,OverlayScrollbar,ReducedReferrerGranularity"}));
    // The PipeWire feature seen with 5.15.3 is absent here, although the platform is still Linux,
    // and the shared worker switch appears instead.
    EXPECT_EQ(args(inputs("5.14.2")),
              QStringList({"--disable-shared-workers", "--enable-features=OverlayScrollbar,ReducedReferrerGranularity"}));
    // The referrer setting is a switch of its own in this version, not a name in the feature list,
    // and it comes after the features.
    EXPECT_EQ(args(inputs("5.12.2")), QStringList({"--disable-in-process-stack-traces",
                                                   "--enable-features=OverlayScrollbar",
                                                   "--reduced-referrer-granularity"}));
    set("scrolling.bar", "always");

    // The "stack" flag works differently by version: 5.15.2 gains an enabling switch, while 5.12.2
    // merely loses the disabling one that the default list above contains.
    app::Args debug;
    debug.debug_flags = QStringList{"stack", "chromium", "wait-renderer-process"};
    set("input.media_keys", false);
    // Scroll bars set to "always" take OverlayScrollbar out of the enabled features. Turning media
    // keys off adds HardwareMediaKeyHandling to the disabled ones, where it joins InstalledApp,
    // which 5.12.2 below does not list.
    EXPECT_EQ(args(inputs("5.15.2"), debug),
              QStringList({"--enable-in-process-stack-traces", "--enable-logging", "--v=1",
                           "--renderer-startup-dialog", "--blink-settings=preferredColorScheme=2",
                           "--enable-features=WebRTCPipeWireCapturer,ReducedReferrerGranularity",
                           "--disable-features=InstalledApp,HardwareMediaKeyHandling"}));
    // With the overlay feature gone and no other feature wanted for this version, the
    // --enable-features switch is left out altogether instead of being passed empty.
    EXPECT_EQ(args(inputs("5.12.2"), debug),
              QStringList({"--enable-logging", "--v=1", "--renderer-startup-dialog",
                           "--disable-features=HardwareMediaKeyHandling", "--reduced-referrer-granularity"}));
}

TEST_F(QtArgsTest, UserFeaturesAreMergedWithTheProgramsOwn)
{
    app::Args parsed;
    // Feature flags from the user are folded into the program's single switch of the same name,
    // with the user's names first: Foo plus OverlayScrollbar gives "Foo,OverlayScrollbar".
    parsed.qt_flag = QStringList{"enable-features=Foo", "disable-features=Bar,Baz"};
    set("scrolling.bar", "overlay");
    set("content.headers.referer", "always");
    const QStringList list = args(inputs("5.15.0"), parsed);
    EXPECT_EQ(starting_with(list, "--enable-features="), QStringList{"--enable-features=Foo,OverlayScrollbar"});
    EXPECT_EQ(starting_with(list, "--disable-features="), QStringList{"--disable-features=Bar,Baz"});

    Inputs mac = inputs("5.15.0");
    // is_linux stays true in this copy, so it is the macOS flag alone that removes the overlay
    // scroll bar feature.
    mac.is_macos = true;
    EXPECT_EQ(starting_with(args(mac, parsed), "--enable-features="), QStringList{"--enable-features=Foo"});
    Inputs other_os = inputs("5.15.3");
    // 5.15.3 would add WebRTCPipeWireCapturer on Linux. Clearing the flag drops that name and
    // leaves the overlay feature in place.
    other_os.is_linux = false;
    EXPECT_EQ(starting_with(args(other_os, parsed), "--enable-features="),
              QStringList{"--enable-features=Foo,OverlayScrollbar"});
}

TEST_F(QtArgsTest, SwitchesFromOptionsInOptionNameOrder)
{
    set("scrolling.bar", "always");
    set("colors.webpage.preferred_color_scheme", "dark");
    set("content.canvas_reading", false);
    set("content.headers.referer", "always");
    set("content.prefers_reduced_motion", true);
    set("content.webrtc_ip_handling_policy", "disable-non-proxied-udp");
    set("qt.force_software_rendering", "chromium");
    set("qt.low_end_device_mode", "never");
    set("qt.process_model", "single-process");
    // The shared worker switch depends on the version, so it precedes the option switches. Those
    // follow the sorted option names, from colors.* through content.* to qt.*, whatever the order
    // of the set() calls. The values "always" for scroll bars and referer add nothing, and the
    // hyphens in the WebRTC policy become underscores.
    EXPECT_EQ(args(inputs("5.14.0")),
              QStringList({"--disable-shared-workers", "--force-dark-mode", "--disable-reading-from-canvas",
                           "--force-prefers-reduced-motion",
                           "--force-webrtc-ip-handling-policy=disable_non_proxied_udp", "--disable-gpu",
                           "--disable-low-end-device-mode", "--single-process"}));

    // One option value with one engine version, and the single switch it should lead to.
    struct Case
    {
        const char *option;
        QVariant value;
        const char *webengine;
        QString expected;  // empty: none
    };
    // The rows sit on both sides of version limits. For referer "never" the range has a gap:
    // 5.12.3 and 5.13.0 to 5.13.2 get the switch, but 5.12.5 does not, so a plain "older than"
    // comparison would fail here.
    const Case cases[] = {
        {"colors.webpage.preferred_color_scheme", "dark", "5.13.2", ""},
        {"colors.webpage.preferred_color_scheme", "dark", "5.15.1", "--force-dark-mode"},
        {"colors.webpage.preferred_color_scheme", "light", "5.14.0", ""},
        {"content.headers.referer", "never", "5.12.5", ""},
        {"content.headers.referer", "never", "5.12.3", "--no-referrers"},
        {"content.headers.referer", "never", "5.13.0", "--no-referrers"},
        {"content.headers.referer", "never", "5.13.2", "--no-referrers"},
        {"content.headers.referer", "never", "5.15.2", ""},
        {"content.headers.referer", "same-domain", "5.13.2", "--reduced-referrer-granularity"},
        {"content.headers.referer", "same-domain", "5.14.0", ""},
        {"content.webrtc_ip_handling_policy", "default-public-and-private-interfaces", "5.15.2",
         "--force-webrtc-ip-handling-policy=default_public_and_private_interfaces"},
        {"content.webrtc_ip_handling_policy", "default-public-interface-only", "5.15.2",
         "--force-webrtc-ip-handling-policy=default_public_interface_only"},
        {"content.webrtc_ip_handling_policy", "all-interfaces", "5.15.2", ""},
        {"qt.force_software_rendering", "software-opengl", "5.15.2", ""},
        {"qt.low_end_device_mode", "always", "5.15.2", "--enable-low-end-device-mode"},
        {"qt.low_end_device_mode", "auto", "5.15.2", ""},
        {"qt.process_model", "process-per-site", "5.15.2", "--process-per-site"},
        {"qt.process_model", "process-per-site-instance", "5.15.2", ""},
    };
    // Arguments outside this list, such as --enable-features, are ignored by the loop below. A row
    // for a new switch needs its prefix added here, or the switch goes unnoticed. As these are
    // prefixes, "--process-per-site" would also catch "--process-per-site-instance", which the
    // last row expects to be absent.
    const QStringList known = {"--force-dark-mode", "--no-referrers", "--reduced-referrer-granularity",
                               "--force-webrtc-ip-handling-policy=", "--enable-low-end-device-mode",
                               "--disable-low-end-device-mode", "--process-per-site", "--single-process",
                               "--disable-gpu"};
    for (const Case &c : cases) {
        // A new store keeps one row from affecting the next. The referer is then set to "always"
        // because its default, same-domain, would add --reduced-referrer-granularity to the 5.13.2
        // colour scheme row. Rows about the referer overwrite that value, as their own option is
        // set afterwards.
        store = std::make_unique<config::Config>();
        set("content.headers.referer", "always");
        set(c.option, c.value);
        QStringList switches;
        for (const QString &arg : args(inputs(c.webengine))) {
            for (const QString &prefix : known) {
                if (arg.startsWith(prefix))
                    switches << arg;
            }
        }
        // Compares the complete filtered list, so an extra known switch fails the row just as a
        // missing one does.
        EXPECT_EQ(switches, c.expected.isEmpty() ? QStringList() : QStringList{c.expected})
            << c.option << " " << c.value.toString().toStdString() << " " << c.webengine;
    }
}

TEST_F(QtArgsTest, DarkModeSwitchesOfTheDocumentedCases)
{
    set("colors.webpage.darkmode.enabled", true);
    // For 5.15.3 the settings are split over two switches: the on/off setting goes to
    // --blink-settings and the others to --dark-mode-settings. The image policy is passed although
    // no user value was set for it.
    QStringList list = args(inputs("5.15.3"));
    EXPECT_EQ(starting_with(list, "--blink-settings="), QStringList{"--blink-settings=forceDarkModeEnabled=true"});
    EXPECT_EQ(starting_with(list, "--dark-mode-settings="), QStringList{"--dark-mode-settings=ImagePolicy=2"});

    // 5.15.2 asks for the light scheme without a user value, dark mode or not.
    store = std::make_unique<config::Config>();
    EXPECT_EQ(starting_with(args(inputs("5.15.2")), "--blink-settings="),
              QStringList{"--blink-settings=preferredColorScheme=2"});
    // ... unless it is the variant with Chromium 87, which behaves like 5.15.3.
    EXPECT_EQ(starting_with(args(inputs("5.15.2", "87.0.4280.144")), "--blink-settings="), QStringList());

    set("colors.webpage.darkmode.enabled", true);
    app::Args parsed;
    // A blink-settings flag from the user is merged like the feature lists: its own pair "a=b"
    // stays whole and comes first, then the colour scheme, then dark mode. Everything shares one
    // switch in this version.
    parsed.qt_flag = QStringList{"blink-settings=a=b"};
    list = args(inputs("5.15.2"), parsed);
    EXPECT_EQ(starting_with(list, "--blink-settings="),
              QStringList{"--blink-settings=a=b,preferredColorScheme=2,forceDarkModeEnabled=true,"
                          "forceDarkModeImagePolicy=2"});
    EXPECT_EQ(starting_with(list, "--dark-mode-settings="), QStringList());
}

TEST_F(QtArgsTest, DarkModeVariantsByVersion)
{
    // A null chromium means that it is derived from the WebEngine number. An expected nullopt
    // means that no variant exists for that version.
    struct Case
    {
        const char *webengine;
        const char *chromium;
        std::optional<darkmode::Variant> expected;
    };
    using V = darkmode::Variant;
    // Covers both sides of each change of variant. The two 5.15.2 rows differ in Chromium alone,
    // which shows that the WebEngine number is not enough to choose, and 6.2.0 shows that the
    // newest variant continues beyond 5.15.
    const Case cases[] = {
        {"5.10.1", nullptr, std::nullopt},   {"5.11.3", nullptr, V::qt_511_to_513},
        {"5.13.2", nullptr, V::qt_511_to_513}, {"5.14.0", nullptr, V::qt_514},
        {"5.15.0", nullptr, V::qt_515_0},      {"5.15.1", nullptr, V::qt_515_1},
        {"5.15.2", nullptr, V::qt_515_2},      {"5.15.2", "87.0.4280.144", V::qt_515_3},
        {"5.15.3", nullptr, V::qt_515_3},      {"5.15.13", nullptr, V::qt_515_3},
        {"6.2.0", nullptr, V::qt_515_3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(darkmode::variant(versions(c.webengine, c.chromium)), c.expected) << c.webengine;

    // A valid name as second argument wins over the version: 5.15.3 would otherwise give qt_515_3.
    EXPECT_EQ(darkmode::variant(versions("5.15.3"), "qt_514"), V::qt_514);
    // The capture has to exist before the call that warns. An unknown name is not fatal: the
    // choice falls back to the version.
    const log::LogCapture capture(log::Level::Warning);
    EXPECT_EQ(darkmode::variant(versions("5.15.3"), "qt_999"), V::qt_515_3);
    EXPECT_TRUE(capture.messages().contains("Ignoring invalid TARN_DARKMODE_VARIANT=qt_999"))
        << capture.messages().join('\n').toStdString();
}

TEST_F(QtArgsTest, DarkModeSettingsOfEveryVariant)
{
    set("colors.webpage.darkmode.enabled", true);
    set("colors.webpage.darkmode.algorithm", "brightness-rgb");
    set("colors.webpage.darkmode.contrast", 0.5);
    set("colors.webpage.darkmode.grayscale.all", true);
    set("colors.webpage.darkmode.policy.images", "never");
    set("colors.webpage.darkmode.policy.page", "always");
    set("colors.webpage.darkmode.threshold.text", 150);
    set("colors.webpage.darkmode.threshold.background", 100);
    set("colors.webpage.darkmode.grayscale.images", 0.25);
    set("colors.webpage.preferred_color_scheme", "dark");

    // The pairs shared by the 5.15.0, 5.15.1 and 5.15.2 variants, in output order and without the
    // key prefix, which is all that differs between them.
    const QString v515_0 = "Enabled=true,InversionAlgorithm=2,ImagePolicy=1,Contrast=0.5,Grayscale=true,"
                           "PagePolicy=0,TextBrightnessThreshold=150,BackgroundBrightnessThreshold=100,"
                           "ImageGrayscale=0.25";
    // Puts the prefix before each key, so "Enabled=true" with "darkMode" becomes
    // "darkModeEnabled=true". Splitting at commas works because no value contains one.
    const auto prefixed = [&v515_0](const QString &prefix) {
        QStringList pairs;
        for (const QString &pair : v515_0.split(','))
            pairs << prefix + pair;
        return pairs.join(',');
    };
    struct Case
    {
        const char *variant;
        QStringList expected;
    };
    // The same options give different numbers and keys by variant. "brightness-rgb" is 1 for
    // qt_515_3 and 2 elsewhere, and a dark colour scheme is 0 for qt_515_3 but 1 for qt_515_2. The
    // two oldest variants have no separate on/off key, since the mode number does both jobs.
    // qt_515_3 has no page policy, and qt_511_to_513 takes just four settings.
    const Case cases[] = {
        {"qt_515_3",
         {"--blink-settings=preferredColorScheme=0,forceDarkModeEnabled=true",
          "--dark-mode-settings=InversionAlgorithm=1,ImagePolicy=1,ContrastPercent=0.5,IsGrayScale=true,"
          "TextBrightnessThreshold=150,BackgroundBrightnessThreshold=100,ImageGrayScalePercent=0.25"}},
        {"qt_515_2", {"--blink-settings=preferredColorScheme=1," + prefixed("forceDarkMode")}},
        {"qt_515_1", {"--blink-settings=" + prefixed("darkMode")}},
        {"qt_515_0", {"--blink-settings=" + prefixed("darkMode")}},
        {"qt_514",
         {"--blink-settings=darkMode=2,darkModeImagePolicy=1,darkModeContrast=0.5,darkModeGrayscale=true,"
          "darkModePagePolicy=0,darkModeTextBrightnessThreshold=150,"
          "darkModeBackgroundBrightnessThreshold=100,darkModeImageGrayscale=0.25"}},
        {"qt_511_to_513",
         {"--blink-settings=highContrastMode=2,highContrastImagePolicy=1,highContrastContrast=0.5,"
          "highContrastGrayscale=true"}},
    };
    for (const Case &c : cases) {
        // The engine version stays at 5.15.3 for all rows and the variant is forced, so
        // differences between rows come from the variant alone.
        Inputs in = inputs("5.15.3");
        in.darkmode_variant = c.variant;
        const QStringList list = args(in);
        // Joined in a fixed order, so the expected lists name --blink-settings first. A variant
        // without --dark-mode-settings adds nothing for the second part.
        QStringList dark = starting_with(list, "--blink-settings=") + starting_with(list, "--dark-mode-settings=");
        EXPECT_EQ(dark, c.expected) << c.variant;
    }
}

TEST_F(QtArgsTest, DarkModeValueTextsAndMandatorySettings)
{
    set("colors.webpage.darkmode.enabled", true);
    struct Case
    {
        const char *variant;
        const char *algorithm;  // null: not set by the user
        QString expected;
    };
    // Algorithm numbers are shifted between variants: "lightness-hsl" is 2 for qt_515_3 but 3 for
    // qt_515_2 and qt_514. For qt_511_to_513 both lightness algorithms give 3. The null rows check
    // that the mode is passed even when the user left the algorithm alone.
    const Case cases[] = {
        {"qt_515_3", "lightness-hsl", "InversionAlgorithm=2"},
        {"qt_515_3", "lightness-cielab", "InversionAlgorithm=3"},
        {"qt_515_2", "lightness-hsl", "forceDarkModeInversionAlgorithm=3"},
        {"qt_515_2", "lightness-cielab", "forceDarkModeInversionAlgorithm=4"},
        {"qt_514", "lightness-hsl", "darkMode=3"},
        {"qt_514", nullptr, "darkMode=4"},  // mandatory: the default
        {"qt_511_to_513", "lightness-cielab", "highContrastMode=3"},
        {"qt_511_to_513", "lightness-hsl", "highContrastMode=3"},
        {"qt_511_to_513", nullptr, "highContrastMode=3"},
    };
    for (const Case &c : cases) {
        store = std::make_unique<config::Config>();
        set("colors.webpage.darkmode.enabled", true);
        // Skipping set() matters for the null rows: setting the default explicitly would count as
        // a user value and hide the mandatory case.
        if (c.algorithm)
            set("colors.webpage.darkmode.algorithm", c.algorithm);
        const darkmode::Switches switches = darkmode::settings(versions("5.15.3"), {}, *store, c.variant);
        QStringList pairs;
        // Each entry holds a switch and its key/value pairs. They are flattened because a row does
        // not care which switch carries its pair. contains() compares whole strings, so a key with
        // the wrong prefix does not match.
        for (const auto &entry : switches) {
            for (const auto &pair : entry.second)
                pairs << pair.first + "=" + pair.second;
        }
        EXPECT_TRUE(pairs.contains(c.expected)) << c.variant << " " << pairs.join(',').toStdString();
    }

    // Contrast and thresholds are left out unless the user set them; a set
    // float keeps its decimal point.
    store = std::make_unique<config::Config>();
    set("colors.webpage.darkmode.enabled", true);
    set("colors.webpage.darkmode.contrast", 0.0);
    // Contrast was set to zero, which must still count as set, and it is written as "0.0", not
    // "0". The thresholds were not set and do not appear.
    const darkmode::Switches switches = darkmode::settings(versions("5.15.1"), {}, *store);
    // ASSERT rather than EXPECT, because first() below must not be called on an empty list.
    ASSERT_EQ(switches.size(), 1);
    EXPECT_EQ(switches.first().second,
              darkmode::Pairs({{"darkModeEnabled", "true"}, {"darkModeImagePolicy", "2"}, {"darkModeContrast", "0.0"}}));

    // 5.15.0 cannot take the smart image policy.
    set("colors.webpage.darkmode.policy.images", "smart");
    const log::LogCapture capture(log::Level::Warning);
    // The store is the one used above, so the contrast is still 0.0. Just the image policy is
    // dropped, with a warning; the remaining settings are passed as usual.
    const darkmode::Switches old = darkmode::settings(versions("5.15.0"), {}, *store);
    ASSERT_EQ(old.size(), 1);
    EXPECT_EQ(old.first().second, darkmode::Pairs({{"darkModeEnabled", "true"}, {"darkModeContrast", "0.0"}}));
    EXPECT_TRUE(capture.messages().contains(
        "Ignoring colors.webpage.darkmode.policy.images = smart because of Qt 5.15.0 bug"));
}

TEST_F(QtArgsTest, LocaleWorkaround)
{
    // Creates an empty file, which is enough because the tests below depend on names alone.
    // mkpath() also succeeds when the directory already exists. A failed ASSERT leaves this
    // lambda, not the whole test.
    const auto touch = [this](const QString &name) {
        QDir(locales.path()).mkpath("qtwebengine_locales");
        QFile file(locales.filePath("qtwebengine_locales/" + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    const QString dir = qtargs::webengine_locales_dir(locales.path(), false);
    EXPECT_EQ(dir, locales.path() + "/qtwebengine_locales");
    // With true as second argument the result is a fixed path and the given translations directory
    // has no effect.
    EXPECT_EQ(qtargs::webengine_locales_dir(locales.path(), true), "/app/translations/qtwebengine_locales");

    const VersionNumber v5153{5, 15, 3};
    // No directory: nothing to do.
    EXPECT_EQ(qtargs::lang_override(true, v5153, true, dir, "de-CH"), std::nullopt);
    // The files are created after the check above, which needs the directory to be missing.
    touch("de.pak");
    touch("en-US.pak");
    touch("pt-PT.pak");
    touch("fr-FR.pak");
    // There is no de-CH.pak, so the name is mapped to "de", whose file exists.
    EXPECT_EQ(qtargs::lang_override(true, v5153, true, dir, "de-CH"), QString("de"));
    // es-MX maps to es-419, which has no file here, so the last resort en-US is returned.
    EXPECT_EQ(qtargs::lang_override(true, v5153, true, dir, "es-MX"), QString("en-US"));
    EXPECT_EQ(qtargs::lang_override(true, v5153, true, dir, "pt-AO"), QString("pt-PT"));
    // The locale has a file of its own, so no override is needed.
    EXPECT_EQ(qtargs::lang_override(true, v5153, true, dir, "fr-FR"), std::nullopt);
    // Each of the next four calls differs from the "de-CH" call above in one argument: the option,
    // a version just below, a version just above, and the platform. Any one of them is enough to
    // turn the workaround off.
    EXPECT_EQ(qtargs::lang_override(false, v5153, true, dir, "de-CH"), std::nullopt);
    EXPECT_EQ(qtargs::lang_override(true, VersionNumber{5, 15, 2}, true, dir, "de-CH"), std::nullopt);
    EXPECT_EQ(qtargs::lang_override(true, VersionNumber{5, 15, 4}, true, dir, "de-CH"), std::nullopt);
    EXPECT_EQ(qtargs::lang_override(true, v5153, false, dir, "de-CH"), std::nullopt);

    // Through the argument list, right after the stack-trace switches.
    set("qt.workarounds.locale", true);
    // inputs() uses the same temporary directory, so the files created above are found. No
    // stack-trace switch is passed for 5.15.3 without debug flags, which puts --lang at index 0.
    Inputs in = inputs("5.15.3");
    in.locale_name = "de-CH";
    EXPECT_EQ(args(in).value(0), "--lang=de");
    in.locale_name = "es-MX";
    EXPECT_EQ(args(in).value(0), "--lang=en-US");

    // The mapping by itself, with no regard to which files exist. English, Spanish, Portuguese and
    // Chinese have special cases, such as en-AU to en-GB and zh-HK to zh-TW. Otherwise the part
    // before the first hyphen is kept: sr-Latn-RS gives "sr".
    const struct
    {
        const char *name;
        const char *pak;
    } names[] = {
        {"en", "en-US"},    {"en-LR", "en-US"}, {"en-PH", "en-US"}, {"en-AU", "en-GB"},  {"es-MX", "es-419"},
        {"es-ES", "es-419"}, {"pt", "pt-BR"},    {"pt-AO", "pt-PT"}, {"zh-MO", "zh-TW"},  {"zh-HK", "zh-TW"},
        {"zh", "zh-CN"},     {"zh-SG", "zh-CN"}, {"de-CH", "de"},    {"sr-Latn-RS", "sr"}, {"fr", "fr"},
    };
    for (const auto &n : names)
        EXPECT_EQ(qtargs::pak_locale_name(n.name), n.pak) << n.name;
}

TEST_F(QtArgsTest, EnvironmentFromOptions)
{
    using Change = qtargs::EnvChange;
    const VersionNumber qt515{5, 15, 8};
    // A default configuration must leave the environment alone.
    EXPECT_TRUE(qtargs::envvar_changes(*store, usertypes::Backend::QtWebEngine, qt515).isEmpty());

    struct Case
    {
        const char *option;
        QVariant value;
        QVector<Change> expected;
        // The default lets rows omit the Qt version. The 5.13.2 row overrides it to show that high
        // DPI scaling uses a different variable there.
        VersionNumber qt = VersionNumber{5, 15, 8};
    };
    // In the expected changes nullopt means that the variable is to be removed. QVariantMap is
    // sorted by key, so BAR comes before FOO although FOO is written first. A name containing "="
    // cannot be an environment variable, so "A=B" is left out while "OK" is kept.
    const Case cases[] = {
        {"qt.force_software_rendering", "software-opengl", {{"QT_XCB_FORCE_SOFTWARE_OPENGL", QByteArray("1")}}},
        {"qt.force_software_rendering", "qt-quick", {{"QT_QUICK_BACKEND", QByteArray("software")}}},
        {"qt.force_software_rendering", "chromium", {{"QT_WEBENGINE_DISABLE_NOUVEAU_WORKAROUND", QByteArray("1")}}},
        {"qt.force_platform", "wayland", {{"QT_QPA_PLATFORM", QByteArray("wayland")}}},
        {"qt.force_platformtheme", "gtk3", {{"QT_QPA_PLATFORMTHEME", QByteArray("gtk3")}}},
        {"window.hide_decoration", true, {{"QT_WAYLAND_DISABLE_WINDOWDECORATION", QByteArray("1")}}},
        {"qt.highdpi", true, {{"QT_ENABLE_HIGHDPI_SCALING", QByteArray("1")}}},
        {"qt.highdpi", true, {{"QT_AUTO_SCREEN_SCALE_FACTOR", QByteArray("1")}}, VersionNumber{5, 13, 2}},
        {"qt.environ", QVariantMap{{"FOO", QVariant()}, {"BAR", "x"}},
         {{"BAR", QByteArray("x")}, {"FOO", std::nullopt}}},
        {"qt.environ", QVariantMap{{"A=B", "x"}, {"OK", "z"}}, {{"OK", QByteArray("z")}}},
    };
    for (const Case &c : cases) {
        store = std::make_unique<config::Config>();
        set(c.option, c.value);
        EXPECT_EQ(qtargs::envvar_changes(*store, usertypes::Backend::QtWebEngine, c.qt), c.expected) << c.option;
    }
    store = std::make_unique<config::Config>();
    set("qt.force_software_rendering", "chromium");
    // The same option gives a change with the other backend, as the table shows, but none with
    // this one.
    EXPECT_TRUE(qtargs::envvar_changes(*store, usertypes::Backend::QtWebKit, qt515).isEmpty());

    // Applied: a null value removes the variable.
    qputenv("TARN_TEST_FOO", "old");
    // Starts out unset, so the value checked later can only come from init_envvars().
    qunsetenv("TARN_TEST_BAR");
    set("qt.environ", QVariantMap{{"TARN_TEST_FOO", QVariant()}, {"TARN_TEST_BAR", "new"}});
    // Kept for restoring below. A null array means that the variable was not set, as distinct from
    // set but empty.
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--foo");
    const log::LogCapture capture(log::Level::Warning);
    // The store still has software rendering set to "chromium" from above, so that variable is
    // applied together with the two from qt.environ.
    qtargs::init_envvars(*store, usertypes::Backend::QtWebEngine);
    // Restored before the checks, so that a failing one cannot leave the changed value behind for
    // other tests.
    if (flags.isNull())
        qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    else
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    EXPECT_FALSE(qEnvironmentVariableIsSet("TARN_TEST_FOO"));
    EXPECT_EQ(qgetenv("TARN_TEST_BAR"), "new");
    EXPECT_EQ(qgetenv("QT_WEBENGINE_DISABLE_NOUVEAU_WORKAROUND"), "1");
    // Removed before the ASSERT below, which would end the test early on failure and skip any
    // cleanup after it.
    qunsetenv("QT_WEBENGINE_DISABLE_NOUVEAU_WORKAROUND");
    qunsetenv("TARN_TEST_BAR");
    // Exactly one warning is expected, so the changes from qt.environ must not log any. The check
    // also protects the first() call that follows.
    ASSERT_EQ(capture.messages().size(), 1);
    EXPECT_TRUE(capture.messages().first().startsWith(
        "You have QTWEBENGINE_CHROMIUM_FLAGS='--foo' set in your environment. This is currently unsupported"))
        << capture.messages().first().toStdString();
}

}  // namespace tarn::test_qtargs
