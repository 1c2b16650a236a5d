/*
 * Declares the tab, navigation, scrolling, search and fullscreen commands and carries them out for
 * one window. A declaration's handler unpacks the parsed call, finds the CommandDispatcher as its
 * receiver and calls the matching method, which works on that window's TabbedBrowser. User
 * mistakes leave the methods as CommandError, broken wiring as ProgrammingError. Counts and typed
 * indices start at 1 while widget indices start at 0, so the methods convert between them. Opening
 * and navigating share open_url, back and forward share back_forward, and the search commands
 * share the text and options stored on the tabbed browser.
 */
#include "browser/commands.h"

#include "browser/browsertab.h"
#include "browser/navigate.h"
#include "commands/cmdexc.h"
#include "commands/command.h"
#include "config/config.h"
#include "config/configtypes.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tabbedbrowser.h"
#include "mainwindow/tabwidget.h"
#include "utils/message.h"
#include "utils/objreg.h"
#include "utils/urlutils.h"

#include <QWebEngineUrlScheme>

#include <QPointer>

namespace tarn {

namespace browser_commands_detail {

using commands::ArgType;
using commands::CommandCall;
using commands::CommandError;
using usertypes::CommandValue;

// Handlers go through here to reach their window's object. A missing receiver means the command
// ran without its window instance, which is a programming error and nothing the user typed, hence
// no CommandError. The result is a reference, so handlers need no null check.
CommandDispatcher &dispatcher(const CommandCall &call)
{
    auto *receiver = call.receiver_as<CommandDispatcher>();
    if (!receiver)
        throw ProgrammingError(QStringLiteral("%1 called without a command dispatcher")
                                   .arg(call.command().name()));
    return *receiver;
}

// Keeps an argument that was not given apart from one given as 0: for tab_give no win_id means a
// new window, while 0 can be the id of an existing one.
std::optional<int> optional_int(const CommandCall &call, const QString &param)
{
    return call.has(param) ? std::optional<int>(call.integer(param)) : std::nullopt;
}

// `value` modulo `count`, never negative.
qint64 wrapped(qint64 value, int count)
{
    // The % operator keeps the sign of its left side, so count is added before a second %. With 5
    // tabs, -1 becomes -1 + 5 = 4, and 7 becomes 2 + 5 = 7 and then 2. A count of 0 would divide
    // by zero, so callers must make sure there is at least one tab.
    return ((value % count) + count) % count;
}

// Decides for select_relative() and relative moves in tab_move() whether a target past one end
// comes back in at the other.
bool wrap_enabled()
{
    return config::cache()[QStringLiteral("tabs.wrap")].toBool();
}

// In this mode tab_take() and tab_give() refuse to work, and tab_clone() sets the window icon
// along with the tab icon.
bool tabs_are_windows()
{
    return config::cache()[QStringLiteral("tabs.tabs_are_windows")].toBool();
}

// The tabbed browser of the window with this id.
TabbedBrowser *window_by_id(int win_id)
{
    // Throws instead of returning null, so callers can use the result directly. The id comes from
    // user input, which makes an unknown window a CommandError.
    TabbedBrowser *browser = tabbed_browser_of(win_id);
    if (!browser)
        throw CommandError(QStringLiteral("There's no window with id %1!").arg(win_id));
    return browser;
}

// The tabbed browser of the active window.
TabbedBrowser *active_window()
{
    // The active window can differ from the one whose dispatcher runs the command. A plain index
    // such as 3 in tab_take or tab_select is therefore looked up here and not in m_tabbed_browser.
    TabbedBrowser *browser = tabbed_browser_of(objreg::WindowRef::current());
    if (!browser)
        throw CommandError(
            QStringLiteral("No window specified and couldn't find active window!"));
    return browser;
}

// The Registration constants are built during static initialisation and nothing else refers to
// them; constructing them is their whole purpose. The handler runs on a later call. The count is
// passed on as an optional, so tab_close() can tell no count (the current tab) from an explicit 1
// (the first tab).
const commands::Registration tab_close_command(
    commands::declare("tab_close",
                      [](const CommandCall &call) {
                          dispatcher(call).tab_close(call.flag("prev"), call.flag("next"),
                                                     call.flag("opposite"), call.flag("force"),
                                                     call.count());
                      })
        .desc("Close the current/[count]th tab.")
        .window_instance(CommandDispatcher::registry_name)
        .flag("prev", ArgType::boolean(), false, "Force selecting the tab before the current tab.")
        .flag("next", ArgType::boolean(), false, "Force selecting the tab after the current tab.")
        .flag("opposite", ArgType::boolean(), false,
              "Force selecting the tab in the opposite direction of what's configured in "
              "'tabs.select_on_remove'.")
        .flag("force", ArgType::boolean(), false, "Avoid confirmation for pinned tabs.")
        .value("count", CommandValue::count, 1, "The tab index to close"));

// short_flag, metavar, choices and hide carry no argument name and apply to the flag declared just
// before them, so moving a line within this chain changes its meaning. `pinned` gets a capital P
// because -p already stands for `prev`.
const commands::Registration tab_only_command(
    commands::declare("tab_only",
                      [](const CommandCall &call) {
                          dispatcher(call).tab_only(call.flag("prev"), call.flag("next"),
                                                    call.text("pinned"), call.flag("force"));
                      })
        .desc("Close all tabs except for the current one.")
        .window_instance(CommandDispatcher::registry_name)
        .flag("prev", ArgType::boolean(), false, "Keep tabs before the current.")
        .flag("next", ArgType::boolean(), false, "Keep tabs after the current.")
        .flag("pinned", ArgType::text(), QStringLiteral("prompt"),
              "What to do with pinned tabs: ask (prompt), close them (close) or keep them "
              "(keep).")
        .short_flag('P')
        .metavar(QStringLiteral("behavior"))
        .choices({QStringLiteral("prompt"), QStringLiteral("close"), QStringLiteral("keep")})
        .flag("force", ArgType::boolean(), false, "Avoid confirmation for pinned tabs.")
        .hide());

const commands::Registration tab_pin_command(
    commands::declare("tab_pin",
                      [](const CommandCall &call) { dispatcher(call).tab_pin(call.count()); })
        .desc("Pin/Unpin the current/[count]th tab.")
        .window_instance(CommandDispatcher::registry_name)
        .value("count", CommandValue::count, 1, "The tab index to pin or unpin"));

// Depth and count both stay optional here, because undo() refuses either one together with
// --window and words its error by whether they were given.
const commands::Registration undo_command(
    commands::declare("undo",
                      [](const CommandCall &call) {
                          dispatcher(call).undo(call.flag("window"), optional_int(call, "depth"),
                                                call.count());
                      })
        .desc("Re-open the last closed tab(s) or window.")
        .window_instance(CommandDispatcher::registry_name)
        .flag("window", ArgType::boolean(), false, "Re-open the last closed window (and its tabs).")
        .opt("depth", ArgType::integer(), QVariant(),
             "Instead of undoing the last closed tab, undo the Nth closed tab.")
        .completion(QStringLiteral("undo"))
        .value("count", CommandValue::count, 1, "How deep in the undo stack to find the tab"));

// The count is read as a plain integer, so the declared default of 1 applies when none is given.
// For relative switching a missing count and a count of 1 mean the same.
const commands::Registration tab_prev_command(
    commands::declare("tab_prev",
                      [](const CommandCall &call) {
                          dispatcher(call).tab_prev(call.integer("count"));
                      })
        .desc("Switch to the previous tab, or switch [count] tabs back.")
        .window_instance(CommandDispatcher::registry_name)
        .value("count", CommandValue::count, 1, "How many tabs to switch back."));

const commands::Registration tab_next_command(
    commands::declare("tab_next",
                      [](const CommandCall &call) {
                          dispatcher(call).tab_next(call.integer("count"));
                      })
        .desc("Switch to the next tab, or switch [count] tabs forward.")
        .window_instance(CommandDispatcher::registry_name)
        .value("count", CommandValue::count, 1, "How many tabs to switch forward."));

// The index stays a QVariant because it may hold a number or one of the three words; tab_focus()
// looks at the stored type to choose between a position and the focus stack.
const commands::Registration tab_focus_command(
    commands::declare("tab_focus",
                      [](const CommandCall &call) {
                          dispatcher(call).tab_focus(call.value("index"), call.flag("no_last"),
                                                     call.count());
                      })
        .desc("Select the tab given as argument/[count].")
        .window_instance(CommandDispatcher::registry_name)
        .opt("index", ArgType::one_of({ArgType::integer(), ArgType::text()}), QVariant(),
             "The tab index to focus, starting with 1. The special value `last` focuses the last "
             "focused tab, and `stack-prev`/`stack-next` traverse a stack of previously focused "
             "tabs. Negative indices count from the end, such that -1 is the last tab.")
        .choices(
            {QStringLiteral("last"), QStringLiteral("stack-next"), QStringLiteral("stack-prev")})
        .completion(QStringLiteral("tab_focus"))
        .flag("no_last", ArgType::boolean(), false,
              "Whether to avoid focusing the last tab if already focused.")
        .value("count", CommandValue::count, 1, "The tab index to focus, starting with 1."));

// Index and count are handed over unmerged: the same count is a distance with + or - and a target
// position otherwise, and tab_move() decides which.
const commands::Registration tab_move_command(
    commands::declare("tab_move",
                      [](const CommandCall &call) {
                          dispatcher(call).tab_move(call.value("index"), call.count());
                      })
        .desc("Move the current tab according to the argument and [count].")
        .window_instance(CommandDispatcher::registry_name)
        .opt("index", ArgType::one_of({ArgType::integer(), ArgType::text()}), QVariant(),
             "`+` or `-` to move relative to the current tab by count, or a default of 1 space. "
             "A tab index to move to that index.")
        .choices({QStringLiteral("+"), QStringLiteral("-")})
        .value("count", CommandValue::count, 1,
               "If moving absolutely: The index to move to. If moving relatively: Offset."));


// A new window of the given privacy, shown; private windows need more
// than one engine process.
TabbedBrowser *new_window(bool is_private)
{
    // The refusal text only matters for a private window. Checking it before the window is built
    // means a refused request leaves no empty window behind.
    if (const QString refusal = private_window_refusal(); is_private && !refusal.isEmpty())
        throw CommandError(refusal);
    TabbedBrowser *browser = TabbedBrowser::new_window(is_private);
    browser->window()->show();
    return browser;
}

// Fills only the three placement flags; `related` and `is_private` keep what Targets gives them
// until the caller sets them, as the open command does.
CommandDispatcher::Targets targets_of(const CommandCall &call)
{
    CommandDispatcher::Targets targets;
    targets.tab = call.flag("tab");
    targets.background = call.flag("bg");
    targets.window = call.flag("window");
    return targets;
}

// The URL is optional because open() takes an empty text as a request for the configured default
// page.
const commands::Registration open_command(
    commands::declare("open",
                      [](const CommandCall &call) {
                          CommandDispatcher::Targets targets = targets_of(call);
                          targets.related = call.flag("related");
                          // Given a value in every call, so for this command open_url() does not
                          // fall back to the privacy of the current window.
                          targets.is_private = call.flag("private_");
                          dispatcher(call).open(call.text("url"), targets, call.flag("secure"),
                                                call.count());
                      })
        .desc("Open a URL in the current/[count]th tab.")
        .window_instance(CommandDispatcher::registry_name)
        .maxsplit(0)
        .opt("url", ArgType::text(), QVariant(), "The URL to open.")
        .completion(QStringLiteral("url"))
        .flag("related", ArgType::boolean(), false,
              "If opening a new tab, position the tab as related to the current one (like "
              "clicking on a link).")
        .flag("bg", ArgType::boolean(), false, "Open in a new background tab.")
        .flag("tab", ArgType::boolean(), false, "Open in a new tab.")
        .flag("window", ArgType::boolean(), false, "Open in a new window.")
        .flag("secure", ArgType::boolean(), false, "Force HTTPS.")
        .flag("private_", ArgType::boolean(), false, "Open a new window in private browsing mode.")
        .value("count", CommandValue::count, 1, "The tab index to open the URL in."));

const commands::Registration tab_clone_command(
    commands::declare("tab_clone",
                      [](const CommandCall &call) {
                          dispatcher(call).tab_clone(call.flag("bg"), call.flag("window"));
                      })
        .desc("Duplicate the current tab.")
        .window_instance(CommandDispatcher::registry_name)
        .flag("bg", ArgType::boolean(), false, "Open in a background tab.")
        .flag("window", ArgType::boolean(), false, "Open in a new window."));

// The index is plain text because it may be a number, a window/tab pair or words;
// resolve_tab_index() takes it apart.
const commands::Registration tab_take_command(
    commands::declare("tab_take",
                      [](const CommandCall &call) {
                          dispatcher(call).tab_take(call.text("index"), call.flag("keep"));
                      })
        .desc("Take a tab from another window.")
        .window_instance(CommandDispatcher::registry_name)
        .maxsplit(0)
        .pos("index", ArgType::text(),
             "The [win_id/]index of the tab to take. Or a substring in which case the closest "
             "match will be taken.")
        .completion(QStringLiteral("other_tabs"))
        .flag("keep", ArgType::boolean(), false,
              "If given, keep the old tab around (an undo entry is not made)."));

const commands::Registration tab_give_command(
    commands::declare("tab_give",
                      [](const CommandCall &call) {
                          dispatcher(call).tab_give(optional_int(call, "win_id"),
                                                    call.flag("keep"), call.flag("private_"),
                                                    call.count());
                      })
        .desc("Give the current tab to a new or existing window if win_id given.")
        .window_instance(CommandDispatcher::registry_name)
        .opt("win_id", ArgType::integer(), QVariant(),
             "The window ID of the window to give the current tab to.")
        .completion(QStringLiteral("window"))
        .flag("keep", ArgType::boolean(), false,
              "If given, keep the old tab around (an undo entry is not made).")
        .flag("private_", ArgType::boolean(), false,
              "If the tab should be detached into a private instance.")
        .value("count", CommandValue::count, 1,
               "Overrides win_id (index starts at 1 for win_id=0)."));

// Builds the declaration for both back and forward, so the two stay alike in flags and arguments
// and differ only in direction, texts and completion. `forward` is captured by value because the
// handler runs after this function has returned.
commands::CommandDecl history_step_command(const QString &name, bool forward)
{
    return commands::declare(
               name,
               [forward](const CommandCall &call) {
                   CommandDispatcher &d = dispatcher(call);
                   const std::optional<int> index = optional_int(call, "index");
                   if (forward)
                       d.forward(call.flag("tab"), call.flag("bg"), call.flag("window"), index,
                                 call.count());
                   else
                       d.back(call.flag("tab"), call.flag("bg"), call.flag("window"), index,
                              call.count());
               })
        .desc(forward ? QStringLiteral("Go forward in the history of the current tab.")
                      : QStringLiteral("Go back in the history of the current tab."))
        .window_instance(CommandDispatcher::registry_name)
        .flag("tab", ArgType::boolean(), false,
              forward ? QStringLiteral("Go forward in a new tab.")
                      : QStringLiteral("Go back in a new tab."))
        .flag("bg", ArgType::boolean(), false,
              forward ? QStringLiteral("Go forward in a background tab.")
                      : QStringLiteral("Go back in a background tab."))
        .flag("window", ArgType::boolean(), false,
              forward ? QStringLiteral("Go forward in a new window.")
                      : QStringLiteral("Go back in a new window."))
        .opt("index", ArgType::integer(), QVariant(), QStringLiteral("Which page to go to."))
        .completion(forward ? QStringLiteral("forward") : QStringLiteral("back"))
        .value("count", CommandValue::count, 1,
               forward ? QStringLiteral("How many pages to go forward.")
                       : QStringLiteral("How many pages to go back."));
}

const commands::Registration back_command(history_step_command(QStringLiteral("back"), false));
const commands::Registration forward_command(
    history_step_command(QStringLiteral("forward"), true));

// The list of choices matters to navigate(), which treats a word that is not one of the first five
// as strip.
const commands::Registration navigate_command(
    commands::declare("navigate",
                      [](const CommandCall &call) {
                          dispatcher(call).navigate(call.text("where"), call.flag("tab"),
                                                    call.flag("bg"), call.flag("window"),
                                                    call.count());
                      })
        .desc("Open typical prev/next links or navigate using the URL path.")
        .window_instance(CommandDispatcher::registry_name)
        .pos("where", ArgType::text(),
             "What to open: prev, next, up, increment, decrement or strip.")
        .choices({QStringLiteral("prev"), QStringLiteral("next"), QStringLiteral("up"),
                  QStringLiteral("increment"), QStringLiteral("decrement"),
                  QStringLiteral("strip")})
        .flag("tab", ArgType::boolean(), false, "Open in a new tab.")
        .flag("bg", ArgType::boolean(), false, "Open in a background tab.")
        .flag("window", ArgType::boolean(), false, "Open in a new window.")
        .value("count", CommandValue::count, 1,
               "For `increment` and `decrement`, the number to change the URL by. For `up`, the "
               "number of levels to go up in the URL."));

// The two action flags default to an empty string, which scroll_page() reads as no navigation at
// that edge.
const commands::Registration scroll_page_command(
    commands::declare("scroll_page",
                      [](const CommandCall &call) {
                          dispatcher(call).scroll_page(
                              call.number("x"), call.number("y"), call.text("top_navigate"),
                              call.text("bottom_navigate"), call.integer("count"));
                      })
        .desc("Scroll the frame page-wise.")
        .window_instance(CommandDispatcher::registry_name)
        .pos("x", ArgType::floating(), "How many pages to scroll to the right.")
        .pos("y", ArgType::floating(), "How many pages to scroll down.")
        .flag("top_navigate", ArgType::text(), QString(),
              "`prev` or `decrement` to navigate when the top of the page is reached.")
        .metavar(QStringLiteral("ACTION"))
        .choices({QStringLiteral("prev"), QStringLiteral("decrement")})
        .flag("bottom_navigate", ArgType::text(), QString(),
              "`next` or `increment` to navigate when the bottom of the page is reached.")
        .metavar(QStringLiteral("ACTION"))
        .choices({QStringLiteral("next"), QStringLiteral("increment")})
        .value("count", CommandValue::count, 1, "multiplier"));

// The count is handed over beside the text because tab_select() opens the tab list only when both
// are missing, and lets a count win over the index.
const commands::Registration tab_select_command(
    commands::declare("tab_select",
                      [](const CommandCall &call) {
                          dispatcher(call).tab_select(call.text("index"), call.count());
                      })
        .desc("Select tab by index or url/title best match.")
        .window_instance(CommandDispatcher::registry_name)
        .maxsplit(0)
        .opt("index", ArgType::text(), QVariant(),
             "The [win_id/]index of the tab to be selected. Or a substring in which case the "
             "closest match will be focused.")
        .completion(QStringLiteral("tabs"))
        .value("count", CommandValue::count, 1, "The tab index to focus, starting with 1."));

// The reverse flag is stored with the search, so later search_next and search_prev calls turn
// around with it.
const commands::Registration search_command(
    commands::declare("search",
                      [](const CommandCall &call) {
                          dispatcher(call).search(call.text("text"), call.flag("reverse"));
                      })
        .desc("Search for a text on the current page. With no text, clear results.")
        .window_instance(CommandDispatcher::registry_name)
        .maxsplit(0)
        .opt("text", ArgType::text(), QVariant(), "The text to search for.")
        .flag("reverse", ArgType::boolean(), false, "Reverse search direction."));

const commands::Registration search_next_command(
    commands::declare("search_next",
                      [](const CommandCall &call) {
                          dispatcher(call).search_next(call.integer("count"));
                      })
        .desc("Continue the search to the ([count]th) next term.")
        .window_instance(CommandDispatcher::registry_name)
        .value("count", CommandValue::count, 1, "How many elements to ignore."));

const commands::Registration search_prev_command(
    commands::declare("search_prev",
                      [](const CommandCall &call) {
                          dispatcher(call).search_prev(call.integer("count"));
                      })
        .desc("Continue the search to the ([count]th) previous term.")
        .window_instance(CommandDispatcher::registry_name)
        .value("count", CommandValue::count, 1, "How many elements to ignore."));

// With both flags given, fullscreen() acts on `leave` and ignores `enter`.
const commands::Registration fullscreen_command(
    commands::declare("fullscreen",
                      [](const CommandCall &call) {
                          dispatcher(call).fullscreen(call.flag("leave"), call.flag("enter"));
                      })
        .desc("Toggle fullscreen mode.")
        .window_instance(CommandDispatcher::registry_name)
        .flag("leave", ArgType::boolean(), false, "Only leave fullscreen if it was entered by the page.")
        .flag("enter", ArgType::boolean(), false, "Activate fullscreen and do not toggle if it is already active."));

}  // namespace browser_commands_detail

// The dispatcher's lifetime follows `parent` through Qt ownership. The tabbed browser is only
// pointed to and is not deleted here.
CommandDispatcher::CommandDispatcher(int win_id, TabbedBrowser *tabbed_browser, QObject *parent)
    : QObject(parent), m_win_id(win_id), m_tabbed_browser(tabbed_browser)
{
    // For window 3 the name is command-dispatcher-3, which tells the dispatchers of several
    // windows apart.
    setObjectName(QStringLiteral("command-dispatcher-%1").arg(win_id));
}

// Throws rather than returning null, so methods can use the tab at once. Methods that can cope
// without a tab, such as open() and fullscreen(), ask current_widget() themselves.
browsertab::AbstractTab *CommandDispatcher::current_tab() const
{
    browsertab::AbstractTab *tab = m_tabbed_browser->current_widget();
    if (!tab)
        throw commands::CommandError(QStringLiteral("No WebView available yet!"));
    return tab;
}

// The two kinds of failure differ: without a count a missing tab throws, while a count outside 1
// to tab_count() gives null, which callers take as nothing to do.
browsertab::AbstractTab *CommandDispatcher::tab_by_count(std::optional<int> count) const
{
    if (!count)
        return current_tab();
    if (*count < 1 || *count > m_tabbed_browser->tab_count())
        return nullptr;
    // Count 3 means the third tab, which the widget holds at index 2.
    return m_tabbed_browser->widget()->tab_at(*count - 1);
}

// Turns the three flags into the selection behaviour for one close. No value means that the tab
// bar keeps its own setting. The flags exclude each other, so at most one of them decides.
std::optional<QTabBar::SelectionBehavior> CommandDispatcher::selection_override(
    bool prev, bool next, bool opposite) const
{
    commands::check_exclusive({prev, next, opposite},
                              {QStringLiteral("p"), QStringLiteral("n"), QStringLiteral("o")});
    if (prev)
        return QTabBar::SelectLeftTab;
    if (next)
        return QTabBar::SelectRightTab;
    if (!opposite)
        return std::nullopt;
    // With the setting at SelectRightTab the result is SelectLeftTab, and the other way round.
    // SelectPreviousTab goes to the last used tab, which has no opposite side, so it leaves the
    // switch and ends in the error.
    const auto configured = config::cache()[QStringLiteral("tabs.select_on_remove")]
                                .value<QTabBar::SelectionBehavior>();
    switch (configured) {
    case QTabBar::SelectLeftTab:
        return QTabBar::SelectRightTab;
    case QTabBar::SelectRightTab:
        return QTabBar::SelectLeftTab;
    case QTabBar::SelectPreviousTab:
        break;
    }
    throw commands::CommandError(
        QStringLiteral("-o is not supported with 'tabs.select_on_remove' set to 'last-used'!"));
}

void CommandDispatcher::tab_close(bool prev, bool next, bool opposite, bool force,
                                  std::optional<int> count)
{
    // A count without a matching tab ends here quietly, before the flags are looked at.
    browsertab::AbstractTab *tab = tab_by_count(count);
    if (!tab)
        return;
    // Worked out before the prompt, so a wrong combination of flags is reported at once and not
    // after the user has confirmed the close.
    const std::optional<QTabBar::SelectionBehavior> selection =
        selection_override(prev, next, opposite);
    // The prompt may be answered when the window or the tab has already gone. A QPointer turns
    // null once its object is destroyed, so the callback can check both. It does not capture
    // `this`, since it has no need of the dispatcher.
    const QPointer<TabbedBrowser> browser(m_tabbed_browser);
    const QPointer<browsertab::AbstractTab> guard(tab);
    m_tabbed_browser->tab_close_prompt_if_pinned(tab, force, [browser, guard, selection] {
        if (!browser || !guard)
            return;
        QTabBar *bar = browser->widget()->tabBar();
        // The behaviour belongs to the whole tab bar, so it is saved and put back around this one
        // close. Without the last step a single --prev would also steer the selection after later
        // closes. When there is no override, value_or() just sets the same value again.
        const QTabBar::SelectionBehavior configured = bar->selectionBehaviorOnRemove();
        bar->setSelectionBehaviorOnRemove(selection.value_or(configured));
        browser->close_tab(guard);
        bar->setSelectionBehaviorOnRemove(configured);
    });
}

// Works in two rounds. The loop closes what needs no question and only notes that pinned tabs are
// left; then one prompt covers all of those and, once accepted, runs the method again with
// `close`.
void CommandDispatcher::tab_only(bool prev, bool next, const QString &pinned, bool force)
{
    browsertab::AbstractTab *current = m_tabbed_browser->current_widget();
    if (!current)
        throw commands::CommandError(QStringLiteral("Failed to get current tab for :tab-only"));
    commands::check_exclusive({prev, next}, {QStringLiteral("p"), QStringLiteral("n")});
    QString behavior = pinned;
    // The old flag maps to `close` and so overrides whatever `pinned` says.
    if (force) {
        message::warning(QStringLiteral("--force is deprecated, use --pinned close instead."));
        behavior = QStringLiteral("close");
    }

    // The list and the current index are fixed up front, because closing tabs shifts the live
    // positions. With 5 tabs and current index 2, `prev` spares 0 and 1 and closes 3 and 4, while
    // giving neither flag closes all four others.
    const QVector<browsertab::AbstractTab *> tabs = m_tabbed_browser->widgets();
    const int current_index = tabs.indexOf(current);
    browsertab::AbstractTab *pinned_left_open = nullptr;
    // True until the first successful close and false afterwards, so later closes join the group
    // which that one started. A close that did not happen must leave it true, or the group would
    // have no beginning.
    bool new_undo = true;
    for (int i = 0; i < tabs.size(); ++i) {
        browsertab::AbstractTab *tab = tabs.at(i);
        if (tab == current || (prev && i < current_index) || (next && i > current_index))
            continue;
        // `prompt` and `keep` both skip pinned tabs here; they part ways only after the loop.
        if (tab->data().pinned && behavior != QLatin1String("close")) {
            // One tab is enough to bring up the prompt, so the last one found simply replaces
            // earlier ones.
            pinned_left_open = tab;
            continue;
        }
        // All closes of one run form one undo group.
        if (m_tabbed_browser->close_tab(tab, true, new_undo))
            new_undo = false;
    }

    // With `keep` the pinned tabs just stay, and with `close` none were skipped, so only `prompt`
    // goes on to ask.
    if (!pinned_left_open || behavior != QLatin1String("prompt"))
        return;
    // Guards against the dispatcher being destroyed while the question is still open.
    const QPointer<CommandDispatcher> self(this);
    m_tabbed_browser->tab_close_prompt_if_pinned(
        pinned_left_open, false,
        [self, prev, next] {
            if (!self)
                return;
            try {
                // The same prev and next flags are passed so that the second run spares the same
                // sides. It looks at the tabs afresh, so tabs opened while the prompt was up are
                // closed as well. Since `close` skips no pinned tab, this run cannot prompt again.
                self->tab_only(prev, next, QStringLiteral("close"), false);
            } catch (const commands::CommandError &e) {
                // This runs from the prompt's callback and not from the command call itself, so
                // the error is shown here instead of being thrown to whoever invoked the callback.
                message::error(e.text());
            }
        },
        QStringLiteral("Are you sure you want to close pinned tabs?"),
        QStringLiteral("Pinned tabs not closed: can't ask for confirmation yet "
                       "(use :tab-only --pinned close)"));
}

// A toggle: the new state is the reverse of the tab's present one. A count without a matching tab
// does nothing.
void CommandDispatcher::tab_pin(std::optional<int> count)
{
    if (browsertab::AbstractTab *tab = tab_by_count(count))
        tab->set_pinned(!tab->data().pinned);
}

void CommandDispatcher::undo(bool window, std::optional<int> depth, std::optional<int> count)
{
    // The window branch can only reopen the window closed last, so a count or depth is refused
    // rather than silently ignored.
    if (window && (count || depth))
        throw commands::CommandError(
            QStringLiteral(":undo --window does not support a count/depth"));
    try {
        if (window) {
            // A missing manager is treated like an empty stack, so both cases reach the user
            // through the same message.
            WindowUndoManager *manager = window_undo_manager();
            if (!manager)
                throw EmptyStackError(QStringLiteral("Nothing to undo"));
            manager->undo_last_window_close();
        } else {
            // A count wins over a depth; with neither, the value is 1.
            m_tabbed_browser->undo(count ? *count : depth.value_or(1));
        }
    } catch (const EmptyStackError &) {
        // The hint about --window is added only for a plain undo. Someone who gave a count, a
        // depth or --window asked for something specific.
        QString text = QStringLiteral("Nothing to undo");
        if (!window && !count && !depth)
            text += QStringLiteral(" (use :undo --window to reopen a closed window)");
        throw commands::CommandError(text);
    }
}

// Serves tab_prev() with a negative delta and tab_next() with a positive one; a window without
// tabs is left alone.
void CommandDispatcher::select_relative(int delta)
{
    const int count = m_tabbed_browser->tab_count();
    if (count == 0)
        return;
    // Added up in 64 bits so that a huge count cannot overflow an int. With 5 tabs and current
    // index 3, a delta of 4 gives 7, which wraps to 2. When tabs.wrap is off, a target outside the
    // range changes nothing and raises no error.
    const qint64 index = qint64(m_tabbed_browser->widget()->currentIndex()) + delta;
    if (index >= 0 && index < count)
        m_tabbed_browser->widget()->setCurrentIndex(int(index));
    else if (browser_commands_detail::wrap_enabled())
        m_tabbed_browser->widget()->setCurrentIndex(
            int(browser_commands_detail::wrapped(index, count)));
}

void CommandDispatcher::tab_prev(int count)
{
    select_relative(-count);
}

void CommandDispatcher::tab_next(int count)
{
    select_relative(count);
}

// Follows the record of previously focused tabs. A mode other than `last` and `stack-prev` counts
// as `stack-next`. tab_focus() passes false for show_error when it jumps back on its own
// initiative, so an empty record then does nothing.
void CommandDispatcher::tab_focus_stack(const QString &mode, bool show_error)
{
    browsertab::AbstractTab *current = m_tabbed_browser->current_widget();
    // Taken by reference so that the calls below act on the window's own deque and not on a copy.
    TabDeque &deque = m_tabbed_browser->tab_deque();
    browsertab::AbstractTab *tab = nullptr;
    try {
        if (mode == QLatin1String("last"))
            tab = deque.last(current);
        else if (mode == QLatin1String("stack-prev"))
            tab = deque.prev(current);
        else
            tab = deque.next(current);
    } catch (const EmptyStackError &) {
        if (!show_error)
            return;
        throw commands::CommandError(QStringLiteral("Could not find requested tab!"));
    }
    // indexOf() gives -1 for a tab this widget does not hold; that is reported instead of being
    // used as an index.
    const int index = m_tabbed_browser->widget()->indexOf(tab);
    if (index < 0)
        throw commands::CommandError(QStringLiteral("Requested tab vanished!"));
    m_tabbed_browser->widget()->setCurrentIndex(index);
}

void CommandDispatcher::tab_focus(const QVariant &index, bool no_last, std::optional<int> count)
{
    // A count wins over the index. It is stored as an int, so it cannot be mistaken for one of the
    // stack words.
    const QVariant target = count ? QVariant(*count) : index;
    if (!target.isValid()) {
        message::warning(
            QStringLiteral("Using :tab-focus without count is deprecated, use :tab-next instead."));
        tab_next();
        return;
    }
    // Text stands for one of the stack words; from here on the target is handled as a number.
    if (target.userType() == QMetaType::QString) {
        tab_focus_stack(target.toString());
        return;
    }
    const int tabs = m_tabbed_browser->tab_count();
    qint64 position = target.toInt();
    // With 5 tabs, -1 becomes 5 and -5 becomes 1, while -6 becomes 0 and fails the range check
    // below.
    if (position < 0)
        position += tabs + 1;  // -1 is the last tab
    // position counts from 1 and currentIndex() from 0, hence the + 1. Asking for the tab that is
    // already current goes back to the last focused one, so repeating the same command switches
    // between two tabs. no_last turns this off, and the call then just selects the current tab
    // again.
    if (!no_last && position == m_tabbed_browser->widget()->currentIndex() + 1) {
        tab_focus_stack(QStringLiteral("last"), false);
        return;
    }
    if (position < 1 || position > tabs)
        throw commands::CommandError(QStringLiteral("There's no tab with index %1!").arg(position));
    m_tabbed_browser->widget()->setCurrentIndex(int(position - 1));
}

void CommandDispatcher::tab_move(const QVariant &index, std::optional<int> count)
{
    // Called only for its exception. It also makes sure there is a tab at all, which wrapped()
    // needs because it divides by the number of tabs.
    current_tab();  // "No WebView available yet!"
    TabWidget *widget = m_tabbed_browser->widget();
    const int tabs = widget->count();
    const int current_index = widget->currentIndex();
    // A numeric index leaves this empty, so it cannot match + or -.
    const QString text = index.userType() == QMetaType::QString ? index.toString() : QString();
    // Stays 0 when neither an index nor a count is given, which moves the tab to the front.
    qint64 target = 0;
    if (text == QLatin1String("+") || text == QLatin1String("-")) {
        const qint64 offset = count.value_or(1);
        // Here the count is a distance. With 5 tabs, current index 4 and +, the target is 5; it
        // wraps to 0, or fails the range check below when tabs.wrap is off.
        target = current_index + (text == QLatin1String("+") ? offset : -offset);
        if (browser_commands_detail::wrap_enabled())
            target = browser_commands_detail::wrapped(target, tabs);
    } else if (count) {
        // An absolute move by count, which wins over a numeric index: count 3 means index 2.
        target = qint64(*count) - 1;
    } else if (index.isValid()) {
        const qint64 position = index.toInt();
        // With 5 tabs, 2 gives index 1 and -1 gives 5 - 1 = 4, the last place. A position of 0
        // gives -1 and is refused below.
        target = position >= 0 ? position - 1 : tabs + position;
    }
    if (target < 0 || target >= tabs)
        throw commands::CommandError(
            QStringLiteral("Can't move tab to position %1!").arg(target + 1));
    widget->tabBar()->moveTab(current_index, int(target));
}

void CommandDispatcher::fullscreen(bool leave, bool enter)
{
    // Handled first and always left with a return, so this flag never changes the state of the
    // window directly.
    if (leave) {
        // Only a page's own fullscreen; nothing to do without a tab.
        if (browsertab::AbstractTab *tab = m_tabbed_browser->current_widget()) {
            try {
                // A tab that does not support the action is treated as having nothing to leave, so
                // the exception is dropped.
                tab->action().exit_fullscreen();
            } catch (const browsertab::UnsupportedOperationError &) {
            }
        }
        return;
    }
    auto *window = qobject_cast<MainWindow *>(m_tabbed_browser->window());
    if (!window)
        throw ProgrammingError(QStringLiteral(":fullscreen outside of a main window"));
    if (!window->isFullScreen()) {
        // Saved before the change, so that leaving fullscreen can bring a maximized window back as
        // maximized. In the opposite order the saved state would be the fullscreen one.
        window->set_state_before_fullscreen(window->windowState());
        window->setWindowState(window->windowState() | Qt::WindowFullScreen);
    } else if (!enter) {
        // The fullscreen bit is masked out, since a saved state that contains it would keep the
        // window fullscreen. With `enter`, a window that is already fullscreen is left as it is.
        window->setWindowState(window->state_before_fullscreen() & ~Qt::WindowFullScreen);
    }
}

// One set of hooks shared by the dispatchers of all windows and created on first use. The hooks
// are optional, so code that uses quickmark_url or match_tab must test it before the call.
CommandDispatcher::Hooks &CommandDispatcher::hooks()
{
    static Hooks hooks;
    return hooks;
}

// Turns the invalid-URL exception into an error for the user and adds the URL's own explanation in
// brackets when it has one.
QUrl CommandDispatcher::current_url() const
{
    try {
        return m_tabbed_browser->widget()->tab_url(m_tabbed_browser->widget()->currentIndex());
    } catch (const urlutils::InvalidUrlError &error) {
        QString text = QStringLiteral("Current URL is invalid");
        if (!error.url().errorString().isEmpty())
            text += QStringLiteral(" (%1)").arg(error.url().errorString());
        throw commands::CommandError(text + QLatin1Char('!'));
    }
}

// Puts one URL in one place and returns the browser that received it, so open() knows where
// further tabs belong.
TabbedBrowser *CommandDispatcher::open_url(const QUrl &url, const Targets &targets)
{
    // Checked before anything is created, so a bad URL leaves no empty tab or window behind.
    urlutils::raise_cmdexc_if_invalid(url);
    const bool is_private = targets.is_private.value_or(false);
    // A private request already implies a new window, so combining it with `window` is refused as
    // well.
    commands::check_exclusive({targets.tab, targets.background, targets.window, is_private},
                              {QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("w"),
                               QStringLiteral("p")});
    if (targets.window || is_private) {
        // An unset is_private takes over the privacy of this window; an explicit false gives a
        // normal window even when this one is private.
        const bool new_private = targets.is_private.value_or(m_tabbed_browser->is_private());
        TabbedBrowser *browser = browser_commands_detail::new_window(new_private);
        browser->tabopen(url, false, targets.related);
        return browser;
    }
    // `background` alone is enough to ask for a new tab.
    if (targets.tab || targets.background)
        m_tabbed_browser->tabopen(url, targets.background, targets.related);
    else
        current_tab()->load_url(url);
    return m_tabbed_browser;
}

QVector<QUrl> CommandDispatcher::urls_for_open(const QString &text) const
{
    // Blank lines are dropped, so pasted text with empty lines between addresses yields no empty
    // entries.
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines << line;
    }
    // Several lines that do not start with an address are one search.
    bool force_search = false;
    if (lines.size() > 1 && !urlutils::is_url(lines.first())
        && !urlutils::get_path_if_valid(lines.first(), QString(), false, true)) {
        // The whole text, line breaks included, becomes a single entry. Two lines `foo` and `bar`
        // thus give one search, while an address followed by `bar` gives two entries. Only the
        // first line decides this.
        lines = QStringList{text};
        force_search = true;
    }
    QVector<QUrl> urls;
    for (const QString &line : lines) {
        // Quickmark names are tried before the general URL guess, so a name that could also be a
        // search term opens its quickmark. A forced search skips this lookup.
        if (!force_search && hooks().quickmark_url) {
            if (const std::optional<QUrl> url = hooks().quickmark_url(line.trimmed())) {
                urls << *url;
                continue;
            }
        }
        try {
            urls << urlutils::fuzzy_url(line, QString(), false, true, force_search);
        } catch (const urlutils::InvalidUrlError &error) {
            // A bad line is reported and left out while the others go on. The result can therefore
            // be empty, and open() then does nothing.
            message::error(error.text());
        }
    }
    return urls;
}

