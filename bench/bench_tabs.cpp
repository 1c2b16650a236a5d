// Memory of the process before and after a tabbed browser opened and closed
// 100 background tabs, in rounds: what a round leaves behind once the
// deferred deletions ran (and freed memory went back to the system) is what
// closing tabs leaks. The counters are resident set sizes in MB; "kept_MB"
// is the growth from before the first to after the last round.
//
// BM_OpenAndClose100BareViews does the same with bare QWebEngineViews in a
// plain widget, the floor for what the engine itself keeps. They compare
// only when each runs in a process of its own, as ./test.sh --bench runs
// them (by hand: --benchmark_filter).
//
// BM_OpenAndClose100TabsFromLast closes the background tabs from the last
// one, so no other tab comes to the front; BM_OpenAndClose100TabsCurrent
// closes the current tab 100 times, so every tab is shown once before it
// goes (as when the user closes tab after tab). Each is a benchmark of its
// own, so that each gets a process of its own.

#include "benchenv.h"
#include "browser/browsertab.h"
#include "mainwindow/tabbedbrowser.h"
#include "mainwindow/tabwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <cstdio>

#include <malloc.h>

#include <unistd.h>

namespace tarn::bench_tabs {

// Resident set size of this process in MB (the engine's helper processes
// are not part of it).
double rss_mb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    const double pages = fields.size() > 1 ? fields.at(1).toDouble() : 0;
    return pages * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Runs deferred deletions and whatever they post, for a while, and hands
// freed memory back to the system.
void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 500) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ::malloc_trim(0);
}

// Runs the rounds: `open` makes 100 tabs (or views), `close` removes them.
void measure_rounds(benchmark::State &state, const QString &what,
                    const std::function<void()> &open, const std::function<void()> &close)
{
    settle();
    const double first = rss_mb();
    double opened = 0;
    double closed = 0;
    int round = 0;
    for (auto _ : state) {
        const double before = rss_mb();
        open();
        opened = rss_mb();
        close();
        settle();
        closed = rss_mb();
        std::printf("%s round %d: RSS %.1f MB before, %.1f MB with 100, %.1f MB after closing "
                    "them (%+.1f MB)\n",
                    qPrintable(what), ++round, before, opened, closed, closed - before);
    }
    state.counters["rss_first_MB"] = first;
    state.counters["rss_100_open_MB"] = opened;
    state.counters["rss_last_MB"] = closed;
    state.counters["kept_MB"] = closed - first;
}

void open_and_close_100_tabs(benchmark::State &state, bool close_current)
{
    if (!bench::has_widgets(state))
        return;
    bench::BrowserWindow window;
    TabbedBrowser *browser = window.browser;
    // One tab stays open all along (tabs.last_close "ignore"); the engine's
    // first tab costs more than any later one.
    browser->tabopen(std::nullopt, std::optional<bool>(false));

    measure_rounds(
        state, close_current ? QStringLiteral("tabs, closing the current")
                             : QStringLiteral("tabs, closing from the last"),
        [browser] {
            for (int i = 0; i < 100; ++i)
                browser->tabopen(std::nullopt, std::optional<bool>(true));
        },
        [browser, close_current] {
            if (close_current)
                browser->widget()->setCurrentIndex(1);
            for (int i = 0; i < 100; ++i) {
                browser->close_tab(close_current ? browser->current_widget()
                                                 : browser->widgets().last(),
                                   false);
            }
        });
}

void BM_OpenAndClose100TabsFromLast(benchmark::State &state)
{
    open_and_close_100_tabs(state, false);
}
BENCHMARK(BM_OpenAndClose100TabsFromLast)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_OpenAndClose100TabsCurrent(benchmark::State &state)
{
    open_and_close_100_tabs(state, true);
}
BENCHMARK(BM_OpenAndClose100TabsCurrent)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_OpenAndClose100BareViews(benchmark::State &state)
{
    if (!bench::has_widgets(state))
        return;
    QWidget window;
    window.resize(800, 600);
    window.show();
    (new QWebEngineView(&window))->show();
    QVector<QWebEngineView *> views;
    measure_rounds(
        state, QStringLiteral("bare views"),
        [&] {
            for (int i = 0; i < 100; ++i) {
                views << new QWebEngineView(&window);
                // Like a tab's, the page is set up at once (no page loads).
                views.last()->page()->runJavaScript(QStringLiteral("0"));
                views.last()->show();
            }
        },
        [&] {
            for (QWebEngineView *view : views)
                view->deleteLater();
            views.clear();
        });
}
BENCHMARK(BM_OpenAndClose100BareViews)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace tarn::bench_tabs
