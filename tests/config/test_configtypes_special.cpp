#include "config/configtypes_special.h"

#include "config/configexc.h"
#include "config/configtypes.h"
#include "configtypes_testutil.h"
#include "keyinput/keyutils.h"
#include "support/testenv.h"
#include "utils/standarddir.h"
#include "utils/urlmatch.h"
#include "utils/usertypes.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::test_configtypes_special {

using configexc::ValidationError;
using test_configutil::make;

// A code value as comparable text: colours as rgb(...)/hsv(...), URLs,
// proxies, key sequences, patterns and regexes by their parts, texts in
// double quotes.
std::string describe(const QVariant &value)
{
    if (!value.isValid())
        return "null";
    if (usertypes::is_unset(value))
        return "UNSET";
    if (configtypes::is_system_proxy(value))
        return "system-proxy";
    QString text;
    if (value.userType() == QMetaType::QColor) {
        const QColor color = value.value<QColor>();
        text = color.spec() == QColor::Hsv
            ? QStringLiteral("hsv(%1, %2, %3, %4)").arg(color.hsvHue()).arg(color.hsvSaturation()).arg(color.value())
            : QStringLiteral("rgb(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue());
        text = text.arg(color.alpha());
    } else if (value.userType() == QMetaType::QUrl) {
        text = QStringLiteral("url(%1)").arg(value.toUrl().toString());
    } else if (value.userType() == qMetaTypeId<QNetworkProxy>()) {
        const QNetworkProxy proxy = value.value<QNetworkProxy>();
        text = QStringLiteral("proxy(%1, %2, %3, %4, %5)")
                   .arg(int(proxy.type()))
                   .arg(proxy.hostName())
                   .arg(int(proxy.port()))
                   .arg(proxy.user(), proxy.password());
    } else if (value.userType() == qMetaTypeId<keyutils::KeySequence>()) {
        text = QStringLiteral("keys(%1)").arg(value.value<keyutils::KeySequence>().to_string());
    } else if (value.userType() == qMetaTypeId<urlmatch::UrlPattern>()) {
        text = QStringLiteral("pattern(%1)").arg(value.value<urlmatch::UrlPattern>().to_string());
    } else if (value.userType() == QMetaType::QRegularExpression) {
        const QRegularExpression regex = value.toRegularExpression();
        text = QStringLiteral("regex(%1, %2)").arg(regex.pattern()).arg(int(regex.patternOptions()));
    } else if (value.userType() == QMetaType::QString) {
        text = QLatin1Char('"') + value.toString() + QLatin1Char('"');
    } else {
        return test_configutil::show(value);
    }
    return text.toStdString();
}

// The expected outcome of a refused conversion.
std::string fail(const std::string &message)
{
    return "error: " + message;
}

std::string text(const char *string)
{
    return std::string("\"") + string + "\"";
}

// The code value of `input` (a string) for the type, or the error.
std::string convert(const configtypes::TypePtr &type, const QVariant &input)
{
    try {
        return describe(type->to_py(input));
    } catch (const ValidationError &error) {
        return fail(error.text().toStdString());
    }
}

// A to_py() case: type description, input text, expected outcome.
struct Case
{
    const char *type;
    QString input;
    std::string expected;
};

void run_cases(const std::vector<Case> &cases)
{
    for (const Case &c : cases)
        EXPECT_EQ(convert(make(c.type), c.input), c.expected) << c.type << " <- " << c.input.toStdString();
}

const char *const special_types[] = {
    "QtColor", "QssColor", "Font", "FontFamily", "File", "Directory", "Regex", "Encoding",
    "SessionName", "Key", "Proxy", "FuzzyUrl", "Url", "UrlPattern", "SearchEngineUrl",
};

// ---- Registration and the common part -------------------------------------------------

TEST(ConfigSpecialTypes, RegisteredWithTheirNames)
{
    const QStringList names = configtypes::registered_type_names();
    for (const char *name : special_types) {
        EXPECT_TRUE(names.contains(QLatin1String(name))) << name;
        EXPECT_EQ(configtypes::make_type(QString::fromLatin1(name))->get_name(), QLatin1String(name));
    }
    EXPECT_TRUE(names.contains("FormatString"));
    EXPECT_EQ(make("{name: FormatString, fields: [title]}")->get_name(), "FormatString");
}

TEST(ConfigSpecialTypes, BasicObjectCheck)
{
    for (const char *name : special_types) {
        const configtypes::TypePtr type = make(name);
        const configtypes::TypePtr nullable = make((std::string("{name: ") + name + ", none_ok: true}").c_str());
        EXPECT_EQ(convert(type, 5), fail("Invalid value '5' - expected a value of type str but got int.")) << name;
        EXPECT_EQ(convert(type, QVariant()), fail("Invalid value 'null' - may not be null!")) << name;
        EXPECT_EQ(convert(type, QString()), fail("Invalid value '' - may not be empty!")) << name;
        EXPECT_EQ(convert(type, "a\tb"), fail("Invalid value 'a\tb' - may not contain unprintable chars!")) << name;
        EXPECT_EQ(convert(nullable, QVariant()), "null") << name;
        EXPECT_EQ(convert(nullable, QString("")), "null") << name;
        EXPECT_EQ(convert(type, usertypes::unset_variant()), "UNSET") << name;
        // The stored form is the text as typed; "" is null.
        EXPECT_EQ(nullable->from_str(QString()), QVariant()) << name;
        EXPECT_EQ(type->to_str(QVariant()), "") << name;
    }
}

TEST(ConfigSpecialTypes, Parameters)
{
    const auto creation_error = [](const char *node) {
        try {
            make(node);
        } catch (const configexc::TypeDescriptionError &error) {
            return error.text().toStdString();
        }
        return std::string("no error");
    };
    EXPECT_EQ(creation_error("{name: Regex, flags: 'IGNORECASE | FOO'}"),
              "Error while creating Regex with {\"name\": \"Regex\", \"flags\": \"IGNORECASE | FOO\"}: "
              "Unknown regex flag 'FOO'");
    EXPECT_EQ(creation_error("{name: FormatString}"),
              "Error while creating FormatString with {\"name\": \"FormatString\"}: missing parameter 'fields'");
    EXPECT_EQ(creation_error("{name: FormatString, fields: [a], encoding: nonsense}"),
              "Error while creating FormatString with {\"name\": \"FormatString\", \"fields\": [\"a\"], "
              "\"encoding\": \"nonsense\"}: Unknown encoding nonsense");
    EXPECT_EQ(creation_error("{name: QtColor, required: true}"),
              "Error while creating QtColor with {\"name\": \"QtColor\", \"required\": true}: "
              "unexpected parameter 'required'");

    const auto regex = std::dynamic_pointer_cast<const configtypes::Regex>(
        make("{name: Regex, flags: ' IGNORECASE|DOTALL | MultilineOption'}"));
    ASSERT_TRUE(regex);
    EXPECT_EQ(regex->flags(), QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption
                                  | QRegularExpression::MultilineOption);
    const auto file = std::dynamic_pointer_cast<const configtypes::File>(make("{name: File, required: false}"));
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->required());
    const auto format =
        std::dynamic_pointer_cast<const configtypes::FormatString>(make("{name: FormatString, fields: [a, b], encoding: ascii}"));
    ASSERT_TRUE(format);
    EXPECT_EQ(format->fields(), QStringList({"a", "b"}));
    EXPECT_EQ(format->encoding(), "ascii");
}

