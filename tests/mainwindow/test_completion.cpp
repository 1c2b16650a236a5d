// Completion in a real window: the words around the cursor, the function
// each argument gets, writing a selected item back, quick mode, and the
// history completion over a real database, typed with real key events.

#include "browser/browsertab.h"
#include "commands/command.h"
#include "commands/runners.h"
#include "completion/completer.h"
#include "completion/completioninfo.h"
#include "completion/completionwidget.h"
#include "completion/models/completionfuncs.h"
#include "completion/models/listcategory.h"
#include "config/config.h"
#include "config/configdata.h"
#include "config/keyconfig.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/statusbar/bar.h"
#include "mainwindow/statusbar/command.h"
#include "mainwindow/tabbedbrowser.h"
#include "mainwindow_testenv.h"
#include "misc/sql.h"
#include "support/databases.h"
#include "support/httpserver.h"
#include "support/testenv.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tarn::test_completion {

using completion::Completer;
using completion::CompletionView;

// What the completer gives a completion function in window `win_id`.
completion::CompletionInfo info_for(int win_id = 0)
{
    // Both pointers lead to the global config and key config, so options changed through set() are
    // what a completion function reads.
    completion::CompletionInfo info;
    info.config = &config::instance();
    info.keyconf = &config::key_instance();
    info.win_id = win_id;
    return info;
}

// Each test gets its own MainWindow. The completion functions, the command registry, the config
// and completion::sources() outlive a test, so what a test changes there must be undone: TearDown
// clears the config, while a test that sets a source has to reset it itself.
class CompletionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        mainwindow_test::init_environment();
        // A command whose argument completes to names with spaces, and one
        // that completes to a single name.
        completion::register_function("test_names", [](const QStringList &, const completion::CompletionInfo &) {
            // The function returns a bare new model and the caller takes it over, as model_rows()
            // does with a unique_ptr.
            auto *model = new completion::CompletionModel({30, 70, 0});
            model->add_category(new completion::ListCategory(
                "Names", {{"my session"}, {"it's"}, {"plain"}}));
            return model;
        });
        completion::register_function("test_single", [](const QStringList &, const completion::CompletionInfo &) {
            auto *model = new completion::CompletionModel({30, 70, 0});
            model->add_category(new completion::ListCategory("Single", {{"only"}}));
            return model;
        });
        // CompletionTabsTest inherits this method, so gtest runs it once for each of the two
        // suites, in one process when both are run together. The check keeps the command from
        // being added a second time.
        if (!commands::find("test-names")) {
            // Declared with an underscore, found and typed with a hyphen. Each completion()
            // belongs to the pos() before it: the first argument gets test_names, the second
            // test_single.
            commands::add_command(commands::Command::build(
                commands::declare("test_names", [](const commands::CommandCall &) {})
                    .pos("first", commands::ArgType::text())
                    .completion("test_names")
                    .pos("second", commands::ArgType::text())
                    .completion("test_single")));
        }
    }

    // A failed ASSERT here makes gtest skip the test body, so tests can use cmd, view and
    // completer without checking them. TearDown still runs.
    void SetUp() override
    {
        window = std::make_unique<MainWindow>();
        window->resize(800, 600);
        window->show();
        // Tests check the list's visibility and geometry and send key events, so the window has to
        // be on screen before any of them begins.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        cmd = window->status()->cmd();
        view = window->completion();
        completer = view->findChild<Completer *>();
        ASSERT_NE(completer, nullptr);
    }

    // The window goes first, while the options it was running with are still set; clear() then
    // drops whatever the test set, so the next window starts from the defaults. After reset() the
    // raw pointers cmd, view and completer dangle until the next SetUp.
    void TearDown() override
    {
        window.reset();
        config::instance().clear();
    }

    // Opens the command line with `text` and the cursor at `cursor` (the
    // end by default), and lets the completion follow.
    void enter(const QString &text, int cursor = -1)
    {
        cmd->set_cmd_text(text);
        // Position 0 is a real cursor position, so a negative number stands for "leave the cursor
        // where set_cmd_text() put it".
        if (cursor >= 0)
            cmd->setCursorPosition(cursor);
        settle();
    }

    // Handling one event can post another, so a single pass may stop short of the updated list;
    // five passes let such chains run out. This does not wait for time to pass: anything that
    // depends on a timer or on page loading needs test::wait_until() instead.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // No model and a model without categories both give an empty list, so an expected {} in the
    // tests covers either case.
    QStringList categories() const
    {
        QStringList names;
        if (const completion::CompletionModel *model = view->completion_model()) {
            for (const completion::Category *category : model->categories())
                names << category->name();
        }
        return names;
    }

    // Column 0 of every row of a category.
    QStringList rows(const QString &category) const
    {
        // The model is a two-level tree: top-level rows are the categories, their children the
        // items. A category that is not there gives the same empty list as one without rows, and
        // so does a view with no model.
        QStringList texts;
        const completion::CompletionModel *model = view->completion_model();
        for (int i = 0; model && i < model->rowCount(); ++i) {
            const QModelIndex parent = model->index(i, 0);
            if (parent.data().toString() != category)
                continue;
            for (int row = 0; row < model->rowCount(parent); ++row)
                texts << model->index(row, 0, parent).data().toString();
        }
        return texts;
    }

    static void set(const char *option, const QVariant &value)
    {
        config::instance().set_obj(option, value);
    }

    // Owns the widgets that the three pointers below refer to.
    std::unique_ptr<MainWindow> window;
    statusbar::Command *cmd = nullptr;
    CompletionView *view = nullptr;
    Completer *completer = nullptr;
};

