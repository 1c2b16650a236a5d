/*
 * Carries configuration values into QtWebEngine: attributes, fonts and encoding into
 * QWebEngineSettings, and headers, cache, cookies and spell checking into the profiles. One shared
 * state holds the default and the private profile, a setter for each and a settings object that
 * writes to both. A profile is made on first request and fully set up before it is returned, and
 * from then on a single connection to the configuration passes changes on. The option tables serve
 * start-up, later changes and per-URL values alike. init() makes the profiles first and then adds
 * the program's own per-URL values to the configuration, so the configuration has to exist before
 * it runs.
 */
#include "browser/webengine/webenginesettings.h"

#include "browser/history.h"
#include "browser/webengine/webenginedownloads.h"
#include "browser/webengine/webview.h"
#include "config/config.h"
#include "config/configtypes_cache.h"
#include "config/configtypes_format.h"
#include "utils/log.h"
#include "utils/qtutils.h"
#include "utils/standarddir.h"
#include "utils/urlmatch.h"
#include "utils/usertypes.h"
#include "utils/utils.h"
#include "utils/versioninfo.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QWebEngineProfile>

#include <algorithm>
#include <climits>

namespace tarn::webenginesettings {

namespace webenginesettings_detail {

using Settings = QWebEngineSettings;

// The converter for options whose value already is the engine's flag.
bool identity(const QVariant &value)
{
    return value.toBool();
}

// The QPointers turn null when a profile is destroyed, so the code here tests them before use
// instead of being told about the deletion.
struct State
{
    // Filled by default_profile() or default_user_agent(), whichever runs first, and not changed
    // afterwards.
    std::optional<UserAgent> parsed_user_agent;
    QPointer<QWebEngineProfile> default_profile;
    QPointer<QWebEngineProfile> private_profile;
    std::unique_ptr<ProfileSetter> default_setter;
    std::unique_ptr<ProfileSetter> private_setter;
    WebEngineSettings global;
    // Kept after their first run, because a private profile made later has to go through them too.
    QVector<std::function<void(QWebEngineProfile *)>> profile_hooks;
    bool connected = false;
};

State &state()
{
    static State instance;
    return instance;
}

// Keyed by the format text rather than the URL, so sites that share a format share one entry.
configtypes::LruCache<QPair<QString, int>, QString> &user_agent_cache()
{
    static configtypes::LruCache<QPair<QString, int>, QString> cache(QStringLiteral("user agent cache"), 128);
    return cache;
}

// The target pointers belong to the profiles, so the list is built anew whenever a profile is made
// or replaced. A missing profile is left out.
void update_global_targets()
{
    State &s = state();
    QVector<QWebEngineSettings *> targets;
    if (s.default_profile)
        targets << s.default_profile->settings();
    if (s.private_profile)
        targets << s.private_profile->settings();
    s.global.set_targets(targets);
}

// The links the profile shows as visited follow the web history's
// deletions.
void follow_history(QWebEngineProfile *profile)
{
    // The history has to exist before the profile is made. Without one the profile is never
    // connected, as this runs once per profile.
    history::WebHistory *history = history::web_history();
    if (!history)
        return;
    // The profile is the receiver, so the connection ends with it and the handlers cannot run on a
    // destroyed profile.
    QObject::connect(history, &history::WebHistory::history_cleared, profile,
                     &QWebEngineProfile::clearAllVisitedLinks);
    QObject::connect(history, &history::WebHistory::url_cleared, profile,
                     [profile](const QUrl &url) { profile->clearVisitedLinks({url}); });
}

// An empty name stands for a change of everything: the shared settings are then written in full,
// and the setters match an empty name against all their options.
void on_option_changed(const QString &option)
{
    State &s = state();
    if (option.isEmpty())
        s.global.init_settings();
    else
        s.global.update_setting(option);
    // A setter is still null while its profile is being set up or was never requested. Such a
    // profile gets its values from set_up_profile() instead.
    for (ProfileSetter *setter : {s.default_setter.get(), s.private_setter.get()}) {
        if (setter && setter->profile())
            setter->update_setting(option);
    }
}

// Both profiles call this, but the first call wins. One connection is enough because the handler
// reaches both profiles through the state; a second would apply each change twice.
void connect_config(QObject *context)
{
    State &s = state();
    if (s.connected)
        return;
    s.connected = true;
    QObject::connect(&config::instance(), &config::Config::changed, context, &on_option_changed);
}

// The steps every profile goes through once.
std::unique_ptr<ProfileSetter> set_up_profile(QWebEngineProfile *profile)
{
    auto setter = std::make_unique<ProfileSetter>(profile);
    setter->init_profile();
    webengine::install_cookie_filter(profile);
    downloads::webengine_download_manager()->install(profile);
    follow_history(profile);
    // Hooks registered before this profile existed run now; on_profile_created() serves the
    // profiles that already exist at registration.
    for (const auto &hook : state().profile_hooks)
        hook(profile);
    // A temporary object with this profile as its one target. Going through the shared settings
    // would write the other profile's values again as well.
    WebEngineSettings(QVector<QWebEngineSettings *>{profile->settings()}).init_settings();
    return setter;
}

void prepare_engine()
{
    // The engine looks for dictionaries here (read when spell checking
    // starts, so before the first profile).
    qputenv("QTWEBENGINE_DICTIONARIES_PATH", QFile::encodeName(dictionary_dir()));
}

}  // namespace webenginesettings_detail

// ---------------------------------------------------------------- user agent

UserAgent UserAgent::parse(const QString &text)
{
    // Takes the text of the first pair of parentheses: "(X11; Linux x86_64)" gives "X11; Linux
    // x86_64". Without parentheses os_info stays empty.
    static const QRegularExpression os_info_re(QStringLiteral(R"(\(([^)]*)\))"));
    // Matches name/version pairs such as "Chrome/83.0.4103.122". A group like "(KHTML, like
    // Gecko)" has no slash and yields nothing.
    static const QRegularExpression pair_re(QStringLiteral(R"(([^\s/()]+)/([^\s()]+))"));
    UserAgent result;
    const QRegularExpressionMatch os_info = os_info_re.match(text);
    if (os_info.hasMatch())
        result.os_info = os_info.captured(1);
    QHash<QString, QString> versions;
    for (auto it = pair_re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // The first occurrence of a name counts; later ones with the same name are ignored.
        if (!versions.contains(match.captured(1)))
            versions.insert(match.captured(1), match.captured(2));
    }
    result.webkit_version = versions.value(QStringLiteral("AppleWebKit"));
    // "Chrome" is tested first and wins if "Version" is there as well. With neither, the text
    // cannot be used and parsing fails with a ValueError.
    if (versions.contains(QStringLiteral("Chrome"))) {
        result.upstream_browser_key = QStringLiteral("Chrome");
        result.qt_key = QStringLiteral("QtWebEngine");
    } else if (versions.contains(QStringLiteral("Version"))) {
        result.upstream_browser_key = QStringLiteral("Version");
        result.qt_key = QStringLiteral("Qt");
    } else {
        throw ValueError(QStringLiteral("Invalid upstream browser key: %1").arg(text));
    }
    result.upstream_browser_version = versions.value(result.upstream_browser_key);
    // A user agent without the Qt entry is still accepted; qt_version then keeps its initial
    // value.
    if (versions.contains(result.qt_key))
        result.qt_version = versions.value(result.qt_key);
    return result;
}

// Works before any profile exists by asking versioninfo for the text. Once default_profile() has
// stored its own result, that one is returned.
const UserAgent &default_user_agent()
{
    auto &s = webenginesettings_detail::state();
    if (!s.parsed_user_agent)
        s.parsed_user_agent = UserAgent::parse(versioninfo::engine_user_agent());
    return *s.parsed_user_agent;
}

QString user_agent(const std::optional<QUrl> &url)
{
    const QString format = config::instance().get(QStringLiteral("content.headers.user_agent"), url).toString();
    const auto key = qMakePair(format, static_cast<int>(usertypes::Backend::QtWebEngine));
    // The function captures nothing, so the result depends on the key and on data fixed for the
    // whole run. That is what makes it right to cache; adding anything that can change would need
    // a new part in the key.
    return webenginesettings_detail::user_agent_cache().get_or_compute(key, [](const auto &k) {
        const UserAgent &parsed = default_user_agent();
        configtypes::FormatArgs args;
        // These names are what a user agent format may contain. With the engine text
        // "Chrome/83.0.4103.122", the format "{upstream_browser_key}/{upstream_browser_version}"
        // gives that text again. The value of {qt_version} comes from the running Qt library and
        // not from the parsed user agent.
        args.named = {
            {QStringLiteral("os_info"), parsed.os_info},
            {QStringLiteral("webkit_version"), parsed.webkit_version},
            {QStringLiteral("qt_key"), parsed.qt_key},
            {QStringLiteral("qt_version"), QString::fromLatin1(qVersion())},
            {QStringLiteral("upstream_browser_key"), parsed.upstream_browser_key},
            {QStringLiteral("upstream_browser_version"), parsed.upstream_browser_version},
            {QStringLiteral("tarnwick_version"), versioninfo::program_version()},
        };
        return configtypes::format_braces(k.first, args);
    });
}

configtypes::CacheInfo user_agent_cache_info()
{
    return webenginesettings_detail::user_agent_cache().info();
}

// ---------------------------------------------------------------- settings

WebEngineSettings::WebEngineSettings(QVector<QWebEngineSettings *> targets) : m_targets(std::move(targets)) {}

const QHash<QString, AttributeInfo> &WebEngineSettings::attributes()
{
    using webenginesettings_detail::identity;
    using S = QWebEngineSettings;
    // Some entries do not copy the value. For desktop capture both true and "ask" switch the
    // attribute on. Autoplay is inverted, as the engine flag asks for a user gesture: true becomes
    // false. Favicons load for any value but "never". Converters are not called for unset values,
    // which set_attribute() handles first.
    static const QHash<QString, AttributeInfo> table = {
        {QStringLiteral("content.xss_auditing"), {{S::XSSAuditingEnabled}, identity}},
        {QStringLiteral("content.images"), {{S::AutoLoadImages}, identity}},
        {QStringLiteral("content.javascript.enabled"), {{S::JavascriptEnabled}, identity}},
        {QStringLiteral("content.javascript.can_open_tabs_automatically"), {{S::JavascriptCanOpenWindows}, identity}},
        {QStringLiteral("content.javascript.can_access_clipboard"), {{S::JavascriptCanAccessClipboard}, identity}},
        {QStringLiteral("content.plugins"), {{S::PluginsEnabled}, identity}},
        {QStringLiteral("content.hyperlink_auditing"), {{S::HyperlinkAuditingEnabled}, identity}},
        {QStringLiteral("content.local_content_can_access_remote_urls"),
         {{S::LocalContentCanAccessRemoteUrls}, identity}},
        {QStringLiteral("content.local_content_can_access_file_urls"), {{S::LocalContentCanAccessFileUrls}, identity}},
        {QStringLiteral("content.webgl"), {{S::WebGLEnabled}, identity}},
        {QStringLiteral("content.local_storage"), {{S::LocalStorageEnabled}, identity}},
        {QStringLiteral("content.desktop_capture"),
         {{S::ScreenCaptureEnabled},
          [](const QVariant &value) {
              // The question itself is asked by the permission handling.
              return value.userType() == QMetaType::Bool ? value.toBool()
                                                         : value.toString() == QLatin1String("ask");
          }}},
        {QStringLiteral("input.spatial_navigation"), {{S::SpatialNavigationEnabled}, identity}},
        {QStringLiteral("input.links_included_in_focus_chain"), {{S::LinksIncludedInFocusChain}, identity}},
        {QStringLiteral("scrolling.smooth"), {{S::ScrollAnimatorEnabled}, identity}},
        {QStringLiteral("content.print_element_backgrounds"), {{S::PrintElementBackgrounds}, identity}},
        {QStringLiteral("content.autoplay"),
         {{S::PlaybackRequiresUserGesture}, [](const QVariant &value) { return !value.toBool(); }}},
        {QStringLiteral("content.dns_prefetch"), {{S::DnsPrefetchEnabled}, identity}},
        {QStringLiteral("tabs.favicons.show"),
         {{S::AutoLoadIconsForPage}, [](const QVariant &value) { return value.toString() != QLatin1String("never"); }}},
    };
    return table;
}

const QHash<QString, QWebEngineSettings::FontSize> &WebEngineSettings::font_sizes()
{
    static const QHash<QString, QWebEngineSettings::FontSize> table = {
        {QStringLiteral("fonts.web.size.minimum"), QWebEngineSettings::MinimumFontSize},
        {QStringLiteral("fonts.web.size.minimum_logical"), QWebEngineSettings::MinimumLogicalFontSize},
        {QStringLiteral("fonts.web.size.default"), QWebEngineSettings::DefaultFontSize},
        {QStringLiteral("fonts.web.size.default_fixed"), QWebEngineSettings::DefaultFixedFontSize},
    };
    return table;
}

const QHash<QString, QWebEngineSettings::FontFamily> &WebEngineSettings::font_families()
{
    static const QHash<QString, QWebEngineSettings::FontFamily> table = {
        {QStringLiteral("fonts.web.family.standard"), QWebEngineSettings::StandardFont},
        {QStringLiteral("fonts.web.family.fixed"), QWebEngineSettings::FixedFont},
        {QStringLiteral("fonts.web.family.serif"), QWebEngineSettings::SerifFont},
        {QStringLiteral("fonts.web.family.sans_serif"), QWebEngineSettings::SansSerifFont},
        {QStringLiteral("fonts.web.family.cursive"), QWebEngineSettings::CursiveFont},
        {QStringLiteral("fonts.web.family.fantasy"), QWebEngineSettings::FantasyFont},
    };
    return table;
}

// Used when no family is configured. The standard and the serif family both take the default
// branch and get a serif hint.
QFont::StyleHint WebEngineSettings::font_style_hint(QWebEngineSettings::FontFamily family)
{
    switch (family) {
    case QWebEngineSettings::FixedFont:
        return QFont::Monospace;
    case QWebEngineSettings::SansSerifFont:
        return QFont::SansSerif;
    case QWebEngineSettings::CursiveFont:
        return QFont::Cursive;
    case QWebEngineSettings::FantasyFont:
        return QFont::Fantasy;
    default:
        return QFont::Serif;
    }
}

void WebEngineSettings::set_attribute(const QString &option, const QVariant &value)
{
    // The option has to be in the table, since the result of find() is used unchecked; apply()
    // tests this before calling.
    const AttributeInfo &info = attributes().find(option).value();
    for (QWebEngineSettings::WebAttribute attribute : info.attributes) {
        for (QWebEngineSettings *target : m_targets) {
            // Unset is not the same as false: it drops the value of this target, so that the
            // inherited one applies again.
            if (usertypes::is_unset(value))
                target->resetAttribute(attribute);
            else
                target->setAttribute(attribute, info.converter(value));
        }
    }
}

bool WebEngineSettings::test_attribute(const QString &option) const
{
    const auto it = attributes().find(option);
    if (it == attributes().end())
        throw ProgrammingError(QStringLiteral("%1 is no engine attribute").arg(option));
    if (m_targets.isEmpty())
        throw ProgrammingError(QStringLiteral("No engine settings to read"));
    // The first target speaks for the others, because the setters write the same value to each of
    // them.
    return m_targets.first()->testAttribute(it->attributes.first());
}

void WebEngineSettings::set_font_size(const QString &option, const QVariant &value)
{
    // value() would answer an unknown name with a default enumerator instead of failing, so the
    // caller has to check the table first, as apply() does.
    const QWebEngineSettings::FontSize kind = font_sizes().value(option);
    for (QWebEngineSettings *target : m_targets) {
        if (usertypes::is_unset(value))
            target->resetFontSize(kind);
        else
            target->setFontSize(kind, value.toInt());
    }
}

void WebEngineSettings::set_font_family(const QString &option, const QVariant &value)
{
    const QWebEngineSettings::FontFamily kind = font_families().value(option);
    QString family;
    // Three cases: unset resets the family, null asks Qt for the default family of the matching
    // style, and other values are taken as the family name. For a null fixed font that is the
    // system's monospace default.
    if (!usertypes::is_unset(value)) {
        if (value.isNull()) {
            QFont font;
            font.setStyleHint(font_style_hint(kind));
            family = font.defaultFamily();
        } else {
            family = value.toString();
        }
    }
    // The family is worked out once above because it is the same for each target.
    for (QWebEngineSettings *target : m_targets) {
        if (usertypes::is_unset(value))
            target->resetFontFamily(kind);
        else
            target->setFontFamily(kind, family);
    }
}

void WebEngineSettings::set_default_text_encoding(const QString &encoding)
{
    for (QWebEngineSettings *target : m_targets)
        target->setDefaultTextEncoding(encoding);
}

void WebEngineSettings::set_unknown_url_scheme_policy(const QVariant &value)
{
    for (QWebEngineSettings *target : m_targets) {
        if (usertypes::is_unset(value)) {
            target->resetUnknownUrlSchemePolicy();
            continue;
        }
        // Values other than the two named here fall through to allowing unknown schemes after a
        // user action.
        const QString text = value.toString();
        target->setUnknownUrlSchemePolicy(
            text == QLatin1String("disallow")    ? QWebEngineSettings::DisallowUnknownUrlSchemes
            : text == QLatin1String("allow-all") ? QWebEngineSettings::AllowAllUnknownUrlSchemes
                                                 : QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
    }
}

// Picks the setter by the table the option is in; a name found nowhere is ignored. An option
// handled by name here must also be named in update_setting(), update_for_url() and
// init_settings(), or it will miss some updates.
void WebEngineSettings::apply(const QString &option, const QVariant &value)
{
    if (attributes().contains(option))
        set_attribute(option, value);
    else if (font_sizes().contains(option))
        set_font_size(option, value);
    else if (font_families().contains(option))
        set_font_family(option, value);
    else if (option == QLatin1String("content.default_encoding"))
        set_default_text_encoding(value.toString());
    else if (option == QLatin1String("content.unknown_url_scheme_policy"))
        set_unknown_url_scheme_policy(value);
}

void WebEngineSettings::update_setting(const QString &option)
{
    // The change signal brings the names of all options, most of which are no engine settings.
    // This test avoids reading the value of those.
    const bool known = attributes().contains(option) || font_sizes().contains(option) ||
                       font_families().contains(option) ||
                       option == QLatin1String("content.default_encoding") ||
                       option == QLatin1String("content.unknown_url_scheme_policy");
    if (known)
        apply(option, config::instance().get(option));
}

// Applies the values for one URL, normally to the settings of a single page, whose options then
// differ from the profile's. Options without per-URL support are not touched.
void WebEngineSettings::update_for_url(const QUrl &url)
{
    ensure_valid(url);
    // The options with an engine setting that take per-URL values.
    static const QStringList options = [] {
        // Built on the first call and kept, so the options have to be registered by then. Later
        // calls just walk the finished list.
        QStringList names;
        const auto add = [&names](const QString &name) {
            if (config::instance().get_opt(name).supports_pattern)
                names << name;
        };
        for (auto it = attributes().cbegin(); it != attributes().cend(); ++it)
            add(it.key());
        for (auto it = font_sizes().cbegin(); it != font_sizes().cend(); ++it)
            add(it.key());
        for (auto it = font_families().cbegin(); it != font_families().cend(); ++it)
            add(it.key());
        add(QStringLiteral("content.default_encoding"));
        add(QStringLiteral("content.unknown_url_scheme_policy"));
        // The order of a QHash can differ from run to run; sorting makes the options apply in a
        // fixed order.
        std::sort(names.begin(), names.end());
        return names;
    }();
    const config::Config &store = config::instance();
    // Without fallback, a URL that has no value of its own gives unset, and the setters then reset
    // the option. That clears what an earlier URL left behind.
    for (const QString &option : options)
        apply(option, store.get(option, url, /*fallback=*/false));
}

// Writes the global value of every option in the tables, plus the two handled by name, to all
// targets. No URL is involved.
void WebEngineSettings::init_settings()
{
    for (auto it = attributes().cbegin(); it != attributes().cend(); ++it)
        update_setting(it.key());
    for (auto it = font_sizes().cbegin(); it != font_sizes().cend(); ++it)
        update_setting(it.key());
    for (auto it = font_families().cbegin(); it != font_families().cend(); ++it)
        update_setting(it.key());
    update_setting(QStringLiteral("content.default_encoding"));
    update_setting(QStringLiteral("content.unknown_url_scheme_policy"));
}

// ---------------------------------------------------------------- profiles

QString dictionary_dir()
{
    // The engine's environment variable and the search in set_dictionary_language() both use this
    // path. They have to agree, or names would be passed on that the engine cannot find.
    return QDir(standarddir::data()).filePath(QStringLiteral("qtwebengine_dictionaries"));
}

// Picks the newest installed file for a language. With "en-US-8-0.bdic" and "en-US-10-1.bdic" the
// result is "en-US-10-1"; without a usable file it is empty.
std::optional<QString> local_dictionary(const QString &dir, const QString &code)
{
    static const QRegularExpression version_re(QStringLiteral(R"(-(\d+)-(\d+)\.bdic$)"));
    struct Found
    {
        int major;
        int minor;
        QString name;
    };
    QVector<Found> found;
    const QStringList files = QDir(dir).entryList({code + QStringLiteral("*.bdic")}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const QRegularExpressionMatch match = version_re.match(file);
        // A file without the two version numbers cannot be ranked, so it is reported and left out
        // while the others still count.
        if (!match.hasMatch()) {
            TLOG_WARNING(log::config(), QStringLiteral("Found a dictionary with a malformed name: %1").arg(file));
            continue;
        }
        // chopped(5) cuts off ".bdic", because the engine expects dictionary names without the
        // extension.
        found.append({match.captured(1).toInt(), match.captured(2).toInt(), file.chopped(5)});
    }
    if (found.isEmpty())
        return std::nullopt;
    // Sorts the highest version to the front, comparing major before minor. As numbers 10 ranks
    // above 8, which a comparison of the names as text would get wrong. Equal versions keep their
    // name order.
    std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return std::tie(a.major, a.minor) > std::tie(b.major, b.minor);
    });
    return found.first().name;
}

