#pragma once

// What the window benchmarks need before they make windows and tabs: the
// standard directories, the option catalogue and store, the state file, the
// key configuration and the QtWebEngine backend.

#include "app/objects.h"
#include "config/config.h"
#include "config/configdata.h"
#include "config/keyconfig.h"
#include "config/statefile.h"
#include "keyinput/modeman.h"
#include "mainwindow/tabbedbrowser.h"
#include "utils/objreg.h"
#include "utils/standarddir.h"

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <functional>

namespace tarn::bench {

// Whether windows can be made (a QApplication runs); the benchmark is
// skipped with a reason otherwise.
inline bool has_widgets(benchmark::State &state)
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        return true;
    state.SkipWithError("needs a display (QApplication)");
    return false;
}

inline void init_program_environment()
{
    if (!config::is_initialized()) {
        standarddir::init(std::nullopt);
        configdata::init();
        config::init();
        configfiles::init_state();
    }
    config::init_key_config();
    if (!app::objects().has_backend())
        app::objects().set_backend(usertypes::Backend::QtWebEngine);
}

// A shown 800x600 window with what tabs need (its registry with a tab
// registry and the mode manager) around a tabbed browser.
class BrowserWindow : public QWidget, public objreg::WindowInterface
{
public:
    BrowserWindow() : m_registry(new objreg::ObjectRegistry(this))
    {
        init_program_environment();
        const int win_id = objreg::next_window_id();
        objreg::window_registry().insert(objreg::window_key(win_id), this);
        m_registry->insert(QStringLiteral("tab-registry"), new objreg::ObjectRegistry(this));
        modeman::init(win_id, this);
        browser = new TabbedBrowser(win_id, false, this);
        m_registry->insert(QStringLiteral("tabbed-browser"), browser);
        (new QVBoxLayout(this))->addWidget(browser);
        resize(800, 600);
        show();
    }

    objreg::ObjectRegistry *registry() const override { return m_registry; }

    TabbedBrowser *browser;

private:
    objreg::ObjectRegistry *m_registry;
};

// A page with `link_count` links in a list, as the element and hint
// benchmarks load it.
constexpr int link_count = 17000;

inline QByteArray links_page()
{
    QByteArray html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Links</title>"
                      "</head><body><ul>";
    for (int i = 0; i < link_count; ++i) {
        const QByteArray number = QByteArray::number(i);
        html += "<li><a class=\"item\" href=\"/page/" + number + "\" title=\"Entry " + number +
                "\">Entry number " + number + "</a> with some text after it</li>";
    }
    return html + "</ul></body></html>";
}

// Runs the event loop until `start` calls the `done` it is given (at most
// 60 s); the time in nanoseconds from `start`, or -1.
inline qint64 timed(const std::function<void(std::function<void()>)> &start)
{
    QEventLoop loop;
    bool done = false;
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    start([&] {
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
    return done ? timer.nsecsElapsed() : -1;
}

}  // namespace tarn::bench
