// :hint in a real window: labels over a real page, typed keys going through
// the window's mode manager, and the actions on the chosen element.

#include "browser/hints.h"
#include "keyinput/modeman.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/statusbar/bar.h"
#include "mainwindow/statusbar/command.h"
#include "mainwindow/statusbar/textbase.h"
#include "mainwindow/tabbedbrowser_fixture.h"
#include "misc/sql.h"
#include "support/databases.h"
#include "support/messages.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QSqlRecord>

#include <gtest/gtest.h>

namespace tarn::test_hintmanager {

using browsertab::AbstractTab;
using usertypes::KeyMode;

// Starts hint runs with :hint, feeds keys to the window's mode manager and checks the labels, the
// mode and the effect on the page. The elements are looked up asynchronously: a run first has a
// context without an overlay, and hint mode begins once labels are there, which wait_hinting()
// waits for. Keys are handled synchronously after that, so mode, labels and clipboard can be
// compared directly, while page loads, scripts and downloads need a wait. When a run ends, the
// manager's context is null again.
class HintManagerTest : public tabbedbrowser_fixture::TabbedBrowserTest
{
protected:
    void TearDown() override
    {
        // Several tests, such as the rapid ones, finish while hint mode is still active. The mode
        // is left while the window and its mode manager still exist, before the base class tears
        // down.
        modeman::ModeManager &modes = modeman::instance(window->win_id());
        if (modes.mode() != KeyMode::normal)
            modes.leave(modes.mode());
        TabbedBrowserTest::TearDown();
    }

    hints::HintManager &manager() const
    {
        return *modeman::instance(window->win_id()).hintmanager();
    }

    KeyMode mode() const { return modeman::instance(window->win_id()).mode(); }

    bool wait_hinting()
    {
        // The labels exist by the time the mode changes, so tests read shown_labels() right after
        // this returns.
        return test::wait_until([&] { return mode() == KeyMode::hint; }, 15000);
    }

    // The hint strings of the labels shown, in element order.
    QStringList shown_labels() const
    {
        QStringList result;
        const hints::HintContext *context = manager().context();
        // Outside a hint run there is no context, which gives an empty list instead of a null
        // access.
        if (!context)
            return result;
        for (const hints::HintLabel &label : context->all_labels) {
            // Labels that the typed keys rule out stay in the list but are hidden. Joining both
            // parts gives the full hint whatever has been typed: for "yy" after one key, "y" +
            // "y".
            if (label.widget->isVisible())
                result << label.typed + label.rest;
        }
        return result;
    }

    // Types the keys through the window's mode manager.
    void type(const QString &keys)
    {
        for (const QChar key : keys) {
            // Handles letters and digits only, by their distance from '0' or 'a': "d" becomes
            // Key_A + 3, "1" becomes Key_0 + 1. Other characters would give a meaningless key
            // code; use press() for special keys.
            const int code = key.isDigit() ? Qt::Key_0 + (key.unicode() - '0')
                                           : Qt::Key_A + (key.toLower().unicode() - 'a');
            QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString(key));
            // The event goes straight to the mode manager, independent of keyboard focus, and has
            // been handled when the call returns.
            modeman::instance(window->win_id()).handle_event(&press);
        }
    }

    void press(Qt::Key key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        modeman::instance(window->win_id()).handle_event(&event);
    }

    static QString clipboard_text() { return QGuiApplication::clipboard()->text(); }
};

TEST_F(HintManagerTest, TypingALabelFollowsTheLink)
{
    AbstractTab *tab = open("hints.html");
    // Records the scroller's jump signal, which has to come when the link is followed and not when
    // the labels appear.
    QSignalSpy jumps(&tab->scroller(), &browsertab::AbstractScroller::before_jump_requested);
    run("hint");
    ASSERT_TRUE(wait_hinting());
    EXPECT_EQ(shown_labels(), (QStringList{"a", "s", "d"}));
    EXPECT_TRUE(jumps.isEmpty());
    type("s");
    // The position before following is kept as the mark "'".
    EXPECT_EQ(jumps.size(), 1);
    // The run ends within the key press; only the page load that follows has to be waited for.
    EXPECT_EQ(mode(), KeyMode::normal);
    EXPECT_EQ(manager().context(), nullptr);
    EXPECT_TRUE(test::wait_until([&] { return tab->url().path() == "/data/three.html"; }, 15000))
        << tab->url().toString().toStdString();
}

