/*
 * Turns typed text into a URL and inspects, formats or converts URLs that already exist. fuzzy_url
 * drives the first part: it tries get_path_if_valid, then asks is_url, and hands what remains to
 * get_search_url, which splits the text with parse_search_term and fills the engine's template.
 * Settings are read from the config cache on each call, so the only state kept here is constant
 * static tables. Helpers that need a usable URL call ensure_valid first, and its InvalidUrlError
 * can be caught as UrlError like the other errors defined here.
 */
#include "utils/urlutils.h"

#include "commands/cmdexc.h"
#include "config/config.h"
#include "config/configtypes_format.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/orderedmap.h"
#include "utils/utils.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTextCodec>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/types.h>
#endif

namespace tarn::urlutils_detail {

// url.searchengines: engine name -> URL template.
OrderedMap search_engines()
{
    return config::cache()[QStringLiteral("url.searchengines")].value<OrderedMap>();
}

// The position of the first white-space character, or -1.
int first_space(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).isSpace())
            return i;
    }
    return -1;
}

// Whether the URL was written with a scheme ("https://x", "about:blank"),
// as opposed to a host with a port ("localhost:8000", path ":8000").
bool has_explicit_scheme(const QUrl &url)
{
    // The last test turns away text such as "std::string", which parses as scheme "std" with the
    // path ":string" and would otherwise count as an address.
    return url.isValid() && !url.scheme().isEmpty() && (!url.host().isEmpty() || !url.path().isEmpty())
           && !url.path().startsWith(QLatin1Char(':'));
}

// Whether `text` is an IP address in full notation (four decimal parts for
// IPv4), not one of the shorthand forms ("1234", "12.34") that Qt accepts.
bool is_strict_ip(const QString &text)
{
    QHostAddress address;
    if (!address.setAddress(text))
        return false;
    // Only IPv4 has the shorthand forms, so an address of another protocol that Qt accepted needs
    // no further check.
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return true;
    static const QRegularExpression dotted_quad(QStringLiteral(
        R"(^(?:(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\.){3}(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)$)"));
    return dotted_quad.match(text).hasMatch();
}

// Characters no host name of a web address contains (control characters,
// most punctuation, upper-case letters, Latin-1 symbols).
bool is_unlikely_host_char(QChar c)
{
    // The gaps between the ranges are what passes: "-" (0x2d), "." (0x2e), the digits (0x30-0x39),
    // "a" to "z" (0x61-0x7a) and everything from 0xb7 up, which leaves room for internationalised
    // names.
    const ushort code = c.unicode();
    return code <= 0x2c || code == 0x2f || (code >= 0x3a && code <= 0x60) || (code >= 0x7b && code <= 0xb6);
}

// Whether the host of `text` looks like one of a web address: an IP address
// written out in the text, or a name ending in a label of letters (or an
// internationalised "xn--" label).
bool is_url_naive(const QString &text)
{
    const QString host = QUrl::fromUserInput(text).host();
    if (is_strict_ip(host) && text.contains(host))
        return true;
    // The label needs a dot in front of it, so a single word such as "weather" fails, as does
    // "version 1.5", whose last label is a digit.
    static const QRegularExpression last_label(QStringLiteral(R"(\.([^.0-9_-]+|xn--[a-z0-9-]+)$)"));
    return last_label.match(host).hasMatch() && std::none_of(host.cbegin(), host.cend(), is_unlikely_host_char);
}

// Whether the host of `text` can be resolved (a blocking lookup).
bool is_url_dns(const QString &text)
{
    QHostAddress address;
    // Shorthand such as "1234" has to be refused before the lookup, because Qt would turn it into
    // a full address and the number would no longer look like a search term.
    if (!is_strict_ip(text) && address.setAddress(text)) {
        TLOG_DEBUG(log::url(), QStringLiteral("Bogus IP URL -> False"));
        return false;
    }
    const QString host = QUrl::fromUserInput(text).host();
    if (host.isEmpty()) {
        TLOG_DEBUG(log::url(), QStringLiteral("URL has no host -> False"));
        return false;
    }
    TLOG_DEBUG(log::url(), QStringLiteral("Doing DNS request for %1").arg(host));
    return QHostInfo::fromName(host).error() == QHostInfo::NoError;
}

