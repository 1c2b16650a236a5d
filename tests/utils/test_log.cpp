/*
 * Tests logging from set-up to output: init_log() creates a console handler and, unless loglines
 * is 0, a ring buffer, and both receive the records that come from the TLOG macros and from Qt's
 * messages. The fixture sends the console to a QBuffer, so a test can compare the printed text,
 * the records in the ring buffer, or those seen by a LogCapture. Handlers, levels and filters are
 * global, so tests set logging up afresh and TearDown() puts the defaults back. Many tests are
 * tables, run by fixtures that add a parameter type to LogTest.
 */
#include "utils/error.h"
#include "utils/log.h"
#include "utils/logfilter.h"
#include "utils/loghandlers.h"
#include "utils/logqt.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

namespace tarn::test_log {

using log::Level;
using log::LogFormat;
using log::LogOptions;

// An empty loglevel is not the same as "info": both give a console at Info, but only a level that
// was named overrides the configuration later, as LogConfigOverride shows.
LogOptions options(const QString &loglevel = QString(), int loglines = 2000)
{
    LogOptions result;
    result.loglevel = loglevel;
    result.loglines = loglines;
    return result;
}

// Sets logging up per test with the console written to a buffer; the
// default set-up comes back afterwards.
class LogTest : public ::testing::Test
{
protected:
    // The buffer stays open for the whole test, so output from a second init() follows the first
    // unless the test clears it.
    LogTest() { m_console.open(QIODevice::WriteOnly); }

    void TearDown() override
    {
        // Has to run while m_console still exists, because the handler set up by the test writes
        // to that buffer.
        log::init_log(LogOptions());
        log::shutdown_log();
    }

    void init(const LogOptions &opts)
    {
        log::init_log(opts);
        // There is no console handler when standard error is closed. A failure here leaves only
        // init(), not the test that called it.
        ASSERT_NE(log::console_handler(), nullptr);
        log::console_handler()->set_device(&m_console);
    }

    std::string console() const { return m_console.data().toStdString(); }