ProfileSetter::ProfileSetter(QWebEngineProfile *profile) : m_profile(profile) {}

// Writes all values once, whatever the engine version. The fixed settings are set here alone,
// since no option controls them.
void ProfileSetter::init_profile()
{
    set_http_headers();
    set_http_cache_size();
    set_fixed_settings();
    set_persistent_cookie_policy();
    set_dictionary_language();
}

void ProfileSetter::update_setting(const QString &option)
{
    // An empty option name matches every test, so each group below is written again after a full
    // configuration change.
    const auto is = [&option](const char *name) { return option.isEmpty() || option == QLatin1String(name); };
    if (is("content.cache.size"))
        set_http_cache_size();
    if (is("content.cookies.store"))
        set_persistent_cookie_policy();
    if (is("spellcheck.languages"))
        set_dictionary_language();
    // Older engines do not follow a changed user agent in running pages.
    if ((is("content.headers.user_agent") || is("content.headers.accept_language")) &&
        version_check(QStringLiteral("5.15"), false, false))
        set_http_headers();
}

void ProfileSetter::set_http_headers()
{
    // Called without a URL, this is the general user agent. Both headers are written together, so
    // a change to either option refreshes the pair.
    m_profile->setHttpUserAgent(user_agent());
    const QVariant accept_language = config::instance().get(QStringLiteral("content.headers.accept_language"));
    // Empty lets the engine choose from the locale again.
    m_profile->setHttpAcceptLanguage(accept_language.isNull() ? QString() : accept_language.toString());
}