// The MIME type a "data:" URL declares: the text before the first ";" or
// ","; "text/plain" when that is no type. Nothing without a ",".
std::optional<QString> data_url_mimetype(const QUrl &url)
{
    // Skips the scheme and its colon, leaving for example "text/html;base64,PGI+".
    const QString rest = url.toString().mid(url.scheme().size() + 1);
    const int comma = rest.indexOf(QLatin1Char(','));
    if (comma == -1)
        return std::nullopt;
    // The search stops at the comma because the payload may hold semicolons too: "text/html,a;b"
    // has none before the comma, so the type is "text/html".
    const int semicolon = rest.left(comma).indexOf(QLatin1Char(';'));
    const QString type = rest.left(semicolon == -1 ? comma : semicolon);
    // An "=" means that a parameter stands where the type belongs, as in "charset=utf-8,x". An
    // empty type, as in "data:,x", has no "/" and ends up here as well.
    if (type.contains(QLatin1Char('=')) || !type.contains(QLatin1Char('/')))
        return QStringLiteral("text/plain");
    return type;
}

// The public suffix of the URL's host with its leading dot (".co.uk"), or
// empty.
QString public_suffix(const QUrl &url)
{
    // The public-suffix lookup is deprecated in Qt 5.15 without a public
    // replacement.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    return url.topLevelDomain();
    QT_WARNING_POP
}

// The label directly in front of `suffix` in `host` ("example" for
// "a.example.co.uk" and ".co.uk"); empty when the host is the suffix.
QString label_before_suffix(const QString &host, const QString &suffix)
{
    // For "a.example.co.uk" and ".co.uk" the chop leaves "a.example", and the text after its last
    // dot is "example". Without a dot lastIndexOf gives -1, so mid(0) keeps the whole remainder.
    // The caller must make sure that the host really ends in the suffix.
    QString front = host;
    front.chop(suffix.size());
    return front.mid(front.lastIndexOf(QLatin1Char('.')) + 1);
}

}  // namespace tarn::urlutils_detail

namespace tarn::urlutils {

// The base class gets its text before the body checks the URL. Throwing from the body means that
// no InvalidUrlError ever exists for a valid URL.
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
    // The two-argument arg() replaces both markers in one pass, so a "%1" or "%2" inside the error
    // text stays as it is. Chained arg() calls could replace it.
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
    // `end` is where the user part stops: for "~user/docs" it is 5, so the name is mid(1, 4) and
    // "/docs" is appended to the home directory later. In "~/docs" it is 1 and the name is empty,
    // which means the current user.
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
        // getpwnam returns storage that a later call may overwrite, so the directory is decoded
        // into a QString of its own at once. An unknown user leaves `home` empty and the path is
        // returned unchanged.
        if (const passwd *entry = getpwnam(name.constData()))
            home = QFile::decodeName(entry->pw_dir);
#else
        // Other users' homes sit next to ours.
        home = QFileInfo(QDir::homePath()).dir().filePath(user);
#endif
    }
    if (home.isEmpty())
        return path;
    // Trailing slashes go because the rest of the path brings its own. A home of "/" becomes
    // empty, so "~/x" gives "/x" and not "//x", and a lone "~" needs the fallback to "/" below.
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
        // A character outside the basic plane takes two units and must be tested as a pair, since
        // neither half can be encoded alone. The extra increment steps over the low half, and a
        // failure reports the position of the high one.
        if (c.isHighSurrogate() && i + 1 < path.size() && path.at(i + 1).isLowSurrogate()) {
            if (codec && !codec->canEncode(path.mid(i, 2)))
                return i;
            ++i;
            continue;
        }
        // Reached by single units only, so a surrogate here has no partner. Without a locale
        // codec, lone surrogates are the only thing refused.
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
        // Checked again afterwards, so that a result which is still relative is dropped instead of
        // being passed on as a path.
        const QString absolute = QDir::current().absoluteFilePath(expanded);
        if (QDir::isAbsolutePath(absolute))
            path = absolute;
    }
    // Encodability is tested first, so the file system is not asked about a name it cannot
    // represent.
    if (path && check_exists && (unencodable_path_position(*path) || !QFileInfo::exists(*path)))
        return std::nullopt;
    return path;
}

