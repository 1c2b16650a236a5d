#pragma once

// URL value types: proxies, URLs typed as the user would type them, plain
// URLs and URL match patterns. See configtypes.h for the common interface.

#include "config/configtypes.h"

#include <QMetaType>
#include <QVariant>

namespace tarn::configtypes {

// The code value of the Proxy value "system": use the system's proxy
// settings. Test for it with is_system_proxy().
struct SystemProxy
{
    friend bool operator==(SystemProxy, SystemProxy) { return true; }
    friend bool operator!=(SystemProxy, SystemProxy) { return false; }
};

inline constexpr SystemProxy SYSTEM_PROXY{};

// Whether a Proxy code value is the system-proxy marker.
bool is_system_proxy(const QVariant &value);

// A proxy setting: "system", "none", or a proxy URL (http://, socks://,
// socks5://, direct://, with host, port, user name and password). Code
// value: SYSTEM_PROXY for "system", else a QNetworkProxy ("none" is a
// NoProxy). Proxy auto-configuration URLs (pac+http://, pac+https://,
// pac+file://) are refused for now: the program cannot evaluate them yet.
class Proxy : public BaseType
{
public:
    explicit Proxy(TypeOptions options = {});

    QString get_name() const override { return QStringLiteral("Proxy"); }
    QVariant to_py(const QVariant &value) const override;
    // "system" and "none", then example URLs.
    std::optional<Completions> complete() const override;
};

// Text interpreted as a URL the way typed input is (an existing local path
// becomes a file URL, anything else goes through QUrl::fromUserInput), never
// as a search. Code value: QUrl.
class FuzzyUrl : public BaseType
{
public:
    using BaseType::BaseType;

    QString get_name() const override { return QStringLiteral("FuzzyUrl"); }
    QVariant to_py(const QVariant &value) const override;
};

// A URL read with QUrl::fromUserInput. Code value: QUrl.
class Url : public BaseType
{
public:
    using BaseType::BaseType;

    QString get_name() const override { return QStringLiteral("Url"); }
    QVariant to_py(const QVariant &value) const override;
};

// A URL match pattern. Code value: urlmatch::UrlPattern.
class UrlPattern : public BaseType
{
public:
    using BaseType::BaseType;

    QString get_name() const override { return QStringLiteral("UrlPattern"); }
    QVariant to_py(const QVariant &value) const override;
};

}  // namespace tarn::configtypes

Q_DECLARE_METATYPE(tarn::configtypes::SystemProxy)