void ProfileSetter::set_http_cache_size()
{
    const QVariant size = config::instance().get(QStringLiteral("content.cache.size"));
    // Null: the engine chooses the size.
    const qint64 bytes = size.isNull() ? 0 : size.toLongLong();
    // The engine takes an int while the option may be larger. 3000000000 becomes 2147483647 here
    // instead of wrapping round to a negative number.
    m_profile->setHttpCacheMaximumSize(static_cast<int>(std::clamp<qint64>(bytes, INT_MIN, INT_MAX)));
}

void ProfileSetter::set_fixed_settings()
{
    QWebEngineSettings *settings = m_profile->settings();
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    // Keeps a finished navigation from pulling the keyboard focus to the page.
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
#if QT_VERSION >= QT_VERSION_CHECK(5, 13, 0)
    // This attribute came with Qt 5.13, so older versions would not compile the line.
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
#endif
}

void ProfileSetter::set_persistent_cookie_policy()
{
    // An off-the-record profile keeps its cookies in memory, so there is no stored-cookie policy
    // to choose.
    if (m_profile->isOffTheRecord())
        return;
    const bool store = config::instance().get(QStringLiteral("content.cookies.store")).toBool();
    m_profile->setPersistentCookiesPolicy(store ? QWebEngineProfile::AllowPersistentCookies
                                                : QWebEngineProfile::NoPersistentCookies);
}

