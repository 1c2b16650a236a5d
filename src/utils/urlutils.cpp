#include "utils/urlutils.h"

#include "utils/log.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTextCodec>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/types.h>
#endif

namespace tarn::urlutils {

InvalidUrlError::InvalidUrlError(const QUrl &url) : UrlError(get_errstring(url)), m_url(url)
{
    if (url.isValid())
        throw ProgrammingError(QStringLiteral("Got valid URL %1!").arg(url.toDisplayString()));
}

InvalidProxyTypeError::InvalidProxyTypeError(const QString &scheme)
    : UrlError(QStringLiteral("Invalid proxy type %1!").arg(scheme))
{
}

PacUnsupportedError::PacUnsupportedError() : UrlError(QStringLiteral("PAC proxies are not supported yet!")) {}

QString get_errstring(const QUrl &url, const QString &base)
{
    const QString reason = url.errorString();
    if (reason.isEmpty())
        return base;
    return QStringLiteral("%1 - %2").arg(base, reason);
}

void ensure_valid(const QUrl &url)
{
    if (!url.isValid())
        throw InvalidUrlError(url);
}

QString expand_user(const QString &path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    int end = path.indexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    const int backslash = path.indexOf(QLatin1Char('\\'));
    if (backslash != -1 && (end == -1 || backslash < end))
        end = backslash;
#endif
    if (end == -1)
        end = path.size();
    const QString user = path.mid(1, end - 1);
    QString home;
    if (user.isEmpty()) {
        home = QDir::homePath();
    } else {
#ifdef Q_OS_UNIX
        const QByteArray name = QFile::encodeName(user);
        if (const passwd *entry = getpwnam(name.constData()))
            home = QFile::decodeName(entry->pw_dir);
#else
        // Other users' homes sit next to ours.
        home = QFileInfo(QDir::homePath()).dir().filePath(user);
#endif
    }
    if (home.isEmpty())
        return path;
    while (home.endsWith(QLatin1Char('/')))
        home.chop(1);
    const QString result = home + path.mid(end);
    return result.isEmpty() ? QStringLiteral("/") : result;
}

std::optional<int> unencodable_path_position(const QString &path)
{
    QTextCodec *codec = QTextCodec::codecForLocale();
    for (int i = 0; i < path.size(); ++i) {
        const QChar c = path.at(i);
        if (c.isHighSurrogate() && i + 1 < path.size() && path.at(i + 1).isLowSurrogate()) {
            if (codec && !codec->canEncode(path.mid(i, 2)))
                return i;
            ++i;
            continue;
        }
        if (c.isSurrogate() || (codec && !codec->canEncode(c)))
            return i;
    }
    return std::nullopt;
}

std::optional<QString> get_path_if_valid(const QString &text, const QString &cwd, bool relative,
                                         bool check_exists)
{
    const QString expanded = expand_user(text.trimmed());
    std::optional<QString> path;
    if (QDir::isAbsolutePath(expanded)) {
        path = expanded;
    } else if (relative && !cwd.isEmpty()) {
        path = QDir(cwd).filePath(expanded);
    } else if (relative) {
        const QString absolute = QDir::current().absoluteFilePath(expanded);
        if (QDir::isAbsolutePath(absolute))
            path = absolute;
    }
    if (path && check_exists && (unencodable_path_position(*path) || !QFileInfo::exists(*path)))
        return std::nullopt;
    return path;
}

QUrl fuzzy_url(const QString &text, const QString &cwd, bool relative, bool do_search, bool force_search)
{
    const QString urlstr = text.trimmed();
    const std::optional<QString> path = get_path_if_valid(urlstr, cwd, relative, /*check_exists=*/true);
    QUrl url;
    if (path && !force_search) {
        url = QUrl::fromLocalFile(*path);
    } else if (force_search || do_search) {
        throw ProgrammingError(
            QStringLiteral("fuzzy_url: search-engine queries are not available yet (got '%1')").arg(urlstr));
    } else {
        TLOG_DEBUG(log::url(), QStringLiteral("URL is a fuzzy address"));
        url = QUrl::fromUserInput(urlstr);
    }
    TLOG_DEBUG(log::url(),
               QStringLiteral("Converting fuzzy term '%1' to URL -> %2").arg(urlstr, url.toDisplayString()));
    ensure_valid(url);
    return url;
}

QNetworkProxy proxy_from_url(const QUrl &url)
{
    ensure_valid(url);
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("pac+http") || scheme == QLatin1String("pac+https")
        || scheme == QLatin1String("pac+file")) {
        throw PacUnsupportedError();
    }
    static const QHash<QString, QNetworkProxy::ProxyType> types{
        {QStringLiteral("http"), QNetworkProxy::HttpProxy},
        {QStringLiteral("socks"), QNetworkProxy::Socks5Proxy},
        {QStringLiteral("socks5"), QNetworkProxy::Socks5Proxy},
        {QStringLiteral("direct"), QNetworkProxy::NoProxy},
    };
    const auto type = types.constFind(scheme);
    if (type == types.cend())
        throw InvalidProxyTypeError(scheme);
    QNetworkProxy proxy(*type, url.host());
    if (url.port() != -1)
        proxy.setPort(static_cast<quint16>(url.port()));
    if (!url.userName().isEmpty())
        proxy.setUser(url.userName());
    if (!url.password().isEmpty())
        proxy.setPassword(url.password());
    return proxy;
}

}  // namespace tarn::urlutils
