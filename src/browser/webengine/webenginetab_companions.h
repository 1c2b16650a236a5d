#pragma once

// The companions of a QtWebEngine tab. Scrolling, caret browsing and element
// lookups call the page script modules `scroll`, `caret` and `webelem`.

#include "browser/browsertab_companions.h"

#include <QJsonValue>
#include <QPair>
#include <QPoint>
#include <QPointF>
#include <QWebEnginePage>

namespace tarn::webengine {

class WebEngineView;

// The typed view of a companion.
WebEngineView *companion_view(const browsertab::TabCompanion &companion);

class WebEngineAction : public browsertab::AbstractAction
{
public:
    using AbstractAction::AbstractAction;

    void exit_fullscreen() override;
    void save_page() override;
    void run_string(const QString &name) override;
    void show_source(bool highlight = false) override;

private:
    void trigger(QWebEnginePage::WebAction action);
};

class WebEnginePrinting : public browsertab::AbstractPrinting
{
public:
    using AbstractPrinting::AbstractPrinting;

    void check_pdf_support() override {}
    // "Print previews are unsupported with QtWebEngine".
    void check_preview_support() override;
    void to_pdf(const QString &filename) override;
    void to_printer(QPrinter *printer, std::function<void(bool)> callback = {}) override;
};

class WebEngineSearch : public browsertab::AbstractSearch
{
    Q_OBJECT

public:
    using AbstractSearch::AbstractSearch;

    void search(const QString &text,
                usertypes::IgnoreCase ignore_case = usertypes::IgnoreCase::never,
                bool reverse = false, bool wrap = true,
                std::function<void(bool)> result_cb = {}) override;
    void clear() override;
    void prev_result(std::function<void(bool)> result_cb = {}) override;
    void next_result(std::function<void(bool)> result_cb = {}) override;

    // Follows the page's match counts.
    void connect_signals();

private:
    void find(const QString &text, QWebEnginePage::FindFlags flags,
              std::function<void(bool)> result_cb, const QString &caller);
    // Whether a step stops at the first/last match instead of wrapping.
    bool wrap_stops(bool going_up) const;
    void reset_match_counts();
    // Whether a step from match `from_match` that ended on the active match
    // continued at the other end of the page.
    std::optional<bool> step_wrapped(bool found, bool going_up, int from_match) const;

    QWebEnginePage::FindFlags m_flags;
    int m_pending_searches = 0;
    bool m_flag_wrap = true;
    int m_active_match = 0;
    int m_total_matches = 0;
    bool m_match_counts_available = false;
};

class WebEngineZoom : public browsertab::AbstractZoom
{
    Q_OBJECT

public:
    using AbstractZoom::AbstractZoom;

protected:
    void set_factor_internal(double factor) override;
};

// Caret browsing through the page script module `caret`. The tab's caret
// follows the window's mode manager: entering caret mode while the tab is
// current places the caret, leaving it removes the caret.
class WebEngineCaret : public browsertab::AbstractCaret
{
    Q_OBJECT

public:
    WebEngineCaret(browsertab::AbstractTab &tab, modeman::ModeManager *mode_manager);

    void move_to_next_line(int count = 1) override;
    void move_to_prev_line(int count = 1) override;
    void move_to_next_char(int count = 1) override;
    void move_to_prev_char(int count = 1) override;
    void move_to_end_of_word(int count = 1) override;
    void move_to_next_word(int count = 1) override;
    void move_to_prev_word(int count = 1) override;
    void move_to_start_of_line() override;
    void move_to_end_of_line() override;
    void move_to_start_of_next_block(int count = 1) override;
    void move_to_start_of_prev_block(int count = 1) override;
    void move_to_end_of_next_block(int count = 1) override;
    void move_to_end_of_prev_block(int count = 1) override;
    void move_to_start_of_document() override;
    void move_to_end_of_document() override;
    void toggle_selection(bool line = false) override;
    void drop_selection() override;
    void selection(std::function<void(const QString &)> callback) override;
    void reverse_selection() override;
    void follow_selected(bool tab = false) override;
    // The page script's answer to follow_selected: null, "focused" or an
    // element description; always ends with follow_selected_done.
    void on_selected_link_found(const QJsonValue &result, bool tab);

private:
    void on_mode_entered(usertypes::KeyMode mode);
    void on_mode_left(usertypes::KeyMode old_mode);
    bool in_caret_mode() const;
    // Calls `function` of the page script module `caret`.
    void js_call(const QString &function, const QVariantList &args = {},
                 std::function<void(const QVariant &)> callback = {});
    // Enter, with Control for a new tab.
    void follow_enter(bool tab);

    // This tab placed the caret when caret mode was entered.
    bool m_active = false;
};

class WebEngineScroller : public browsertab::AbstractScroller
{
    Q_OBJECT

public:
    using AbstractScroller::AbstractScroller;

