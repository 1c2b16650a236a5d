/*
 * Tests how C++ values become JavaScript source text, first by comparing strings and then by
 * running the result in a real page. Escaped strings feed the conversion of whole values,
 * converted values become the arguments of an assembled call, and module sources are wrapped so
 * that such calls can find them. The table-driven parts need no browser, while the page tests
 * inject a small echo module and check what comes back through it. Expected texts are exact, so a
 * change in spacing or number format in the generated code fails here.
 */
#include "utils/error.h"
#include "utils/javascript.h"
#include "webenginescripts_testutil.h"

#include <QUrl>
#include <QVariantList>
#include <QWebEngineScriptCollection>

#include <gtest/gtest.h>

#include <limits>

namespace tarn::test_javascript {

namespace util = webenginescripts_testutil;

// ---------------------------------------------------------------- escaping

struct EscapeCase
{
    const char *label;
    QString text;
    QString escaped;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the struct. The rows have no name generator and are numbered from 0, so the label printed with a
// failing parameter is what identifies the row.
void PrintTo(const EscapeCase &c, std::ostream *os)
{
    *os << c.label;
}

class JsEscapeString : public ::testing::TestWithParam<EscapeCase>
{
};

TEST_P(JsEscapeString, EscapesSpecialCharacters)
{
    EXPECT_EQ(javascript::string_escape(GetParam().text), GetParam().escaped);
}

// Order of escaping matters in the backslash quote row: the two characters \' must become \\\'.
// Escaping the quote first and doubling backslashes afterwards would give four backslashes and a
// bare quote, which would end a string literal early. The empty row passes a null QString, which
// compares equal to an empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsEscapeString,
    ::testing::Values(
        EscapeCase{"plain", QStringLiteral("foo bar"), QStringLiteral("foo bar")},
        EscapeCase{"empty", QString(), QString()},
        EscapeCase{"backslash", QStringLiteral("a\\b"), QStringLiteral("a\\\\b")},
        EscapeCase{"single quote", QStringLiteral("it's"), QStringLiteral("it\\'s")},
        EscapeCase{"double quote", QStringLiteral("say \"hi\""), QStringLiteral("say \\\"hi\\\"")},
        EscapeCase{"line feed", QStringLiteral("a\nb"), QStringLiteral("a\\nb")},
        EscapeCase{"carriage return", QStringLiteral("a\rb"), QStringLiteral("a\\rb")},
        EscapeCase{"nul", QString(QChar(0)), QStringLiteral("\\x00")},
        EscapeCase{"byte order mark", QString(QChar(0xFEFF)), QStringLiteral("\\ufeff")},
        EscapeCase{"line separator", QString(QChar(0x2028)), QStringLiteral("\\u2028")},
        EscapeCase{"paragraph separator", QString(QChar(0x2029)), QStringLiteral("\\u2029")},
        // A backslash before a quote stays a literal backslash.
        EscapeCase{"backslash quote", QStringLiteral("\\'"), QStringLiteral("\\\\\\'")},
        EscapeCase{"non-ascii", QStringLiteral("ä€😀"), QStringLiteral("ä€😀")}));

// ---------------------------------------------------------------- values

struct ToJsCase
{
    const char *label;
    // The C++ type of the initializer decides what the variant holds, so 1 and 1.0 are different
    // inputs with the different texts 1 and 1.0.
    QVariant value;
    QString text;
};

void PrintTo(const ToJsCase &c, std::ostream *os)
{
    *os << c.label;
}

class JsEscapeToJs : public ::testing::TestWithParam<ToJsCase>
{
};

TEST_P(JsEscapeToJs, ConvertsValue)
{
    EXPECT_EQ(javascript::to_js(GetParam().value), GetParam().text);
}

// A null QString is still a string and gives a pair of quotes, while an invalid QVariant gives
// undefined. The int64 row is 2^53 + 1, which a double cannot hold, so it fails if integers are
// formatted by way of double. Negative zero has to keep its sign, and 0.1 its shortest form.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsEscapeToJs,
    ::testing::Values(
        ToJsCase{"null", QVariant(), QStringLiteral("undefined")},
        ToJsCase{"nullptr", QVariant::fromValue(nullptr), QStringLiteral("undefined")},
        ToJsCase{"string", QStringLiteral("a'b"), QStringLiteral("\"a\\'b\"")},
        ToJsCase{"null string", QString(), QStringLiteral("\"\"")},
        ToJsCase{"true", true, QStringLiteral("true")},
        ToJsCase{"false", false, QStringLiteral("false")},
        ToJsCase{"int", 42, QStringLiteral("42")},
        ToJsCase{"negative int", -7, QStringLiteral("-7")},
        ToJsCase{"int64", Q_INT64_C(9007199254740993), QStringLiteral("9007199254740993")},
        ToJsCase{"unsigned", 4000000000U, QStringLiteral("4000000000")},
        ToJsCase{"float one", 1.0, QStringLiteral("1.0")},
        ToJsCase{"float fraction", 0.25, QStringLiteral("0.25")},
        ToJsCase{"float shortest", 0.1, QStringLiteral("0.1")},
        ToJsCase{"negative zero", -0.0, QStringLiteral("-0.0")},
        ToJsCase{"float exponent", 1e16, QStringLiteral("1e+16")},
        ToJsCase{"single float", QVariant(1.5f), QStringLiteral("1.5")},
        ToJsCase{"infinity", std::numeric_limits<double>::infinity(), QStringLiteral("Infinity")},
        ToJsCase{"not a number", std::numeric_limits<double>::quiet_NaN(), QStringLiteral("NaN")},
        ToJsCase{"empty list", QVariantList(), QStringLiteral("[]")},
        ToJsCase{"list", QVariantList{1, QStringLiteral("x"), true, QVariant(), 2.0},
                 QStringLiteral("[1, \"x\", true, undefined, 2.0]")},
        ToJsCase{"nested list", QVariantList{QVariantList{1}, QVariantList()},
                 QStringLiteral("[[1], []]")},
        ToJsCase{"string list", QStringList{QStringLiteral("windows"), QStringLiteral("a\"")},
                 QStringLiteral("[\"windows\", \"a\\\"\"]")}));

