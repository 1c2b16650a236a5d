#pragma once

// The errors and enumerations of tabs, and the companions of a tab, each
// reached through one accessor of AbstractTab (action(), printing(),
// search(), ...). Every backend derives one implementation from each base
// here; the bases implement what does not depend on the engine (zoom levels,
// the case rule of searches, history stepping, auto insert mode, the
// highlighted source view, the print dialog).

#include "utils/error.h"
#include "utils/neighborlist.h"
#include "utils/usertypes.h"

#include <QDateTime>
#include <QObject>
#include <QPair>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVector>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QPrinter;

namespace tarn::modeman {
class ModeManager;
}

namespace tarn::webelem {
class AbstractWebElement;
}

namespace tarn::browsertab {

Q_NAMESPACE

class AbstractTab;

// ---------------------------------------------------------------- errors

// Base error of every tab operation; its text is shown to the user.
class WebTabError : public Error
{
public:
    using Error::Error;
    QString type_name() const override { return QStringLiteral("WebTabError"); }
};

// An operation the active backend does not offer (or not yet).
class UnsupportedOperationError : public WebTabError
{
public:
    using WebTabError::WebTabError;
    QString type_name() const override { return QStringLiteral("UnsupportedOperationError"); }
};

// ---------------------------------------------------------------- enums

// How the renderer process of a tab ended.
enum class TerminationStatus { unknown = -1, normal = 0, abnormal = 1, crashed = 2, killed = 3 };
Q_ENUM_NS(TerminationStatus)

// The selection in caret mode. The names are what the caret page script
// returns; both lists must stay identical.
enum class SelectionState { none, normal, line };
Q_ENUM_NS(SelectionState)

// Where the developer tools sit.
enum class InspectorPosition { right, left, top, bottom, window };
Q_ENUM_NS(InspectorPosition)

// ---------------------------------------------------------------- shared values

// A web element handed out by the lookups of `elements`.
using ElementPtr = std::shared_ptr<webelem::AbstractWebElement>;

// One entry of a tab's back/forward list as the engine reports it.
struct HistoryItem
{
    QUrl url;
    QUrl original_url;
    QString title;
    QDateTime last_visited;
    bool is_valid = false;
};

// One entry of a tab's history as sessions store it.
struct TabHistoryItem
{
    QUrl url;
    QUrl original_url;
    QString title;
    bool active = false;
    QVariantMap user_data;
    std::optional<QDateTime> last_visited;
};

// The engine settings of one tab (the engine-settings module implements
// it): the tab reads attributes and follows per-URL values.
class AbstractTabSettings
{
public:
    virtual ~AbstractTabSettings() = default;
    // The engine's current state of the option's (first) attribute.
    virtual bool test_attribute(const QString &option) const = 0;
    // Applies the per-URL values of every pattern-capable option for `url`
    // (which must be valid).
    virtual void update_for_url(const QUrl &url) = 0;
};

// ---------------------------------------------------------------- TabCompanion

// What every companion holds: its tab, and the engine view once the tab
// attached it.
class TabCompanion
{
public:
    explicit TabCompanion(AbstractTab &tab) : m_tab(tab) {}
    virtual ~TabCompanion() = default;
    TabCompanion(const TabCompanion &) = delete;
    TabCompanion &operator=(const TabCompanion &) = delete;

    AbstractTab &tab() const { return m_tab; }
    // Null before the view is attached and once it was destroyed.
    QWidget *widget() const { return m_widget; }
    // Called once by the tab when it attaches the view.
    virtual void set_widget(QWidget *widget) { m_widget = widget; }

protected:
    AbstractTab &m_tab;

private:
    QPointer<QWidget> m_widget;
};

// ---------------------------------------------------------------- action

class AbstractAction : public TabCompanion
{
public:
    using TabCompanion::TabCompanion;

    virtual void exit_fullscreen() = 0;
    // The engine's own page saving.
    virtual void save_page() = 0;
    // Triggers the engine's page action spelled exactly like `name`;
    // WebTabError "{} is not a valid web action!" for any other name.
    virtual void run_string(const QString &name) = 0;
    // The page source: the engine's view-source page, or with `highlight`
    // a highlighted copy in a new related tab.
    virtual void show_source(bool highlight = false) = 0;

protected:
    // Dumps the page, highlights it and shows it in a new foreground tab
    // related to this one.
    void show_source_highlighted();
};

// ---------------------------------------------------------------- printing

class AbstractPrinting : public TabCompanion
{
public:
    using TabCompanion::TabCompanion;

