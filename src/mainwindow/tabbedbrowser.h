#pragma once

// The per-window container of tabs: opens tabs where tabs.new_position
// says, closes them honouring tabs.last_close, keeps the undo stack of
// closed tabs and the focus stack of visited tabs, scroll marks, the tab and
// window titles and load indicators, and re-emits the signals of the current
// tab as window-level cur_* signals. Beside it, the process-wide
// WindowUndoManager keeps the closed windows for ":undo --window".

#include "browser/browsertab.h"
#include "browser/browsertab_services.h"
#include "keyinput/modeparsers.h"
#include "utils/error.h"
#include "utils/objreg.h"
#include "utils/usertypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>
#include <QVector>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>
#include <utility>

namespace tarn {

class SignalFilter;
class TabWidget;

// Nothing left to pop from an undo or focus stack.
class EmptyStackError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("IndexError"); }
};

// A tab that the window's tab widget does not hold (any more).
class TabDeletedError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("TabDeletedError"); }
};

// A double-ended queue that keeps at most `max_size` items (a negative
// size: no bound), dropping the oldest (front) ones.
template <typename T>
class BoundedDeque
{
public:
    explicit BoundedDeque(int max_size = -1) : m_max_size(max_size) {}

    int max_size() const { return m_max_size; }
    // Keeps the most recent items that fit.
    void set_max_size(int max_size)
    {
        m_max_size = max_size;
        trim();
    }

    bool empty() const { return m_items.empty(); }
    int size() const { return static_cast<int>(m_items.size()); }
    const T &at(int index) const { return m_items.at(static_cast<size_t>(index)); }
    T &back() { return m_items.back(); }
    typename std::deque<T>::const_iterator begin() const { return m_items.begin(); }
    typename std::deque<T>::const_iterator end() const { return m_items.end(); }

    void push_back(T item)
    {
        m_items.push_back(std::move(item));
        trim();
    }
    // Removes and returns the item at `index` (0 is the oldest).
    T take_at(int index)
    {
        const auto it = m_items.begin() + index;
        T item = std::move(*it);
        m_items.erase(it);
        return item;
    }
    T take_back() { return take_at(size() - 1); }
    void clear() { m_items.clear(); }

private:
    void trim()
    {
        while (m_max_size >= 0 && size() > m_max_size)
            m_items.pop_front();
    }

    std::deque<T> m_items;
    int m_max_size;
};

// A closed tab.
struct UndoEntry
{
    QUrl url;
    // The tab's navigation history in the backend's own format.
    QByteArray history;
    int index = -1;
    bool pinned = false;
    QDateTime created_at;
};

// The closed tabs that one ":undo" brings back, in closing order.
using UndoGroup = QVector<UndoEntry>;
using UndoStack = BoundedDeque<UndoGroup>;

// The focus stack: the tabs visited before the current one, most recent
// last, and the tabs left by stepping back. Tabs that are gone, pending
// removal or current are skipped.
class TabDeque
{
public:
    // A negative size keeps every tab.
    explicit TabDeque(int max_size = -1);

    void set_max_size(int max_size) { m_stack.set_max_size(max_size); }

    // Called on every change of the current tab with the tab left.
    void on_switch(browsertab::AbstractTab *old_tab);
    // The previously visited tab. EmptyStackError when there is none.
    browsertab::AbstractTab *prev(browsertab::AbstractTab *cur_tab);
    // The tab left by the last prev(). EmptyStackError when there is none.
    browsertab::AbstractTab *next(browsertab::AbstractTab *cur_tab, bool keep_overflow = true);
    // next() without keeping the forward list; prev() when it is empty.
    browsertab::AbstractTab *last(browsertab::AbstractTab *cur_tab);

private:
    using TabRefs = BoundedDeque<QPointer<browsertab::AbstractTab>>;

    // Pops references until one is usable; null when none is.
    static browsertab::AbstractTab *pop_usable(TabRefs &refs,
                                               const browsertab::AbstractTab *cur_tab);

    TabRefs m_stack;
    TabRefs m_forward;
    bool m_ignore_next_switch = false;
    bool m_keep_forward = false;
};

