#pragma once

// Options applied through the web engine: attributes, fonts, the default
// encoding and the unknown-scheme policy (globally on both profiles, and
// per tab for the URL being loaded), the settings of the two profiles
// (headers, cache, cookies, spell checking), the user agent with its
// placeholders, and the values the program sets for certain sites.

#include "browser/browsertab_companions.h"
#include "config/configtypes.h"

#include <QFont>
#include <QHash>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVector>
#include <QWebEngineSettings>

#include <functional>
#include <optional>

class QWebEngineProfile;

namespace tarn::webenginesettings {

// ---------------------------------------------------------------- user agent

// The parts of a default user agent of the engine.
struct UserAgent
{
    QString os_info;
    QString webkit_version;
    QString upstream_browser_key;
    QString upstream_browser_version;
    QString qt_key;
    std::optional<QString> qt_version;

    // Throws ValueError ("Invalid upstream browser key: {}") for a user
    // agent that names neither Chrome nor Version.
    static UserAgent parse(const QString &text);
};

// The engine's own user agent, parsed (asks the engine the first time).
const UserAgent &default_user_agent();

// content.headers.user_agent for the URL (or the global value) with its
// placeholders filled in; results are kept in a small cache.
QString user_agent(const std::optional<QUrl> &url = std::nullopt);
configtypes::CacheInfo user_agent_cache_info();

// ---------------------------------------------------------------- settings

// The engine attributes of an option and how its value becomes their state.
struct AttributeInfo
{
    QVector<QWebEngineSettings::WebAttribute> attributes;
    std::function<bool(const QVariant &)> converter;
};

// The engine settings of the global profiles or of one tab: writes go to
// every target, reads come from the first.
class WebEngineSettings : public browsertab::AbstractTabSettings
{
public:
    explicit WebEngineSettings(QVector<QWebEngineSettings *> targets = {});

    void set_targets(QVector<QWebEngineSettings *> targets) { m_targets = std::move(targets); }

    // UNSET resets the engine's value (a tab then follows the profile).
    void set_attribute(const QString &option, const QVariant &value);
    bool test_attribute(const QString &option) const override;
    void set_font_size(const QString &option, const QVariant &value);
    // Null gives the system's default family for the kind.
    void set_font_family(const QString &option, const QVariant &value);
    void set_default_text_encoding(const QString &encoding);
    void set_unknown_url_scheme_policy(const QVariant &value);

    // Applies the option's global value; options without an engine
    // setting are ignored.
    void update_setting(const QString &option);
    // Applies every per-URL value for `url` (valid), resetting what no
    // pattern sets for it.
    void update_for_url(const QUrl &url) override;
    // Applies the global values of every setting.
    void init_settings();

    static const QHash<QString, AttributeInfo> &attributes();
    static const QHash<QString, QWebEngineSettings::FontSize> &font_sizes();
    static const QHash<QString, QWebEngineSettings::FontFamily> &font_families();
    static QFont::StyleHint font_style_hint(QWebEngineSettings::FontFamily family);

private:
    void apply(const QString &option, const QVariant &value);

    QVector<QWebEngineSettings *> m_targets;
};

// ---------------------------------------------------------------- profiles

// The newest installed dictionary for a language code in `dir` (its file
// name without ".bdic"), or nothing. Files named "{code}*.bdic" that do not
// end in "-MAJOR-MINOR.bdic" are warned about and skipped.
std::optional<QString> local_dictionary(const QString &dir, const QString &code);
// The directory of spell-checking dictionaries in the data directory.
QString dictionary_dir();

// Keeps one profile's settings in line with the options.
class ProfileSetter
{
public:
    explicit ProfileSetter(QWebEngineProfile *profile);

    QWebEngineProfile *profile() const { return m_profile; }

    // Headers, cache size, fixed settings, cookie policy, dictionaries.
    void init_profile();
    void update_setting(const QString &option);

    void set_http_headers();
    void set_http_cache_size();
    void set_fixed_settings();
    void set_persistent_cookie_policy();
    void set_dictionary_language();

private:
    QWebEngineProfile *m_profile;
};

// The persistent default profile and the off-the-record private profile,
// each set up on first use.
QWebEngineProfile *default_profile();
QWebEngineProfile *private_profile();
bool has_private_profile();

// The settings acting on both profiles.
WebEngineSettings &global_settings();

// Calls `setup` for every profile there is and every one made later (a
// request interceptor or scheme handler installing itself).
void on_profile_created(std::function<void(QWebEngineProfile *)> setup);

// A new private profile replaces the old one: private cookies, cache and
// storage are gone.
void clear_private_data();

// Start-up: the profiles (no private one in single-process mode), the
// values set for certain sites and for the developer tools, JavaScript for
// the internal pages.
void init();

// The values the program sets for certain sites, as (quirk, pattern,
// option, value), before `content.site_specific_quirks` is looked at.
struct SiteValue
{
    QString quirk;
    QString pattern;
    QString option;
    QVariant value;
};
const QVector<SiteValue> &site_quirks();
// Sets the quirks (unless disabled or skipped) and the developer tools'
// values, hidden from the user configuration.
void init_site_specific_values();

}  // namespace tarn::webenginesettings
