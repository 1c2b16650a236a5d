// The history completion on generated histories of 100,000 and 1,000,000
// pages (distinct URLs and titles of realistic shape, visited one after the
// other) in a real database file.
//
// BM_CompletionHistory/ROWS/PATTERN measures the time from set_pattern to
// the first rows in the model (a new category per key, as the first key of
// a word costs most) and, in the same run, the floor: the same statement
// with the same values through a bare forward-only QSqlQuery, prepared,
// run and read for the first 256 rows. Counters (medians of 21 runs):
//   category_ms  set_pattern until the first rows are there (a new category)
//   next_key_ms  the same in a category that had the pattern without its
//                last character (typing on: a pattern after one without
//                rows runs no query)
//   bare_ms      the bare statement
//   ratio        category_ms / bare_ms
//   like_ms      for comparison (median of 3 runs): the plain LIKE statement
//                over every row (what runs without the search index)
//   rows         rows in the model after set_pattern
//   index_s      building the search index for the existing table
//   MB           the database file with the index

#include "benchenv.h"
#include "browser/completionsearch.h"
#include "browser/history.h"
#include "completion/models/histcategory.h"
#include "misc/sql.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace tarn::bench_completion {

struct Pattern
{
    const char *label;
    const char *text;
};

// Typical keys: a word, two words, a word of ten pages, a typo no page
// has; and two letters, too short for the search index: common ones are
// found among the newest rows, rare ones only after reading every row.
const Pattern patterns[] = {
    {"one word", "python"},   {"two words", "python tutorial"}, {"rare word", "quokka"},
    {"no match", "pythno"},   {"two letters", "py"},            {"two rare letters", "qz"},
};

const char *const common_words[] = {
    "python",  "linux",    "rust",     "release", "issue",    "guide",   "tutorial", "news",
    "weather", "recipe",   "music",    "video",   "search",   "docs",    "api",      "reference",
    "install", "error",    "question", "answer",  "review",   "price",   "travel",   "map",
    "sport",   "game",     "movie",    "book",    "code",     "library", "server",   "database",
    "network", "security", "update",   "blog",    "article",  "history", "science",  "health",
    "finance", "football", "election", "climate", "download", "manual",  "forum",    "login",
};

const char *const sites[] = {
    "github.com",         "stackoverflow.com",     "en.wikipedia.org", "news.ycombinator.com",
    "docs.python.org",    "www.reddit.com",        "www.youtube.com",  "developer.mozilla.org",
    "www.bbc.co.uk",      "lwn.net",               "arstechnica.com",  "www.amazon.com",
    "maps.example.com",   "mail.example.org",      "forums.debian.net", "www.theguardian.com",
};

// The generated pages: URLs, titles and visit times (oldest first).
struct Pages
{
    QVariantList urls;
    QVariantList titles;
    QVariantList atimes;
};

Pages generate(int count)
{
    std::mt19937 random(4711);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Skewed towards the front of a list, as visits are.
    auto skewed = [&](int n) {
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
        return std::min(n - 1, static_cast<int>(n * u * u * u));
    };
    // Made-up words for the long tail.
    const char *const syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "el", "an",
                                     "or", "is", "us", "en", "ar", "co", "de", "ma", "pi", "te"};
    std::vector<QString> words;
    for (int i = 0; i < 4000; ++i) {
        QString word;
        for (int j = 0, n = 2 + below(3); j < n; ++j)
            word += QLatin1String(syllables[below(20)]);
        words.push_back(word);
    }
    std::vector<QString> domains;
    for (const char *site : sites)
        domains.push_back(QLatin1String(site));
    const char *const tlds[] = {"com", "org", "net", "de", "io", "co.uk"};
    for (int i = 0; i < 3000; ++i)
        domains.push_back(QStringLiteral("www.%1.%2").arg(words[below(4000)], QLatin1String(tlds[below(6)])));
    constexpr int common_count = sizeof(common_words) / sizeof(common_words[0]);
    auto word = [&]() -> QString {
        return below(4) == 0 ? QString::fromLatin1(common_words[skewed(common_count)])
                             : words[static_cast<size_t>(below(4000))];
    };

    Pages pages;
    for (int i = 0; i < count; ++i) {
        const QString &domain = domains[static_cast<size_t>(skewed(static_cast<int>(domains.size())))];
        QString url = QStringLiteral("https://%1/%2/%3-%4/%5").arg(domain, word(), word(), word()).arg(i);
        if (below(2) == 0)
            url += QStringLiteral("?page=%1&ref=%2").arg(below(50)).arg(word());
        QStringList title_words;
        for (int j = 0, n = 3 + below(6); j < n; ++j) {
            QString w = word();
            w[0] = w[0].toUpper();
            title_words << w;
        }
        // Ten pages spread over the history have a rare word.
        if (i % (count / 10) == count / 20)
            title_words << QStringLiteral("Quokka");
        pages.urls << url;
        pages.titles << title_words.join(QLatin1Char(' ')) + QStringLiteral(" - ") + domain;
        pages.atimes << qint64(1500000000) + qint64(i) * 30 + below(30);
    }
    return pages;
}

// A database file with `rows` generated pages in CompletionHistory and the
// search index, made once per process and size.
struct Database
{
    QString path;
    double index_s = 0;
    double mb = 0;
};

