/*
 * Pins the text, HTML and JSON that a fixed log record turns into, and how a record derives its
 * fields from a source path and a logger name. The formatting tests start from the same sample
 * record, change the fields they need and compare the output. Text and HTML must match character
 * for character, so padding and escape sequences count, while JSON is parsed back and compared
 * value by value.
 */
#include "utils/logrecord.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace tarn::test_logformat {

using log::Level;
using log::LogFormat;
using log::LogRecord;

// A record made at 03:04:05.678 local time.
LogRecord sample(Level level = Level::Debug, const QString &message = QStringLiteral("hello"))
{
    LogRecord record;
    // Local time becomes epoch milliseconds here and is turned back by the formatter, so the
    // expected 03:04:05 does not depend on the machine's time zone.
    record.created_ms = QDateTime(QDate(2021, 6, 7), QTime(3, 4, 5, 678)).toMSecsSinceEpoch();
    record.level = level;
    record.name = QStringLiteral("misc");
    record.module = QStringLiteral("tabbed");
    record.func_name = QStringLiteral("close");
    record.lineno = 12;
    record.message = message;
    return record;
}

struct FormatCase
{
    LogFormat format;
    bool color;
    Level level;
    const char *expected;
};

class LogFormatText : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P(LogFormatText, Layout)
{
    const FormatCase &c = GetParam();
    EXPECT_EQ(log::format_record(sample(c.level), c.format, c.color).toStdString(), c.expected);
}

// The extended layout pads the level to 8 characters and the name to 10, so `DEBUG` gets three
// extra blanks and `CRITICAL` none. With colour, the padding lies inside the coloured span, and
// the message takes the colour of its level. The simple layout colours only time and level.
INSTANTIATE_TEST_SUITE_P(
    Table, LogFormatText,
    ::testing::Values(
        FormatCase{LogFormat::Simple, false, Level::Info, "03:04:05 INFO: hello"},
        FormatCase{LogFormat::Extended, false, Level::Debug,
                   "03:04:05 DEBUG    misc       tabbed:close:12 hello"},
        FormatCase{LogFormat::Extended, false, Level::Critical,
                   "03:04:05 CRITICAL misc       tabbed:close:12 hello"},
        FormatCase{LogFormat::Simple, true, Level::Warning,
                   "\033[32m03:04:05\033[0m \033[33mWARNING\033[0m: hello"},
        FormatCase{LogFormat::Simple, true, Level::Error,
                   "\033[32m03:04:05\033[0m \033[31mERROR\033[0m: hello"},
        FormatCase{LogFormat::Extended, true, Level::VDebug,
                   "\033[32m03:04:05\033[0m \033[37mVDEBUG  \033[0m \033[36mmisc       "
                   "tabbed:close:12\033[0m \033[37mhello\033[0m"},
        FormatCase{LogFormat::Extended, true, Level::Info,
                   "\033[32m03:04:05\033[0m \033[32mINFO    \033[0m \033[36mmisc       "
                   "tabbed:close:12\033[0m \033[32mhello\033[0m"}));

TEST(LogFormat, ExceptionAndStackFollowTheLine)
{
    LogRecord record = sample(Level::Error);
    record.exc_text = QStringLiteral("Traceback:\n  frame");
    record.stack = QStringLiteral("  main");
    // The exception text comes first, then the stack under its own heading, each starting on a new
    // line.
    EXPECT_EQ(log::format_record(record, LogFormat::Simple).toStdString(),
              "03:04:05 ERROR: hello\nTraceback:\n  frame\n"
              "Stack (most recent call last):\n  main");
}

