// A page load in a tab (load_url to load_finished) against a bare
// QWebEngineView loading the same local page, timed alternately in one run.
// The counter "ratio" is tab time / bare view time and should stay close
// to 1.
#include "benchenv.h"
#include "browser/browsertab.h"
#include "mainwindow/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <memory>

namespace tarn::bench_webtab {

struct Setup
{
    Setup()
    {
        bench::init_program_environment();

        for (int i = 0; i < 2; ++i) {
            const QString path = dir.filePath(QStringLiteral("page%1.html").arg(i));
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(page_html(i));
            urls[i] = QUrl::fromLocalFile(path);
        }

        // Side by side in one window, so both are equally visible.
        window = std::make_unique<MainWindow>();
        window->resize(1000, 600);
        tab = browsertab::create(window->win_id(), false, window.get());
        tab->setGeometry(0, 0, 500, 600);
        bare = new QWebEngineView(window.get());
        bare->setGeometry(500, 0, 500, 600);
        window->show();
    }

    // A page of moderate size: a heading, text and a table.
    static QByteArray page_html(int index)
    {
        QByteArray html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Page " +
                          QByteArray::number(index) +
                          "</title></head><body><h1>Benchmark</h1><table>";
        for (int row = 0; row < 200; ++row) {
            html += "<tr><td>" + QByteArray::number(row) + "</td><td><a href=\"#r" +
                    QByteArray::number(row) +
                    "\">row</a></td><td>Lorem ipsum dolor sit amet</td></tr>";
        }
        return html + "</table></body></html>";
    }

    QTemporaryDir dir;
    QUrl urls[2];
    std::unique_ptr<MainWindow> window;
    browsertab::AbstractTab *tab = nullptr;
    QWebEngineView *bare = nullptr;
};

// Starts the load and runs the event loop until `finished` fires; the
// time in nanoseconds.
template <typename Sender, typename Signal>
qint64 timed_load(Sender *sender, Signal finished, const std::function<void()> &start)
{
    QEventLoop loop;
    QObject::connect(sender, finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    start();
    loop.exec();
    return timer.nsecsElapsed();
}

void BM_WebTabLoadAgainstBareView(benchmark::State &state)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        state.SkipWithError("needs a display (QApplication)");
        return;
    }
    Setup setup;
    // One load each first: the engine starts and caches warm up.
    for (int i = 0; i < 2; ++i) {
        timed_load(setup.tab, &browsertab::AbstractTab::load_finished,
                   [&] { setup.tab->load_url(setup.urls[i]); });
        timed_load(setup.bare, &QWebEngineView::loadFinished,
                   [&] { setup.bare->load(setup.urls[i]); });
    }

    qint64 tab_total = 0;
    qint64 bare_total = 0;
    int index = 0;
    const auto load_tab = [&](const QUrl &url) {
        tab_total += timed_load(setup.tab, &browsertab::AbstractTab::load_finished,
                                [&] { setup.tab->load_url(url); });
    };
    const auto load_bare = [&](const QUrl &url) {
        bare_total +=
            timed_load(setup.bare, &QWebEngineView::loadFinished, [&] { setup.bare->load(url); });
    };
    for (auto _ : state) {
        // Which one goes first alternates, so neither profits from the
        // other's work.
        const QUrl &url = setup.urls[index % 2];
        if (index++ % 4 < 2) {
            load_tab(url);
            load_bare(url);
        } else {
            load_bare(url);
            load_tab(url);
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["tab_ms"] = static_cast<double>(tab_total) / iterations / 1e6;
    state.counters["bare_ms"] = static_cast<double>(bare_total) / iterations / 1e6;
    state.counters["ratio"] =
        bare_total > 0 ? static_cast<double>(tab_total) / static_cast<double>(bare_total) : 0;
}
BENCHMARK(BM_WebTabLoadAgainstBareView)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace tarn::bench_webtab
