/*
 * Turns configured values into regular expressions, encoding names, session names and key
 * sequences. Each to_py() lets check_basic_obj() settle the value first and returns its result if
 * there is one, then applies the type's own test and either returns the code value or throws a
 * ValidationError. Regex skips that first step for expressions that are already compiled. The
 * table at the end maps type names to factories, where Regex alone reads a parameter.
 */
#include "config/configtypes_misc.h"

#include "keyinput/keyutils.h"

#include <QHash>

namespace tarn::configtypes_misc {

using configexc::ValidationError;

// Matches the whole name with exact case; the short names and Qt's own names for the same option
// share one table. The caller has to trim blanks.
QRegularExpression::PatternOption flag_named(const QString &name)
{
    static const QHash<QString, QRegularExpression::PatternOption> flags{
        {QStringLiteral("IGNORECASE"), QRegularExpression::CaseInsensitiveOption},
        {QStringLiteral("MULTILINE"), QRegularExpression::MultilineOption},
        {QStringLiteral("DOTALL"), QRegularExpression::DotMatchesEverythingOption},
        {QStringLiteral("VERBOSE"), QRegularExpression::ExtendedPatternSyntaxOption},
        {QStringLiteral("UNICODE"), QRegularExpression::UseUnicodePropertiesOption},
        {QStringLiteral("CaseInsensitiveOption"), QRegularExpression::CaseInsensitiveOption},
        {QStringLiteral("MultilineOption"), QRegularExpression::MultilineOption},
        {QStringLiteral("DotMatchesEverythingOption"), QRegularExpression::DotMatchesEverythingOption},
        {QStringLiteral("ExtendedPatternSyntaxOption"), QRegularExpression::ExtendedPatternSyntaxOption},
        {QStringLiteral("UseUnicodePropertiesOption"), QRegularExpression::UseUnicodePropertiesOption},
        {QStringLiteral("InvertedGreedinessOption"), QRegularExpression::InvertedGreedinessOption},
        {QStringLiteral("DontCaptureOption"), QRegularExpression::DontCaptureOption},
    };
    const auto it = flags.constFind(name);
    if (it == flags.cend())
        throw configexc::TypeParameterError(QStringLiteral("Unknown regex flag '%1'").arg(name),
                                            QStringLiteral("flags"));
    return *it;
}

// Parses `text` as a key sequence; a parse error is a ValidationError of
// `value`.
keyutils::KeySequence parse_key(const QVariant &value, const QString &text)
{
    // Only KeyParseError is translated; `value` serves just to tell the ValidationError which
    // setting value was wrong.
    try {
        return keyutils::KeySequence::parse(text);
    } catch (const keyutils::KeyParseError &error) {
        throw ValidationError(value, error.text());
    }
}

}  // namespace tarn::configtypes_misc

namespace tarn::configtypes {

using configexc::ValidationError;

// ---- Regex --------------------------------------------------------------------------

Regex::Regex(TypeOptions options, QRegularExpression::PatternOptions flags)
    : BaseType(std::move(options)), m_flags(flags)
{
}

QRegularExpression::PatternOptions Regex::parse_flags(const QString &text)
{
    QRegularExpression::PatternOptions flags;
    // "IGNORECASE | DOTALL" gives both options combined. The split keeps empty parts, so a
    // trailing "|" yields an empty name, which flag_named() refuses.
    for (const QString &name : text.split(QLatin1Char('|')))
        flags |= configtypes_misc::flag_named(name.trimmed());
    return flags;
}

QVariant Regex::to_py(const QVariant &value) const
{
    // A compiled expression bypasses the string check and keeps the options it was built with;
    // m_flags applies only to patterns given as text.
    const bool compiled = value.userType() == QMetaType::QRegularExpression;
    if (!compiled) {
        if (const auto early = check_basic_obj(value, {ValueKind::Str}))
            return *early;
    }
    const QRegularExpression regex =
        compiled ? value.toRegularExpression() : QRegularExpression(value.toString(), m_flags);
    if (!regex.isValid()) {
        // PCRE refuses parentheses nested deeper than its limit with its own
        // wording; the program reports that as a recursion limit.
        const QString reason = regex.errorString().contains(QLatin1String("too deeply nested"))
            ? QStringLiteral("recursion depth exceeded")
            : regex.errorString();
        // Reports the pattern text instead of `value`, so the error reads the same for a text and
        // for a compiled expression.
        throw ValidationError(regex.pattern(), QStringLiteral("must be a valid regex - %1").arg(reason));
    }
    return regex;
}

QString Regex::to_str(const QVariant &value) const
{
    // Only the pattern is written out, so the options of a compiled expression do not show in the
    // text.
    if (value.userType() == QMetaType::QRegularExpression)
        return value.toRegularExpression().pattern();
    return BaseType::to_str(value);
}

// ---- Encoding and SessionName ---------------------------------------------------------

QVariant Encoding::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    if (!encoding_known(value.toString()))
        throw ValidationError(value, QStringLiteral("is not a valid encoding!"));
    // The name comes back as the user spelled it, not in a canonical form.
    return value.toString();
}

QVariant SessionName::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    if (value.toString().startsWith(QLatin1Char('_')))
        throw ValidationError(value, QStringLiteral("may not start with '_'!"));
    return value.toString();
}

// ---- Key ----------------------------------------------------------------------------

QVariant Key::from_obj(const QVariant &value) const
{
    // Other types and the empty text pass through untouched and are left for to_py() to judge.
    if (value.userType() != QMetaType::QString || value.toString().isEmpty())
        return value;
    // Parsing and printing again gives different spellings of one key the same stored text. A text
    // that does not parse throws here already.
    return configtypes_misc::parse_key(value, value.toString()).to_string();
}

QVariant Key::to_py(const QVariant &value) const
{
    if (const auto early = check_basic_obj(value, {ValueKind::Str}))
        return *early;
    // Parses on its own, so it does not depend on from_obj() having run before.
    return QVariant::fromValue(configtypes_misc::parse_key(value, value.toString()));
}

}  // namespace tarn::configtypes

namespace tarn::configtypes_misc {

const configtypes::TypeRegistration registrations[] = {
    {QStringLiteral("Regex"),
     [](const configtypes::TypeOptions &options, configtypes::TypeParams &params) -> configtypes::TypePtr {
         const std::optional<QString> flags = params.take_string(QStringLiteral("flags"));
         // Without the parameter no options are set. An empty `flags` text is not the same: it
         // reaches parse_flags() and is refused as an unknown name.
         return std::make_shared<configtypes::Regex>(
             options, flags ? configtypes::Regex::parse_flags(*flags) : QRegularExpression::PatternOptions());
     }},
    {QStringLiteral("Encoding"), configtypes::options_only<configtypes::Encoding>()},
    {QStringLiteral("SessionName"), configtypes::options_only<configtypes::SessionName>()},
    {QStringLiteral("Key"), configtypes::options_only<configtypes::Key>()},
};

}  // namespace tarn::configtypes_misc
