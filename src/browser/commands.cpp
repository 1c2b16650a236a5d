#include "browser/commands.h"

#include "browser/browsertab.h"
#include "commands/cmdexc.h"
#include "commands/command.h"
#include "config/config.h"
#include "config/configtypes.h"
#include "mainwindow/tabbedbrowser.h"
#include "mainwindow/tabwidget.h"
#include "utils/message.h"

#include <QPointer>

namespace tarn {

namespace browser_commands_detail {

using commands::ArgType;
using commands::CommandCall;
using commands::CommandError;
using usertypes::CommandValue;

CommandDispatcher &dispatcher(const CommandCall &call)
{
    auto *receiver = call.receiver_as<CommandDispatcher>();
    if (!receiver)
        throw ProgrammingError(QStringLiteral("%1 called without a command dispatcher")
                                   .arg(call.command().name()));
    return *receiver;
}

std::optional<int> optional_int(const CommandCall &call, const QString &param)
{
    return call.has(param) ? std::optional<int>(call.integer(param)) : std::nullopt;
}

// `value` modulo `count`, never negative.
qint64 wrapped(qint64 value, int count)
{
    return ((value % count) + count) % count;
}

bool wrap_enabled()
{
    return config::cache()[QStringLiteral("tabs.wrap")].toBool();
}

const QString &window_scope()
{
    static const QString scope = QStringLiteral("window");
    return scope;
}

const QString &dispatcher_name()
{
    static const QString name = QStringLiteral("command-dispatcher");
    return name;
}

const commands::Registration tab_close_command(
    commands::declare("tab_close",
                      [](const CommandCall &call) {
                          dispatcher(call).tab_close(call.flag("prev"), call.flag("next"),
                                                     call.flag("opposite"), call.flag("force"),
                                                     call.count());
                      })
        .desc("Close the current/[count]th tab.")
        .instance(dispatcher_name(), window_scope())
        .flag("prev", ArgType::boolean(), false, "Force selecting the tab before the current tab.")
        .flag("next", ArgType::boolean(), false, "Force selecting the tab after the current tab.")
        .flag("opposite", ArgType::boolean(), false,
              "Force selecting the tab in the opposite direction of what's configured in "
              "'tabs.select_on_remove'.")
        .flag("force", ArgType::boolean(), false, "Avoid confirmation for pinned tabs.")
        .value("count", CommandValue::count, 1, "The tab index to close"));

const commands::Registration tab_only_command(
    commands::declare("tab_only",
                      [](const CommandCall &call) {
                          dispatcher(call).tab_only(call.flag("prev"), call.flag("next"),
                                                    call.text("pinned"), call.flag("force"));
                      })
        .desc("Close all tabs except for the current one.")
        .instance(dispatcher_name(), window_scope())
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
        .instance(dispatcher_name(), window_scope())
        .value("count", CommandValue::count, 1, "The tab index to pin or unpin"));

const commands::Registration undo_command(
    commands::declare("undo",
                      [](const CommandCall &call) {
                          dispatcher(call).undo(call.flag("window"), optional_int(call, "depth"),
                                                call.count());
                      })
        .desc("Re-open the last closed tab(s) or window.")
        .instance(dispatcher_name(), window_scope())
        .flag("window", ArgType::boolean(), false, "Re-open the last closed window (and its tabs).")
        .opt("depth", ArgType::integer(), QVariant(),
             "Instead of undoing the last closed tab, undo the Nth closed tab.")
        .value("count", CommandValue::count, 1, "How deep in the undo stack to find the tab"));

const commands::Registration tab_prev_command(
    commands::declare("tab_prev",
                      [](const CommandCall &call) {
                          dispatcher(call).tab_prev(call.integer("count"));
                      })
        .desc("Switch to the previous tab, or switch [count] tabs back.")
        .instance(dispatcher_name(), window_scope())
        .value("count", CommandValue::count, 1, "How many tabs to switch back."));

const commands::Registration tab_next_command(
    commands::declare("tab_next",
                      [](const CommandCall &call) {
                          dispatcher(call).tab_next(call.integer("count"));
                      })
        .desc("Switch to the next tab, or switch [count] tabs forward.")
        .instance(dispatcher_name(), window_scope())
        .value("count", CommandValue::count, 1, "How many tabs to switch forward."));

const commands::Registration tab_focus_command(
    commands::declare("tab_focus",
                      [](const CommandCall &call) {
                          dispatcher(call).tab_focus(call.value("index"), call.flag("no_last"),
                                                     call.count());
                      })
        .desc("Select the tab given as argument/[count].")
        .instance(dispatcher_name(), window_scope())
        .opt("index", ArgType::one_of({ArgType::integer(), ArgType::text()}), QVariant(),
             "The tab index to focus, starting with 1. The special value `last` focuses the last "
             "focused tab, and `stack-prev`/`stack-next` traverse a stack of previously focused "
             "tabs. Negative indices count from the end, such that -1 is the last tab.")
        .choices(
            {QStringLiteral("last"), QStringLiteral("stack-next"), QStringLiteral("stack-prev")})
        .flag("no_last", ArgType::boolean(), false,
              "Whether to avoid focusing the last tab if already focused.")
        .value("count", CommandValue::count, 1, "The tab index to focus, starting with 1."));

const commands::Registration tab_move_command(
    commands::declare("tab_move",
                      [](const CommandCall &call) {
                          dispatcher(call).tab_move(call.value("index"), call.count());
                      })
        .desc("Move the current tab according to the argument and [count].")
        .instance(dispatcher_name(), window_scope())
        .opt("index", ArgType::one_of({ArgType::integer(), ArgType::text()}), QVariant(),
             "`+` or `-` to move relative to the current tab by count, or a default of 1 space. "
             "A tab index to move to that index.")
        .choices({QStringLiteral("+"), QStringLiteral("-")})
        .value("count", CommandValue::count, 1,
               "If moving absolutely: The index to move to. If moving relatively: Offset."));

}  // namespace browser_commands_detail

CommandDispatcher::CommandDispatcher(int win_id, TabbedBrowser *tabbed_browser, QObject *parent)
    : QObject(parent), m_win_id(win_id), m_tabbed_browser(tabbed_browser)
{
    setObjectName(QStringLiteral("command-dispatcher-%1").arg(win_id));
}

browsertab::AbstractTab *CommandDispatcher::current_tab() const
{
    browsertab::AbstractTab *tab = m_tabbed_browser->current_widget();
    if (!tab)
        throw commands::CommandError(QStringLiteral("No WebView available yet!"));
    return tab;
}

browsertab::AbstractTab *CommandDispatcher::tab_by_count(std::optional<int> count) const
{
    if (!count)
        return current_tab();
    if (*count < 1 || *count > m_tabbed_browser->tab_count())
        return nullptr;
    return m_tabbed_browser->widget()->tab_at(*count - 1);
}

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
    browsertab::AbstractTab *tab = tab_by_count(count);
    if (!tab)
        return;
    const std::optional<QTabBar::SelectionBehavior> selection =
        selection_override(prev, next, opposite);
    const QPointer<TabbedBrowser> browser(m_tabbed_browser);
    const QPointer<browsertab::AbstractTab> guard(tab);
    m_tabbed_browser->tab_close_prompt_if_pinned(tab, force, [browser, guard, selection] {
        if (!browser || !guard)
            return;
        QTabBar *bar = browser->widget()->tabBar();
        const QTabBar::SelectionBehavior configured = bar->selectionBehaviorOnRemove();
        bar->setSelectionBehaviorOnRemove(selection.value_or(configured));
        browser->close_tab(guard);
        bar->setSelectionBehaviorOnRemove(configured);
    });
}