    QBuffer m_console;
};

// --- set-up ----------------------------------------------------------------

template <typename E>
std::string error_text(const std::function<void()> &action)
{
    // Errors of a type other than E are not caught, so an exception of the wrong class fails the
    // test.
    try {
        action();
    } catch (const E &e) {
        return e.text().toStdString();
    }
    return "no error";
}

TEST_F(LogTest, InvalidArgumentsChangeNothing)
{
    init(options());
    // The handler's address is compared at the end: bad arguments must be found before the running
    // set-up is replaced.
    const log::ConsoleHandler *console = log::console_handler();
    LogOptions bad_level = options(QStringLiteral("foo"));
    EXPECT_EQ(error_text<ValueError>([&] { log::init_log(bad_level); }),
              "Invalid log level: foo");
    LogOptions bad_filter = options();
    bad_filter.logfilter = QStringLiteral("js,foo");
    // rfind() with position 0 returns 0 only if the text starts with this prefix, so the rest of
    // the category list is left open.
    EXPECT_EQ(error_text<log::LogFilterError>([&] { log::init_log(bad_filter); })
                  .rfind("Invalid log category foo - valid categories: statusbar, ", 0),
              0u);
    EXPECT_EQ(log::console_handler(), console);
}

struct LevelCase
{
    const char *loglevel;
    bool debug;
    bool json;
    int loglines;
    Level console_level;
    LogFormat format;
    Level min_level;  // lowest level that is built at all
};

class LogSetupLevels : public LogTest, public ::testing::WithParamInterface<LevelCase>
{
};

// The minimum is the lower of the two handlers' levels. A console at Info with a ring buffer gives
// Debug, because the buffer stores from Debug on; with loglines 0 the console alone decides and
// the minimum is Info. The debug flag overrides "error" but leaves the more detailed "vdebug" in
// place. From Debug down the format is the extended one, unless JSON was asked for.
TEST_P(LogSetupLevels, ConsoleLevelFormatAndMinimum)
{
    const LevelCase &c = GetParam();
    LogOptions opts = options(QString::fromUtf8(c.loglevel), c.loglines);
    opts.debug = c.debug;
    opts.json_logging = c.json;
    init(opts);
    EXPECT_EQ(log::console_handler()->level(), c.console_level);
    EXPECT_EQ(log::console_handler()->format(), c.format);
    EXPECT_EQ(log::detail::g_min_level, static_cast<int>(c.min_level));
    // -1 also creates a ring buffer, one without a limit; only 0 leaves it out.
    EXPECT_EQ(log::ram_handler() != nullptr, c.loglines != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogSetupLevels,
    ::testing::Values(
        LevelCase{"", false, false, 0, Level::Info, LogFormat::Simple, Level::Info},
        LevelCase{"", false, false, 2000, Level::Info, LogFormat::Simple, Level::Debug},
        LevelCase{"WARNING", false, false, 0, Level::Warning, LogFormat::Simple, Level::Warning},
        LevelCase{"critical", false, false, -1, Level::Critical, LogFormat::Simple, Level::Debug},
        LevelCase{"debug", false, false, 0, Level::Debug, LogFormat::Extended, Level::Debug},
        LevelCase{"vdebug", false, false, 5, Level::VDebug, LogFormat::Extended, Level::VDebug},
        LevelCase{"error", true, false, 0, Level::Debug, LogFormat::Extended, Level::Debug},
        LevelCase{"vdebug", true, false, 0, Level::VDebug, LogFormat::Extended, Level::VDebug},
        LevelCase{"", false, true, 0, Level::Info, LogFormat::Json, Level::Info},
        LevelCase{"", true, true, 0, Level::Debug, LogFormat::Json, Level::Debug}));

TEST_F(LogTest, DisabledRecordsAreNeverBuilt)
{
    // The ring buffer has to be off, since it would lower the minimum level to Debug and the first
    // message would be built.
    init(options(QStringLiteral("info"), 0));
    int built = 0;
    // Counts how often a message argument is evaluated. The macros must check the level first, so
    // that costly texts cost nothing when their level is off.
    const auto text = [&built](const char *what) {
        ++built;
        return QString::fromUtf8(what);
    };
    TLOG_DEBUG(log::misc(), text("debug"));
    TLOG_VDEBUG(log::misc(), text("vdebug"));
    EXPECT_EQ(built, 0);
    TLOG_INFO(log::misc(), text("info"));
    EXPECT_EQ(built, 1);
    EXPECT_EQ(console().find("debug"), std::string::npos);
}

struct ColourCase
{
    bool color;
    bool force_color;
    bool json;
    bool expected;
};

class LogSetupColours : public LogTest, public ::testing::WithParamInterface<ColourCase>
{
};

// force_color only takes the place of the check for a terminal; with color off there are no
// colours even if they are forced.
TEST_P(LogSetupColours, OnlyWhenWantedAndPossible)
{
    const ColourCase &c = GetParam();
    LogOptions opts = options();
    opts.color = c.color;
    opts.force_color = c.force_color;
    opts.json_logging = c.json;
    init(opts);
    EXPECT_EQ(log::console_handler()->color(), c.expected);
    TLOG_WARNING(log::misc(), QStringLiteral("coloured?"));
    // The escape character begins every terminal colour sequence. JSON output has none, although
    // color() still returns true in the last row.
    EXPECT_EQ(console().find('\033') != std::string::npos, c.expected && !c.json);
}

// Standard error of a test run may or may not be a terminal.
const bool stderr_tty = ::isatty(STDERR_FILENO) != 0;

INSTANTIATE_TEST_SUITE_P(Table, LogSetupColours,
                         ::testing::Values(ColourCase{true, true, false, true},
                                           ColourCase{false, true, false, false},
                                           ColourCase{true, false, false, stderr_tty},
                                           ColourCase{false, false, false, false},
                                           ColourCase{true, true, true, true}));

TEST_F(LogTest, ConsoleLayoutFollowsTheLevel)
{
    init(options(QStringLiteral("info")));
    TLOG_INFO(log::misc(), QStringLiteral("simple line"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d INFO: simple line\\n$"))
                    .match(QString::fromStdString(console()))
                    .hasMatch())
        << console();

    // Clearing the data does not move the write position. Without the seek the next line would not
    // begin at the start of the buffer, where the second pattern is anchored.
    m_console.buffer().clear();
    m_console.seek(0);
    init(options(QStringLiteral("debug")));
    TLOG_DEBUG(log::url(), QStringLiteral("extended line"));
    // This must stay directly below the logging call, whose line number it computes.
    const int line = __LINE__ - 1;
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^\\d\\d:\\d\\d:\\d\\d DEBUG    url        test_log:TestBody:%1 "
                                   "extended line\\n$")
                        .arg(line))
                    .match(QString::fromStdString(console()))
                    .hasMatch())
        << console();
}