TEST(JsEscapeToJsErrors, UnknownTypeIsProgrammingError)
{
    try {
        javascript::to_js(QUrl(QStringLiteral("http://example.org/")));
        // Reached only when to_js returns normally. FAIL ends the test by returning, not by
        // throwing, so the handler below does not see it.
        FAIL() << "no error";
    } catch (const ProgrammingError &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("Don't know how to handle QVariant(QUrl, QUrl(\"http://example.org/\")) "
                                 "of type QUrl!"));
    }
}

TEST(JsEscapeToJsErrors, UnknownTypeInsideListIsProgrammingError)
{
    // The valid 1 comes first, so the error has to come from converting a later element and must
    // pass out through the list conversion.
    EXPECT_THROW(javascript::to_js(QVariantList{1, QVariantMap()}), ProgrammingError);
}

// ---------------------------------------------------------------- calls

struct AssembleCase
{
    const char *label;
    // The name window is a special case: the function is then called on window itself and not on a
    // member of window._tarnwick.
    QString module;
    QString function;
    QVariantList args;
    // The whole script, including the strict mode line and the closing semicolon.
    QString code;
};

void PrintTo(const AssembleCase &c, std::ostream *os)
{
    *os << c.label;
}

class JsEscapeAssemble : public ::testing::TestWithParam<AssembleCase>
{
};

TEST_P(JsEscapeAssemble, BuildsCall)
{
    const AssembleCase &c = GetParam();
    EXPECT_EQ(javascript::assemble(c.module, c.function, c.args), c.code);
}

// Arguments are positional, so a skipped one must still be written out: an invalid QVariant
// followed by 50 gives (undefined, 50), which keeps 50 in second place.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsEscapeAssemble,
    ::testing::Values(
        AssembleCase{"no arguments", QStringLiteral("caret"), QStringLiteral("getSelection"), {},
                     QStringLiteral("\"use strict\";\nwindow._tarnwick.caret.getSelection();")},
        AssembleCase{"arguments", QStringLiteral("webelem"), QStringLiteral("find_css"),
                     {QStringLiteral("a, button"), true},
                     QStringLiteral("\"use strict\";\nwindow._tarnwick.webelem.find_css(\"a, button\", "
                                    "true);")},
        AssembleCase{"only y", QStringLiteral("scroll"), QStringLiteral("to_perc"), {QVariant(), 50},
                     QStringLiteral("\"use strict\";\nwindow._tarnwick.scroll.to_perc(undefined, 50);")},
        AssembleCase{"window pseudo module", QStringLiteral("window"), QStringLiteral("scrollBy"),
                     {0, -40}, QStringLiteral("\"use strict\";\nwindow.scrollBy(0, -40);")},
        AssembleCase{"line separator argument", QStringLiteral("stylesheet"),
                     QStringLiteral("set_css"), {QString(QChar(0x2028))},
                     QStringLiteral("\"use strict\";\nwindow._tarnwick.stylesheet.set_css("
                                    "\"\\u2028\");")}));

