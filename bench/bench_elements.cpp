// Finding every link of a page with 17,000 links: the time from find_css()
// to the element list in C++, against a bare runJavaScript() in the same
// page that only counts the same elements (the engine's floor), timed
// alternately in one run. Counters: find_css_ms, count_ms and their ratio;
// in_page_ms is the page script's own share of find_css_ms (measured in the
// page); only_visible_ms the same lookup limited to the links on screen, as
// hints ask for them.
#include "benchenv.h"
#include "browser/browsertab.h"
#include "browser/webelem.h"
#include "mainwindow/mainwindow.h"
#include "utils/javascript.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace tarn::bench_elements {

using bench::link_count;
using bench::links_page;
using bench::timed;

void BM_FindCssOfAllLinks(benchmark::State &state)
{
    if (!bench::has_widgets(state))
        return;
    bench::init_program_environment();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("links.html"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(links_page());
    file.close();

    MainWindow window;
    window.resize(800, 600);
    browsertab::AbstractTab *tab = browsertab::create(window.win_id(), false, &window);
    tab->setGeometry(0, 0, 800, 600);
    window.show();
    {
        QEventLoop loop;
        QObject::connect(tab, &browsertab::AbstractTab::load_finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        tab->load_url(QUrl::fromLocalFile(path));
        loop.exec();
    }

    const QString selector = webelem::css_selector(QStringLiteral("links"), tab->url());
    int found = 0;
    int counted = 0;
    const auto find_css = [&] {
        return timed([&](std::function<void()> done) {
            tab->elements().find_css(
                selector,
                [&found, done](const QVector<browsertab::ElementPtr> &elements) {
                    found = elements.size();
                    done();
                },
                [done](const Error &) { done(); });
        });
    };
    const QString count_code =
        QStringLiteral("document.querySelectorAll(\"%1\").length")
            .arg(javascript::string_escape(selector));
    const auto count = [&] {
        return timed([&](std::function<void()> done) {
            tab->run_js_async(
                count_code,
                [&counted, done](const QVariant &result) {
                    counted = result.toInt();
                    done();
                },
                usertypes::JsWorld::application);
        });
    };
    // The page script's own share: its time measured inside the page.
    const QString in_page_code =
        QStringLiteral("(() => { const start = performance.now();"
                       " JSON.stringify(window._tarnwick.webelem.find_css(\"%1\", false));"
                       " return performance.now() - start; })()")
            .arg(javascript::string_escape(selector));
    double in_page_ms = 0;
    for (int i = 0; i < 3; ++i) {
        timed([&](std::function<void()> done) {
            tab->run_js_async(
                in_page_code,
                [&in_page_ms, done](const QVariant &result) {
                    in_page_ms += result.toDouble() / 3;
                    done();
                },
                usertypes::JsWorld::application);
        });
    }
    // The hint path: only the links on screen.
    int visible = 0;
    qint64 visible_total = 0;
    for (int i = 0; i < 3; ++i) {
        visible_total += timed([&](std::function<void()> done) {
            tab->elements().find_css(
                selector,
                [&visible, done](const QVector<browsertab::ElementPtr> &elements) {
                    visible = elements.size();
                    done();
                },
                [done](const Error &) { done(); }, true);
        });
    }
    state.counters["in_page_ms"] = in_page_ms;
    state.counters["only_visible_ms"] = static_cast<double>(visible_total) / 3e6;
    state.counters["only_visible_found"] = visible;

    // Warm up both paths once.
    find_css();
    count();

    qint64 find_total = 0;
    qint64 count_total = 0;
    int index = 0;
    for (auto _ : state) {
        if (index++ % 2 == 0) {
            find_total += find_css();
            count_total += count();
        } else {
            count_total += count();
            find_total += find_css();
        }
    }
    if (found != link_count || counted != link_count) {
        state.SkipWithError(
            QStringLiteral("found %1, counted %2").arg(found).arg(counted).toUtf8().constData());
        return;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["find_css_ms"] = static_cast<double>(find_total) / iterations / 1e6;
    state.counters["count_ms"] = static_cast<double>(count_total) / iterations / 1e6;
    state.counters["ratio"] =
        count_total > 0 ? static_cast<double>(find_total) / static_cast<double>(count_total) : 0;
}
BENCHMARK(BM_FindCssOfAllLinks)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace tarn::bench_elements
