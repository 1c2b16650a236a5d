// The history category over real SQLite files: which rows a pattern
// selects and in which order (through the search index, and without it),
// the age limit, the time column, lazy reading, the queries it saves,
// database errors, deleted rows, and the search index following every
// change of the completion table.

#include "browser/completionsearch.h"
#include "completion/models/histcategory.h"
#include "config/config.h"
#include "support/databases.h"
#include "support/messages.h"
#include "support/programenv.h"
#include "utils/loghandlers.h"

#include <QDateTime>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace tarn::test_histcategory {

using completion::HistoryCategory;
namespace search = history::completion_search;

struct Entry
{
    QString url;
    QString title;
    qint64 atime;
};

// The rows of the table tests, oldest first.
QVector<Entry> entries()
{
    return {
        {"https://example.com/", "Example Domain", 1000},
        {"https://www.example.org/foo/bar", "Foo and bar", 1100},
        {"https://shop.test/sale", "Save 50% now", 1200},
        {"https://shop.test/other", "Save 500 now", 1300},
        {"https://snake.test/a_b", "Underscore", 1400},
        {"https://snake.test/axb", "No underscore", 1500},
        {"file:///C:/dir/file", "C:\\dir\\file", 1600},
        {"https://umlaut.test/", QString::fromUtf8("\u00e4rger"), 1700},
        {"https://emoji.test/", QString::fromUcs4(U"smile \U0001F600\U0001F600\U0001F600"), 1800},
        {"https://quote.test/", "say \"hi\" there", 1900},
        {"https://other.test/dir/file", "Forward", 2000},
        {"https://broken.test/", QStringLiteral("lone ") + QChar(0xD800) + QStringLiteral("abc"), 2100},
    };
}

// How the category reaches the rows.
enum class Route {
    Search,     // the search index, in rowid order
    Unordered,  // rowids do not follow the times: every row is read
    NoIndex,    // no search index
};

std::string route_name(const ::testing::TestParamInfo<Route> &info)
{
    switch (info.param) {
    case Route::Search:
        return "Search";
    case Route::Unordered:
        return "Unordered";
    case Route::NoIndex:
        return "NoIndex";
    }
    return "Unknown";
}

class HistoryCategoryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::init_program_environment(); }

    void TearDown() override { config::instance().clear(); }

    history::WebHistory &history() { return *temp->history; }

    // A row of the completion table, as a visit writes it.
    void add(const Entry &entry)
    {
        history().completion().insert({{QStringLiteral("url"), entry.url},
                                       {QStringLiteral("title"), entry.title},
                                       {QStringLiteral("last_atime"), entry.atime}},
                                      /*replace=*/true);
    }

    // The rows in the way `route` reads them: added in time order, in
    // reverse order, or without the search index.
    void add_for(Route route, const QVector<Entry> &rows)
    {
        if (route == Route::Unordered) {
            for (auto it = rows.crbegin(); it != rows.crend(); ++it)
                add(*it);
        } else {
            for (const Entry &entry : rows)
                add(entry);
        }
        if (route == Route::NoIndex)
            search::drop();
        ASSERT_EQ(search::exists(), route != Route::NoIndex);
        ASSERT_EQ(search::ordered(), route == Route::Search);
    }

    static void set(const QString &option, const QVariant &value)
    {
        config::instance().set_obj(option, value);
    }

    // Column `column` of the rows the category has read.
    static QStringList column(const HistoryCategory &category, int column = 0)
    {
        QStringList texts;
        for (int row = 0; row < category.rowCount(); ++row)
            texts << category.index(row, column).data().toString();
        return texts;
    }

    // Reads every row and returns the URLs.
    static QStringList all_urls(HistoryCategory &category)
    {
        while (category.canFetchMore(QModelIndex()))
            category.fetchMore(QModelIndex());
        return column(category);
    }

    std::unique_ptr<test::TempHistory> temp = std::make_unique<test::TempHistory>();
};

// ---------------------------------------------------------------- matching

struct PatternCase
{
    const char *pattern;
    QVector<int> expected;  // positions in entries(), newest first
};

class HistoryCategoryPatterns : public HistoryCategoryTest,
                                public ::testing::WithParamInterface<Route>
{
};