TEST(JsEscapeWrapGlobal, KeepsCodeVerbatim)
{
    // Placeholders inside the code are not rendered again.
    const QString first = QStringLiteral("var a = '{{ name }}';");
    const QString second = QStringLiteral("var b = {{code}};");
    const QString wrapped = javascript::wrap_global(QStringLiteral("tests"), {first, second});
    // The sources must appear in the given order, joined by a single line feed.
    EXPECT_TRUE(wrapped.contains(first + '\n' + second)) << wrapped.toStdString();
    // One pair of opening braces comes from each source. A placeholder left over from the wrapper
    // would raise the count, and rendering the sources again would lower it.
    EXPECT_EQ(wrapped.count(QStringLiteral("{{")), 2) << wrapped.toStdString();
    EXPECT_TRUE(wrapped.contains(QStringLiteral("tests")));
    EXPECT_TRUE(wrapped.contains(QStringLiteral("window._tarnwick")));
}

// ---------------------------------------------------------------- in a page

// An "echo" module injected like the program's own modules: each argument
// passes through the generated call text and comes back unchanged.
class JsEscapeInPage : public util::PageFixture
{
protected:
    void SetUp() override
    {
        PageFixture::SetUp();
        // The codes function walks indexes because iterating the string directly would go by code
        // point and merge surrogate pairs. The json function shows types in its text, as "s"
        // differs from 3.
        const QString module = QStringLiteral(
            "window._tarnwick.echo = {\n"
            "    echo: (value) => value,\n"
            "    codes: (value) => Array.from({length: value.length}, (_, i) => value.charCodeAt(i)),\n"
            "    json: (value) => JSON.stringify(value),\n"
            "};");
        QWebEngineScript script;
        // The module only assigns to a property of window._tarnwick, which would throw if that
        // object did not exist, so its source goes through wrap_global.
        script.setSourceCode(javascript::wrap_global(QStringLiteral("echo"), {module}));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::ApplicationWorld);
        script.setName(QStringLiteral("echo"));
        // Must come before the load, since a DocumentCreation script runs when a new document is
        // created. A failed load ends SetUp with a fatal failure, and GoogleTest then skips the
        // test body.
        page()->scripts().insert(script);
        ASSERT_TRUE(util::load(page(), serve(QStringLiteral("/echo"), "<p>echo</p>")));
    }

    QVariant call(const QString &function, const QVariantList &args)
    {
        // The call is the last statement of the assembled script, so its value becomes the result
        // of the script.
        return util::run_js(page(), javascript::assemble(QStringLiteral("echo"), function, args));
    }
};

TEST_F(JsEscapeInPage, SpecialCharactersRoundTrip)
{
    const QString specials = QStringLiteral("\\ ' \" ") + QChar('\n') + QChar('\r') + QChar(0) +
                             QChar(0xFEFF) + QChar(0x2028) + QChar(0x2029);
    // Texts containing a NUL are checked by their code units alone, since numbers are not affected
    // by the cut described below.
    const QStringList texts{
        specials,
        QStringLiteral("before ") + specials + QStringLiteral(" after"),
        QString(QChar(0x2028)),
        QString(QChar(0)) + QStringLiteral("x") + QString(QChar(0)),
        QStringLiteral("\\\\'\\\"\\n"),  // already escaped text stays as it is
        QStringLiteral("</script><script>alert(1)</script>"),
        QStringLiteral("ä€😀"),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        // The UTF-16 code units as the page sees them.
        QVariantList codes;
        // For the last text this gives 228, 8364, 55357, 56832: the emoji takes two units, just as
        // charCodeAt reports it.
        for (const QChar c : text)
            codes << int(c.unicode());
        EXPECT_EQ(call(QStringLiteral("codes"), {text}), QVariant(codes));
        // QtWebEngine cuts strings in results at a NUL character, so
        // only texts without one can come back whole.
        if (!text.contains(QChar(0))) {
            const QVariant result = call(QStringLiteral("echo"), {text});
            // Checked separately because toString would also turn a number or a boolean into text.
            EXPECT_EQ(result.userType(), QMetaType::QString);
            EXPECT_EQ(result.toString(), text);
        }
    }
}

TEST_F(JsEscapeInPage, ValuesArriveWithTheirTypes)
{
    const QVariantList args{QVariant(), QStringLiteral("s"), true, 3, 1.0, 0.5,
                            QVariantList{QStringLiteral("a"), QVariantList{2}}};
    // Wrapping args in another QVariant passes the list as one argument. Passed directly, it would
    // spread into seven, and json would see only the first. JSON has no undefined and writes it as
    // null inside an array, and it writes 1.0 as 1, so the absent value needs the separate check
    // below.
    EXPECT_EQ(call(QStringLiteral("json"), {QVariant(args)}).toString(),
              QStringLiteral("[null,\"s\",true,3,1,0.5,[\"a\",[2]]]"));
    // An absent value is undefined, not null.
    EXPECT_EQ(util::run_js(page(), QStringLiteral("(function(v) { return v === undefined; })(") +
                                       javascript::to_js(QVariant()) + QStringLiteral(")")),
              QVariant(true));
}

}  // namespace tarn::test_javascript
