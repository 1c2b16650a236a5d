/*
 * Writes variants as text for storage and for messages. to_json starts with an empty string and
 * append_json adds to it, calling itself for the elements of lists and maps and leaving strings
 * and keys to append_string. Numbers go through float_text and number_text, which callers can also
 * use directly. The small type tests decide the branch by the variant's exact type, so a string
 * holding digits stays a string. value_text in the error namespace uses the same writer to show
 * values in messages.
 */
#include "config/configtypes_text.h"

#include "config/configexc.h"
#include "utils/orderedmap.h"
#include "utils/utils.h"

#include <QLocale>
#include <QMetaType>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarn::configtypes_text {

// Compares the stored type instead of asking whether the value converts, because bool and numeric
// strings convert to integers as well and must keep their own JSON form.
bool is_integer(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool is_float(const QVariant &value)
{
    return value.userType() == QMetaType::Double || value.userType() == QMetaType::Float;
}

void append_string(QString &out, const QString &text, configtypes::JsonChars chars)
{
    out += QLatin1Char('"');
    for (const QChar c : text) {
        const ushort u = c.unicode();
        switch (u) {
        case '"': out += QLatin1String("\\\""); continue;
        case '\\': out += QLatin1String("\\\\"); continue;
        case '\n': out += QLatin1String("\\n"); continue;
        case '\r': out += QLatin1String("\\r"); continue;
        case '\t': out += QLatin1String("\\t"); continue;
        case '\b': out += QLatin1String("\\b"); continue;
        case '\f': out += QLatin1String("\\f"); continue;
        default: break;
        }
        const bool escape = u < 0x20 || (chars == configtypes::JsonChars::AsciiEscaped && u > 0x7e);
        if (escape)
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    out += QLatin1Char('"');
}

// Entries of a map-like variant in the order they are written.
QVector<std::pair<QString, QVariant>> map_entries(const QVariant &value, configtypes::JsonKeys keys)
{
    QVector<std::pair<QString, QVariant>> entries;
    for (const auto &entry : to_ordered_map(value))
        entries.append(entry);
    // QString's comparison goes by code unit and not by locale, so "Z" sorts before "a". A
    // QVariantMap already arrives in key order, so Keep and Sorted differ for an OrderedMap alone.
    if (keys == configtypes::JsonKeys::Sorted) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
    }
    return entries;
}

bool is_map(const QVariant &value)
{
    return value.userType() == qMetaTypeId<OrderedMap>() || value.userType() == QMetaType::QVariantMap;
}

OrderedMap to_ordered_map(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<OrderedMap>())
        return value.value<OrderedMap>();
    OrderedMap map;
    if (value.userType() == QMetaType::QVariantMap) {
        const QVariantMap plain = value.toMap();
        for (auto it = plain.cbegin(); it != plain.cend(); ++it)
            map.insert(it.key(), it.value());
    }
    return map;
}

bool is_list(const QVariant &value)
{
    return value.userType() == QMetaType::QVariantList || value.userType() == QMetaType::QStringList;
}

void append_json(QString &out, const QVariant &value, configtypes::JsonKeys keys,
                 configtypes::JsonChars chars)
{
    // An invalid variant is tested first and becomes null. The same keys and chars settings are
    // handed down to nested values, so a map inside a list is sorted and escaped like the
    // outermost one.
    if (!value.isValid()) {
        out += QLatin1String("null");
    } else if (value.userType() == QMetaType::Bool) {
        out += value.toBool() ? QLatin1String("true") : QLatin1String("false");
    } else if (is_float(value)) {
        const double d = value.toDouble();
        // These spellings are not standard JSON and differ from the "nan" and "inf" of float_text,
        // so they are handled before it is called.
        if (std::isnan(d))
            out += QLatin1String("NaN");
        else if (std::isinf(d))
            out += d > 0 ? QLatin1String("Infinity") : QLatin1String("-Infinity");
        else
            out += configtypes::float_text(d);
    } else if (is_integer(value)) {
        out += configtypes::number_text(value);
    } else if (is_list(value)) {
        out += QLatin1Char('[');
        // toList also turns a QStringList into a list of variants, so one loop serves both list
        // types.
        const QVariantList list = value.toList();
        for (int i = 0; i < list.size(); ++i) {
            if (i > 0)
                out += QLatin1String(", ");
            append_json(out, list.at(i), keys, chars);
        }
        out += QLatin1Char(']');
    } else if (is_map(value)) {
        out += QLatin1Char('{');
        bool first = true;
        for (const auto &[key, item] : map_entries(value, keys)) {
            if (!first)
                out += QLatin1String(", ");
            first = false;
            append_string(out, key, chars);
            out += QLatin1String(": ");
            append_json(out, item, keys, chars);
        }
        out += QLatin1Char('}');
    } else {
        // Strings end up here together with types that have no JSON form, such as dates. A type
        // without a string conversion gives an empty pair of quotes.
        append_string(out, value.toString(), chars);
    }
}

}  // namespace tarn::configtypes_text

namespace tarn::configtypes {

QString to_json(const QVariant &value, JsonKeys keys, JsonChars chars)
{
    QString out;
    configtypes_text::append_json(out, value, keys, chars);
    return out;
}

QString float_text(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Below 1e16 a whole number fits easily into qint64, so the cast is exact and 50.0 becomes
    // "50" plus ".0". From 1e16 on the general form below takes over and gives "1e+16".
    if (value == std::trunc(value) && std::fabs(value) < 1e16) {
        // The cast to an integer drops the sign of negative zero, so it is put back to give
        // "-0.0". Other negative numbers bring their own sign.
        const QString sign = std::signbit(value) && value == 0 ? QStringLiteral("-") : QString();
        return sign + QString::number(static_cast<qint64>(value)) + QStringLiteral(".0");
    }
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString number_text(const QVariant &number)
{
    if (configtypes_text::is_float(number))
        return float_text(number.toDouble());
    // The 64-bit unsigned types need their own conversion, since values above 9223372036854775807
    // do not fit into qint64. Smaller unsigned types do fit and use the signed path.
    if (number.userType() == QMetaType::ULongLong || number.userType() == QMetaType::ULong)
        return QString::number(number.toULongLong());
    return QString::number(number.toLongLong());
}

}  // namespace tarn::configtypes

namespace tarn::configexc {

QString value_text(const QVariant &value)
{
    const bool structured = !value.isValid() || value.userType() == QMetaType::Bool
        || configtypes_text::is_integer(value) || configtypes_text::is_float(value)
        || configtypes_text::is_list(value) || configtypes_text::is_map(value);
    // A bare string is shown without quotes, while a string inside a list or map gets them through
    // to_json: abc on its own, but ["abc"] in a list.
    if (!structured)
        return value.toString();  // strings, dates, ...
    return configtypes::to_json(value, configtypes::JsonKeys::Keep, configtypes::JsonChars::AsIs);
}

// The message shows the value cut by elide, while the base class also receives it whole. The three
// texts are filled in by a single arg call, so a "%2" inside the value is not taken for a
// placeholder.
NestingError::NestingError(const QString &value, const QString &option)
    : ValidationError(QStringLiteral("Invalid value '%1'%2 - nested deeper than %3 levels")
                          .arg(elide(value, 30),
                               option.isEmpty() ? QString() : QStringLiteral(" for ") + option,
                               QString::number(max_value_depth)),
                      value, QStringLiteral("nested deeper than %1 levels").arg(max_value_depth)),
      m_option(option)
{
}

}  // namespace tarn::configexc