TEST_P(HistoryCategoryPatterns, SelectsMatchingRowsNewestFirst)
{
    const QVector<Entry> rows = entries();
    add_for(GetParam(), rows);
    const PatternCase cases[] = {
        {"", {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {"example", {1, 0}},
        // Case does not matter for ASCII letters.
        {"EXAMPLE", {1, 0}},
        {"ex", {1, 0}},
        // Every word in the URL or the title, in any order.
        {"foo bar", {1}},
        {"bar foo", {1}},
        {"sale test", {2}},
        {"example domain", {0}},
        {"example zzz", {}},
        // Two spaces make an empty word, which every row contains.
        {"foo  bar", {1}},
        // "%", "_" and "\" are taken literally.
        {"50%", {2}},
        {"50", {3, 2}},
        {"a_b", {4}},
        {"dir\\", {6}},
        {"\\", {6}},
        {"dir/", {10, 6}},
        // Letters outside ASCII only match with their own case.
        {"\u00e4rger", {7}},
        {"\u00c4RGER", {}},
        {"\u00c4rger", {}},
        // Characters, not UTF-16 units: two and three emoji.
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", {8}},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", {8}},
        {"\"hi\"", {9}},
        {"'", {}},
        {"zzzz", {}},
    };
    for (const PatternCase &c : cases) {
        HistoryCategory category;
        category.set_pattern(QString::fromUtf8(c.pattern));
        QStringList expected;
        for (int i : c.expected)
            expected << rows.at(i).url;
        EXPECT_EQ(all_urls(category), expected) << "pattern: " << c.pattern;
    }
    // A lone surrogate (not valid UTF-16) matches as it was stored.
    HistoryCategory category;
    category.set_pattern(QChar(0xD800) + QStringLiteral("abc"));
    EXPECT_EQ(all_urls(category), QStringList({rows.at(11).url}));
}

TEST_P(HistoryCategoryPatterns, OnlyTheNewestMaxItems)
{
    QVector<Entry> rows;
    for (int i = 0; i < 10; ++i)
        rows.append({QStringLiteral("https://site%1.test/page").arg(i), QStringLiteral("Page %1").arg(i),
                     1000 + 10 * i});
    add_for(GetParam(), rows);
    set(QStringLiteral("completion.web_history.max_items"), 3);
    HistoryCategory category;
    category.set_pattern(QString());
    EXPECT_EQ(all_urls(category),
              QStringList({rows[9].url, rows[8].url, rows[7].url}));
    category.set_pattern(QStringLiteral("page"));
    EXPECT_EQ(all_urls(category), QStringList({rows[9].url, rows[8].url, rows[7].url}));
    category.set_pattern(QStringLiteral("site1."));
    EXPECT_EQ(all_urls(category), QStringList());
    category.set_pattern(QStringLiteral("site8."));
    EXPECT_EQ(all_urls(category), QStringList({rows[8].url}));

    set(QStringLiteral("completion.web_history.max_items"), -1);
    HistoryCategory unlimited;
    unlimited.set_pattern(QStringLiteral("page"));
    EXPECT_EQ(all_urls(unlimited).size(), 10);
}

INSTANTIATE_TEST_SUITE_P(Routes, HistoryCategoryPatterns,
                         ::testing::Values(Route::Search, Route::Unordered, Route::NoIndex),
                         route_name);

// Many rows with shared words, equal times and rows added out of time
// order: the rows through the search index are the rows of the plain
// query, in the same order.
TEST_F(HistoryCategoryTest, SearchIndexGivesTheRowsOfThePlainQuery)
{
    const QStringList words{"alpha", "beta", "gamma", "delta", "news", "mail", "docs", "wiki"};
    std::mt19937 random(7);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Times grow with the rows but repeat, so that rowid order and time
    // order agree (ties included).
    for (int i = 0; i < 2000; ++i) {
        add({QStringLiteral("https://%1.test/%2/%3").arg(words[pick(8)], words[pick(8)]).arg(i),
             QStringLiteral("%1 %2 page").arg(words[pick(8)], words[pick(8)]), 100000 + i / 3});
    }
    // A visit of a known page again, later.
    add({QStringLiteral("https://alpha.test/beta/10"), QStringLiteral("again"), 100000 + 700});
    ASSERT_TRUE(search::ordered());

    const char *patterns[] = {"alpha", "alpha beta", "mail docs page", "test/del", "gain",
                              "a", "wiki 19", "zzz", "ALPHA"};
    auto reference = [&](const QString &pattern) {
        QStringList conditions;
        for (QString word : pattern.split(QLatin1Char(' ')))
            conditions << QStringLiteral("(url LIKE '%%1%' OR title LIKE '%%1%')").arg(word);
        return test::read_database(
            temp->path(), QStringLiteral("SELECT url FROM CompletionHistory WHERE %1 ORDER BY "
                                         "last_atime DESC, rowid DESC")
                              .arg(conditions.join(QStringLiteral(" AND "))));
    };
    auto check = [&] {
        for (const char *pattern : patterns) {
            HistoryCategory category;
            category.set_pattern(QString::fromUtf8(pattern));
            EXPECT_EQ(all_urls(category), reference(QString::fromUtf8(pattern)))
                << "pattern: " << pattern << ", ordered: " << search::ordered();
        }
    };
    check();
    // A visit recorded with an older time: every row is read from then on,
    // in the same order.
    add({QStringLiteral("https://late.test/alpha"), QStringLiteral("late alpha"), 100000});
    EXPECT_FALSE(search::ordered());
    check();
}

// ---------------------------------------------------------------- time column

TEST_F(HistoryCategoryTest, TimeOfTheLastVisit)
{
    const qint64 atime = 1600000000;
    add({QStringLiteral("https://example.com/"), QStringLiteral("Example"), atime});
    const QDateTime local = QDateTime::fromSecsSinceEpoch(atime);
    struct Case
    {
        std::optional<QVariant> format;  // nothing: the default
        QString expected;
    };
    const Case cases[] = {
        {std::nullopt, local.toString(QStringLiteral("yyyy-MM-dd HH:mm"))},
        {QStringLiteral("%d.%m.%Y"), local.toString(QStringLiteral("dd.MM.yyyy"))},
        // Single quotes are shown as backticks.
        {QStringLiteral("%Y 'q'"), local.toString(QStringLiteral("yyyy")) + " `q`"},
        // The format is a value, never a part of the statement.
        {QStringLiteral("'); DROP TABLE History; --"), QStringLiteral("`); DROP TABLE History; --")},
        // Unset (None) or empty: no time.
        {QVariant(), QString()},
        {QStringLiteral(""), QString()},
    };
    for (const Case &c : cases) {
        config::instance().clear();
        if (c.format)
            set(QStringLiteral("completion.timestamp_format"), *c.format);
        HistoryCategory category;
        category.set_pattern(QString());
        EXPECT_EQ(column(category, 2), QStringList({c.expected}))
            << (c.format ? c.format->toString() : QStringLiteral("default")).toStdString();
        EXPECT_EQ(column(category, 1), QStringList({"Example"}));
    }
    EXPECT_EQ(test::read_database(temp->path(),
                                  "SELECT count(*) FROM sqlite_master WHERE name = 'History'"),
              QStringList({"1"}));
}

// ---------------------------------------------------------------- queries

TEST_F(HistoryCategoryTest, PatternsStartingWithAPatternWithoutRowsRunNoQuery)
{
    add({QStringLiteral("https://example.com/"), QStringLiteral("Example"), 1000});
    HistoryCategory category;
    category.set_pattern(QStringLiteral("zzzz"));
    EXPECT_EQ(category.rowCount(), 0);
    const int queries = category.query_count();
    EXPECT_EQ(queries, 1);
    category.set_pattern(QStringLiteral("zzzzz"));
    category.set_pattern(QStringLiteral("zzzz zz"));
    EXPECT_EQ(category.query_count(), queries);
    EXPECT_EQ(category.rowCount(), 0);
    // Not longer: asked again.
    category.set_pattern(QStringLiteral("zzz"));
    EXPECT_EQ(category.query_count(), queries + 1);
    category.set_pattern(QStringLiteral("exam"));
    EXPECT_EQ(category.query_count(), queries + 2);
    EXPECT_EQ(column(category), QStringList({"https://example.com/"}));
}

TEST_F(HistoryCategoryTest, StatementIsPreparedAgainOnlyForAnotherNumberOfWords)
{
    add({QStringLiteral("https://example.com/"), QStringLiteral("Example"), 1000});
    HistoryCategory category;
    category.set_pattern(QStringLiteral("exa"));
    category.set_pattern(QStringLiteral("exam"));
    category.set_pattern(QStringLiteral("example"));
    EXPECT_EQ(category.prepare_count(), 1);
    category.set_pattern(QStringLiteral("example com"));
    category.set_pattern(QStringLiteral("example com/"));
    EXPECT_EQ(category.prepare_count(), 2);
    EXPECT_EQ(category.query_count(), 5);
    EXPECT_EQ(column(category), QStringList({"https://example.com/"}));
}

TEST_F(HistoryCategoryTest, RowsAreReadAsTheViewScrolls)
{
    QMap<QString, QVariantList> values;
    for (int i = 0; i < 600; ++i) {
        values[QStringLiteral("url")] << QStringLiteral("https://example.com/%1").arg(i);
        values[QStringLiteral("title")] << QStringLiteral("Page %1").arg(i);
        values[QStringLiteral("last_atime")] << 1000 + i;
    }
    history().completion().insert_batch(values);
    HistoryCategory category;
    category.set_pattern(QStringLiteral("example"));
    EXPECT_EQ(category.rowCount(), HistoryCategory::batch_size);
    EXPECT_TRUE(category.canFetchMore(QModelIndex()));
    EXPECT_EQ(category.index(0, 0).data().toString(), QStringLiteral("https://example.com/599"));

    QSignalSpy inserted(&category, &QAbstractItemModel::rowsInserted);
    category.fetchMore(QModelIndex());
    EXPECT_EQ(category.rowCount(), 2 * HistoryCategory::batch_size);
    category.fetchMore(QModelIndex());
    EXPECT_EQ(category.rowCount(), 600);
    EXPECT_FALSE(category.canFetchMore(QModelIndex()));
    ASSERT_EQ(inserted.size(), 2);
    EXPECT_EQ(inserted.at(1).at(1).toInt(), 2 * HistoryCategory::batch_size);
    EXPECT_EQ(inserted.at(1).at(2).toInt(), 599);
    EXPECT_EQ(category.index(599, 0).data().toString(), QStringLiteral("https://example.com/0"));
    EXPECT_EQ(category.query_count(), 1);
    // No children: the rows are a flat table.
    EXPECT_EQ(category.rowCount(category.index(0, 0)), 0);
    EXPECT_FALSE(category.canFetchMore(category.index(0, 0)));
}

TEST_F(HistoryCategoryTest, DatabaseErrorsAreShownAndKeepTheRows)
{
    add({QStringLiteral("https://example.com/"), QStringLiteral("Example"), 1000});
    // A row the search index offers for a long word of x, so that the
    // database compares it with the pattern.
    add({QStringLiteral("https://x.test/"), QStringLiteral("xxxx"), 900});
    struct Case
    {
        QString pattern;
        QString message;
    };
    QString many_words;
    for (int i = 0; i < 20000; ++i)
        many_words += QStringLiteral("ab ");
    const Case cases[] = {
        // 40,000 characters of words: too deep an expression.
        {many_words,
         QStringLiteral("Error with SQL query: Expression tree is too large (maximum depth 1000)")},
        // One word of 60,000 characters: too long a LIKE pattern.
        {QString(60000, QLatin1Char('x')),
         QStringLiteral("Error with SQL query: LIKE or GLOB pattern too complex")},
    };
    for (const Case &c : cases) {
        HistoryCategory category;
        category.set_pattern(QStringLiteral("example"));
        ASSERT_EQ(column(category), QStringList({"https://example.com/"}));
        test::MessageRecorder messages;
        category.set_pattern(c.pattern);
        EXPECT_EQ(messages.texts(usertypes::MessageLevel::error), QStringList({c.message}));
        EXPECT_EQ(column(category), QStringList({"https://example.com/"}));
        // The category still works.
        category.set_pattern(QStringLiteral("zzz"));
        EXPECT_EQ(category.rowCount(), 0);
    }
}

// ---------------------------------------------------------------- deleting

TEST_F(HistoryCategoryTest, DeletedRowLeavesTheListAtItsPlace)
{
    for (int i = 0; i < 600; ++i) {
        history().add_url(QUrl(QStringLiteral("https://example.com/%1").arg(i)),
                          QStringLiteral("Page %1").arg(i), false, 1000 + i);
    }
    HistoryCategory category([this](const QStringList &columns) { history().delete_url(columns.at(0)); });
    EXPECT_EQ(category.name(), QStringLiteral("History"));
    EXPECT_EQ(category.columns_to_filter(), QVector<int>({0, 1}));
    category.set_pattern(QStringLiteral("example"));
    category.fetchMore(QModelIndex());
    ASSERT_EQ(category.rowCount(), 512);
    QStringList expected = column(category);
    const int row = 300;
    const QString url = expected.takeAt(row);
    EXPECT_EQ(url, QStringLiteral("https://example.com/299"));

    QSignalSpy removed(&category, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&category, &QAbstractItemModel::modelReset);
    category.delete_func()({url, category.index(row, 1).data().toString(),
                            category.index(row, 2).data().toString()});
    category.remove_deleted_row(row);
    EXPECT_EQ(reset.size(), 0);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), row);
    EXPECT_EQ(removed.at(0).at(2).toInt(), row);
    EXPECT_GE(category.rowCount(), 511);
    EXPECT_EQ(column(category).mid(0, 511), expected);
    EXPECT_EQ(all_urls(category).size(), 599);
    EXPECT_FALSE(history().contains_url(QStringLiteral("https://example.com/299")));
}