// ---- Colours -------------------------------------------------------------------------

TEST(ConfigSpecialColors, QtColor)
{
    run_cases({
        {"QtColor", "rgb(255, 0, 50%)", "rgb(255, 0, 127, 255)"},
        {"QtColor", "hsv(50%, 255, 255)", "hsv(179, 255, 255, 255)"},
        {"QtColor", "rgba(1, 2, 3, 4)", "rgb(1, 2, 3, 4)"},
        {"QtColor", "hsva(10, 20, 30, 40)", "hsv(10, 20, 30, 40)"},
        {"QtColor", "rgb( 0 ,0.5, 100%)", "rgb(0, 127, 255, 255)"},
        {"QtColor", "rgb(0, 0, 100% )", fail("Invalid value ' 100% ' - must be a valid color value")},
        {"QtColor", "rgba(0, 0, 0, 10.5%)", "rgb(0, 0, 0, 26)"},
        {"QtColor", "rgba(100%, 100%, 100%, 100%)", "rgb(255, 255, 255, 255)"},
        {"QtColor", "hsv(100%, 0, 0)", "hsv(359, 0, 0, 255)"},
        {"QtColor", "hsv(-1, 0, 0)", "hsv(-1, 0, 0, 255)"},
        {"QtColor", "rgb(+7, 0, 0)", "rgb(7, 0, 0, 255)"},
        {"QtColor", "rgb(1, 2)", fail("Invalid value 'rgb(1, 2)' - expected 3 values for rgb")},
        {"QtColor", "rgba(1, 2, 3)", fail("Invalid value 'rgba(1, 2, 3)' - expected 4 values for rgba")},
        {"QtColor", "rgb()", fail("Invalid value 'rgb()' - expected 3 values for rgb")},
        {"QtColor", "foo(1)", fail("Invalid value 'foo(1)' - foo not in ['hsv', 'hsva', 'rgb', 'rgba']")},
        {"QtColor", "RGB(1, 2, 3)", fail("Invalid value 'RGB(1, 2, 3)' - RGB not in ['hsv', 'hsva', 'rgb', 'rgba']")},
        {"QtColor", "rgb(1, x, 3)", fail("Invalid value ' x' - must be a valid color value")},
        {"QtColor", "rgb(1, 2, 3%%)", fail("Invalid value ' 3%%' - must be a valid color value")},
        {"QtColor", "rgb(1, 2, )", fail("Invalid value ' ' - must be a valid color value")},
        {"QtColor", "rgb(1, 2, 1e999)", fail("Invalid value ' 1e999' - must be a valid color value")},
        // Qt's ranges: 0-255, hue 0-359 or -1.
        {"QtColor", "rgb(256, 0, 0)", fail("Invalid value '256' - must be a valid color value")},
        {"QtColor", "rgb(0, 0, 101%)", fail("Invalid value ' 101%' - must be a valid color value")},
        {"QtColor", "hsv(360, 0, 0)", fail("Invalid value '360' - must be a valid color value")},
        {"QtColor", "rgb(-1, 0, 0)", fail("Invalid value '-1' - must be a valid color value")},
        {"QtColor", "red", "rgb(255, 0, 0, 255)"},
        {"QtColor", "#00ff00", "rgb(0, 255, 0, 255)"},
        {"QtColor", "#f00", "rgb(255, 0, 0, 255)"},
        {"QtColor", "#80ff0000", "rgb(255, 0, 0, 128)"},
        {"QtColor", "#fff000000", "rgb(255, 0, 0, 255)"},
        {"QtColor", "transparent", "rgb(0, 0, 0, 0)"},
        {"QtColor", "nonsense", fail("Invalid value 'nonsense' - must be a valid color")},
        {"QtColor", "#12345", fail("Invalid value '#12345' - must be a valid color")},
        {"QtColor", "rgb(1, 2, 3", fail("Invalid value 'rgb(1, 2, 3' - must be a valid color")},
    });
}

