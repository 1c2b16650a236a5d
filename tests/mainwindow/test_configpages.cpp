// The configuration commands that show an internal page open it in the
// window they run in: :set and :config-diff in the current tab, :bind in a
// new one. Kept apart from the other tests of these commands: theirs is an
// executable whose other suites install small catalogues, and a window
// registers change handlers for options of the shipped catalogue.

#include "browser/browsertab.h"
#include "commands/runners.h"
#include "config/config.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tabbedbrowser.h"
#include "mainwindow_testenv.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

namespace tarn::test_configpages {

TEST(ConfigCommandPages, OpenInTheCurrentOrANewTab)
{
    mainwindow_test::init_environment();
    config::instance().set_obj("confirm_quit", QVariantList{"never"});
    QPointer<MainWindow> window = new MainWindow();
    commands::CommandRunner runner(window->win_id());
    TabbedBrowser *browser = window->tabbed_browser();
    browser->tabopen(QUrl(QStringLiteral("about:blank")));
    const struct
    {
        const char *line;
        const char *url;
        int tabs;  // afterwards
    } cases[] = {
        {":set", "tarn://settings", 1},
        {":config-diff", "tarn://configdiff", 1},
        {":bind", "tarn://bindings", 2},
    };
    for (const auto &c : cases) {
        runner.run(c.line);
        EXPECT_EQ(browser->tab_count(), c.tabs) << c.line;
        browsertab::AbstractTab *tab = browser->current_widget();
        ASSERT_NE(tab, nullptr) << c.line;
        EXPECT_TRUE(test::wait_until([&] { return tab->url(true) == QUrl(c.url); }))
            << c.line << ": " << tab->url(true).toString().toStdString();
    }
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    config::instance().clear();
}

}  // namespace tarn::test_configpages