TEST_F(CompletionTest, WordsAroundTheCursor)
{
    // Cursor positions count the leading colon. In ":open  foo", 6 lies between the two spaces, so
    // the center is empty and "foo" comes after. In ":test-names a b", 13 is just behind "a" (1 +
    // 10 + 1 + 1). In ":open foo", 3 is inside the command name, and the center is still the whole
    // word. The argument of :open takes the rest of the line, so "foo bar" stays in one piece,
    // while an unknown command is split at each space.
    const struct
    {
        const char *text;
        int cursor;  // -1: at the end
        QStringList before;
        const char *center;
        QStringList after;
    } cases[] = {
        {":", -1, {}, "", {}},
        {":o", -1, {}, "o", {}},
        {":open foo", -1, {"open"}, "foo", {}},
        {":open ", -1, {"open"}, "", {}},
        {":open -t foo", -1, {"open", "-t"}, "foo", {}},
        {":open  foo", 6, {"open"}, "", {"foo"}},
        {":open foo", 3, {}, "open", {"foo"}},
        {":open foo bar", -1, {"open"}, "foo bar", {}},
        {":test-names a b", 13, {"test-names"}, "a", {"b"}},
        {":test-names 'my s", -1, {"test-names"}, "'my s", {}},
        {":nothing here now", -1, {"nothing", "here"}, "now", {}},
    };
    // The window is reused, so each case starts from the text and completion state that the one
    // before it left behind.
    for (const auto &c : cases) {
        enter(c.text, c.cursor);
        const Completer::Division division = completer->partition();
        EXPECT_EQ(division.before, c.before) << c.text;
        EXPECT_EQ(division.center, c.center) << c.text;
        EXPECT_EQ(division.after, c.after) << c.text;
    }
}

TEST_F(CompletionTest, FunctionByCommandAndArgument)
{
    // A flag does not count as an argument: ":open -t " gets the same lists as ":open ". A word
    // starting with "-" gets no list, and neither does an unknown command or text that starts with
    // "/". ":test-names x " has its first argument complete, so the second one's function is
    // asked. The option set below also names history, but this test opens no TempHistory and
    // expects no History category.
    const struct
    {
        const char *text;
        int cursor;
        QStringList categories;
    } cases[] = {
        {":o", -1, {"Commands"}},
        {":open ", -1, {"Search engines", "Filesystem"}},
        {":open -t ", -1, {"Search engines", "Filesystem"}},
        {":open -", -1, {}},
        {":open -- x", -1, {}},
        {":nothing ", -1, {}},
        {":open foo", 3, {"Commands"}},
        {":test-names ", -1, {"Names"}},
        {":test-names x ", -1, {"Single"}},
        {"/searching", -1, {}},
    };
    set("completion.open_categories", QVariantList{"searchengines", "history", "filesystem"});
    set("url.searchengines", QVariantMap{{"DEFAULT", "https://search.example/?q={}"},
                                         {"wiki", "https://wiki.example/{}"}});
    for (const auto &c : cases) {
        enter(c.text, c.cursor);
        EXPECT_EQ(categories(), c.categories) << c.text;
    }
    // Back in the command name, the name is the pattern.
    enter(":open foo", 3);
    // The cursor stands after "op", yet the pattern is the whole word under it, not just the part
    // to its left.
    EXPECT_EQ(view->pattern(), "open");
    EXPECT_TRUE(rows("Commands").contains("open"));
}

