#pragma once

// The commands that act on the tabs of one window. The window creates one
// CommandDispatcher and registers it (for commands only) as
// "command-dispatcher"; every command here runs on the dispatcher of the
// window it was run in.

#include <QObject>
#include <QString>
#include <QTabBar>
#include <QVariant>

#include <optional>

namespace tarn {

class TabbedBrowser;

namespace browsertab {
class AbstractTab;
}

class CommandDispatcher : public QObject
{
    Q_OBJECT

public:
    CommandDispatcher(int win_id, TabbedBrowser *tabbed_browser, QObject *parent = nullptr);

    int win_id() const { return m_win_id; }
    TabbedBrowser *tabbed_browser() const { return m_tabbed_browser; }

    // Each fails with commands::CommandError carrying the message for the
    // user. `count` is the count given to the command.

    // :tab-close: closes the tab by count; --prev/--next/--opposite pick
    // the tab selected afterwards for this close only.
    void tab_close(bool prev, bool next, bool opposite, bool force, std::optional<int> count);
    // :tab-only: closes every other tab (those before the current one are
    // kept with `prev`, those after it with `next`). `pinned` is "prompt",
    // "close" or "keep".
    void tab_only(bool prev, bool next, const QString &pinned, bool force);
    // :tab-pin: toggles the pinned state of the tab by count.
    void tab_pin(std::optional<int> count);
    // :undo: re-opens closed tabs, or with `window` a closed window.
    void undo(bool window, std::optional<int> depth, std::optional<int> count);
    // :tab-prev and :tab-next: select the tab `count` places away.
    void tab_prev(int count = 1);
    void tab_next(int count = 1);
    // :tab-focus: `index` is null, an int (1-based, negative from the end)
    // or "last", "stack-prev", "stack-next".
    void tab_focus(const QVariant &index, bool no_last, std::optional<int> count);
    // :tab-move: `index` is null, an int or "+" / "-".
    void tab_move(const QVariant &index, std::optional<int> count);

private:
    // The current tab; "No WebView available yet!" without one.
    browsertab::AbstractTab *current_tab() const;
    // The current tab without a count; the tab at a 1-based count, or null
    // outside the tabs.
    browsertab::AbstractTab *tab_by_count(std::optional<int> count) const;
    std::optional<QTabBar::SelectionBehavior> selection_override(bool prev, bool next,
                                                                 bool opposite) const;
    // Selects a tab from the focus stack ("last", "stack-prev",
    // "stack-next"); without `show_error` a missing tab is no error.
    void tab_focus_stack(const QString &mode, bool show_error = true);
    // Selects the tab `delta` places away, wrapping with tabs.wrap.
    void select_relative(int delta);

    int m_win_id;
    TabbedBrowser *m_tabbed_browser;
};

}  // namespace tarn
