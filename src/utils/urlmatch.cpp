/*
 * Parses URL match patterns into parts and tests URLs against those parts. The constructor sends
 * the text through fix_up and split, then lets parse_host, parse_path and parse_port fill a Data
 * block, which finish completes with a hash. After that the block is reachable only as const, so
 * copies of a pattern can share it. Matching compares scheme, host, port and path in that order,
 * and a part the pattern leaves out is not compared. Paths run through a small wildcard matcher
 * whose tokens are compiled once, at parse time.
 */
#include "utils/urlmatch.h"

#include "utils/qtutils.h"

#include <QHashFunctions>
#include <QVector>

#include <algorithm>
#include <iterator>
#include <tuple>

namespace tarn::urlmatch_detail {

// ---- Shell-style wildcards ------------------------------------------------------
// A path pattern compiled at parse time: one token per code point of the
// pattern, "*" any run, "?" any one code point, "[...]" / "[!...]" a set.

struct GlobToken
{
    enum class Kind { Char, AnyChar, Star, Set };

    Kind kind = Kind::Char;
    // Meaningful for Char only; the two fields below are meaningful for Set only.
    char32_t ch = 0;
    bool negated = false;
    QVector<std::pair<char32_t, char32_t>> ranges;  // inclusive, for Set

    bool accepts(char32_t c) const
    {
        switch (kind) {
        case Kind::Char:
            return c == ch;
        case Kind::AnyChar:
            return true;
        case Kind::Set:
            // A reversed range such as "z-a" holds no code point, so "[z-a]" accepts nothing and
            // "[!z-a]" accepts any one code point.
            for (const auto &[low, high] : ranges) {
                if (low <= c && c <= high)
                    return !negated;
            }
            return negated;
        // glob_match consumes a star before it would ask this, so a Star token accepts nothing by
        // itself.
        case Kind::Star:
            break;
        }
        return false;
    }
};

// The code point at `pos`, advancing `pos` past it (over both halves of a
// surrogate pair).
char32_t next_code_point(QStringView text, int &pos)
{
    // `pos` must be inside `text`. A surrogate without its partner is returned as its own value
    // and moves `pos` by one.
    const QChar first = text[pos++];
    if (first.isHighSurrogate() && pos < text.size() && text[pos].isLowSurrogate())
        return QChar::surrogateToUcs4(first, text[pos++]);
    return first.unicode();
}

// The set items between the brackets ("a-z0_" or "!abc"): single code
// points and ranges "x-y"; a "-" first or last is a plain character.
GlobToken compile_set(const QVector<uint> &content)
{
    GlobToken token;
    token.kind = GlobToken::Kind::Set;
    int k = 0;
    if (!content.isEmpty() && content[0] == '!') {
        token.negated = true;
        k = 1;
    }
    while (k < content.size()) {
        const char32_t low = content[k];
        // The "-" makes a range only with an item on both sides. "a-z-9" gives the range a to z,
        // then a plain "-" and a plain "9".
        if (k + 2 < content.size() && content[k + 1] == '-') {
            token.ranges.append({low, char32_t(content[k + 2])});
            k += 3;
        } else {
            token.ranges.append({low, low});
            k += 1;
        }
    }
    return token;
}

QVector<GlobToken> compile_glob(const QString &pattern)
{
    // Working on code points makes a character outside the BMP one token, in step with
    // next_code_point on the text side.
    const QVector<uint> chars = pattern.toUcs4();
    const int n = chars.size();
    QVector<GlobToken> tokens;
    int i = 0;
    while (i < n) {
        const uint c = chars[i++];
        GlobToken token;
        if (c == '*') {
            token.kind = GlobToken::Kind::Star;
        } else if (c == '?') {
            token.kind = GlobToken::Kind::AnyChar;
        } else if (c == '[') {
            // A "]" right after "[" or "[!" belongs to the set.
            int j = i;
            // Skipping these characters before the search means "[]a]" is the set of "]" and "a",
            // and that compile_set gets at least one item after an optional "!".
            if (j < n && chars[j] == '!')
                ++j;
            if (j < n && chars[j] == ']')
                ++j;
            while (j < n && chars[j] != ']')
                ++j;
            if (j < n) {
                token = compile_set(chars.mid(i, j - i));
                i = j + 1;
            } else {
                // `i` still points just past the bracket, so the rest is compiled as usual: "[a*"
                // becomes "[", "a" and a star.
                token.ch = '[';  // no closing bracket: a plain "["
            }
        } else {
            token.ch = c;
        }
        // Runs of stars are one star.
        if (token.kind == GlobToken::Kind::Star && !tokens.isEmpty()
            && tokens.constLast().kind == GlobToken::Kind::Star)
            continue;
        tokens.append(token);
    }
    return tokens;
}

// Whether `tokens` match all of `text`. Greedy with backtracking to the last
// star, which is linear in practice and never exponential.
bool glob_match(const QVector<GlobToken> &tokens, QStringView text)
{
    // `star_p` is the last star passed and `star_s` the end of the text it has swallowed so far.
    // For "a*c" on "abcc", the star first takes nothing, then "b". The "c" token then matches the
    // first "c", but text is left over, so the star takes "bc" and the last "c" completes the
    // match.
    const int n = text.size();
    const int m = tokens.size();
    int s = 0;
    int p = 0;
    int star_p = -1;
    int star_s = 0;
    while (s < n) {
        if (p < m && tokens[p].kind == GlobToken::Kind::Star) {
            star_p = p++;
            star_s = s;
            continue;
        }
        int next = s;
        const char32_t c = next_code_point(text, next);
        if (p < m && tokens[p].accepts(c)) {
            ++p;
            s = next;
            continue;
        }
        if (star_p < 0)
            return false;
        // Let the last star swallow one more code point.
        p = star_p + 1;
        // Stepping by code point keeps the restart position from landing between the halves of a
        // surrogate pair.
        next_code_point(text, star_s);
        s = star_s;
    }
    // A star may match nothing, so one left over when the text ends does not prevent a match: "a*"
    // accepts "a".
    while (p < m && tokens[p].kind == GlobToken::Kind::Star)
        ++p;
    return p == m;
}

// ---- Parsing helpers ----------------------------------------------------------------

bool is_blank(QStringView text)
{
    // An empty text counts as blank. parse_path relies on this to reject "about:" with nothing
    // after it.
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

bool is_scheme_char(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '+'
        || u == '-' || u == '.';
}

// Whether a URL host (as QUrl gives it: no brackets, IPv4 normalised to
// dotted decimal) is an IP address.
bool is_ip_address(QStringView host)
{
    // A port is not part of the host, so a colon here can only come from an IPv6 address.
    if (host.contains(QLatin1Char(':')))
        return true;
    int groups = 0;
    int digits = 0;
    int value = 0;
    for (const QChar c : host) {
        if (c == QLatin1Char('.')) {
            if (digits == 0)
                return false;
            ++groups;
            digits = 0;
            value = 0;
        } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            value = value * 10 + (c.unicode() - '0');
            if (++digits > 3 || value > 255)
                return false;
        } else {
            return false;
        }
    }
    return digits > 0 && groups == 3;
}

// The result points into the caller's string and is valid only as long as that string. A host of
// dots alone becomes empty.
QStringView without_trailing_dots(QStringView host)
{
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}

// An absent scheme stands for any scheme and allows a port, so parse_port can read `*scheme` in
// its error message.
bool port_allowed(const std::optional<QString> &scheme)
{
    return !scheme || *scheme == QLatin1String("http") || *scheme == QLatin1String("https")
        || *scheme == QLatin1String("ftp");
}

bool host_optional(const QString &scheme)
{
    return scheme == QLatin1String("about") || scheme == QLatin1String("file")
        || scheme == QLatin1String("data") || scheme == QLatin1String("javascript");
}

// The port text as a number from 0 to 65535; throws ParseError otherwise.
int parse_port(const QString &text)
{
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            throw urlmatch::ParseError(QStringLiteral("Invalid port: '%1' is not a number").arg(text));
        value = value * 10 + (c.unicode() - '0');
        // Testing after each digit keeps `value` at 655359 or less, so a long number cannot
        // overflow. An empty text would give 0, but the caller returns before that.
        if (value > 65535)
            throw urlmatch::ParseError(QStringLiteral("Invalid port: Port out of range 0-65535"));
    }
    return value;
}