void ProfileSetter::set_dictionary_language()
{
    QStringList languages;
    const QString dir = dictionary_dir();
    for (const QVariant &code : config::instance().get(QStringLiteral("spellcheck.languages")).toList()) {
        if (const std::optional<QString> name = local_dictionary(dir, code.toString())) {
            // Both profiles read the same language list. The private one stays quiet so that a
            // missing dictionary is not reported twice.
            languages << *name;
        } else if (!m_profile->isOffTheRecord()) {
            TLOG_WARNING(log::config(), QStringLiteral("Language %1 is not installed - see scripts/dictcli in "
                                                       "tarnwick's sources")
                                            .arg(code.toString()));
        }
    }
    TLOG_DEBUG(log::config(), QStringLiteral("Found dicts: %1").arg(languages.join(QStringLiteral(", "))));
    m_profile->setSpellCheckLanguages(languages);
    // Checking is on as soon as one dictionary was found: with two languages configured and one
    // installed, it runs with that one.
    m_profile->setSpellCheckEnabled(!languages.isEmpty());
}

QWebEngineProfile *default_profile()
{
    using namespace webenginesettings_detail;
    State &s = state();
    if (!s.default_profile) {
        // The dictionary path has to be in the environment before the engine starts with its first
        // profile.
        prepare_engine();
        QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
        // Has to happen before set_up_profile(), which replaces the user agent of the profile.
        // Afterwards the text would be the configured one, not the engine's, and the format fields
        // would be filled from it.
        if (!s.parsed_user_agent)
            s.parsed_user_agent = UserAgent::parse(profile->httpUserAgent());
        // Cookies, storage and cache belong to the base directory in use,
        // never to the engine's own places in the home directory.
        profile->setCachePath(QDir(standarddir::cache()).filePath(QStringLiteral("webengine")));
        profile->setPersistentStoragePath(QDir(standarddir::data()).filePath(QStringLiteral("webengine")));
        // Stored before the set-up runs, so a hook that calls default_profile() gets this profile
        // instead of starting a second set-up.
        s.default_profile = profile;
        update_global_targets();
        s.default_setter = set_up_profile(profile);
        connect_config(profile);
    }
    return s.default_profile;
}