TEST(ConfigSpecialColors, QssColor)
{
    const QString gradient = QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ff0000, stop:1 junk)");
    run_cases({
        {"QssColor", gradient, '"' + gradient.toStdString() + '"'},
        {"QssColor", "qradialgradient(anything)", text("qradialgradient(anything)")},
        {"QssColor", "qconicalgradient(anything)", text("qconicalgradient(anything)")},
        {"QssColor", "rgb(1, 2)", text("rgb(1, 2)")},
        {"QssColor", "hsva(whatever)", text("hsva(whatever)")},
        {"QssColor", "red", text("red")},
        {"QssColor", "#80ff0000", text("#80ff0000")},
        {"QssColor", "qlineargradient(x1:0", fail("Invalid value 'qlineargradient(x1:0' - must be a valid color")},
        {"QssColor", "foo(1)", fail("Invalid value 'foo(1)' - must be a valid color")},
        {"QssColor", "nonsense", fail("Invalid value 'nonsense' - must be a valid color")},
    });
}

// ---- Fonts ---------------------------------------------------------------------------

class ConfigSpecialFonts : public ::testing::Test
{
protected:
    void SetUp() override { configtypes::FontBase::clear_defaults(); }
    void TearDown() override { configtypes::FontBase::clear_defaults(); }
};

TEST_F(ConfigSpecialFonts, FontWithoutDefaults)
{
    EXPECT_FALSE(configtypes::FontBase::default_family());
    EXPECT_FALSE(configtypes::FontBase::default_size());
    run_cases({
        {"Font", "10pt default_family", text("10pt default_family")},
        {"Font", "default_size default_family", text("default_size default_family")},
        {"Font", "bold 10pt Some Family", text("bold 10pt Some Family")},
        {"Font", "10pt", text("10pt")},
        {"Font", "Monospace, \"DejaVu Sans Mono\"", text("Monospace, \"DejaVu Sans Mono\"")},
    });
}

TEST_F(ConfigSpecialFonts, FontWithDefaults)
{
    configtypes::FontBase::set_defaults({"DejaVu Sans Mono", "Monaco"}, "10pt");
    EXPECT_EQ(configtypes::FontBase::default_family(), QString("\"DejaVu Sans Mono\", Monaco"));
    EXPECT_EQ(configtypes::FontBase::default_size(), QString("10pt"));
    run_cases({
        {"Font", "10pt default_family", text("10pt \"DejaVu Sans Mono\", Monaco")},
        {"Font", "default_size default_family", text("10pt \"DejaVu Sans Mono\", Monaco")},
        {"Font", "bold default_size default_family", text("bold 10pt \"DejaVu Sans Mono\", Monaco")},
        {"Font", "default_family", text("default_family")},
        {"Font", "default_size Foo", text("10pt Foo")},
        {"Font", "12pt Foo default_size", text("12pt Foo default_size")},
        {"Font", "12pt default_family Foo", text("12pt default_family Foo")},
    });
}

TEST_F(ConfigSpecialFonts, EmptyDefaultFamilyIsTheSystemFixedFont)
{
    configtypes::FontBase::set_defaults({}, "9pt");
    const QString system = configtypes::FontFamilies::from_system_default().to_str();
    ASSERT_FALSE(system.isEmpty());
    EXPECT_EQ(configtypes::FontBase::default_family(), system);
    EXPECT_EQ(make("Font")->to_py("default_size default_family"), QString("9pt ") + system);
}

