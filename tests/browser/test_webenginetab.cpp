// The QtWebEngine tab with the real engine: loads and their signals, the
// error page, JavaScript on and off, history stepping, zoom, JavaScript
// worlds, faked keys, navigation checks, the source view, renderer
// termination and new windows requested by pages.

#include "browser/browsertab.h"
#include "browser/webengine/webenginetab.h"
#include "browser/webengine/webenginetab_companions.h"
#include "browser/webengine/webview.h"
#include "browser_testutil.h"
#include "config/config.h"
#include "keyinput/modeman.h"
#include "support/messages.h"
#include "utils/loghandlers.h"
#include "utils/standarddir.h"
#include "utils/urlmatch.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <gtest/gtest.h>

#include <csignal>

namespace tarn::test_webenginetab {

using browser_test::WebEngineTabTest;
using browsertab::AbstractTab;
using browsertab::UnsupportedOperationError;
using browsertab::WebTabError;
using usertypes::LoadStatus;

// The text of the WebTabError `action` throws, or "" without one.
QString tab_error(const std::function<void()> &action)
{
    // Any other exception passes through to the test framework, so a wrong type of error fails the
    // test instead of being mistaken for the expected one.
    try {
        action();
    } catch (const WebTabError &e) {
        return e.text();
    }
    return QString();
}

// Records the tab's signals as text lines, in the order they come.
class SignalRecorder
{
public:
    // Each connection names m_context as its receiver, which ties the lambdas, and the `this` they
    // hold, to the recorder's lifetime. The tab lives longer than the recorder and may go on
    // emitting.
    explicit SignalRecorder(AbstractTab *tab)
    {
        QObject::connect(tab, &AbstractTab::before_load_started, &m_context,
                         [this](const QUrl &url) { add("before_load_started " + url.toString()); });
        QObject::connect(tab, &AbstractTab::title_changed, &m_context,
                         [this](const QString &title) { add("title_changed " + title); });
        QObject::connect(tab, &AbstractTab::load_started, &m_context,
                         [this] { add("load_started"); });
        QObject::connect(tab, &AbstractTab::url_changed, &m_context,
                         [this](const QUrl &url) { add("url_changed " + url.toString()); });
        QObject::connect(tab, &AbstractTab::load_progress, &m_context, [this](int percent) {
            // The steps below 100 depend on timing and would differ from run to run, so they are
            // left out.
            if (percent == 100)
                add("load_progress 100");
        });
        QObject::connect(tab, &AbstractTab::load_status_changed, &m_context,
                         [this](LoadStatus status) {
                             add("load_status_changed " + usertypes::enum_name(status));
                         });
        QObject::connect(tab, &AbstractTab::history_item_triggered, &m_context,
                         [this](const QUrl &url, const QUrl &requested, const QString &title) {
                             add(QString("history_item_triggered %1 %2 '%3'")
                                     .arg(url.toString(), requested.toString(), title));
                         });
        QObject::connect(tab, &AbstractTab::load_finished, &m_context, [this](bool ok) {
            add(ok ? "load_finished true" : "load_finished false");
        });
    }

    // Whether `expected` appears in order (other lines may come between).
    bool has_in_order(const QStringList &expected) const
    {
        // A single pass finds `expected` as a subsequence: `next` moves on when the awaited line
        // turns up. For lines A, X, B and expected A, B it ends at 2 and the result is true; for
        // B, A it stops at 1 and the result is false. Equal lines each need a match of their own.
        int next = 0;
        for (const QString &line : lines) {
            if (next < expected.size() && line == expected.at(next))
                ++next;
        }
        return next == expected.size();
    }

    // Declared before m_context and thus destroyed after it: the connections are cut while this
    // list still exists.
    QStringList lines;

private:
    void add(const QString &line) { lines << line; }

    // A QObject cannot be copied, so neither can the recorder, and the `this` in the lambdas keeps
    // pointing at the right object.
    QObject m_context;
};

QString joined(const QStringList &lines)
{
    return lines.join('\n');
}

// The page's HTML (or text) once it contains `wanted`; the last dump when
// that does not happen in time. The page may still be replacing its
// document when a load finished, so it is dumped until then.
QString wait_for_text(AbstractTab *tab, bool plain, const QString &wanted)
{
    QString text;
    bool pending = false;
    test::wait_until(
        [&] {
            // There is no flag for a first answer here, so `wanted` must not be empty: every
            // string contains the empty one, and the wait would end before anything was dumped.
            if (text.contains(wanted))
                return true;
            // The next dump is requested once the last one has answered. Without this, each poll
            // would queue another and the answers would pile up.
            if (!pending) {
                pending = true;
                tab->dump_async(
                    [&](const QString &dumped) {
                        text = dumped;
                        pending = false;
                    },
                    plain);
            }
            return false;
        },
        10000);
    // A late answer must not write into this frame.
    test::wait_until([&] { return !pending; }, 5000);
    return text;
}

// A local URL nothing listens on (a port that was free a moment ago).
QUrl refused_url()
{
    // The listening server is there to get a port number from the system, and it closes when the
    // function returns. The port has to be read while it is still listening, and a connection made
    // afterwards is refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return QUrl(QString("http://127.0.0.1:%1/").arg(server.serverPort()));
}

// ---------------------------------------------------------------- registry

TEST_F(WebEngineTabTest, RegistersInItsOwnAndTheWindowsRegistry)
{
    // A tab can be found in two ways: under the fixed name "tab" in its own registry, and under
    // its id, written as text, in the window's tab registry.
    EXPECT_EQ(tab->registry()->at("tab"), tab);
    auto *tabs = qobject_cast<objreg::ObjectRegistry *>(window->registry()->at("tab-registry"));
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->at(QString::number(tab->tab_id())), tab);
    EXPECT_EQ(tab->win_id(), window->win_id());
    EXPECT_EQ(tab->backend(), usertypes::Backend::QtWebEngine);
    EXPECT_FALSE(tab->is_private());
    EXPECT_EQ(tab->load_status(), LoadStatus::none);

    // Ids grow with each new tab, so the second one's is higher. The interface must hand out the
    // same registry object as the tab does.
    AbstractTab *second = browser->tabopen(std::nullopt, true);
    EXPECT_GT(second->tab_id(), tab->tab_id());
    objreg::TabInterface *as_interface = second;
    EXPECT_EQ(as_interface->registry(), second->registry());
}

// ---------------------------------------------------------------- loading

