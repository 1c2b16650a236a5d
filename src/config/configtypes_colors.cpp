/*
 * Turns configuration text into colours, either as a QColor for painting or as checked text for a
 * style sheet. QtColor::to_py() sends text holding "(" and ending with ")" to
 * parse_color_function(), which splits it into components, scales each through component_value()
 * and checks its range; other text goes to QColor as a name. QssColor::to_py() returns its text
 * unchanged once the start and end of a known function, or a valid colour name, is found. Rejected
 * text leaves as a ValidationError.
 */
#include "config/configtypes_colors.h"

#include <QColor>
#include <QRegularExpression>

#include <cmath>
#include <optional>

namespace tarn::configtypes_colors {

using configexc::ValidationError;

// The colour functions QtColor knows; the letters of the name are the
// components, in order.
const QStringList &color_kinds()
{
    static const QStringList kinds{QStringLiteral("hsv"), QStringLiteral("hsva"), QStringLiteral("rgb"),
                                   QStringLiteral("rgba")};
    return kinds;
}

// One component of rgb()/hsv() text as Qt's integer: an integer as it is,
// else a decimal number as a fraction of `range`, or a percentage of
// `range`, truncated toward zero. The percentage is computed as
// number * range / 100 so that 100% is exactly the range (multiplying by
// range / 100 would give 254 for 100% of 255).
std::optional<int> component_value(const QString &text, int range)
{
    static const QRegularExpression integer(QStringLiteral("\\A\\s*[+-]?[0-9]+\\s*\\z"));
    static const QRegularExpression decimal(
        QStringLiteral("\\A\\s*[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?\\s*\\z"));
    // The three forms differ in their factor. With a range of 255, "128" stays 128, "0.5" gives
    // 127.5 and so 127, and "50%" gives 50 * 255 / 100, also 127. A plain "1" is therefore one
    // step, while "1.0" is the full range.
    double multiplier = range;
    double divisor = 1;
    QString number = text;
    if (integer.match(number).hasMatch()) {
        multiplier = 1;
    } else if (number.endsWith(QLatin1Char('%'))) {
        number.chop(1);
        divisor = 100;
    }
    if (!decimal.match(number).hasMatch())
        return std::nullopt;
    const double value = number.trimmed().toDouble() * multiplier / divisor;
    // Far outside any component range; also keeps the conversion defined.
    if (!std::isfinite(value) || std::fabs(value) > 1e9)
        return std::nullopt;
    return static_cast<int>(std::trunc(value));
}

QColor parse_color_function(const QString &text)
{
    const int open = text.indexOf(QLatin1Char('('));
    const QString kind = text.left(open);
    if (!color_kinds().contains(kind)) {
        QStringList quoted;
        for (const QString &known : color_kinds())
            quoted.append(QStringLiteral("'%1'").arg(known));
        throw ValidationError(text, QStringLiteral("%1 not in [%2]").arg(kind, quoted.join(QStringLiteral(", "))));
    }
    // Drops the name, the "(" and the final ")": for "rgb(1,2,3)" open is 3 and the size 10, so
    // mid(4, 5) gives "1,2,3".
    const QStringList components = text.mid(open + 1, text.size() - open - 2).split(QLatin1Char(','));
    if (components.size() != kind.size()) {
        throw ValidationError(text,
                              QStringLiteral("expected %1 values for %2").arg(QString::number(kind.size()), kind));
    }
    // The fourth slot keeps 255 when the kind has three letters, so rgb() and hsv() colours are
    // opaque.
    int values[4] = {255, 255, 255, 255};
    for (int i = 0; i < components.size(); ++i) {
        const bool hue = kind.at(i) == QLatin1Char('h');
        const std::optional<int> value = component_value(components.at(i), hue ? 359 : 255);
        // A missing value fails first, so *value is never read when empty. Hue alone may be -1,
        // which Qt uses for colours without a hue.
        const bool in_range = value && (hue ? (*value >= -1 && *value <= 359) : (*value >= 0 && *value <= 255));
        if (!in_range)
            throw ValidationError(components.at(i), QStringLiteral("must be a valid color value"));
        values[i] = *value;
    }
    if (kind.startsWith(QLatin1String("rgb")))
        return QColor::fromRgb(values[0], values[1], values[2], values[3]);
    return QColor::fromHsv(values[0], values[1], values[2], values[3]);
}

}  // namespace tarn::configtypes_colors

namespace tarn::configtypes {

using configexc::ValidationError;

QVariant QtColor::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    const QString text = value.toString();
    // Text of this shape is never retried as a colour name, so an unknown function is reported
    // with the list of known kinds.
    if (text.contains(QLatin1Char('(')) && text.endsWith(QLatin1Char(')')))
        return configtypes_colors::parse_color_function(text);
    const QColor color(text);
    if (!color.isValid())
        throw ValidationError(value, QStringLiteral("must be a valid color"));
    return color;
}

QVariant QssColor::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    // Each entry includes its "(", so the whole function name has to match and "rgb(" does not
    // accept "rgba(". The arguments are not checked here.
    static const char *const functions[] = {"rgb(",           "rgba(",           "hsv(",
                                            "hsva(",          "qlineargradient(", "qradialgradient(",
                                            "qconicalgradient("};
    const QString text = value.toString();
    if (text.endsWith(QLatin1Char(')'))) {
        for (const char *function : functions) {
            if (text.startsWith(QLatin1String(function)))
                return text;
        }
    }
    if (!QColor::isValidColor(text))
        throw ValidationError(value, QStringLiteral("must be a valid color"));
    return text;
}

}  // namespace tarn::configtypes

namespace tarn::configtypes_colors {

const configtypes::TypeRegistration registrations[] = {
    {QStringLiteral("QtColor"), configtypes::options_only<configtypes::QtColor>()},
    {QStringLiteral("QssColor"), configtypes::options_only<configtypes::QssColor>()},
};

}  // namespace tarn::configtypes_colors