TEST_F(CompletionTest, CommandNamesByWordsInOrder)
{
    // The words in order, anything between them.
    view->set_model(completion::function("command")({}, info_for()));
    // The pattern goes straight to the view, without a command line. "close" contains "cl" but
    // lacks "tab", so it must drop out, while "tab-close" has both in this order.
    view->set_pattern("tab cl");
    const QStringList names = rows("Commands");
    EXPECT_TRUE(names.contains("tab-close"));
    EXPECT_TRUE(names.contains("tab-clone"));
    EXPECT_FALSE(names.contains("close"));
    enter(":o");
    const QStringList with_o = rows("Commands");
    ASSERT_FALSE(with_o.isEmpty());
    // Names starting with the pattern first, each group in code-point order.
    int starting = 0;
    // Counts the leading run of names that start with "o". The loop after it then checks that no
    // such name turns up later, which together proves that they form one block at the top.
    while (starting < with_o.size() && with_o.at(starting).startsWith('o'))
        ++starting;
    EXPECT_GT(starting, 0);
    for (int i = starting; i < with_o.size(); ++i)
        EXPECT_FALSE(with_o.at(i).startsWith('o')) << with_o.at(i).toStdString();
    QStringList first = with_o.mid(0, starting);
    QStringList sorted = first;
    // The default QStringList sort is case-sensitive and compares character codes, so a hyphen
    // sorts before any letter, which a locale-aware sort need not do.
    sorted.sort();
    EXPECT_EQ(first, sorted);
}

TEST_F(CompletionTest, SelectedItemsAreQuotedWhereNeeded)
{
    // An empty string needs quotes to remain an argument at all. A single quote cannot stand
    // inside single quotes, so it's closes them, adds the quote in double quotes and opens them
    // again: 'it'"'"'s'. A backslash or a tab makes quotes necessary but stays unchanged inside
    // them.
    const struct
    {
        const char *text;
        const char *quoted;
    } quoting[] = {{"", "''"},
                   {"plain", "plain"},
                   {"my session", "'my session'"},
                   {"it's", "'it'\"'\"'s'"},
                   {"back\\slash", "'back\\slash'"},
                   {"tab\there", "'tab\there'"}};
    for (const auto &q : quoting)
        EXPECT_EQ(Completer::quote(q.text), q.quoted) << q.text;

    set("completion.quick", false);
    // The opening quote typed here is syntax and not part of what is searched for, so "my session"
    // still matches. Quick mode is off because "Names" is down to one row, and selecting it would
    // otherwise add a space and go on to the next argument.
    enter(":test-names 'my s");
    view->completion_item_focus("next");
    EXPECT_EQ(cmd->text(), ":test-names 'my session'");
    // Writing the selection does not filter the list again.
    EXPECT_EQ(rows("Names"), QStringList({"my session"}));

    // :open takes the rest of the line: no quotes.
    enter(":open ");
    // Calling the slot directly tests how the text is written back without needing a list that
    // holds such an item.
    completer->on_selection_changed("two words");
    EXPECT_EQ(cmd->text(), ":open two words");
}

TEST_F(CompletionTest, QuickModeMovesOnToTheNextArgument)
{
    // The test relies on the default of completion.quick, as it never sets the option. "pla"
    // leaves one row, so selecting it finishes the argument: the text gets a trailing space and
    // the cursor lands behind it.
    enter(":test-names pla");
    ASSERT_EQ(rows("Names"), QStringList({"plain"}));
    view->completion_item_focus("next");
    EXPECT_EQ(cmd->text(), ":test-names plain ");
    EXPECT_EQ(cmd->cursorPosition(), int(qstrlen(":test-names plain ")));
    // The new cursor position has to reach the completer before the list for the second argument
    // replaces "Names".
    settle();
    EXPECT_EQ(categories(), QStringList({"Single"}));
    EXPECT_EQ(rows("Single"), QStringList({"only"}));
}