QWebEngineProfile *private_profile()
{
    using namespace webenginesettings_detail;
    State &s = state();
    if (!s.private_profile) {
        prepare_engine();
        // A profile without storage name is off the record. Pages of a
        // replaced one may still be on their way out: it stays until exit.
        auto *profile = new QWebEngineProfile(qApp);
        // As with the default profile, the pointer is stored first so that the set-up steps can
        // already ask for it.
        s.private_profile = profile;
        update_global_targets();
        s.private_setter = set_up_profile(profile);
        // The application is the context here because a private profile can be replaced, and the
        // connection has to outlive it.
        connect_config(qApp);
    }
    return s.private_profile;
}

bool has_private_profile()
{
    // Just looks; unlike private_profile() it does not create one.
    return !webenginesettings_detail::state().private_profile.isNull();
}

WebEngineSettings &global_settings()
{
    // Makes sure that the shared settings have at least one target before they are handed out.
    default_profile();
    return webenginesettings_detail::state().global;
}

void on_profile_created(std::function<void(QWebEngineProfile *)> setup)
{
    using namespace webenginesettings_detail;
    State &s = state();
    // Profiles that exist get the hook now and later ones get it from set_up_profile(), so it runs
    // once for each.
    for (QWebEngineProfile *profile : {s.default_profile.data(), s.private_profile.data()}) {
        if (profile)
            setup(profile);
    }
    // Moved last, because the loop above still calls it.
    s.profile_hooks.append(std::move(setup));
}