TEST_F(WebEngineTabTest, LoadEmitsItsSignalsInOrder)
{
    // The recorder is connected after the tab's own set-up, which is why the tab's reactions to a
    // signal can show up before the signal's own line.
    SignalRecorder recorder(tab);
    const QUrl url = page("one.html");
    ASSERT_EQ(load(url), true);
    const QString text = url.toString();
    // The tab's own reaction to before_load_started (the title) reaches
    // other receivers first.
    EXPECT_TRUE(recorder.has_in_order({
        "title_changed " + url.toDisplayString(),
        "before_load_started " + text,
        "load_status_changed loading",
        "load_started",
        "url_changed " + text,
        "title_changed Page one",
        "load_progress 100",
        "load_status_changed success",
        QString("history_item_triggered %1 %1 'Page one'").arg(text),
        "load_finished true",
    })) << joined(recorder.lines).toStdString();
    // has_in_order() lets other lines follow the last match, so this check is needed to show that
    // nothing is emitted after load_finished.
    EXPECT_EQ(recorder.lines.last(), "load_finished true");
    EXPECT_EQ(tab->title(), "Page one");
    EXPECT_EQ(tab->url(), url);
    // With true, url() returns the address that was asked for. It equals the final one here
    // because there was no redirect.
    EXPECT_EQ(tab->url(true), url);
    EXPECT_EQ(tab->progress(), 100);
    EXPECT_EQ(tab->load_status(), LoadStatus::success);
}

TEST_F(WebEngineTabTest, PageWithoutTitleIsRecordedWithEmptyTitle)
{
    SignalRecorder recorder(tab);
    const QUrl url = page("notitle.html");
    ASSERT_EQ(load(url), true);
    // The engine makes the title from the URL; the history gets none.
    EXPECT_EQ(tab->title(), url.toString(QUrl::RemoveScheme).mid(2));
    EXPECT_TRUE(
        recorder.lines.contains(QString("history_item_triggered %1 %1 ''").arg(url.toString())))
        << joined(recorder.lines).toStdString();
}

TEST_F(WebEngineTabTest, RedirectKeepsTheRequestedUrl)
{
    SignalRecorder recorder(tab);
    QUrl redirect = server->url("/redirect-to");
    // The target is encoded so that its own reserved characters are not read as part of the outer
    // URL's query.
    redirect.setQuery("url=" + QUrl::toPercentEncoding(page("two.html").toString()));
    ASSERT_EQ(load(redirect), true);
    EXPECT_EQ(tab->url(), page("two.html"));
    EXPECT_EQ(tab->url(true), redirect);
    // The history entry carries both addresses, first the one the page ended up on and then the
    // one requested, along with the title of the final page.
    EXPECT_TRUE(recorder.lines.contains(QString("history_item_triggered %1 %2 'Page two'")
                                            .arg(page("two.html").toString(), redirect.toString())))
        << joined(recorder.lines).toStdString();
}

TEST_F(WebEngineTabTest, UnreachableUrlShowsTheEnginesErrorPage)
{
    // The capture has to exist before the load, as the error is logged while the load fails. The
    // message can still arrive after load() has returned, hence the wait below.
    const log::LogCapture capture(log::Level::Error);
    const QUrl url = refused_url();
    ASSERT_EQ(load(url), false);
    EXPECT_EQ(tab->load_status(), LoadStatus::error);
    ASSERT_TRUE(test::wait_until([&] {
        return capture.messages().contains("Load error: ERR_CONNECTION_REFUSED");
    })) << joined(capture.messages()).toStdString();
    // With JavaScript the engine's own page shows the error.
    const QString text = wait_for_text(tab, true, "ERR_CONNECTION_REFUSED");
    EXPECT_TRUE(text.contains("ERR_CONNECTION_REFUSED")) << text.toStdString();
    // The program's own error page sets a title with this beginning. Its absence shows that the
    // engine's page was left in place.
    EXPECT_FALSE(tab->title().startsWith("Error loading page")) << tab->title().toStdString();
}

TEST_F(WebEngineTabTest, UnreachableUrlWithoutJavaScriptShowsTheProgramsErrorPage)
{
    // The pattern names no port and so covers whatever port refused_url() comes up with.
    config::instance().set_obj("content.javascript.enabled", false,
                               urlmatch::UrlPattern("http://127.0.0.1/*"));
    const QUrl url = refused_url();
    ASSERT_EQ(load(url), false);
    EXPECT_FALSE(tab->settings().test_attribute("content.javascript.enabled"));
    // The engine's load has already failed by now. The program's page replaces it afterwards, so
    // its title is waited for.
    ASSERT_TRUE(test::wait_until([&] {
        return tab->title() == "Error loading page: " + url.toString();
    })) << tab->title().toStdString();
    const QString text = wait_for_text(tab, true, "ERR_CONNECTION_REFUSED");
    EXPECT_TRUE(text.contains("ERR_CONNECTION_REFUSED")) << text.toStdString();
    // The program's page must name both the error and the address that failed, since the engine's
    // own text is not shown here.
    EXPECT_TRUE(text.contains(url.toString())) << text.toStdString();
    // The error page itself is no pattern match: JavaScript is back on.
    EXPECT_TRUE(tab->settings().test_attribute("content.javascript.enabled"));
}

TEST_F(WebEngineTabTest, JavaScriptFollowsTheGlobalValueUnlessAPatternMatches)
{
    // One tab throughout: every change reaches it with its next load.
    const urlmatch::UrlPattern local("http://127.0.0.1/*");
    // An empty for_pattern stands for no value set for the pattern, which is different from one
    // set to false. The last two rows give the pattern the opposite of the global value, so they
    // show which of the two wins.
    const struct
    {
        bool global;
        std::optional<bool> for_pattern;
        QString title;
    } cases[] = {
        {false, std::nullopt, "script off"},
        {true, std::nullopt, "script ran"},
        {false, true, "script ran"},
        {true, false, "script off"},
    };
    // Rows share one tab and one configuration, so each must set both values itself. Where a row
    // has no pattern value, any override for `local` is removed, or a value set before would still
    // decide the result.
    for (const auto &c : cases) {
        config::instance().set_obj("content.javascript.enabled", c.global);
        if (c.for_pattern)
            config::instance().set_obj("content.javascript.enabled", *c.for_pattern, local);
        else
            config::instance().unset("content.javascript.enabled", false, local);
        ASSERT_EQ(load(page("script.html")), true);
        // The expected attribute follows from the title, which keeps the table from holding two
        // columns that could contradict each other.
        const bool enabled = c.title == "script ran";
        EXPECT_EQ(tab->settings().test_attribute("content.javascript.enabled"), enabled)
            << c.global << " " << c.for_pattern.value_or(-1);
        // The page's script, when it runs, renames the document before the
        // load finishes.
        const QString html = wait_for_text(tab, false, "<title>" + c.title + "</title>");
        EXPECT_TRUE(html.contains("<title>" + c.title + "</title>"))
            << c.global << " " << c.for_pattern.value_or(-1) << " " << html.toStdString();
    }
}

