#pragma once

// Interpretation of what the user types where a URL is expected, and the URL
// helpers the rest of the program shares.
//
// Not built yet: turning text into a search-engine query (url.searchengines,
// url.auto_search). fuzzy_url() therefore only interprets text as a local
// path or as a URL; asking it to search is a ProgrammingError for now.

#include "utils/error.h"

#include <QNetworkProxy>
#include <QString>
#include <QUrl>

#include <optional>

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

// What the user typed, as a valid URL: an existing local path becomes its
// file URL, anything else is read as user input (QUrl::fromUserInput).
// Throws InvalidUrlError when that gives no valid URL. `do_search` and
// `force_search` ask for search-engine queries, which are not available yet
// (ProgrammingError when set); callers that never search pass false.
QUrl fuzzy_url(const QString &text, const QString &cwd = QString(), bool relative = false,
               bool do_search = true, bool force_search = false);

// The proxy a valid URL names: "http" an HTTP proxy, "socks"/"socks5" a
// SOCKS5 proxy, "direct" no proxy; host, an explicit port, user name and
// password from the URL. Throws PacUnsupportedError for the PAC schemes and
// InvalidProxyTypeError for any other scheme; InvalidUrlError for an invalid
// URL.
QNetworkProxy proxy_from_url(const QUrl &url);

}  // namespace tarn::urlutils
