/*
 * Supports tests that drive a tabbed browser by direct calls or command lines and then read its
 * state back. Each TestWindow enters its objects in a registry under a new window id, and run()
 * hands the id of the test's first window to the command runner. The fixture shares one local
 * server within a suite, makes a first window for each test and deletes the remaining windows at
 * the end. Pages load in the real engine, so a test has to wait for a load before it reads the
 * tabs. Questions raised on the way can be caught and answered through QuestionRecorder.
 */
#pragma once

// A test window with a tabbed browser, a mode manager and a command
// dispatcher, and the fixture that opens real pages in it.

#include "browser/browsertab.h"
#include "browser/commands.h"
#include "browser/webengine/webview.h"
#include "commands/cmdexc.h"
#include "commands/runners.h"
#include "config/config.h"
#include "keyinput/modeman.h"
#include "mainwindow/tabbedbrowser.h"
#include "mainwindow/tabwidget.h"
#include "mainwindow_testenv.h"
#include "support/httpserver.h"
#include "support/testenv.h"
#include "utils/message.h"
#include "utils/objreg.h"

#include <QNetworkCookie>
#include <QPointer>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

namespace tarn::tabbedbrowser_fixture {

using browsertab::AbstractTab;

// A bare browser window: its registry with the tab registry and the mode
// manager, a tabbed browser and a command dispatcher, wired the way a main
// window wires them.
class TestWindow : public QWidget, public objreg::WindowInterface
{
public:
    // The order matters: the window is entered under its id first, since the parts made next are
    // given that id. The tab registry and the mode manager exist before the browser, and the
    // browser before the dispatcher that works on it.
    explicit TestWindow(bool is_private = false)
        : m_win_id(objreg::next_window_id()), m_registry(new objreg::ObjectRegistry(this))
    {
        objreg::window_registry().insert(objreg::window_key(m_win_id), this);
        m_registry->insert(QStringLiteral("tab-registry"), new objreg::ObjectRegistry(this));
        modeman::ModeManager *modes = modeman::init(m_win_id, this);
        browser = new TabbedBrowser(m_win_id, is_private, this);
        m_registry->insert(QStringLiteral("tabbed-browser"), browser);
        dispatcher = new CommandDispatcher(m_win_id, browser, this);
        objreg::Options options = objreg::Options::in_registry(m_registry);
        options.command_only = true;
        objreg::register_object(QStringLiteral("command-dispatcher"), dispatcher, options);
        // The browser learns of mode changes only through these two connections.
        connect(modes, &modeman::ModeManager::entered, browser, &TabbedBrowser::on_mode_entered);
        connect(modes, &modeman::ModeManager::left, browser, &TabbedBrowser::on_mode_left);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(browser);
        resize(800, 600);
    }

    int win_id() const { return m_win_id; }
    objreg::ObjectRegistry *registry() const override { return m_registry; }
    // Relies on the constructor having inserted this entry, as the result of the cast is used
    // without a check.
    objreg::ObjectRegistry &tab_registry() const
    {
        return *qobject_cast<objreg::ObjectRegistry *>(
            m_registry->at(QStringLiteral("tab-registry")));
    }

    TabbedBrowser *browser;
    CommandDispatcher *dispatcher;

private:
    int m_win_id;
    objreg::ObjectRegistry *m_registry;
};

// The questions asked while it exists.
class QuestionRecorder
{
public:
    // The connection has no receiver object that could end it, and the lambda holds `this`, so the
    // destructor has to disconnect. Copies are forbidden because a copy's destructor would cut the
    // original's connection.
    QuestionRecorder()
    {
        m_connection = QObject::connect(&message::global_bridge(),
                                        &message::GlobalMessageBridge::ask_question,
                                        [this](usertypes::Question *question, bool) {
                                            questions << question;
                                        });
    }
    ~QuestionRecorder() { QObject::disconnect(m_connection); }
    QuestionRecorder(const QuestionRecorder &) = delete;
    QuestionRecorder &operator=(const QuestionRecorder &) = delete;

    static void answer(usertypes::Question *question, bool yes)
    {
        // The answer has to be in place before done() ends the question.
        question->set_answer(yes);
        question->done();
    }

