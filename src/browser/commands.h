#pragma once

// The commands that act on the tabs of one window. The window creates one
// CommandDispatcher and registers it (for commands only) as
// "command-dispatcher"; every command here runs on the dispatcher of the
// window it was run in.

#include <QObject>
#include <QString>
#include <QTabBar>
#include <QUrl>
#include <QVariant>
#include <QVector>

#include <functional>
#include <optional>
#include <utility>

namespace tarn {

class TabbedBrowser;

namespace browsertab {
class AbstractTab;
}

class CommandDispatcher : public QObject
{
    Q_OBJECT

public:
    // Its name in the window's object registry.
    static inline const QString registry_name = QStringLiteral("command-dispatcher");

    // What the commands need from parts of the program built later; each
    // is installed by its part.
    struct Hooks
    {
        // The URL of the quickmark with this name, or nothing when there is
        // none (no quickmarks until the quickmark manager exists).
        std::function<std::optional<QUrl>(const QString &name)> quickmark_url;
        // The (window id, 0-based index) of the first tab the tab
        // completion matches for a text, or nothing.
        std::function<std::optional<std::pair<int, int>>(const QString &text)> match_tab;
    };
    static Hooks &hooks();

    // Where open_url() opens a URL.
    struct Targets
    {
        bool tab = false;
        bool background = false;
        bool window = false;
        bool related = false;
        // Nothing: a new window inherits this window's privacy.
        std::optional<bool> is_private;
    };

    CommandDispatcher(int win_id, TabbedBrowser *tabbed_browser, QObject *parent = nullptr);

    int win_id() const { return m_win_id; }
    TabbedBrowser *tabbed_browser() const { return m_tabbed_browser; }

    // Each fails with commands::CommandError carrying the message for the
    // user. `count` is the count given to the command.

    // :open: each non-blank line of `text` (or url.default_page without
    // text) as quickmark, path, URL or search.
    void open(const QString &text, const Targets &targets, bool secure, std::optional<int> count);
    // Opens a URL with the targets (the current tab without any); returns
    // the tabbed browser it went to.
    TabbedBrowser *open_url(const QUrl &url, const Targets &targets);
    // :tab-clone: the new tab.
    browsertab::AbstractTab *tab_clone(bool background, bool window);
    // :tab-take / :tab-give.
    void tab_take(const QString &index, bool keep);
    void tab_give(std::optional<int> win_id, bool keep, bool is_private, std::optional<int> count);
    // :back and :forward; `index` is a position in the tab's history.
    void back(bool tab, bool background, bool window, std::optional<int> index,
              std::optional<int> count);
    void forward(bool tab, bool background, bool window, std::optional<int> index,
                 std::optional<int> count);
    // :navigate.
    void navigate(const QString &where, bool tab, bool background, bool window,
                  std::optional<int> count);
    // :scroll-page.
    void scroll_page(double x, double y, const QString &top_navigate,
                     const QString &bottom_navigate, int count);
    // :tab-select.
    void tab_select(const QString &index, std::optional<int> count);
    // :search, :search-next, :search-prev.
    void search(const QString &text, bool reverse);
    void search_next(int count = 1);
    void search_prev(int count = 1);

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
    // :fullscreen: with `leave` the current tab leaves page fullscreen;
    // otherwise the window toggles fullscreen (only enters it with
    // `enter`), going back to the state it had before.
    void fullscreen(bool leave, bool enter);

private:
    // The current URL as the tab bar knows it; "Current URL is invalid!"
    // (with Qt's reason) otherwise.
    QUrl current_url() const;
    // The URLs :open opens for its text; lines that give no valid URL are
    // reported and skipped.
    QVector<QUrl> urls_for_open(const QString &text) const;
    // The tabbed browser and tab of "[win_id/]index" or a text matched
    // against the tab completion.
    std::pair<TabbedBrowser *, browsertab::AbstractTab *> resolve_tab_index(
        const QString &index) const;
    void back_forward(bool forward, bool tab, bool background, bool window,
                      std::optional<int> index, std::optional<int> count);
    // The result callback of a search step; `going_up` is whether the step
    // searched towards the top of the page. Whether the step wrapped around
    // comes from the tab's search.
    std::function<void(bool)> search_result_callback(browsertab::AbstractTab *tab,
                                                     const QString &text, bool going_up);
    void search_step(bool prev, int count);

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
