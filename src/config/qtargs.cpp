/*
 * Works out the arguments and environment variables that Qt and Chromium read at startup, from the
 * config, the command line and the installed versions. The facts about the machine are gathered
 * once into a struct, and the functions that decide take them as parameters. Arguments are first
 * collected as given; for QtWebEngine, the feature and blink-settings flags are then taken out and
 * merged with the computed ones. Dark mode picks a variant by version and returns switches made of
 * key and value pairs. Environment changes are listed first and then applied in order, and both
 * results are needed before the Qt application object is created.
 */
#include "config/qtargs.h"

#include "config/config.h"
#include "utils/log.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QVariant>

#include <algorithm>
#include <functional>

namespace tarn::qtargs {

namespace qtargs_detail {

// The upper bound is excluded: with 5.14 and 5.15.2 as limits, 5.15.1 is inside and 5.15.2 is not.
bool in_range(const VersionNumber &version, const VersionNumber &low, const VersionNumber &high)
{
    return version >= low && version < high;
}

// The switch table compares against these texts, so booleans must come out as "true" and "false".
QString text_of(const QVariant &value)
{
    if (value.userType() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.userType() == QMetaType::Double || value.userType() == QMetaType::Float) {
        // Uses the fewest digits that read back as the same number, then marks whole numbers as
        // floating point: 1.0 gives "1" and becomes "1.0", while 0.5 and 1e+20 stay as they are.
        // Integers skip this branch and keep no decimal point.
        QString text = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        if (!text.contains('.') && !text.contains('e') && !text.contains("inf") &&
            !text.contains("nan"))
            text += QStringLiteral(".0");
        return text;
    }
    return value.toString();
}

// One option whose value maps to one switch or none.
struct OptionSwitches
{
    // The full option name; its value goes through text_of before map sees it.
    QString option;
    // The switch for the value, or empty for none.
    std::function<QString(const QString &value, const VersionNumber &webengine)> map;
};

QString table_switch(const QString &value, std::initializer_list<std::pair<const char *, const char *>> table)
{
    for (const auto &entry : table) {
        if (value == QLatin1String(entry.first))
            return QString::fromLatin1(entry.second);
    }
    // A value without an entry yields an empty string, which webengine_args takes as no switch.
    return QString();
}

// Sorted by option name: the switches come in that order.
const QVector<OptionSwitches> &option_switches()
{
    static const QVector<OptionSwitches> table = [] {
        QVector<OptionSwitches> list = {
            {QStringLiteral("colors.webpage.preferred_color_scheme"),
             [](const QString &value, const VersionNumber &webengine) {
                 // From 5.15.2 on the scheme travels as preferredColorScheme in the blink settings
                 // instead, see darkmode_detail::preferred_color_scheme.
                 if (!in_range(webengine, VersionNumber{5, 14}, VersionNumber{5, 15, 2}))
                     return QString();
                 return value == QLatin1String("dark") ? QStringLiteral("--force-dark-mode") : QString();
             }},
            {QStringLiteral("content.canvas_reading"),
             [](const QString &value, const VersionNumber &) {
                 // Chromium allows canvas reading by default, so only turning it off needs a
                 // switch.
                 return value == QLatin1String("false") ? QStringLiteral("--disable-reading-from-canvas")
                                                        : QString();
             }},
            {QStringLiteral("content.headers.referer"),
             [](const QString &value, const VersionNumber &webengine) {
                 // From 5.14 on, feature_switches asks for the same behaviour with the
                 // ReducedReferrerGranularity feature, so a given version gets one form or the
                 // other.
                 if (value == QLatin1String("same-domain")) {
                     return webengine >= VersionNumber{5, 14}
                                ? QString()
                                : QStringLiteral("--reduced-referrer-granularity");
                 }
                 if (value == QLatin1String("never")) {
                     // From 5.12.4 the request interceptor removes the header,
                     // except on 5.13 where that does not work.
                     const bool interceptor_works =
                         webengine >= VersionNumber{5, 12, 4} &&
                         webengine.strip_patch() != VersionNumber{5, 13};
                     // So 5.12.4 and 5.14 add nothing, while 5.12.3 and 5.13.1 get the switch.
                     return interceptor_works ? QString() : QStringLiteral("--no-referrers");
                 }
                 return QString();
             }},
            {QStringLiteral("content.prefers_reduced_motion"),
             [](const QString &value, const VersionNumber &) {
                 return value == QLatin1String("true") ? QStringLiteral("--force-prefers-reduced-motion")
                                                       : QString();
             }},
            {QStringLiteral("content.webrtc_ip_handling_policy"),
             [](const QString &value, const VersionNumber &) {
                 // The option spells its values with hyphens and Chromium expects underscores,
                 // hence the full mapping.
                 return table_switch(
                     value,
                     {{"default-public-and-private-interfaces",
                       "--force-webrtc-ip-handling-policy=default_public_and_private_interfaces"},
                      {"default-public-interface-only",
                       "--force-webrtc-ip-handling-policy=default_public_interface_only"},
                      {"disable-non-proxied-udp",
                       "--force-webrtc-ip-handling-policy=disable_non_proxied_udp"}});
             }},
            {QStringLiteral("qt.force_software_rendering"),
             [](const QString &value, const VersionNumber &) {
                 // The other rendering values are handled through environment variables in
                 // envvar_changes.
                 return table_switch(value, {{"chromium", "--disable-gpu"}});
             }},
            {QStringLiteral("qt.low_end_device_mode"),
             [](const QString &value, const VersionNumber &) {
                 // Any other value passes no switch and leaves the decision to Chromium.
                 return table_switch(value, {{"always", "--enable-low-end-device-mode"},
                                             {"never", "--disable-low-end-device-mode"}});
             }},
            {QStringLiteral("qt.process_model"),
             [](const QString &value, const VersionNumber &) {
                 return table_switch(value, {{"process-per-site", "--process-per-site"},
                                             {"single-process", "--single-process"}});
             }},
        };
        // Sorting here means a new entry can be added anywhere in the list without changing the
        // promised order.
        std::sort(list.begin(), list.end(), [](const OptionSwitches &a, const OptionSwitches &b) {
            return a.option < b.option;
        });
        return list;
    }();
    return table;
}

// Chromium keeps just the last value of a repeated switch, so these flags have to be merged with
// the computed ones instead of passed next to them. The equals sign belongs to the prefix: a bare
// "--enable-features" is not matched.
bool is_special_flag(const QString &argument)
{
    return argument.startsWith(QLatin1String("--enable-features=")) ||
           argument.startsWith(QLatin1String("--disable-features=")) ||
           argument.startsWith(QLatin1String("--blink-settings="));
}

QStringList features_from(const QStringList &special_flags, const QString &prefix)
{
    QStringList features;
    for (const QString &flag : special_flags) {
        // Given "--enable-features=A,,B" and "--enable-features=C", the result is A, B, C:
        // repeated flags add up and empty names are dropped.
        if (flag.startsWith(prefix))
            features += flag.mid(prefix.size()).split(',', Qt::SkipEmptyParts);
    }
    return features;
}

QStringList feature_switches(const config::Config &config, const Inputs &inputs,
                             const QStringList &special_flags)
{
    // The versions must be present here; qt_args returns early when they are not.
    const VersionNumber &webengine = inputs.versions->webengine;
    // The user's own features go first and the computed ones are added behind them, so both end up
    // in one switch.
    QStringList enabled = features_from(special_flags, QStringLiteral("--enable-features="));
    QStringList disabled = features_from(special_flags, QStringLiteral("--disable-features="));
    // Lets WebRTC capture the screen through PipeWire, which screen sharing under Wayland relies
    // on.
    if (inputs.is_linux && webengine >= VersionNumber{5, 15, 1})
        enabled << QStringLiteral("WebRTCPipeWireCapturer");
    if (!inputs.is_macos && config.get(QStringLiteral("scrolling.bar")).toString() == QLatin1String("overlay"))
        enabled << QStringLiteral("OverlayScrollbar");
    if (webengine >= VersionNumber{5, 14} &&
        config.get(QStringLiteral("content.headers.referer")).toString() == QLatin1String("same-domain"))
        enabled << QStringLiteral("ReducedReferrerGranularity");
    // An exact match, so 5.15.1 and 5.15.3 keep the feature.
    if (webengine == VersionNumber{5, 15, 2})
        disabled << QStringLiteral("InstalledApp");
    // Chromium handles media keys by default, so only a false value needs an entry.
    if (!config.get(QStringLiteral("input.media_keys")).toBool())
        disabled << QStringLiteral("HardwareMediaKeyHandling");

    // An empty list adds no switch at all.
    QStringList switches;
    if (!enabled.isEmpty())
        switches << QStringLiteral("--enable-features=") + enabled.join(',');
    if (!disabled.isEmpty())
        switches << QStringLiteral("--disable-features=") + disabled.join(',');
    return switches;
}

// The special flags were taken out of the argument list by qt_args and come back only through
// darkmode::settings and feature_switches. Leaving out either call would silently drop flags the
// user gave.
QStringList webengine_args(const app::Args &args, const config::Config &config, const Inputs &inputs,
                           const QStringList &special_flags)
{
    const VersionNumber &webengine = inputs.versions->webengine;
    const bool stack = args.debug_flags.contains(QStringLiteral("stack"));
    QStringList result;
    // Covers the 5.14 releases only, since 5.15 is the excluded end.
    if (in_range(webengine, VersionNumber{5, 14}, VersionNumber{5, 15}))
        result << QStringLiteral("--disable-shared-workers");
    // The default turns around at 5.12.3: older versions print stack traces unless told not to,
    // later ones only when asked. With the debug flag, 5.13 gets the enabling switch and 5.12.2
    // gets nothing; without it, 5.13 gets nothing and 5.12.2 the disabling one.
    if (webengine >= VersionNumber{5, 12, 3}) {
        if (stack)
            result << QStringLiteral("--enable-in-process-stack-traces");
    } else if (!stack) {
        result << QStringLiteral("--disable-in-process-stack-traces");
    }

    const std::optional<QString> lang = lang_override(
        config.get(QStringLiteral("qt.workarounds.locale")).toBool(), webengine, inputs.is_linux,
        webengine_locales_dir(inputs.translations_dir, inputs.is_flatpak), inputs.locale_name);
    if (lang)
        result << QStringLiteral("--lang=") + *lang;

    // The second switch raises the verbosity of the log that the first turns on.
    if (args.debug_flags.contains(QStringLiteral("chromium")))
        result << QStringLiteral("--enable-logging") << QStringLiteral("--v=1");
    // Makes a renderer process wait at startup so that a debugger can be attached to it.
    if (args.debug_flags.contains(QStringLiteral("wait-renderer-process")))
        result << QStringLiteral("--renderer-startup-dialog");

    const darkmode::Switches dark =
        darkmode::settings(*inputs.versions, special_flags, config, inputs.darkmode_variant);
    // One switch holds all pairs of its name: blink-settings with a=1 and b=2 becomes
    // "--blink-settings=a=1,b=2".
    for (const auto &entry : dark) {
        QStringList pairs;
        for (const auto &pair : entry.second)
            pairs << pair.first + '=' + pair.second;
        // Both texts are filled in by one call, so a "%2" inside a name or value is not taken for
        // a placeholder.
        result << QStringLiteral("--%1=%2").arg(entry.first, pairs.join(','));
    }

    result += feature_switches(config, inputs, special_flags);

    for (const OptionSwitches &entry : option_switches()) {
        const QString value = text_of(config.get(entry.option));
        const QString flag = entry.map(value, webengine);
        if (!flag.isEmpty())
            result << flag;
    }
    return result;
}

}  // namespace qtargs_detail

// ---------------------------------------------------------------- arguments

Inputs Inputs::current(usertypes::Backend backend)
{
    Inputs inputs;
    inputs.backend = backend;
    // Other backends leave the versions unset. The query is told to avoid initialisation because
    // the arguments that depend on its answer must be ready before the engine starts.
    if (backend == usertypes::Backend::QtWebEngine)
        inputs.versions = versioninfo::qtwebengine_versions(/*avoid_init=*/true);
#ifdef Q_OS_LINUX
    // The platform becomes plain data here, and the later code tests these fields instead of the
    // preprocessor.
    inputs.is_linux = true;
#else
    inputs.is_linux = false;
#endif
#ifdef Q_OS_MACOS
    inputs.is_macos = true;
#else
    inputs.is_macos = false;
#endif
    inputs.translations_dir = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    inputs.is_flatpak = versioninfo::is_flatpak();
    // This form uses hyphens, as in "de-CH", which matches the names of the pak files and the
    // tests in pak_locale_name.
    inputs.locale_name = QLocale().bcp47Name();
    // Empty when the variable is unset, and then the version alone decides the variant.
    inputs.darkmode_variant = qEnvironmentVariable("TARN_DARKMODE_VARIANT");
    return inputs;
}

QStringList qt_args(const app::Args &args, const QString &argv0, const config::Config &config,
                    const Inputs &inputs)
{
    // Qt expects the program name as the first element. Behind it come the command line's flags,
    // its flags with values, and last the entries of qt.args.
    QStringList argv{argv0};
    for (const QString &flag : args.qt_flag)
        argv << QStringLiteral("--") + flag;
    // Name and value stay two separate elements, not one joined with an equals sign.
    for (const auto &pair : args.qt_arg)
        argv << QStringLiteral("--") + pair.first << pair.second;
    // The entries are stored without leading dashes: "disable-gpu" becomes "--disable-gpu".
    for (const QVariant &entry : config.get(QStringLiteral("qt.args")).toList())
        argv << QStringLiteral("--") + entry.toString();

    // On this early return and the next one, nothing is filtered, so feature flags stay where they
    // were given.
    if (inputs.backend != usertypes::Backend::QtWebEngine)
        return argv;
    if (!inputs.versions) {
        TLOG_DEBUG(log::init(), QStringLiteral("QtWebEngine requested, but unavailable..."));
        return argv;
    }

    // Takes the mergeable flags out and keeps the order of the rest. On Linux with 5.15.1, an
    // entry "enable-features=A" leaves the list here and returns at the end as part of one switch
    // that starts "--enable-features=A,WebRTCPipeWireCapturer".
    QStringList special_flags;
    QStringList result;
    for (const QString &argument : argv) {
        if (qtargs_detail::is_special_flag(argument))
            special_flags << argument;
        else
            result << argument;
    }
    result += qtargs_detail::webengine_args(args, config, inputs, special_flags);
    return result;
}

// ---------------------------------------------------------------- locale workaround

QString pak_locale_name(const QString &locale_name)
{
    // Meant for names that have no pak of their own, which lang_override checks first; "pt-BR"
    // passed in here would come out as "pt-PT". Exact names are tested before the prefixes that
    // also cover them, so "en-PH" gives "en-US" while "en-AU" gives "en-GB".
    if (locale_name == QLatin1String("en") || locale_name == QLatin1String("en-PH") ||
        locale_name == QLatin1String("en-LR"))
        return QStringLiteral("en-US");
    if (locale_name.startsWith(QLatin1String("en-")))
        return QStringLiteral("en-GB");
    if (locale_name.startsWith(QLatin1String("es-")))
        return QStringLiteral("es-419");
    if (locale_name == QLatin1String("pt"))
        return QStringLiteral("pt-BR");
    if (locale_name.startsWith(QLatin1String("pt-")))
        return QStringLiteral("pt-PT");
    // Has to come before the general zh test, which would turn both into "zh-CN".
    if (locale_name == QLatin1String("zh-HK") || locale_name == QLatin1String("zh-MO"))
        return QStringLiteral("zh-TW");
    if (locale_name == QLatin1String("zh") || locale_name.startsWith(QLatin1String("zh-")))
        return QStringLiteral("zh-CN");
    // Keeps just the language part: "de-CH" gives "de", and a name without a hyphen is returned
    // unchanged.
    return locale_name.section('-', 0, 0);
}

QString webengine_locales_dir(const QString &translations_dir, bool is_flatpak)
{
    // Under Flatpak the fixed path is used and the given directory is ignored.
    const QString base = is_flatpak ? QStringLiteral("/app/translations") : translations_dir;
    return QDir(base).filePath(QStringLiteral("qtwebengine_locales"));
}

std::optional<QString> lang_override(bool enabled, const VersionNumber &webengine, bool is_linux,
                                     const QString &locales_dir, const QString &locale_name)
{
    // The workaround is for 5.15.3 on Linux alone. Testing this first keeps every other setup from
    // touching the disk.
    if (!enabled || webengine != VersionNumber{5, 15, 3} || !is_linux)
        return std::nullopt;
    // Without the directory there is no telling which paks exist, so the language is left alone.
    if (!QFileInfo(locales_dir).isDir()) {
        TLOG_DEBUG(log::init(), QStringLiteral("%1 not found, skipping workaround!").arg(locales_dir));
        return std::nullopt;
    }
    const QDir dir(locales_dir);
    const QString own = dir.filePath(locale_name + QStringLiteral(".pak"));
    // With a pak for the exact locale, the engine needs no help.
    if (QFileInfo::exists(own)) {
        TLOG_DEBUG(log::init(), QStringLiteral("Found %1, skipping workaround").arg(own));
        return std::nullopt;
    }
    // For "de-CH" without a pak of its own, "de" is tried, and if de.pak exists the result is
    // "de".
    const QString mapped = pak_locale_name(locale_name);
    const QString mapped_file = dir.filePath(mapped + QStringLiteral(".pak"));
    if (QFileInfo::exists(mapped_file)) {
        TLOG_DEBUG(log::init(), QStringLiteral("Found %1, applying workaround").arg(mapped_file));
        return mapped;
    }
    TLOG_DEBUG(log::init(), QStringLiteral("Can't find pak in %1 for %2 or %3")
                                .arg(locales_dir, locale_name, mapped));
    // The last resort is returned without checking that its pak exists.
    return QStringLiteral("en-US");
}

// ---------------------------------------------------------------- environment

QVector<EnvChange> envvar_changes(const config::Config &config, usertypes::Backend backend,
                                  const VersionNumber &running_qt)
{
    // Only lists the changes and leaves the environment alone; init_envvars applies them from
    // first to last. When a name occurs twice the later change wins, which lets qt.environ at the
    // end override everything before it.
    QVector<EnvChange> changes;
    const auto set = [&changes](const char *name, const QByteArray &value) {
        changes.append({QByteArray(name), value});
    };
    // These values are exclusive, and any other one adds no change. For "chromium" the variable
    // goes together with the --disable-gpu switch from the option table.
    if (backend == usertypes::Backend::QtWebEngine) {
        const QString software = config.get(QStringLiteral("qt.force_software_rendering")).toString();
        if (software == QLatin1String("software-opengl"))
            set("QT_XCB_FORCE_SOFTWARE_OPENGL", "1");
        else if (software == QLatin1String("qt-quick"))
            set("QT_QUICK_BACKEND", "software");
        else if (software == QLatin1String("chromium"))
            set("QT_WEBENGINE_DISABLE_NOUVEAU_WORKAROUND", "1");
    }
    const QVariant platform = config.get(QStringLiteral("qt.force_platform"));
    // A null option adds no change, so a value inherited from the environment stays in force.
    if (!platform.isNull())
        set("QT_QPA_PLATFORM", platform.toString().toLocal8Bit());
    const QVariant theme = config.get(QStringLiteral("qt.force_platformtheme"));
    if (!theme.isNull())
        set("QT_QPA_PLATFORMTHEME", theme.toString().toLocal8Bit());
    // A false value adds nothing and does not unset a variable that is already there.
    if (config.get(QStringLiteral("window.hide_decoration")).toBool())
        set("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    if (config.get(QStringLiteral("qt.highdpi")).toBool()) {
        // Qt 5.14 introduced the newer variable; earlier versions know only the older one.
        if (running_qt >= VersionNumber{5, 14})
            set("QT_ENABLE_HIGHDPI_SCALING", "1");
        else
            set("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
    }
    const QVariantMap environ = config.get(QStringLiteral("qt.environ")).toMap();
    // The map is sorted by name, so the changes come in that order and not in the order the user
    // wrote.
    for (auto it = environ.cbegin(); it != environ.cend(); ++it) {
        // Such a name cannot be set, and would change another variable.
        if (it.key().isEmpty() || it.key().contains('=') || it.key().contains(QChar(0))) {
            TLOG_WARNING(log::init(), QStringLiteral("Ignoring qt.environ entry with invalid name '%1'").arg(it.key()));
            continue;
        }
        // Null and empty differ: null removes the variable, while an empty string sets it to an
        // empty value.
        if (it.value().isNull())
            changes.append({it.key().toLocal8Bit(), std::nullopt});
        else
            changes.append({it.key().toLocal8Bit(), it.value().toString().toLocal8Bit()});
    }
    return changes;
}

void init_envvars(const config::Config &config, usertypes::Backend backend)
{
    // Only warns and leaves the variable set. The test runs before the changes below, so it sees
    // the inherited environment and not what qt.environ adds.
    if (backend == usertypes::Backend::QtWebEngine && qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
        TLOG_WARNING(log::init(),
                     QStringLiteral("You have QTWEBENGINE_CHROMIUM_FLAGS='%1' set in your environment. "
                                    "This is currently unsupported and interferes with tarnwick's own "
                                    "flag handling (including workarounds for certain crashes). "
                                    "Consider using the qt.args tarnwick setting instead.")
                         .arg(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")));
    }
    // qVersion gives the version of the Qt library loaded at run time, which can be newer than the
    // one the program was built with.
    const VersionNumber running_qt = VersionNumber::parse(QString::fromLatin1(qVersion()));
    for (const EnvChange &change : envvar_changes(config, backend, running_qt)) {
        if (change.value)
            qputenv(change.name.constData(), *change.value);
        else
            qunsetenv(change.name.constData());
    }
}

// ---------------------------------------------------------------- dark mode

namespace darkmode {

namespace darkmode_detail {

// Tells value_text how to turn the option's value into the text Chromium reads.
enum class Kind { boolean, algorithm, image_policy, page_policy, number };

// One dark mode option and the key it is passed under. The order in a definition's list is the
// order of the pairs in the switch.
struct Setting
{
    const char *option;  // below colors.webpage.darkmode.
    // Written directly behind the definition's prefix, and may be empty.
    const char *key;
    Kind kind;
};

// How one variant spells its dark mode settings; an option that is not listed has no effect with
// that variant.
struct Definition
{
    // Goes in front of every key, including that of `enabled`.
    QString prefix;
    QVector<Setting> settings;
    // Options passed even when the user has not set them, with their default value.
    QStringList mandatory;
    // The switch of every setting but `enabled`, which goes to blink-settings.
    QString other_switch = QStringLiteral("blink-settings");
};

// Shared by the variants for 5.15.0 to 5.15.2, which differ in the prefix and in what is
// mandatory.
const QVector<Setting> &settings_515_0()
{
    static const QVector<Setting> settings = {
        {"enabled", "Enabled", Kind::boolean},
        {"algorithm", "InversionAlgorithm", Kind::algorithm},
        {"policy.images", "ImagePolicy", Kind::image_policy},
        {"contrast", "Contrast", Kind::number},
        {"grayscale.all", "Grayscale", Kind::boolean},
        {"policy.page", "PagePolicy", Kind::page_policy},
        {"threshold.text", "TextBrightnessThreshold", Kind::number},
        {"threshold.background", "BackgroundBrightnessThreshold", Kind::number},
        {"grayscale.images", "ImageGrayscale", Kind::number},
    };
    return settings;
}

Definition definition(Variant variant)
{
    const QStringList enabled_images = {QStringLiteral("enabled"), QStringLiteral("policy.images")};
    const QStringList algorithm_images = {QStringLiteral("algorithm"), QStringLiteral("policy.images")};
    switch (variant) {
    // The one variant that spreads over two switches. The prefix would apply to both, so it stays
    // empty and the key for `enabled` is written out in full.
    case Variant::qt_515_3:
        return Definition{QString(),
                          {
                              {"enabled", "forceDarkModeEnabled", Kind::boolean},
                              {"algorithm", "InversionAlgorithm", Kind::algorithm},
                              {"policy.images", "ImagePolicy", Kind::image_policy},
                              {"contrast", "ContrastPercent", Kind::number},
                              {"grayscale.all", "IsGrayScale", Kind::boolean},
                              {"threshold.text", "TextBrightnessThreshold", Kind::number},
                              {"threshold.background", "BackgroundBrightnessThreshold", Kind::number},
                              {"grayscale.images", "ImageGrayScalePercent", Kind::number},
                          },
                          enabled_images,
                          QStringLiteral("dark-mode-settings")};
    case Variant::qt_515_2:
        // Prefix and key join to names such as "forceDarkModeEnabled"; the next two variants give
        // "darkModeEnabled".
        return Definition{QStringLiteral("forceDarkMode"), settings_515_0(), enabled_images};
    case Variant::qt_515_1:
        return Definition{QStringLiteral("darkMode"), settings_515_0(), enabled_images};
    // The image policy is not mandatory here, so it is passed only when the user has set it.
    case Variant::qt_515_0:
        return Definition{QStringLiteral("darkMode"), settings_515_0(), {QStringLiteral("enabled")}};
    // Has no entry for `enabled`: the mandatory algorithm turns dark mode on. Its key is empty, so
    // the pair is named by the prefix alone, as in "darkMode=4".
    case Variant::qt_514:
        return Definition{QStringLiteral("darkMode"),
                          {
                              {"algorithm", "", Kind::algorithm},
                              {"policy.images", "ImagePolicy", Kind::image_policy},
                              {"contrast", "Contrast", Kind::number},
                              {"grayscale.all", "Grayscale", Kind::boolean},
                              {"policy.page", "PagePolicy", Kind::page_policy},
                              {"threshold.text", "TextBrightnessThreshold", Kind::number},
                              {"threshold.background", "BackgroundBrightnessThreshold", Kind::number},
                              {"grayscale.images", "ImageGrayscale", Kind::number},
                          },
                          algorithm_images};
    // Knows only four settings, so the thresholds and the page policy are not passed. The
    // algorithm appears as "highContrastMode".
    case Variant::qt_511_to_513:
        return Definition{QStringLiteral("highContrast"),
                          {
                              {"algorithm", "Mode", Kind::algorithm},
                              {"policy.images", "ImagePolicy", Kind::image_policy},
                              {"contrast", "Contrast", Kind::number},
                              {"grayscale.all", "Grayscale", Kind::boolean},
                          },
                          algorithm_images};
    }
    // Lies behind a switch that covers the named variants; an empty definition would add no
    // settings.
    return Definition{};
}

// The same name has different numbers in different variants: "lightness-hsl" is 2 for qt_515_3 and
// 3 for the others. Any name besides the two tested here gets the last number of its branch.
QString algorithm_value(Variant variant, const QString &value)
{
    const bool brightness = value == QLatin1String("brightness-rgb");
    const bool hsl = value == QLatin1String("lightness-hsl");
    switch (variant) {
    // This variant has no number of its own for HSL, so everything but brightness-rgb gives 3.
    case Variant::qt_511_to_513:
        return brightness ? QStringLiteral("2") : QStringLiteral("3");
    case Variant::qt_515_3:
        return brightness ? QStringLiteral("1") : hsl ? QStringLiteral("2") : QStringLiteral("3");
    default:
        return brightness ? QStringLiteral("2") : hsl ? QStringLiteral("3") : QStringLiteral("4");
    }
}

QString value_text(Variant variant, Kind kind, const QVariant &value)
{
    const QString text = value.toString();
    switch (kind) {
    case Kind::boolean:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::algorithm:
        return algorithm_value(variant, text);
    // Anything but "always" and "never" falls to 2, and "smart" is one such value.
    case Kind::image_policy:
        return text == QLatin1String("always")  ? QStringLiteral("0")
               : text == QLatin1String("never") ? QStringLiteral("1")
                                                : QStringLiteral("2");
    // Only two outcomes here: every value except "always" gives 1.
    case Kind::page_policy:
        return text == QLatin1String("always") ? QStringLiteral("0") : QStringLiteral("1");
    case Kind::number:
        // Keeps the decimal point of floating point values, so a contrast of 0.0 is passed as
        // "0.0" and not "0".
        return qtargs_detail::text_of(value);
    }
    return text;
}

// Finds the pairs of a switch or adds an empty list at the end, so switches keep the order of
// first use. The returned reference is good only until the next switch is added, because the
// vector may then move its elements; callers append to it at once.
Pairs &pairs_of(Switches &switches, const QString &name)
{
    for (auto &entry : switches) {
        if (entry.first == name)
            return entry.second;
    }
    switches.append({name, Pairs()});
    return switches.last().second;
}

// The preferredColorScheme value for the user-set scheme (null when not
// set), or empty for none.
QString preferred_color_scheme(Variant variant, const QVariant &user_value)
{
    const QString scheme = usertypes::is_unset(user_value) ? QString() : user_value.toString();
    // This variant gets a value in every case, and an unset scheme counts as not dark: 2.
    if (variant == Variant::qt_515_2)
        return scheme == QLatin1String("dark") ? QStringLiteral("1") : QStringLiteral("2");
    // The numbers differ from the variant above: dark is 0 here and 1 there. An unset or other
    // scheme passes nothing.
    if (variant == Variant::qt_515_3) {
        if (scheme == QLatin1String("dark"))
            return QStringLiteral("0");
        if (scheme == QLatin1String("light"))
            return QStringLiteral("1");
    }
    return QString();
}

}  // namespace darkmode_detail

// The names serve the log and are also what TARN_DARKMODE_VARIANT accepts, so renaming one changes
// what users have to write.
QString variant_name(Variant variant)
{
    switch (variant) {
    case Variant::qt_515_3:
        return QStringLiteral("qt_515_3");
    case Variant::qt_515_2:
        return QStringLiteral("qt_515_2");
    case Variant::qt_515_1:
        return QStringLiteral("qt_515_1");
    case Variant::qt_515_0:
        return QStringLiteral("qt_515_0");
    case Variant::qt_514:
        return QStringLiteral("qt_514");
    case Variant::qt_511_to_513:
        return QStringLiteral("qt_511_to_513");
    }
    return QString();
}

std::optional<Variant> variant_from_name(const QString &name)
{
    // Comparing through variant_name keeps both directions in step. A new variant must be added to
    // this list too, or it cannot be chosen by name. The match is case-sensitive.
    for (Variant each : {Variant::qt_515_3, Variant::qt_515_2, Variant::qt_515_1, Variant::qt_515_0,
                         Variant::qt_514, Variant::qt_511_to_513}) {
        if (variant_name(each) == name)
            return each;
    }
    return std::nullopt;
}

std::optional<Variant> variant(const versioninfo::WebEngineVersions &versions, const QString &override_name)
{
    // A valid name wins whatever the version is. An invalid one is reported, and the version
    // decides as if none had been given.
    if (!override_name.isEmpty()) {
        if (const std::optional<Variant> chosen = variant_from_name(override_name))
            return chosen;
        TLOG_WARNING(log::init(), QStringLiteral("Ignoring invalid TARN_DARKMODE_VARIANT=%1").arg(override_name));
    }
    const VersionNumber &webengine = versions.webengine;
    // A 5.15.2 that runs on Chromium 87 takes the settings of 5.15.3, which has that same base.
    // The test must precede the general one for 5.15.2.
    if (webengine == VersionNumber{5, 15, 2} && versions.chromium_major() == 87)
        return Variant::qt_515_3;
    // The tests run from newest to oldest and the first match wins, so their order matters: 5.15.1
    // fails this one and the next and ends at qt_515_1. Versions above 5.15.3 stop here as well.
    if (webengine >= VersionNumber{5, 15, 3})
        return Variant::qt_515_3;
    if (webengine >= VersionNumber{5, 15, 2})
        return Variant::qt_515_2;
    if (webengine >= VersionNumber{5, 15, 1})
        return Variant::qt_515_1;
    if (webengine >= VersionNumber{5, 15})
        return Variant::qt_515_0;
    if (webengine >= VersionNumber{5, 14})
        return Variant::qt_514;
    if (webengine >= VersionNumber{5, 11})
        return Variant::qt_511_to_513;
    // Below 5.11 there is no variant and no dark mode setting is passed.
    return std::nullopt;
}

Switches settings(const versioninfo::WebEngineVersions &versions, const QStringList &special_flags,
                  const config::Config &config, const QString &override_name)
{
    using namespace darkmode_detail;
    Switches switches;
    const QString blink = QStringLiteral("blink-settings");
    const QString blink_prefix = QStringLiteral("--blink-settings=");
    // The user's blink settings are collected before anything can return, because qt_args has
    // removed them from the arguments and this result is their only way back.
    for (const QString &flag : special_flags) {
        if (!flag.startsWith(blink_prefix))
            continue;
        for (const QString &pair : flag.mid(blink_prefix.size()).split(',', Qt::SkipEmptyParts)) {
            // Splits at the first equals sign, so "a=b=c" gives "a" and "b=c". A pair without one
            // gets an empty value.
            const int equals = pair.indexOf('=');
            pairs_of(switches, blink).append(equals < 0 ? qMakePair(pair, QString())
                                                        : qMakePair(pair.left(equals), pair.mid(equals + 1)));
        }
    }

    const std::optional<Variant> chosen = variant(versions, override_name);
    if (!chosen)
        return switches;
    TLOG_DEBUG(log::init(), QStringLiteral("Darkmode variant: %1").arg(variant_name(*chosen)));

    // Without the fallback, a scheme the user never set can be told from one set to the default.
    // This happens before the check of darkmode.enabled because the scheme applies even when dark
    // mode is off.
    const QString scheme = preferred_color_scheme(
        *chosen, config.get_obj(QStringLiteral("colors.webpage.preferred_color_scheme"), std::nullopt,
                                /*fallback=*/false));
    if (!scheme.isEmpty())
        pairs_of(switches, blink).append({QStringLiteral("preferredColorScheme"), scheme});

    if (!config.get(QStringLiteral("colors.webpage.darkmode.enabled")).toBool())
        return switches;

    const Definition def = definition(*chosen);
    for (const Setting &setting : def.settings) {
        const QString name = QString::fromLatin1(setting.option);
        const QString option = QStringLiteral("colors.webpage.darkmode.") + name;
        const bool mandatory = def.mandatory.contains(name);
        // A mandatory option falls back to its default and is passed. Any other comes back unset
        // unless the user changed it, and is then skipped, so Chromium's own default applies.
        const QVariant value = config.get(option, std::nullopt, /*fallback=*/mandatory);
        if (usertypes::is_unset(value))
            continue;
        // Other variants pass "smart" on as 2; here the key is left out altogether.
        if (*chosen == Variant::qt_515_0 && name == QLatin1String("policy.images") &&
            value.toString() == QLatin1String("smart")) {
            TLOG_WARNING(log::init(), QStringLiteral("Ignoring colors.webpage.darkmode.policy.images = "
                                                     "smart because of Qt 5.15.0 bug"));
            continue;
        }
        // With qt_515_3, forceDarkModeEnabled=true goes to blink-settings and InversionAlgorithm
        // to dark-mode-settings. For the other variants both names are the same, so all pairs join
        // the user's in one switch.
        const QString switch_name = name == QLatin1String("enabled") ? blink : def.other_switch;
        pairs_of(switches, switch_name)
            .append({def.prefix + QString::fromLatin1(setting.key), value_text(*chosen, setting.kind, value)});
    }
    return switches;
}

}  // namespace darkmode

}  // namespace tarn::qtargs