TEST_F(ConfigSpecialFonts, FontFamily)
{
    run_cases({
        {"FontFamily", "Foo Bar", text("Foo Bar")},
        {"FontFamily", "10pt", text("10pt")},
        {"FontFamily", "bold", text("bold")},
        {"FontFamily", "bold ", text("bold ")},
        {"FontFamily", "bold 10pt ", fail("Invalid value 'bold 10pt ' - may not include a namedweight!")},
        {"FontFamily", "bold Foo", fail("Invalid value 'bold Foo' - may not include a namedweight!")},
        {"FontFamily", "italic Foo", fail("Invalid value 'italic Foo' - may not include a style!")},
        {"FontFamily", "normal Foo", fail("Invalid value 'normal Foo' - may not include a style!")},
        {"FontFamily", "700 Foo", fail("Invalid value '700 Foo' - may not include a weight!")},
        {"FontFamily", "10pt Foo", fail("Invalid value '10pt Foo' - may not include a size!")},
        {"FontFamily", "10.5PT Foo", fail("Invalid value '10.5PT Foo' - may not include a size!")},
        {"FontFamily", "12pX Foo", fail("Invalid value '12pX Foo' - may not include a size!")},
        {"FontFamily", "default_size Foo", fail("Invalid value 'default_size Foo' - may not include a size!")},
        {"FontFamily", "10pt bold italic Foo", fail("Invalid value '10pt bold italic Foo' - may not include a style!")},
        {"FontFamily", "10pt 700 Foo", fail("Invalid value '10pt 700 Foo' - may not include a weight!")},
        // Not tags: a fractional pixel size, weight 50, tags without their blank.
        {"FontFamily", "10.5px Foo", text("10.5px Foo")},
        {"FontFamily", "50 Foo", text("50 Foo")},
        {"FontFamily", "Foo bold", text("Foo bold")},
        {"FontFamily", "bold\u00a0Foo", text("bold\u00a0Foo")},
    });
}

TEST(ConfigSpecialFontFamilies, RenderAndParse)
{
    const configtypes::FontFamilies families({"DejaVu Sans Mono", "Monaco"});
    EXPECT_EQ(families.to_str(), "\"DejaVu Sans Mono\", Monaco");
    EXPECT_EQ(families.to_str(false), "DejaVu Sans Mono, Monaco");
    EXPECT_EQ(families.family(), QString("DejaVu Sans Mono"));
    EXPECT_EQ(configtypes::FontFamilies({"a.b", "c,d", "e"}).to_str(), "\"a.b\", \"c,d\", e");
    EXPECT_FALSE(configtypes::FontFamilies().family());
    EXPECT_EQ(configtypes::FontFamilies().to_str(), "");

    EXPECT_EQ(configtypes::FontFamilies::from_str(" \"DejaVu Sans Mono\" , 'Monaco',, Foo ,'x\" "),
              configtypes::FontFamilies({"DejaVu Sans Mono", "Monaco", "Foo", "'x\""}));
    EXPECT_EQ(configtypes::FontFamilies::from_str("''").families(), QStringList());
    EXPECT_EQ(configtypes::FontFamilies::from_str(families.to_str()), families);

    const configtypes::FontFamilies system = configtypes::FontFamilies::from_system_default();
    EXPECT_EQ(system.families(), QStringList{QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    EXPECT_EQ(configtypes::FontFamilies::from_system_default(QFontDatabase::GeneralFont).families().size(), 1);
}

// ---- Regular expressions --------------------------------------------------------------

TEST(ConfigSpecialRegex, ToPy)
{
    const QString deep = QString("(").repeated(300) + "a" + QString(")").repeated(300);
    const int ignore_case = int(QRegularExpression::CaseInsensitiveOption);
    run_cases({
        {"Regex", "[a-z]+\\b", "regex([a-z]+\\b, 0)"},
        {"{name: Regex, flags: IGNORECASE}", "foo", "regex(foo, " + std::to_string(ignore_case) + ")"},
        {"Regex", "(foo", fail("Invalid value '(foo' - must be a valid regex - missing closing parenthesis")},
        {"Regex", "a{2,1}", fail("Invalid value 'a{2,1}' - must be a valid regex - numbers out of order in {} quantifier")},
        {"Regex", "\\", fail("Invalid value '\\' - must be a valid regex - \\ at end of pattern")},
        {"Regex", deep, fail("Invalid value '" + deep.toStdString() + "' - must be a valid regex - recursion depth exceeded")},
    });
    const QRegularExpression regex = make("{name: Regex, flags: IGNORECASE}")->to_py("b+").toRegularExpression();
    EXPECT_TRUE(regex.match("aBBc").hasMatch());
}

TEST(ConfigSpecialRegex, CompiledExpressionsAndText)
{
    const configtypes::TypePtr type = make("Regex");
    const QRegularExpression compiled(QStringLiteral("x+"), QRegularExpression::MultilineOption);
    EXPECT_EQ(type->to_py(compiled).toRegularExpression(), compiled);
    EXPECT_EQ(type->to_str(compiled), "x+");
    EXPECT_EQ(convert(type, QRegularExpression(QStringLiteral("(x"))),
              fail("Invalid value '(x' - must be a valid regex - missing closing parenthesis"));
    EXPECT_EQ(type->to_str("y+"), "y+");
    EXPECT_EQ(type->from_str("y+"), QVariant("y+"));
    EXPECT_THROW(type->from_str("(y+"), ValidationError);
    EXPECT_EQ(type->to_doc("a]b"), "+pass:[a\\]b]+");
}

// ---- Paths ---------------------------------------------------------------------------

class ConfigSpecialPaths : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_base.isValid());
        standarddir::Options options;
        options.basedir = m_base.path();
        standarddir::init(options);
        m_config = standarddir::config();
        touch(m_config + "/exists.txt");
        QDir(m_config).mkpath("subdir");
        m_old_home = qgetenv("HOME");
        qputenv("HOME", m_base.path().toLocal8Bit());
        qputenv("TARN_SPECIAL_DIR", m_config.toLocal8Bit());
        qputenv("TARN_SPECIAL_TILDE", "~");
        qunsetenv("TARN_SPECIAL_UNSET");
    }

    void TearDown() override
    {
        qputenv("HOME", m_old_home);
        qunsetenv("TARN_SPECIAL_DIR");
        qunsetenv("TARN_SPECIAL_TILDE");
        QDir::setCurrent(m_old_cwd);
    }

    static void touch(const QString &path)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QTemporaryDir m_base{test::temp_root() + "/special-paths-XXXXXX"};
    QString m_config;
    QByteArray m_old_home;
    QString m_old_cwd = QDir::currentPath();
};