TEST_F(LogTest, ConsoleFilterFromArguments)
{
    LogOptions opts = options(QStringLiteral("debug"));
    // The exclamation mark inverts the list, and names match in any case. Unless told otherwise a
    // filter holds back only debug records, so "js warning" is still printed.
    opts.logfilter = QStringLiteral("!JS,ipc");
    init(opts);
    TLOG_DEBUG(log::js(), QStringLiteral("js debug"));
    TLOG_DEBUG(log::ipc(), QStringLiteral("ipc debug"));
    TLOG_WARNING(log::js(), QStringLiteral("js warning"));
    TLOG_DEBUG(log::misc(), QStringLiteral("misc debug"));
    EXPECT_EQ(console().find("js debug"), std::string::npos);
    EXPECT_EQ(console().find("ipc debug"), std::string::npos);
    EXPECT_NE(console().find("js warning"), std::string::npos);
    EXPECT_NE(console().find("misc debug"), std::string::npos);
    // The ring buffer has no filter.
    EXPECT_EQ(log::ram_handler()->size(), 4);
}

TEST_F(LogTest, ConsoleFilterAtRunTime)
{
    init(options(QStringLiteral("debug")));
    log::set_console_filter(QStringLiteral("js"));
    TLOG_DEBUG(log::misc(), QStringLiteral("first"));
    // "none" removes the filter, so the misc record that was held back before gets through now.
    log::set_console_filter(QStringLiteral("none"));
    TLOG_DEBUG(log::misc(), QStringLiteral("second"));
    EXPECT_EQ(console().find("first"), std::string::npos);
    EXPECT_NE(console().find("second"), std::string::npos);
    EXPECT_EQ(error_text<log::LogFilterError>([] { log::set_console_filter("foo"); })
                  .rfind("Invalid log category foo - valid categories: ", 0),
              0u);
}

TEST_F(LogTest, NoConsoleWithoutStandardError)
{
    // Standard error is really closed for a moment, and this copy brings it back. The results are
    // kept in variables and checked after that, so that no check runs without standard error.
    const int saved = ::dup(STDERR_FILENO);
    ::close(STDERR_FILENO);
    // The fixture's init() cannot be used, as it requires a console handler.
    log::init_log(options());
    const bool has_console = log::console_handler() != nullptr;
    const std::string error = error_text<Error>([] { log::set_console_filter("none"); });
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_FALSE(has_console);
    EXPECT_EQ(error, "No log.console_filter. Not attached to a console?");
    EXPECT_NE(log::ram_handler(), nullptr);
}

// --- ring buffer -----------------------------------------------------------

void log_numbered(int count)
{
    for (int i = 0; i < count; ++i)
        TLOG_DEBUG(log::misc(), QStringLiteral("record %1").arg(i));
}

QStringList ring_messages()
{
    QStringList messages;
    // The records come oldest first, the same order that numbered() produces.
    for (const log::LogRecord &record : log::ram_handler()->records())
        messages << record.message;
    return messages;
}

// The end is not included: numbered(90, 100) gives "record 90" to "record 99".
QStringList numbered(int from, int to)
{
    QStringList texts;
    for (int i = from; i < to; ++i)
        texts << QStringLiteral("record %1").arg(i);
    return texts;
}

// When more records are logged than fit, the first one kept is records - loglines: 20 records in a
// buffer of 5 leave numbers 15 to 19. With -1 nothing is dropped.
struct CapacityCase
{
    int loglines;
    int records;
    int kept_from;
};

class LogRingCapacity : public LogTest, public ::testing::WithParamInterface<CapacityCase>
{
};

