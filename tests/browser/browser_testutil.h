#pragma once

// Shared set-up of the tab tests: the real option catalogue and store, the
// QtWebEngine backend, a main window with a small tabbed browser that opens
// real tabs, and a local HTTP server with the pages of tests/browser/data.

#include "app/args.h"
#include "app/objects.h"
#include "browser/browsertab.h"
#include "browser/browsertab_services.h"
#include "browser/webengine/webenginetab.h"
#include "config/config.h"
#include "config/configinit.h"
#include "mainwindow/mainwindow.h"
#include "support/httpserver.h"
#include "support/testenv.h"
#include "utils/objreg.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "support/programenv.h"

namespace tarn::browser_test {

// Reads the catalogue and makes the store once per process.
inline void init_environment()
{
    test::init_program_environment();
}

// Opens real tabs in its window and keeps them; stands in for the window's
// tabbed browser.
class TestTabbedBrowser : public QObject,
                          public objreg::TabbedBrowserInterface,
                          public browsertab::TabOpener
{
public:
    explicit TestTabbedBrowser(MainWindow *window) : QObject(window), m_window(window)
    {
        window->registry()->insert(QStringLiteral("tabbed-browser"), this);
    }

    struct Opened
    {
        bool background;
        bool related;
    };

    browsertab::AbstractTab *tabopen(const std::optional<QUrl> &url, bool background,
                                     bool related = true) override
    {
        browsertab::AbstractTab *tab =
            browsertab::create(m_window->win_id(), m_window->is_private(), m_window);
        tab->setGeometry(0, 0, m_window->width(), m_window->height());
        tab->show();
        if (!background)
            tab->raise();
        tabs << tab;
        opened << Opened{background, related};
        if (url)
            tab->load_url(*url);
        return tab;
    }

    bool is_shutting_down() const override { return false; }
    objreg::TabInterface *current_tab() const override
    {
        return tabs.isEmpty() ? nullptr : tabs.last();
    }
    int tab_count() const override { return tabs.size(); }
    objreg::TabInterface *tab_at(int index) const override
    {
        return index >= 0 && index < tabs.size() ? tabs.at(index) : nullptr;
    }

    QVector<QPointer<browsertab::AbstractTab>> tabs;
    QVector<Opened> opened;

private:
    MainWindow *m_window;
};

// Waits for the tab's next finished load; its result, or nothing on timeout.
inline std::optional<bool> wait_for_load(browsertab::AbstractTab *tab,
                                         const std::function<void()> &start, int timeout_ms = 15000)
{
    QSignalSpy finished(tab, &browsertab::AbstractTab::load_finished);
    start();
    if (!test::wait_until([&finished] { return !finished.isEmpty(); }, timeout_ms))
        return std::nullopt;
    return finished.first().first().toBool();
}

// A window with one tab, and the HTTP server.
class WebEngineTabTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        init_environment();
        server = new test::HttpServer(test::source_path(QStringLiteral("tests/browser/data")));
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        window = new MainWindow();
        window->resize(800, 600);
        browser = new TestTabbedBrowser(window);
        window->show();
        tab = qobject_cast<webengine::WebEngineTab *>(browser->tabopen(std::nullopt, false));
        ASSERT_NE(tab, nullptr);
    }

    void TearDown() override
    {
        delete window;
        config::instance().clear();
    }

    QUrl page(const QString &name) const { return server->url(QStringLiteral("/data/") + name); }

    // Loads the URL in `target` (the tab by default) and returns the result.
    std::optional<bool> load(const QUrl &url, browsertab::AbstractTab *target = nullptr)
    {
        browsertab::AbstractTab *into = target ? target : tab;
        return wait_for_load(into, [into, &url] { into->load_url(url); });
    }

    // Runs JavaScript in the main world and waits for its result.
    QVariant run_js(const QString &code)
    {
        QVariant result;
        bool done = false;
        tab->run_js_async(
            code,
            [&](const QVariant &value) {
                result = value;
                done = true;
            },
            usertypes::JsWorld::main);
        test::wait_until([&done] { return done; }, 10000);
        return result;
    }

    static inline test::HttpServer *server = nullptr;
    MainWindow *window = nullptr;
    TestTabbedBrowser *browser = nullptr;
    webengine::WebEngineTab *tab = nullptr;
};

}  // namespace tarn::browser_test
