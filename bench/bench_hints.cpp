// Link hints on a page with 17,000 links: the time from :hint to the labels
// being shown (hint mode entered), against the floor of one runJavaScript()
// that reads the rectangles of the same links and keeps those on screen,
// timed alternately in one run; and the time one typed key takes in hint
// mode, for a letter of a label and for a number-mode filter letter.
// Counters: hint_ms, floor_ms, ratio, labels, key_ms, filter_key_ms.
#include "benchenv.h"
#include "browser/browsertab.h"
#include "browser/hints.h"
#include "browser/webelem.h"
#include "commands/command.h"
#include "commands/runners.h"
#include "keyinput/modeman.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tabbedbrowser.h"
#include "utils/javascript.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace tarn::bench_hints {

using bench::link_count;
using bench::links_page;
using bench::timed;

// Objects released with deleteLater() are not reliably destroyed by processEvents() when no event
// loop is running above it, so their deferred deletes are sent explicitly first.
void flush()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Opens the links page in a real window, then measures through small lambdas: hint and floor wait
// for an asynchronous result through timed(), press times a direct call, and leave restores the
// state each measurement starts from.
void BM_HintLinks(benchmark::State &state)
{
    if (!bench::has_widgets(state))
        return;
    bench::init_program_environment();
    // The command registry is shared by the process, so it is filled only if an earlier benchmark
    // has not done so.
    if (!commands::find(QStringLiteral("hint")))
        commands::init_registry();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("links.html"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(links_page());
    file.close();

    MainWindow window;
    window.resize(800, 600);
    window.show();
    const int win_id = window.win_id();
    TabbedBrowser *browser = tabbed_browser_of(win_id);
    browsertab::AbstractTab *tab = nullptr;
    {
        QEventLoop loop;
        // The tab exists only once tabopen() returns, so the signal is connected after loading has
        // begun. This relies on load_finished coming from the event loop. The timer ends the wait
        // after 60 seconds in any case.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        tab = browser->tabopen(QUrl::fromLocalFile(path));
        QObject::connect(tab, &browsertab::AbstractTab::load_finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    modeman::ModeManager &modes = modeman::instance(win_id);
    hints::HintManager &manager = *modes.hintmanager();
    commands::CommandRunner runner(win_id);

    const auto hint = [&](const QString &command) {
        return timed([&](std::function<void()> done) {
            // The handler has to disconnect itself, but its connection is known only after
            // connect() returns. The shared pointer lets it see the value assigned later. Without
            // the disconnect, every later entry into hint mode would also call the callbacks of
            // earlier measurements.
            auto connection = std::make_shared<QMetaObject::Connection>();
            *connection = QObject::connect(&modes, &modeman::ModeManager::entered,
                                           [done, connection](usertypes::KeyMode mode) {
                                               if (mode == usertypes::KeyMode::hint) {
                                                   QObject::disconnect(*connection);
                                                   done();
                                               }
                                           });
            // Run only after the handler is connected, so that a mode entered during the call
            // itself is noticed too.
            runner.run(command);
        });
    };
    const QString selector = webelem::css_selector(QStringLiteral("links"), tab->url());
    // A rectangle is kept if any part of it lies in the viewport. With a height of 600, a link
    // from 590 to 610 counts, while one starting at 600 does not.
    const QString floor_code =
        QStringLiteral("(() => { const w = window.innerWidth, h = window.innerHeight; const out = [];"
                       " for (const e of document.querySelectorAll(\"%1\")) {"
                       " const r = e.getBoundingClientRect();"
                       " if (r.bottom > 0 && r.right > 0 && r.top < h && r.left < w)"
                       " out.push([r.left, r.top, r.width, r.height]); }"
                       " return out; })()")
            .arg(javascript::string_escape(selector));
    int floor_found = 0;
    const auto floor = [&] {
        return timed([&](std::function<void()> done) {
            tab->run_js_async(
                floor_code,
                [&floor_found, done](const QVariant &result) {
                    floor_found = result.toList().size();
                    done();
                },
                usertypes::JsWorld::application);
        });
    };
    // Works for the letters a to z only: 'e' is 4 past 'a' and becomes Key_A + 4, which is Key_E.
    // The event goes straight to the mode manager, so the time covers the handling of the key and
    // not its delivery by the window system.
    const auto press = [&](QChar key) {
        QElapsedTimer timer;
        timer.start();
        QKeyEvent event(QEvent::KeyPress, Qt::Key_A + (key.toLower().unicode() - 'a'),
                        Qt::NoModifier, QString(key));
        modes.handle_event(&event);
        return timer.nsecsElapsed();
    };
    const auto leave = [&] {
        // A key press may already have ended hint mode, so the mode is checked before leaving it.
        // The flush then clears the old labels away outside the timed parts.
        if (modes.mode() == usertypes::KeyMode::hint)
            modes.leave(usertypes::KeyMode::hint);
        flush();
    };

    // One untimed pass of each path, so that first-use costs stay out of the totals.
    hint(QStringLiteral("hint links"));
    leave();
    floor();

    qint64 hint_total = 0;
    qint64 floor_total = 0;
    qint64 key_total = 0;
    qint64 filter_total = 0;
    int labels = 0;
    int index = 0;
    bool failed = false;
    for (auto _ : state) {
        // The order changes with each iteration, so neither path always profits from running
        // second.
        if (index++ % 2 == 0) {
            hint_total += hint(QStringLiteral("hint links"));
            floor_total += floor();
        } else {
            floor_total += floor();
            hint_total += hint(QStringLiteral("hint links"));
        }
        // Without a hint context there are no labels to count or type, so the loop ends and the
        // error is reported below.
        if (!manager.context()) {
            failed = true;
            break;
        }
        labels = static_cast<int>(manager.context()->all_labels.size());
        // The first key of a two-key label narrows the labels.
        key_total += press(manager.context()->strings.last().at(0));
        // Number mode needs a fresh start of the hints. The time of this second start is dropped;
        // only the filter key after it is added up.
        leave();
        hint(QStringLiteral("hint --mode number links"));
        filter_total += press(QLatin1Char('e'));
        leave();
    }
    // The ratio means something only if both paths handled the same links, so the label count of
    // the last iteration must equal the number of rectangles the floor script returned.
    if (failed || labels != floor_found) {
        state.SkipWithError(QStringLiteral("labels %1, floor found %2")
                                .arg(labels)
                                .arg(floor_found)
                                .toUtf8()
                                .constData());
        return;
    }
    // Totals are in nanoseconds: 300,000,000 over 6 iterations gives 50 ms.
    const double iterations = static_cast<double>(state.iterations());
    state.counters["hint_ms"] = static_cast<double>(hint_total) / iterations / 1e6;
    state.counters["floor_ms"] = static_cast<double>(floor_total) / iterations / 1e6;
    state.counters["ratio"] =
        floor_total > 0 ? static_cast<double>(hint_total) / static_cast<double>(floor_total) : 0;
    state.counters["labels"] = labels;
    state.counters["key_ms"] = static_cast<double>(key_total) / iterations / 1e6;
    state.counters["filter_key_ms"] = static_cast<double>(filter_total) / iterations / 1e6;
}
// An even number of iterations gives both orders equally often, three times each. The library's
// own time also contains the second hint start and the clean-up, so the counters are the figures
// to compare.
BENCHMARK(BM_HintLinks)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace tarn::bench_hints