    // WebTabError when the backend cannot print to PDF / show a preview.
    virtual void check_pdf_support() = 0;
    virtual void check_preview_support() = 0;
    virtual void to_pdf(const QString &filename) = 0;
    // `callback` gets whether printing succeeded.
    virtual void to_printer(QPrinter *printer, std::function<void(bool)> callback = {}) = 0;
    // A print dialog for the tab; prints when accepted ("Printing failed!"
    // on failure).
    void show_dialog();
};

// ---------------------------------------------------------------- search

class AbstractSearch : public QObject, public TabCompanion
{
    Q_OBJECT

public:
    explicit AbstractSearch(AbstractTab &tab) : TabCompanion(tab) {}

    // The last searched text; nothing before the first search.
    const std::optional<QString> &text() const { return m_text; }
    bool search_displayed() const { return m_search_displayed; }
    // Whether the step answered last went past the last match (the first
    // one going up) and continued at the other end; nothing when that is not
    // known, as for the first step of a search or without match counts.
    // Valid while `result_cb` and `finished` run.
    const std::optional<bool> &wrapped() const { return m_wrapped; }

    // `result_cb` is called once per step with whether a match was found.
    virtual void search(const QString &text,
                        usertypes::IgnoreCase ignore_case = usertypes::IgnoreCase::never,
                        bool reverse = false, bool wrap = true,
                        std::function<void(bool)> result_cb = {}) = 0;
    virtual void clear() = 0;
    virtual void prev_result(std::function<void(bool)> result_cb = {}) = 0;
    virtual void next_result(std::function<void(bool)> result_cb = {}) = 0;

    // Whether a search for `text` is case-sensitive: always with `never`,
    // never with `always`; with `smart` unless the text is lowercase (at
    // least one cased letter and no uppercase or titlecase one).
    static bool is_case_sensitive(usertypes::IgnoreCase ignore_case, const QString &text);

Q_SIGNALS:
    // Once per completed search step: whether a match was found.
    void finished(bool found);
    // A displayed search was cleared.
    void cleared();

protected:
    std::optional<QString> m_text;
    bool m_search_displayed = false;
    std::optional<bool> m_wrapped;
};

// ---------------------------------------------------------------- zoom

// Zoom factor of the tab and stepping through zoom.levels. The factor
// follows zoom.default until the user zooms to something else.
class AbstractZoom : public QObject, public TabCompanion
{
    Q_OBJECT

public:
    explicit AbstractZoom(AbstractTab &tab);

    // Steps `offset` zoom levels away from the current one (clamped at the
    // ends) and returns the new level in percent.
    double apply_offset(int offset);
    // Stores and applies the factor (1.0 is 100 %); with `fuzzyval` the
    // level stepping continues from it. A negative factor fails with
    // "Can't zoom to factor {}!".
    void set_factor(double factor, bool fuzzyval = true);
    double factor() const { return m_zoom_factor; }
    // Applies zoom.default without storing it.
    void apply_default();
    // Applies the stored factor again.
    void reapply();
    // Whether the user moved away from zoom.default.
    bool default_zoom_changed() const { return m_default_zoom_changed; }

protected:
    // The backend's step: put the factor on the view.
    virtual void set_factor_internal(double factor) = 0;

private:
    static double default_factor();
    void init_neighborlist();
    void on_config_changed();

    double m_zoom_factor;
    bool m_default_zoom_changed = false;
    usertypes::NeighborList<double> m_neighborlist;
};

// ---------------------------------------------------------------- caret

class AbstractCaret : public QObject, public TabCompanion
{
    Q_OBJECT

public:
    AbstractCaret(AbstractTab &tab, modeman::ModeManager *mode_manager)
        : TabCompanion(tab), m_mode_manager(mode_manager)
    {
    }

