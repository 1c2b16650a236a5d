// Sessions of 100 tabs with 20 history entries each: saving one (the YAML
// document written atomically), and restoring one with lazy restore on
// until every tab exists (the current tab then starts loading its page).
//
// The saved tabs are the restored ones before they were shown, whose
// entries the tabs keep themselves, as in the autosave written right after
// a restore.
#include "benchenv.h"
#include "browser/browsertab.h"
#include "config/config.h"
#include "mainwindow/mainwindow.h"
#include "misc/sessions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace tarn::bench_sessions {

constexpr int tab_count = 100;
constexpr int entry_count = 20;

// The YAML text of one window with the tabs; each tab's last entry is its
// current one and the tab in the middle is the window's current tab.
QByteArray session_text()
{
    QByteArray text = "windows:\n- active: true\n  tabs:\n";
    for (int tab = 0; tab < tab_count; ++tab) {
        text += tab == tab_count / 2 ? "  - active: true\n    history:\n" : "  - history:\n";
        for (int entry = 0; entry < entry_count; ++entry) {
            const QByteArray id = QByteArray::number(tab) + "/" + QByteArray::number(entry);
            if (entry == entry_count - 1)
                text += "    - active: true\n      last_visited: '2024-05-01T10:00:00'\n";
            else
                text += "    - last_visited: '2024-05-01T10:00:00'\n";
            text += "      pinned: false\n"
                    "      scroll-pos:\n        x: 0\n        y: 120\n"
                    "      title: Page " + id + " of a site with a long enough title\n"
                    "      url: http://127.0.0.1:9/site/" + id + "/index.html?query=value\n"
                    "      zoom: 1.0\n";
        }
    }
    return text;
}

class Setup
{
public:
    Setup()
    {
        bench::init_program_environment();
        config::instance().set_obj(QStringLiteral("session.lazy_restore"), true);
        manager = std::make_unique<sessions::SessionManager>(dir.path());
        QFile file(manager->path_for(QStringLiteral("large")));
        file.open(QIODevice::WriteOnly);
        file.write(session_text());
    }

    // Deletes the windows the restores made and runs what their deletion
    // posted.
    static void close_windows()
    {
        for (MainWindow *window : open_windows())
            delete window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    std::unique_ptr<sessions::SessionManager> manager;
};

Setup &setup()
{
    static Setup instance;
    return instance;
}

void BM_SessionSave100Tabs20Entries(benchmark::State &state)
{
    if (!bench::has_widgets(state))
        return;
    Setup &s = setup();
    s.manager->load(QStringLiteral("large"));
    for (auto _ : state)
        s.manager->save(QStringLiteral("saved"));
    state.counters["file_KB"] =
        double(QFileInfo(s.manager->path_for(QStringLiteral("saved"))).size()) / 1024.0;
    Setup::close_windows();
}
BENCHMARK(BM_SessionSave100Tabs20Entries)->Unit(benchmark::kMillisecond);

void BM_SessionRestore100TabsLazy(benchmark::State &state)
{
    if (!bench::has_widgets(state))
        return;
    Setup &s = setup();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        s.manager->load(QStringLiteral("large"));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        Setup::close_windows();
    }
}
BENCHMARK(BM_SessionRestore100TabsLazy)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace tarn::bench_sessions