void CommandDispatcher::tab_only(bool prev, bool next, const QString &pinned, bool force)
{
    browsertab::AbstractTab *current = m_tabbed_browser->current_widget();
    if (!current)
        throw commands::CommandError(QStringLiteral("Failed to get current tab for :tab-only"));
    commands::check_exclusive({prev, next}, {QStringLiteral("p"), QStringLiteral("n")});
    QString behavior = pinned;
    if (force) {
        message::warning(QStringLiteral("--force is deprecated, use --pinned close instead."));
        behavior = QStringLiteral("close");
    }

    const QVector<browsertab::AbstractTab *> tabs = m_tabbed_browser->widgets();
    const int current_index = tabs.indexOf(current);
    browsertab::AbstractTab *pinned_left_open = nullptr;
    bool new_undo = true;
    for (int i = 0; i < tabs.size(); ++i) {
        browsertab::AbstractTab *tab = tabs.at(i);
        if (tab == current || (prev && i < current_index) || (next && i > current_index))
            continue;
        if (tab->data().pinned && behavior != QLatin1String("close")) {
            pinned_left_open = tab;
            continue;
        }
        // All closes of one run form one undo group.
        if (m_tabbed_browser->close_tab(tab, true, new_undo))
            new_undo = false;
    }

    if (!pinned_left_open || behavior != QLatin1String("prompt"))
        return;
    const QPointer<CommandDispatcher> self(this);
    m_tabbed_browser->tab_close_prompt_if_pinned(
        pinned_left_open, false,
        [self, prev, next] {
            if (!self)
                return;
            try {
                self->tab_only(prev, next, QStringLiteral("close"), false);
            } catch (const commands::CommandError &e) {
                message::error(e.text());
            }
        },
        QStringLiteral("Are you sure you want to close pinned tabs?"));
}