// Only the first URL follows the targets and the count; further ones become background tabs in the
// browser that got the first. The exception is `window`, where each URL gets a window of its own.
void CommandDispatcher::open(const QString &text, const Targets &targets, bool secure,
                             std::optional<int> count)
{
    const QVector<QUrl> urls =
        text.isEmpty()
            ? QVector<QUrl>{config::cache()[QStringLiteral("url.default_page")].toUrl()}
            : urls_for_open(text);
    // An is_private that is unset or false is no target by itself, so the URL then goes to the
    // current or count-th tab.
    const bool explicit_target =
        targets.tab || targets.background || targets.window || targets.is_private.value_or(false);
    // Where the first URL went: this window or a new private one.
    TabbedBrowser *first_browser = m_tabbed_browser;
    for (int i = 0; i < urls.size(); ++i) {
        QUrl url = urls.at(i);
        // Only http is changed; URLs with other schemes stay as they are.
        if (secure && url.scheme() == QLatin1String("http"))
            url.setScheme(QStringLiteral("https"));
        if (i > 0 && !targets.window) {
            // With a private request and three URLs, the first one opens the private window and
            // first_browser then points to it, so the second and third open there and not in this
            // window.
            first_browser->tabopen(url, true, targets.related);
            continue;
        }
        if (explicit_target) {
            first_browser = open_url(url, targets);
            continue;
        }
        // Uses current_widget() because having no tab is no error here: the URL then gets a new
        // one. A count without a matching tab opens nothing for this URL.
        browsertab::AbstractTab *tab =
            count ? tab_by_count(count) : m_tabbed_browser->current_widget();
        if (!tab) {
            if (!count)
                m_tabbed_browser->tabopen(url);
        } else if (tab->navigation_blocked()) {
            message::info(QStringLiteral("Tab is pinned! Opening in new tab."));
            m_tabbed_browser->tabopen(url);
        } else {
            tab->load_url(url);
        }
    }
}