TEST_F(HistoryCategoryTest, DeletionWhileOtherRowsChangedResetsTheList)
{
    for (int i = 0; i < 5; ++i)
        add({QStringLiteral("https://example.com/%1").arg(i), QStringLiteral("Page"), 1000 + i});
    HistoryCategory category;
    category.set_pattern(QStringLiteral("example"));
    history().completion().delete_rows(QStringLiteral("url"), QStringLiteral("https://example.com/2"));
    add({QStringLiteral("https://example.com/new"), QStringLiteral("Page"), 2000});
    QSignalSpy reset(&category, &QAbstractItemModel::modelReset);
    category.remove_deleted_row(2);
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(column(category),
              QStringList({"https://example.com/new", "https://example.com/4",
                           "https://example.com/3", "https://example.com/1",
                           "https://example.com/0"}));
}

// ---------------------------------------------------------------- the search index

TEST_F(HistoryCategoryTest, SearchIndexFollowsTheCompletionTable)
{
    auto urls = [](const QString &pattern) {
        HistoryCategory category;
        category.set_pattern(pattern);
        return all_urls(category);
    };
    ASSERT_TRUE(search::exists());
    // A category that lives through all changes (the index is made anew
    // when the history is cleared).
    HistoryCategory kept;
    kept.set_pattern(QStringLiteral("title"));
    history().add_url(QUrl(QStringLiteral("https://one.test/")), QStringLiteral("First title"), false, 1000);
    history().add_url(QUrl(QStringLiteral("https://two.test/")), QStringLiteral("Second title"), false, 1100);
    EXPECT_EQ(urls(QStringLiteral("first")), QStringList({"https://one.test/"}));
    EXPECT_TRUE(search::ordered());

    // A new visit replaces the row with its new title.
    history().add_url(QUrl(QStringLiteral("https://one.test/")), QStringLiteral("Renamed"), false, 1200);
    EXPECT_EQ(urls(QStringLiteral("first")), QStringList());
    EXPECT_EQ(urls(QStringLiteral("renamed")), QStringList({"https://one.test/"}));
    EXPECT_EQ(urls(QStringLiteral("title")), QStringList({"https://two.test/"}));
    EXPECT_EQ(urls(QString()), QStringList({"https://one.test/", "https://two.test/"}));
    EXPECT_TRUE(search::ordered());

    // Changed by hand.
    sql::Query(QStringLiteral("UPDATE CompletionHistory SET title = 'Edited' WHERE url = "
                              "'https://two.test/'"))
        .run();
    EXPECT_EQ(urls(QStringLiteral("edited")), QStringList({"https://two.test/"}));
    EXPECT_EQ(urls(QStringLiteral("second")), QStringList());
    EXPECT_TRUE(search::ordered());
    sql::Query(QStringLiteral("UPDATE CompletionHistory SET last_atime = 5000 WHERE url = "
                              "'https://two.test/'"))
        .run();
    EXPECT_FALSE(search::ordered());
    EXPECT_EQ(urls(QString()), QStringList({"https://two.test/", "https://one.test/"}));

    history().delete_url(QStringLiteral("https://two.test/"));
    EXPECT_EQ(urls(QStringLiteral("edited")), QStringList());

    // Cleared: in order again.
    history().clear();
    EXPECT_TRUE(search::ordered());
    EXPECT_EQ(urls(QString()), QStringList());
    history().add_url(QUrl(QStringLiteral("https://three.test/")), QStringLiteral("Third"), false, 10);
    EXPECT_EQ(urls(QStringLiteral("third")), QStringList({"https://three.test/"}));
    kept.set_pattern(QStringLiteral("third"));
    EXPECT_EQ(all_urls(kept), QStringList({"https://three.test/"}));

    // A visit recorded with an older time than the newest row.
    history().add_url(QUrl(QStringLiteral("https://four.test/")), QStringLiteral("Fourth"), false, 5);
    EXPECT_FALSE(search::ordered());
    EXPECT_EQ(urls(QStringLiteral("test")), QStringList({"https://three.test/", "https://four.test/"}));

    // Rebuilt from the visits in time order: in order again.
    history().rebuild_completion();
    EXPECT_TRUE(search::ordered());
    EXPECT_EQ(urls(QStringLiteral("test")), QStringList({"https://three.test/", "https://four.test/"}));
    EXPECT_EQ(urls(QStringLiteral("fourth")), QStringList({"https://four.test/"}));
}