TEST_P(LogRingCapacity, KeepsTheNewest)
{
    const CapacityCase &c = GetParam();
    init(options(QString(), c.loglines));
    log_numbered(c.records);
    EXPECT_EQ(ring_messages(), numbered(c.kept_from, c.records));
}

INSTANTIATE_TEST_SUITE_P(Table, LogRingCapacity,
                         ::testing::Values(CapacityCase{5, 20, 15}, CapacityCase{-1, 20, 0},
                                           CapacityCase{2000, 20, 0}, CapacityCase{1, 3, 2}));

TEST_F(LogTest, ChangedCapacityKeepsTheLastRecords)
{
    init(options());
    log_numbered(100);
    // Shrinking a filled buffer keeps the newest records, here 10 of 100.
    log::set_log_capacity(10);
    EXPECT_EQ(ring_messages(), numbered(90, 100));
    EXPECT_EQ(log::ram_handler()->capacity(), 10);
    // Three more records push out the three oldest, so the size stays at 10.
    log_numbered(3);
    EXPECT_EQ(log::ram_handler()->size(), 10);
    // At set-up -1 means no limit, but at run time a negative capacity is an error.
    EXPECT_EQ(error_text<Error>([] { log::set_log_capacity(-1); }),
              "Can't set a negative log capacity!");
}

TEST_F(LogTest, CapacityNeedsARingBuffer)
{
    init(options(QString(), 0));
    EXPECT_EQ(log::ram_handler(), nullptr);
    EXPECT_EQ(error_text<Error>([] { log::set_log_capacity(5); }),
              "No log ring buffer. Started with --loglines 0?");
}

TEST_F(LogTest, DumpByLevelAndFilter)
{
    LogOptions opts = options(QString(), -1);
    // The console is coloured on purpose; otherwise the check below for a dump without colours
    // would prove nothing.
    opts.force_color = true;
    init(opts);
    TLOG_DEBUG(log::misc(), QStringLiteral("misc debug"));
    TLOG_INFO(log::js(), QStringLiteral("js info"));
    TLOG_WARNING(log::ipc(), QStringLiteral("ipc warning"));
    const log::RAMHandler &ram = *log::ram_handler();
    // Reduces each dumped line to its last two words. That is the whole message only because the
    // messages logged above have two words each.
    const auto messages = [&ram](const QString &level, const log::LogFilter &filter) {
        QStringList texts;
        for (const QString &line : ram.dump_log(false, level, filter).split('\n'))
            texts << line.section(' ', -2);
        return texts;
    };
    const log::LogFilter none;
    EXPECT_EQ(messages("vdebug", none), (QStringList{"misc debug", "js info", "ipc warning"}));
    // An unknown level name does not throw; it gives the full dump, as "vdebug" does.
    EXPECT_EQ(messages("bogus", none), messages("vdebug", none));
    EXPECT_EQ(messages("INFO", none), (QStringList{"js info", "ipc warning"}));
    EXPECT_EQ(messages("warning", none), (QStringList{"ipc warning"}));
    // With false the filter applies to records of all levels. By default it applies to debug
    // records only, which is why the next check still finds the ipc warning but not the misc debug
    // record.
    EXPECT_EQ(messages("vdebug", log::LogFilter::parse("js", false)), (QStringList{"js info"}));
    EXPECT_EQ(messages("vdebug", log::LogFilter::parse("js")),
              (QStringList{"js info", "ipc warning"}));
    // Plain dumps use the extended format without colours.
    EXPECT_FALSE(ram.dump_log().contains('\033'));
    EXPECT_TRUE(ram.dump_log().split('\n').first().contains(" DEBUG    misc       test_log:"));
}