    // Weak pointers, as a question may be deleted while the recorder still lists it; its entry
    // then becomes null.
    QVector<QPointer<usertypes::Question>> questions;

private:
    QMetaObject::Connection m_connection;
};

class TabbedBrowserTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        mainwindow_test::init_environment();
        server = new test::HttpServer(test::source_path(QStringLiteral("tests/browser/data")));
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        window = make_window();
        browser = window->browser;
    }

    // The window factory goes first, because it may hold a lambda that refers to this fixture
    // object, which is destroyed after the test. The windows are deleted before the options are
    // reset, and the deferred deletions of both steps come last.
    void TearDown() override
    {
        TabbedBrowser::set_window_factory(nullptr);
        for (const QPointer<TestWindow> &made : windows)
            delete made.data();
        config::instance().clear();
        flush_deletions();
    }

    // The fixture keeps track of the window and deletes it, so callers must not hold on to the
    // pointer after the test.
    TestWindow *make_window(bool is_private = false)
    {
        auto *made = new TestWindow(is_private);
        made->show();
        windows << made;
        return made;
    }

    // New windows (tabs.tabs_are_windows, window undo) are test windows.
    void use_test_windows()
    {
        TabbedBrowser::set_window_factory(
            [this](bool is_private) { return make_window(is_private)->browser; });
    }

    // Objects given to deleteLater() would otherwise stay alive, since no event loop runs between
    // the steps of a test.
    static void flush_deletions()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    static QUrl page(const QString &name) { return server->url(QStringLiteral("/data/") + name); }

    // Must follow directly on the start of a load: a load_finished emitted before the spy exists
    // is missed, and the wait then fails after 15 seconds.
    static bool wait_loaded(AbstractTab *tab)
    {
        QSignalSpy finished(tab, &AbstractTab::load_finished);
        return test::wait_until([&] { return !finished.isEmpty(); }, 15000);
    }

    // Opens a page in a new tab of `into` (the fixture's window by default)
    // and waits until it loaded.
    AbstractTab *open(const QString &name, bool background = false, TabbedBrowser *into = nullptr)
    {
        TabbedBrowser *target = into ? into : browser;
        AbstractTab *tab = target->tabopen(page(name), std::optional<bool>(background));
        // Only EXPECT is possible in a function that returns a value, so the tab is returned even
        // if its load failed.
        EXPECT_TRUE(wait_loaded(tab)) << name.toStdString();
        return tab;
    }

    // Empty tabs, in the foreground.
    void add_empty_tabs(int count, TabbedBrowser *into = nullptr)
    {
        // There is no page to load, so nothing is waited for.
        for (int i = 0; i < count; ++i)
            (into ? into : browser)->tabopen(std::nullopt, std::optional<bool>(false));
    }

    // In tab order. Pages of the test server are cut down to their path, such as /data/one.html,
    // so that expected lists don't depend on the server's address; other URLs are kept whole.
    static QStringList paths(const TabbedBrowser *of)
    {
        QStringList result;
        for (AbstractTab *tab : of->widgets())
            result << (tab->url().scheme() == QLatin1String("http") ? tab->url().path()
                                                                     : tab->url().toString());
        return result;
    }

    static QVector<bool> pinned(const TabbedBrowser *of)
    {
        QVector<bool> result;
        for (AbstractTab *tab : of->widgets())
            result << tab->data().pinned;
        return result;
    }

    // Acts on the fixture's first window, even if the test has made others. Errors leave as
    // exceptions; run_error() turns those of the command classes into text.
    void run(const QString &text, std::optional<int> count = std::nullopt)
    {
        commands::CommandRunner(window->win_id()).run(text, count);
    }

    // The error message a command line fails with; empty when it works.
    QString run_error(const QString &text, std::optional<int> count = std::nullopt)
    {
        try {
            run(text, count);
        } catch (const commands::CommandBaseError &e) {
            return e.text();
        }
        return QString();
    }

    // Routes of the shared server for pages behind a cookie:
    //   /set-cookie?c=NAME%3DVALUE   a page that sets the cookie
    //   /members/<name>?needs=PAIR  only for requests carrying the cookie
    //                               PAIR, by default member=yes (403
    //                               otherwise): "members only: <name>"
    static void add_cookie_routes()
    {
        server->route(QStringLiteral("/set-cookie"), [](const test::HttpServer::Request &request) {
            test::HttpServer::Response response;
            const QString pair = QUrlQuery(request.url).queryItemValue(QStringLiteral("c"), QUrl::FullyDecoded);
            // For c=member%3Dyes the header becomes "member=yes; Path=/". The path makes the
            // browser send the cookie to the /members/ pages too.
            response.headers.insert("Set-Cookie", pair.toUtf8() + "; Path=/");
            response.body = "<html><head><title>cookie</title></head><body>set</body></html>";
            return response;
        });
        const auto members = [](const test::HttpServer::Request &request) {
            test::HttpServer::Response response;
            const QString needs = QUrlQuery(request.url).queryItemValue(QStringLiteral("needs"), QUrl::FullyDecoded);
            const QByteArray pair = needs.isEmpty() ? QByteArray("member=yes") : needs.toUtf8();
            const QList<QByteArray> cookies = request.headers.value("cookie").split(';');
            bool member = false;
            // Cookies are separated by a semicolon and a space: "a=1; member=yes" splits into
            // "a=1" and " member=yes", so each part is trimmed. The whole pair must be equal,
            // which means that the right name with another value isn't enough.
            for (const QByteArray &cookie : cookies)
                member = member || cookie.trimmed() == pair;
            if (!member) {
                response.status = 403;
                response.body = "<html><head><title>Forbidden</title></head><body>no</body></html>";
                return response;
            }
            response.body = "<html><head><title>Members</title></head><body>members only: " +
                            request.path.toUtf8() + "</body></html>";
            return response;
        };
        for (const char *name : {"/members/file.bin", "/members/page.html", "/members/linked.bin"})
            server->route(QString::fromLatin1(name), members);
    }

    // Loads a page in a new tab of `into` that sets the cookie `pair`
    // ("name=value") and waits until the tab's engine profile stored it.
    void load_cookie(TabbedBrowser *into, const QString &pair)
    {
        // Private and normal windows use different profiles, so the cookie store to watch depends
        // on the window.
        QWebEngineProfile *profile = into->is_private() ? webengine::private_profile()
                                                        : webengine::default_profile();
        const QByteArray name = pair.section(QLatin1Char('='), 0, 0).toUtf8();
        bool stored = false;
        // Connected before the page opens, or the signal could be missed. The lambda refers to
        // local variables, so the connection has to be cut before this function returns.
        const QMetaObject::Connection connection = QObject::connect(
            profile->cookieStore(), &QWebEngineCookieStore::cookieAdded,
            [&](const QNetworkCookie &cookie) { stored = stored || cookie.name() == name; });
        QUrl url = server->url(QStringLiteral("/set-cookie"));
        QUrlQuery query;
        // Encoded so that the pair's own equals sign doesn't mix with the query's: member=yes is
        // sent as c=member%3Dyes, and the route decodes it again.
        query.addQueryItem(QStringLiteral("c"), QString::fromUtf8(QUrl::toPercentEncoding(pair)));
        url.setQuery(query);
        AbstractTab *tab = into->tabopen(url, std::optional<bool>(false));
        EXPECT_TRUE(wait_loaded(tab));
        // The store reports the cookie on its own schedule, so a finished load doesn't prove that
        // it has arrived.
        EXPECT_TRUE(test::wait_until([&stored] { return stored; }, 15000)) << pair.toStdString();
        QObject::disconnect(connection);
    }

    int current_index() const { return browser->widget()->currentIndex(); }

    static void set(const QString &option, const QVariant &value)
    {
        config::instance().set_obj(option, value);
    }

    static inline test::HttpServer *server = nullptr;
    // Weak pointers, because a window may be closed and deleted during a test.
    QVector<QPointer<TestWindow>> windows;
    // This and `browser` refer to the window made in SetUp(); windows made later are reached
    // through make_window() or the list.
    TestWindow *window = nullptr;
    TabbedBrowser *browser = nullptr;
};

}  // namespace tarn::tabbedbrowser_fixture