    virtual void move_to_next_line(int count = 1) = 0;
    virtual void move_to_prev_line(int count = 1) = 0;
    virtual void move_to_next_char(int count = 1) = 0;
    virtual void move_to_prev_char(int count = 1) = 0;
    virtual void move_to_end_of_word(int count = 1) = 0;
    virtual void move_to_next_word(int count = 1) = 0;
    virtual void move_to_prev_word(int count = 1) = 0;
    virtual void move_to_start_of_line() = 0;
    virtual void move_to_end_of_line() = 0;
    virtual void move_to_start_of_next_block(int count = 1) = 0;
    virtual void move_to_start_of_prev_block(int count = 1) = 0;
    virtual void move_to_end_of_next_block(int count = 1) = 0;
    virtual void move_to_end_of_prev_block(int count = 1) = 0;
    virtual void move_to_start_of_document() = 0;
    virtual void move_to_end_of_document() = 0;

    virtual void toggle_selection(bool line = false) = 0;
    virtual void drop_selection() = 0;
    // The selected text to `callback`.
    virtual void selection(std::function<void(const QString &)> callback) = 0;
    virtual void reverse_selection() = 0;
    // Follows the link under the selection (in a new tab with `tab`).
    virtual void follow_selected(bool tab = false) = 0;

Q_SIGNALS:
    void selection_toggled(tarn::browsertab::SelectionState state);
    void follow_selected_done();

protected:
    modeman::ModeManager *m_mode_manager;
};

// ---------------------------------------------------------------- scroller

class AbstractScroller : public QObject, public TabCompanion
{
    Q_OBJECT

public:
    // With the debug flag log-scroll-pos every change of the percentage is
    // logged.
    explicit AbstractScroller(AbstractTab &tab);

    // Scroll position in pixels and in percent.
    virtual QPoint pos_px() const = 0;
    virtual QPair<int, int> pos_perc() const = 0;

    // Scrolls to a percentage on each given axis.
    virtual void to_perc(std::optional<double> x = std::nullopt,
                         std::optional<double> y = std::nullopt) = 0;
    virtual void to_point(const QPoint &point) = 0;
    virtual void to_anchor(const QString &name) = 0;
    virtual void delta(int x = 0, int y = 0) = 0;
    // In pages, fractions allowed.
    virtual void delta_page(double x = 0, double y = 0) = 0;

    virtual void up(int count = 1) = 0;
    virtual void down(int count = 1) = 0;
    virtual void left(int count = 1) = 0;
    virtual void right(int count = 1) = 0;
    virtual void page_up(int count = 1) = 0;
    virtual void page_down(int count = 1) = 0;
    virtual void top() = 0;
    virtual void bottom() = 0;
    virtual bool at_top() const = 0;
    virtual bool at_bottom() const = 0;

Q_SIGNALS:
    // Scroll position in percent.
    void perc_changed(int x, int y);
    // Emitted by callers right before a jump (search, top, ...), so that
    // the previous position can be marked.
    void before_jump_requested();
};

// ---------------------------------------------------------------- history

// Core-only part of the history: the engine's own serialisation and
// restoring from session data.
class AbstractHistoryPrivate
{
public:
    virtual ~AbstractHistoryPrivate() = default;
    // Bytes in the backend's own opaque format.
    virtual QByteArray serialize() const = 0;
    virtual void deserialize(const QByteArray &data) = 0;
    virtual void load_items(const QVector<TabHistoryItem> &items) = 0;
};

class AbstractHistory : public TabCompanion
{
public:
    using TabCompanion::TabCompanion;

    virtual int count() const = 0;
    virtual int current_idx() const = 0;
    // The backend's two steps: the item at an index, going to an item.
    virtual HistoryItem item_at(int index) const = 0;
    virtual void go_to_item(int index) = 0;

    // Every item, in order.
    QVector<HistoryItem> items() const;
    bool can_go_back() const { return current_idx() > 0; }
    bool can_go_forward() const { return current_idx() < count() - 1; }
    // All items before / after the current one.
    QVector<HistoryItem> back_items() const;
    QVector<HistoryItem> forward_items() const;

    // Steps `count` items back (forward). A negative count fails with
    // "count needs to be positive!"; stepping past the first (last) item
    // goes to it and then fails with "At beginning of history." ("At end of
    // history.").
    void back(int count = 1);
    void forward(int count = 1);

