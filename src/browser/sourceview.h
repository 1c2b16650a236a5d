#pragma once

// The highlighted source view: the HTML of a page, highlighted as HTML into
// a stand-alone document with line numbers.

#include <QString>

#include <optional>

namespace tarn::sourceview {

// Whether the syntax highlighter knows HTML.
bool highlighter_available();

// `source` highlighted as HTML: a complete HTML document with the line
// numbers and the code side by side in a table; nothing when the
// highlighter is not available.
std::optional<QString> highlight_html(const QString &source);

}  // namespace tarn::sourceview