// Keys typed while the page still looks for the elements are kept and
// handled as typed once the labels are shown: letters, number-mode filter
// text and labels alike.
TEST_F(HintManagerTest, KeysTypedBeforeTheLabelsAreShownAreKept)
{
    // The labels are a, s, d or 0, 1, 2 in page order, so both "s" and "1" mean the second link.
    // "th" is filter text that leaves that same link as the only match.
    const struct
    {
        QString command;
        QString keys;
        QString path;
    } cases[] = {
        {"hint", "s", "/data/three.html"},
        {"hint --mode number links", "th", "/data/three.html"},
        {"hint --mode number links", "1", "/data/three.html"},
    };
    for (const auto &c : cases) {
        AbstractTab *tab = open("hints.html");
        run(c.command);
        // The context exists as soon as :hint has run, while the overlay comes with the labels. If
        // it were already there, the keys below would no longer be typed early and the test would
        // check nothing new.
        ASSERT_EQ(manager().context()->overlay, nullptr) << "the elements came at once";
        type(c.keys);
        // Typing during the search does not enter hint mode; the keys are just stored for later.
        EXPECT_EQ(mode(), KeyMode::normal);
        EXPECT_TRUE(test::wait_until([&] { return tab->url().path() == c.path; }, 15000))
            << c.command.toStdString() << " " << c.keys.toStdString() << ": "
            << tab->url().toString().toStdString();
        EXPECT_EQ(mode(), KeyMode::normal);
        EXPECT_EQ(manager().context(), nullptr);
    }
}

// The key that leaves hint mode ends the search too, with the keys kept so
// far: no labels come, and the next keys are normal-mode keys again.
TEST_F(HintManagerTest, LeavingKeyWhileSearchingEndsTheRun)
{
    AbstractTab *tab = open("hints.html");
    run("hint");
    type("s");
    // Ends the run with an "s" still stored, which would follow the second link if it were handled
    // after all.
    press(Qt::Key_Escape);
    EXPECT_EQ(manager().context(), nullptr);
    // A later lookup in the same page answers after the one of :hint.
    bool answered = false;
    tab->elements().find_css(
        "a", [&answered](const QVector<browsertab::ElementPtr> &) { answered = true; },
        [](const Error &) {}, true);
    ASSERT_TRUE(test::wait_until([&] { return answered; }, 15000));
    EXPECT_EQ(mode(), KeyMode::normal);
    EXPECT_EQ(manager().context(), nullptr);
    // The stored key must not have been used: following it would have led to three.html.
    EXPECT_EQ(tab->url().path(), "/data/hints.html");
}

TEST_F(HintManagerTest, TabTargetOpensInBackground)
{
    open("hints.html");
    set("tabs.background", true);
    run("hint links tab");
    ASSERT_TRUE(wait_hinting());
    type("a");
    ASSERT_TRUE(test::wait_until([&] { return browser->widgets().size() == 2; }, 15000));
    // The first tab stays current, as tabs.background is on for this run.
    EXPECT_EQ(current_index(), 0);
    EXPECT_TRUE(test::wait_until(
        [&] { return browser->widgets().at(1)->url().path() == "/data/two.html"; }, 15000));
}

TEST_F(HintManagerTest, YankPutsTheUrlInTheClipboard)
{
    open("hints.html");
    test::MessageRecorder recorder;
    run("hint links yank");
    ASSERT_TRUE(wait_hinting());
    type("a");
    const QString url = page("two.html").toString();
    // Yanking happens within the key press, so the clipboard is compared without a wait.
    EXPECT_EQ(clipboard_text(), url);
    EXPECT_EQ(mode(), KeyMode::normal);
    EXPECT_TRUE(recorder.texts().contains("Yanked URL to clipboard: " + url))
        << recorder.texts().join('\n').toStdString();
}