TEST_F(ConfigSpecialPaths, File)
{
    const std::string config = m_config.toStdString();
    const std::string base = m_base.path().toStdString();
    const std::string missing = "Must be an existing file (absolute or relative to the config directory)!";
    touch(m_base.path() + "/home-file");
    run_cases({
        {"File", "exists.txt", '"' + config + "/exists.txt\""},
        {"File", QString(m_config + "/exists.txt"), '"' + config + "/exists.txt\""},
        {"File", "~/home-file", '"' + base + "/home-file\""},
        {"File", "$TARN_SPECIAL_DIR/exists.txt", '"' + config + "/exists.txt\""},
        {"File", "${TARN_SPECIAL_DIR}/exists.txt", '"' + config + "/exists.txt\""},
        {"File", "missing.txt", fail("Invalid value '" + config + "/missing.txt' - " + missing)},
        {"File", "subdir", fail("Invalid value '" + config + "/subdir' - " + missing)},
        {"File", "$TARN_SPECIAL_UNSET/x", fail("Invalid value '" + config + "/$TARN_SPECIAL_UNSET/x' - " + missing)},
        {"{name: File, required: false}", "missing.txt", '"' + config + "/missing.txt\""},
        {"{name: File, required: false}", "~", '"' + base + '"'},
    });
    try {
        make("File")->to_py(QString("a") + QChar(0xdc80));
        ADD_FAILURE() << "no error";
    } catch (const ValidationError &error) {
        EXPECT_EQ(error.msg(), QString("can't encode character U+DC80 in position %1 for the file system")
                                   .arg(m_config.size() + 2));
    }
    // The stored form keeps the text as written.
    EXPECT_EQ(make("File")->from_str("~/home-file"), QVariant("~/home-file"));
}

TEST_F(ConfigSpecialPaths, Directory)
{
    const std::string config = m_config.toStdString();
    const std::string base = m_base.path().toStdString();
    ASSERT_TRUE(QDir::setCurrent(m_config));
    run_cases({
        {"Directory", m_config, '"' + config + '"'},
        {"Directory", "~", '"' + base + '"'},
        {"Directory", "$TARN_SPECIAL_DIR/subdir", '"' + config + "/subdir\""},
        // Variables first, "~" second: a variable may bring the "~".
        {"Directory", "${TARN_SPECIAL_TILDE}", '"' + base + '"'},
        {"Directory", "subdir", fail("Invalid value 'subdir' - must be an absolute path!")},
        {"Directory", "nowhere", fail("Invalid value 'nowhere' - must be a valid directory!")},
        {"Directory", m_config + "/exists.txt", fail("Invalid value '" + config + "/exists.txt' - must be a valid directory!")},
    });
}