TEST_F(WebEngineTabTest, NotFoundFinishesAsError)
{
    // The server did answer, but a 404 still counts as a failed load, with false from
    // load_finished and the error status.
    ASSERT_EQ(load(server->url("/status/404")), false);
    EXPECT_EQ(tab->load_status(), LoadStatus::error);
}

// ---------------------------------------------------------------- history

TEST_F(WebEngineTabTest, HistorySteppingAndItsErrors)
{
    // Three loads give the entries 0 to 2, with the last one current. The steps below rely on this
    // layout, so a failed load stops the test here.
    for (const QString name : {"one.html", "two.html", "three.html"})
        ASSERT_EQ(load(page(name)), true) << name.toStdString();
    browsertab::AbstractHistory &history = tab->history();
    ASSERT_EQ(history.count(), 3);
    EXPECT_EQ(history.current_idx(), 2);
    EXPECT_TRUE(history.can_go_back());
    EXPECT_FALSE(history.can_go_forward());
    // Back items run from the oldest to the most recent, so index 0 is page one and index 1 is
    // page two.
    ASSERT_EQ(history.back_items().size(), 2);
    EXPECT_EQ(history.back_items().at(0).url, page("one.html"));
    EXPECT_EQ(history.back_items().at(1).title, "Page two");

    // Stepping is asynchronous: back() starts a load, and the URL and index are right once that
    // load has finished.
    ASSERT_EQ(browser_test::wait_for_load(tab, [&] { history.back(); }), true);
    EXPECT_EQ(tab->url(), page("two.html"));
    EXPECT_EQ(history.current_idx(), 1);
    EXPECT_EQ(history.forward_items().size(), 1);

    // Three back from the second entry: to the first, then the error.
    QString error;
    // The error is caught inside the action because back(3) does two things: it moves as far as it
    // can, from index 1 to 0, and then throws. The load it started must still be waited for.
    ASSERT_EQ(
        browser_test::wait_for_load(tab, [&] { error = tab_error([&] { history.back(3); }); }),
        true);
    EXPECT_EQ(error, "At beginning of history.");
    EXPECT_EQ(tab->url(), page("one.html"));
    EXPECT_EQ(history.current_idx(), 0);

    // The same at the other end: from index 0 there are two entries ahead, so forward(5) goes to
    // index 2 and then reports the end.
    ASSERT_EQ(
        browser_test::wait_for_load(tab, [&] { error = tab_error([&] { history.forward(5); }); }),
        true);
    EXPECT_EQ(error, "At end of history.");
    EXPECT_EQ(tab->url(), page("three.html"));

    // A count of zero is accepted without an error, while a negative one is refused in both
    // directions.
    EXPECT_EQ(tab_error([&] { history.back(0); }), "");
    EXPECT_EQ(tab_error([&] { history.back(-1); }), "count needs to be positive!");
    EXPECT_EQ(tab_error([&] { history.forward(-1); }), "count needs to be positive!");
    // A load that the calls above may have set off has to settle before the entries are counted
    // again. Stepping must not have added or removed any.
    EXPECT_TRUE(test::wait_until([&] { return tab->load_status() != LoadStatus::loading; }));
    EXPECT_EQ(history.count(), 3);
}

TEST_F(WebEngineTabTest, HistorySerializesAndRestores)
{
    for (const QString name : {"one.html", "two.html"})
        ASSERT_EQ(load(page(name)), true);
    // The data is an opaque byte array here. The test asks no more of it than that it is not empty
    // and that another tab can read it.
    const QByteArray data = tab->history().private_api().serialize();
    ASSERT_FALSE(data.isEmpty());

    AbstractTab *other = browser->tabopen(std::nullopt, true);
    // Restoring the history makes the tab load its current entry, so the action is wrapped in the
    // wait for a load. The new tab then has both entries and shows page two, as the first one did.
    ASSERT_EQ(browser_test::wait_for_load(
                  other, [&] { other->history().private_api().deserialize(data); }),
              true);
    EXPECT_EQ(other->history().count(), 2);
    EXPECT_EQ(other->url(), page("two.html"));
}

TEST_F(WebEngineTabTest, LoadItemsLoadsTheActiveEntry)
{
    browsertab::TabHistoryItem first;
    first.url = page("one.html");
    browsertab::TabHistoryItem placeholder;
    placeholder.url = QUrl("tarn://back#Page one");
    placeholder.active = true;
    ASSERT_EQ(browser_test::wait_for_load(
                  tab,
                  [&] {
                      tab->history().private_api().load_items({first, placeholder});
                  }),
              true);
    EXPECT_EQ(tab->url(), page("one.html"));

    // Nothing marks this item as active, so there is no entry to load, and load_items() must
    // refuse the list with a ValueError.
    browsertab::TabHistoryItem inactive;
    inactive.url = page("two.html");
    EXPECT_THROW(tab->history().private_api().load_items({inactive}), ValueError);
}

// ---------------------------------------------------------------- zoom

TEST_F(WebEngineTabTest, ZoomStepsThroughTheLevels)
{
    // apply_offset() counts in levels and returns a percentage, while factor() and the view use a
    // fraction: 110 here is 1.1 there. After one step up, three steps down from 110 lead to 75.
    browsertab::AbstractZoom &zoom = tab->zoom();
    EXPECT_DOUBLE_EQ(zoom.factor(), 1.0);
    EXPECT_DOUBLE_EQ(zoom.apply_offset(1), 110);
    EXPECT_DOUBLE_EQ(tab->view()->zoomFactor(), 1.1);
    EXPECT_TRUE(zoom.default_zoom_changed());
    EXPECT_DOUBLE_EQ(zoom.apply_offset(-3), 75);
    // Offsets that run past either end stop at the lowest or highest level, 25 and 500, and do not
    // fail.
    EXPECT_DOUBLE_EQ(zoom.apply_offset(-100), 25);
    EXPECT_DOUBLE_EQ(zoom.apply_offset(100), 500);

    // A factor between two levels steps to the next one in the direction.
    zoom.set_factor(1.05);
    // 105 percent lies between the levels 100 and 110. One step up gives 110 and one step down
    // gives 100, so neither direction skips a level. The factor is set again in between because
    // the first step changed it.
    EXPECT_DOUBLE_EQ(zoom.apply_offset(1), 110);
    zoom.set_factor(1.05);
    EXPECT_DOUBLE_EQ(zoom.apply_offset(-1), 100);
}