TEST_F(HistoryCategoryTest, SearchIndexIsMadeForADatabaseWithoutIt)
{
    for (int i = 0; i < 10; ++i)
        add({QStringLiteral("https://example.com/%1").arg(i), QStringLiteral("Page"), 1000 + i});
    search::drop();
    const QString path = temp->path();
    delete temp->history;
    temp->history = nullptr;
    sql::close();
    EXPECT_EQ(test::read_database(path, "SELECT count(*) FROM sqlite_master WHERE name LIKE "
                                        "'CompletionSearch%'"),
              QStringList({"0"}));

    sql::init(path);
    temp->history = history::init(nullptr);
    EXPECT_TRUE(search::ordered());
    HistoryCategory category;
    category.set_pattern(QStringLiteral("example.com/7"));
    EXPECT_EQ(column(category), QStringList({"https://example.com/7"}));
    // The index has every row of the table.
    EXPECT_EQ(sql::Query(QStringLiteral("SELECT count(*) FROM CompletionSearch WHERE "
                                        "CompletionSearch MATCH '\"ple\"'"))
                  .run()
                  .value()
                  .toInt(),
              10);
}

TEST_F(HistoryCategoryTest, ReadOnlyDatabaseWithoutSearchIndex)
{
    add({QStringLiteral("https://example.com/"), QStringLiteral("Example"), 1000});
    delete temp->history;
    temp->history = nullptr;
    search::drop();
    // Opened again: the schema version is the current one.
    sql::close();
    sql::init(temp->path());
    sql::Query(QStringLiteral("PRAGMA query_only = ON")).run();
    const log::LogCapture capture(log::Level::Warning);
    {
        history::WebHistory history;
        EXPECT_FALSE(search::exists());
        HistoryCategory category;
        category.set_pattern(QStringLiteral("example"));
        EXPECT_EQ(column(category), QStringList({"https://example.com/"}));
    }
    sql::Query(QStringLiteral("PRAGMA query_only = OFF")).run();
    EXPECT_EQ(capture.messages(),
              QStringList({"Failed to make the search index of the completion history: attempt "
                           "to write a readonly database"}));
}

