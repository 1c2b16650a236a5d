/*
 * Turns proxy, URL and pattern settings into the objects the program works with. Each to_py first
 * lets check_basic_obj settle the value, then hands the text to a parser and reports a refusal as
 * a ValidationError that carries the configured value and the parser's message. Proxy also knows
 * two keywords and offers completions, and the table at the end makes the types available by name.
 */
#include "config/configtypes_urls.h"

#include "utils/urlmatch.h"
#include "utils/urlutils.h"

#include <QNetworkProxy>
#include <QUrl>

namespace tarn::configtypes {

using configexc::ValidationError;

// Compares the type alone, which is enough because SystemProxy has no state and its instances are
// equal.
bool is_system_proxy(const QVariant &value)
{
    return value.userType() == qMetaTypeId<SystemProxy>();
}

// ---- Proxy --------------------------------------------------------------------------

Proxy::Proxy(TypeOptions options)
    : BaseType(std::move(options), ValidValues{
                                       {QStringLiteral("system"), QStringLiteral("Use the system wide proxy.")},
                                       {QStringLiteral("none"), QStringLiteral("Don't use any proxy")},
                                   })
{
}

QVariant Proxy::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    const QString text = value.toString();
    // The marker is returned before any URL parsing, because "system" is not a proxy URL. The
    // comparison is case-sensitive, so "System" would be parsed as a URL.
    if (text == QLatin1String("system"))
        return QVariant::fromValue(SYSTEM_PROXY);
    const QUrl url(text == QLatin1String("none") ? QStringLiteral("direct://") : text);
    try {
        return QVariant::fromValue(urlutils::proxy_from_url(url));
    } catch (const urlutils::UrlError &error) {
        throw ValidationError(value, error.text());
    }
}

std::optional<Completions> Proxy::complete() const
{
    // Completions set for this option replace the built-in ones entirely.
    if (completions())
        return completions();
    // The dereference relies on the base class returning completions, for which the constructor
    // supplies "system" and "none". The URLs added below are suggestions and do not limit what
    // to_py accepts.
    Completions result = *BaseType::complete();
    result += {
        {QStringLiteral("http://"), QStringLiteral("HTTP proxy URL")},
        {QStringLiteral("socks://"), QStringLiteral("SOCKS proxy URL")},
        {QStringLiteral("socks://localhost:9050/"), QStringLiteral("Tor via SOCKS")},
        {QStringLiteral("http://localhost:8080/"), QStringLiteral("Local HTTP proxy")},
    };
    return result;
}

// ---- FuzzyUrl and Url ---------------------------------------------------------------

QVariant FuzzyUrl::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    try {
        // Search is switched off, so text that makes no URL ends as an error instead of a search
        // page.
        return urlutils::fuzzy_url(value.toString(), QString(), /*relative=*/false, /*do_search=*/false);
    } catch (const urlutils::InvalidUrlError &error) {
        throw ValidationError(value, error.text());
    }
}

QVariant Url::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    const QUrl url = QUrl::fromUserInput(value.toString());
    if (!url.isValid())
        throw ValidationError(value, urlutils::get_errstring(url, QStringLiteral("invalid URL")));
    return url;
}

// ---- UrlPattern ---------------------------------------------------------------------

QVariant UrlPattern::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    try {
        return QVariant::fromValue(urlmatch::UrlPattern(value.toString()));
    } catch (const urlmatch::ParseError &error) {
        throw ValidationError(value, error.text());
    }
}

}  // namespace tarn::configtypes

namespace tarn::configtypes_urls {

const configtypes::TypeRegistration registrations[] = {
    {QStringLiteral("Proxy"), configtypes::options_only<configtypes::Proxy>()},
    {QStringLiteral("FuzzyUrl"), configtypes::options_only<configtypes::FuzzyUrl>()},
    {QStringLiteral("Url"), configtypes::options_only<configtypes::Url>()},
    {QStringLiteral("UrlPattern"), configtypes::options_only<configtypes::UrlPattern>()},
};

}  // namespace tarn::configtypes_urls
