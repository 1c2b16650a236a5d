// The tab bar with 300 tabs in a shown 800x600 window: one tab's title
// changing (as a page reports its title), and every title rebuilt at once
// (update_tab_titles, as after a tab was inserted at the front). Times are
// per change, painting included (the bar paints quick changes together, so
// not every change paints). BM_BareTabWidget300OneTitleChange is Qt's own
// tab widget with bare views in the same window, for comparison.

#include "benchenv.h"
#include "browser/browsertab.h"
#include "mainwindow/tabbedbrowser.h"
#include "mainwindow/tabwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

namespace tarn::bench_tabbar {

constexpr int tab_count = 300;

// Opens the tabs in the background and lets the window settle.
void open_tabs(TabbedBrowser *browser)
{
    for (int i = 0; i < tab_count; ++i)
        browser->tabopen(std::nullopt, std::optional<bool>(true));
    TabWidget *widget = browser->widget();
    for (int i = 0; i < tab_count; ++i)
        widget->set_page_title(i, QStringLiteral("Page number %1 of the benchmark").arg(i));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Runs what the change posted (the bar's repaint among it).
void paint()
{
    QCoreApplication::processEvents();
}

void BM_TabBar300OneTitleChange(benchmark::State &state)
{
    if (!bench::has_widgets(state))
        return;
    bench::BrowserWindow window;
    open_tabs(window.browser);
    TabWidget *widget = window.browser->widget();
    qint64 round = 0;
    qint64 title_ns = 0;
    qint64 paint_ns = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        // A tab in the middle, shown on the bar or not.
        timer.start();
        widget->set_page_title(tab_count / 2, QStringLiteral("Changed title %1").arg(++round));
        title_ns += timer.nsecsElapsed();
        timer.start();
        paint();
        paint_ns += timer.nsecsElapsed();
    }
    // The text change (with Qt's layout of the bar) and what it posted.
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["title_us"] = static_cast<double>(title_ns) / 1000.0 / iterations;
    state.counters["paint_us"] = static_cast<double>(paint_ns) / 1000.0 / iterations;
}
BENCHMARK(BM_TabBar300OneTitleChange)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_TabBar300UpdateTitles(benchmark::State &state)
{
    if (!bench::has_widgets(state))
        return;
    bench::BrowserWindow window;
    open_tabs(window.browser);
    TabWidget *widget = window.browser->widget();
    TabBar *bar = widget->tab_bar();
    qint64 round = 0;
    for (auto _ : state) {
        // Every title text changes.
        state.PauseTiming();
        ++round;
        for (int i = 0; i < tab_count; ++i)
            bar->set_tab_value(i, QStringLiteral("page-title"),
                               QStringLiteral("Page %1, round %2").arg(i).arg(round));
        state.ResumeTiming();
        widget->update_tab_titles();
        paint();
    }
}
BENCHMARK(BM_TabBar300UpdateTitles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BareTabWidget300OneTitleChange(benchmark::State &state)
{
    if (!bench::has_widgets(state))
        return;
    QWidget window;
    auto *tabs = new QTabWidget(&window);
    (new QVBoxLayout(&window))->addWidget(tabs);
    window.resize(800, 600);
    window.show();
    for (int i = 0; i < tab_count; ++i)
        tabs->addTab(new QWebEngineView, QStringLiteral("%1: Page number %1 of the benchmark").arg(i));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    qint64 round = 0;
    for (auto _ : state) {
        tabs->setTabText(tab_count / 2, QStringLiteral("Changed title %1").arg(++round));
        paint();
    }
}
BENCHMARK(BM_BareTabWidget300OneTitleChange)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace tarn::bench_tabbar