const Database &database(int rows)
{
    static QTemporaryDir dir;
    static std::map<int, Database> made;
    static int open_rows = 0;
    // Open as at start-up: the database, then the web history on it.
    static std::unique_ptr<history::WebHistory> history;
    if (open_rows == rows)
        return made.at(rows);
    if (open_rows) {
        history.reset();
        sql::close();
    }
    auto it = made.find(rows);
    if (it == made.end()) {
        Database db;
        db.path = dir.filePath(QStringLiteral("history-%1.sqlite").arg(rows));
        sql::init(db.path);
        history = std::make_unique<history::WebHistory>();
        history::completion_search::drop();
        const Pages pages = generate(rows);
        history->completion().insert_batch({{QStringLiteral("url"), pages.urls},
                                            {QStringLiteral("title"), pages.titles},
                                            {QStringLiteral("last_atime"), pages.atimes}});
        QElapsedTimer timer;
        timer.start();
        history::completion_search::ensure();
        db.index_s = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        sql::Query(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")).run();
        db.mb = static_cast<double>(QFileInfo(db.path).size()) / (1024.0 * 1024.0);
        it = made.emplace(rows, db).first;
    } else {
        sql::init(it->second.path);
        history = std::make_unique<history::WebHistory>();
    }
    open_rows = rows;
    return it->second;
}

// The first `count` rows of `text` with `values` through a bare
// forward-only query, prepared and run; the time in nanoseconds.
qint64 bare(const QString &text, const QVariantMap &values, int count)
{
    QElapsedTimer timer;
    timer.start();
    QSqlQuery query;
    query.setForwardOnly(true);
    query.prepare(text);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        query.bindValue(QLatin1Char(':') + it.key(), it.value());
    query.exec();
    int rows = 0;
    QString texts[3];
    while (rows < count && query.next()) {
        for (int i = 0; i < 3; ++i)
            texts[i] = query.value(i).toString();
        ++rows;
    }
    const qint64 elapsed = timer.nsecsElapsed();
    query.finish();
    return elapsed;
}

// The statement the completion runs without the search index.
QString like_statement(int words)
{
    QStringList conditions;
    for (int i = 0; i < words; ++i)
        conditions << QStringLiteral("(url LIKE :%1 ESCAPE '\\' OR title LIKE :%1 ESCAPE '\\')").arg(i);
    return QStringLiteral("SELECT url, title, strftime(:format, last_atime, 'unixepoch', "
                          "'localtime') FROM CompletionHistory WHERE %1 ORDER BY last_atime DESC, "
                          "rowid DESC")
        .arg(conditions.join(QStringLiteral(" AND ")));
}

double median_ms(std::vector<qint64> times)
{
    std::sort(times.begin(), times.end());
    return static_cast<double>(times[times.size() / 2]) / 1e6;
}

void BM_CompletionHistory(benchmark::State &state)
{
    bench::init_program_environment();
    const int rows = static_cast<int>(state.range(0));
    const Pattern &pattern = patterns[state.range(1)];
    const Database &db = database(rows);
    const QString text = QString::fromUtf8(pattern.text);
    constexpr int runs = 21;

    std::vector<qint64> category_times;
    std::vector<qint64> bare_times;
    int shown = 0;
    QString statement;
    QVariantMap values;
    {
        // Not timed: the first statements of a connection cost more.
        completion::HistoryCategory warm_up;
        warm_up.set_pattern(text);
        bare(warm_up.statement(), warm_up.bound_values(), completion::HistoryCategory::batch_size);
    }
    for (auto _ : state) {
        for (int run = 0; run < runs; ++run) {
            // Alternately first, so that neither gains from what the
            // other left in the caches.
            if (run % 2 && !statement.isEmpty())
                bare_times.push_back(bare(statement, values, completion::HistoryCategory::batch_size));
            completion::HistoryCategory category;
            QElapsedTimer timer;
            timer.start();
            category.set_pattern(text);
            category_times.push_back(timer.nsecsElapsed());
            shown = category.rowCount();
            statement = category.statement();
            values = category.bound_values();
            if (run % 2 == 0)
                bare_times.push_back(bare(statement, values, completion::HistoryCategory::batch_size));
        }
    }
    // Typing on: the category is there, the pattern one key shorter before.
    std::vector<qint64> next_key_times;
    {
        completion::HistoryCategory category;
        for (int run = 0; run < runs; ++run) {
            category.set_pattern(text.chopped(1));
            QElapsedTimer timer;
            timer.start();
            category.set_pattern(text);
            next_key_times.push_back(timer.nsecsElapsed());
        }
    }
    std::vector<qint64> like_times;
    const int words = text.split(QLatin1Char(' ')).size();
    QVariantMap like_values{{QStringLiteral("format"), values.value(QStringLiteral("format"))}};
    for (int i = 0; i < words; ++i)
        like_values.insert(QString::number(i), values.value(QString::number(i)));
    for (int run = 0; run < 3; ++run)
        like_times.push_back(bare(like_statement(words), like_values, completion::HistoryCategory::batch_size));

    state.SetLabel(QStringLiteral("%1 \"%2\"").arg(QLatin1String(pattern.label), text).toStdString());
    const double category_ms = median_ms(category_times);
    const double bare_ms = median_ms(bare_times);
    state.counters["category_ms"] = category_ms;
    state.counters["bare_ms"] = bare_ms;
    state.counters["ratio"] = bare_ms > 0 ? category_ms / bare_ms : 0;
    state.counters["next_key_ms"] = median_ms(next_key_times);
    state.counters["like_ms"] = median_ms(like_times);
    state.counters["rows"] = shown;
    state.counters["index_s"] = db.index_s;
    state.counters["MB"] = db.mb;
}
// All patterns of one size after another: each size is made once.
void completion_history_args(benchmark::internal::Benchmark *benchmark)
{
    for (int rows : {100000, 1000000}) {
        for (int pattern = 0; pattern < static_cast<int>(std::size(patterns)); ++pattern)
            benchmark->Args({rows, pattern});
    }
}
BENCHMARK(BM_CompletionHistory)
    ->Apply(completion_history_args)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace tarn::bench_completion