TEST_F(HintManagerTest, AddHistoryRecordsTheChosenUrlWithoutTitle)
{
    test::TempHistory temp;
    open("hints.html");
    run("hint --add-history links yank");
    ASSERT_TRUE(wait_hinting());
    type("a");
    const QString url = page("two.html").toString(QUrl::FullyEncoded);
    EXPECT_EQ(clipboard_text(), url);
    // The row is read with SQL because contains_url() tells whether the URL is there, not which
    // title was stored with it.
    sql::Query query(QStringLiteral("SELECT title FROM History WHERE url = :url"));
    query.run({{QStringLiteral("url"), url}});
    ASSERT_TRUE(query.next());
    EXPECT_EQ(query.record().value(0).toString(), "");
    EXPECT_TRUE(temp.history->contains_url(url));
}

TEST_F(HintManagerTest, RapidYankAppendsAndReplacesTheMessage)
{
    open("hints.html");
    // Old content makes the difference visible: the first yank of a rapid run replaces it, and
    // later ones append to what the run has yanked.
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    // Called before the connection below is made, so that any message it sends out is not counted
    // among the two expected.
    message::global_bridge().flush();
    QVector<QPair<QString, QString>> shown;
    // Connected directly to get at the `replace` argument, which decides whether a message takes
    // the place of an earlier one.
    const auto connection = QObject::connect(
        &message::global_bridge(), &message::GlobalMessageBridge::show_message,
        [&shown](usertypes::MessageLevel, const QString &text, const QString &replace, bool) {
            shown.append({text, replace});
        });
    run("hint links yank --rapid");
    ASSERT_TRUE(wait_hinting());
    type("a");
    EXPECT_EQ(mode(), KeyMode::hint);
    EXPECT_EQ(shown_labels(), (QStringList{"a", "s", "d"}));
    type("s");
    QObject::disconnect(connection);
    const QString u1 = page("two.html").toString();
    const QString u2 = page("three.html").toString();
    // The clipboard collects both URLs, one per line, while each message names just the URL yanked
    // last.
    EXPECT_EQ(clipboard_text(), u1 + "\n" + u2);
    EXPECT_EQ(mode(), KeyMode::hint);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.at(0).second, "rapid-hints");
    EXPECT_EQ(shown.at(1), qMakePair("Yanked URL to clipboard: " + u2, QString("rapid-hints")));
}

TEST_F(HintManagerTest, RapidDownloadSavesEachLinkWithoutAsking)
{
    QTemporaryDir dir;
    set("downloads.location.directory", dir.path());
    set("downloads.location.prompt", true);
    open("hints.html");
    run("hint links download --rapid");
    ASSERT_TRUE(wait_hinting());
    // The second label is typed straight after the first, without waiting for the first download:
    // a rapid run keeps its labels and takes further keys at once.
    type("a");
    type("s");
    EXPECT_EQ(mode(), KeyMode::hint);
    // Both links arrive in the download directory; rapid mode asked nothing.
    for (const QString name : {QStringLiteral("two.html"), QStringLiteral("three.html")}) {
        QFile source(test::source_path(QStringLiteral("tests/browser/data/") + name));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray expected = source.readAll();
        QFile saved(dir.filePath(name));
        // Waits until the saved file has the full size of the fixture, so the comparison below
        // does not read a partly written file.
        EXPECT_TRUE(test::wait_until([&] { return saved.exists() && saved.size() == expected.size(); },
                                     15000))
            << name.toStdString();
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), expected);
    }
}

