/*
 * Checks how a comma-separated category list decides which log records pass, and how a bad list is
 * reported. Each row of the first table is parsed into a filter, which is then asked about one
 * record built by the helper below. The error table compares the whole exception text instead. The
 * last test overwrites one filter with another and reads the result back.
 */
#include "utils/logfilter.h"
#include "utils/logrecord.h"

#include <gtest/gtest.h>

namespace tarn::test_logfilter {

using log::Level;
using log::LogFilter;

log::LogRecord record(const char *name, Level level)
{
    return log::LogRecord::make(QString::fromUtf8(name), level, QStringLiteral("text"), __FILE__,
                                __func__, __LINE__);
}

struct FilterCase
{
    const char *text;
    // When true, Info and higher levels pass whatever the list says: `js` stops an ipc record at
    // Debug but not at Info.
    bool only_debug;
    const char *logger;
    Level level;
    bool passes;
};

class LogFilterPasses : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P(LogFilterPasses, ByCategoryAndLevel)
{
    const FilterCase &c = GetParam();
    const LogFilter filter = LogFilter::parse(QString::fromUtf8(c.text), c.only_debug);
    EXPECT_EQ(filter.passes(record(c.logger, c.level)), c.passes)
        << c.text << " " << c.logger << " " << static_cast<int>(c.level);
}

// A leading `!` negates the whole list, not just its first name: `!js,ipc` rejects debug records
// of ipc too, while misc passes. A name also covers the loggers below it, so `js` admits
// `js.console`.
INSTANTIATE_TEST_SUITE_P(
    Table, LogFilterPasses,
    ::testing::Values(
        // no filter
        FilterCase{"", true, "js", Level::Debug, true},
        FilterCase{"none", true, "js", Level::VDebug, true},
        // positive list: debug records only from the named categories
        FilterCase{"js", true, "js", Level::Debug, true},
        FilterCase{"js", true, "js.console", Level::Debug, true},
        FilterCase{"js", true, "ipc", Level::Debug, false},
        FilterCase{"js", true, "ipc", Level::VDebug, false},
        FilterCase{"js", true, "ipc", Level::Info, true},
        FilterCase{"js,ipc", true, "ipc", Level::Debug, true},
        // negated list, in any letter case and with blanks
        FilterCase{"!js,ipc", true, "js", Level::Debug, false},
        FilterCase{"!js,ipc", true, "ipc", Level::Debug, false},
        FilterCase{"!js,ipc", true, "misc", Level::Debug, true},
        FilterCase{"!js,ipc", true, "js", Level::Warning, true},
        FilterCase{"!JS,IPC", true, "js", Level::Debug, false},
        FilterCase{"!Js, Ipc ", true, "ipc", Level::Debug, false},
        FilterCase{"!JS,IPC", true, "misc", Level::Debug, true},
        // without the debug-only restriction every level is filtered
        FilterCase{"js", false, "ipc", Level::Critical, false},
        FilterCase{"!js", false, "js", Level::Warning, false},
        FilterCase{"!js", false, "misc", Level::Warning, true}));

struct ErrorCase
{
    const char *text;
    // The unknown names as the message lists them: lower-cased, sorted and without duplicates.
    // `js,zz,AA,zz` gives `aa, zz`, since js is valid.
    const char *invalid;
};

class LogFilterErrors : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P(LogFilterErrors, ListInvalidSortedThenAllCategories)
{
    const ErrorCase &c = GetParam();
    const std::string expected =
        std::string("Invalid log category ") + c.invalid +
        " - valid categories: statusbar, completion, init, url, destroy, modes, webview, misc, "
        "mouse, procs, hints, keyboard, commands, signals, downloads, js, qt, ipc, shlexer, "
        "save, message, config, sessions, webelem, prompt, network, sql, greasemonkey, "
        "extensions";
    try {
        LogFilter::parse(QString::fromUtf8(c.text));
        // Without this, a parser that accepts the bad name would pass the test unchecked.
        FAIL() << "no error for " << c.text;
    } catch (const log::LogFilterError &e) {
        EXPECT_EQ(e.text().toStdString(), expected);
    }
}

// `none` turns filtering off only in lower case; `NONE` is treated as an unknown category.
INSTANTIATE_TEST_SUITE_P(Table, LogFilterErrors,
                         ::testing::Values(ErrorCase{"foo", "foo"},
                                           ErrorCase{"!foo", "foo"},
                                           ErrorCase{"js,zz,AA,zz", "aa, zz"},
                                           ErrorCase{"NONE", "none"}));

TEST(LogFilterUpdate, TakesOverEverything)
{
    LogFilter filter = LogFilter::parse(QStringLiteral("js"));
    // The names are replaced, not merged, so js must be gone afterwards.
    filter.update_from(LogFilter::parse(QStringLiteral("!ipc,sql"), false));
    EXPECT_EQ(filter.names(), (QSet<QString>{"ipc", "sql"}));
    EXPECT_TRUE(filter.negated());
    EXPECT_FALSE(filter.only_debug());

    // `none` leaves the name set empty, and such a filter passes even VDebug records.
    filter.update_from(LogFilter::parse(QStringLiteral("none")));
    EXPECT_TRUE(filter.names().isEmpty());
    EXPECT_TRUE(filter.passes(record("js", Level::VDebug)));
}

}  // namespace tarn::test_logfilter
