/*
 * Turns C++ values and names into JavaScript source text. Both call builders go through one shared
 * expression builder, which converts each argument with to_js(); lists recurse through to_js()
 * again, so nested lists work and an unsupported element at any depth throws before any text is
 * returned. Strings are quoted only after escaping. Wrapping whole scripts is separate and goes
 * through a template.
 */
#include "utils/javascript.h"

#include "utils/error.h"
#include "utils/templates.h"

#include <QDebug>
#include <QLocale>

#include <cmath>

namespace tarn::javascript {

namespace javascript_detail {

// The replacement of one character, or null when it stays as it is.
const char *escape_of(QChar c)
{
    switch (c.unicode()) {
    case u'\\':
        return "\\\\";
    case u'\'':
        return "\\'";
    case u'"':
        return "\\\"";
    case u'\n':
        return "\\n";
    case u'\r':
        return "\\r";
    // The two-digit form has a fixed length, so a digit that follows stays a character of its own;
    // "\0" followed by "1" would read as an octal escape.
    case u'\0':
        return "\\x00";
    case 0xFEFF:
        return "\\ufeff";
    // JavaScript engines before ES2019 treat this and the next character as line ends, which would
    // break off a string literal.
    case 0x2028:
        return "\\u2028";
    case 0x2029:
        return "\\u2029";
    default:
        return nullptr;
    }
}

// Shortest text that reads back as the same double, marked as a fraction: 50.0 formats as "50" and
// becomes "50.0", while "0.25" and "1e+16" already hold a point or an exponent and stay as they
// are.
QString float_to_js(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Minus zero compares equal to zero, so only the sign bit tells them apart.
    if (value == 0.0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString list_to_js(const QVariantList &values)
{
    QStringList parts;
    parts.reserve(values.size());
    for (const QVariant &value : values)
        parts << to_js(value);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace javascript_detail

QString string_escape(const QString &text)
{
    QString result;
    // Room for some escapes up front: 80 characters reserve 90. With more escapes the string
    // simply grows.
    result.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        if (const char *replacement = javascript_detail::escape_of(c))
            result += QLatin1String(replacement);
        else
            result += c;
    }
    return result;
}

QString to_js(const QVariant &value)
{
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QStringLiteral("undefined");
    case QMetaType::QString:
        return QLatin1Char('"') + string_escape(value.toString()) + QLatin1Char('"');
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    // Unsigned types have their own branch because values above the signed 64-bit maximum would
    // not survive toLongLong().
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QString::number(value.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double:
        return javascript_detail::float_to_js(value.toDouble());
    // toList() also turns a string list into variants, so both kinds share one path.
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return javascript_detail::list_to_js(value.toList());
    default:
        break;
    }
    QString repr;
    QDebug(&repr).nospace() << value;
    throw ProgrammingError(QStringLiteral("Don't know how to handle %1 of type %2!")
                               .arg(repr, QString::fromLatin1(value.typeName())));
}

namespace javascript_detail {

// window._tarnwick.<module>.<function>(<args>), or window.<function>(<args>).
QString call_expression(const QString &module, const QString &function, const QVariantList &args)
{
    // Module and function names go into the source verbatim; only the arguments are escaped.
    // Callers must pass valid JavaScript names.
    const QStringList parts = module == QLatin1String("window")
                                  ? QStringList{QStringLiteral("window"), function}
                                  : QStringList{QStringLiteral("window"),
                                                QStringLiteral("_tarnwick"), module, function};
    QStringList converted;
    converted.reserve(args.size());
    for (const QVariant &arg : args)
        converted << to_js(arg);
    return parts.join(QLatin1Char('.')) + QLatin1Char('(') + converted.join(QStringLiteral(", "))
           + QLatin1Char(')');
}

}  // namespace javascript_detail

QString assemble(const QString &module, const QString &function, const QVariantList &args)
{
    // The directive only takes effect as the first statement, so nothing may be put before it.
    return QStringLiteral("\"use strict\";\n")
           + javascript_detail::call_expression(module, function, args) + QLatin1Char(';');
}

QString assemble_json(const QString &module, const QString &function, const QVariantList &args)
{
    return QStringLiteral("\"use strict\";\nJSON.stringify(")
           + javascript_detail::call_expression(module, function, args) + QStringLiteral(");");
}

QString wrap_global(const QString &name, const QStringList &sources)
{
    // The line feed between sources keeps a closing "//" comment in one from swallowing the start
    // of the next.
    return templates::plain_engine().render(
        QStringLiteral("global_wrapper.js"),
        {{QStringLiteral("name"), name}, {QStringLiteral("code"), sources.join(QLatin1Char('\n'))}});
}

}  // namespace tarn::javascript