TEST_F(HintManagerTest, DownloadCarriesTheSessionsCookies)
{
    QTemporaryDir dir;
    set("downloads.location.directory", dir.path());
    set("downloads.location.prompt", false);
    add_cookie_routes();
    // The cookie has to be in the profile before the link is chosen, since the server gives out
    // the linked file only to a member.
    load_cookie(browser, QStringLiteral("member=yes"));
    QUrl links = server->url(QStringLiteral("/html"));
    // The markup is percent-encoded because it travels inside a query; its spaces, quotes and
    // angle brackets would not survive there as they are. The page served from it has one link,
    // hence the label "a".
    links.setQuery(QStringLiteral("body=") +
                   QString::fromUtf8(QUrl::toPercentEncoding("<a href='/members/linked.bin'>behind the login</a>")));
    AbstractTab *tab = browser->tabopen(links, std::optional<bool>(false));
    ASSERT_TRUE(wait_loaded(tab));
    run("hint links download");
    ASSERT_TRUE(wait_hinting());
    type("a");
    QByteArray saved;
    EXPECT_TRUE(test::wait_until(
        [&] {
            QFile file(dir.filePath(QStringLiteral("linked.bin")));
            // The file is opened anew on every poll, as it may not exist yet or may still be
            // growing. The last content read is kept for the check below.
            saved = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            return saved.contains("</html>");
        },
        15000))
        << QDir(dir.path()).entryList(QDir::Files).join(' ').toStdString();
    EXPECT_TRUE(saved.contains("members only: /members/linked.bin")) << saved.toStdString();
}

TEST_F(HintManagerTest, DownloadWithoutLinkIsAHintingError)
{
    open("autofocus.html");
    test::MessageRecorder recorder;
    // Hinting inputs selects a form field, which has no link address to download. The error
    // therefore comes after the label is chosen and not when :hint runs.
    run("hint inputs download");
    ASSERT_TRUE(wait_hinting());
    type("a");
    EXPECT_TRUE(test::wait_until(
        [&] { return recorder.texts().contains("No suitable link found for this element."); }, 15000))
        << recorder.texts().join('\n').toStdString();
}

TEST_F(HintManagerTest, NoElementsStaysInNormalMode)
{
    open("one.html");
    test::MessageRecorder recorder;
    run("hint");
    // The message marks the end of the lookup; before it, normal mode would prove nothing, as the
    // mode does not change until elements are found.
    ASSERT_TRUE(test::wait_until(
        [&] { return recorder.texts().contains("No elements found."); }, 15000));
    EXPECT_EQ(mode(), KeyMode::normal);
    EXPECT_EQ(manager().context(), nullptr);
}

// The page's URL goes to the command as one word: what it holds can never
// add commands or break the splitting of the user's arguments.
TEST_F(HintManagerTest, RunGivesTheUrlAsOneWord)
{
    open("hints.html");
    test::MessageRecorder recorder;
    run("hint links run message-info {hint-url}");
    ASSERT_TRUE(wait_hinting());
    // The third link's address contains ";;", ":quit" and quotes, characters that would separate
    // commands or words if the address were pasted into the command line before splitting.
    type("d");
    const QString url = page("one.html").toString() + "?q=a;;:quit%20'x'%20%22y%22";
    // Exactly one message with the complete URL shows that it was not split.
    EXPECT_EQ(recorder.texts(usertypes::MessageLevel::info), QStringList{url});
    EXPECT_EQ(mode(), KeyMode::normal);
    // A :quit taken from the URL would have closed the window.
    EXPECT_TRUE(window->isVisible());
}

// Number mode: letters filter by the element text and the rest is
// renumbered; one match left follows it.
TEST_F(HintManagerTest, NumberModeFiltersAndRenumbers)
{
    AbstractTab *tab = open("hints.html");
    run("hint --mode number links");
    ASSERT_TRUE(wait_hinting());
    EXPECT_EQ(shown_labels(), (QStringList{"0", "1", "2"}));
    // Two of the three link texts match "t". They are numbered from 0 again, so a number seen
    // before filtering may now belong to another link.
    type("t");
    EXPECT_EQ(shown_labels(), (QStringList{"0", "1"}));
    // The context's own list is renumbered along with the widgets; typed digits are matched
    // against hints that are really shown.
    EXPECT_EQ(manager().context()->strings, (QStringList{"0", "1"}));
    type("h");
    // The second letter leaves a single match, which is followed without a number or a further
    // key.
    EXPECT_EQ(mode(), KeyMode::normal);
    EXPECT_TRUE(test::wait_until([&] { return tab->url().path() == "/data/three.html"; }, 15000))
        << tab->url().toString().toStdString();
}