// Only the colon is set by code; the "o" arrives as a key event, so this covers the path from
// typing to a visible list. In the last check, QRect::bottom() is the lowest pixel row still
// inside the list, so being equal to the bar's top means that the two share one row.
TEST_F(CompletionTest, TypedKeysShowTheCommandList)
{
    cmd->set_cmd_text(":");
    QTest::keyClicks(cmd, "o");
    ASSERT_TRUE(test::wait_until([&] { return view->isVisible(); }));
    EXPECT_EQ(categories(), QStringList({"Commands"}));
    EXPECT_TRUE(rows("Commands").contains("open"));
    // The list sits on the status bar.
    EXPECT_EQ(view->geometry().bottom(), window->status()->geometry().top());
}

TEST_F(CompletionTest, HistoryRowsFromTheDatabase)
{
    test::TempHistory temp;
    // The last argument is the visit time. With 100 and 200, the "other" page is the newer one and
    // comes first when no pattern is typed, so it is the row deleted at the end.
    temp.history->add_url(QUrl("https://example.com/report"), "Quarterly report", false, 100);
    temp.history->add_url(QUrl("https://example.com/other"), "Other page", false, 200);
    set("completion.open_categories", QVariantList{"history"});
    cmd->set_cmd_text(":open ");
    // The word occurs in the title and not in the URL, and with another case, so the match has to
    // cover the title and ignore case. The row's column 0 is still the URL.
    QTest::keyClicks(cmd, "quarterly");
    ASSERT_TRUE(test::wait_until([&] { return rows("History").size() == 1; }));
    EXPECT_EQ(rows("History"), QStringList({"https://example.com/report"}));

    view->completion_item_focus("next");
    // One row is left and quick mode is not turned off, yet no space follows as it does for
    // :test-names, because the argument of :open runs to the end of the line.
    EXPECT_EQ(cmd->text(), ":open https://example.com/report");

    // Deleting the row deletes the visit.
    cmd->set_cmd_text(":open ");
    settle();
    ASSERT_EQ(rows("History").size(), 2);
    // completion_item_del() works on the selected row, so a row has to be selected first.
    view->completion_item_focus("next");
    view->completion_item_del();
    EXPECT_EQ(rows("History").size(), 1);
    // Asks the history itself, since a row could vanish from the list while the visit stayed in
    // the database.
    EXPECT_FALSE(temp.history->contains_url("https://example.com/other"));
}

// The categories and rows (all columns joined by "|") of a function's
// model for `args`.
QStringList model_rows(const QString &function, const QStringList &args, int win_id = 0)
{
    std::unique_ptr<completion::CompletionModel> model(
        completion::function(function)(args, info_for(win_id)));
    QStringList result;
    if (!model)
        return {"<none>"};
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex category = model->index(i, 0);
        result << "# " + category.data().toString();
        for (int row = 0; row < model->rowCount(category); ++row) {
            QStringList columns;
            for (int column = 0; column < model->columnCount(); ++column)
                columns << model->index(row, column, category).data().toString();
            // Only empty columns at the end are dropped. Values "true", "Current value" and ""
            // give "true|Current value", while an empty first column stays and shows as a leading
            // "|", which BindingsOfAKey looks for.
            while (!columns.isEmpty() && columns.last().isEmpty())
                columns.removeLast();
            result << columns.join('|');
        }
    }
    return result;
}