void clear_private_data()
{
    using namespace webenginesettings_detail;
    State &s = state();
    // This forgets the old profile without deleting it; the application object still owns it. The
    // next call finds no profile and builds an empty one, which also replaces the old target of
    // the shared settings.
    s.private_profile = nullptr;
    // Without its setter the old profile no longer follows configuration changes.
    s.private_setter.reset();
    private_profile();
}

const QVector<SiteValue> &site_quirks()
{
    // Each entry holds the name for the skip list, the URL pattern, the option and its value.
    // Names in braces are filled in by user_agent(), so they have to be among those it provides.
    static const QVector<SiteValue> values = {
        {QStringLiteral("ua-whatsapp"), QStringLiteral("https://web.whatsapp.com/"),
         QStringLiteral("content.headers.user_agent"),
         QStringLiteral("Mozilla/5.0 ({os_info}) AppleWebKit/{webkit_version} (KHTML, like Gecko) "
                        "{upstream_browser_key}/{upstream_browser_version} Safari/{webkit_version}")},
        {QStringLiteral("ua-google"), QStringLiteral("https://accounts.google.com/*"),
         QStringLiteral("content.headers.user_agent"),
         QStringLiteral("Mozilla/5.0 ({os_info}; rv:90.0) Gecko/20100101 Firefox/90.0")},
        {QStringLiteral("ua-slack"), QStringLiteral("https://*.slack.com/*"),
         QStringLiteral("content.headers.user_agent"),
         QStringLiteral("Mozilla/5.0 ({os_info}) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/99 "
                        "Safari/537.36")},
        {QStringLiteral("misc-krunker"), QStringLiteral("https://matchmaker.krunker.io/*"),
         QStringLiteral("content.headers.accept_language"), QStringLiteral("")},
    };
    return values;
}

