/*
 * Drives one QtWebEngine page on behalf of a tab: actions, printing, text search, zoom, caret
 * selection, scrolling, history, element lookup and muting. The classes reach the page afresh
 * through companion_view() and page_of() on each use, so most calls do nothing once the view or
 * page is gone, while history calls throw. Work inside the document is sent as a script call
 * through the tab, and the answer arrives later in a callback, which often checks that its object
 * and mode still apply. Search and scroll state is kept current by page signals, so those signals
 * have to be connected before the cached values mean anything. History has a second path for lists
 * rebuilt from stored items, where moving to an entry rebuilds the list instead of asking the
 * engine to navigate.
 */
#include "browser/webengine/webenginetab_companions.h"

#include "app/objects.h"
#include "browser/browsertab.h"
#include "browser/webengine/webview.h"
#include "config/config.h"
#include "utils/javascript.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/qtutils.h"

#include "browser/browsertab_services.h"
#include "browser/webengine/webengineelem.h"
#include "keyinput/modeman.h"
#include "utils/utils.h"

#include <QDataStream>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QPointer>
#include <QWebEngineHistory>
#include <QtWebEngineWidgetsVersion>
#include <QWebEngineFindTextResult>

#include <cmath>

namespace tarn::webengine {

namespace webenginetab_companions_detail {

// Looks the page up on each call instead of caching it, so the result follows the view. Null means
// that there is no view or that the view has no page, and callers have to check for it.
QWebEnginePage *page_of(const browsertab::TabCompanion &companion)
{
    WebEngineView *view = companion_view(companion);
    return view ? view->page() : nullptr;
}

// Unlike page_of() this throws when the page is gone, so the result can be dereferenced without a
// check. Everything built on it, such as count() and current_idx(), passes that WebTabError on to
// its caller.
QWebEngineHistory *history_of(const browsertab::TabCompanion &companion)
{
    QWebEnginePage *page = page_of(companion);
    if (!page)
        throw browsertab::WebTabError(QStringLiteral("The tab's page is gone"));
    return page->history();
}

// Text for the search debug log. A backward, case-sensitive search gives
// "FindBackward|FindCaseSensitively".
QString find_flags_text(QWebEnginePage::FindFlags flags)
{
    QStringList names;
    if (flags.testFlag(QWebEnginePage::FindBackward))
        names << QStringLiteral("FindBackward");
    if (flags.testFlag(QWebEnginePage::FindCaseSensitively))
        names << QStringLiteral("FindCaseSensitively");
    return names.isEmpty() ? QStringLiteral("no flags") : names.join(QLatin1Char('|'));
}

// The value of a page script call made with javascript::assemble_json();
// undefined when the call answered nothing.
QJsonValue json_result(const QVariant &result)
{
    if (result.userType() != QMetaType::QString)
        return QJsonValue(QJsonValue::Undefined);
    QJsonParseError error;
    // QJsonDocument holds an array or an object at its top level, not a bare value, so the text is
    // wrapped in brackets first. An answer of "focused" with its quotes becomes a one-element
    // array, whose element is then returned.
    const QJsonDocument document =
        QJsonDocument::fromJson('[' + result.toString().toUtf8() + ']', &error);
    // Empty text parses as an empty array, so it ends up undefined just like text that is not
    // JSON.
    if (error.error != QJsonParseError::NoError || document.array().isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    return document.array().first();
}

}  // namespace webenginetab_companions_detail

// Null when the companion has no widget yet, when the widget has been destroyed and cleared, or
// when it is of another type. This is the one place that turns the generic widget into the
// engine's view.
WebEngineView *companion_view(const browsertab::TabCompanion &companion)
{
    return qobject_cast<WebEngineView *>(companion.widget());
}

// ---------------------------------------------------------------- action

void WebEngineAction::trigger(QWebEnginePage::WebAction action)
{
    if (QWebEnginePage *page = webenginetab_companions_detail::page_of(*this))
        page->triggerAction(action);
}

void WebEngineAction::exit_fullscreen()
{
    trigger(QWebEnginePage::ExitFullScreen);
}

void WebEngineAction::save_page()
{
    trigger(QWebEnginePage::SavePage);
}

// Looks the action up by its enumerator name, so the spelling and case must match the Qt enum, as
// in "Reload". The lookup result is checked before the cast, since a failed lookup yields a number
// that is no action.
void WebEngineAction::run_string(const QString &name)
{
    bool ok = false;
    const int value = QMetaEnum::fromType<QWebEnginePage::WebAction>().keyToValue(
        name.toLatin1().constData(), &ok);
    if (!ok)
        throw browsertab::WebTabError(QStringLiteral("%1 is not a valid web action!").arg(name));
    trigger(static_cast<QWebEnginePage::WebAction>(value));
}

void WebEngineAction::show_source(bool highlight)
{
    if (highlight)
        show_source_highlighted();
    else
        trigger(QWebEnginePage::ViewSource);
}

// ---------------------------------------------------------------- printing

void WebEnginePrinting::check_preview_support()
{
    throw browsertab::WebTabError(
        QStringLiteral("Print previews are unsupported with QtWebEngine"));
}

void WebEnginePrinting::to_pdf(const QString &filename)
{
    if (WebEngineView *view = companion_view(*this))
        view->web_page()->print_to_pdf(filename);
}

// Printing runs asynchronously: the printer is borrowed and has to stay alive until the callback
// has run. The callback may be empty.
void WebEnginePrinting::to_printer(QPrinter *printer, std::function<void(bool)> callback)
{
    QWebEnginePage *page = webenginetab_companions_detail::page_of(*this);
    if (!page) {
        // Without a page the callback is still answered, with false, so a caller that waits for it
        // before releasing the printer is not left hanging.
        if (callback)
            callback(false);
        return;
    }
    page->print(printer, [callback = std::move(callback)](bool ok) {
        if (callback)
            callback(ok);
    });
}

// ---------------------------------------------------------------- search

void WebEngineSearch::connect_signals()
{
#if QT_VERSION >= QT_VERSION_CHECK(5, 14, 0)
    QWebEnginePage *page = webenginetab_companions_detail::page_of(*this);
    if (!page)
        return;
    // wrap_stops() and step_wrapped() rely on the match numbers only when this is set. Where the
    // signal does not exist in the Qt version, or there is no page to connect to, they have no
    // numbers to judge by and leave wrapping to the engine.
    m_match_counts_available = true;
    connect(page, &QWebEnginePage::findTextFinished, this,
            [this](const QWebEngineFindTextResult &result) {
                m_active_match = result.activeMatch();
                m_total_matches = result.numberOfMatches();
                TLOG_DEBUG(log::webview(), QStringLiteral("Active search match: %1/%2")
                                               .arg(m_active_match)
                                               .arg(m_total_matches));
            });
#endif
}

// Zero stands for "no match known", as real match numbers start at 1. A search started after this
// therefore has no previous match to compare with and makes no statement about wrapping.
void WebEngineSearch::reset_match_counts()
{
    m_active_match = 0;
    m_total_matches = 0;
    m_wrapped.reset();
}

// Tells whether a step passed the end of the page, by comparing the match numbers before and after
// it. With five matches, going down from 5 to 1 gives 1 <= 5 and has wrapped, while going from 2
// to 3 gives 3 <= 2 and has not. The result is empty when either number is unknown or nothing was
// found.
std::optional<bool> WebEngineSearch::step_wrapped(bool found, bool going_up, int from_match) const
{
    if (!m_match_counts_available || !found || from_match == 0 || m_active_match == 0)
        return std::nullopt;
    // Every step moves one match on; with a single match it comes back to it.
    return going_up ? m_active_match >= from_match : m_active_match <= from_match;
}

// Starts a new search and stores its text, flags and wrap setting, which next_result() and
// prev_result() use afterwards. A request for the text that is already displayed is dropped
// without calling result_cb; after clear() the same text counts as a new search again.
void WebEngineSearch::search(const QString &text, usertypes::IgnoreCase ignore_case, bool reverse,
                             bool wrap, std::function<void(bool)> result_cb)
{
    if (m_text && *m_text == text && m_search_displayed) {
        TLOG_DEBUG(log::webview(),
                   QStringLiteral("Ignoring duplicate search request for %1").arg(text));
        return;
    }
    m_text = text;
    m_flags = {};
    // Has to come before find(), which takes the current match number as its starting point. A
    // number left from the previous text would make the first hit of the new one look like a step,
    // possibly a wrapped one.
    reset_match_counts();
    m_flag_wrap = wrap;
    if (is_case_sensitive(ignore_case, text))
        m_flags |= QWebEnginePage::FindCaseSensitively;
    if (reverse)
        m_flags |= QWebEnginePage::FindBackward;
    find(text, m_flags, std::move(result_cb), QStringLiteral("search"));
}

// Shared by the first search and by the steps through its results. Without a page it returns
// without calling result_cb. With one, the search counts as displayed from here on, whether or not
// the text is found.
void WebEngineSearch::find(const QString &text, QWebEnginePage::FindFlags flags,
                           std::function<void(bool)> result_cb, const QString &caller)
{
    QWebEnginePage *page = webenginetab_companions_detail::page_of(*this);
    if (!page)
        return;
    m_search_displayed = true;
    ++m_pending_searches;
    // The answer can arrive after this object is destroyed, so the callback holds a guarded
    // pointer and tests it before touching any member.
    const QPointer<WebEngineSearch> self(this);
    // The page reports the new match counts before it answers.
    const int from_match = m_active_match;
    page->findText(
        text, flags,
        [self, text, flags, caller, from_match, result_cb = std::move(result_cb)](bool found) {
            // Called back from the engine's frames, which no exception may pass.
            run_guarded(QStringLiteral("search result"), [&] {
                if (!self)
                    return;
                // Each find() adds one and each answer takes one away, so only the answer that
                // brings the count to zero is reported. With two quick searches the first answer
                // leaves 1 and is ignored, and the second leaves 0 and goes through. The count
                // must be lowered before any early return, or later answers would be taken for
                // cancelled ones.
                --self->m_pending_searches;
                if (self->m_pending_searches > 0) {
                    TLOG_DEBUG(
                        log::webview(),
                        QStringLiteral("Ignoring cancelled search callback with %1 pending searches")
                            .arg(self->m_pending_searches));
                    return;
                }
                if (self->tab().is_deleted())
                    return;
                TLOG_DEBUG(log::webview(),
                           QStringLiteral("%1 for '%2' (%3): %4")
                               .arg(caller, text,
                                    webenginetab_companions_detail::find_flags_text(flags),
                                    found ? QStringLiteral("found") : QStringLiteral("not found")));
                // Stored before result_cb and finished() run, so that both can already read
                // whether this step wrapped.
                self->m_wrapped = self->step_wrapped(
                    found, flags.testFlag(QWebEnginePage::FindBackward), from_match);
                if (result_cb)
                    result_cb(found);
                Q_EMIT self->finished(found);
            });
        });
}

// Ends the display of a search but keeps m_text and m_flags, so next_result() can take the same
// search up again. The signal is emitted only if a search was displayed, while the counts are
// reset in either case.
void WebEngineSearch::clear()
{
    if (m_search_displayed)
        Q_EMIT cleared();
    m_search_displayed = false;
    reset_match_counts();
    if (QWebEnginePage *page = webenginetab_companions_detail::page_of(*this))
        page->findText(QString());
}

// Decides before a step whether it would run past the first or last match while wrapping is off,
// and tells the user if so. At match 3 of 3, going down stops with "Search hit BOTTOM", while
// going up is allowed. With no matches at all it does not stop the step, so the page gets to
// answer that nothing was found.
bool WebEngineSearch::wrap_stops(bool going_up) const
{
    if (!m_match_counts_available || m_flag_wrap || m_total_matches == 0)
        return false;
    if (going_up && m_active_match == 1) {
        message::info(QStringLiteral("Search hit TOP"));
        return true;
    }
    if (!going_up && m_active_match == m_total_matches) {
        message::info(QStringLiteral("Search hit BOTTOM"));
        return true;
    }
    return false;
}

// Repeats the stored search in its own direction, which is upwards if it was started in reverse.
// Nothing happens without an earlier search. When wrap_stops() ends the step, result_cb is not
// called.
void WebEngineSearch::next_result(std::function<void(bool)> result_cb)
{
    if (!m_text)
        return;
    if (wrap_stops(m_flags.testFlag(QWebEnginePage::FindBackward)))
        return;
    find(*m_text, m_flags, std::move(result_cb), QStringLiteral("next_result"));
}

void WebEngineSearch::prev_result(std::function<void(bool)> result_cb)
{
    if (!m_text)
        return;
    // Flips the direction in a copy, so m_flags keeps the direction of the original search. After
    // a reverse search this drops FindBackward, and the previous result is the one further down.
    const QWebEnginePage::FindFlags flags = m_flags ^ QWebEnginePage::FindBackward;
    if (wrap_stops(flags.testFlag(QWebEnginePage::FindBackward)))
        return;
    find(*m_text, flags, std::move(result_cb), QStringLiteral("prev_result"));
}

// ---------------------------------------------------------------- zoom

void WebEngineZoom::set_factor_internal(double factor)
{
    if (WebEngineView *view = companion_view(*this))
        view->setZoomFactor(factor);
}

// ---------------------------------------------------------------- caret

WebEngineCaret::WebEngineCaret(browsertab::AbstractTab &tab, modeman::ModeManager *mode_manager)
    : AbstractCaret(tab, mode_manager)
{
    // Without a mode manager no signals are connected, and in_caret_mode() stays false, so answers
    // that depend on the mode are ignored.
    if (!mode_manager)
        return;
    connect(mode_manager, &modeman::ModeManager::entered, this,
            [this](usertypes::KeyMode mode) { on_mode_entered(mode); });
    connect(mode_manager, &modeman::ModeManager::left, this,
            [this](usertypes::KeyMode old_mode) { on_mode_left(old_mode); });
}

bool WebEngineCaret::in_caret_mode() const
{
    return m_mode_manager && m_mode_manager->mode() == usertypes::KeyMode::caret;
}

// The caret functions are called in the application world, apart from the page's own scripts.
// Calls return at once; a result, where one matters, comes through the callback.
void WebEngineCaret::js_call(const QString &function, const QVariantList &args,
                             std::function<void(const QVariant &)> callback)
{
    m_tab.run_js_async(javascript::assemble(QStringLiteral("caret"), function, args),
                       std::move(callback), usertypes::JsWorld::application);
}

void WebEngineCaret::on_mode_entered(usertypes::KeyMode mode)
{
    // Entering the mode concerns just the current tab, so the carets of other tabs listening to
    // the same manager stay idle.
    if (mode != usertypes::KeyMode::caret || !browsertab::is_current(m_tab))
        return;
    // Remembers that this tab turned its caret on. on_mode_left() goes by this and not by which
    // tab is current, so the caret is also taken down if the current tab has changed in the
    // meantime.
    m_active = true;
    if (m_tab.search().search_displayed())
        m_tab.search().clear();
#ifdef Q_OS_WIN
    const QStringList flags{QStringLiteral("windows")};
#else
    const QStringList flags;
#endif
    // The flags are sent first, ahead of the call that places the cursor, so that they are set
    // when the caret starts.
    js_call(QStringLiteral("setFlags"), {flags});
    const QPointer<WebEngineCaret> self(this);
    js_call(QStringLiteral("setInitialCursor"), {}, [self](const QVariant &result) {
        if (!self)
            return;
        // The mode may have been left while the script ran. Reporting a selection state then would
        // describe a caret that is already being disabled.
        if (!self->in_caret_mode()) {
            TLOG_DEBUG(log::webview(), QStringLiteral("Ignoring selection cb due to mode change."));
            return;
        }
        // Anything but a boolean means the script gave no usable answer, and the selection state
        // is left as it was. True means that the caret starts with a selection, false that it
        // starts without one.
        if (result.userType() != QMetaType::Bool)
            return;
        Q_EMIT self->selection_toggled(result.toBool() ? browsertab::SelectionState::normal
                                                       : browsertab::SelectionState::none);
    });
}

void WebEngineCaret::on_mode_left(usertypes::KeyMode old_mode)
{
    // Skips tabs that never enabled their caret for this mode, so no script is run in them.
    if (old_mode != usertypes::KeyMode::caret || !m_active)
        return;
    m_active = false;
    drop_selection();
    js_call(QStringLiteral("disableCaret"));
}

void WebEngineCaret::move_to_next_line(int count)
{
    js_call(QStringLiteral("moveDown"), {count});
}
void WebEngineCaret::move_to_prev_line(int count)
{
    js_call(QStringLiteral("moveUp"), {count});
}
void WebEngineCaret::move_to_next_char(int count)
{
    js_call(QStringLiteral("moveRight"), {count});
}
void WebEngineCaret::move_to_prev_char(int count)
{
    js_call(QStringLiteral("moveLeft"), {count});
}
void WebEngineCaret::move_to_end_of_word(int count)
{
    js_call(QStringLiteral("moveToEndOfWord"), {count});
}
void WebEngineCaret::move_to_next_word(int count)
{
    js_call(QStringLiteral("moveToNextWord"), {count});
}
void WebEngineCaret::move_to_prev_word(int count)
{
    js_call(QStringLiteral("moveToPreviousWord"), {count});
}
void WebEngineCaret::move_to_start_of_line()
{
    js_call(QStringLiteral("moveToStartOfLine"));
}
void WebEngineCaret::move_to_end_of_line()
{
    js_call(QStringLiteral("moveToEndOfLine"));
}
void WebEngineCaret::move_to_start_of_next_block(int count)
{
    js_call(QStringLiteral("moveToStartOfNextBlock"), {count});
}
void WebEngineCaret::move_to_start_of_prev_block(int count)
{
    js_call(QStringLiteral("moveToStartOfPrevBlock"), {count});
}
void WebEngineCaret::move_to_end_of_next_block(int count)
{
    js_call(QStringLiteral("moveToEndOfNextBlock"), {count});
}
void WebEngineCaret::move_to_end_of_prev_block(int count)
{
    js_call(QStringLiteral("moveToEndOfPrevBlock"), {count});
}
void WebEngineCaret::move_to_start_of_document()
{
    js_call(QStringLiteral("moveToStartOfDocument"));
}
void WebEngineCaret::move_to_end_of_document()
{
    js_call(QStringLiteral("moveToEndOfDocument"));
}

void WebEngineCaret::toggle_selection(bool line)
{
    const QPointer<WebEngineCaret> self(this);
    js_call(QStringLiteral("toggleSelection"), {line}, [self](const QVariant &result) {
        if (!self)
            return;
        if (!self->in_caret_mode()) {
            const QString mode = self->m_mode_manager
                                     ? usertypes::enum_name(self->m_mode_manager->mode())
                                     : QStringLiteral("no mode");
            TLOG_DEBUG(log::webview(),
                       QStringLiteral("Ignoring caret selection callback in %1").arg(mode));
            return;
        }
        // The script answers with the name of the new state, which is matched against the enum. An
        // answer of another type and an unknown name both end up empty and are shown to the user
        // as an error.
        const std::optional<browsertab::SelectionState> state =
            result.userType() == QMetaType::QString
                ? usertypes::enum_from_name<browsertab::SelectionState>(result.toString())
                : std::nullopt;
        if (!state) {
            message::error(QStringLiteral("Error toggling caret selection"));
            return;
        }
        Q_EMIT self->selection_toggled(*state);
    });
}

void WebEngineCaret::drop_selection()
{
    js_call(QStringLiteral("dropSelection"));
}

void WebEngineCaret::reverse_selection()
{
    js_call(QStringLiteral("reverseSelection"));
}

// The text arrives later through the callback. If the script answers nothing, the callback gets an
// empty string, so it cannot tell that case from an empty selection.
void WebEngineCaret::selection(std::function<void(const QString &)> callback)
{
    js_call(QStringLiteral("getSelection"), {},
            [callback = std::move(callback)](const QVariant &result) {
                if (callback)
                    callback(result.toString());
            });
}

// Follows the focused link by sending the page an Enter key press. With `tab` set, Ctrl goes along
// with it, which asks the engine for a new tab.
void WebEngineCaret::follow_enter(bool tab)
{
    m_tab.fake_key_press(Qt::Key_Enter, tab ? Qt::ControlModifier : Qt::NoModifier);
}

// Follows the link under the selection or, while a search is displayed, the link the search has
// focused. The first needs a script call to find the element and finishes in
// on_selected_link_found(); the second needs no lookup and is done with a key press.
void WebEngineCaret::follow_selected(bool tab)
{
    if (m_tab.search().search_displayed()) {
        // A link found by searching has the focus, not the selection.
        m_tab.search().clear();
        TLOG_DEBUG(log::webview(), QStringLiteral("Clicking a searched link via fake key press."));
        follow_enter(tab);
        return;
    }
    const QPointer<WebEngineCaret> self(this);
    m_tab.run_js_async(
        javascript::assemble_json(QStringLiteral("webelem"),
                                  QStringLiteral("find_selected_focused_link")),
        [self, tab](const QVariant &result) {
            if (!self) {
                TLOG_WARNING(log::webview(), QStringLiteral("The caret vanished before the "
                                                            "selected link was found"));
                return;
            }
            self->on_selected_link_found(webenginetab_companions_detail::json_result(result), tab);
        },
        usertypes::JsWorld::application);
}

// Handles the three kinds of answer: the string "focused" means the link has the focus and a key
// press will do, an object describes an element to click if it is a link, and anything else
// follows nothing.
void WebEngineCaret::on_selected_link_found(const QJsonValue &result, bool tab)
{
    try {
        if (result.toString() == QLatin1String("focused")) {
            follow_enter(tab);
        } else if (result.isObject()) {
            const auto element = std::make_shared<WebEngineElement>(result.toObject(), m_tab);
            if (element->is_link()) {
                element->click(tab ? usertypes::ClickTarget::tab : usertypes::ClickTarget::normal);
            }
        }
    } catch (const webelem::Error &error) {
        message::error(error.text());
    } catch (const ProgrammingError &error) {
        // An element description that does not validate: nothing to follow.
        TLOG_ERROR(log::webview(), QStringLiteral("Invalid selected element: %1")
                                       .arg(QString::fromUtf8(error.what())));
    }
    // Reached after each of these outcomes, including the two errors handled above, so that
    // whoever waits for the end of the operation hears of it even if no link was followed.
    Q_EMIT follow_selected_done();
}

// ---------------------------------------------------------------- scroller

void WebEngineScroller::set_widget(QWidget *widget)
{
    // The base class has to store the widget first, because page_of() finds the page through it.
    AbstractScroller::set_widget(widget);
    QWebEnginePage *page = webenginetab_companions_detail::page_of(*this);
    if (!page)
        return;
    // The page is the sender of both connections, so their slots run only while it exists, and the
    // second one can use the page pointer it captured.
    connect(page, &QWebEnginePage::scrollPositionChanged, this, &WebEngineScroller::update_pos);
    // Growing or shrinking contents move the percentages and the bottom
    // without a scroll (pages that load more as they are read, new pages as
    // tall as the view).
    connect(page, &QWebEnginePage::contentsSizeChanged, this,
            [this, page] { update_pos(page->scrollPosition()); });
}

// Turns a pixel position into a whole percentage, capped at 100. With 200 scrollable pixels,
// position 100 gives 50, position 1 gives 0.5 and rounds to 0, and position 3 gives 1.5 and rounds
// to 2. Contents exactly as large as the view have nothing to scroll and count as 0, which also
// avoids dividing by zero.
int WebEngineScroller::percentage(double position, double scrollable)
{
    if (scrollable == 0)
        return 0;
    // nearbyint rounds halves to even in the default rounding mode.
    return std::min(100, static_cast<int>(std::nearbyint(100 / scrollable * position)));
}

void WebEngineScroller::update_pos(const QPointF &pos)
{
    WebEngineView *view = companion_view(*this);
    if (!view)
        return;
    const QSizeF contents = view->page()->contentsSize();
    // The range a position can cover is the contents less the part already visible: 3000 pixels of
    // contents in a 600 pixel view leave 2400. It is zero or negative when the contents fit into
    // the view.
    const double scrollable_x = contents.width() - view->width();
    const double scrollable_y = contents.height() - view->height();
    const QPair<int, int> perc(percentage(pos.x(), scrollable_x),
                               percentage(pos.y(), scrollable_y));
    m_pos_px = pos.toPoint();
    // Positions can be fractional and stop just short of the end, so they are rounded up first.
    // With 2400.5 scrollable pixels, a position of 2400.3 becomes 2401 and counts as the bottom.
    // Contents that fit into the view are at the bottom from the start.
    m_at_bottom = std::ceil(pos.y()) >= scrollable_y;
    // Small scrolls that leave both percentages unchanged are not announced, which spares
    // listeners most of the updates on long pages. The pixel position and the bottom flag are
    // updated regardless, and before the signal, so its receivers read current values.
    if (perc != m_pos_perc || app::debug_flag(QStringLiteral("no-scroll-filtering"))) {
        m_pos_perc = perc;
        Q_EMIT perc_changed(perc.first, perc.second);
    }
}

void WebEngineScroller::to_perc(std::optional<double> x, std::optional<double> y)
{
    // An axis without a value is passed on as an invalid QVariant and not as 0, since 0 is a real
    // position and would scroll that axis to its start.
    const auto axis = [](const std::optional<double> &value) {
        return value ? QVariant(*value) : QVariant();
    };
    m_tab.run_js_async(javascript::assemble(QStringLiteral("scroll"), QStringLiteral("to_perc"),
                                            {axis(x), axis(y)}));
}

void WebEngineScroller::delta_page(double x, double y)
{
    m_tab.run_js_async(
        javascript::assemble(QStringLiteral("scroll"), QStringLiteral("delta_page"), {x, y}));
}

void WebEngineScroller::to_point(const QPoint &point)
{
    m_tab.run_js_async(javascript::assemble(QStringLiteral("window"), QStringLiteral("scroll"),
                                            {point.x(), point.y()}));
}

void WebEngineScroller::delta(int x, int y)
{
    m_tab.run_js_async(
        javascript::assemble(QStringLiteral("window"), QStringLiteral("scrollBy"), {x, y}));
}

// Replaces just the fragment of the current URL and loads the result, so the jump takes the same
// path as other loads of the tab.
void WebEngineScroller::to_anchor(const QString &name)
{
    QUrl url = m_tab.url();
    url.setFragment(name);
    m_tab.load_url(url);
}

// Sends at most 1000 presses, so a count of 5000 sends 1000 and cannot block the program with a
// flood of key events. A count of zero or less sends none.
void WebEngineScroller::repeat_key(Qt::Key key, int count)
{
    const int presses = std::min(count, 1000);
    for (int i = 0; i < presses; ++i)
        m_tab.fake_key_press(key);
}

void WebEngineScroller::up(int count)
{
    repeat_key(Qt::Key_Up, count);
}
void WebEngineScroller::down(int count)
{
    repeat_key(Qt::Key_Down, count);
}
void WebEngineScroller::left(int count)
{
    repeat_key(Qt::Key_Left, count);
}
void WebEngineScroller::right(int count)
{
    repeat_key(Qt::Key_Right, count);
}
void WebEngineScroller::page_up(int count)
{
    repeat_key(Qt::Key_PageUp, count);
}
void WebEngineScroller::page_down(int count)
{
    repeat_key(Qt::Key_PageDown, count);
}
void WebEngineScroller::top()
{
    repeat_key(Qt::Key_Home, 1);
}
void WebEngineScroller::bottom()
{
    repeat_key(Qt::Key_End, 1);
}

// ---------------------------------------------------------------- history

namespace webenginetab_companions_detail {

// Timestamps of the stream count microseconds from an epoch this many
// milliseconds before the Unix epoch.
constexpr qint64 history_epoch_offset_ms = 11644516800000LL;

// The stream's version; the engine writes its own, newer one.
constexpr qint32 history_stream_version = 3;

// Whether `url` is the placeholder page of lazily loaded sessions.
bool is_placeholder(const QUrl &url)
{
    return url.scheme() == QLatin1String("tarn") && url.host() == QLatin1String("back");
}

// The items without placeholder entries, which stand for the entry before
// them: an active placeholder makes that entry active (or, without one,
// the entry after it).
QVector<browsertab::TabHistoryItem> without_placeholders(const QVector<browsertab::TabHistoryItem> &items)
{
    QVector<browsertab::TabHistoryItem> kept;
    // Set when an active placeholder has no entry before it. The list placeholder (active), B then
    // comes out as B (active), while A, placeholder (active), B makes A active.
    bool activate_next = false;
    for (const browsertab::TabHistoryItem &item : items) {
        if (is_placeholder(item.url)) {
            if (item.active) {
                if (kept.isEmpty())
                    activate_next = true;
                else
                    kept.last().active = true;
            }
            continue;
        }
        kept << item;
        if (activate_next) {
            kept.last().active = true;
            activate_next = false;
        }
    }
    return kept;
}

}  // namespace webenginetab_companions_detail

// Writes the items in the stream format that the engine reads its history from: version, number of
// items and active index, then the items. Only URLs, titles and the time of the visit come from
// the items, so user data such as zoom and scroll position is not in the stream. The same page
// state is written for each entry.
QByteArray serialize_history(const QVector<browsertab::TabHistoryItem> &items,
                             const QByteArray &page_state)
{
    namespace d = webenginetab_companions_detail;
    const int current = browsertab::AbstractHistory::active_index(items);

    QByteArray data;
    QDataStream stream(&data, QIODevice::ReadWrite);
    stream << d::history_stream_version << qint32(items.size()) << qint32(current);
    for (const browsertab::TabHistoryItem &item : items) {
        // A missing or invalid visit time is written as 0 before the epoch offset is added.
        // parse_history() subtracts the offset again, gets 0 back and leaves the time unset.
        const qint64 visited_ms =
            item.last_visited && item.last_visited->isValid() ? item.last_visited->toMSecsSinceEpoch()
                                                              : 0;
        // The order and width of these fields must match what parse_history() reads. QDataStream
        // stores no field names and writes integers in the width of their type, so the casts are
        // part of the format.
        stream << item.url << item.title << page_state << qint32(0) << false << QUrl()
               << qint32(0) << item.original_url << false
               << qint64((visited_ms + d::history_epoch_offset_ms) * 1000) << qint32(200);
    }
    stream.device()->reset();
    check_qdatastream(stream);
    return data;
}

// Reads back what serialize_history() wrote and throws ValueError for any other version, such as a
// stream written by the engine itself. The page state and the remaining engine fields are read
// just to get past them.
QVector<browsertab::TabHistoryItem> parse_history(const QByteArray &data)
{
    namespace d = webenginetab_companions_detail;
    QDataStream stream(data);
    qint32 version = 0;
    qint32 count = 0;
    qint32 current = 0;
    stream >> version >> count >> current;
    check_qdatastream(stream);
    if (version != d::history_stream_version)
        throw ValueError(QStringLiteral("Unknown history stream version %1").arg(version));
    QVector<browsertab::TabHistoryItem> items;
    for (qint32 i = 0; i < count; ++i) {
        browsertab::TabHistoryItem item;
        QByteArray page_state;
        qint32 transition = 0;
        bool has_post_data = false;
        QUrl referrer;
        qint32 referrer_policy = 0;
        bool overriding_user_agent = false;
        qint64 timestamp = 0;
        qint32 status = 0;
        stream >> item.url >> item.title >> page_state >> transition >> has_post_data >> referrer >>
            referrer_policy >> item.original_url >> overriding_user_agent >> timestamp >> status;
        // Checked after each item, so data that ends early is noticed at the item where it ends,
        // before that item is added to the list.
        check_qdatastream(stream);
        const qint64 visited_ms = timestamp / 1000 - d::history_epoch_offset_ms;
        if (visited_ms != 0)
            item.last_visited = QDateTime::fromMSecsSinceEpoch(visited_ms);
        item.active = i == current;
        items << item;
    }
    return items;
}

// Picks the source that still has the full information. Pending items have not reached the engine
// yet, so they are written directly. After a restore the engine holds entries with a page state it
// cannot decode, so the list is rebuilt from their URLs and titles. Otherwise the engine writes
// its own stream, page states included.
QByteArray WebEngineHistoryPrivate::serialize() const
{
    const browsertab::AbstractHistory &history = m_tab.history();
    if (history.has_pending_items())
        return serialize_history(history.pending_items());
    if (m_restored)
        return serialize_history(engine_items(history.current_idx()));
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream << *webenginetab_companions_detail::history_of(history);
    check_qdatastream(stream);
    return data;
}

void WebEngineHistoryPrivate::deserialize(const QByteArray &data)
{
    namespace d = webenginetab_companions_detail;
    // The version is read through a stream of its own, so that the one handed to the engine below
    // still starts at the first byte.
    QDataStream header(data);
    qint32 version = 0;
    header >> version;
    // A stream from serialize_history() holds no usable page states. Where such entries need a
    // reload it is turned back into items and goes through load_items(); the engine's own streams
    // are read directly.
    if (version == d::history_stream_version && restored_entries_need_reload()) {
        load_items(parse_history(data));
        return;
    }
    QDataStream stream(data);
    stream >> *d::history_of(m_tab.history());
    check_qdatastream(stream);
}

// Both deserialize() and load_items() decide by this, and their answers have to agree:
// load_stream() calls deserialize(), which would hand the items back to load_items() if it saw the
// need for a reload there.
bool WebEngineHistoryPrivate::restored_entries_need_reload()
{
    return version_check(QStringLiteral("5.15"), false, false);
}

QByteArray WebEngineHistoryPrivate::undecodable_page_state()
{
    // The length of a page state's payload comes first; this one claims
    // more than there is.
    return QByteArrayLiteral("\xff\xff\xff\x7f");
}

void WebEngineHistoryPrivate::load_items(const QVector<browsertab::TabHistoryItem> &items)
{
    browsertab::AbstractHistory::active_index(items);
    const QVector<browsertab::TabHistoryItem> kept =
        webenginetab_companions_detail::without_placeholders(items);
    // A list made up of placeholders alone leaves nothing to load, and the page stays as it is.
    if (kept.isEmpty())
        return;
    if (restored_entries_need_reload())
        load_restored(kept);
    else
        load_stream(kept);
}

void WebEngineHistoryPrivate::load_restored(const QVector<browsertab::TabHistoryItem> &items)
{
    const int active = browsertab::AbstractHistory::active_index(items);
    // Announced ahead of the restore, with the URL of the entry that the reload below will bring
    // up.
    Q_EMIT m_tab.before_load_started(items.at(active).url);
    // With an empty page state the engine would restore every entry as an
    // empty page without URL; it keeps URL and title of an entry whose page
    // state it cannot decode, but cannot load such an entry by itself. A
    // reload can: it starts the active entry afresh from its URL.
    QDataStream stream(serialize_history(items, undecodable_page_state()));
    stream >> *webenginetab_companions_detail::history_of(m_tab.history());
    check_qdatastream(stream);
    m_tab.reload();
    // With several entries, the reload has only repaired the active one, and the others still
    // cannot be loaded by themselves. This flag sends later moves through go_to_restored_item(). A
    // single entry has no such neighbours, so normal navigation is enough.
    m_restored = items.size() > 1;
    apply_user_data(items.at(active));
}

// Copies the engine's current list into items, marking the entry at `active` and not the one the
// engine is on. User data is not known to the engine and stays empty.
QVector<browsertab::TabHistoryItem> WebEngineHistoryPrivate::engine_items(int active) const
{
    const browsertab::AbstractHistory &history = m_tab.history();
    QVector<browsertab::TabHistoryItem> items;
    const int count = history.count();
    for (int i = 0; i < count; ++i) {
        const browsertab::HistoryItem engine_item = history.item_at(i);
        browsertab::TabHistoryItem item;
        item.url = engine_item.url;
        // An entry without an original URL gets its own URL instead, so the rebuilt stream does
        // not carry an empty one.
        item.original_url = engine_item.original_url.isEmpty() ? engine_item.url
                                                               : engine_item.original_url;
        item.title = engine_item.title;
        item.active = i == active;
        if (engine_item.last_visited.isValid())
            item.last_visited = engine_item.last_visited;
        items << item;
    }
    return items;
}

// Moves by rebuilding: the engine's list is read with the wanted entry marked active, restored
// once more and reloaded. For A, B and C with index 0, the same three entries come back with A
// active, and the reload fetches A from its URL.
void WebEngineHistoryPrivate::go_to_restored_item(int index)
{
    load_items(engine_items(index));
}

void WebEngineHistoryPrivate::load_stream(const QVector<browsertab::TabHistoryItem> &items)
{
    Q_EMIT m_tab.before_load_started(items.last().url);
    deserialize(serialize_history(items));
    apply_user_data(items.at(browsertab::AbstractHistory::active_index(items)));
}

// Applies what the history stream cannot carry. The zoom is set at once, while the scroll position
// has to wait until a page has loaded, as there is nothing to scroll before. Items without these
// keys change nothing.
void WebEngineHistoryPrivate::apply_user_data(const browsertab::TabHistoryItem &active)
{
    const QVariantMap &user_data = active.user_data;
    if (user_data.contains(QStringLiteral("zoom")))
        m_tab.zoom().set_factor(user_data.value(QStringLiteral("zoom")).toDouble());
    if (user_data.contains(QStringLiteral("scroll-pos"))) {
        const QPoint pos = user_data.value(QStringLiteral("scroll-pos")).toPoint();
        // The slot has to disconnect itself after the first load, but its handle exists only once
        // connect() has returned. Sharing the handle lets the slot read it later.
        auto connection = std::make_shared<QMetaObject::Connection>();
        browsertab::AbstractTab *tab = &m_tab;
        *connection = QObject::connect(tab, &browsertab::AbstractTab::load_finished, tab,
                                       [tab, pos, connection] {
                                           QObject::disconnect(*connection);
                                           // Scrolls only if the page is still at its top left
                                           // corner, so a position that the engine or the user has
                                           // set during the load is kept.
                                           if (tab->scroller().pos_px() == QPoint(0, 0))
                                               tab->scroller().to_point(pos);
                                       });
    }
}

WebEngineHistory::WebEngineHistory(browsertab::AbstractTab &tab) : AbstractHistory(tab)
{
    // go_to_item() casts the private API back to this exact type, so another type must not be set
    // here without changing that cast.
    set_private_api(std::make_unique<WebEngineHistoryPrivate>(tab));
}

// Throws WebTabError when the page is gone, as do current_idx() and item_at(); a count of 0 would
// look like an empty history.
int WebEngineHistory::count() const
{
    return webenginetab_companions_detail::history_of(*this)->count();
}

int WebEngineHistory::current_idx() const
{
    return webenginetab_companions_detail::history_of(*this)->currentItemIndex();
}

browsertab::HistoryItem WebEngineHistory::item_at(int index) const
{
    const QWebEngineHistoryItem item =
        webenginetab_companions_detail::history_of(*this)->itemAt(index);
    return browsertab::HistoryItem{item.url(), item.originalUrl(), item.title(), item.lastVisited(),
                                   item.isValid()};
}

// Takes the rebuilding path as long as the history counts as restored, because the engine cannot
// load such entries by itself. Otherwise it announces the entry's URL first and then lets the
// engine navigate, so listeners hear of the load before it begins.
void WebEngineHistory::go_to_item(int index)
{
    auto &restoring = static_cast<WebEngineHistoryPrivate &>(private_api());
    if (restoring.is_restored()) {
        restoring.go_to_restored_item(index);
        return;
    }
    QWebEngineHistory *history = webenginetab_companions_detail::history_of(*this);
    const QWebEngineHistoryItem item = history->itemAt(index);
    Q_EMIT m_tab.before_load_started(item.url());
    history->goToItem(item);
}

// ---------------------------------------------------------------- elements

void WebEngineElements::js_call(const QString &function, const QVariantList &args,
                                std::function<void(const QJsonValue &)> callback)
{
    m_tab.run_js_async(javascript::assemble_json(QStringLiteral("webelem"), function, args),
                       [callback = std::move(callback)](const QVariant &result) {
                           // The callback is called without a test, so it must not be empty. An
                           // answer that is not valid JSON reaches it as undefined, which the
                           // callers below tell apart by testing for an object.
                           callback(webenginetab_companions_detail::json_result(result));
                       },
                       usertypes::JsWorld::application);
}

// Exactly one of the two callbacks is called per answer. The script returns an object with
// "success" and then either "result", a list of element descriptions, or "error", a message. No
// match is a success with an empty list and goes to `callback`.
void WebEngineElements::find_css(const QString &selector, MultiCallback callback,
                                 ErrorCallback error_cb, bool only_visible)
{
    browsertab::AbstractTab *tab = &m_tab;
    js_call(QStringLiteral("find_css"), {selector, only_visible},
            [tab, callback = std::move(callback), error_cb = std::move(error_cb)](
                const QJsonValue &result) {
                if (!result.isObject()) {
                    error_cb(webelem::Error(QStringLiteral("Unknown error while getting elements")));
                    return;
                }
                const QJsonObject object = result.toObject();
                if (!object.value(QLatin1String("success")).toBool()) {
                    error_cb(webelem::Error(object.value(QLatin1String("error")).toString()));
                    return;
                }
                const QJsonArray serialised = object.value(QLatin1String("result")).toArray();
                QVector<browsertab::ElementPtr> elements;
                elements.reserve(serialised.size());
                for (const QJsonValue &element : serialised)
                    elements << std::make_shared<WebEngineElement>(element.toObject(), *tab);
                callback(elements);
            });
}

// Shared by the lookups that yield one element. An answer that is not an object means that none
// was found, and the callback gets a null pointer it has to check for.
void WebEngineElements::js_call_single(const QString &function, const QVariantList &args,
                                       SingleCallback callback)
{
    browsertab::AbstractTab *tab = &m_tab;
    js_call(function, args, [tab, callback = std::move(callback)](const QJsonValue &result) {
        if (!result.isObject()) {
            callback(nullptr);
            return;
        }
        const QJsonObject object = result.toObject();
        // The description of an element can be very long, so the log gets at most 1000 characters
        // of it.
        TLOG_DEBUG(log::webview(),
                   QStringLiteral("Got element from JS: %1")
                       .arg(elide(QString::fromUtf8(
                                      QJsonDocument(object).toJson(QJsonDocument::Compact)),
                                  1000)));
        callback(std::make_shared<WebEngineElement>(object, *tab));
    });
}

void WebEngineElements::find_id(const QString &elem_id, SingleCallback callback)
{
    js_call_single(QStringLiteral("find_id"), {elem_id}, std::move(callback));
}

void WebEngineElements::find_focused(SingleCallback callback)
{
    js_call_single(QStringLiteral("find_focused"), {}, std::move(callback));
}

void WebEngineElements::find_at_pos(const QPoint &pos, SingleCallback callback)
{
    // A negative position is a mistake of the caller and is refused before any script runs.
    // Callers have to clip positions to the view themselves.
    if (pos.x() < 0 || pos.y() < 0)
        throw ProgrammingError(QStringLiteral("Position %1,%2 is out of range!")
                                   .arg(pos.x())
                                   .arg(pos.y()));
    // The position is given in view pixels, but the script counts in the page's unzoomed ones. At
    // a zoom of 2.0, the point 200,100 becomes 100,50.
    const double zoom = m_tab.zoom().factor();
    js_call_single(QStringLiteral("find_at_pos"), {pos.x() / zoom, pos.y() / zoom},
                   std::move(callback));
}

// ---------------------------------------------------------------- audio

void WebEngineAudio::connect_signals()
{
    QWebEnginePage *page = webenginetab_companions_detail::page_of(*this);
    if (!page)
        return;
    connect(page, &QWebEnginePage::audioMutedChanged, this, &WebEngineAudio::muted_changed);
    connect(page, &QWebEnginePage::recentlyAudibleChanged, this,
            &WebEngineAudio::recently_audible_changed);
    // The mute setting can differ by URL, so it is looked up again after each change of URL and,
    // below, whenever the setting itself changes.
    connect(&m_tab, &browsertab::AbstractTab::url_changed, this,
            &WebEngineAudio::update_muted_for_url);
    config::on_change(QStringLiteral("content.mute"), this,
                      [this] { update_muted_for_url(m_tab.url()); });
}

// Applies the configured muting unless it has been overridden. Invalid URLs are skipped, as there
// is nothing to match the setting's patterns against, and the page keeps its current state.
void WebEngineAudio::update_muted_for_url(const QUrl &url)
{
    if (m_overridden || !url.isValid())
        return;
    set_muted(config::get(QStringLiteral("content.mute"), url).toBool());
}

void WebEngineAudio::set_muted(bool muted, bool override)
{
    QWebEnginePage *page = webenginetab_companions_detail::page_of(*this);
    if (!page)
        return;
    // Read before the change, because the signal below is meant for real changes only: muting a
    // page that is already muted emits nothing.
    const bool was_muted = page->isAudioMuted();
    // The last call decides. Once set with `override`, the muting survives changes of URL and
    // configuration until set_muted() is called with `override` false.
    m_overridden = override;
    page->setAudioMuted(muted);
    // The page does not report its own change here.
    if (was_muted != muted && version_check(QStringLiteral("5.15")))
        Q_EMIT muted_changed(muted);
}

bool WebEngineAudio::is_muted() const
{
    QWebEnginePage *page = webenginetab_companions_detail::page_of(*this);
    return page && page->isAudioMuted();
}

bool WebEngineAudio::is_recently_audible() const
{
    QWebEnginePage *page = webenginetab_companions_detail::page_of(*this);
    return page && page->recentlyAudible();
}

}  // namespace tarn::webengine