TEST_F(LogTest, HtmlDumpEscapesAndClosesEveryTag)
{
    init(options());
    TLOG_WARNING(log::misc(), QStringLiteral("<script>a & b</script>"));
    TLOG_DEBUG(log::misc(), QStringLiteral("second"));
    const QString html = log::ram_handler()->dump_log(true);
    const QStringList rows = html.split('\n');
    ASSERT_EQ(rows.size(), 2);
    // Markup inside a message has to appear as text; left as it is, it would become part of the
    // page that shows the log.
    EXPECT_TRUE(rows[0].contains("&lt;script&gt;a &amp; b&lt;/script&gt;")) << rows[0].toStdString();
    EXPECT_FALSE(html.contains("<script>"));
    for (const QString &row : rows) {
        EXPECT_TRUE(row.startsWith("<tr><td><pre><font color=\"green\">"));
        EXPECT_TRUE(row.endsWith("</font></pre></td></tr>"));
        // A row has five cells, each with its own font tag, so equal counts of opening and closing
        // tags show that no colour runs on into the next cell.
        EXPECT_EQ(row.count("<td><pre>"), 5);
        EXPECT_EQ(row.count("<font color="), 5);
        EXPECT_EQ(row.count("</font>"), 5);
    }
}

// --- settings from the configuration ----------------------------------------

TEST_F(LogTest, ConfigSetsBothLevelsAndSwitchesTheFormat)
{
    LogOptions opts = options();
    opts.force_color = true;
    init(opts);
    // The first level is for the ring buffer, the second for the console. The minimum follows the
    // lower one: VDebug here, and Warning for the pair "error" and "warning" below.
    log::init_from_config("vdebug", "debug");
    EXPECT_EQ(log::ram_handler()->level(), Level::VDebug);
    EXPECT_EQ(log::console_handler()->level(), Level::Debug);
    EXPECT_EQ(log::console_handler()->format(), LogFormat::Extended);
    EXPECT_EQ(log::detail::g_min_level, static_cast<int>(Level::VDebug));

    log::init_from_config("error", "warning");
    EXPECT_EQ(log::console_handler()->format(), LogFormat::Simple);
    // Switching between the formats must not lose the colour choice made at set-up.
    EXPECT_TRUE(log::console_handler()->color());
    EXPECT_EQ(log::detail::g_min_level, static_cast<int>(Level::Warning));
}

TEST_F(LogTest, ConfigKeepsJson)
{
    LogOptions opts = options();
    opts.json_logging = true;
    init(opts);
    // For the plain formats this level would mean a change to the extended layout; JSON output
    // keeps its format.
    log::init_from_config("debug", "vdebug");
    EXPECT_EQ(log::console_handler()->level(), Level::VDebug);
    EXPECT_EQ(log::console_handler()->format(), LogFormat::Json);
}

// Holds the command-line options, the message that reports the ignored configuration, and the
// levels both handlers have afterwards.
struct OverrideCase
{
    bool debug;
    const char *loglevel;
    const char *logged;
    Level ram_level;
    Level console_level;
};

class LogConfigOverride : public LogTest, public ::testing::WithParamInterface<OverrideCase>
{
};

TEST_P(LogConfigOverride, ArgumentsWin)
{
    const OverrideCase &c = GetParam();
    LogOptions opts = options(QString::fromUtf8(c.loglevel));
    opts.debug = c.debug;
    init(opts);
    // Created after init(), so that it sees only what init_from_config() logs.
    const log::LogCapture capture;
    // With the debug flag both configured levels are ignored and both handlers stay at Debug. A
    // loglevel argument protects only the console: the ring buffer still takes "vdebug", while the
    // console stays at Info and not "critical".
    log::init_from_config("vdebug", "critical");
    EXPECT_EQ(capture.messages(), QStringList{c.logged});
    EXPECT_EQ(log::ram_handler()->level(), c.ram_level);
    EXPECT_EQ(log::console_handler()->level(), c.console_level);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogConfigOverride,
    ::testing::Values(OverrideCase{true, "", "--debug flag overrides log configs", Level::Debug,
                                   Level::Debug},
                      OverrideCase{true, "info", "--debug flag overrides log configs",
                                   Level::Debug, Level::Debug},
                      OverrideCase{false, "info", "--loglevel flag overrides logging.level.console",
                                   Level::VDebug, Level::Info}));

TEST_F(LogTest, ConfigWithBadLevelChangesNothing)
{
    init(options());
    // Only the second level is bad, yet the call as a whole must fail, and both handlers are then
    // expected at their levels from init().
    EXPECT_EQ(error_text<ValueError>([] { log::init_from_config("debug", "loud"); }),
              "Invalid log level: loud");
    EXPECT_EQ(log::ram_handler()->level(), Level::Debug);
    EXPECT_EQ(log::console_handler()->level(), Level::Info);
}