TEST_F(WebEngineTabTest, ZoomRefusesNegativeFactors)
{
    // The refused value must leave the factor as it was, so the check comes before anything is
    // stored.
    EXPECT_EQ(tab_error([&] { tab->zoom().set_factor(-0.5); }), "Can't zoom to factor -0.5!");
    EXPECT_DOUBLE_EQ(tab->zoom().factor(), 1.0);
}

TEST_F(WebEngineTabTest, DefaultZoomFollowsTheSettingUntilTheUserZooms)
{
    // Two tabs are compared: one zoomed to 1.25 by hand, which keeps its factor, and one still at
    // the default, which follows the option.
    AbstractTab *zoomed = browser->tabopen(std::nullopt, true);
    zoomed->zoom().set_factor(1.25);
    tab->zoom().set_factor(1.0);  // exactly the default: not changed
    EXPECT_FALSE(tab->zoom().default_zoom_changed());

    config::instance().set_obj("zoom.default", "150%");
    EXPECT_DOUBLE_EQ(tab->zoom().factor(), 1.5);
    EXPECT_DOUBLE_EQ(tab->view()->zoomFactor(), 1.5);
    EXPECT_DOUBLE_EQ(zoomed->zoom().factor(), 1.25);
    // The levels start from the new default.
    EXPECT_DOUBLE_EQ(tab->zoom().apply_offset(1), 175);
}

TEST_F(WebEngineTabTest, ZoomSurvivesLoads)
{
    ASSERT_EQ(load(page("one.html")), true);
    // Both the tab's stored factor and the view's real one are checked after the load. The stored
    // value alone would not show a view that had gone back to its default on a new page.
    tab->zoom().set_factor(1.25);
    ASSERT_EQ(load(page("two.html")), true);
    EXPECT_DOUBLE_EQ(tab->zoom().factor(), 1.25);
    EXPECT_DOUBLE_EQ(tab->view()->zoomFactor(), 1.25);
}

// ---------------------------------------------------------------- JavaScript, keys, events

TEST_F(WebEngineTabTest, JavaScriptWorlds)
{
    ASSERT_EQ(load(page("keys.html")), true);
    // The fixture's run_js() runs in the page's own world and sees its variables. run_js_async()
    // without a world id uses a separate one, where the same name is undefined.
    EXPECT_EQ(run_js("pageVariable"), 42);
    QVariant isolated;
    bool done = false;
    tab->run_js_async("typeof pageVariable", [&](const QVariant &value) {
        isolated = value;
        done = true;
    });
    // `isolated` and `done` are written from the callback, so the wait also keeps them alive until
    // it has run.
    ASSERT_TRUE(test::wait_until([&] { return done; }));
    EXPECT_EQ(isolated, "undefined");

    // Values are converted one by one: whole numbers compare equal to ints, null becomes an
    // invalid QVariant, and an object becomes a map.
    EXPECT_EQ(run_js("[1 + 1, 'x', null, {a: true}]"),
              QVariantList({2, "x", QVariant(), QVariantMap{{"a", true}}}));

    // The highest world id is accepted and runs (a fresh world's first
    // result may arrive empty, so only the call itself is checked).
    done = false;
    tab->run_js_async("1", [&](const QVariant &) { done = true; }, 256);
    ASSERT_TRUE(test::wait_until([&] { return done; }));
    // Ids from 0 to 256 are allowed, so 257 is the first one too high. The error is thrown by the
    // call itself, and the empty callback is not needed.
    EXPECT_EQ(tab_error([&] { tab->run_js_async("1", {}, 257); }),
              "World ID should be between 0 and 256");
}