TEST_F(HistoryCategoryTest, RowsOutOfTimeOrderAtCreation)
{
    add({QStringLiteral("https://new.test/"), QStringLiteral("Page"), 2000});
    add({QStringLiteral("https://old.test/"), QStringLiteral("Page"), 1000});
    search::drop();
    EXPECT_FALSE(search::exists());
    EXPECT_FALSE(search::ordered());
    ASSERT_TRUE(search::ensure());
    EXPECT_FALSE(search::ordered());
    HistoryCategory category;
    category.set_pattern(QStringLiteral("page"));
    EXPECT_EQ(column(category), QStringList({"https://new.test/", "https://old.test/"}));
    // Ensuring an index that is there changes nothing.
    EXPECT_TRUE(search::ensure());
    EXPECT_FALSE(search::ordered());
}

TEST_F(HistoryCategoryTest, VisitsWaitForTheNextSearchToReachTheIndex)
{
    const auto queued = [] {
        return sql::Query(QStringLiteral("SELECT count(*) FROM CompletionSearchQueue"))
            .run()
            .value()
            .toInt();
    };
    add({QStringLiteral("https://example.com/queued"), QStringLiteral("Queued page"), 1000});
    add({QStringLiteral("https://example.com/queued"), QStringLiteral("Queued again"), 1001});
    // Recording wrote the queue only: an insert, the replaced row's removal
    // and the second insert.
    EXPECT_EQ(queued(), 3);
    HistoryCategory category;
    category.set_pattern(QStringLiteral("queued"));
    EXPECT_EQ(column(category), QStringList({"https://example.com/queued"}));
    EXPECT_EQ(queued(), 0);
}

}  // namespace tarn::test_histcategory