const QStringList &webengine_schemes()
{
    // Built once on the first call and kept until the program ends, so callers may hold on to the
    // returned reference.
    static const QStringList schemes{
        QStringLiteral("about"), QStringLiteral("data"), QStringLiteral("file"), QStringLiteral("filesystem"),
        QStringLiteral("ftp"),   QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("javascript"),
        QStringLiteral("ws"),    QStringLiteral("wss"),
    };
    return schemes;
}

SearchTerm parse_search_term(const QString &text)
{
    const QString stripped = text.trimmed();
    if (stripped.isEmpty())
        throw UrlError(QStringLiteral("Empty search term!"));
    const OrderedMap engines = urlutils_detail::search_engines();
    const int space = urlutils_detail::first_space(stripped);
    if (space != -1) {
        const QString first = stripped.left(space);
        // The text was trimmed, so something other than white space follows the first space and
        // the term cannot be empty. With an engine "wiki", "wiki  red fox" gives the term "red
        // fox".
        if (engines.contains(first))
            return {first, stripped.mid(space).trimmed()};
    } else if (config::cache()[QStringLiteral("url.open_base_url")].toBool() && engines.contains(stripped)) {
        return {stripped, std::nullopt};
    }
    // The whole text is the term, including a first word that names no engine. A lone engine name
    // also lands here when url.open_base_url is off.
    return {std::nullopt, stripped};
}

QString fill_search_template(const QString &url_template, const QString &term)
{
    // For the term "a/b c" this gives "a/b%20c", and the fully quoted form below gives
    // "a%2Fb%20c". Percent-encoded output is plain ASCII, so fromLatin1 loses nothing.
    const QString semiquoted = QString::fromLatin1(QUrl::toPercentEncoding(term, QByteArrayLiteral("/")));
    const QString quoted = QString::fromLatin1(QUrl::toPercentEncoding(term));
    configtypes::FormatArgs args;
    args.positional = QStringList{semiquoted};
    args.named = {
        {QStringLiteral("semiquoted"), semiquoted},
        {QStringLiteral("quoted"), quoted},
        {QStringLiteral("unquoted"), term},
    };
    return configtypes::format_braces(url_template, args);
}

QUrl get_search_url(const QString &text)
{
    const SearchTerm parsed = parse_search_term(text);
    const QString engine = parsed.engine.value_or(QStringLiteral("DEFAULT"));
    const QString url_template = urlutils_detail::search_engines().value(engine).toString();
    QUrl url;
    if (parsed.term) {
        url = QUrl::fromUserInput(fill_search_template(url_template, *parsed.term));
    } else {
        url = QUrl::fromUserInput(url_template);
        url.setPath(QString());
        url.setQuery(QString());
        url.setFragment(QString());
    }
    ensure_valid(url);
    return url;
}

QUrl fuzzy_url(const QString &text, const QString &cwd, bool relative, bool do_search, bool force_search)
{
    const QString urlstr = text.trimmed();
    // Looked up before anything else, so an existing file wins over a search or an address with
    // the same text. A forced search ignores the result.
    const std::optional<QString> path = get_path_if_valid(urlstr, cwd, relative, /*check_exists=*/true);
    QUrl url;
    if (path && !force_search) {
        url = QUrl::fromLocalFile(*path);
    } else if (force_search || (do_search && !is_url(urlstr))) {
        TLOG_DEBUG(log::url(), QStringLiteral("URL is a fuzzy search term"));
        // Both an empty term and an invalid search URL are UrlErrors. The text then gets a second
        // chance as an address, and ensure_valid below still rejects it if that fails too.
        try {
            url = get_search_url(urlstr);
        } catch (const UrlError &) {
            url = QUrl::fromUserInput(urlstr);
        }
    } else {
        TLOG_DEBUG(log::url(), QStringLiteral("URL is a fuzzy address"));
        url = QUrl::fromUserInput(urlstr);
    }
    TLOG_DEBUG(log::url(), QStringLiteral("Converting fuzzy term %1 to URL -> %2")
                               .arg(configtypes::quoted_text(urlstr), url.toDisplayString()));
    ensure_valid(url);
    return url;
}