// The pattern text split the way URLs are split, after the fix-ups of
// the pattern syntax.
struct SplitPattern
{
    std::optional<QString> scheme;
    // Everything between "//" and the next "/", "?" or "#", with user info, brackets and port
    // still in it. The host and port parsers look at it for details that `host` and `port` lose.
    QString netloc;
    QString path;
    QString host;  // lower case, empty when absent
    QString port;  // empty when absent
};

QString fix_up(const QString &text)
{
    QString fixed = text;
    // "*" is not a scheme character, so split would find no scheme. "any" takes its place, and the
    // constructor turns it into an absent scheme.
    if (fixed.startsWith(QLatin1String("*:")))
        fixed.replace(0, 1, QStringLiteral("any"));
    static const char *const hostless[] = {"about:", "file:", "data:", "javascript:"};
    const bool has_hostless_scheme = std::any_of(std::begin(hostless), std::end(hostless), [&](const char *prefix) {
        return fixed.startsWith(QLatin1String(prefix));
    });
    if (!fixed.contains(QLatin1String("://")) && !has_hostless_scheme)
        fixed.prepend(QLatin1String("any://"));
    if (fixed.startsWith(QLatin1String("file://")) && !fixed.startsWith(QLatin1String("file:///")))
        fixed.insert(7, QLatin1Char('/'));
    return fixed;
}