// Copies a tab by opening an empty one and filling in title, icon, history, zoom and pinned state.
// It returns the copy so that back_forward() can go on to move within its history.
browsertab::AbstractTab *CommandDispatcher::tab_clone(bool background, bool window)
{
    commands::check_exclusive({background, window}, {QStringLiteral("b"), QStringLiteral("w")});
    browsertab::AbstractTab *tab = current_tab();
    QByteArray history;
    try {
        // Taken before anything is opened, so a history that cannot be serialized raises an error
        // without leaving an empty tab behind.
        history = tab->history().private_api().serialize();
    } catch (const browsertab::WebTabError &error) {
        throw commands::CommandError(error.text());
    }
    // A clone in a new window keeps this window's privacy. `browser` may now differ from
    // m_tabbed_browser, so the widget and the index below must come from it.
    TabbedBrowser *browser = window
                                 ? browser_commands_detail::new_window(m_tabbed_browser->is_private())
                                 : m_tabbed_browser;
    // No URL is given because the page comes from the history restored further down.
    browsertab::AbstractTab *new_tab = browser->tabopen(std::nullopt, background);
    TabWidget *widget = browser->widget();
    const int index = widget->indexOf(new_tab);
    widget->set_page_title(index, tab->title());
    if (tab->data().should_show_icon()) {
        widget->setTabIcon(index, tab->icon());
        if (browser_commands_detail::tabs_are_windows())
            new_tab->window()->setWindowIcon(tab->icon());
    }
    // Set before the history is restored, so the flag is already in place for whatever the restore
    // sets off.
    new_tab->data().keep_icon = true;
    new_tab->history().private_api().deserialize(history);
    new_tab->zoom().set_factor(tab->zoom().factor());
    new_tab->set_pinned(tab->data().pinned);
    return new_tab;
}