void init_site_specific_values()
{
    config::Config &store = config::instance();
    // Stores a value for one URL pattern, so the general value of the option stays as the user has
    // it.
    const auto set = [&store](const QString &option, const QVariant &value, const QString &pattern) {
        store.set_obj(option, value, urlmatch::UrlPattern(pattern), /*save_yaml=*/false,
                      /*hide_userconfig=*/true);
    };
    // Turning quirks off skips just this block; the values for the developer tools below are set
    // in any case.
    if (store.get(QStringLiteral("content.site_specific_quirks.enabled")).toBool()) {
        const QStringList skip = [&store] {
            QStringList names;
            for (const QVariant &name : store.get(QStringLiteral("content.site_specific_quirks.skip")).toList())
                names << name.toString();
            return names;
        }();
        for (const SiteValue &quirk : site_quirks()) {
            if (!skip.contains(quirk.quirk))
                set(quirk.option, quirk.value, quirk.pattern);
        }
    }
    // Chromium renamed the scheme of its developer tools, so both spellings are covered. These
    // pages need scripts and images even where the user has switched them off in general.
    for (const char *pattern : {"chrome-devtools://*", "devtools://*"}) {
        const QString text = QString::fromLatin1(pattern);
        set(QStringLiteral("content.javascript.enabled"), true, text);
        set(QStringLiteral("content.images"), true, text);
        set(QStringLiteral("content.cookies.accept"), QStringLiteral("all"), text);
    }
}