TEST_F(CompletionTest, OptionValues)
{
    // Nothing has been set yet, so the current value equals the default and the same value appears
    // in two rows.
    EXPECT_EQ(model_rows("value", {"content.javascript.enabled"}),
              QStringList({"# Current/Default", "true|Current value", "true|Default value",
                           "# Completions", "true", "false"}));
    set("content.javascript.enabled", false);
    // "true" is already on the command line, so it is left out everywhere: the default's row goes,
    // as does "true" under Completions. What remains is "false", the value set just before.
    EXPECT_EQ(model_rows("value", {"content.javascript.enabled", "true"}),
              QStringList({"# Current/Default", "false|Current value", "# Completions", "false"}));
    EXPECT_EQ(model_rows("value", {"no.such.option"}), QStringList({"<none>"}));

    const QStringList options = model_rows("option", {});
    EXPECT_EQ(options.first(), "# Options");
    EXPECT_TRUE(options.contains(QString("content.javascript.enabled|") +
                                 configdata::data().find("content.javascript.enabled")->description +
                                 "|false"));
    // Changing the one option is enough to list it here, with its new value in the last column.
    // Just the heading and the first row are compared.
    EXPECT_EQ(model_rows("customized_option", {}).mid(0, 2),
              QStringList({"# Customized options",
                           QString("content.javascript.enabled|") +
                               configdata::data().find("content.javascript.enabled")->description +
                               "|false"}));
    // Keeps the text before the first "|" of each entry, so options can be looked up by name
    // whatever their description or value. Category headings pass through unchanged.
    const auto names = [](const QStringList &rows) {
        QStringList result;
        for (const QString &row : rows)
            result << row.section('|', 0, 0);
        return result;
    };
    // The option's type decides the list: url.start_pages holds a list, url.searchengines a
    // dictionary, and each must be found under its own kind.
    EXPECT_TRUE(names(model_rows("list_option", {})).contains("url.start_pages"))
        << names(model_rows("list_option", {})).join(' ').toStdString();
    EXPECT_FALSE(names(model_rows("list_option", {})).contains("url.searchengines"));
    EXPECT_TRUE(names(model_rows("dict_option", {})).contains("url.searchengines"));
}

TEST_F(CompletionTest, BindingsOfAKey)
{
    const QStringList bound = model_rows("bind", {"d"});
    // Stops the test here if there are fewer entries, because at(3) below would be out of range.
    ASSERT_GE(bound.size(), 4);
    // The key has not been rebound, so the current and the default binding are the same command,
    // each with the first line of its description.
    EXPECT_EQ(bound.mid(0, 3),
              QStringList({"# Current/Default",
                           "tab-close|(Current) " + commands::find("tab-close")->desc().section('\n', 0, 0) + "|d",
                           "tab-close|(Default) " + commands::find("tab-close")->desc().section('\n', 0, 0) + "|d"}));
    EXPECT_EQ(bound.at(3), "# Commands");
    // A key that cannot be parsed still gives a row: no command in column 0, then the error text,
    // then the key as typed.
    const QStringList broken = model_rows("bind", {"<NoSuchKey>"});
    EXPECT_EQ(broken.at(0), "# Current/Default");
    EXPECT_TRUE(broken.at(1).startsWith('|')) << broken.at(1).toStdString();
    EXPECT_TRUE(broken.at(1).endsWith("|<NoSuchKey>")) << broken.at(1).toStdString();
    // A valid key without a binding has nothing to show as current or default, so that category is
    // absent and the commands come first.
    EXPECT_EQ(model_rows("bind", {"<Ctrl-F12>"}).at(0), "# Commands");
}

