#pragma once

// Helpers of the page commands that tests reach too.

#include <QRect>
#include <QString>

namespace tarn::pagecommands {

// The rectangle written "WxH+X+Y" (width, height, x and y as non-negative
// decimal integers) at the start of `text`. CommandError "String {s} does not
// match WxH+X+Y" when the text does not start like that, "Invalid rectangle"
// for an empty rectangle or one that does not fit Qt's integers.
QRect parse_rect(const QString &text);

}  // namespace tarn::pagecommands