// Rapid number mode: a filter that leaves one element acts on it once, and
// the run goes on with that element labelled again.
TEST_F(HintManagerTest, RapidNumberModeActsOnTheOnlyMatchOnce)
{
    AbstractTab *tab = open("hints.html");
    run("hint --rapid --mode number links hover");
    ASSERT_TRUE(wait_hinting());
    type("th");
    EXPECT_EQ(mode(), KeyMode::hint);
    // After the action the filter does not end the run: the remaining link is shown again,
    // numbered 0.
    EXPECT_EQ(shown_labels(), QStringList{"0"});
    // Shared with the script callback, which may be called after a wait has given up and so must
    // not refer to a local variable.
    const auto seen = std::make_shared<std::optional<QVariant>>();
    EXPECT_TRUE(test::wait_until(
        [&] {
            // Cleared for every poll, so that the inner wait gets a new answer and does not reuse
            // the one before.
            seen->reset();
            tab->run_js_async(
                "window.seen.join(',')", [seen](const QVariant &value) { *seen = value; },
                usertypes::JsWorld::main);
            return test::wait_until([&] { return seen->has_value(); }, 5000) &&
                   seen->value().toString() == "over second";
        },
        15000))
        << (seen->has_value() ? seen->value().toString().toStdString() : "no answer");
}

// Backspace takes back the last filter letter; the labels come back and are
// numbered again. A key bound in hint mode wins over the labels: Escape
// leaves, and leaving removes the labels.
TEST_F(HintManagerTest, BackspaceAndBoundKeys)
{
    open("hints.html");
    run("hint --mode number links");
    ASSERT_TRUE(wait_hinting());
    type("t");
    EXPECT_EQ(shown_labels(), (QStringList{"0", "1"}));
    press(Qt::Key_Backspace);
    EXPECT_EQ(shown_labels(), (QStringList{"0", "1", "2"}));
    EXPECT_EQ(mode(), KeyMode::hint);
    // A QPointer turns null when its widget is deleted, so the check at the end can accept an
    // overlay that is already gone as well as one that is hidden and still awaiting deletion.
    const QPointer<QWidget> overlay = manager().context()->overlay;
    ASSERT_FALSE(overlay.isNull());
    press(Qt::Key_Escape);
    EXPECT_EQ(mode(), KeyMode::normal);
    EXPECT_EQ(manager().context(), nullptr);
    EXPECT_TRUE(overlay.isNull() || !overlay->isVisible());
}

TEST_F(HintManagerTest, FilterMatchingNothingLeavesHintMode)
{
    open("hints.html");
    run("hint --mode number links");
    ASSERT_TRUE(wait_hinting());
    // No link text matches "q". The run ends instead of staying in hint mode with nothing left to
    // choose.
    type("q");
    EXPECT_EQ(mode(), KeyMode::normal);
    EXPECT_EQ(manager().context(), nullptr);
}