TEST_F(WebEngineTabTest, FakedKeyPressesReachThePage)
{
    ASSERT_EQ(load(page("keys.html")), true);
    // The page writes each keydown into its title. That makes the title proof that the event went
    // through the engine into the page and did not merely reach the widget.
    tab->fake_key_press(Qt::Key_Escape);
    EXPECT_TRUE(test::wait_until([&] { return tab->title() == "keydown Escape"; }))
        << tab->title().toStdString();
    // The modifier has to arrive together with the key, so the page reports ctrl as well as the
    // arrow's name.
    tab->fake_key_press(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_TRUE(test::wait_until([&] { return tab->title() == "keydown ArrowDown ctrl"; }))
        << tab->title().toStdString();
}

TEST_F(WebEngineTabTest, EventsWithoutTargetAreDropped)
{
    // No page was shown yet: no render widget.
    ASSERT_EQ(tab->private_api().event_target(), nullptr);
    // Without a target, a faked key is dropped with a warning and no exception. Two warnings come
    // for the one call, which fits a press and a release being sent separately.
    const log::LogCapture capture(log::Level::Warning);
    tab->fake_key_press(Qt::Key_A);
    EXPECT_EQ(capture.messages().count("Unable to find event target!"), 2);
    // A null event is a mistake in the calling code, so it is reported as a ProgrammingError even
    // though there is no target to send it to.
    EXPECT_THROW(tab->send_event(nullptr), ProgrammingError);
}

// ---------------------------------------------------------------- navigation

TEST_F(WebEngineTabTest, InvalidUrlsAreRefused)
{
    test::MessageRecorder messages;
    // The space in the host makes the URL invalid. This is asserted first, because the whole test
    // would mean nothing with a valid one.
    const QUrl invalid("http://exa mple.com/");
    ASSERT_FALSE(invalid.isValid());
    // Set to something other than normal, so that a reset by one of the requests below can be
    // seen.
    tab->data().open_target = usertypes::ClickTarget::tab;

    usertypes::NavigationRequest typed;
    typed.url = invalid;
    typed.navigation_type = usertypes::NavigationRequest::Type::typed;
    // The request lives on this stack, and the handler puts its verdict into `accepted` before the
    // emit returns. A typed address is refused silently and leaves the open target alone.
    Q_EMIT tab->page()->navigation_request(&typed);
    EXPECT_FALSE(typed.accepted);
    EXPECT_TRUE(messages.texts().isEmpty());
    EXPECT_EQ(tab->data().open_target, usertypes::ClickTarget::tab);

    usertypes::NavigationRequest clicked;
    clicked.url = invalid;
    clicked.navigation_type = usertypes::NavigationRequest::Type::link_clicked;
    // A click inside a subframe: it is refused with an error message and resets the open target,
    // but it must not replace the remembered main-frame request.
    clicked.is_main_frame = false;
    Q_EMIT tab->page()->navigation_request(&clicked);
    EXPECT_FALSE(clicked.accepted);
    ASSERT_EQ(messages.texts(usertypes::MessageLevel::error).size(), 1);
    EXPECT_EQ(messages.texts(usertypes::MessageLevel::error).first(),
              "Invalid link clicked - " + invalid.errorString());
    EXPECT_EQ(tab->data().open_target, usertypes::ClickTarget::normal);
    // Only main-frame requests are remembered.
    ASSERT_TRUE(tab->data().last_navigation);
    EXPECT_EQ(tab->data().last_navigation->navigation_type,
              usertypes::NavigationRequest::Type::typed);

    // A load started by the program arrives as a typed navigation, and this time it becomes the
    // remembered one, with its URL.
    ASSERT_EQ(load(page("one.html")), true);
    EXPECT_EQ(tab->data().last_navigation->url, page("one.html"));
    EXPECT_EQ(tab->data().last_navigation->navigation_type,
              usertypes::NavigationRequest::Type::typed);
}

TEST_F(WebEngineTabTest, LoadingAnInvalidUrlIsAProgrammingError)
{
    // The caller is expected to have checked the URL. An invalid one throws at once and is not
    // turned into a message for the user as a clicked link is.
    EXPECT_THROW(tab->load_url(QUrl("http://exa mple.com/")), ProgrammingError);
}

TEST_F(WebEngineTabTest, CertificateErrorsAreRememberedAndNotIgnored)
{
    const QUrl url("https://cert-error.example/page");
    // The error is built by hand, so no server with a bad certificate is needed. The wrapper gives
    // the engine's description as plain text and as an HTML paragraph.
    webengine::CertificateErrorWrapper error(
        QWebEngineCertificateError(QWebEngineCertificateError::CertificateAuthorityInvalid, url,
                                   true, "The issuer is unknown"));
    EXPECT_EQ(error.text(), "The issuer is unknown");
    EXPECT_EQ(error.html(), "<p>The issuer is unknown</p>");
    // The handler decides through the `ignore` field of this object, which must stay false unless
    // something allows the certificate.
    Q_EMIT tab->page()->certificate_error(&error);
    EXPECT_FALSE(error.ignore);
    // The host is remembered for all tabs, as the static call shows. A later load from it that
    // succeeds is therefore rated as warn, not as success.
    EXPECT_TRUE(AbstractTab::had_certificate_error("cert-error.example"));
    EXPECT_EQ(AbstractTab::load_status_for(true, url), LoadStatus::warn);
}

TEST_F(WebEngineTabTest, ConsoleMessagesAreLoggedAtTheConfiguredLevel)
{
    ASSERT_EQ(load(page("one.html")), true);
    // Each of the page's levels is mapped to a level of the log: "none" drops info messages, and
    // errors are written as warnings.
    config::instance().set_obj("content.javascript.log", QVariantMap{{"unknown", "debug"},
                                                                     {"info", "none"},
                                                                     {"warning", "debug"},
                                                                     {"error", "warning"}});
    const log::LogCapture capture(log::Level::Debug);
    // The quiet message is sent first. Once the loud one has been logged, the quiet one would have
    // been there too, so its absence means that it was dropped and not that it is late.
    run_js("console.info('quiet'); console.error('loud'); 1");
    ASSERT_TRUE(test::wait_until([&] {
        // The text is preceded by the script's source and line in brackets, so the search looks at
        // the end of the message.
        for (const log::LogRecord &record : capture.records()) {
            if (record.message.endsWith("] loud"))
                return true;
        }
        return false;
    }));
    for (const log::LogRecord &record : capture.records()) {
        EXPECT_FALSE(record.message.endsWith("] quiet"));
        if (record.message.endsWith("] loud")) {
            EXPECT_EQ(record.level, log::Level::Warning);
            EXPECT_EQ(record.name, "js");
            EXPECT_TRUE(record.message.startsWith("[")) << record.message.toStdString();
        }
    }
}

TEST_F(WebEngineTabTest, DefaultProfileKeepsItsDataInTheProgramsDirectories)
{
    // Both paths are built from the program's own directories, so cache and persistent data stay
    // apart and do not land in the engine's default place.
    QWebEngineProfile *profile = webengine::default_profile();
    EXPECT_EQ(profile->cachePath(), standarddir::cache() + "/webengine");
    EXPECT_EQ(profile->persistentStoragePath(), standarddir::data() + "/webengine");
    EXPECT_FALSE(profile->isOffTheRecord());
}

TEST_F(WebEngineTabTest, ConsoleMessagesCannotForgeLogLines)
{
    ASSERT_EQ(load(page("one.html")), true);
    // console.log must not be dropped here, so every level is mapped to debug, which the capture
    // below takes in.
    config::instance().set_obj("content.javascript.log", QVariantMap{{"unknown", "debug"},
                                                                     {"info", "debug"},
                                                                     {"warning", "debug"},
                                                                     {"error", "debug"}});
    const log::LogCapture capture(log::Level::Debug);
    // The page chooses the source name and the text: placeholders, line
    // breaks and terminal escapes must reach the log as plain characters.
    run_js(R"(eval("console.log('x %2\\n2026-01-01 ERROR: forged\\u001b]0;title\\u0007');"
                   + "\n//# sourceURL=evil%1%3.js"); 1)");
    // A raw string, so the backslashes are real characters. The line break in the page's text must
    // come out as \n, the escape character as \x1b and the bell as \x07. %1, %2 and %3 must
    // survive as they are, which would fail if the message were assembled by filling placeholders
    // into text that already holds the page's words.
    const QString expected =
        R"([evil%1%3.js:1] x %2\n2026-01-01 ERROR: forged\x1b]0;title\x07)";
    ASSERT_TRUE(test::wait_until([&] {
        for (const log::LogRecord &record : capture.records()) {
            if (record.name == "js" && record.message.contains("forged"))
                return true;
        }
        return false;
    }));
    for (const log::LogRecord &record : capture.records()) {
        // Other messages can be in the capture, so the comparison is limited to the forged one.
        // The wait above makes sure that at least one such record exists.
        if (record.name == "js" && record.message.contains("forged")) {
            EXPECT_EQ(record.message, expected);
        }
    }
}