// Understands `3` (tab 3 of the active window), `2/3` (tab 3 of window 2) and free text. It throws
// when nothing fits, so callers need no check of their own.
std::pair<TabbedBrowser *, browsertab::AbstractTab *> CommandDispatcher::resolve_tab_index(
    const QString &index) const
{
    const QStringList parts = index.split(QLatin1Char('/'));
    std::optional<int> win_id;
    int position = 0;
    // More than two parts cannot be a window and a tab, so `1/2/3` is looked up as text. A single
    // part that is not a number does the same for the whole input, as in `2/foo`.
    bool numeric = parts.size() <= 2;
    QVector<int> numbers;
    for (const QString &part : parts) {
        bool ok = false;
        numbers << part.trimmed().toInt(&ok);
        numeric = numeric && ok;
    }
    if (numeric) {
        position = numbers.last();
        if (parts.size() == 2)
            win_id = numbers.first();
    } else {
        // Matching by text comes from outside through this hook; until it is set, only the numeric
        // forms work.
        if (!hooks().match_tab)
            throw commands::CommandError(
                QStringLiteral("Can't look up tabs by text without the tab completion: %1")
                    .arg(index));
        const std::optional<std::pair<int, int>> match = hooks().match_tab(index);
        if (!match)
            throw commands::CommandError(QStringLiteral("No matching tab for: %1").arg(index));
        win_id = match->first;
        // The hook reports an index from 0 while position counts from 1. Adding 1 lets both ways
        // share the range check and the conversion below.
        position = match->second + 1;
    }
    TabbedBrowser *browser = win_id ? browser_commands_detail::window_by_id(*win_id)
                                    : browser_commands_detail::active_window();
    // Unlike in tab_focus(), negative numbers do not count from the end here; they are refused
    // just like 0.
    if (position < 1 || position > browser->tab_count())
        throw commands::CommandError(QStringLiteral("There's no tab with index %1!").arg(position));
    return {browser, browser->widget()->tab_at(position - 1)};
}