TEST_F(HintManagerTest, WordModeFallsBackToLettersWithoutEnoughWords)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("words");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One word for three links is too few, which forces the fallback.
    file.write("ab\n");
    file.close();
    set("hints.dictionary", path);
    open("hints_short.html");
    test::MessageRecorder recorder;
    run("hint --mode word links");
    ASSERT_TRUE(wait_hinting());
    // The shortage is reported as an error, yet the run goes on with ordinary letter labels.
    EXPECT_EQ(recorder.texts(usertypes::MessageLevel::error),
              QStringList{"Not enough words in the dictionary."});
    EXPECT_EQ(shown_labels(), (QStringList{"a", "s", "d"}));
    // With enough words, links without a word of their own get one of them.
    modeman::instance(window->win_id()).leave(KeyMode::hint);
    QFile more(path);
    ASSERT_TRUE(more.open(QIODevice::WriteOnly));
    more.write("ab\ncd\nef\n");
    more.close();
    set("hints.dictionary", dir.filePath("other"));
    // The option already names this file; it has to exist by the time :hint runs, not when the
    // option is set.
    QFile::copy(path, dir.filePath("other"));
    run("hint --mode word links");
    ASSERT_TRUE(wait_hinting());
    // The dictionary words come in no particular order.
    const QStringList labels = shown_labels();
    // The third link supplies its own word, "three". The other two take different words from the
    // dictionary, so the test checks membership and inequality instead of fixed labels.
    ASSERT_EQ(labels.size(), 3);
    EXPECT_EQ(labels.at(2), "three");
    EXPECT_NE(labels.at(0), labels.at(1));
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE((QStringList{"ab", "cd", "ef"}).contains(labels.at(i))) << labels.at(i).toStdString();
}

TEST_F(HintManagerTest, WordModeUsesTheElementWords)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("words");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ab\ncd\nef\n");
    file.close();
    set("hints.dictionary", path);
    open("hints.html");
    run("hint --mode word links");
    ASSERT_TRUE(wait_hinting());
    // "Second page" and "Third page" give no 5-7 letter first runs except
    // "second"; the others come from the dictionary.
    const QStringList labels = shown_labels();
    ASSERT_EQ(labels.size(), 3);
    // "second" comes from the link's own text, six letters long, and so does not depend on the
    // dictionary's order.
    EXPECT_EQ(labels.at(0), "second");
}

TEST_F(HintManagerTest, HintFollow)
{
    open("hints.html");
    set("hints.auto_follow", QString("never"));
    EXPECT_EQ(run_error("hint-follow"),
              "hint-follow: This command is only allowed in hint mode, not normal.");
    // With auto_follow set to "never", selecting a label does not act on it, so hint-follow can be
    // tested on its own.
    run("hint links yank");
    ASSERT_TRUE(wait_hinting());
    // Nothing has been typed or selected yet, so there is no hint to follow. The three refusals
    // leave the run active for the steps below.
    EXPECT_EQ(run_error("hint-follow"), "No hint to follow");
    EXPECT_EQ(run_error("hint-follow --select"), "Can't use --select without hint.");
    EXPECT_EQ(run_error("hint-follow x"), "No hint x!");
    // Narrows the labels to the one named and stays in hint mode.
    run("hint-follow --select s");
    EXPECT_EQ(shown_labels(), QStringList{"s"});
    EXPECT_EQ(mode(), KeyMode::hint);
    // Without an argument it follows the hint selected just before, the second link.
    run("hint-follow");
    EXPECT_EQ(mode(), KeyMode::normal);
    EXPECT_EQ(clipboard_text(), page("three.html").toString());
}

TEST_F(HintManagerTest, FirstActsAtOnce)
{
    AbstractTab *tab = open("hints.html");
    // No key is typed and wait_hinting() is not used: the first element found is acted on, and the
    // run is over.
    run("hint --first links current");
    EXPECT_TRUE(test::wait_until([&] { return tab->url().path() == "/data/two.html"; }, 15000))
        << tab->url().toString().toStdString();
    EXPECT_EQ(mode(), KeyMode::normal);
    EXPECT_EQ(manager().context(), nullptr);
}