TEST_F(WebEngineTabTest, AutoInsertModeNeedsTheSettingAndAFocusedField)
{
    modeman::ModeManager &modes = modeman::instance(window->win_id());
    ASSERT_EQ(load(page("autofocus.html")), true);
    // The field gets its focus a little after the load. Checking for an editable element before
    // that would find none, and the test would pass or fail by chance.
    ASSERT_TRUE(test::wait_until([&] { return run_js("document.activeElement.id") == "field"; }));
    tab->private_api().handle_auto_insert_mode(true);
    // That something does not happen cannot be waited for, so the test gives the page a fixed time
    // to answer before it looks at the mode.
    QTest::qWait(300);
    EXPECT_EQ(modes.mode(), usertypes::KeyMode::normal);

    config::instance().set_obj("input.insert_mode.auto_load", true);
    // With the option on, the argument still decides: false leaves the mode alone, and true enters
    // insert mode because the field has the focus.
    tab->private_api().handle_auto_insert_mode(false);
    QTest::qWait(300);
    EXPECT_EQ(modes.mode(), usertypes::KeyMode::normal);
    tab->private_api().handle_auto_insert_mode(true);
    EXPECT_TRUE(test::wait_until([&] { return modes.mode() == usertypes::KeyMode::insert; }));
    // Back to normal mode, or the last check would find the insert mode left over from the first
    // page.
    modes.leave(usertypes::KeyMode::insert);

    // A page whose focus is on nothing editable stays in normal mode.
    ASSERT_EQ(load(page("one.html")), true);
    tab->private_api().handle_auto_insert_mode(true);
    QTest::qWait(300);
    EXPECT_EQ(modes.mode(), usertypes::KeyMode::normal);
}

// ---------------------------------------------------------------- tab state

TEST_F(WebEngineTabTest, PinningAndFrozenNavigation)
{
    // The spy is attached before the change, so it sees the one signal that set_pinned() sends
    // with the new state.
    QSignalSpy pinned(tab, &AbstractTab::pinned_changed);
    EXPECT_FALSE(tab->navigation_blocked());
    tab->set_pinned(true);
    ASSERT_EQ(pinned.size(), 1);
    EXPECT_EQ(pinned.first().first(), true);
    EXPECT_TRUE(tab->data().pinned);
    EXPECT_TRUE(tab->navigation_blocked());
    // Blocking needs both a pinned tab and tabs.pinned.frozen. With the option off, the tab can
    // navigate again although it is still pinned.
    config::instance().set_obj("tabs.pinned.frozen", false);
    EXPECT_FALSE(tab->navigation_blocked());
}

TEST_F(WebEngineTabTest, FaviconsShownByPinnedState)
{
    // The pinned state matters for the "pinned" setting, hence its two rows. "never" hides the
    // icon even on a pinned tab, and "always" shows it on one that is not.
    const struct
    {
        QString setting;
        bool pinned;
        bool shown;
    } cases[] = {
        {"always", false, true},
        {"never", true, false},
        {"pinned", false, false},
        {"pinned", true, true},
    };
    for (const auto &c : cases) {
        config::instance().set_obj("tabs.favicons.show", c.setting);
        // The field is written directly, because should_show_icon() reads it and no signal is
        // needed here.
        tab->data().pinned = c.pinned;
        EXPECT_EQ(tab->data().should_show_icon(), c.shown) << c.setting.toStdString() << c.pinned;
    }
}

TEST_F(WebEngineTabTest, GrabsThePage)
{
    ASSERT_EQ(load(page("one.html")), true);
    // Without a rectangle the whole view is grabbed. With one, the result has exactly that size.
    const std::optional<QPixmap> whole = tab->grab_pixmap();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), tab->view()->size());
    const std::optional<QPixmap> part = tab->grab_pixmap(QRect(0, 0, 50, 40));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->size(), QSize(50, 40));
    // A width of -1 makes the rectangle invalid, which counts as a caller's mistake and throws,
    // whereas a grab that fails is reported through the empty optional.
    EXPECT_THROW(tab->grab_pixmap(QRect(0, 0, -1, 5)), ProgrammingError);
}

TEST_F(WebEngineTabTest, ShutdownAbortsQuestionsAndStopsDialogs)
{
    // Both spies are set up before shutdown(), which is expected to emit each signal once. Open
    // questions have to be aborted then, since nobody will be able to answer them for this tab.
    QSignalSpy shutting_down(tab, &AbstractTab::shutting_down);
    QSignalSpy abort(tab, &webengine::WebEngineTab::abort_questions);
    EXPECT_FALSE(tab->pending_removal());
    tab->private_api().shutdown();
    EXPECT_EQ(shutting_down.size(), 1);
    EXPECT_EQ(abort.size(), 1);
    EXPECT_TRUE(tab->pending_removal());
    // The page has its own flag, so that dialogs it asks for can be turned down while the tab is
    // going away.
    EXPECT_TRUE(tab->page()->is_shutting_down());
}

TEST_F(WebEngineTabTest, LoadStartAbortsQuestionsAndResetsNetrc)
{
    QSignalSpy abort(tab, &webengine::WebEngineTab::abort_questions);
    // Both flags are set to true first, so that the load has something to reset. They belong to
    // the page shown before and must not carry over to the next one.
    tab->data().netrc_used = true;
    tab->data().viewing_source = true;
    ASSERT_EQ(load(page("one.html")), true);
    // A load may abort questions more than once, so a minimum is checked and not an exact count.
    EXPECT_GE(abort.size(), 1);
    EXPECT_FALSE(tab->data().netrc_used);
    EXPECT_FALSE(tab->data().viewing_source);
}

TEST_F(WebEngineTabTest, OperationsNotOfferedYetSaySo)
{
    // The actions are stored as functions and run in the loop below, so that each error is caught
    // on its own and a failure names the row it belongs to.
    const struct
    {
        std::function<void()> action;
        QString error;
    } cases[] = {
        {[&] { tab->private_api().clear_ssl_errors(); },
         "Clearing certificate errors is not supported with QtWebEngine"},
        {[&] { tab->private_api().run_js_sync("1"); },
         "Running JavaScript synchronously is not supported with QtWebEngine"},
        {[&] { tab->private_api().toggle_inspector(browsertab::InspectorPosition::right); },
         "The developer tools are not available yet"},
        {[&] { tab->printing().check_preview_support(); },
         "Print previews are unsupported with QtWebEngine"},
        {[&] { tab->action().run_string("NoSuchAction"); },
         "NoSuchAction is not a valid web action!"},
    };
    for (const auto &c : cases) {
        try {
            c.action();
            // Reached when the action returned normally, which is a failure too: an operation that
            // does nothing must not look as if it had worked.
            ADD_FAILURE() << c.error.toStdString();
        } catch (const WebTabError &e) {
            EXPECT_EQ(e.text(), c.error);
        }
    }
    // These two do not throw: the missing network manager is reported as null, and printing to PDF
    // is supported even though previews are not.
    EXPECT_EQ(tab->private_api().networkaccessmanager(), nullptr);
    EXPECT_NO_THROW(tab->printing().check_pdf_support());
}

