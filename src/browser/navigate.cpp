/*
 * Computes new URLs by editing the text of a given one, and finds and opens a page's previous or
 * next link. incdec() goes through a table of URL segments and changes the last number in the
 * first that has one, working on digit strings so that long numbers don't overflow. path_up()
 * appends ".." steps and has normalized_path() resolve them. prevnext() only starts a search for
 * elements; a callback later picks one with find_prevnext() and opens it.
 */
#include "browser/navigate.h"

#include "browser/browsertab.h"
#include "browser/browsertab_services.h"
#include "browser/webelem.h"
#include "config/config.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/urlutils.h"

#include <QPointer>

#include <QRegularExpression>
#include <QStringList>
#include <QVariant>

#include <algorithm>

namespace tarn::navigate_detail {

// A part of a URL that may hold a number, read and written fully encoded.
struct Segment
{
    const char *name;  // as in url.incdec_segments
    // A text that set() cannot take leaves the URL invalid, which incdec() finds with
    // ensure_valid(). The port entry uses 65536 for long texts because toInt() gives 0 on
    // overflow, and 0 would be accepted.
    QString (*get)(const QUrl &url);
    void (*set)(QUrl &url, const QString &text);
};

// In the order they are tried: the last part of the URL first.
const Segment segments[] = {
    {"anchor", [](const QUrl &url) { return url.fragment(QUrl::FullyEncoded); },
     [](QUrl &url, const QString &text) { url.setFragment(text, QUrl::StrictMode); }},
    {"query", [](const QUrl &url) { return url.query(QUrl::FullyEncoded); },
     [](QUrl &url, const QString &text) { url.setQuery(text, QUrl::StrictMode); }},
    {"path", [](const QUrl &url) { return url.path(QUrl::FullyEncoded); },
     [](QUrl &url, const QString &text) { url.setPath(text, QUrl::StrictMode); }},
    {"port", [](const QUrl &url) { return url.port() > 0 ? QString::number(url.port()) : QString(); },
     // Numbers beyond the port range leave the URL invalid.
     [](QUrl &url, const QString &text) { url.setPort(text.size() > 5 ? 65536 : text.toInt()); }},
    {"host", [](const QUrl &url) { return url.host(QUrl::FullyEncoded); },
     [](QUrl &url, const QString &text) { url.setHost(text, QUrl::StrictMode); }},
};

// Decimal numbers of any length as digit texts without leading zeros.

bool decimal_less(const QString &a, const QString &b)
{
    // Without leading zeros the longer text is the larger number; equal lengths compare digit by
    // digit.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// a + b (add) or a - b (subtract, a >= b).
QString decimal_sum(const QString &a, const QString &b, bool subtract)
{
    QString digits;
    int carry = 0;
    // Runs from the last digits leftwards, so the result is built back to front. A carry left over
    // adds a place: 99 + 1 gets its third digit. When subtracting with a < b the borrow would
    // never clear and the loop never end; changed_number() rules that out first.
    for (int i = a.size() - 1, j = b.size() - 1; i >= 0 || j >= 0 || carry != 0; --i, --j) {
        const int x = i >= 0 ? a.at(i).digitValue() : 0;
        const int y = j >= 0 ? b.at(j).digitValue() : 0;
        int value = subtract ? x - y - carry : x + y + carry;
        carry = subtract ? (value < 0 ? 1 : 0) : value / 10;
        // Wraps a borrowed digit into 0 to 9. For 100 - 1 the places come out as 9, 9 and 0, so
        // the loop below cuts "990" to "99".
        value = (value + 10) % 10;
        digits.append(QChar('0' + value));
    }
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// `number` changed by `count`; a negative count goes the other way.
QString changed_number(const QString &number, qint64 count, bool increment)
{
    if (count < 0)
        increment = !increment;
    const QString amount = QString::number(qAbs(count));
    if (increment)
        return decimal_sum(number, amount, false);
    if (decimal_less(number, amount))
        throw navigate::NavigationError(QStringLiteral("Can't decrement %1 by %2!").arg(number, amount));
    return decimal_sum(number, amount, true);
}

// `text` with its last number (not part of a percent-escape) changed, or a
// null string when it holds none. Leading zeros keep the width: one is
// dropped when the number gains digits, one added when it loses some.
QString incdec_text(const QString &text, int count, bool increment)
{
    // The greedy first group ends in a non-digit or is empty, so the run after it is the last one.
    // The lookbehinds refuse a run that starts right after a "%" or one character later: in
    // "p1%20" the match falls back to "1". Group 2 leaves at least one digit to group 3, so "00"
    // splits into "0" and "0".
    static const QRegularExpression number_re(
        QRegularExpression::anchoredPattern(QStringLiteral(R"((.*\D|^)(?<!%)(?<!%.)(0*)(\d+)(.*))")));
    const QRegularExpressionMatch match = number_re.match(text);
    if (!match.hasMatch())
        return QString();
    QString zeros = match.captured(2);
    const QString number = match.captured(3);
    const QString value = changed_number(number, count, increment);
    // For "009" + 1, zeros "00" and value "10" give "010"; for "010" - 1, zeros "0" and value "9"
    // give "009". Without leading zeros no padding is added, so "10" - 1 is "9".
    if (!zeros.isEmpty()) {
        if (number.size() < value.size())
            zeros.chop(1);
        else if (number.size() > value.size())
            zeros += QLatin1Char('0');
    }
    return match.captured(1) + zeros + value + match.captured(4);
}

// `path` with "." and ".." steps resolved and repeated slashes folded;
// ".." above the root of an absolute path is dropped, a relative path keeps
// leading "..", and nothing left is ".".
QString normalized_path(const QString &path)
{
    const bool absolute = path.startsWith(QLatin1Char('/'));
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        // Keeps ".." only where a relative path has no step left to take back: "a/../.." becomes
        // "..". At the root of an absolute path ".." matches neither branch and is dropped, so
        // "/a/../../b" becomes "/b".
        if (part != QLatin1String("..") || (!absolute && parts.isEmpty())
            || (!parts.isEmpty() && parts.last() == QLatin1String(".."))) {
            parts << part;
        } else if (!parts.isEmpty()) {
            parts.removeLast();
        }
    }
    const QString joined = (absolute ? QStringLiteral("/") : QString()) + parts.join(QLatin1Char('/'));
    return joined.isEmpty() ? QStringLiteral(".") : joined;
}

}  // namespace tarn::navigate_detail

namespace tarn::navigate {

QUrl incdec(const QUrl &url, int count, const QString &inc_or_dec)
{
    urlutils::ensure_valid(url);
    const bool increment = inc_or_dec == QLatin1String("increment");
    if (!increment && inc_or_dec != QLatin1String("decrement"))
        throw ProgrammingError(QStringLiteral("Invalid value %1 for inc_or_dec!").arg(inc_or_dec));
    const QVariantList enabled = config::cache()[QStringLiteral("url.incdec_segments")].toList();
    QUrl result = url;
    // The order of the table decides, not that of the setting. The first segment with a number
    // ends the search even if it fails: a decrement below zero or an invalid result throws, and no
    // further segment is tried.
    for (const navigate_detail::Segment &segment : navigate_detail::segments) {
        if (!enabled.contains(QString::fromLatin1(segment.name)))
            continue;
        const QString changed = navigate_detail::incdec_text(segment.get(result), count, increment);
        if (changed.isNull())
            continue;
        segment.set(result, changed);
        urlutils::ensure_valid(result);
        return result;
    }
    throw NavigationError(QStringLiteral("No number found in URL!"));
}

QUrl path_up(const QUrl &url, int count)
{
    urlutils::ensure_valid(url);
    QUrl result = url.adjusted(QUrl::RemoveFragment | QUrl::RemoveQuery);
    QString path = result.path(QUrl::FullyEncoded);
    if (path.isEmpty() || path == QLatin1String("/"))
        throw NavigationError(QStringLiteral("Can't go up!"));
    // Counted before the loop adds slashes. The cap bounds the work for a large count and still
    // reaches the root: "/a/b" with count 5 becomes "/a/b/../..", which resolves to "/".
    const int levels = std::min(count, static_cast<int>(path.count(QLatin1Char('/'))));
    for (int i = 0; i < levels; ++i) {
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += QLatin1String("..");
    }
    result.setPath(navigate_detail::normalized_path(path), QUrl::StrictMode);
    return result;
}

QUrl strip(const QUrl &url, int count)
{
    urlutils::ensure_valid(url);
    if (count != 1)
        throw NavigationError(QStringLiteral("Count is not supported when stripping URL components"));
    return url.adjusted(QUrl::RemoveFragment | QUrl::RemoveQuery);
}

browsertab::ElementPtr find_prevnext(const QVector<browsertab::ElementPtr> &elements, bool prev)
{
    const QStringList rel_values = prev ? QStringList{QStringLiteral("prev"), QStringLiteral("previous")}
                                        : QStringList{QStringLiteral("next")};
    const QString nav_class = prev ? QStringLiteral("nav-prev") : QStringLiteral("nav-next");
    const auto is_link_tag = [](const browsertab::ElementPtr &element) {
        const QString tag = element->tag_name();
        return tag == QLatin1String("link") || tag == QLatin1String("a");
    };
    // This pass covers the whole list before any text is looked at, so a marked link late in the
    // page beats matching text early in it.
    for (const browsertab::ElementPtr &element : elements) {
        if (!is_link_tag(element))
            continue;
        const QStringList rels = element->attribute(QStringLiteral("rel"))
                                     .value_or(QString())
                                     .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const bool marked = std::any_of(rels.cbegin(), rels.cend(), [&](const QString &rel) {
            return rel_values.contains(rel);
        });
        if (marked || element->classes().contains(nav_class))
            return element;
    }

    QVector<browsertab::ElementPtr> candidates;
    for (const browsertab::ElementPtr &element : elements) {
        if (element->tag_name() != QLatin1String("link"))
            candidates << element;
    }
    if (candidates.isEmpty())
        return nullptr;
    const QString option = prev ? QStringLiteral("hints.prev_regexes")
                                : QStringLiteral("hints.next_regexes");
    // Expressions form the outer loop, so their order outranks page order: a later element
    // matching the first expression beats an earlier one matching only the second.
    for (const QVariant &value : config::instance().get(option).toList()) {
        const QRegularExpression regex = value.toRegularExpression();
        for (const browsertab::ElementPtr &element : candidates) {
            const QString text = element->text();
            if (!text.isEmpty() && regex.match(text).hasMatch()) {
                TLOG_DEBUG(log::hints(), QStringLiteral("Regex '%1' matched on '%2'.")
                                             .arg(regex.pattern(), text));
                return element;
            }
        }
    }
    return nullptr;
}

void prevnext(browsertab::AbstractTab &browser_tab, const QUrl &base_url, bool prev, bool tab,
              bool background, bool window)
{
    QString selector;
    try {
        // This fails before the page is asked, so the caller still gets an exception; once
        // find_css() has started, errors can only be shown as messages.
        selector = webelem::css_selector(QStringLiteral("links"), base_url);
    } catch (const webelem::Error &error) {
        throw NavigationError(error.text());
    }
    // The elements may arrive when the tab is already gone, so the callback holds a guarded
    // pointer and copies of the other arguments.
    const QPointer<browsertab::AbstractTab> target(&browser_tab);
    const auto found = [target, base_url, prev, tab, background,
                        window](const QVector<browsertab::ElementPtr> &elements) {
        const browsertab::ElementPtr element = find_prevnext(elements, prev);
        const QString word = prev ? QStringLiteral("prev") : QStringLiteral("forward");
        const QUrl url = element ? element->resolve_url(base_url) : QUrl();
        if (!url.isValid()) {
            message::error(QStringLiteral("No %1 links found!").arg(word));
            return;
        }
        if (!target)
            return;
        if (window) {
            browsertab::open_in_new_window(url, target->is_private());
        } else if (tab) {
            if (browsertab::TabOpener *opener = browsertab::tab_opener(target->win_id()))
                opener->tabopen(url, background);
        } else {
            target->load_url(url);
        }
    };
    browser_tab.elements().find_css(selector, found,
                                    [](const Error &error) { message::error(error.text()); });
}

}  // namespace tarn::navigate
