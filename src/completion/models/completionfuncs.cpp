/*
 * Builds the lists the command line offers for a command's argument: commands, settings, URLs,
 * tabs, windows, sessions, history entries, closed tabs and processes. Each registration at
 * namespace scope ties a name to a function that gets the arguments and a CompletionInfo and
 * returns a new CompletionModel filled with categories. The rows of list categories are gathered
 * when that function runs; only tab lists also carry a function that reads them again. Entries
 * kept elsewhere come through sources(), whose members may be unset and are therefore tested
 * before each call. Deletion runs the other way: a delete function finds its entry from the text
 * of the row's columns, so column order and delete function must change together.
 */
#include "completion/models/completionfuncs.h"

#include "app/objects.h"
#include "browser/browsertab.h"
#include "browser/history.h"
#include "commands/cmdexc.h"
#include "commands/command.h"
#include "completion/models/filepathcategory.h"
#include "completion/models/histcategory.h"
#include "completion/models/listcategory.h"
#include "config/config.h"
#include "config/configdata.h"
#include "config/keyconfig.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tabbedbrowser.h"
#include "utils/log.h"

#include <QPointer>

#include <algorithm>
#include <ctime>

namespace tarn::completion {

namespace completionfuncs_detail {

// Adds the categories in the order given. The widths are one number per column and add up to 100
// in the lists built here, such as 6 + 30 + 64 for windows; a 0 stands for a column the rows leave
// without text.
CompletionModel *model_with(QVector<int> widths, std::initializer_list<Category *> categories)
{
    auto *model = new CompletionModel(std::move(widths));
    for (Category *category : categories)
        model->add_category(category);
    return model;
}

// The main windows in id order, without those shutting down.
QVector<MainWindow *> windows_by_id()
{
    QVector<MainWindow *> windows;
    for (MainWindow *window : open_windows()) {
        if (!window->tabbed_browser()->is_shutting_down())
            windows << window;
    }
    // The order of open_windows() is not relied on: sorting by id makes the lists built from this
    // come out in the same order each time.
    std::sort(windows.begin(), windows.end(),
              [](const MainWindow *a, const MainWindow *b) { return a->win_id() < b->win_id(); });
    return windows;
}

// Goes through QVariant, so a value with no text form, such as a map, gives an empty string
// instead of an error.
QString option_text(const QString &name)
{
    return config::cache()[name].toString();
}

// ---------------------------------------------------------------- tabs

// "{window}/{position}" (or only the position), URL, title, renderer.
QVector<QStringList> tab_rows(const MainWindow &window, bool with_window)
{
    QVector<QStringList> rows;
    const QVector<browsertab::AbstractTab *> tabs = window.tabbed_browser()->widgets();
    for (int i = 0; i < tabs.size(); ++i) {
        const browsertab::AbstractTab *tab = tabs.at(i);
        // Positions count from 1 and the vector from 0: the third tab of window 2 is "2/3", or
        // just "3" without the window. delete_tab parses this text again, so the two must agree on
        // the form.
        const QString position = with_window
                                     ? QStringLiteral("%1/%2").arg(window.win_id()).arg(i + 1)
                                     : QString::number(i + 1);
        // A tab without a renderer process still gets an empty fourth text, so each row has the
        // same four columns.
        const std::optional<qint64> pid = tab->renderer_process_pid();
        rows << QStringList{position, tab->url().toDisplayString(), tab->title(),
                            pid ? QStringLiteral("PID %1").arg(*pid) : QString()};
    }
    return rows;
}

// Closes the tab a "{window}/{position}" row names.
void delete_tab(const QStringList &columns)
{
    // value() gives an empty string for a missing column or part, which toInt then reports as no
    // number. "3" alone, "2/x" and "2/3/4" therefore all end in the error below instead of closing
    // some other tab.
    const QStringList parts = columns.value(0).split(QLatin1Char('/'));
    bool window_ok = false;
    bool index_ok = false;
    const int win_id = parts.value(0).toInt(&window_ok);
    const int position = parts.value(1).toInt(&index_ok);
    if (parts.size() != 2 || !window_ok || !index_ok)
        throw commands::CommandError(QStringLiteral("Cannot delete this item."));
    for (MainWindow *window : open_windows()) {
        if (window->win_id() != win_id)
            continue;
        TabbedBrowser *browser = window->tabbed_browser();
        // The bounds are those of the tabs open now, since the list may have been read earlier.
        // Position 3 closes index 2; a position out of range, like a window that is no longer
        // open, closes nothing and raises no error.
        if (position >= 1 && position <= browser->widgets().size())
            browser->on_tab_close_requested(position - 1);
        return;
    }
}

// A category of tab rows. Deleting one closes its tab, which moves the
// tabs after it: the rows are then read anew, so that each names its tab
// as it is now.
ListCategory *tab_category(const QString &name, std::function<QVector<QStringList>()> rows,
                           Category::DeleteFunc delete_func)
{
    // The first rows are read here, before the function is moved into the category on the next
    // line; after that move `rows` must not be called.
    auto *category = new ListCategory(name, rows(), /*sort=*/false, std::move(delete_func));
    category->set_reload(std::move(rows));
    return category;
}

// Backs three completions: all windows (both flags false), all but the current one
// (`other_windows`), or the current one alone (`only_current`). With both flags set no window
// would pass the two filters.
CompletionModel *tabs_model(const CompletionInfo &info, bool other_windows, bool only_current)
{
    namespace d = completionfuncs_detail;
    auto *model = new CompletionModel({6, 40, 46, 8});
    const int win_id = info.win_id;
    // Captures plain values and not `info`, because the category keeps a copy for reloading and
    // calls it after this function has returned. Each call asks for the windows again, so windows
    // opened or closed in the meantime are taken into account.
    const auto listed = [win_id, other_windows, only_current] {
        QVector<MainWindow *> windows;
        for (MainWindow *window : d::windows_by_id()) {
            if (other_windows && window->win_id() == win_id)
                continue;
            if (only_current && window->win_id() != win_id)
                continue;
            windows << window;
        }
        return windows;
    };
    // With one tab per window, a category for each window would hold a single row, so the tabs of
    // all listed windows share one category.
    if (config::cache()[QStringLiteral("tabs.tabs_are_windows")].toBool()) {
        model->add_category(tab_category(
            QStringLiteral("Windows"),
            [listed, only_current] {
                QVector<QStringList> rows;
                for (MainWindow *window : listed())
                    rows << tab_rows(*window, !only_current);
                return rows;
            },
            &delete_tab));
        return model;
    }
    for (MainWindow *window : listed()) {
        const int id = window->win_id();
        const QString name = only_current ? QStringLiteral("Tabs") : QString::number(id);
        // The category can outlive the window. The QPointer turns null when the window is
        // destroyed, and a reload then gives no rows instead of reading a dead object; a window
        // that is shutting down is treated the same way.
        const auto rows = [window = QPointer<MainWindow>(window), only_current] {
            if (!window || window->tabbed_browser()->is_shutting_down())
                return QVector<QStringList>();
            return tab_rows(*window, !only_current);
        };
        // A row of the current window's list names only the position.
        Category::DeleteFunc delete_func = &delete_tab;
        if (only_current) {
            // Puts the window id back in front so that delete_tab can parse the row: position "3"
            // in window 2 becomes "2/3". The id is captured by value because the loop variable is
            // gone by the time a row is deleted.
            delete_func = [id](const QStringList &columns) {
                delete_tab({QStringLiteral("%1/%2").arg(id).arg(columns.value(0))});
            };
        }
        model->add_category(tab_category(name, rows, delete_func));
    }
    return model;
}

// ---------------------------------------------------------------- registrations

const FunctionRegistration command_function("command", [](const QStringList &, const CompletionInfo &info) {
    return model_with({20, 60, 20},
                      {new ListCategory(QStringLiteral("Commands"),
                                        get_cmd_completions(info, false, true))});
});

// Commands carry a leading ":" here, which sets them apart from setting names in the same list.
// Hidden commands are included, since help can be wanted for them too, and aliases are not.
const FunctionRegistration helptopic_function("helptopic", [](const QStringList &, const CompletionInfo &info) {
    QVector<QStringList> settings;
    for (const configdata::Option &option : configdata::data().options())
        settings << QStringList{option.name, option.description, info.config->get_str(option.name)};
    return model_with({20, 70, 10},
                      {new ListCategory(QStringLiteral("Commands"),
                                        get_cmd_completions(info, true, false, QStringLiteral(":"))),
                       new ListCategory(QStringLiteral("Settings"), settings)});
});

// The option decides both which categories appear and their order. A name that matches no branch
// is skipped, as are quickmarks and bookmarks while their source is unset. Most branches also add
// no category when there is nothing to put in it.
const FunctionRegistration url_function("url", [](const QStringList &, const CompletionInfo &) {
    auto *model = new CompletionModel({40, 50, 10});
    const Sources &from = sources();
    const QVariantList order = config::cache()[QStringLiteral("completion.open_categories")].toList();
    for (const QVariant &entry : order) {
        const QString which = entry.toString();
        if (which == QLatin1String("searchengines")) {
            const QVariantMap engines = config::cache()[QStringLiteral("url.searchengines")].toMap();
            QVector<QStringList> rows;
            for (auto it = engines.cbegin(); it != engines.cend(); ++it) {
                // "DEFAULT" is a key of the same map but not a keyword the user types, so it gets
                // no row.
                if (it.key() != QLatin1String("DEFAULT"))
                    rows << QStringList{it.key(), it.value().toString()};
            }
            if (!rows.isEmpty())
                model->add_category(new ListCategory(QStringLiteral("Search engines"), rows, false));
        } else if (which == QLatin1String("quickmarks") && from.quickmarks) {
            QVector<QStringList> rows;
            // The URL comes first here and the name second, the reverse of the quickmark
            // completion below. The delete function therefore takes the name from column 1, not
            // column 0.
            for (const auto &[name, url] : from.quickmarks())
                rows << QStringList{url.toDisplayString(), name};
            if (!rows.isEmpty()) {
                model->add_category(new ListCategory(
                    QStringLiteral("Quickmarks"), rows, true, [](const QStringList &columns) {
                        // Looked up again at the time of deletion, and tested apart from
                        // `quickmarks`, because the two members are set independently of each
                        // other.
                        if (sources().delete_quickmark)
                            sources().delete_quickmark(columns.value(1));
                    }));
            }
        } else if (which == QLatin1String("bookmarks") && from.bookmarks) {
            QVector<QStringList> rows;
            for (const auto &[url, title] : from.bookmarks())
                rows << QStringList{url.toDisplayString(), title};
            if (!rows.isEmpty()) {
                model->add_category(new ListCategory(
                    QStringLiteral("Bookmarks"), rows, true, [](const QStringList &columns) {
                        if (sources().delete_bookmark)
                            sources().delete_bookmark(columns.value(0));
                    }));
            }
        } else if (which == QLatin1String("history")) {
            // A limit of 0 turns history completion off; any other value, negative ones included,
            // lets it through as long as a web history exists.
            if (config::cache()[QStringLiteral("completion.web_history.max_items")].toInt() != 0 &&
                history::web_history()) {
                model->add_category(new HistoryCategory([](const QStringList &columns) {
                    // The pointer is fetched anew because the history object may be gone by the
                    // time a row is deleted.
                    if (history::WebHistory *history = history::web_history())
                        history->delete_url(columns.value(0));
                }));
            }
        } else if (which == QLatin1String("filesystem")) {
            model->add_category(new FilePathCategory(QStringLiteral("Filesystem")));
        }
    }
    return model;
});

// An unset source gives a category without rows, which the view hides. Sorting is off, so the
// manager's order is kept, and the name in column 0 is what the delete function needs.
const FunctionRegistration quickmark_function("quickmark", [](const QStringList &, const CompletionInfo &) {
    QVector<QStringList> rows;
    if (sources().quickmarks) {
        for (const auto &[name, url] : sources().quickmarks())
            rows << QStringList{name, url.toDisplayString()};
    }
    return model_with({30, 70, 0},
                      {new ListCategory(QStringLiteral("Quickmarks"), rows, false,
                                        [](const QStringList &columns) {
                                            if (sources().delete_quickmark)
                                                sources().delete_quickmark(columns.value(0));
                                        })});
});

// Bookmarks are deleted by the URL text of column 0, so that column must keep the form produced by
// toDisplayString() that the delete function is handed.
const FunctionRegistration bookmark_function("bookmark", [](const QStringList &, const CompletionInfo &) {
    QVector<QStringList> rows;
    if (sources().bookmarks) {
        for (const auto &[url, title] : sources().bookmarks())
            rows << QStringList{url.toDisplayString(), title};
    }
    return model_with({30, 70, 0},
                      {new ListCategory(QStringLiteral("Bookmarks"), rows, false,
                                        [](const QStringList &columns) {
                                            if (sources().delete_bookmark)
                                                sources().delete_bookmark(columns.value(0));
                                        })});
});

const FunctionRegistration session_function("session", [](const QStringList &, const CompletionInfo &) {
    auto *model = new CompletionModel({30, 70, 0});
    try {
        // Throwing sends an unset source down the same path as a failed listing: the error is
        // logged and the model is returned without a category, so the command line stays usable.
        if (!sources().sessions)
            throw Error(QStringLiteral("no session manager"));
        QVector<QStringList> rows;
        for (const QString &name : sources().sessions()) {
            // Names with a leading underscore are kept out of the list; they can still exist among
            // the saved sessions.
            if (!name.startsWith(QLatin1Char('_')))
                rows << QStringList{name};
        }
        model->add_category(new ListCategory(QStringLiteral("Sessions"), rows));
    } catch (const Error &e) {
        TLOG_ERROR(log::completion(), QStringLiteral("Failed to list sessions: %1").arg(e.text()));
    }
    return model;
});

const FunctionRegistration tabs_function("tabs", [](const QStringList &, const CompletionInfo &info) {
    return tabs_model(info, false, false);
});

const FunctionRegistration other_tabs_function("other_tabs", [](const QStringList &, const CompletionInfo &info) {
    return tabs_model(info, true, false);
});

const FunctionRegistration tab_focus_function("tab_focus", [](const QStringList &, const CompletionInfo &info) {
    CompletionModel *model = tabs_model(info, false, true);
    // These words stand beside the tab positions as further arguments. They have no delete
    // function, as there is no entry behind them.
    model->add_category(new ListCategory(
        QStringLiteral("Special"),
        {{QStringLiteral("last"), QStringLiteral("Focus the last-focused tab")},
         {QStringLiteral("stack-next"), QStringLiteral("Go forward through a stack of focused tabs")},
         {QStringLiteral("stack-prev"), QStringLiteral("Go backward through a stack of focused tabs")}},
        false));
    return model;
});

const FunctionRegistration window_function("window", [](const QStringList &, const CompletionInfo &info) {
    QVector<QStringList> rows;
    for (MainWindow *window : windows_by_id()) {
        // The current window is left out; with no other window open the category stays empty.
        if (window->win_id() == info.win_id)
            continue;
        QStringList titles;
        for (const browsertab::AbstractTab *tab : window->tabbed_browser()->widgets())
            titles << tab->title();
        rows << QStringList{QString::number(window->win_id()), window->windowTitle(),
                            titles.join(QStringLiteral(", "))};
    }
    return model_with({6, 30, 64}, {new ListCategory(QStringLiteral("Windows"), rows)});
});

// Shared by back and forward. Without a current tab the model still has its category, only with no
// rows.
CompletionModel *history_items_model(const CompletionInfo &info, bool forward)
{
    QVector<QStringList> rows;
    if (browsertab::AbstractTab *tab = info.cur_tab) {
        const auto &history = tab->history();
        const int current = history.current_idx();
        const QVector<browsertab::HistoryItem> items =
            forward ? history.forward_items() : history.back_items();
        for (int i = 0; i < items.size(); ++i) {
            // Back: newest first. Each row carries the entry's index in the
            // history, which :back and :forward take as their argument.
            const int k = forward ? i : items.size() - 1 - i;
            const browsertab::HistoryItem &item = items.at(k);
            // A missing or negative visit time is replaced by the epoch, because format_timestamp
            // would leave the cell empty for an invalid time.
            const QDateTime visited = item.last_visited.isValid() && item.last_visited.toSecsSinceEpoch() >= 0
                                          ? item.last_visited
                                          : QDateTime::fromSecsSinceEpoch(0);
            // With entries 0 to 5 and the current one at 3, the back rows read 2, 1, 0 and the
            // forward rows 4, 5. A back item's place in its vector already is its history index; a
            // forward item's has to be moved past the current entry.
            const int number = forward ? current + 1 + i : k;
            rows << QStringList{QString::number(number), item.url.toDisplayString(), item.title,
                                format_timestamp(visited)};
        }
    }
    return model_with({5, 36, 50, 9}, {new ListCategory(QStringLiteral("History"), rows, false)});
}

const FunctionRegistration back_function("back", [](const QStringList &, const CompletionInfo &info) {
    return history_items_model(info, false);
});

const FunctionRegistration forward_function("forward", [](const QStringList &, const CompletionInfo &info) {
    return history_items_model(info, true);
});

const FunctionRegistration undo_function("undo", [](const QStringList &, const CompletionInfo &info) {
    QVector<QStringList> rows;
    for (MainWindow *window : open_windows()) {
        if (window->win_id() != info.win_id)
            continue;
        const UndoStack &stack = window->tabbed_browser()->undo_stack();
        // The newest group is at the end of the stack and gets number 1. With three groups, index
        // 2 becomes 1, index 1 becomes 2 and index 0 becomes 3.
        for (int i = stack.size() - 1, number = 1; i >= 0; --i, ++number) {
            const UndoGroup &group = stack.at(i);
            QStringList urls;
            for (const UndoEntry &entry : group)
                urls << entry.url.toDisplayString();
            // A group can hold several tabs closed together; the last entry's time stands for all
            // of them. An empty group gives an invalid time, hence an empty cell.
            const QDateTime created = group.isEmpty() ? QDateTime() : group.last().created_at;
            rows << QStringList{QString::number(number), urls.join(QStringLiteral(", ")),
                                format_timestamp(created)};
        }
    }
    return model_with({6, 84, 10}, {new ListCategory(QStringLiteral("Closed tabs"), rows, false)});
});

const FunctionRegistration inspector_position_function(
    "inspector_position", [](const QStringList &, const CompletionInfo &) {
        QVector<QStringList> rows;
        for (const char *position : {"right", "left", "top", "bottom", "window"})
            rows << QStringList{QString::fromLatin1(position)};
        return model_with({100, 0, 0},
                          {new ListCategory(QStringLiteral("Position (optional)"), rows, false)});
    });

// Each kind of process becomes a category of its own, with the rows taken over as the source gives
// them.
const FunctionRegistration process_function("process", [](const QStringList &, const CompletionInfo &) {
    auto *model = new CompletionModel({10, 10, 80});
    if (sources().processes) {
        for (const auto &[kind, rows] : sources().processes())
            model->add_category(new ListCategory(kind, rows, false));
    }
    return model;
});

}  // namespace completionfuncs_detail

// A static inside the function is built on the first call, so other parts can fill it during
// static initialization, whatever the order of their source files. All callers share this one
// instance and may change it.
Sources &sources()
{
    static Sources instance;
    return instance;
}

QString format_timestamp(const QDateTime &time)
{
    const QString format = completionfuncs_detail::option_text(QStringLiteral("completion.timestamp_format"));
    if (format.isEmpty() || !time.isValid())
        return QString();
    // The format has strftime's placeholders.
    const std::time_t seconds = static_cast<std::time_t>(time.toSecsSinceEpoch());
    // localtime_r fills this caller-owned struct with local time, where localtime would use a
    // shared static one.
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[512];
    // strftime returns 0 when the result does not fit into the buffer, which then gives an empty
    // string. The temporary from toUtf8() lives until the end of this statement, long enough for
    // the call.
    const std::size_t length = std::strftime(buffer, sizeof buffer, format.toUtf8().constData(), &local);
    return QString::fromUtf8(buffer, static_cast<int>(length));
}

QVector<QStringList> get_cmd_completions(const CompletionInfo &info, bool include_hidden,
                                         bool include_aliases, const QString &prefix)
{
    const commands::Environment &env = commands::environment();
    // The hook may be unset, which counts as debugging being off.
    const bool debug = env.debug_mode && env.debug_mode();
    // Maps a command text to the keys bound to it in normal mode. The lookups below are by exact
    // text, so a binding that adds arguments to a command is not found under the bare name.
    // Without a key configuration the column stays empty.
    const QMap<QString, QStringList> bindings =
        info.keyconf ? info.keyconf->get_reverse_bindings_for(QStringLiteral("normal"))
                     : QMap<QString, QStringList>();
    QVector<QStringList> rows;
    for (const commands::Command *cmd : commands::registry()) {
        if (cmd->debug() && !debug)
            continue;
        if (!include_hidden && !cmd->modes().contains(usertypes::KeyMode::normal))
            continue;
        if (!cmd->deprecated().isEmpty() || cmd->name() == QLatin1String("Ni!"))
            continue;
        rows << QStringList{prefix + cmd->name(), cmd->desc().section(QLatin1Char('\n'), 0, 0),
                            bindings.value(cmd->name()).join(QStringLiteral(", "))};
    }
    if (include_aliases) {
        const QVariantMap aliases = config::cache()[QStringLiteral("aliases")].toMap();
        for (auto it = aliases.cbegin(); it != aliases.cend(); ++it) {
            // Aliases never get the prefix, and their bindings are looked up by the alias name,
            // not by the command behind it.
            rows << QStringList{it.key(),
                                QStringLiteral("Alias for '%1'").arg(it.value().toString()),
                                bindings.value(it.key()).join(QStringLiteral(", "))};
        }
    }
    // Compares rows column by column, so aliases end up among the commands by name. The comparison
    // goes by character code, which puts capitals before small letters.
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace tarn::completion