bool is_url(const QString &text)
{
    const QString urlstr = text.trimmed();
    const QString autosearch = config::cache()[QStringLiteral("url.auto_search")].toString();
    if (autosearch == QLatin1String("never")) {
        // Only an engine name in front of the text (or a lone engine name
        // when that opens its base address) asks for a search.
        return !urlstr.isEmpty() && !parse_search_term(urlstr).engine;
    }
    // Both readings are needed: the strict one shows whether the user wrote a scheme, while
    // fromUserInput adds one, so that "example.com" gets a host to examine.
    const QUrl strict(urlstr);
    const QUrl loose = QUrl::fromUserInput(urlstr);
    if (!loose.isValid())
        return false;
    if (urlutils_detail::has_explicit_scheme(strict) && !urlstr.contains(QLatin1Char(' ')))
        return true;
    // Past this point the text has no explicit scheme or holds a space.
    if (autosearch == QLatin1String("schemeless"))
        return false;
    static const QStringList local_hosts{QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                                         QStringLiteral("::1")};
    if (local_hosts.contains(loose.host()) || is_special_url(strict))
        return true;
    const bool plain_user = !loose.userName().contains(QLatin1Char(' '));
    if (autosearch == QLatin1String("dns"))
        return plain_user && urlutils_detail::is_url_dns(urlstr);
    if (autosearch == QLatin1String("naive"))
        return plain_user && urlutils_detail::is_url_naive(urlstr);
    // Only reached when no earlier rule settled the matter, so an unknown setting value goes
    // unnoticed for text with an explicit scheme.
    throw ProgrammingError(QStringLiteral("Invalid value %1 for url.auto_search").arg(autosearch));
}

bool is_special_url(const QUrl &url)
{
    static const QStringList special{QStringLiteral("about"), QStringLiteral("tarn"), QStringLiteral("file")};
    return url.isValid() && special.contains(url.scheme());
}

void invalid_url_error(const QUrl &url, const QString &action)
{
    if (url.isValid()) {
        throw ProgrammingError(
            QStringLiteral("Calling invalid_url_error with valid URL %1").arg(url.toDisplayString()));
    }
    message::error(get_errstring(url, QStringLiteral("Trying to %1 with invalid URL").arg(action)));
}

void raise_cmdexc_if_invalid(const QUrl &url)
{
    if (!url.isValid())
        throw commands::CommandError(get_errstring(url));
}

QString filename_from_url(const QUrl &url, const QString &fallback)
{
    if (!url.isValid())
        return fallback;
    // Handled before the path is looked at, because the path of a data URL is its content and may
    // contain slashes.
    if (url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0) {
        const std::optional<QString> mimetype = urlutils_detail::data_url_mimetype(url);
        if (!mimetype)
            return fallback;
        return QStringLiteral("download") + mimetype_extension(*mimetype);
    }
    const QString path = url.path();
    // "/a/b.txt" gives "b.txt". A path ending in "/" gives an empty name, and the host is used
    // instead, as in "example.com.html".
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (!name.isEmpty())
        return name;
    if (!url.host().isEmpty())
        return url.host() + QStringLiteral(".html");
    return fallback;
}

