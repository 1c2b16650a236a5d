// The end of the start-up in this process: the first window with the tabs of
// the command line.
#include "app/app.h"
#include "config/config.h"
#include "browser/browsertab.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tabbedbrowser.h"
#include "support/httpserver.h"
#include "support/programenv.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace tarn::test_firstwindow {

// The engine views that received a show event while it exists.
class ShownViews : public QObject
{
public:
    // The filter sits on the application object, so it sees an event before the object it is meant
    // for. Views made later are covered too, without knowing them beforehand.
    ShownViews() { qApp->installEventFilter(this); }
    ~ShownViews() override { qApp->removeEventFilter(this); }

    // Returning false lets the event go on to its receiver. Returning true would swallow the show
    // event being watched for.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The set keeps one entry for a view however often it is shown again, so the tests can
        // compare it as a whole.
        if (event->type() == QEvent::Show && qobject_cast<QWebEngineView *>(watched))
            views.insert(watched);
        return false;
    }

    QSet<QObject *> views;
};

class AppFirstWindow : public ::testing::Test
{
protected:
    // Runs once for the suite, before the first fixture and its server are constructed.
    static void SetUpTestSuite() { test::init_program_environment(); }

    void SetUp() override
    {
        // The start page is on the test's own server, so opening it can be counted as a hit on
        // /start.
        config::instance().set_obj(QStringLiteral("url.start_pages"),
                                   QVariantList{server.url(QStringLiteral("/start")).toString()});
        app::PosArgHandlers &handlers = app::pos_arg_handlers();
        // The handlers are shared by the whole process and changed below through a reference, so
        // the copy has to be made first.
        m_saved = handlers;
        handlers.default_target = [] { return QStringLiteral("tab"); };
        // last() needs an open window; with none open this handler must not be called.
        handlers.get_window = [](const QString &, bool) { return open_windows().last()->win_id(); };
        handlers.open_url_text = [](const QString &text, const QString &, const QString &, bool) {
            MainWindow *window = open_windows().last();
            window->tabbed_browser()->tabopen(QUrl(text), false, false);
            return window->win_id();
        };
    }

    void TearDown() override
    {
        // This also drops a run_command set by a test, whose lambda refers to a local variable of
        // that test.
        app::pos_arg_handlers() = m_saved;
        for (MainWindow *window : open_windows())
            window->close();
        // Deferred deletions are not carried out by processEvents() outside a running event loop,
        // so they are sent explicitly. Otherwise a closed window could live on into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        config::instance().clear();
    }

    test::HttpServer server;

private:
    app::PosArgHandlers m_saved;
};

TEST_F(AppFirstWindow, AddressesOfTheCommandLineOpenBeforeTheWindowShowsTheLastOne)
{
    app::Args args;
    for (const char *path : {"/one", "/two", "/three"})
        args.command << server.url(QString::fromLatin1(path)).toString();
    // Has to exist before process_args(), or the first show events would be missed.
    const ShownViews shown;
    app::process_args(args);

    ASSERT_EQ(open_windows().size(), 1);
    // Becomes null should the window be deleted while the waits below run the event loop.
    const QPointer<MainWindow> window = open_windows().first();
    EXPECT_TRUE(window->isVisible());
    const QVector<browsertab::AbstractTab *> tabs = window->tabbed_browser()->widgets();
    ASSERT_EQ(tabs.size(), 3);
    EXPECT_EQ(window->tabbed_browser()->current_widget(), tabs.last());
    EXPECT_TRUE(tabs.last()->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The tabs that were current only until the next address never showed
    // their views: only the last one did.
    auto *last_view = tabs.last()->findChild<QWebEngineView *>();
    ASSERT_NE(last_view, nullptr);
    EXPECT_EQ(shown.views, QSet<QObject *>{last_view});
    // Each of them loads its page all the same.
    EXPECT_TRUE(test::wait_until(
        [&] { return server.hits("/one") == 1 && server.hits("/two") == 1 && server.hits("/three") == 1; },
        30000));
}

TEST_F(AppFirstWindow, CommandsOfTheCommandLineRunInTheShownWindow)
{
    QVector<bool> visible_for_commands;
    app::pos_arg_handlers().run_command = [&visible_for_commands](int win_id, const QString &) {
        for (MainWindow *window : open_windows()) {
            if (window->win_id() == win_id)
                visible_for_commands << window->isVisible();
        }
    };
    app::Args args;
    // The commands stand after the second and after the third address, so the order of tabs and
    // commands can be told from the result.
    args.command = QStringList{server.url(QStringLiteral("/one")).toString(),
                               server.url(QStringLiteral("/two")).toString(), ":first",
                               server.url(QStringLiteral("/three")).toString(), ":second"};
    const ShownViews shown;
    app::process_args(args);
    EXPECT_EQ(visible_for_commands, QVector<bool>({true, true}));
    ASSERT_EQ(open_windows().size(), 1);
    const QVector<browsertab::AbstractTab *> tabs = open_windows().first()->tabbed_browser()->widgets();
    ASSERT_EQ(tabs.size(), 3);
    // The window was shown for the first command, with the second tab current.
    EXPECT_EQ(shown.views, QSet<QObject *>({tabs.at(1)->findChild<QWebEngineView *>(),
                                            tabs.at(2)->findChild<QWebEngineView *>()}));
}

TEST_F(AppFirstWindow, WithoutAddressesTheWindowShowsTheStartPages)
{
    app::Args args;
    const ShownViews shown;
    app::process_args(args);
    ASSERT_EQ(open_windows().size(), 1);
    MainWindow *window = open_windows().first();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->tabbed_browser()->widgets().size(), 1);
    EXPECT_TRUE(test::wait_until([&] { return server.hits("/start") == 1; }, 30000));
}

TEST_F(AppFirstWindow, NoWindowOpensTheTabsWithoutShowingIt)
{
    app::Args args;
    args.nowindow = true;
    args.command << server.url(QStringLiteral("/one")).toString();
    const ShownViews shown;
    app::process_args(args);
    ASSERT_EQ(open_windows().size(), 1);
    MainWindow *window = open_windows().first();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->tabbed_browser()->widgets().size(), 1);
    // The tab exists, but a child of a hidden window gets no show event.
    EXPECT_TRUE(shown.views.isEmpty());
}

}  // namespace tarn::test_firstwindow
