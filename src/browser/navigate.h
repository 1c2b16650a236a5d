#pragma once

// What :navigate does: changing the last number in a URL, going up in the
// path, stripping query and fragment, and following the page's previous or
// next link.

#include "browser/browsertab_companions.h"
#include "utils/error.h"

#include <QString>
#include <QUrl>
#include <QVector>

namespace tarn::navigate {

// A navigation that cannot be done; :navigate shows it as a command error.
class NavigationError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("NavigationError"); }
};

// `url` with the last number of the first segment that holds one changed by
// `count`. The segments are tried in the order fragment ("anchor"), query,
// path, port, host, skipping those not listed in url.incdec_segments;
// percent-escapes are no numbers. Leading zeros keep the width where they
// can ("009" + 1 -> "010"). `inc_or_dec` is "increment" or "decrement".
// Throws NavigationError "No number found in URL!" or "Can't decrement {}
// by {}!", urlutils::InvalidUrlError for an invalid URL or result.
QUrl incdec(const QUrl &url, int count, const QString &inc_or_dec);

// `url` without query and fragment, `count` levels up in its path (at most
// as many levels as the path has slashes). Throws NavigationError "Can't go
// up!" for an empty path or "/", urlutils::InvalidUrlError for an invalid
// URL.
QUrl path_up(const QUrl &url, int count);

// `url` without query and fragment. Throws NavigationError "Count is not
// supported when stripping URL components" for a count other than 1,
// urlutils::InvalidUrlError for an invalid URL.
QUrl strip(const QUrl &url, int count);

// Among the elements of the hint group "links" (in page order), the
// previous (`prev`) or next link: first a `link` or `a` element marked so
// by its rel attribute ("prev"/"previous", "next") or class
// ("nav-prev"/"nav-next"); else the first other element whose text matches
// the first expression of hints.prev_regexes / hints.next_regexes that
// matches any. Null when there is none.
browsertab::ElementPtr find_prevnext(const QVector<browsertab::ElementPtr> &elements, bool prev);

// Follows the page's previous or next link (asynchronously), resolved
// against `base_url`: in a new window of the same privacy with `window`, in
// a new tab with `tab` (in the background with `background`), else in
// `browser_tab`. Throws NavigationError when the hint group is undefined;
// later problems are error messages ("No prev links found!", "No forward
// links found!").
void prevnext(browsertab::AbstractTab &browser_tab, const QUrl &base_url, bool prev,
              bool tab = false, bool background = false, bool window = false);

}  // namespace tarn::navigate