// --- Qt messages -------------------------------------------------------------

void qt_message(QtMsgType type, const char *text)
{
    // QMessageLogger sends the text the same way as qWarning() does, with file, line and function,
    // but lets the caller choose the type at run time. The "%s" keeps percent signs in the text
    // from being read as a format.
    const QMessageLogger logger(__FILE__, __LINE__, Q_FUNC_INFO);
    switch (type) {
    case QtDebugMsg:
        logger.debug("%s", text);
        break;
    case QtInfoMsg:
        logger.info("%s", text);
        break;
    case QtWarningMsg:
        logger.warning("%s", text);
        break;
    case QtCriticalMsg:
        logger.critical("%s", text);
        break;
    case QtFatalMsg:
        // Qt would abort the whole test program after such a message, so the test is failed
        // instead. LogQtContext checks this type by calling the handler directly.
        ADD_FAILURE() << "fatal messages end the process";
        break;
    }
}

struct QtLevelCase
{
    QtMsgType type;
    const char *text;
    Level level;
};

class LogQtLevels : public LogTest, public ::testing::WithParamInterface<QtLevelCase>
{
};

// Qt's critical messages become Error, which leaves Critical for fatal ones. Known harmless
// messages are lowered to Debug whatever their type was, but only if enough of the text fits:
// "load glyph failed" without the details stays a warning. Blanks at the start do not prevent a
// match.
TEST_P(LogQtLevels, MappedAndHarmlessLowered)
{
    const QtLevelCase &c = GetParam();
    init(options());
    const log::LogCapture capture;
    qt_message(c.type, c.text);
    ASSERT_EQ(capture.records().size(), 1);
    const log::LogRecord record = capture.records().first();
    EXPECT_EQ(record.level, c.level);
    EXPECT_EQ(record.name, "qt");
    // The text is stored unchanged, including the leading blanks of the libpng row.
    EXPECT_EQ(record.message, QString::fromUtf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogQtLevels,
    ::testing::Values(
        QtLevelCase{QtDebugMsg, "a debug message", Level::Debug},
        QtLevelCase{QtInfoMsg, "an info message", Level::Info},
        QtLevelCase{QtWarningMsg, "a warning", Level::Warning},
        QtLevelCase{QtCriticalMsg, "a critical message", Level::Error},
        QtLevelCase{QtWarningMsg, "load glyph failed err=6 face=0x1, glyph=42", Level::Debug},
        QtLevelCase{QtWarningMsg, "load glyph failed", Level::Warning},
        QtLevelCase{QtWarningMsg, "  libpng warning: iCCP: known incorrect sRGB profile",
                    Level::Debug},
        QtLevelCase{QtCriticalMsg, "QXcbClipboard: SelectionRequest too old", Level::Debug},
        QtLevelCase{QtWarningMsg, "QXcbWindow: Unhandled client message: \"_GTK_SHOW\"",
                    Level::Debug},
        QtLevelCase{QtInfoMsg, "Using blocking call!", Level::Debug}));

// The first five fields go into the handler, the others are the record fields expected from them.
struct QtContextCase
{
    const char *file;
    int line;
    const char *function;
    const char *category;
    QtMsgType type;
    const char *name;
    const char *module;
    const char *func_name;
    int lineno;
    Level level;
};

class LogQtContext : public LogTest, public ::testing::WithParamInterface<QtContextCase>
{
};

// The logger name is "qt", followed by a dash and the category unless that is null or "default".
// The module is the file name without directory and extension: src/gui/kernel/qwindow.cpp gives
// qwindow. A function text with spaces is put in quotes, a plain name is not. Without a context,
// module and function are "none" and the line is -1.
TEST_P(LogQtContext, RecordFields)
{
    const QtContextCase &c = GetParam();
    init(options());
    const log::LogCapture capture;
    // A direct call allows a context without file and function, and a fatal message that does not
    // end the process.
    log::qt_message_handler(c.type, QMessageLogContext(c.file, c.line, c.function, c.category),
                            QStringLiteral("text"));
    ASSERT_EQ(capture.records().size(), 1);
    const log::LogRecord record = capture.records().first();
    EXPECT_EQ(record.name.toStdString(), c.name);
    EXPECT_EQ(record.module.toStdString(), c.module);
    EXPECT_EQ(record.func_name.toStdString(), c.func_name);
    EXPECT_EQ(record.lineno, c.lineno);
    EXPECT_EQ(record.level, c.level);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogQtContext,
    ::testing::Values(
        QtContextCase{nullptr, 0, nullptr, "default", QtWarningMsg, "qt", "none", "none", -1,
                      Level::Warning},
        QtContextCase{nullptr, 0, nullptr, nullptr, QtFatalMsg, "qt", "none", "none", -1,
                      Level::Critical},
        QtContextCase{"src/gui/kernel/qwindow.cpp", 42, "void QWindow::create()", "qt.qpa.xcb",
                      QtWarningMsg, "qt-qt.qpa.xcb", "qwindow", "\"void QWindow::create()\"",
                      42, Level::Warning},
        QtContextCase{"x.cpp", 3, "plain", "js", QtDebugMsg, "qt-js", "x", "plain", 3,
                      Level::Debug}));

TEST_F(LogTest, QtCategoryGivesTheLoggerName)
{
    init(options());
    const log::LogCapture capture;
    const QLoggingCategory category("tarn.testcat");
    qCWarning(category, "categorised");
    ASSERT_EQ(capture.records().size(), 1);
    EXPECT_EQ(capture.records().first().name, "qt-tarn.testcat");
}

TEST_F(LogTest, QtEmptyMessage)
{
    init(options());
    const log::LogCapture capture;
    // An empty text is replaced by a fixed sentence, so that the log line does not look broken.
    qt_message(QtWarningMsg, "");
    EXPECT_EQ(capture.messages(), QStringList{"Logged empty message!"});
}

TEST_F(LogTest, QtMissingXcbPluginGetsAHint)
{
    init(options());
    int disabled = 0;
    // The callback counts how often the handler asks for the fault handler to be disabled. It
    // refers to a local variable, so it has to be removed again before the test ends.
    log::set_fault_handler_disabler([&disabled] { ++disabled; });
    const log::LogCapture capture;
    qt_message(QtWarningMsg, "Could not find the Qt platform plugin \"xcb\" in \"\"");
    qt_message(QtCriticalMsg, "Could not load the Qt platform plugin \"xcb\" in \"\" even "
                              "though it was found.\nAvailable platform plugins are: xcb.");
    qt_message(QtWarningMsg, "Could not load the Qt platform plugin \"wayland\"");
    // The text counts only at the start of a message; here it is on the second line, so no hint is
    // added.
    qt_message(QtWarningMsg, "first line\nCould not find the Qt platform plugin \"xcb\"");
    log::set_fault_handler_disabler(nullptr);
    const QStringList messages = capture.messages();
    ASSERT_EQ(messages.size(), 4);
    // The first two messages concern xcb and get the hint, whether the plugin was not found or
    // could not be loaded. The wayland message and the last one stay without it.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(messages[i].contains("libxkbcommon-x11"), i < 2) << i;
    EXPECT_EQ(disabled, 2);
}

TEST_F(LogTest, QtStackOnlyWithDebug)
{
    for (const bool debug : {false, true}) {
        LogOptions opts = options();
        opts.debug = debug;
        init(opts);
        // Lives for one round of the loop, so each round counts its own single record and the next
        // init() runs without a capture in place.
        const log::LogCapture capture;
        qt_message(QtWarningMsg, "with stack?");
        ASSERT_EQ(capture.records().size(), 1);
        EXPECT_EQ(capture.records().first().stack.isEmpty(), !debug);
    }
}

TEST_F(LogTest, QtMessagesFromOtherThreads)
{
    // No limit, so that the ring buffer can hold all 400 records and its size can be compared.
    init(options(QString(), -1));
    const log::LogCapture capture(Level::Warning);
    constexpr int count = 200;
    // The worker logs through Qt while the main thread uses the macro, so both paths into the
    // handlers run at the same time. Lost records would show as a count other than 400.
    std::thread worker([] {
        for (int i = 0; i < count; ++i)
            qWarning("from worker %d", i);
    });
    for (int i = 0; i < count; ++i)
        TLOG_WARNING(log::misc(), QStringLiteral("from main %1").arg(i));
    // The counts are final only when the worker has ended.
    worker.join();
    EXPECT_EQ(capture.records().size(), 2 * count);
    EXPECT_EQ(log::ram_handler()->size(), 2 * count);
    // Each record prints one line, so the newlines give the number of records that reached the
    // console.
    EXPECT_EQ(m_console.data().count('\n'), 2 * count);
}

TEST_F(LogTest, HiddenWarningsWhileTheGuardLives)
{
    init(options());
    const log::LogCapture capture;
    {
        // Without a second argument the guard acts on Qt's own records. The message below is
        // hidden although it starts with blanks.
        const auto hidden = log::hide_qt_warning(QStringLiteral("QFont::setPointSize"));
        // Limited to the misc logger, so "secret misc" disappears and "secret js" gets through.
        const auto hidden_misc = log::hide_qt_warning(QStringLiteral("secret"), "misc");
        qt_message(QtWarningMsg, "  QFont::setPointSize: Point size <= 0 (0)");
        qt_message(QtWarningMsg, "other warning");
        TLOG_WARNING(log::misc(), QStringLiteral("secret misc"));
        TLOG_WARNING(log::js(), QStringLiteral("secret js"));
    }
    // Both guards are gone here, so the same kind of warning is recorded again.
    qt_message(QtWarningMsg, "QFont::setPointSize: again");
    EXPECT_EQ(capture.messages(), (QStringList{"other warning", "secret js",
                                               "QFont::setPointSize: again"}));
}

TEST_F(LogTest, QtHandlerDisabledWhileTheGuardLives)
{
    init(options());
    const log::LogCapture capture;
    {
        // While this guard lives, Qt's default handler prints the messages itself and no record is
        // made, so the capture stays empty until the block ends.
        const auto disabled = log::disable_qt_msghandler();
        qt_message(QtDebugMsg, "printed by Qt itself (expected in the test output)");
    }
    qt_message(QtWarningMsg, "handled again");
    EXPECT_EQ(capture.messages(), QStringList{"handled again"});

    // Shutting down also gives Qt's messages back to Qt, so the capture gains nothing from the
    // next one.
    log::shutdown_log();
    qt_message(QtDebugMsg, "printed by Qt after shutdown (expected in the test output)");
    EXPECT_EQ(capture.messages(), QStringList{"handled again"});
}

// --- stub --------------------------------------------------------------------

void unfinished_feature(const QString &suffix)
{
    // stub() reports the function that calls it. The call therefore sits in a function with a name
    // of its own, since gtest names every test body TestBody.
    log::stub(suffix);
}

TEST_F(LogTest, StubNamesTheCaller)
{
    init(options());
    const log::LogCapture capture;
    // An empty suffix leaves out the parentheses as well, as the first expected message shows.
    unfinished_feature(QString());
    unfinished_feature(QStringLiteral("no PDF"));
    ASSERT_EQ(capture.records().size(), 2);
    EXPECT_EQ(capture.messages(),
              (QStringList{"STUB: unfinished_feature", "STUB: unfinished_feature (no PDF)"}));
    const log::LogRecord record = capture.records().first();
    EXPECT_EQ(record.level, Level::Warning);
    EXPECT_EQ(record.name, "misc");
    // The module is the base name of the source file, so renaming the file breaks this check and
    // those on the extended layout.
    EXPECT_EQ(record.module, "test_log");
    EXPECT_EQ(record.func_name, "unfinished_feature");
}

TEST(LogCategories, InOrder)
{
    // The number and the order of the categories are fixed. A new one changes this count, and a
    // new first one also breaks the check of the error message that lists the valid categories.
    EXPECT_EQ(log::logger_names().size(), 29);
    EXPECT_EQ(log::logger_names().first(), "statusbar");
    EXPECT_EQ(log::logger_names().last(), "extensions");
    EXPECT_EQ(log::misc().name(), "misc");
}

}  // namespace tarn::test_log