TEST_F(HintManagerTest, HoverAndRightClick)
{
    AbstractTab *tab = open("hints.html");
    // Reads the list of events that the page's own script collects, hence the main script world.
    // It returns an empty string if no answer comes in time. The result is shared with the
    // callback, which may outlive the call.
    const auto seen = [tab] {
        auto result = std::make_shared<std::optional<QVariant>>();
        tab->run_js_async(
            "window.seen.join(',')", [result](const QVariant &value) { *result = value; },
            usertypes::JsWorld::main);
        test::wait_until([&] { return result->has_value(); }, 15000);
        return result->value_or(QVariant()).toString();
    };
    run("hint links hover");
    ASSERT_TRUE(wait_hinting());
    type("s");
    // The mouse event reaches the page some time after the key, so the list is read repeatedly
    // until the entry appears.
    EXPECT_TRUE(test::wait_until([&] { return seen().contains("over second"); }, 15000))
        << seen().toStdString();
    run("hint links right-click");
    ASSERT_TRUE(wait_hinting());
    type("d");
    EXPECT_TRUE(test::wait_until([&] { return seen().contains("menu tricky"); }, 15000))
        << seen().toStdString();
    // Neither hovering nor right-clicking follows a link, so the page is still the same one.
    EXPECT_EQ(tab->url().path(), "/data/hints.html");
}

TEST_F(HintManagerTest, DeleteRemovesTheElement)
{
    AbstractTab *tab = open("hints.html");
    run("hint links delete");
    ASSERT_TRUE(wait_hinting());
    type("s");
    EXPECT_EQ(mode(), KeyMode::normal);
    const auto gone = std::make_shared<std::optional<QVariant>>();
    ASSERT_TRUE(test::wait_until(
        [&] {
            tab->run_js_async(
                "document.getElementById('second') === null",
                [gone](const QVariant &value) { *gone = value; }, usertypes::JsWorld::main);
            // `gone` keeps the latest answer, so a poll may see the one from the poll before. That
            // does no harm: only true ends the wait, and an element once removed stays removed.
            return test::wait_until([&] { return gone->has_value(); }, 5000) &&
                   gone->value().toBool();
        },
        15000));
}

// Elements that arrive after another tab became current make no labels.
TEST_F(HintManagerTest, ElementsForATabNoLongerCurrentAreDropped)
{
    AbstractTab *first = open("hints.html");
    // Opened in the background, so that the first tab is still the current one when :hint runs.
    open("hints.html", true);
    run("hint links");
    // Switches right after the command, before the event loop can deliver the elements.
    browser->widget()->setCurrentIndex(1);
    // A later lookup in the same page answers after the one of :hint.
    bool answered = false;
    first->elements().find_css(
        "a", [&answered](const QVector<browsertab::ElementPtr> &) { answered = true; },
        [](const Error &) {}, true);
    ASSERT_TRUE(test::wait_until([&] { return answered; }, 15000));
    EXPECT_EQ(mode(), KeyMode::normal);
    EXPECT_EQ(manager().context(), nullptr);
}

TEST_F(HintManagerTest, LabelTextsFollowTheOptions)
{
    open("hints.html");
    set("hints.uppercase", true);
    set("colors.hints.match.fg", QString("#00ff00"));
    set("hints.auto_follow", QString("never"));
    set("hints.chars", QString("xy"));
    run("hint links");
    ASSERT_TRUE(wait_hinting());
    const hints::HintContext *context = manager().context();
    ASSERT_NE(context, nullptr);
    // Two characters cannot give three links one letter each, so one gets the short "x" and the
    // others two letters. The stored strings stay lower case; hints.uppercase changes just the
    // text on the labels.
    EXPECT_EQ(context->strings, (QStringList{"x", "yy", "yx"}));
    EXPECT_EQ(context->all_labels.at(1).widget->text(), "YY");
    // Rules out "x" and leaves two candidates. With auto_follow off the run continues, so
    // `context` may still be used below.
    type("y");
    EXPECT_EQ(shown_labels(), (QStringList{"yy", "yx"}));
    // The part already typed is set in the match colour, the rest is plain.
    EXPECT_EQ(context->all_labels.at(1).widget->text(), "<font color=\"#00ff00\">Y</font>Y");
    EXPECT_FALSE(context->all_labels.at(0).widget->isVisible());
    // Labels sit at their element's top-left corner.
    EXPECT_EQ(context->all_labels.at(1).widget->pos(), QPoint(0, 100));
}