void CommandDispatcher::tab_pin(std::optional<int> count)
{
    if (browsertab::AbstractTab *tab = tab_by_count(count))
        tab->set_pinned(!tab->data().pinned);
}

void CommandDispatcher::undo(bool window, std::optional<int> depth, std::optional<int> count)
{
    if (window && (count || depth))
        throw commands::CommandError(
            QStringLiteral(":undo --window does not support a count/depth"));
    try {
        if (window) {
            WindowUndoManager *manager = window_undo_manager();
            if (!manager)
                throw EmptyStackError(QStringLiteral("Nothing to undo"));
            manager->undo_last_window_close();
        } else {
            m_tabbed_browser->undo(count ? *count : depth.value_or(1));
        }
    } catch (const EmptyStackError &) {
        QString text = QStringLiteral("Nothing to undo");
        if (!window && !count && !depth)
            text += QStringLiteral(" (use :undo --window to reopen a closed window)");
        throw commands::CommandError(text);
    }
}

void CommandDispatcher::select_relative(int delta)
{
    const int count = m_tabbed_browser->tab_count();
    if (count == 0)
        return;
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

void CommandDispatcher::tab_focus_stack(const QString &mode, bool show_error)
{
    browsertab::AbstractTab *current = m_tabbed_browser->current_widget();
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
    const int index = m_tabbed_browser->widget()->indexOf(tab);
    if (index < 0)
        throw commands::CommandError(QStringLiteral("Requested tab vanished!"));
    m_tabbed_browser->widget()->setCurrentIndex(index);
}

void CommandDispatcher::tab_focus(const QVariant &index, bool no_last, std::optional<int> count)
{
    const QVariant target = count ? QVariant(*count) : index;
    if (!target.isValid()) {
        message::warning(
            QStringLiteral("Using :tab-focus without count is deprecated, use :tab-next instead."));
        tab_next();
        return;
    }
    if (target.userType() == QMetaType::QString) {
        tab_focus_stack(target.toString());
        return;
    }
    const int tabs = m_tabbed_browser->tab_count();
    qint64 position = target.toInt();
    if (position < 0)
        position += tabs + 1;  // -1 is the last tab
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
    current_tab();  // "No WebView available yet!"
    TabWidget *widget = m_tabbed_browser->widget();
    const int tabs = widget->count();
    const int current_index = widget->currentIndex();
    const QString text = index.userType() == QMetaType::QString ? index.toString() : QString();
    qint64 target = 0;
    if (text == QLatin1String("+") || text == QLatin1String("-")) {
        const qint64 offset = count.value_or(1);
        target = current_index + (text == QLatin1String("+") ? offset : -offset);
        if (browser_commands_detail::wrap_enabled())
            target = browser_commands_detail::wrapped(target, tabs);
    } else if (count) {
        target = qint64(*count) - 1;
    } else if (index.isValid()) {
        const qint64 position = index.toInt();
        target = position >= 0 ? position - 1 : tabs + position;
    }
    if (target < 0 || target >= tabs)
        throw commands::CommandError(
            QStringLiteral("Can't move tab to position %1!").arg(target + 1));
    widget->tabBar()->moveTab(current_index, int(target));
}

}  // namespace tarn
