#pragma once

// URL match patterns ("*://*.example.com/path/*", "example.com",
// "<all_urls>", "file:///home/*", ...) and their matching against URLs.

#include "utils/error.h"

#include <QMetaType>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <memory>
#include <optional>

namespace tarn::urlmatch {

// A pattern text that cannot be parsed; the text is the reason
// ("Pattern without host", "Invalid port: Port is empty", ...).
class ParseError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("ParseError"); }
};

// A URL taken apart once for matching it against many patterns. Construction
// throws QtValueError ("{url} is not valid: {reason}") for an invalid URL.
// The URL's decoded path is computed on first use only.
class PreparedUrl
{
public:
    explicit PreparedUrl(const QUrl &url);

    const QString &scheme() const { return m_scheme; }
    // The host without trailing dots.
    QStringView host() const { return QStringView(m_host).left(m_host_length); }
    // Whether the host is an IPv4 (dotted-decimal) or IPv6 address.
    bool host_is_ip() const { return m_host_is_ip; }
    // The explicit port, else the scheme's default port, else -1.
    int port() const { return m_port; }
    // The fully decoded path.
    const QString &path() const;

private:
    QUrl m_url;
    QString m_scheme;
    QString m_host;
    int m_host_length = 0;
    bool m_host_is_ip = false;
    int m_port = -1;
    mutable std::optional<QString> m_path;
};

// An immutable, implicitly shared match pattern. Equality and hashing use
// the parsed parts only, so "example.com", "*://example.com" and
// "*://example.com/*" are equal.
class UrlPattern
{
public:
    // The null pattern: empty text, matches no URL. Exists for containers
    // and QVariant.
    UrlPattern();

    // Parses `pattern`; throws ParseError.
    explicit UrlPattern(const QString &pattern);

    bool is_null() const { return !d; }

    // Whether `url` matches. Throws QtValueError for an invalid URL.
    bool matches(const QUrl &url) const;
    bool matches(const PreparedUrl &url) const;

    // The text the pattern was made from.
    QString to_string() const;

    // The parsed parts; an absent part matches anything.
    bool match_all() const;
    bool match_subdomains() const;
    std::optional<QString> scheme() const;
    // Lower case, without trailing dots and without a leading "*.".
    std::optional<QString> host() const;
    std::optional<QString> path() const;
    std::optional<int> port() const;

    friend bool operator==(const UrlPattern &a, const UrlPattern &b);
    friend bool operator!=(const UrlPattern &a, const UrlPattern &b) { return !(a == b); }
    friend uint qHash(const UrlPattern &pattern, uint seed = 0) { return pattern.hash_value() ^ seed; }

private:
    struct Data;

    uint hash_value() const;

    std::shared_ptr<const Data> d;
};

// The port a URL scheme uses when none is given ("http" 80, "https" 443,
// "ftp" 21), or -1.
int default_port(QStringView scheme);

}  // namespace tarn::urlmatch

Q_DECLARE_METATYPE(tarn::urlmatch::UrlPattern)