void CommandDispatcher::tab_take(const QString &index, bool keep)
{
    if (browser_commands_detail::tabs_are_windows())
        throw commands::CommandError(
            QStringLiteral("Can't take tabs when using windows as tabs"));
    const auto [browser, tab] = resolve_tab_index(index);
    // Compares the browsers and not the typed text, so this window is recognised whether it was
    // named by id, found by text or used as the active one.
    if (browser == m_tabbed_browser)
        throw commands::CommandError(QStringLiteral("Can't take a tab from the same window"));
    // The tab itself is not moved: its URL is opened anew here, so its history does not come
    // along. The URL has to be read before the old tab is closed.
    m_tabbed_browser->tabopen(tab->url(), false);
    if (!keep)
        browser->close_tab(tab, false);
}

void CommandDispatcher::tab_give(std::optional<int> win_id, bool keep, bool is_private,
                                 std::optional<int> count)
{
    if (browser_commands_detail::tabs_are_windows())
        throw commands::CommandError(
            QStringLiteral("Can't give tabs when using windows as tabs"));
    // Count 1 becomes window id 0, and a count replaces a win_id given along with it.
    if (count)
        win_id = *count - 1;
    // An empty win_id never equals an int, so a request for a new window passes this check.
    if (win_id == m_win_id)
        throw commands::CommandError(QStringLiteral("Can't give a tab to the same window"));
    TabbedBrowser *target = nullptr;
    if (!win_id) {
        // Detaching the only tab would empty this window just to fill another. With `keep` the tab
        // stays, so one tab is enough.
        if (m_tabbed_browser->tab_count() < 2 && !keep)
            throw commands::CommandError(
                QStringLiteral("Cannot detach from a window with only one tab"));
        // A private window hands its privacy on to the new one even without the flag.
        target = browser_commands_detail::new_window(is_private || m_tabbed_browser->is_private());
    } else {
        target = browser_commands_detail::window_by_id(*win_id);
        // For an existing window the flag is a condition and not a change: the window has to be
        // private already.
        if (is_private && !target->is_private())
            throw commands::CommandError(
                QStringLiteral("The window with id %1 is not private").arg(*win_id));
    }
    browsertab::AbstractTab *tab = current_tab();
    // As in tab_take(), only the URL is carried over. Both the tab and the URL come from this
    // window, whichever window is active by now.
    target->tabopen(current_url(), false);
    if (!keep)
        m_tabbed_browser->close_tab(tab, false);
}