TEST_F(CompletionTest, TabsOfTheWindows)
{
    TabbedBrowser *browser = window->tabbed_browser();
    browser->tabopen(QUrl("about:blank"), false);
    browser->tabopen(QUrl("about:blank"), true);
    const int id = window->win_id();
    const QStringList tabs = model_rows("tabs", {}, id);
    // One heading and two tabs. The heading is the window's id, and each row is named by id and
    // position counted from 1, so in a window with id 4 they would be "4/1" and "4/2".
    ASSERT_EQ(tabs.size(), 3) << tabs.join('\n').toStdString();
    EXPECT_EQ(tabs.at(0), "# " + QString::number(id));
    EXPECT_EQ(tabs.at(1).section('|', 0, 0), QString("%1/1").arg(id));
    EXPECT_EQ(tabs.at(2).section('|', 0, 0), QString("%1/2").arg(id));
    // This list leaves out the window it is asked for, and there is no second one.
    EXPECT_EQ(model_rows("other_tabs", {}, id), QStringList());
    const QStringList focus = model_rows("tab_focus", {}, id);
    EXPECT_EQ(focus.at(0), "# Tabs");
    EXPECT_EQ(focus.at(1).section('|', 0, 0), "1");
    // Entry 0 is the heading and 1 and 2 are the tabs, so the special targets start at 3.
    EXPECT_EQ(focus.mid(3), QStringList({"# Special", "last|Focus the last-focused tab",
                                         "stack-next|Go forward through a stack of focused tabs",
                                         "stack-prev|Go backward through a stack of focused tabs"}));
    set("tabs.tabs_are_windows", true);
    EXPECT_EQ(model_rows("tabs", {}, id).at(0), "# Windows");

    // Deleting a row closes its tab.
    set("tabs.tabs_are_windows", false);
    cmd->set_cmd_text(":tab-select ");
    settle();
    ASSERT_EQ(rows(QString::number(id)).size(), 2);
    // Nothing is selected at first, so the second step reaches the second tab.
    view->completion_item_focus("next");
    view->completion_item_focus("next");
    view->completion_item_del();
    EXPECT_EQ(browser->widgets().size(), 1);
    EXPECT_EQ(rows(QString::number(id)).size(), 1);

    // The current window's list names only positions.
    browser->tabopen(QUrl("about:blank"), true);
    // These rows hold a bare position such as "2", so the window whose tab gets closed has to come
    // from the win_id in the info.
    view->set_model(completion::function("tab_focus")({}, info_for(id)));
    view->completion_item_focus("next");
    view->completion_item_focus("next");
    view->completion_item_del();
    EXPECT_EQ(browser->widgets().size(), 1);
}

TEST_F(CompletionTest, ListsOfOtherParts)
{
    EXPECT_EQ(model_rows("inspector_position", {}),
              QStringList({"# Position (optional)", "right", "left", "top", "bottom", "window"}));
    // No session manager: no category, an error in the log.
    EXPECT_EQ(model_rows("session", {}), QStringList());
    // The names come in unsorted: "work" before "my home" must be swapped, and "_autosave" must
    // not be offered.
    completion::sources().sessions = [] { return QStringList{"_autosave", "work", "my home"}; };
    EXPECT_EQ(model_rows("session", {}), QStringList({"# Sessions", "my home", "work"}));
    // TearDown does not touch the sources, so without this later tests would still see these
    // sessions.
    completion::sources().sessions = {};

    set("completion.open_categories", QVariantList{"quickmarks", "searchengines"});
    set("url.searchengines", QVariantMap{{"DEFAULT", "https://s.example/?q={}"},
                                         {"wiki", "https://wiki.example/{}"},
                                         {"maps", "https://maps.example/{}"}});
    // Quickmarks are enabled but have no source yet, so that category is missing altogether. The
    // DEFAULT engine is not listed, and the others are sorted by name.
    EXPECT_EQ(model_rows("url", {}),
              QStringList({"# Search engines", "maps|https://maps.example/{}",
                           "wiki|https://wiki.example/{}"}));
    completion::sources().quickmarks = [] {
        return QVector<QPair<QString, QUrl>>{{"news", QUrl("https://news.example/")}};
    };
    // Quickmarks now come first, following the order in completion.open_categories. The URL is in
    // column 0 and the name in column 1.
    EXPECT_EQ(model_rows("url", {}).mid(0, 2), QStringList({"# Quickmarks", "https://news.example/|news"}));
    completion::sources().quickmarks = {};
}

TEST_F(CompletionTest, OpenListsTheNewestHistoryAtOnce)
{
    test::TempHistory temp;
    QStringList newest_first;
    // Visit times run from 100 to 500, and prepend() turns the order round, so newest_first goes
    // from page5 down to page1.
    for (int i = 1; i <= 5; ++i) {
        const QString url = QString("https://example.com/page%1").arg(i);
        temp.history->add_url(QUrl(url), QString("Page %1").arg(i), false, 100 * i);
        newest_first.prepend(url);
    }
    set("completion.open_categories", QVariantList{"history"});
    // A limit of -1 means no limit and gives all five pages; 3 gives page5, page4 and page3.
    const struct
    {
        int max_items;
        QStringList rows;
    } cases[] = {{-1, newest_first}, {3, newest_first.mid(0, 3)}};
    for (const auto &c : cases) {
        set("completion.web_history.max_items", c.max_items);
        // Each time a new model, with nothing typed after the command.
        enter(":");
        // enter() merely runs pending events and there is no wait_until() here, so the rows have
        // to be ready without any delay.
        enter(":open ");
        EXPECT_EQ(rows("History"), c.rows) << c.max_items;
        EXPECT_TRUE(view->isVisible()) << c.max_items;
    }
}

