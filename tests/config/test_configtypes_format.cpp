#include "config/configtypes_format.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::test_configtypes_format {

using configtypes::FormatArgs;
using configtypes::FormatError;

const FormatArgs args{
    {QStringLiteral("x"), QStringLiteral("y")},
    {{QStringLiteral("a"), QStringLiteral("ab")}, {QStringLiteral("w"), QStringLiteral("4")},
     {QStringLiteral("q"), QStringLiteral("it's")}},
};

// The filled text, or the error's kind and text.
std::string fill(const QString &format)
{
    try {
        return configtypes::format_braces(format, args).toStdString();
    } catch (const FormatError &error) {
        const char *kinds[] = {"syntax", "unknown field", "bad lookup"};
        return std::string(kinds[int(error.kind())]) + ": " + error.text().toStdString();
    }
}

TEST(ConfigSpecialFormatter, Fills)
{
    const std::vector<std::pair<QString, std::string>> cases{
        {"plain", "plain"},
        {"", ""},
        {"{a} and {a}", "ab and ab"},
        {"{{{a}}}", "{ab}"},
        {"}}{{", "}{"},
        {"{} {}", "x y"},
        {"{1}{0}{1}", "yxy"},
        {"{a:>5}|{a:<5}|{a:^5}|{a:*^6}|{a:5}", "   ab|ab   | ab  |**ab**|ab   "},
        {"{a:.1}|{a:.0s}|{a:1}|{a:05}", "a||ab|ab000"},
        {"{a:>{w}}", "  ab"},
        {"{a:{w}}", "ab  "},
        {"{a[1]}{0[0]}", "bx"},
        {"{a!s}{a!r}{q!r}", "ab'ab'\"it's\""},
        {"{a!r:>6}", "  'ab'"},
        {"{a:}", "ab"},
        {"{ab cd}", "unknown field: Unknown field 'ab cd'"},
        {"{b}", "unknown field: Unknown field 'b'"},
        {"{2}", "bad lookup: Replacement index 2 out of range for positional args tuple"},
        {"{} {} {}", "bad lookup: Replacement index 2 out of range for positional args tuple"},
        {"{a[2]}", "bad lookup: string index out of range"},
        {"{a[-1]}", "bad lookup: string indices must be integers"},
        {"{a.b}", "bad lookup: 'str' object has no attribute 'b'"},
        {"{a.}", "syntax: Empty attribute in format string"},
        {"{a[]}", "syntax: Empty attribute in format string"},
        {"{a[0}", "syntax: Missing ']' in format string"},
        {"{a[0]x}", "syntax: Only '.' or '[' may follow ']' in format field specifier"},
        {"{0} {}", "syntax: cannot switch from manual field specification to automatic field numbering"},
        {"{a:{w}x}", "syntax: Unknown format code 'x' for object of type 'str'"},
        {"{a:=5}", "syntax: '=' alignment not allowed in string format specifier"},
        {"{a:#}", "syntax: Alternate form (#) not allowed in string format specifier"},
        {"{a: }", "syntax: Sign not allowed in string format specifier"},
        {"{a:,}", "syntax: Cannot specify ',' with 's'."},
        {"{a:_}", "syntax: Cannot specify '_' with 's'."},
        {"{a:,_}", "syntax: Cannot specify both ',' and '_'."},
        {"{a:_,}", "syntax: Cannot specify both ',' and '_'."},
        {"{a:,d}", "syntax: Unknown format code 'd' for object of type 'str'"},
        {"{a:.}", "syntax: Format specifier missing precision"},
        {"{a:>5ss}", "syntax: Invalid format specifier '>5ss' for object of type 'str'"},
        {"{a!\u00e4}", "syntax: Unknown conversion specifier \\xe4"},
        {"{a:\u00e4}", "syntax: Unknown format code '\\xe4' for object of type 'str'"},
        {"x{", "syntax: Single '{' encountered in format string"},
        {"x}y", "syntax: Single '}' encountered in format string"},
    };
    for (const auto &[format, expected] : cases)
        EXPECT_EQ(fill(format), expected) << format.toStdString();
}

TEST(ConfigSpecialFormatter, CheckBuildsNothingButFindsTheSameErrors)
{
    EXPECT_NO_THROW(configtypes::check_braces(QStringLiteral("{a:>1000000}"), args));
    EXPECT_EQ(configtypes::format_braces(QStringLiteral("{a:>1000000}"), args).size(), 1000000);
    EXPECT_THROW(configtypes::check_braces(QStringLiteral("{a:>1000001}"), args), FormatError);
    EXPECT_THROW(configtypes::check_braces(QStringLiteral("{b}"), args), FormatError);
}

TEST(ConfigSpecialFormatter, QuotedText)
{
    const std::vector<std::tuple<QString, bool, QString>> cases{
        {"ab", false, "'ab'"},
        {"it's", false, "\"it's\""},
        {"'\"", false, "'\\'\"'"},
        {"a\\b", false, "'a\\\\b'"},
        {"\t\n\r\x01\x7f", false, "'\\t\\n\\r\\x01\\x7f'"},
        {"\u00e4\u00a0\u2028", false, "'\u00e4\\xa0\\u2028'"},
        {"\u00e4\u20ac\U0001F600", true, "'\\xe4\\u20ac\\U0001f600'"},
        {"\U0001F600", false, "'\U0001F600'"},
        {QString(QChar(0xd800)), false, "'\\ud800'"},
    };
    for (const auto &[input, ascii, expected] : cases)
        EXPECT_EQ(configtypes::quoted_text(input, ascii), expected) << input.toStdString();
}

TEST(ConfigSpecialFormatter, FuzzOnlyRaisesFormatErrors)
{
    static const QString alphabet = QStringLiteral("{}{}{}!:.[]01aqwrs<>^=_,#+ 5x\u00e4");
    QRandomGenerator random(99);
    int filled = 0;
    for (int i = 0; i < 30000; ++i) {
        QString format;
        const int length = random.bounded(0, 16);
        for (int j = 0; j < length; ++j)
            format += alphabet.at(random.bounded(alphabet.size()));
        try {
            configtypes::format_braces(format, args);
            configtypes::check_braces(format, args);
            ++filled;
        } catch (const FormatError &) {
        } catch (const std::exception &error) {
            ADD_FAILURE() << format.toStdString() << ": " << error.what();
        }
    }
    EXPECT_GT(filled, 0);
}

}  // namespace tarn::test_configtypes_format
