#pragma once

// Texts of stored values: the JSON form that container types write back, and
// the number texts shared by the value types and their messages.

#include "utils/orderedmap.h"

#include <QString>
#include <QVariant>

namespace tarn::configtypes {

// How to_json() writes maps and characters.
enum class JsonKeys { Keep, Sorted };
enum class JsonChars { AsciiEscaped, AsIs };

// `value` as JSON text: ", " between elements, ": " between key and value,
// null/true/false, numbers as decimal text, strings in double quotes with the
// usual escapes. With AsciiEscaped every character outside printable ASCII
// is a \u escape of four lower-case hex digits (a character above U+FFFF as
// its surrogate pair); with Sorted maps are written sorted by key at every
// level. Other values (dates, ...) are written as their text in quotes.
QString to_json(const QVariant &value, JsonKeys keys = JsonKeys::Keep,
                JsonChars chars = JsonChars::AsciiEscaped);

// The shortest decimal text that reads back as `value`, with ".0" for a
// whole number below 1e16 ("1.5", "50.0", "1e+20", "inf", "nan").
QString float_text(double value);

// Decimal text of an integer or float variant (bool is not a number here).
QString number_text(const QVariant &number);

}  // namespace tarn::configtypes

namespace tarn::configtypes_text {

// Kinds of variants as the value types see them.
bool is_integer(const QVariant &value);  // any integer type, not bool
bool is_float(const QVariant &value);    // double or float
bool is_list(const QVariant &value);     // QVariantList or QStringList
bool is_map(const QVariant &value);      // tarn::OrderedMap or QVariantMap

// A map-like variant as an OrderedMap (a QVariantMap sorted by key); empty
// for anything else.
OrderedMap to_ordered_map(const QVariant &value);

}  // namespace tarn::configtypes_text