void CommandDispatcher::back_forward(bool forward, bool tab, bool background, bool window,
                                     std::optional<int> index, std::optional<int> count)
{
    browsertab::AbstractTab *current = current_tab();
    browsertab::AbstractHistory &current_history = current->history();
    // Checked on the current tab before any cloning, so reaching the end of the history does not
    // leave a useless copy behind.
    if (forward ? !current_history.can_go_forward() : !current_history.can_go_back())
        throw commands::CommandError(forward ? QStringLiteral("At end of history.")
                                             : QStringLiteral("At beginning of history."));
    // A clone carries the same history as the original, so steps counted on the current tab fit it
    // too. `tab` alone gives a clone in the foreground.
    browsertab::AbstractTab *target =
        (tab || background || window) ? tab_clone(background, window) : current;
    // A count wins over an index, and without both it is one step. The index is a place in the
    // history: at entry 5, index 2 gives 3 steps. abs() drops the sign because `forward` already
    // fixes the direction.
    int steps = 1;
    if (count)
        steps = *count;
    else if (index)
        steps = std::abs(*index - current_history.current_idx());
    try {
        if (forward)
            target->history().forward(steps);
        else
            target->history().back(steps);
    } catch (const browsertab::WebTabError &error) {
        throw commands::CommandError(error.text());
    }
}