TEST(LogFormat, HtmlRowEscapesEveryField)
{
    LogRecord record = sample(Level::Warning, QStringLiteral("<b>a & \"b\" 'c'</b>"));
    record.name = QStringLiteral("x<y");
    record.func_name = QStringLiteral("\"operator<\"");
    // Each special character is escaped once: `<` in the name becomes `&lt;`, not `&amp;lt;`.
    // Single quotes are escaped as well, in numeric form.
    EXPECT_EQ(log::format_record(record, LogFormat::Html).toStdString(),
              "<tr>"
              "<td><pre><font color=\"green\">03:04:05</font></pre></td>"
              "<td><pre><font color=\"yellow\">WARNING</font></pre></td>"
              "<td><pre><font color=\"cyan\">x&lt;y</font></pre></td>"
              "<td><pre><font color=\"cyan\">tabbed:&quot;operator&lt;&quot;:12</font></pre></td>"
              "<td><pre><font color=\"yellow\">&lt;b&gt;a &amp; &quot;b&quot; &#x27;c&#x27;"
              "&lt;/b&gt;</font></pre></td>"
              "</tr>");
}

TEST(LogFormat, JsonHasExactlyTheRecordKeys)
{
    LogRecord record = sample(Level::Warning, QStringLiteral("a \"quoted\" text"));
    const auto parse = [](const QString &line) {
        // One record has to stay on one line, so the line breaks of a traceback must come out
        // escaped.
        EXPECT_FALSE(line.contains(QLatin1Char('\n')));
        EXPECT_FALSE(line.contains(QLatin1Char('\033')));
        return QJsonDocument::fromJson(line.toUtf8()).object();
    };
    // Colour is requested on purpose: it must have no effect on JSON.
    const QJsonObject object = parse(log::format_record(record, LogFormat::Json, true));
    // QJsonObject returns its keys sorted, so this list is alphabetical and says nothing about the
    // order in the output.
    EXPECT_EQ(object.keys(), (QStringList{"created", "funcName", "levelname", "levelno",
                                          "lineno", "message", "module", "msecs", "name"}));
    // `created` is in seconds with a fraction, hence the division. `msecs` holds only the
    // milliseconds within the second, 678 here.
    EXPECT_DOUBLE_EQ(object.value("created").toDouble(), record.created_ms / 1000.0);
    EXPECT_EQ(object.value("msecs").toInt(), 678);
    EXPECT_EQ(object.value("levelname").toString(), "WARNING");
    EXPECT_EQ(object.value("levelno").toInt(), 30);
    EXPECT_EQ(object.value("name").toString(), "misc");
    EXPECT_EQ(object.value("module").toString(), "tabbed");
    EXPECT_EQ(object.value("funcName").toString(), "close");
    EXPECT_EQ(object.value("lineno").toInt(), 12);
    EXPECT_EQ(object.value("message").toString(), "a \"quoted\" text");

    record.exc_text = QStringLiteral("Traceback\n  frame");
    record.stack = QStringLiteral("  main");
    const QJsonObject with_exc = parse(log::format_record(record, LogFormat::Json));
    // The nine keys from above plus `traceback`. The stack is set too, but adds neither a key nor
    // text to the traceback.
    EXPECT_EQ(with_exc.size(), 10);
    EXPECT_EQ(with_exc.value("traceback").toString(), "Traceback\n  frame");
}

TEST(LogFormat, ModuleIsTheBaseNameWithoutExtension)
{
    // Only the last extension is dropped, so `archive.tar.gz` keeps `.tar`, and a leading dot does
    // not start an extension. An empty or null path gives `none`.
    const std::pair<const char *, const char *> cases[] = {
        {"src/utils/log.cpp", "log"},
        {"/abs/path/archive.tar.gz", "archive.tar"},
        {"noext", "noext"},
        {"dir/.hidden", ".hidden"},
        {"", "none"},
        {nullptr, "none"},
    };
    for (const auto &[file, module] : cases)
        EXPECT_EQ(log::module_name(file).toStdString(), module) << (file ? file : "null");
}

TEST(LogFormat, RecordFields)
{
    // The null function name must turn into `none`, and the category is the part before the dot,
    // `webview`.
    const LogRecord record = LogRecord::make(QStringLiteral("webview.page"), Level::Info,
                                             QStringLiteral("m"), "a/b/tab.cpp", nullptr, 7);
    EXPECT_EQ(record.category(), "webview");
    EXPECT_EQ(record.module, "tab");
    EXPECT_EQ(record.func_name, "none");
    EXPECT_EQ(record.level_name(), "INFO");
    EXPECT_EQ(record.lineno, 7);
}

}  // namespace tarn::test_logformat