// Pages of the local test server in the window's tabs.
class CompletionTabsTest : public CompletionTest
{
protected:
    QUrl page(const QString &name) const { return server.url("/data/" + name); }

    // Waits until `tab` shows `url` and has stopped loading.
    static bool shows(const browsertab::AbstractTab *tab, const QUrl &url)
    {
        // The URL alone is not enough, because it can change while the page is still loading.
        return test::wait_until(
            [&] { return tab->url() == url && tab->load_status() != usertypes::LoadStatus::loading; },
            15000);
    }

    QStringList tab_paths() const
    {
        // A tab that has no URL yet gives an empty path. Callers wait until no "" is left before
        // they rely on the list, which follows the order of the tabs.
        QStringList paths;
        for (const browsertab::AbstractTab *tab : window->tabbed_browser()->widgets())
            paths << tab->url().path();
        return paths;
    }

    // Every row of a category, its columns joined by "|" (without the
    // renderer's process id and the time).
    QStringList row_columns(const QString &category, int columns) const
    {
        QStringList result;
        const completion::CompletionModel *model = view->completion_model();
        for (int i = 0; model && i < model->rowCount(); ++i) {
            const QModelIndex parent = model->index(i, 0);
            if (parent.data().toString() != category)
                continue;
            for (int row = 0; row < model->rowCount(parent); ++row) {
                // Empty cells are kept, unlike in model_rows(), so each entry has exactly the
                // requested number of columns.
                QStringList texts;
                for (int column = 0; column < columns; ++column)
                    texts << model->index(row, column, parent).data().toString();
                result << texts.join('|');
            }
        }
        return result;
    }

    // Moves the selection to the row whose column 0 is `text`.
    bool select(const QString &text)
    {
        // Stepping starts from the current selection, and each step may also write its item into
        // the command line. The limit of 20 ends the search when no row matches; the caller then
        // gets false.
        for (int i = 0; i < 20; ++i) {
            view->completion_item_focus("next");
            const QModelIndex index = view->currentIndex();
            if (index.sibling(index.row(), 0).data().toString() == text)
                return true;
        }
        return false;
    }

    // gtest destroys the fixture after TearDown has run, so the server keeps answering until the
    // window and its tabs are gone.
    test::HttpServer server{test::source_path("tests/browser/data")};
};

TEST_F(CompletionTabsTest, BackAndForwardRowsCarryTheHistoryIndex)
{
    browsertab::AbstractTab *tab = window->tabbed_browser()->tabopen(page("links.html"), false);
    ASSERT_TRUE(shows(tab, page("links.html")));
    // Each page has to finish before the next is requested, so that every one gets its own history
    // entry: links.html 0, one.html 1, two.html 2, three.html 3.
    for (const char *name : {"one.html", "two.html", "three.html"}) {
        tab->load_url(page(name));
        ASSERT_TRUE(shows(tab, page(name))) << name;
    }
    ASSERT_EQ(tab->history().current_idx(), 3);

    // Newest first, each with its index in the tab's history.
    enter(":back ");
    EXPECT_EQ(row_columns("History", 2),
              QStringList({"2|" + page("two.html").toDisplayString(),
                           "1|" + page("one.html").toDisplayString(),
                           "0|" + page("links.html").toDisplayString()}));
    // The number is a place in the tab's history, not a count of steps: from index 3, ":back 1"
    // goes to one.html, two pages back.
    ASSERT_TRUE(select("1"));
    EXPECT_EQ(cmd->text(), ":back 1");
    // The runner takes the command without its prefix, so mid(1) cuts off the colon.
    commands::CommandRunner(window->win_id()).run(cmd->text().mid(1));
    EXPECT_TRUE(shows(tab, page("one.html"))) << tab->url().toString().toStdString();

    enter(":forward ");
    // Now at index 1, the entries ahead are listed nearest first, the opposite numeric order to
    // :back.
    EXPECT_EQ(row_columns("History", 2),
              QStringList({"2|" + page("two.html").toDisplayString(),
                           "3|" + page("three.html").toDisplayString()}));
    ASSERT_TRUE(select("3"));
    commands::CommandRunner(window->win_id()).run(cmd->text().mid(1));
    EXPECT_TRUE(shows(tab, page("three.html"))) << tab->url().toString().toStdString();
}