SplitPattern split(const QString &text)
{
    SplitPattern result;
    QString rest = text;

    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon > 0 && std::all_of(text.begin(), text.begin() + colon, is_scheme_char)) {
        result.scheme = text.left(colon).toLower();
        rest = text.mid(colon + 1);
    }

    if (rest.startsWith(QLatin1String("//"))) {
        int end = 2;
        while (end < rest.size() && rest[end] != QLatin1Char('/') && rest[end] != QLatin1Char('?')
               && rest[end] != QLatin1Char('#'))
            ++end;
        result.netloc = rest.mid(2, end - 2);
        rest = rest.mid(end);
        if (result.netloc.contains(QLatin1Char('[')) != result.netloc.contains(QLatin1Char(']')))
            throw urlmatch::ParseError(QStringLiteral("Invalid IPv6 URL"));
    }

    // The path ends at the first "?" or "#": "/a?b#c" leaves "/a".
    for (const QChar cut : {QLatin1Char('#'), QLatin1Char('?')}) {
        const int index = rest.indexOf(cut);
        if (index >= 0)
            rest.truncate(index);
    }
    if (result.scheme
        && (*result.scheme == QLatin1String("http") || *result.scheme == QLatin1String("https")
            || *result.scheme == QLatin1String("ftp"))) {
        // Drops the parameters of the last path segment only: "/a;x/b;y" becomes "/a;x/b". The
        // lower bound of 0 matters when there is no slash, because a negative start would count
        // from the end of the string.
        const int params = rest.indexOf(QLatin1Char(';'), std::max(0, rest.lastIndexOf(QLatin1Char('/'))));
        if (params >= 0)
            rest.truncate(params);
    }
    result.path = rest;

    // User info ends at the last "@". Without one, lastIndexOf gives -1 and the whole text is
    // kept.
    QString hostinfo = result.netloc.mid(result.netloc.lastIndexOf(QLatin1Char('@')) + 1);
    if (hostinfo.startsWith(QLatin1Char('['))) {
        const int close = hostinfo.indexOf(QLatin1Char(']'));
        if (close < 0)
            throw urlmatch::ParseError(QStringLiteral("Invalid IPv6 URL"));
        // "[::1]:80" gives the host "::1" and the port "80". The brackets go because QUrl reports
        // hosts without them.
        result.host = hostinfo.mid(1, close - 1);
        const QString after = hostinfo.mid(close + 1);
        const int port_colon = after.indexOf(QLatin1Char(':'));
        if (port_colon >= 0)
            result.port = after.mid(port_colon + 1);
    } else {
        const int port_colon = hostinfo.indexOf(QLatin1Char(':'));
        // With no colon the index is -1, and left(-1) returns the whole string.
        result.host = hostinfo.left(port_colon);
        if (port_colon >= 0)
            result.port = hostinfo.mid(port_colon + 1);
    }
    // QUrl reports hosts in lower case, so matching can compare them exactly.
    result.host = result.host.toLower();
    return result;
}

}  // namespace tarn::urlmatch_detail

namespace tarn::urlmatch {

struct UrlPattern::Data
{
    QString text;
    bool match_all = false;
    bool match_subdomains = false;
    std::optional<QString> scheme;
    std::optional<QString> host;
    std::optional<QString> path;
    std::optional<int> port;

    // Precomputed for matching: the path without its trailing "/*" (null
    // when it has none) and the compiled path pattern.
    QString path_parent;
    QVector<urlmatch_detail::GlobToken> glob;
    uint hash = 0;

    // The parts that decide equality. `text` is left out, so different spellings can be equal, and
    // `path_parent` and `glob` follow from `path`. The tuple holds references and must not outlive
    // the Data.
    auto key() const { return std::tie(match_all, match_subdomains, scheme, host, path, port); }