TEST_F(WebEngineTabTest, WebActionsByName)
{
    ASSERT_EQ(load(page("one.html")), true);
    // The name is looked up among the engine's web actions. Reload starts a real load, so its end
    // is waited for before the URL is compared.
    ASSERT_EQ(browser_test::wait_for_load(tab, [&] { tab->action().run_string("Reload"); }), true);
    EXPECT_EQ(tab->url(), page("one.html"));
}

// ---------------------------------------------------------------- search and audio

TEST_F(WebEngineTabTest, SearchFindsAndIgnoresDuplicates)
{
    ASSERT_EQ(load(page("one.html")), true);
    // The `finished` signal comes for a search without a match as well, so its count tells when a
    // search is over, and the callback's value tells how it ended.
    QSignalSpy finished(&tab->search(), &browsertab::AbstractSearch::finished);
    QSignalSpy cleared(&tab->search(), &browsertab::AbstractSearch::cleared);
    QVector<bool> results;
    tab->search().search("NEEDLE", usertypes::IgnoreCase::smart, false, true,
                         [&](bool found) { results << found; });
    ASSERT_TRUE(test::wait_until([&] { return finished.size() == 1; }));
    EXPECT_EQ(results, QVector<bool>{false});  // an uppercase text is case-sensitive

    tab->search().search("needle", usertypes::IgnoreCase::smart, false, true,
                         [&](bool found) { results << found; });
    ASSERT_TRUE(test::wait_until([&] { return finished.size() == 2; }));
    EXPECT_EQ(results.last(), true);
    EXPECT_EQ(tab->search().text(), std::optional<QString>("needle"));

    // The same text again while shown: nothing happens.
    tab->search().search("needle", usertypes::IgnoreCase::smart, false, true,
                         [&](bool found) { results << found; });
    // A repeated search should cause no signal, so there is nothing to wait for but a fixed time.
    // The count must still be 2 afterwards.
    QTest::qWait(300);
    EXPECT_EQ(finished.size(), 2);

    // Clearing ends the display, and with it the check for duplicates: the same text searched
    // again now runs and brings the third signal.
    tab->search().clear();
    EXPECT_EQ(cleared.size(), 1);
    EXPECT_FALSE(tab->search().search_displayed());
    tab->search().search("needle", usertypes::IgnoreCase::smart);
    EXPECT_TRUE(test::wait_until([&] { return finished.size() == 3; }));
}

// An error nobody caught in a callback the engine calls goes to the
// handling of unexpected errors; it never unwinds through the engine.
TEST_F(WebEngineTabTest, ErrorsEscapingEngineCallbacksAreUnexpectedErrors)
{
    ASSERT_EQ(load(page("one.html")), true);
    QStringList handled;
    // The handler is global to the program, so it is kept and put back. The one set here refers to
    // a local list and must not stay in place after the test.
    const UnexpectedErrorHandler saved = unexpected_error_handler();
    unexpected_error_handler() = [&handled](const QString &where, const std::exception &error) {
        handled << where + ": " + QString::fromUtf8(error.what());
    };
    // Each of the three kinds of callback throws its own text, so the list shows which ones
    // reached the handler and under which description.
    tab->run_js_async("1 + 1", [](const QVariant &) { throw std::runtime_error("result"); });
    tab->dump_async([](const QString &) { throw std::runtime_error("dump"); });
    tab->search().search("needle", usertypes::IgnoreCase::smart, false, true,
                         [](bool) { throw std::runtime_error("search"); });
    // The result is kept instead of asserted at once: a failing ASSERT leaves the function and
    // would skip the line that restores the handler.
    const bool all = test::wait_until([&] { return handled.size() == 3; });
    unexpected_error_handler() = saved;
    ASSERT_TRUE(all) << handled.join('\n').toStdString();
    // The three answers are independent and can come in any order, so they are sorted before the
    // comparison.
    handled.sort();
    EXPECT_EQ(handled, QStringList({"JavaScript result: result", "page dump: dump",
                                    "search result: search"}));
}

TEST_F(WebEngineTabTest, MutingByHandWinsOverTheSetting)
{
    ASSERT_EQ(load(page("one.html")), true);
    QSignalSpy muted(&tab->audio(), &browsertab::AbstractAudio::muted_changed);
    config::instance().set_obj("content.mute", true);
    EXPECT_TRUE(tab->audio().is_muted());
    // The second argument marks this as a choice made by hand. From then on the option no longer
    // decides for this tab.
    tab->audio().set_muted(false, true);
    EXPECT_FALSE(tab->audio().is_muted());
    // The option is switched off and on again, because setting it to the value it already has
    // might not count as a change. The tab must stay unmuted through both.
    config::instance().set_obj("content.mute", false);
    config::instance().set_obj("content.mute", true);
    EXPECT_FALSE(tab->audio().is_muted());
    EXPECT_FALSE(muted.isEmpty());
    EXPECT_FALSE(tab->audio().is_recently_audible());
}

TEST_F(WebEngineTabTest, ScrollingIsTracked)
{
    ASSERT_EQ(load(page("long.html")), true);
    browsertab::AbstractScroller &scroller = tab->scroller();
    EXPECT_TRUE(scroller.at_top());
    QSignalSpy perc(&scroller, &browsertab::AbstractScroller::perc_changed);
    // An empty first value leaves the horizontal position alone. Scrolling happens in the page and
    // the new position is reported back later, so each step is followed by a wait and not by a
    // direct check.
    scroller.to_perc(std::nullopt, 100);
    ASSERT_TRUE(test::wait_until([&] { return scroller.pos_perc().second == 100; }))
        << scroller.pos_perc().second;
    EXPECT_TRUE(scroller.at_bottom());
    EXPECT_FALSE(scroller.at_top());
    EXPECT_FALSE(perc.isEmpty());
    // The signal carries the horizontal and the vertical percentage in this order, so index 1 is
    // the vertical one.
    EXPECT_EQ(perc.last().at(1), 100);

    scroller.to_point(QPoint(0, 0));
    ASSERT_TRUE(test::wait_until([&] { return scroller.at_top(); }));
    EXPECT_EQ(scroller.pos_perc(), qMakePair(0, 0));
    // delta() is relative, in pixels. It starts from the top here, so the position must become
    // exactly 250.
    scroller.delta(0, 250);
    ASSERT_TRUE(test::wait_until([&] { return scroller.pos_px().y() == 250; }))
        << scroller.pos_px().y();
    scroller.top();
    ASSERT_TRUE(test::wait_until([&] { return scroller.at_top(); }));
}