TEST_F(CompletionTabsTest, DeletedTabRowsLeaveRowsForTheTabsAsTheyAre)
{
    TabbedBrowser *browser = window->tabbed_browser();
    const QStringList names{"one.html", "two.html", "three.html", "notitle.html"};
    for (const QString &name : names)
        browser->tabopen(page(name), true);
    ASSERT_TRUE(test::wait_until([&] { return tab_paths().size() == 4 && !tab_paths().contains(""); },
                                 15000));
    const QString id = QString::number(window->win_id());
    // The URL is filled in by the last arg(), so a percent sign in it cannot be taken for a
    // placeholder.
    const auto row = [&](int position, const QString &name) {
        return QString("%1/%2|%3").arg(id).arg(position).arg(page(name).toDisplayString());
    };

    enter(":tab-select ");
    ASSERT_TRUE(select(id + "/2"));
    // Closing two.html moves three.html from position 3 to 2. The rows must be renumbered along
    // with the tabs, or "/2" would name a tab that is gone.
    view->completion_item_del();
    EXPECT_EQ(tab_paths(), QStringList({"/data/one.html", "/data/three.html", "/data/notitle.html"}));
    EXPECT_EQ(row_columns(id, 2), QStringList({row(1, "one.html"), row(2, "three.html"),
                                               row(3, "notitle.html")}));

    // The row now at position 2 closes the tab it shows.
    ASSERT_TRUE(select(id + "/2"));
    // The command line was not entered again, so this deletion works on the refreshed rows and has
    // to close three.html, not notitle.html.
    view->completion_item_del();
    EXPECT_EQ(tab_paths(), QStringList({"/data/one.html", "/data/notitle.html"}));
    EXPECT_EQ(row_columns(id, 2), QStringList({row(1, "one.html"), row(2, "notitle.html")}));

    // Likewise in the current window's list of :tab-focus, which names
    // positions only.
    enter(":tab-focus ");
    ASSERT_TRUE(select("1"));
    view->completion_item_del();
    EXPECT_EQ(tab_paths(), QStringList({"/data/notitle.html"}));
    EXPECT_EQ(row_columns("Tabs", 2), QStringList({"1|" + page("notitle.html").toDisplayString()}));
}

TEST_F(CompletionTabsTest, TabFocusAndUndoAreCompleted)
{
    TabbedBrowser *browser = window->tabbed_browser();
    for (const char *name : {"one.html", "two.html", "three.html"})
        browser->tabopen(page(name), true);
    ASSERT_TRUE(test::wait_until([&] { return tab_paths().size() == 3 && !tab_paths().contains(""); },
                                 15000));
    enter(":tab-focus ");
    EXPECT_EQ(categories(), QStringList({"Tabs", "Special"}));
    EXPECT_EQ(rows("Tabs"), QStringList({"1", "2", "3"}));
    EXPECT_EQ(rows("Special"), QStringList({"last", "stack-next", "stack-prev"}));

    // Closing from the end keeps the second index right: removing tab 2 does not move tab 1.
    // two.html is therefore the last one closed, and :undo counts back from there, giving it 1 and
    // three.html 2.
    browser->close_tab(browser->widgets().at(2));
    browser->close_tab(browser->widgets().at(1));
    enter(":undo ");
    EXPECT_EQ(categories(), QStringList({"Closed tabs"}));
    EXPECT_EQ(row_columns("Closed tabs", 2),
              QStringList({"1|" + page("two.html").toDisplayString(),
                           "2|" + page("three.html").toDisplayString()}));
}

}  // namespace tarn::test_completion