    void parse_host(const urlmatch_detail::SplitPattern &parts);
    void parse_path(const urlmatch_detail::SplitPattern &parts);
    void parse_port(const urlmatch_detail::SplitPattern &parts);
    void finish();
};

void UrlPattern::Data::parse_host(const urlmatch_detail::SplitPattern &parts)
{
    QString name = parts.host;
    if (name.isEmpty() || urlmatch_detail::is_blank(name)) {
        if (!scheme || !urlmatch_detail::host_optional(*scheme))
            throw ParseError(QStringLiteral("Pattern without host"));
        return;
    }
    // Passing the address through QUrl gives it the same normal form as the host of a URL, so
    // "[0:0:0:0:0:0:0:1]" is stored as "::1".
    if (parts.netloc.startsWith(QLatin1Char('['))) {
        QUrl url;
        url.setHost(QLatin1Char('[') + name + QLatin1Char(']'));
        if (!url.isValid())
            throw ParseError(url.errorString());
        host = url.host();
        return;
    }
    // `host` stays absent, and that alone makes each host match; the subdomain flag is consulted
    // only next to a host.
    if (name == QLatin1String("*")) {
        match_subdomains = true;
        return;
    }
    if (name.startsWith(QLatin1String("*."))) {
        if (name.size() == 2)
            throw ParseError(QStringLiteral("Pattern without host"));
        match_subdomains = true;
        name.remove(0, 2);
    }
    // `name` is not empty here, so all_of cannot succeed on nothing. Rejecting names of dots and
    // blanks also ensures that removing trailing dots below leaves some text.
    const bool dots_and_blanks = std::all_of(name.begin(), name.end(), [](QChar c) {
        return c == QLatin1Char('.') || c.isSpace();
    });
    if (dots_and_blanks)
        throw ParseError(QStringLiteral("Invalid host"));
    // A leading "*." is already gone, so a star still present, as in "a.*.com" or "*foo", is in an
    // unsupported place.
    if (name.contains(QLatin1Char('*')))
        throw ParseError(QStringLiteral("Invalid host wildcard"));
    // Copied because the view points into the local `name`.
    host = urlmatch_detail::without_trailing_dots(name).toString();
}

void UrlPattern::Data::parse_path(const urlmatch_detail::SplitPattern &parts)
{
    if (scheme && *scheme == QLatin1String("about") && urlmatch_detail::is_blank(parts.path))
        throw ParseError(QStringLiteral("Pattern without path"));
    // Both spellings leave the path absent, so no path is compared. A lone "/" is kept and matches
    // only the root path.
    if (parts.path.isEmpty() || parts.path == QLatin1String("/*"))
        return;
    path = parts.path;
    if (parts.path.endsWith(QLatin1String("/*")))
        path_parent = parts.path.chopped(2);
    glob = urlmatch_detail::compile_glob(parts.path);
}

void UrlPattern::Data::parse_port(const urlmatch_detail::SplitPattern &parts)
{
    // ":*" means any port and has to be caught before its "*" reaches the number parser. The ":"
    // test below uses `netloc` as well, because `port` is empty both for "host:" and for "host".
    if (parts.netloc.endsWith(QLatin1String(":*")))
        return;
    if (parts.netloc.endsWith(QLatin1Char(':')))
        throw ParseError(QStringLiteral("Invalid port: Port is empty"));
    if (parts.port.isEmpty())
        return;
    port = urlmatch_detail::parse_port(parts.port);
    if (!urlmatch_detail::port_allowed(scheme))
        throw ParseError(QStringLiteral("Ports are unsupported with %1 scheme").arg(*scheme));
}

// Must run after the parts are set, and also for "<all_urls>", because equality compares hashes
// before parts. Hash only fields that are in key(), or equal patterns could get different hashes.
void UrlPattern::Data::finish()
{
    // Absent parts hash like null strings and port -1; equality tells them
    // apart from present ones.
    const uint parts[] = {
        qHash(match_all),
        qHash(match_subdomains),
        qHash(scheme.value_or(QString())),
        qHash(host.value_or(QString())),
        qHash(path.value_or(QString())),
        qHash(port.value_or(-1)),
    };
    hash = qHashRange(std::begin(parts), std::end(parts));
}

UrlPattern::UrlPattern() = default;

UrlPattern::UrlPattern(const QString &pattern)
{
    auto data = std::make_shared<Data>();
    data->text = pattern;
    if (pattern == QLatin1String("<all_urls>")) {
        data->match_all = true;
    } else {
        if (pattern.contains(QChar(0)))
            throw ParseError(QStringLiteral("May not contain NUL byte"));
        const urlmatch_detail::SplitPattern parts = urlmatch_detail::split(urlmatch_detail::fix_up(pattern));
        if (!parts.scheme)
            throw ParseError(QStringLiteral("Missing scheme"));
        if (*parts.scheme != QLatin1String("any"))
            data->scheme = parts.scheme;
        // The scheme must be set by now: it decides whether a host or a path may be missing and
        // whether a port is allowed.
        data->parse_host(parts);
        data->parse_path(parts);
        data->parse_port(parts);
    }
    data->finish();
    d = std::move(data);
}

bool UrlPattern::matches(const QUrl &url) const
{
    // The URL is prepared before the pattern is looked at, so an invalid URL throws even when the
    // pattern is null.
    return matches(PreparedUrl(url));
}

bool UrlPattern::matches(const PreparedUrl &url) const
{
    if (!d)
        return false;
    if (d->match_all)
        return true;
    if (d->scheme && *d->scheme != url.scheme())
        return false;

    if (d->host) {
        const QStringView host = url.host();
        const QStringView wanted = *d->host;
        if (host != wanted) {
            if (!d->match_subdomains || url.host_is_ip())
                return false;
            if (host.size() <= wanted.size() + 1 || !host.endsWith(wanted)
                || host[host.size() - wanted.size() - 1] != QLatin1Char('.'))
                return false;
        }
    }

    if (d->port && *d->port != url.port())
        return false;

    if (d->path) {
        const QString &path = url.path();
        // The null test is needed because Qt treats null and empty strings as equal, so an empty
        // URL path would otherwise match each pattern that has no parent path.
        if (!d->path_parent.isNull() && path == d->path_parent)
            return true;
        return urlmatch_detail::glob_match(d->glob, path);
    }
    return true;
}

// `d` is null for the null pattern; this and the accessors below then answer with an empty text,
// false or nullopt.
QString UrlPattern::to_string() const
{
    return d ? d->text : QString();
}

bool UrlPattern::match_all() const
{
    return d && d->match_all;
}

bool UrlPattern::match_subdomains() const
{
    return d && d->match_subdomains;
}

std::optional<QString> UrlPattern::scheme() const
{
    return d ? d->scheme : std::nullopt;
}

std::optional<QString> UrlPattern::host() const
{
    return d ? d->host : std::nullopt;
}

std::optional<QString> UrlPattern::path() const
{
    return d ? d->path : std::nullopt;
}

std::optional<int> UrlPattern::port() const
{
    return d ? d->port : std::nullopt;
}

bool operator==(const UrlPattern &a, const UrlPattern &b)
{
    if (!a.d || !b.d)
        return !a.d && !b.d;
    // Shared data is equal at once, and differing hashes rule out equality cheaply. Equal hashes
    // prove nothing, so the parts decide.
    return a.d == b.d || (a.d->hash == b.d->hash && a.d->key() == b.d->key());
}

uint UrlPattern::hash_value() const
{
    return d ? d->hash : 0;
}

// ---- PreparedUrl ----------------------------------------------------------------------

PreparedUrl::PreparedUrl(const QUrl &url)
    : m_url(url), m_scheme(url.scheme()), m_host(url.host())
{
    // Comes before the derived fields, so they are worked out only for a valid URL.
    ensure_valid(url);
    m_host_length = int(urlmatch_detail::without_trailing_dots(m_host).size());
    // host() depends on `m_host_length`, so the length has to be set first.
    m_host_is_ip = urlmatch_detail::is_ip_address(host());
    m_port = url.port();
    if (m_port < 0)
        m_port = default_port(m_scheme);
}

const QString &PreparedUrl::path() const
{
    // Filled in by a const method without a lock, so one PreparedUrl must not be shared between
    // threads. Pattern paths are not decoded, so they have to be written in decoded form: "/a%20b"
    // in a URL is compared as "/a b".
    if (!m_path)
        m_path = m_url.path(QUrl::FullyDecoded);
    return *m_path;
}

// The comparison is case-sensitive and expects lower case, as QUrl gives it. port_allowed names
// the same three schemes.
int default_port(QStringView scheme)
{
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    if (scheme == QLatin1String("ftp"))
        return 21;
    return -1;
}

}  // namespace tarn::urlmatch