void CommandDispatcher::back(bool tab, bool background, bool window, std::optional<int> index,
                             std::optional<int> count)
{
    back_forward(false, tab, background, window, index, count);
}

void CommandDispatcher::forward(bool tab, bool background, bool window, std::optional<int> index,
                                std::optional<int> count)
{
    back_forward(true, tab, background, window, index, count);
}

void CommandDispatcher::navigate(const QString &where, bool tab, bool background, bool window,
                                 std::optional<int> count)
{
    commands::check_exclusive({tab, background, window},
                              {QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("w")});
    // Read before anything else is done, so an invalid current URL fails early with its own
    // message.
    const QUrl url = current_url();
    const int amount = count.value_or(1);
    // is_private stays unset, so open_url() gives a new window the privacy of this one.
    Targets targets;
    targets.tab = tab;
    targets.background = background;
    targets.window = window;
    targets.related = true;
    try {
        if (where == QLatin1String("prev") || where == QLatin1String("next")) {
            // These two work on the page as well as on its URL, so the tab is passed along and
            // nothing is left for open_url() to do. The count plays no part here. A background
            // request also counts as a request for a tab.
            navigate::prevnext(*current_tab(), url, where == QLatin1String("prev"), tab || background,
                               background, window);
            return;
        }
        QUrl new_url;
        // The remaining words only calculate with the URL and share open_url() for the result.
        // incdec() receives the word itself because it tells the direction.
        if (where == QLatin1String("up"))
            new_url = navigate::path_up(url, amount);
        else if (where == QLatin1String("increment") || where == QLatin1String("decrement"))
            new_url = navigate::incdec(url, amount, where);
        else
            new_url = navigate::strip(url, amount);
        open_url(new_url, targets);
    } catch (const navigate::NavigationError &error) {
        throw commands::CommandError(error.text());
    } catch (const urlutils::UrlError &error) {
        throw commands::CommandError(error.text());
    }
}