TEST(BrowserTabScroller, PercentagesRoundHalfToEven)
{
    // The second argument is the length that can be scrolled. It is 0 for a page that fits its
    // view, and the result is then 0 with no division.
    EXPECT_EQ(webengine::WebEngineScroller::percentage(10, 0), 0);
    // 5 of 1000 is 0.5 percent. A half goes to the even neighbour: 0.5 becomes 0, and 1.5 and 2.5
    // both become 2, while ordinary rounding would give 1, 2 and 3.
    EXPECT_EQ(webengine::WebEngineScroller::percentage(5, 1000), 0);   // 0.5
    EXPECT_EQ(webengine::WebEngineScroller::percentage(15, 1000), 2);  // 1.5
    EXPECT_EQ(webengine::WebEngineScroller::percentage(25, 1000), 2);  // 2.5
    // 1200 of 1000 would be 120 percent. A position past the end is limited to 100.
    EXPECT_EQ(webengine::WebEngineScroller::percentage(1200, 1000), 100);
}

// ---------------------------------------------------------------- source view

TEST_F(WebEngineTabTest, HighlightedSourceOpensInANewRelatedTab)
{
    const QUrl url = page("source.html");
    ASSERT_EQ(load(url), true);
    tab->action().show_source(true);
    ASSERT_TRUE(test::wait_until([&] { return browser->tabs.size() == 2; }));
    // The list of opened tabs records how each was asked for: in the foreground and related to the
    // tab whose source it shows.
    EXPECT_FALSE(browser->opened.last().background);
    EXPECT_TRUE(browser->opened.last().related);
    AbstractTab *source_tab = browser->tabs.last();
    ASSERT_TRUE(
        test::wait_until([&] { return source_tab->load_status() == LoadStatus::success; }, 15000));
    // A load resets this flag, as a test above shows. It must therefore be true after the source
    // page has loaded, not just when the tab is made.
    EXPECT_TRUE(source_tab->data().viewing_source);

    const QString html = wait_for_text(source_tab, false, "class=\"linenos\"");
    EXPECT_TRUE(html.contains("<span style=\"color: #")) << html.left(2000).toStdString();
    EXPECT_TRUE(html.contains("class=\"linenos\""));
    // The page's own markup has to be escaped, or the engine would render the heading instead of
    // showing its source. The colour spans around it are real markup.
    EXPECT_TRUE(html.contains("&lt;h1</span>")) << html.left(2000).toStdString();

    // Read as plain text, the escapes are undone and the spans disappear, so the original line
    // must come back unbroken.
    const QString text = wait_for_text(source_tab, true, "<h1 id=\"top\">");
    EXPECT_TRUE(text.contains("<h1 id=\"top\">Highlighted source</h1>")) << text.toStdString();

    // The view shows the highlighted text: coloured pixels, not only the
    // page background and grey text. Painting follows the load a little
    // later.
    QImage image;
    // Reads the image that the wait below fills in. Every second row is enough to hit text. Grey
    // has hardly any saturation, and very dark pixels can have a high one by chance, so both
    // saturation and brightness must pass their limits, on a scale up to 255.
    const auto coloured = [&image] {
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor color = image.pixelColor(x, y);
                if (color.hsvSaturation() > 100 && color.value() > 80)
                    return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(test::wait_until(
        [&] {
            // A failed grab gives an empty image with no rows, so coloured() returns false and the
            // next poll tries again.
            image = source_tab->grab_pixmap().value_or(QPixmap()).toImage();
            return coloured();
        },
        10000));
}

TEST_F(WebEngineTabTest, PlainSourceUsesTheEnginesView)
{
    ASSERT_EQ(load(page("one.html")), true);
    // The engine opens its view-source page through a new window request.
    tab->action().show_source(false);
    ASSERT_TRUE(test::wait_until([&] { return browser->tabs.size() == 2; }));
    AbstractTab *source_tab = browser->tabs.last();
    // The tab exists before its page has an address, so the scheme is waited for separately from
    // the number of tabs.
    ASSERT_TRUE(test::wait_until([&] { return source_tab->url().scheme() == "view-source"; }))
        << source_tab->url().toString().toStdString();
}

// ---------------------------------------------------------------- renderer and windows

TEST_F(WebEngineTabTest, KilledRendererIsReported)
{
    ASSERT_EQ(load(page("one.html")), true);
    const std::optional<qint64> pid = tab->renderer_process_pid();
    // The pid is optional, as a tab may have no renderer. It has to be present before it is
    // dereferenced for kill().
    ASSERT_TRUE(pid);
    // The spy comes before the kill, because the signal is sent as soon as the engine notices that
    // the process is gone.
    QSignalSpy terminated(tab, &AbstractTab::renderer_process_terminated);
    ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGKILL), 0);
    ASSERT_TRUE(test::wait_until([&] { return !terminated.isEmpty(); }, 10000));
    EXPECT_EQ(terminated.first().at(0).value<browsertab::TerminationStatus>(),
              browsertab::TerminationStatus::killed);
    // The second value is the signal's own number, 9 for SIGKILL, which the status beside it sorts
    // as killed and not as a crash.
    EXPECT_EQ(terminated.first().at(1), 9);
}

TEST_F(WebEngineTabTest, WindowOpenedByThePageBecomesATab)
{
    ASSERT_EQ(load(page("one.html")), true);
    // The script runs without a user's gesture, and the engine would refuse its window.open
    // without this attribute. It is set after the load, since a load applies the configured values
    // to the tab's settings.
    tab->view()->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    // The trailing 1 makes the script's result a plain number instead of the window object that
    // window.open returns.
    run_js(QString("window.open('%1'); 1").arg(page("two.html").toString()));
    ASSERT_TRUE(test::wait_until([&] { return browser->tabs.size() == 2; }));
    // window.open asks for a foreground tab, which it gets while
    // tabs.background is set (the default).
    EXPECT_FALSE(browser->opened.last().background);
    AbstractTab *opened = browser->tabs.last();
    // The new tab is created first and gets its URL later, so the address is polled.
    ASSERT_TRUE(test::wait_until([&] { return opened->url() == page("two.html"); }, 15000))
        << opened->url().toString().toStdString();
}

}  // namespace tarn::test_webenginetab
