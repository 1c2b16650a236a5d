#pragma once

// URL arithmetic behind :navigate: changing the last number in a URL, going
// up in the path, and stripping query and fragment.

#include "utils/error.h"

#include <QString>
#include <QUrl>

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

}  // namespace tarn::navigate
