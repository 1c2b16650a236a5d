#pragma once

// Interpretation of what the user types where a URL is expected (a local
// file, a URL or a search-engine query), and the URL helpers the rest of the
// program shares.

#include "utils/error.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <tuple>

namespace tarn::urlutils {

// Base of the URL errors.
class UrlError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("UrlError"); }
};

// An invalid URL; the text is get_errstring(url). Making one from a valid
// URL is a ProgrammingError.
class InvalidUrlError : public UrlError
{
public:
    explicit InvalidUrlError(const QUrl &url);
    QString type_name() const override { return QStringLiteral("InvalidUrlError"); }

    const QUrl &url() const { return m_url; }

private:
    QUrl m_url;
};

// A proxy URL with a scheme that names no proxy type: "Invalid proxy type
// {scheme}!".
class InvalidProxyTypeError : public UrlError
{
public:
    explicit InvalidProxyTypeError(const QString &scheme);
    QString type_name() const override { return QStringLiteral("InvalidProxyTypeError"); }
};

// A proxy auto-configuration URL (pac+http, pac+https, pac+file), which the
// program cannot evaluate yet: "PAC proxies are not supported yet!".
class PacUnsupportedError : public UrlError
{
public:
    PacUnsupportedError();
    QString type_name() const override { return QStringLiteral("PacUnsupportedError"); }
};

// `base`, followed by " - " and the URL's own error text when it has one.
QString get_errstring(const QUrl &url, const QString &base = QStringLiteral("Invalid URL"));

// Throws InvalidUrlError for an invalid URL.
void ensure_valid(const QUrl &url);

// A leading "~" or "~user" replaced by that user's home directory; other
// text (and "~user" for an unknown user) as it is.
QString expand_user(const QString &path);

// The position (in UTF-16 units) of the first character of `path` that the
// file system's encoding cannot represent (a lone surrogate, or a character
// the locale's codec lacks), or nothing.
std::optional<int> unencodable_path_position(const QString &path);

// `text` as an absolute local path, or nothing. The text is stripped and a
// leading "~" expanded. A relative path is joined to `cwd` when `relative`
// is set and `cwd` is given, made absolute against the process's working
// directory when only `relative` is set, and refused otherwise. With
// `check_exists`, a path that does not exist or cannot be encoded for the
// file system is refused too.
std::optional<QString> get_path_if_valid(const QString &text, const QString &cwd = QString(),
                                         bool relative = false, bool check_exists = false);

// Schemes the web engine handles itself.
const QStringList &webengine_schemes();

// Text split into a search-engine name and a search term.
struct SearchTerm
{
    // A key of url.searchengines, or nothing for the default engine.
    std::optional<QString> engine;
    // The text to search for, or nothing when an engine name stands alone
    // (its base address is wanted).
    std::optional<QString> term;
};

// Splits the stripped `text` at its first run of white space: a first word
// that names an engine selects it for the rest; a lone engine name (with
// url.open_base_url set) selects the engine without a term; anything else is
// a term for the default engine. Throws UrlError "Empty search term!".
SearchTerm parse_search_term(const QString &text);

// `url_template` of a search engine with `term` filled in: "{}", "{0}" and
// "{semiquoted}" get the term percent-encoded as UTF-8 with "/" kept,
// "{quoted}" with "/" encoded too, "{unquoted}" the raw term; "{{" and "}}"
// are literal braces. Throws configtypes::FormatError for a malformed
// template.
QString fill_search_template(const QString &url_template, const QString &term);

// The URL that searches `text` (see parse_search_term); an engine name alone
// gives the engine's base address. Throws UrlError for an empty text and
// InvalidUrlError when the result is no valid URL.
QUrl get_search_url(const QString &text);

// What the user typed, as a valid URL: an existing local path becomes its
// file URL (unless `force_search`); a search term (with `force_search`, or
// with `do_search` when is_url() says no) becomes a search-engine URL; any
// other text is read as user input. Throws InvalidUrlError when the result
// is no valid URL.
QUrl fuzzy_url(const QString &text, const QString &cwd = QString(), bool relative = false,
               bool do_search = true, bool force_search = false);

// Whether `text` is to be opened as a URL rather than searched, following
// url.auto_search.
bool is_url(const QString &text);

// Whether `url` is valid and its scheme is one that is never searched
// ("about", "tarn", "file").
bool is_special_url(const QUrl &url);

// Shows "Trying to {action} with invalid URL" (with the URL's error text)
// as an error message; a valid URL is a ProgrammingError.
void invalid_url_error(const QUrl &url, const QString &action);

// Throws commands::CommandError with the invalid-URL text for an invalid
// URL.
void raise_cmdexc_if_invalid(const QUrl &url);

// A file name for saving `url`, or `fallback`.
QString filename_from_url(const QUrl &url, const QString &fallback = QString());

// (scheme, host, port) with the default ports of http, https and ftp.
// Throws UrlError "Got URL {} without host." / "Got URL {} with unknown
// port.", InvalidUrlError for an invalid URL.
std::tuple<QString, QString, int> host_tuple(const QUrl &url);

// Whether two valid URLs belong to the same site (scheme, port and the
// registrable domain under the public suffix).
bool same_domain(const QUrl &url1, const QUrl &url2);

// The fully encoded URL as ASCII text.
QString encoded_url(const QUrl &url);

// The "file" URL of an absolute local path, fully encoded.
QString file_url(const QString &path);

// "data:{mimetype};base64,{data as Base64}".
QString data_url(const QString &mimetype, const QByteArray &data);

// The display string of a valid URL, preceded by "({encoded host}) " when
// the host is an internationalised name.
QString safe_display_string(const QUrl &url);

// The JavaScript source of a "javascript:" URL. Throws UrlError "Expected a
// javascript:... URL", "URL contains unexpected components: {}" or
// "Resulted in empty JavaScript code".
QString parse_javascript_url(const QUrl &url);

// The host and each shorter suffix after a dot, longest first.
QStringList widened_hostnames(const QString &host);

// The proxy a valid URL names: "http" an HTTP proxy, "socks"/"socks5" a
// SOCKS5 proxy, "direct" no proxy; host, an explicit port, user name and
// password from the URL. Throws PacUnsupportedError for the PAC schemes and
// InvalidProxyTypeError for any other scheme; InvalidUrlError for an invalid
// URL.
QNetworkProxy proxy_from_url(const QUrl &url);

}  // namespace tarn::urlutils