    AbstractHistoryPrivate &private_api() const { return *m_private_api; }

    // Restoring session entries lazily: defer_items() keeps them (after
    // the check load_items() makes: ValueError unless exactly one is
    // active) until the tab is shown for the first time, which calls
    // load_pending_items(). Meanwhile nothing loads; the tab reports the
    // active entry's URL and title and sessions save the entries as they
    // are. An empty list restores nothing.
    void defer_items(QVector<TabHistoryItem> items);
    bool has_pending_items() const { return !m_pending.isEmpty(); }
    const QVector<TabHistoryItem> &pending_items() const { return m_pending; }
    // The active one of the pending entries, or null without any.
    const TabHistoryItem *pending_active_item() const;
    // Hands the pending entries to load_items(); nothing without any.
    void load_pending_items();
    void discard_pending_items() { m_pending.clear(); }

    // The active entry of `items`: ValueError "Multiple active items ({} and
    // {}) found!" (their indices) or "No active item found!" (for a list
    // that is not empty) unless there is exactly one; -1 for an empty list.
    static int active_index(const QVector<TabHistoryItem> &items);

protected:
    void set_private_api(std::unique_ptr<AbstractHistoryPrivate> api)
    {
        m_private_api = std::move(api);
    }

private:
    std::unique_ptr<AbstractHistoryPrivate> m_private_api;
    QVector<TabHistoryItem> m_pending;
};

// ---------------------------------------------------------------- elements

// Element lookups; all asynchronous.
class AbstractElements : public TabCompanion
{
public:
    using TabCompanion::TabCompanion;

    using MultiCallback = std::function<void(const QVector<ElementPtr> &)>;
    using SingleCallback = std::function<void(const ElementPtr &)>;
    using ErrorCallback = std::function<void(const Error &)>;

    // All elements matching the CSS selector (with `only_visible` only those
    // on screen); `error_cb` gets the error when the lookup fails.
    virtual void find_css(const QString &selector, MultiCallback callback, ErrorCallback error_cb,
                          bool only_visible = false) = 0;
    // The element with the id, or null.
    virtual void find_id(const QString &elem_id, SingleCallback callback) = 0;
    // The focused element, or null.
    virtual void find_focused(SingleCallback callback) = 0;
    // The element at a (non-negative) point in view coordinates, or null.
    virtual void find_at_pos(const QPoint &pos, SingleCallback callback) = 0;
};

// ---------------------------------------------------------------- audio

class AbstractAudio : public QObject, public TabCompanion
{
    Q_OBJECT

public:
    explicit AbstractAudio(AbstractTab &tab) : TabCompanion(tab) {}

    // With `override` the user's choice wins over later muting by URL.
    virtual void set_muted(bool muted, bool override = false) = 0;
    virtual bool is_muted() const = 0;
    // Audio played recently.
    virtual bool is_recently_audible() const = 0;

Q_SIGNALS:
    void muted_changed(bool muted);
    void recently_audible_changed(bool audible);
};

// ---------------------------------------------------------------- private API

// Core-only operations of a tab.
class AbstractTabPrivate : public TabCompanion
{
public:
    AbstractTabPrivate(AbstractTab &tab, modeman::ModeManager *mode_manager)
        : TabCompanion(tab), m_mode_manager(mode_manager)
    {
    }

    // The widget that receives faked input events (may be null).
    virtual QWidget *event_target() const = 0;
    // After a finished load: enters insert mode when the page focused an
    // editable element and input.insert_mode.auto_load is set.
    void handle_auto_insert_mode(bool ok);
    // Forgets accepted certificate errors.
    virtual void clear_ssl_errors() = 0;
    // Null when the backend has none.
    virtual QNetworkAccessManager *networkaccessmanager() const = 0;
    virtual std::optional<QString> user_agent() const = 0;
    // Starts the tab's shutdown.
    virtual void shutdown() = 0;
    // Runs JavaScript synchronously and returns the result.
    virtual QVariant run_js_sync(const QString &code) = 0;
    // Shows or moves the developer tools.
    virtual void toggle_inspector(InspectorPosition position) = 0;

protected:
    modeman::ModeManager *m_mode_manager;
};

}  // namespace tarn::browsertab