    QPoint pos_px() const override { return m_pos_px; }
    QPair<int, int> pos_perc() const override { return m_pos_perc; }
    void to_perc(std::optional<double> x = std::nullopt,
                 std::optional<double> y = std::nullopt) override;
    void to_point(const QPoint &point) override;
    void to_anchor(const QString &name) override;
    void delta(int x = 0, int y = 0) override;
    void delta_page(double x = 0, double y = 0) override;
    void up(int count = 1) override;
    void down(int count = 1) override;
    void left(int count = 1) override;
    void right(int count = 1) override;
    void page_up(int count = 1) override;
    void page_down(int count = 1) override;
    void top() override;
    void bottom() override;
    bool at_top() const override { return m_pos_px.y() == 0; }
    bool at_bottom() const override { return m_at_bottom; }

    // Follows the page's scroll position.
    void set_widget(QWidget *widget) override;

    // The percentage of `position` along a scrollable length (0 when
    // nothing scrolls), at most 100, halves rounded to even.
    static int percentage(double position, double scrollable);

private:
    void update_pos(const QPointF &pos);
    void repeat_key(Qt::Key key, int count);

    QPair<int, int> m_pos_perc{0, 0};
    QPoint m_pos_px;
    bool m_at_bottom = false;
};

// The session history stream of `items`, as the engine's history reads it
// with its stream operator, each entry with `page_state` (the engine's own
// encoding of the page; empty: none). ValueError "Multiple active items ({}
// and {}) found!" or "No active item found!" unless exactly one item is
// active (an empty list has none).
QByteArray serialize_history(const QVector<browsertab::TabHistoryItem> &items,
                             const QByteArray &page_state = QByteArray());
// The items of a stream serialize_history() wrote; the I/O errors of
// check_qdatastream(), ValueError for another stream version.
QVector<browsertab::TabHistoryItem> parse_history(const QByteArray &data);

class WebEngineHistoryPrivate : public browsertab::AbstractHistoryPrivate
{
public:
    explicit WebEngineHistoryPrivate(browsertab::AbstractTab &tab) : m_tab(tab) {}

    // The engine's own format; the stream of serialize_history() while the
    // entries are pending or come from a restore on QtWebEngine 5.15 (the
    // engine's format would lose their URLs), which deserialize() restores
    // through load_items().
    QByteArray serialize() const override;
    void deserialize(const QByteArray &data) override;
    // Restores the whole back/forward list and loads the active entry,
    // which gets the zoom and scroll position of its user data.
    // Placeholder entries of lazily loaded sessions (tarn://back) are left
    // out; an active one passes that on to the entry before it.
    void load_items(const QVector<browsertab::TabHistoryItem> &items) override;

    // QtWebEngine 5.15 and later load no entry of a restored list by
    // themselves (see load_restored()).
    static bool restored_entries_need_reload();

    // The list was restored on such an engine: going to another entry
    // restores the list again with that entry active.
    bool is_restored() const { return m_restored; }
    void go_to_restored_item(int index);

private:
    // The stream path of QtWebEngine before 5.15.
    void load_stream(const QVector<browsertab::TabHistoryItem> &items);
    // QtWebEngine 5.15 and later: the stream with page states the engine
    // cannot decode, then a reload of the active entry.
    void load_restored(const QVector<browsertab::TabHistoryItem> &items);
    void apply_user_data(const browsertab::TabHistoryItem &active);
    // The engine's entries, `active` marked active.
    QVector<browsertab::TabHistoryItem> engine_items(int active) const;
    static QByteArray undecodable_page_state();

    browsertab::AbstractTab &m_tab;
    bool m_restored = false;
};

class WebEngineHistory : public browsertab::AbstractHistory
{
public:
    explicit WebEngineHistory(browsertab::AbstractTab &tab);

    int count() const override;
    int current_idx() const override;
    browsertab::HistoryItem item_at(int index) const override;
    // Emits before_load_started with the item's URL first.
    void go_to_item(int index) override;
};

class WebEngineElements : public browsertab::AbstractElements
{
public:
    using AbstractElements::AbstractElements;

    void find_css(const QString &selector, MultiCallback callback, ErrorCallback error_cb,
                  bool only_visible = false) override;
    void find_id(const QString &elem_id, SingleCallback callback) override;
    void find_focused(SingleCallback callback) override;
    void find_at_pos(const QPoint &pos, SingleCallback callback) override;

private:
    // Calls `function` of the page script module `webelem`; its result
    // crosses from the page as JSON.
    void js_call(const QString &function, const QVariantList &args,
                 std::function<void(const QJsonValue &)> callback);
    // The same for a function answering one serialised element or null.
    void js_call_single(const QString &function, const QVariantList &args,
                        SingleCallback callback);
};

class WebEngineAudio : public browsertab::AbstractAudio
{
    Q_OBJECT

public:
    using AbstractAudio::AbstractAudio;

    void set_muted(bool muted, bool override = false) override;
    bool is_muted() const override;
    bool is_recently_audible() const override;

    // Forwards the page's audio signals and mutes by URL (content.mute).
    void connect_signals();

private:
    void update_muted_for_url(const QUrl &url);

    // The user muted or unmuted the tab by hand.
    bool m_overridden = false;
};

}  // namespace tarn::webengine
