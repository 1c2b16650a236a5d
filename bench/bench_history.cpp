// The web history on a real database file in a temporary directory.
//
// BM_RecordVisits records 100,000 visits of different pages one by one
// (History and CompletionHistory, as a finished load does) and reports the
// median and 99th percentile of one visit in microseconds, and the size of
// the database file afterwards in MB (per 100,000 visits).
//
// BM_RebuildCompletion1M rebuilds the completion table from 1,000,000
// History rows (500,000 pages visited twice), as a start after a version
// or exclusion change does; the time is the rebuild's.

#include "benchenv.h"
#include "browser/history.h"
#include "misc/sql.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tarn::bench_history {

QUrl page_url(int i)
{
    return QUrl(QStringLiteral("https://www.example.com/articles/%1/a-title-of-some-words?ref=%2")
                    .arg(i)
                    .arg(i % 97));
}

QString page_title(int i)
{
    return QStringLiteral("Article number %1 - Example News").arg(i);
}

// The database file and its write-ahead log, in MB.
double database_mb(const QString &path)
{
    const qint64 bytes = QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void BM_RecordVisits(benchmark::State &state)
{
    if (!bench::has_widgets(state))
        return;
    bench::init_program_environment();
    constexpr int visits = 100000;
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("history.sqlite"));
        sql::init(path);
        auto history = std::make_unique<history::WebHistory>();
        std::vector<qint64> times;
        times.reserve(visits);
        QElapsedTimer timer;
        for (int i = 0; i < visits; ++i) {
            const QUrl url = page_url(i);
            const QString title = page_title(i);
            timer.start();
            history->add_url(url, title);
            times.push_back(timer.nsecsElapsed());
        }
        std::sort(times.begin(), times.end());
        state.counters["median_us"] = static_cast<double>(times[times.size() / 2]) / 1000.0;
        state.counters["p99_us"] = static_cast<double>(times[times.size() * 99 / 100]) / 1000.0;
        state.counters["max_us"] = static_cast<double>(times.back()) / 1000.0;
        history.reset();
        sql::close();
        state.counters["MB_per_100k"] = database_mb(path);
    }
}
BENCHMARK(BM_RecordVisits)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RebuildCompletion1M(benchmark::State &state)
{
    if (!bench::has_widgets(state))
        return;
    bench::init_program_environment();
    constexpr int rows = 1000000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    sql::init(path);
    auto history = std::make_unique<history::WebHistory>();
    {
        QVariantList urls, titles, atimes, redirects;
        for (int i = 0; i < rows; ++i) {
            const int page = i % (rows / 2);
            urls << history::WebHistory::history_url(page_url(page));
            titles << page_title(page);
            atimes << 1600000000 + i;
            redirects << 0;
        }
        history->insert_batch({{QStringLiteral("url"), urls},
                               {QStringLiteral("title"), titles},
                               {QStringLiteral("atime"), atimes},
                               {QStringLiteral("redirect"), redirects}});
    }
    for (auto _ : state)
        history->rebuild_completion();
    state.counters["completion_rows"] = history->completion().size();
    state.counters["MB"] = database_mb(path);
    history.reset();
    sql::close();
}
BENCHMARK(BM_RebuildCompletion1M)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace tarn::bench_history
