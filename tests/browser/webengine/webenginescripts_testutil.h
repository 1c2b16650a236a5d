#pragma once

// Helpers for the page-script tests: the configuration store, a shown web
// view with the local HTTP server, and synchronous JavaScript.

#include "config/config.h"
#include "config/configdata.h"
#include "support/httpserver.h"
#include "support/testenv.h"

#include <QSignalSpy>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>

namespace tarn::webenginescripts_testutil {

// The process-wide store with the shipped catalogue, at its defaults.
inline void reset_config()
{
    if (!configdata::is_initialized())
        configdata::init();
    if (!config::is_initialized())
        config::init();
    config::instance().clear();
}

// Runs `code` in `world` and waits for its result (an invalid QVariant
// after a timeout, with a test failure).
inline QVariant run_js(QWebEnginePage *page, const QString &code,
                       quint32 world = QWebEngineScript::ApplicationWorld)
{
    struct State
    {
        bool done = false;
        QVariant result;
    };
    const auto state = std::make_shared<State>();
    page->runJavaScript(code, world, [state](const QVariant &result) {
        state->result = result;
        state->done = true;
    });
    EXPECT_TRUE(test::wait_until([&] { return state->done; }, 20000)) << code.toStdString();
    return state->result;
}

// Loads `url` and waits for the load to finish; whether it succeeded.
inline bool load(QWebEnginePage *page, const QUrl &url)
{
    QSignalSpy spy(page, &QWebEnginePage::loadFinished);
    page->load(url);
    if (!test::wait_until([&] { return !spy.isEmpty(); }, 20000))
        return false;
    return spy.constFirst().constFirst().toBool();
}

// A shown 800x600 web view and the local HTTP server, made for each test.
class PageFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        reset_config();
        view = std::make_unique<QWebEngineView>();
        view->resize(800, 600);
        view->show();
    }

    void TearDown() override
    {
        view.reset();
        reset_config();
    }

    QWebEnginePage *page() const { return view->page(); }

    // Serves `html` at `path` of the server; the URL.
    QUrl serve(const QString &path, const QByteArray &html)
    {
        server.route(path, [html](const test::HttpServer::Request &) {
            test::HttpServer::Response response;
            response.body = html;
            return response;
        });
        return server.url(path);
    }

    test::HttpServer server;
    std::unique_ptr<QWebEngineView> view;
};

}  // namespace tarn::webenginescripts_testutil