TEST(ConfigSpecialPathVars, Expansion)
{
    qputenv("TARN_SPECIAL_A", "alpha");
    qunsetenv("TARN_SPECIAL_NONE");
    const std::vector<std::pair<QString, QString>> cases{
        {"$TARN_SPECIAL_A/x", "alpha/x"},
        {"${TARN_SPECIAL_A}x", "alphax"},
        {"$TARN_SPECIAL_Ax", "$TARN_SPECIAL_Ax"},
        {"$TARN_SPECIAL_NONE/${TARN_SPECIAL_NONE}", "$TARN_SPECIAL_NONE/${TARN_SPECIAL_NONE}"},
        {"${}/$/${TARN_SPECIAL_A", "${}/$/${TARN_SPECIAL_A"},
        {"a$TARN_SPECIAL_A$TARN_SPECIAL_A", "aalphaalpha"},
        {"no variables", "no variables"},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(configtypes::expand_env_vars(input), expected) << input.toStdString();
    qunsetenv("TARN_SPECIAL_A");
}

// ---- Format strings -------------------------------------------------------------------

TEST(ConfigSpecialFormat, FormatString)
{
    const char *title = "{name: FormatString, fields: [title, current_url]}";
    const std::string placeholder = "Invalid placeholder ";
    run_cases({
        {title, "{title} - {foo}", fail("Invalid value '{title} - {foo}' - Invalid placeholder 'foo'")},
        {title, "{{literal}} {title}", text("{{literal}} {title}")},
        {title, "{title!r:>30} {current_url:^{title}}", text("{title!r:>30} {current_url:^{title}}")},
        {title, "{title:.3s}{title!s}{title!a:_<5}", text("{title:.3s}{title!s}{title!a:_<5}")},
        {title, "{}", fail("Invalid value '{}' - " + placeholder + "Replacement index 0 out of range for positional args tuple")},
        {title, "{0}", fail("Invalid value '{0}' - " + placeholder + "Replacement index 0 out of range for positional args tuple")},
        {title, "{title.upper}", fail("Invalid value '{title.upper}' - " + placeholder + "'str' object has no attribute 'upper'")},
        {title, "{title[0]}", fail("Invalid value '{title[0]}' - " + placeholder + "string index out of range")},
        {title, "{title[x]}", fail("Invalid value '{title[x]}' - " + placeholder + "string indices must be integers")},
        {title, "{it's}", fail("Invalid value '{it's}' - Invalid placeholder \"it's\"")},
        {title, "}", fail("Invalid value '}' - Single '}' encountered in format string")},
        {title, "{title}}", fail("Invalid value '{title}}' - Single '}' encountered in format string")},
        {title, "{", fail("Invalid value '{' - Single '{' encountered in format string")},
        {title, "{title", fail("Invalid value '{title' - expected '}' before end of string")},
        {title, "{title:d}", fail("Invalid value '{title:d}' - Unknown format code 'd' for object of type 'str'")},
        {title, "{title:+}", fail("Invalid value '{title:+}' - Sign not allowed in string format specifier")},
        {title, "{title!x}", fail("Invalid value '{title!x}' - Unknown conversion specifier x")},
        {title, "{title!}", fail("Invalid value '{title!}' - end of string while looking for conversion specifier")},
        {title, "{title!rs}", fail("Invalid value '{title!rs}' - expected ':' after conversion specifier")},
        {title, "{ti{tle}", fail("Invalid value '{ti{tle}' - expected '}' before end of string")},
        {title, "{ti{tle}}", fail("Invalid value '{ti{tle}}' - unexpected '{' in field name")},
        {title, "{title:{title:{title}}}", fail("Invalid value '{title:{title:{title}}}' - Max string recursion exceeded")},
        // Errors come in the order of the text.
        {title, "{foo} }", fail("Invalid value '{foo} }' - Invalid placeholder 'foo'")},
        {title, "} {foo}", fail("Invalid value '} {foo}' - Single '}' encountered in format string")},
        {title, "{title:>2000000}",
         fail("Invalid value '{title:>2000000}' - Width 2000000 in format string is too large (at most 1000000)")},
        {title, "{title:>99999999999}", fail("Invalid value '{title:>99999999999}' - Too many decimal digits in format string")},
    });
    EXPECT_EQ(convert(make("{name: FormatString, fields: [title], encoding: ascii}"), "{title} ä"),
              fail("Invalid value '{title} ä' - '{title} ä' contains non-ascii characters: can't encode character 'ä' "
                  "(U+00E4) in position 8"));
}

TEST(ConfigSpecialFormat, SearchEngineUrl)
{
    const std::string nothing = "must contain \"{}\"";
    const std::string other = "may not contain {...} (use {{ and }} for literal {/})";
    run_cases({
        {"SearchEngineUrl", "https://example.com/?q={}", text("https://example.com/?q={}")},
        {"SearchEngineUrl", "https://example.com/?q={0}&again={0}", text("https://example.com/?q={0}&again={0}")},
        {"SearchEngineUrl", "https://e.com/{quoted}/{unquoted}/{semiquoted}", text("https://e.com/{quoted}/{unquoted}/{semiquoted}")},
        {"SearchEngineUrl", "https://e.com/{{x}}?q={}", text("https://e.com/{{x}}?q={}")},
        {"SearchEngineUrl", "https://example.com/", fail("Invalid value 'https://example.com/' - " + nothing)},
        {"SearchEngineUrl", "https://e.com/{foo}", fail("Invalid value 'https://e.com/{foo}' - " + nothing)},
        {"SearchEngineUrl", "https://e.com/{}?{foo}", fail("Invalid value 'https://e.com/{}?{foo}' - " + other)},
        {"SearchEngineUrl", "https://e.com/{0}?{1}", fail("Invalid value 'https://e.com/{0}?{1}' - " + other)},
        {"SearchEngineUrl", "{} {}", fail("Invalid value '{} {}' - " + other)},
        {"SearchEngineUrl", "{} {quoted.x}", fail("Invalid value '{} {quoted.x}' - " + other)},
        {"SearchEngineUrl", "{} {0}",
         fail("Invalid value '{} {0}' - cannot switch from automatic field numbering to manual field specification")},
        {"SearchEngineUrl", "https://e.com/?q={}{", fail("Invalid value 'https://e.com/?q={}{' - Single '{' encountered in format string")},
    });
}

// ---- Proxies and URLs -----------------------------------------------------------------

TEST(ConfigSpecialUrls, Proxy)
{
    const std::string no_proxy = std::to_string(QNetworkProxy::NoProxy);
    const std::string http = std::to_string(QNetworkProxy::HttpProxy);
    const std::string socks = std::to_string(QNetworkProxy::Socks5Proxy);
    run_cases({
        {"Proxy", "system", "system-proxy"},
        {"Proxy", "none", "proxy(" + no_proxy + ", , 0, , )"},
        {"Proxy", "direct://", "proxy(" + no_proxy + ", , 0, , )"},
        {"Proxy", "http://user:secret@proxy.example:8080", "proxy(" + http + ", proxy.example, 8080, user, secret)"},
        {"Proxy", "http://proxy.example", "proxy(" + http + ", proxy.example, 0, , )"},
        {"Proxy", "socks://localhost:9050/", "proxy(" + socks + ", localhost, 9050, , )"},
        {"Proxy", "socks5://[::1]:1080", "proxy(" + socks + ", ::1, 1080, , )"},
        {"Proxy", "ftp://x", fail("Invalid value 'ftp://x' - Invalid proxy type ftp!")},
        {"Proxy", "System", fail("Invalid value 'System' - Invalid proxy type !")},
        {"Proxy", "pac+https://example.com/proxy.pac",
         fail("Invalid value 'pac+https://example.com/proxy.pac' - PAC proxies are not supported yet!")},
        {"Proxy", "pac+http://example.com/proxy.pac",
         fail("Invalid value 'pac+http://example.com/proxy.pac' - PAC proxies are not supported yet!")},
        {"Proxy", "pac+file:///etc/proxy.pac",
         fail("Invalid value 'pac+file:///etc/proxy.pac' - PAC proxies are not supported yet!")},
    });
    const std::string bad = convert(make("Proxy"), "http://[::1");
    EXPECT_EQ(bad.rfind(fail("Invalid value 'http://[::1' - Invalid URL - "), 0), 0u) << bad;
}

TEST(ConfigSpecialUrls, ProxyCompletionAndValues)
{
    const configtypes::Completions expected{
        {"system", "Use the system wide proxy."},
        {"none", "Don't use any proxy"},
        {"http://", "HTTP proxy URL"},
        {"socks://", "SOCKS proxy URL"},
        {"socks://localhost:9050/", "Tor via SOCKS"},
        {"http://localhost:8080/", "Local HTTP proxy"},
    };
    EXPECT_EQ(make("Proxy")->complete(), expected);
    EXPECT_EQ(make("{name: Proxy, completions: [a]}")->complete(), (configtypes::Completions{{"a", ""}}));
    ASSERT_TRUE(make("Proxy")->get_valid_values());
    EXPECT_EQ(make("Proxy")->get_valid_values()->values(), QStringList({"system", "none"}));
    EXPECT_TRUE(configtypes::is_system_proxy(QVariant::fromValue(configtypes::SYSTEM_PROXY)));
    EXPECT_FALSE(configtypes::is_system_proxy(QVariant("system")));
}

TEST(ConfigSpecialUrls, UrlTypes)
{
    QTemporaryDir dir(test::temp_root() + "/special-urls-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("page.html"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const std::string file_url = QUrl::fromLocalFile(dir.filePath("page.html")).toString().toStdString();
    run_cases({
        {"FuzzyUrl", "example.com", "url(http://example.com)"},
        {"FuzzyUrl", "  https://example.com/a b  ", "url(https://example.com/a b)"},
        {"FuzzyUrl", "about:blank", "url(about:blank)"},
        {"FuzzyUrl", dir.filePath("page.html"), "url(" + file_url + ")"},
        {"FuzzyUrl", "foo bar", fail("Invalid value 'foo bar' - Invalid URL")},
        {"Url", "example.com", "url(http://example.com)"},
        {"Url", "https://example.com/x?y=1", "url(https://example.com/x?y=1)"},
        {"Url", "foo bar", fail("Invalid value 'foo bar' - invalid URL")},
        {"UrlPattern", "*://*.example.com/*", "pattern(*://*.example.com/*)"},
        {"UrlPattern", "<all_urls>", "pattern(<all_urls>)"},
        {"UrlPattern", "http://", fail("Invalid value 'http://' - Pattern without host")},
    });
}

// ---- Encodings, session names, keys ---------------------------------------------------

TEST(ConfigSpecialMisc, EncodingAndSessionName)
{
    run_cases({
        {"Encoding", "utf-8", text("utf-8")},
        {"Encoding", "UTF-8", text("UTF-8")},
        {"Encoding", "latin1", text("latin1")},
        {"Encoding", "iso-8859-1", text("iso-8859-1")},
        {"Encoding", "cp1252", text("cp1252")},
        {"Encoding", "nonsense", fail("Invalid value 'nonsense' - is not a valid encoding!")},
        {"SessionName", "work", text("work")},
        {"SessionName", "a_b", text("a_b")},
        {"SessionName", "_autosave", fail("Invalid value '_autosave' - may not start with '_'!")},
        {"SessionName", "_", fail("Invalid value '_' - may not start with '_'!")},
    });
}

TEST(ConfigSpecialMisc, Key)
{
    run_cases({
        {"Key", "<ctrl-x>", "keys(<Ctrl+x>)"},
        {"Key", "gg", "keys(gg)"},
        {"Key", "<Escape>", "keys(<Escape>)"},
        {"Key", "<blub>", fail("Invalid value '<blub>' - Could not parse '<blub>': Got invalid key!")},
    });
    const configtypes::TypePtr key = make("Key");
    // Two spellings, one stored text.
    EXPECT_EQ(key->from_obj("<Control+X>"), QVariant("<Ctrl+x>"));
    EXPECT_EQ(key->from_obj("<ctrl-x>"), QVariant("<Ctrl+x>"));
    EXPECT_EQ(key->from_obj("<Shift-x>"), QVariant("X"));
    EXPECT_EQ(key->from_obj(QVariant()), QVariant());
    EXPECT_EQ(key->from_obj(""), QVariant(""));
    EXPECT_THROW(key->from_obj("<blub>"), ValidationError);
    // from_str stores the text as typed, after checking it.
    EXPECT_EQ(key->from_str("<ctrl-x>"), QVariant("<ctrl-x>"));
    EXPECT_THROW(key->from_str("<blub>"), ValidationError);
}

TEST(ConfigSpecialMisc, DocAndCompletion)
{
    EXPECT_EQ(make("QssColor")->to_doc("qlineargradient(stop:0 <red>)"), "+pass:[qlineargradient(stop:0 &lt;red&gt;)]+");
    EXPECT_EQ(make("{name: FormatString, fields: [title]}")->to_doc("[{title}]"), "+pass:[[{title}\\]]+");
    EXPECT_EQ(make("Font")->to_doc(QVariant()), "empty");
    for (const char *name : special_types) {
        if (QLatin1String(name) != QLatin1String("Proxy")) {
            EXPECT_FALSE(make(name)->complete()) << name;
        }
    }
    EXPECT_EQ(make("{name: QtColor, completions: [{red: Red}]}")->complete(),
              (configtypes::Completions{{"red", "Red"}}));
}

// ---- Fuzzing --------------------------------------------------------------------------

// Random texts over an alphabet that hits the parsers' special characters.
QString random_text(QRandomGenerator &random)
{
    static const QString alphabet = QStringLiteral(
        "rgbahsvqlinergdtfoux(),%.+-eE0123456789 {}{}!:<>^=_#[]'\"ptPTxX\\~$\u00e4\u00a0\U0001F600");
    const int length = random.bounded(0, 24);
    QString text;
    for (int i = 0; i < length; ++i) {
        QChar c = alphabet.at(random.bounded(alphabet.size()));
        text += c;
    }
    return text;
}

TEST(ConfigSpecialFuzz, ParsersOnlyRaiseValidationErrors)
{
    const char *types[] = {"QtColor", "QssColor", "Font", "FontFamily",
                           "{name: FormatString, fields: [title, id]}", "SearchEngineUrl"};
    QRandomGenerator random(20240611);
    for (const char *type_name : types) {
        const configtypes::TypePtr type = make(type_name);
        for (int i = 0; i < 20000; ++i) {
            const QString input = random_text(random);
            try {
                type->to_py(input);
                type->from_str(input);
            } catch (const ValidationError &) {
            } catch (const std::exception &error) {
                ADD_FAILURE() << type_name << " <- " << input.toStdString() << ": " << error.what();
            }
        }
    }
}

TEST(ConfigSpecialFuzz, ColorFunctions)
{
    // Well-formed shapes with random components.
    const char *kinds[] = {"rgb", "rgba", "hsv", "hsva", "rgb", "foo"};
    const char *components[] = {"0", "255", "50%", "1.5", "-3", "1e3", "x", "", " 7 ", "100%", "0.25", "359"};
    QRandomGenerator random(7);
    const configtypes::TypePtr type = make("QtColor");
    for (int i = 0; i < 5000; ++i) {
        QStringList parts;
        const int count = random.bounded(0, 6);
        for (int j = 0; j < count; ++j)
            parts << QLatin1String(components[random.bounded(int(std::size(components)))]);
        const QString input = QStringLiteral("%1(%2)").arg(QLatin1String(kinds[random.bounded(int(std::size(kinds)))]),
                                                          parts.join(','));
        try {
            const QColor color = type->to_py(input).value<QColor>();
            EXPECT_TRUE(color.isValid()) << input.toStdString();
        } catch (const ValidationError &) {
        }
    }
}

}  // namespace tarn::test_configtypes_special