std::tuple<QString, QString, int> host_tuple(const QUrl &url)
{
    ensure_valid(url);
    if (url.host().isEmpty())
        throw UrlError(QStringLiteral("Got URL %1 without host.").arg(url.toDisplayString()));
    int port = url.port();
    // port() is -1 when the URL names none. QUrl stores schemes in lower case, so the lower-case
    // keys are enough.
    if (port == -1) {
        static const QHash<QString, int> default_ports{
            {QStringLiteral("http"), 80},
            {QStringLiteral("https"), 443},
            {QStringLiteral("ftp"), 21},
        };
        const auto found = default_ports.constFind(url.scheme());
        if (found == default_ports.cend())
            throw UrlError(QStringLiteral("Got URL %1 with unknown port.").arg(url.toDisplayString()));
        port = *found;
    }
    return {url.scheme(), url.host(), port};
}

bool same_domain(const QUrl &url1, const QUrl &url2)
{
    ensure_valid(url1);
    ensure_valid(url2);
    if (url1.scheme() != url2.scheme() || url1.port() != url2.port())
        return false;
    const QString suffix1 = urlutils_detail::public_suffix(url1);
    const QString suffix2 = urlutils_detail::public_suffix(url2);
    // Hosts without a known suffix have no registrable part to compare, so they must match
    // exactly.
    if (suffix1.isEmpty())
        return url1.host() == url2.host();
    if (suffix1 != suffix2)
        return false;
    return urlutils_detail::label_before_suffix(url1.host(), suffix1)
           == urlutils_detail::label_before_suffix(url2.host(), suffix2);
}

QString encoded_url(const QUrl &url)
{
    return QString::fromLatin1(url.toEncoded());
}

QString file_url(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

QString data_url(const QString &mimetype, const QByteArray &data)
{
    return QStringLiteral("data:%1;base64,%2").arg(mimetype, QString::fromLatin1(data.toBase64()));
}

QString safe_display_string(const QUrl &url)
{
    ensure_valid(url);
    const QString encoded_host = url.host(QUrl::FullyEncoded);
    const QStringList labels = encoded_host.split(QLatin1Char('.'));
    const bool punycode = std::any_of(labels.cbegin(), labels.cend(),
                                      [](const QString &label) { return label.startsWith(QLatin1String("xn--")); });
    // If Qt itself keeps the host in its "xn--" form, both strings are equal and the display
    // string already shows it, so a prefix would only repeat the name.
    if (punycode && encoded_host != url.host(QUrl::FullyDecoded))
        return QStringLiteral("(%1) %2").arg(encoded_host, url.toDisplayString());
    return url.toDisplayString();
}

QString parse_javascript_url(const QUrl &url)
{
    ensure_valid(url);
    if (url.scheme() != QLatin1String("javascript"))
        throw UrlError(QStringLiteral("Expected a javascript:... URL"));
    if (!url.authority().isEmpty())
        throw UrlError(QStringLiteral("URL contains unexpected components: %1").arg(url.authority()));
    static const QString prefix = QStringLiteral("javascript:");
    // The whole URL is decoded, not just path(), because "?" and "#" are ordinary characters in a
    // script and would split it into query and fragment.
    const QString decoded = QUrl::fromPercentEncoding(url.toEncoded());
    const QString code = decoded.mid(prefix.size());
    if (code.isEmpty())
        throw UrlError(QStringLiteral("Resulted in empty JavaScript code"));
    return code;
}

QStringList widened_hostnames(const QString &host)
{
    QStringList result;
    // "a.b.c" gives "a.b.c", "b.c" and "c". Each round drops at least one character, so the loop
    // ends, and an empty host gives an empty list.
    for (QString rest = host; !rest.isEmpty();) {
        result << rest;
        const int dot = rest.indexOf(QLatin1Char('.'));
        rest = dot == -1 ? QString() : rest.mid(dot + 1);
    }
    return result;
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
    // QUrl limits ports to 0-65535, so once -1 is excluded the cast loses nothing. Without an
    // explicit port the proxy keeps its default value.
    if (url.port() != -1)
        proxy.setPort(static_cast<quint16>(url.port()));
    if (!url.userName().isEmpty())
        proxy.setUser(url.userName());
    if (!url.password().isEmpty())
        proxy.setPassword(url.password());
    return proxy;
}

}  // namespace tarn::urlutils