void CommandDispatcher::scroll_page(double x, double y, const QString &top_navigate,
                                    const QString &bottom_navigate, int count)
{
    browsertab::AbstractTab *tab = current_tab();
    if (!tab->url().isValid())
        return;  // blank page or pending load
    browsertab::AbstractScroller &scroller = tab->scroller();
    // The bottom is tested first, so on a page short enough to be at both ends bottom_navigate
    // wins when both are given. Navigating takes the place of scrolling, happens in the current
    // tab, and does not use the count.
    if (!bottom_navigate.isEmpty() && scroller.at_bottom()) {
        navigate(bottom_navigate, false, false, false, std::nullopt);
        return;
    }
    if (!top_navigate.isEmpty() && scroller.at_top()) {
        navigate(top_navigate, false, false, false, std::nullopt);
        return;
    }
    // With a count of 3 and y at 0.5, dy is 1.5 pages. Multiplying as double keeps the fraction
    // and avoids integer overflow.
    const double dx = double(count) * x;
    const double dy = double(count) * y;
    // Both products are checked before the scroller sees them, because a large count can push them
    // beyond int, and converting such a double to int is undefined in C++.
    commands::check_overflow(dx, QStringLiteral("int"));
    commands::check_overflow(dy, QStringLiteral("int"));
    scroller.delta_page(dx, dy);
}

void CommandDispatcher::tab_select(const QString &index, std::optional<int> count)
{
    if (index.isEmpty() && !count) {
        // The tab list is an internal page; without the scheme it would be
        // an error page.
        if (QWebEngineUrlScheme::schemeByName(QByteArrayLiteral("tarn")).name().isEmpty())
            throw commands::CommandError(QStringLiteral(
                "The tab list (tarn://tabs/) is not supported in this version yet"));
        m_tabbed_browser->tabopen(QUrl(QStringLiteral("tarn://tabs/")));
        return;
    }
    // A count is an index in the active window.
    const auto [browser, tab] = resolve_tab_index(count ? QString::number(*count) : index);
    // The tab may be in another window, which is raised so the user gets to see it. A browser
    // outside a MainWindow only switches its tab.
    if (auto *window = qobject_cast<MainWindow *>(browser->window()))
        raise_window(window);
    browser->widget()->setCurrentWidget(tab);
}

// Builds the function that tells the user how a search went: not found, wrapped around, or nothing
// to say.
std::function<void(bool)> CommandDispatcher::search_result_callback(browsertab::AbstractTab *tab,
                                                                    const QString &text,
                                                                    bool going_up)
{
    // The answer can arrive after the tab has been closed. The callback therefore holds a guarded
    // pointer and its own copy of the text, and does not rely on the caller still being there.
    const QPointer<browsertab::AbstractTab> guard(tab);
    return [guard, text, going_up](bool found) {
        if (!found) {
            // Needs only the text, so it comes before the check for the tab and is shown even when
            // the tab has gone.
            message::warning(QStringLiteral("Text '%1' not found on page!").arg(text),
                             QStringLiteral("find-in-page"));
            return;
        }
        // The scroll position is no help here: the page reports where the
        // match scrolled it only after this answer.
        if (!guard || !guard->search().wrapped().value_or(false))
            return;
        // A wrapped() without a value counts as not wrapped. Moving up past the first match
        // continues from the end of the page, hence TOP for going_up.
        message::info(going_up ? QStringLiteral("Search hit TOP, continuing at BOTTOM")
                               : QStringLiteral("Search hit BOTTOM, continuing at TOP"),
                      QStringLiteral("find-in-page"));
    };
}

void CommandDispatcher::search(const QString &text, bool reverse)
{
    browsertab::AbstractTab *tab = current_tab();
    if (text.isEmpty()) {
        // With no search on display there is nothing to clear, and the text stored for the window
        // is left untouched.
        if (tab->search().search_displayed())
            tab->search().clear();
        return;
    }
    TabbedBrowser::SearchOptions options;
    options.ignore_case = config::cache()[QStringLiteral("search.ignore_case")]
                              .value<usertypes::IgnoreCase>();
    options.reverse = reverse;
    options.wrap = config::cache()[QStringLiteral("search.wrap")].toBool();
    // Kept on the tabbed browser and not just on the tab, so search_next() and search_prev() can
    // repeat the search in another tab of this window.
    m_tabbed_browser->set_search(text, options);
    // Emitted before the search starts, so receivers can still read the scroll position from
    // before the jump.
    Q_EMIT tab->scroller().before_jump_requested();
    tab->search().search(text, options.ignore_case, options.reverse, options.wrap,
                         search_result_callback(tab, text, reverse));
}

void CommandDispatcher::search_step(bool prev, int count)
{
    // The text belongs to the window, so this error means that no search was stored for the
    // window, whatever the current tab has done.
    const std::optional<QString> &text = m_tabbed_browser->search_text();
    if (!text)
        throw commands::CommandError(QStringLiteral("No search done yet."));
    browsertab::AbstractTab *tab = current_tab();
    Q_EMIT tab->scroller().before_jump_requested();
    const TabbedBrowser::SearchOptions &options = m_tabbed_browser->search_options();
    if (tab->search().text() != text) {
        // This tab has not searched for the window's text yet.
        tab->search().clear();
        tab->search().search(*text, options.ignore_case, options.reverse, options.wrap);
        // The fresh search uses up one step. With a count of 1 the work is done; with 3, two more
        // steps follow in the loop.
        if (--count <= 0)
            return;
    }
    // True when exactly one of the two is set: in a reverse search the next result lies further up
    // and the previous one further down.
    const bool going_up = options.reverse != prev;
    for (int i = 0; i < count; ++i) {
        std::function<void(bool)> callback;
        // Only the last step reports back, so a count of 5 gives at most one message. The earlier
        // steps get an empty callback.
        if (i == count - 1)
            callback = search_result_callback(tab, *text, going_up);
        if (prev)
            tab->search().prev_result(callback);
        else
            tab->search().next_result(callback);
    }
}

void CommandDispatcher::search_next(int count)
{
    search_step(false, count);
}

void CommandDispatcher::search_prev(int count)
{
    search_step(true, count);
}

}  // namespace tarn