void init()
{
    using namespace webenginesettings_detail;
    QWebEngineProfile *profile = default_profile();
    const versioninfo::WebEngineVersions early = versioninfo::qtwebengine_versions(/*avoid_init=*/true);
    // Asks a fresh profile, because the default one already carries the configured user agent and
    // would not name the engine's real version.
    const auto from_user_agent =
        versioninfo::WebEngineVersions::from_user_agent(QWebEngineProfile().httpUserAgent());
    // Compares the QtWebEngine versions alone. A difference is logged and start-up goes on; a user
    // agent that gives no version skips the check.
    if (from_user_agent && from_user_agent->webengine != early.webengine) {
        TLOG_WARNING(log::init(),
                     QStringLiteral("QtWebEngine version mismatch - unexpected behavior might occur, please "
                                    "open a bug about this.\n  Early version: %1\n  Real version: %2")
                         .arg(early.to_string(), from_user_agent->to_string()));
    }
    Q_UNUSED(profile);
    const QStringList qt_arguments = QCoreApplication::arguments();
    // With --single-process the private profile is not made in advance; private_profile() would
    // still make it on request.
    if (!qt_arguments.contains(QStringLiteral("--single-process")))
        private_profile();
    init_site_specific_values();
    // Internal pages rely on JavaScript, so it is switched on for them whatever the general value
    // is and whether or not quirks are enabled.
    for (const char *pattern : {"chrome://*/*", "tarn://*/*"}) {
        config::instance().set_obj(QStringLiteral("content.javascript.enabled"), true,
                                   urlmatch::UrlPattern(QString::fromLatin1(pattern)), false,
                                   /*hide_userconfig=*/true);
    }
}

}  // namespace tarn::webenginesettings