// fill presets the command line of a real main window.
TEST_F(HintManagerTest, FillPresetsTheCommandLine)
{
    MainWindow main_window;
    main_window.resize(800, 600);
    main_window.show();
    const int win_id = main_window.win_id();
    AbstractTab *tab = tabbed_browser_of(win_id)->tabopen(page("hints.html"));
    ASSERT_TRUE(wait_loaded(tab));
    modeman::ModeManager &modes = modeman::instance(win_id);
    commands::CommandRunner runner(win_id);
    // Fetched from the window's object registry by name, as the test needs the command line's text
    // and not just the mode.
    auto *command = objreg::get_as<statusbar::Command>(QStringLiteral("status-command"),
                                                       objreg::Options::in_window(win_id));
    ASSERT_NE(command, nullptr);

    runner.run("hint links fill :open -t {hint-url}");
    ASSERT_TRUE(test::wait_until([&] { return modes.mode() == KeyMode::hint; }, 15000));
    EXPECT_EQ(main_window.status()->txt()->text(), "Set hint in commandline...");
    // Kept as a named event because the same key press is sent again for the last run.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    modes.handle_event(&press);
    // The placeholder has been replaced by the chosen URL, and hint mode gives way to command mode
    // so that the user can go on editing.
    EXPECT_EQ(command->text(), ":open -t " + page("two.html").toString());
    EXPECT_EQ(modes.mode(), KeyMode::command);
    // The window has to be back in normal mode before the next :hint.
    modes.leave(KeyMode::command);

    test::MessageRecorder recorder;
    runner.run("hint --rapid links yank");
    ASSERT_TRUE(test::wait_until([&] { return modes.mode() == KeyMode::hint; }, 15000));
    EXPECT_EQ(main_window.status()->txt()->text(), "Yank hint to clipboard (rapid mode)...");
    modes.leave(KeyMode::hint);
    // Leaving the mode clears the prompt text from the status bar.
    EXPECT_EQ(main_window.status()->txt()->text(), "");

    runner.run("hint links fill open {hint-url}");
    ASSERT_TRUE(test::wait_until([&] { return modes.mode() == KeyMode::hint; }, 15000));
    modes.handle_event(&press);
    // The text has no leading colon, so it is not valid for the command line. This shows only once
    // a hint is chosen: an error is reported and the window ends up in normal mode, not command
    // mode.
    EXPECT_EQ(recorder.texts(usertypes::MessageLevel::error),
              QStringList{"Invalid command text 'open " + page("two.html").toString() + "'."});
    EXPECT_EQ(modes.mode(), KeyMode::normal);
}

TEST_F(HintManagerTest, Refusals)
{
    open("hints.html");
    // Wrong combinations are refused in both directions: targets that need arguments without any,
    // and a target that takes none with one. "spawn" appears twice: without arguments the missing
    // 'args' is reported, with them the missing :spawn command.
    const struct
    {
        QString command;
        QString error;
    } cases[] = {
        {"hint --rapid links fill :open {hint-url}",
         "Rapid hinting makes no sense with target fill!"},
        {"hint --rapid links delete", "Rapid hinting makes no sense with target delete!"},
        {"hint all spawn", "'args' is required with target userscript/spawn/run/fill."},
        {"hint all run", "'args' is required with target userscript/spawn/run/fill."},
        {"hint all tab x", "'args' is only allowed with target userscript/spawn/run/fill."},
        {"hint --mode foo all normal",
         "Invalid mode: Invalid value 'foo' - valid values: number, letter, word"},
        {"hint all spawn echo {hint-url}", "Hint target spawn needs :spawn, which is not there yet."},
        {"hint all userscript foo",
         "Hint target userscript needs the userscript runner, which is not there yet."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run_error(c.command), c.error) << c.command.toStdString();
        // A refused command must leave no hint run behind, or the next case would not start from
        // normal mode.
        EXPECT_EQ(mode(), KeyMode::normal) << c.command.toStdString();
    }
}

}  // namespace tarn::test_hintmanager