class TabbedBrowser : public QWidget,
                      public objreg::TabbedBrowserInterface,
                      public keyinput::MarkHandler,
                      public browsertab::TabOpener
{
    Q_OBJECT

public:
    // The options of the window's last page search, which the search
    // commands repeat in any of its tabs.
    struct SearchOptions
    {
        usertypes::IgnoreCase ignore_case = usertypes::IgnoreCase::smart;
        bool reverse = false;
        bool wrap = true;
    };

    // Registering it as "tabbed-browser" in the window's registry is the
    // window's business; the window's registry must hold "tab-registry" and
    // the mode manager (tabs need both).
    TabbedBrowser(int win_id, bool is_private, QWidget *parent = nullptr);
    ~TabbedBrowser() override;

    int win_id() const { return m_win_id; }
    bool is_private() const { return m_is_private; }
    TabWidget *widget() const { return m_widget; }

    // objreg::TabbedBrowserInterface
    bool is_shutting_down() const override { return m_is_shutting_down; }
    objreg::TabInterface *current_tab() const override;
    int tab_count() const override;
    objreg::TabInterface *tab_at(int index) const override;

    // The current tab, or null.
    browsertab::AbstractTab *current_widget() const;
    // The tabs in tab order (a fresh list: callers may close tabs while
    // walking it).
    QVector<browsertab::AbstractTab *> widgets() const;
    // The current tab's URL; urlutils::InvalidUrlError when it is empty or
    // invalid.
    QUrl current_url() const;

    // Opens a tab (an empty one without URL) and returns it. `background`
    // defaults to tabs.background; without `index` the position comes from
    // tabs.new_position.related / .unrelated. An invalid URL is a
    // ProgrammingError.
    browsertab::AbstractTab *tabopen(const std::optional<QUrl> &url = std::nullopt,
                                     std::optional<bool> background = std::nullopt,
                                     bool related = true,
                                     std::optional<int> index = std::nullopt);
    // browsertab::TabOpener
    browsertab::AbstractTab *tabopen(const std::optional<QUrl> &url, bool background,
                                     bool related = true) override;

    // Loads the URL in the current tab, or in a new foreground tab with
    // `newtab` or without tabs. An invalid URL is a ProgrammingError.
    void load_url(const QUrl &url, bool newtab);

    // Closes a tab honouring tabs.last_close. Returns whether an undo entry
    // was made: commands closing several tabs start a new undo group with
    // the first entry only.
    bool close_tab(browsertab::AbstractTab *tab, bool add_undo = true, bool new_undo = true);
    // Runs `yes_action` at once, or for a pinned tab without `force` only
    // after the user confirmed `text`. While no question can be shown, the
    // error `refusal` says what was not done and how to force it.
    void tab_close_prompt_if_pinned(
        browsertab::AbstractTab *tab, bool force, std::function<void()> yes_action,
        const QString &text = QStringLiteral("Are you sure you want to close a pinned tab?"),
        const QString &refusal = QStringLiteral(
            "Pinned tab not closed: can't ask for confirmation yet (use :tab-close --force)"));

    // Re-opens the closed tabs of the undo group `depth` places from the
    // top (1 is the newest). EmptyStackError when there is no such group.
    void undo(int depth = 1);
    const UndoStack &undo_stack() const { return m_undo_stack; }
    // Hands the undo stack over (to a closed window's record) ...
    UndoStack take_undo_stack();
    // ... and back (to the window that re-opens it).
    void set_undo_stack(UndoStack stack);

    TabDeque &tab_deque() { return m_tab_deque; }

    // Removes every tab, putting them on the undo stack as one group, and
    // emits shutting_down. Only the first call does anything.
    void shutdown();

    // keyinput::MarkHandler
    void set_mark(const QString &key) override;
    void jump_mark(const QString &key) override;

    const std::optional<QString> &search_text() const { return m_search_text; }
    const SearchOptions &search_options() const { return m_search_options; }
    void set_search(const QString &text, const SearchOptions &options);

    // Rebuilds the window title from window.title_format; with `fields`
    // only when the format mentions one of them.
    void update_window_title(const QStringList &fields = {});

    const QIcon &default_window_icon() const { return m_default_window_icon; }

    // Makes the tabbed browser of a new window (shown by the caller): for
    // tabs.tabs_are_windows and window undo. The default (also restored by
    // an empty factory) makes a MainWindow.
    using WindowFactory = std::function<TabbedBrowser *(bool is_private)>;
    static void set_window_factory(WindowFactory factory);
    static TabbedBrowser *new_window(bool is_private);

    // Where the visits of non-private tabs go (the web history installs
    // itself here).
    using HistoryRecorder =
        std::function<void(const QUrl &url, const QUrl &requested_url, const QString &title)>;
    static void set_history_recorder(HistoryRecorder recorder);

public Q_SLOTS:
    // The tab bar asks to close the tab at `index` (close button, middle
    // click); pinned tabs are confirmed first.
    void on_tab_close_requested(int index);
    void on_mode_entered(tarn::usertypes::KeyMode mode);
    void on_mode_left(tarn::usertypes::KeyMode old_mode);
    void on_cmd_return_pressed();

Q_SIGNALS:
    void cur_progress(int percent);
    void cur_load_started();
    void cur_load_finished(bool ok);
    void cur_url_changed(const QUrl &url);
    void cur_link_hovered(const QString &link);
    void cur_scroll_perc_changed(int x, int y);
    void cur_load_status_changed(tarn::usertypes::LoadStatus status);
    void cur_fullscreen_requested(bool on);
    void cur_caret_selection_toggled(tarn::browsertab::SelectionState state);
    // The last tab was closed and tabs.last_close says "close".
    void close_window();
    void resized(const QRect &geometry);
    void current_tab_changed(tarn::browsertab::AbstractTab *tab);
    // A tab was opened at the requested index (-1: at the end).
    void new_tab(tarn::browsertab::AbstractTab *tab, int index);
    void shutting_down();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    struct GlobalMark
    {
        QPoint point;
        QUrl url;
    };

    int index_of(const browsertab::AbstractTab *tab) const;
    int new_tab_index(bool related);
    void connect_tab_signals(browsertab::AbstractTab *tab);
    // Returns whether an undo entry was made.
    bool remove_tab(browsertab::AbstractTab *tab, bool add_undo, bool new_undo);
    bool add_undo_entry(browsertab::AbstractTab *tab, int index, bool new_undo);
    browsertab::AbstractTab *reusable_tab_for_undo() const;
    void reset_insert_indexes();
    QColor indicator_color(int percent) const;

    void on_current_changed(int index);
    void on_title_changed(browsertab::AbstractTab *tab, const QString &text);
    void on_url_changed(browsertab::AbstractTab *tab);
    void on_icon_changed(browsertab::AbstractTab *tab);
    void on_pinned_changed(browsertab::AbstractTab *tab);
    void on_load_started(browsertab::AbstractTab *tab);
    void on_load_progress(browsertab::AbstractTab *tab, int percent);
    void on_load_finished(browsertab::AbstractTab *tab, bool ok);
    void on_load_status_changed(browsertab::AbstractTab *tab);
    void on_scroll_pos_changed();
    void on_audio_changed(browsertab::AbstractTab *tab);
    void on_window_close_requested(browsertab::AbstractTab *tab);
    void on_renderer_process_terminated(browsertab::AbstractTab *tab,
                                        browsertab::TerminationStatus status, int exit_code);
    void leave_modes_on_load();
    // Drops every connection from the tab and its companions to this
    // object.
    void disconnect_tab(browsertab::AbstractTab *tab);

    int m_win_id;
    bool m_is_private;
    bool m_is_shutting_down = false;
    TabWidget *m_widget;
    SignalFilter *m_filter;
    UndoStack m_undo_stack;
    TabDeque m_tab_deque;
    QPointer<browsertab::AbstractTab> m_now_focused;
    int m_insert_index_left = 0;
    int m_insert_index_right = -1;
    std::optional<QString> m_search_text;
    SearchOptions m_search_options;
    QHash<QUrl, QHash<QString, QPoint>> m_local_marks;
    QHash<QString, GlobalMark> m_global_marks;
    QIcon m_default_window_icon;
    // A wheel event is being handed to the focused tab (whose parents would
    // hand it back).
    bool m_forwarding_wheel = false;
};

// The closed windows, one stack per process.
class WindowUndoManager : public QObject
{
    Q_OBJECT

public:
    // Follows the application's window_closing when there is an
    // application object.
    explicit WindowUndoManager(QObject *parent = nullptr);

    // Records the window of a tabbed browser that shuts down (private
    // windows are ignored): its geometry and its whole tab undo stack.
    void on_window_closing(TabbedBrowser &browser);
    // Opens a new window with the newest closed window's geometry and
    // re-opens its tabs. EmptyStackError when there is none.
    void undo_last_window_close();

    int size() const { return m_stack.size(); }

private:
    struct Entry
    {
        QByteArray geometry;
        UndoStack tab_stack;
    };

    BoundedDeque<Entry> m_stack;
};

// Creates the process-wide WindowUndoManager (registered globally as
// "window-undo-manager") at start-up.
WindowUndoManager *init_window_undo_manager(QObject *parent);
// The process-wide WindowUndoManager, or null before start-up made it.
WindowUndoManager *window_undo_manager();

}  // namespace tarn
