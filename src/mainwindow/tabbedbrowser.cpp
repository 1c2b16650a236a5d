/*
 * Manages the tabs of a window: it opens, places, closes and restores them, follows the current
 * one and remembers marks and focus order. Opening creates a tab, wires its signals, inserts it
 * and then announces it. Closing serialises the tab into the undo stack before shutting it down,
 * and undo() feeds that data into a new or reused tab. Handlers bound to a tab look up its index
 * first and do nothing once it was removed. on_current_changed() feeds the focus history in
 * TabDeque, and a closing window's undo stack moves to WindowUndoManager, which later hands it to
 * a new window.
 */
#include "mainwindow/tabbedbrowser.h"

#include "app/application.h"
#include "app/quitter.h"
#include "browser/signalfilter.h"
#include "browser/webengine/webenginescripts.h"
#include "config/config.h"
#include "config/configtypes.h"
#include "config/configtypes_format.h"
#include "keyinput/modeman.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/tabwidget.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/qtutils.h"
#include "utils/urlutils.h"

#include <QApplication>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>

namespace tarn {

namespace tabbedbrowser_detail {

using browsertab::AbstractTab;
using usertypes::KeyMode;

// Builds a complete MainWindow and finds its browser through the window's registry. The window is
// not shown here; callers do that once they are ready.
TabbedBrowser *default_new_window(bool is_private)
{
    auto *window = new MainWindow(is_private);
    const QString name = QStringLiteral("tabbed-browser");
    auto *browser = window->registry()->contains(name)
                        ? dynamic_cast<TabbedBrowser *>(window->registry()->at(name))
                        : nullptr;
    if (!browser)
        throw ProgrammingError(
            QStringLiteral("Window %1 has no tabbed browser!").arg(window->win_id()));
    return browser;
}

// Process-wide and replaceable through set_window_factory(), so new_window() need not know how a
// window is made.
TabbedBrowser::WindowFactory &window_factory()
{
    static TabbedBrowser::WindowFactory factory = default_new_window;
    return factory;
}

// Empty until set_history_recorder() is called, so users must test it before calling it.
TabbedBrowser::HistoryRecorder &history_recorder()
{
    static TabbedBrowser::HistoryRecorder recorder;
    return recorder;
}

bool option_bool(const QString &name)
{
    return config::cache()[name].toBool();
}

int option_int(const QString &name)
{
    return config::cache()[name].toInt();
}

QString option_text(const QString &name)
{
    return config::cache()[name].toString();
}

// The page that replaces the only tab when it is closed (tabs.last_close);
// none for the other settings.
std::optional<QUrl> last_close_replacement(const QString &last_close)
{
    if (last_close == QLatin1String("blank"))
        return QUrl(QStringLiteral("about:blank"));
    if (last_close == QLatin1String("startpage")) {
        const QVariantList pages = config::cache()[QStringLiteral("url.start_pages")].toList();
        if (pages.isEmpty())
            return std::nullopt;
        // One page is enough here: close_tab() opens the whole list itself, and
        // reusable_tab_for_undo() compares a single tab.
        return pages.first().toUrl();
    }
    if (last_close == QLatin1String("default-page"))
        return config::cache()[QStringLiteral("url.default_page")].toUrl();
    return std::nullopt;
}

// Lets two URLs that differ just in their final slashes compare as equal: "a/b//" becomes "a/b".
QString without_trailing_slashes(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// Marks under an upper-case letter are global.
bool is_global_mark(const QString &key)
{
    // "A" equals its upper-case form and differs from its lower-case one. Digits and "'" are the
    // same in both forms, so they count as local.
    return key == key.toUpper() && key != key.toLower();
}

// Why a renderer process ended; empty for a normal end.
QString termination_text(browsertab::TerminationStatus status)
{
    using browsertab::TerminationStatus;
    switch (status) {
    case TerminationStatus::normal:
        break;
    case TerminationStatus::abnormal:
        return QStringLiteral("Renderer process exited");
    case TerminationStatus::crashed:
        return QStringLiteral("Renderer process crashed");
    case TerminationStatus::killed:
        return QStringLiteral("Renderer process was killed");
    case TerminationStatus::unknown:
        return QStringLiteral("Renderer process did not start");
    }
    return QString();
}

// QtWebEngine 5.15.3 ends the network service with this code, which no
// error page can help with.
bool is_network_service_crash(browsertab::TerminationStatus status, int exit_code)
{
    return status == browsertab::TerminationStatus::unknown && exit_code == 1002 &&
           webengine::EngineVersions::current().webengine == VersionNumber{5, 15, 3};
}

QString crash_page(const QUrl &url, const QString &error)
{
    const QVariantHash context{
        {QStringLiteral("title"),
         QStringLiteral("Error loading %1").arg(url.toDisplayString())},
        {QStringLiteral("url"), url.toDisplayString()},
        {QStringLiteral("error"), error},
    };
    // The lambda refers to the local context, so it may run only during this call.
    return browsertab::render_page(QStringLiteral("error.html"), context, [&context] {
        // The values go straight into HTML, so each is escaped here. Passing all three to one
        // arg() call replaces them in a single pass, and a "%2" inside a URL is not taken for a
        // placeholder.
        return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                              "<title>%1</title></head><body><h1>%1</h1><p>%2</p><p>%3</p>"
                              "</body></html>\n")
            .arg(context.value(QStringLiteral("title")).toString().toHtmlEscaped(),
                 context.value(QStringLiteral("url")).toString().toHtmlEscaped(),
                 context.value(QStringLiteral("error")).toString().toHtmlEscaped());
    });
}

// The window's current mode; normal while it has no mode manager.
KeyMode current_mode(int win_id)
{
    try {
        return modeman::instance(win_id).mode();
    } catch (const modeman::UnavailableError &) {
    } catch (const objreg::RegistryUnavailableError &) {
    }
    return KeyMode::normal;
}

// A window without a mode manager has no mode to leave, so that case is passed over silently.
void leave_mode(int win_id, KeyMode mode, const QString &reason)
{
    try {
        modeman::leave(win_id, mode, reason, true);
    } catch (const modeman::UnavailableError &) {
    } catch (const objreg::RegistryUnavailableError &) {
    }
}

}  // namespace tabbedbrowser_detail

// ---------------------------------------------------------------- TabDeque

TabDeque::TabDeque(int max_size) : m_stack(max_size) {}

// Expects the tab being left. After prev() the switch is not recorded, because that tab is already
// in m_forward. Any other switch makes the forward list obsolete, unless next() asked to keep it.
// Both flags hold for a single switch.
void TabDeque::on_switch(browsertab::AbstractTab *old_tab)
{
    if (m_ignore_next_switch) {
        m_ignore_next_switch = false;
        m_keep_forward = false;
        return;
    }
    if (!m_keep_forward)
        m_forward.clear();
    m_keep_forward = false;
    m_stack.push_back(old_tab);
}

// Takes entries from the newest end until one can be focused. Deleted tabs, tabs about to be
// removed and the current tab are dropped for good on the way.
browsertab::AbstractTab *TabDeque::pop_usable(TabRefs &refs,
                                              const browsertab::AbstractTab *cur_tab)
{
    while (!refs.empty()) {
        const QPointer<browsertab::AbstractTab> ref = refs.take_back();
        if (ref && !ref->pending_removal() && ref != cur_tab)
            return ref;
    }
    return nullptr;
}

// The caller must really switch to the returned tab: the ignore flag set here is used up by the
// next on_switch(), whichever switch that is.
browsertab::AbstractTab *TabDeque::prev(browsertab::AbstractTab *cur_tab)
{
    browsertab::AbstractTab *tab = pop_usable(m_stack, cur_tab);
    if (!tab)
        throw EmptyStackError(QStringLiteral("No previously focused tab"));
    m_forward.push_back(cur_tab);
    m_ignore_next_switch = true;
    return tab;
}

// The tab being left is not pushed here, as on_switch() does that. With keep_overflow the
// remaining forward tabs survive the switch, so further calls can go on; without it they are
// cleared.
browsertab::AbstractTab *TabDeque::next(browsertab::AbstractTab *cur_tab, bool keep_overflow)
{
    browsertab::AbstractTab *tab = pop_usable(m_forward, cur_tab);
    if (!tab)
        throw EmptyStackError(QStringLiteral("No next focused tab"));
    if (keep_overflow)
        m_keep_forward = true;
    return tab;
}

// Repeated calls toggle between two tabs. From B with A on the stack, prev() gives A and puts B in
// the forward list; the next call takes B from there, and the switch records A again.
browsertab::AbstractTab *TabDeque::last(browsertab::AbstractTab *cur_tab)
{
    if (!m_forward.empty())
        return next(cur_tab, false);
    return prev(cur_tab);
}

// ---------------------------------------------------------------- TabbedBrowser

TabbedBrowser::TabbedBrowser(int win_id, bool is_private, QWidget *parent)
    : QWidget(parent),
      m_win_id(win_id),
      m_is_private(is_private),
      m_widget(new TabWidget(win_id, this)),
      m_filter(new SignalFilter(*this, this)),
      m_undo_stack(tabbedbrowser_detail::option_int(QStringLiteral("tabs.undo_stack_size"))),
      m_tab_deque(tabbedbrowser_detail::option_int(QStringLiteral("tabs.focus_stack_size")))
{
    namespace d = tabbedbrowser_detail;
    setObjectName(QStringLiteral("tabbed-browser-%1").arg(win_id));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_widget);
    m_widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Remembered before a tab can change the window icon, so on_load_started() can go back to it.
    m_default_window_icon = window()->windowIcon();

    connect(m_widget, &QTabWidget::currentChanged, this, &TabbedBrowser::on_current_changed);
    connect(m_widget, &QTabWidget::tabCloseRequested, this,
            &TabbedBrowser::on_tab_close_requested);
    connect(m_widget, &TabWidget::new_tab_requested, this,
            [this](const QUrl &url, bool background, bool related) {
                tabopen(url, std::optional<bool>(background), related);
            });
    connect(this, &TabbedBrowser::cur_load_finished, this, &TabbedBrowser::leave_modes_on_load);
    connect(this, &TabbedBrowser::cur_fullscreen_requested, m_widget->tab_bar(),
            &TabBar::maybe_hide);

    config::on_change(QStringLiteral("tabs.undo_stack_size"), this, [this] {
        m_undo_stack.set_max_size(d::option_int(QStringLiteral("tabs.undo_stack_size")));
    });
    config::on_change(QStringLiteral("tabs.focus_stack_size"), this, [this] {
        m_tab_deque.set_max_size(d::option_int(QStringLiteral("tabs.focus_stack_size")));
    });
    config::on_change(QStringLiteral("window.title_format"), this,
                      [this] { update_window_title(); });
    // There may be no quitter, in which case shutdown() has to be called by someone else.
    if (app::Quitter *quitter = app::quitter())
        connect(quitter, &app::Quitter::shutting_down, this, &TabbedBrowser::shutdown);
}

TabbedBrowser::~TabbedBrowser()
{
    // The tabs go first, while this object can still hear about them.
    m_is_shutting_down = true;
    // Deleting the tab widget can still emit signals; cutting the connections first keeps the
    // slots from running on an object that is being destroyed.
    disconnect(m_widget, nullptr, this, nullptr);
    for (browsertab::AbstractTab *tab : widgets())
        disconnect_tab(tab);
    // Left to the QWidget destructor, the tabs would outlive this class's own members, such as the
    // undo stack and the marks.
    delete m_widget;
}

// The list has to cover each sender that connect_tab_signals() uses. Passing nullptr for signal
// and slot also drops the lambdas, which were connected with this object as context.
void TabbedBrowser::disconnect_tab(browsertab::AbstractTab *tab)
{
    const QObject *const senders[] = {tab, &tab->scroller(), &tab->caret(), &tab->audio()};
    for (const QObject *sender : senders)
        disconnect(sender, nullptr, this, nullptr);
}

objreg::TabInterface *TabbedBrowser::current_tab() const
{
    return current_widget();
}

int TabbedBrowser::tab_count() const
{
    return m_widget->count();
}

objreg::TabInterface *TabbedBrowser::tab_at(int index) const
{
    return m_widget->tab_at(index);
}

browsertab::AbstractTab *TabbedBrowser::current_widget() const
{
    return m_widget->tab_at(m_widget->currentIndex());
}

// Returns a snapshot in tab order, so shutdown() can remove tabs while it walks through the list.
QVector<browsertab::AbstractTab *> TabbedBrowser::widgets() const
{
    QVector<browsertab::AbstractTab *> tabs;
    for (int i = 0; i < m_widget->count(); ++i) {
        if (browsertab::AbstractTab *tab = m_widget->tab_at(i))
            tabs << tab;
    }
    return tabs;
}

// An invalid URL is reported as urlutils::InvalidUrlError, which the callers here catch.
QUrl TabbedBrowser::current_url() const
{
    return m_widget->tab_url(m_widget->currentIndex());
}

// A result of -1 tells the signal handlers that the tab has left this window already.
int TabbedBrowser::index_of(const browsertab::AbstractTab *tab) const
{
    for (int i = 0; i < m_widget->count(); ++i) {
        if (m_widget->widget(i) == tab)
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------- opening

browsertab::AbstractTab *TabbedBrowser::tabopen(const std::optional<QUrl> &url, bool background,
                                                bool related)
{
    // A plain bool is an explicit choice, so tabs.background has no say for callers of this
    // overload, and the position comes from the settings.
    return tabopen(url, std::optional<bool>(background), related, std::nullopt);
}

browsertab::AbstractTab *TabbedBrowser::tabopen(const std::optional<QUrl> &url,
                                                std::optional<bool> background, bool related,
                                                std::optional<int> index)
{
    namespace d = tabbedbrowser_detail;
    // No URL at all is allowed and gives a tab with nothing loaded, which undo() relies on; an
    // invalid one is a caller's error.
    if (url && !url->isValid())
        throw ProgrammingError(
            urlutils::get_errstring(*url, QStringLiteral("Invalid URL to open")));
    const auto flag = [](const std::optional<bool> &value) {
        return value ? (*value ? QStringLiteral("true") : QStringLiteral("false"))
                     : QStringLiteral("default");
    };
    TLOG_DEBUG(log::webview(),
               QStringLiteral("Creating new tab with URL %1, background %2, related %3, idx %4")
                   .arg(url ? url->toDisplayString() : QStringLiteral("none"), flag(background),
                        flag(related), index ? QString::number(*index) : QStringLiteral("default")));
    // Taken before the new tab is inserted, which may move the focus. The QPointer becomes null if
    // the widget is deleted meanwhile.
    const QPointer<QWidget> prev_focus = QApplication::focusWidget();

    // The delegation ends after one step as long as the new window starts without tabs, since its
    // count is then 0. The requested index is dropped, having no meaning in another window.
    if (d::option_bool(QStringLiteral("tabs.tabs_are_windows")) && m_widget->count() > 0) {
        TabbedBrowser *other = new_window(m_is_private);
        other->window()->show();
        return other->tabopen(url, background, related);
    }

    browsertab::AbstractTab *tab = browsertab::create(m_win_id, m_is_private, m_widget);
    // Connected before inserting and loading, so that the first signals of the tab are not missed.
    connect_tab_signals(tab);
    // Worked out before the insertion, which can shift the current index. The value may be -1,
    // which makes QTabWidget append; new_tab passes on this requested value, not the final
    // position.
    const int requested = index ? *index : new_tab_index(related);
    m_widget->insertTab(requested, tab, QString());
    if (url)
        tab->load_url(*url);

    // An unset background falls back to tabs.background. The first tab of a window becomes current
    // even when opened in the background, so there is no other tab to go back to.
    if (background.value_or(d::option_bool(QStringLiteral("tabs.background")))) {
        browsertab::AbstractTab *current = current_widget();
        if (current && current != tab) {
            // A foreground tab gets its size from the layout.
            tab->resize(current->size());
            // The current tab did not change, but the count did and its index may have, so
            // listeners are told by hand: "[2/3]" has to become "[2/4]".
            Q_EMIT m_widget->tab_index_changed(m_widget->currentIndex(), m_widget->count());
            current->setFocus();
        }
    } else {
        m_widget->setCurrentWidget(tab);
    }

    const usertypes::KeyMode mode = d::current_mode(m_win_id);
    if ((mode == usertypes::KeyMode::command || modeman::is_prompt_mode(mode)) && prev_focus)
        prev_focus->setFocus();  // typing in the command line or prompt goes on

    // The tab widget shows the current tab and keeps the others hidden: a
    // shown background tab would render and be composed into the window
    // beneath the current one on every repaint.
    Q_EMIT new_tab(tab, requested);
    return tab;
}

// Gives the index for a new tab by setting. Stacking uses insert positions that last until the
// current tab changes.
int TabbedBrowser::new_tab_index(bool related)
{
    namespace d = tabbedbrowser_detail;
    const QString position =
        d::option_text(related ? QStringLiteral("tabs.new_position.related")
                               : QStringLiteral("tabs.new_position.unrelated"));
    const bool stacking = d::option_bool(QStringLiteral("tabs.new_position.stacking"));
    const int current = m_widget->currentIndex();
    // With tab 2 current, the stacked position stays 2, so each new tab lands left of the earlier
    // ones. Unstacked, the current tab's index grows with each insertion, and the newest tab sits
    // directly beside it.
    if (position == QLatin1String("prev"))
        return stacking ? m_insert_index_left : current;
    if (position == QLatin1String("next")) {
        // With tab 2 current, stacked tabs get 3, 4 and 5 in turn and keep their opening order;
        // unstacked ones get 3 each time, so the newest comes first.
        const int index = stacking ? m_insert_index_right : current + 1;
        ++m_insert_index_right;
        return index;
    }
    if (position == QLatin1String("first"))
        return 0;
    if (position == QLatin1String("last"))
        return -1;
    throw ValueError(QStringLiteral("Invalid tabs.new_position '%1'.").arg(position));
}

// Runs after each handled change of the current tab, so stacking starts again beside the new one.
void TabbedBrowser::reset_insert_indexes()
{
    m_insert_index_left = m_widget->currentIndex();
    m_insert_index_right = m_widget->currentIndex() + 1;
}

void TabbedBrowser::load_url(const QUrl &url, bool newtab)
{
    if (!url.isValid())
        throw ProgrammingError(urlutils::get_errstring(url, QStringLiteral("Invalid URL to load")));
    // Without a current tab there is nothing to load into, so the URL gets a new foreground tab
    // even if newtab is false.
    browsertab::AbstractTab *current = current_widget();
    if (newtab || !current)
        tabopen(url, std::optional<bool>(false));
    else
        current->load_url(url);
}

void TabbedBrowser::connect_tab_signals(browsertab::AbstractTab *tab)
{
    using browsertab::AbstractTab;
    const SignalFilter &f = *m_filter;
    browsertab::AbstractScroller *scroller = &tab->scroller();
    browsertab::AbstractAudio *audio = &tab->audio();

    // What the window shows follows the current tab only.
    connect(tab, &AbstractTab::link_hovered, this,
            f.create(this, &TabbedBrowser::cur_link_hovered, tab));
    connect(tab, &AbstractTab::load_progress, this,
            f.create(this, &TabbedBrowser::cur_progress, tab));
    connect(tab, &AbstractTab::load_finished, this,
            f.create(this, &TabbedBrowser::cur_load_finished, tab));
    connect(tab, &AbstractTab::load_started, this,
            f.create(this, &TabbedBrowser::cur_load_started, tab));
    connect(scroller, &browsertab::AbstractScroller::perc_changed, this,
            f.create(this, &TabbedBrowser::cur_scroll_perc_changed, tab));
    connect(tab, &AbstractTab::url_changed, this,
            f.create(this, &TabbedBrowser::cur_url_changed, tab));
    connect(tab, &AbstractTab::load_status_changed, this,
            f.create(this, &TabbedBrowser::cur_load_status_changed, tab));
    connect(tab, &AbstractTab::fullscreen_requested, this,
            f.create(this, &TabbedBrowser::cur_fullscreen_requested, tab));
    connect(&tab->caret(), &browsertab::AbstractCaret::selection_toggled, this,
            f.create(this, &TabbedBrowser::cur_caret_selection_toggled, tab));

    // The tab's own entry in the bar, and the window title.
    connect(scroller, &browsertab::AbstractScroller::perc_changed, this,
            &TabbedBrowser::on_scroll_pos_changed);
    // A scroller announces a jump before it moves, so the "'" mark holds the place the user came
    // from.
    connect(scroller, &browsertab::AbstractScroller::before_jump_requested, this,
            [this] { set_mark(QStringLiteral("'")); });
    connect(tab, &AbstractTab::url_changed, this, [this, tab] { on_url_changed(tab); });
    connect(tab, &AbstractTab::title_changed, this,
            [this, tab](const QString &title) { on_title_changed(tab, title); });
    connect(tab, &AbstractTab::icon_changed, this, [this, tab] { on_icon_changed(tab); });
    connect(tab, &AbstractTab::pinned_changed, this, [this, tab] { on_pinned_changed(tab); });
    connect(tab, &AbstractTab::load_progress, this,
            [this, tab](int percent) { on_load_progress(tab, percent); });
    connect(tab, &AbstractTab::load_finished, this,
            [this, tab](bool ok) { on_load_finished(tab, ok); });
    connect(tab, &AbstractTab::load_started, this, [this, tab] { on_load_started(tab); });
    connect(tab, &AbstractTab::load_status_changed, this,
            [this, tab] { on_load_status_changed(tab); });
    connect(tab, &AbstractTab::window_close_requested, this,
            [this, tab] { on_window_close_requested(tab); });
    connect(tab, &AbstractTab::renderer_process_terminated, this,
            [this, tab](browsertab::TerminationStatus status, int exit_code) {
                on_renderer_process_terminated(tab, status, exit_code);
            });
    connect(audio, &browsertab::AbstractAudio::muted_changed, this,
            [this, tab] { on_audio_changed(tab); });
    connect(audio, &browsertab::AbstractAudio::recently_audible_changed, this,
            [this, tab] { on_audio_changed(tab); });
    connect(tab, &AbstractTab::new_tab_requested, this, [this](const QUrl &url) { tabopen(url); });
    // Private windows do not even connect this signal, so their visits never reach the recorder
    // from here.
    if (!m_is_private) {
        connect(tab, &AbstractTab::history_item_triggered, this,
                [](const QUrl &url, const QUrl &requested_url, const QString &title) {
                    // Looked up on each emission, so a recorder set or replaced after the tab was
                    // opened still takes effect.
                    if (const HistoryRecorder &record = tabbedbrowser_detail::history_recorder())
                        record(url, requested_url, title);
                });
    }
}

// ---------------------------------------------------------------- closing

bool TabbedBrowser::close_tab(browsertab::AbstractTab *tab, bool add_undo, bool new_undo)
{
    namespace d = tabbedbrowser_detail;
    // When tabs are windows, closing the only tab has to close its window, whatever
    // tabs.last_close says.
    const QString last_close = d::option_bool(QStringLiteral("tabs.tabs_are_windows"))
                                   ? QStringLiteral("close")
                                   : d::option_text(QStringLiteral("tabs.last_close"));
    // Read before the removal, because both tests below ask whether this was the only tab.
    const int count = m_widget->count();
    if (last_close == QLatin1String("ignore") && count == 1)
        return false;
    // The tab goes first and the replacement comes after it. With "blank", the closed page becomes
    // an undo entry and then about:blank opens, which undo() can later reuse.
    const bool made = remove_tab(tab, add_undo, new_undo);
    if (count != 1)
        return made;

    if (last_close == QLatin1String("close")) {
        Q_EMIT close_window();
    } else if (last_close == QLatin1String("startpage")) {
        for (const QVariant &page : config::cache()[QStringLiteral("url.start_pages")].toList())
            load_url(page.toUrl(), true);
    } else if (const std::optional<QUrl> replacement = d::last_close_replacement(last_close)) {
        load_url(*replacement, true);
    }
    return made;
}

// Returns whether an undo entry was made; the tab is removed either way. A tab that is not in this
// window raises TabDeletedError before anything changes.
bool TabbedBrowser::remove_tab(browsertab::AbstractTab *tab, bool add_undo, bool new_undo)
{
    const int index = index_of(tab);
    if (index < 0)
        throw TabDeletedError(QStringLiteral("The tab was removed already!"));
    // Forgotten now, so on_current_changed() does not record a closing tab as the previous one and
    // wheel events no longer go to it.
    if (m_now_focused == tab)
        m_now_focused = nullptr;
    // Makes TabDeque pass over the tab during the time it waits for deletion.
    tab->set_pending_removal(true);

    bool made = false;
    const QUrl url = tab->url();
    // A non-empty invalid URL is reported and gives no undo entry; an empty one gives none
    // silently.
    if (!url.isEmpty() && !url.isValid()) {
        message::error(urlutils::get_errstring(
            url, QStringLiteral("Trying to saving tab with invalid URL")));
    } else if (!url.isEmpty() && add_undo) {
        made = add_undo_entry(tab, index, new_undo);
    }

    // Follows add_undo_entry(), which still needs the tab's history.
    tab->private_api().shutdown();
    m_widget->removeTab(index);
    // removeTab() takes the page out without deleting it. Deletion is deferred because the request
    // may come from one of the tab's own signals, with its code still on the call stack.
    tab->deleteLater();
    return made;
}

bool TabbedBrowser::add_undo_entry(browsertab::AbstractTab *tab, int index, bool new_undo)
{
    UndoEntry entry;
    // A history that cannot be serialised costs the undo entry but does not stop the tab from
    // closing.
    try {
        entry.history = tab->history().private_api().serialize();
    } catch (const Error &e) {
        TLOG_DEBUG(log::webview(),
                   QStringLiteral("No undo entry for %1: %2").arg(tab->describe(), e.text()));
        return false;
    }
    entry.url = tab->url();
    entry.index = index;
    entry.pinned = tab->data().pinned;
    entry.created_at = QDateTime::currentDateTime();
    // With new_undo false the entry joins the newest group, so one undo brings back the tabs
    // together. An empty stack needs a new group in any case.
    if (new_undo || m_undo_stack.empty())
        m_undo_stack.push_back(UndoGroup{entry});
    else
        m_undo_stack.back().append(entry);
    return !m_undo_stack.empty();  // a stack of size 0 keeps nothing
}

// Runs the action at once for an unpinned tab or with force. Otherwise the action waits for the
// answer, so it must cope with objects that are gone by then.
void TabbedBrowser::tab_close_prompt_if_pinned(browsertab::AbstractTab *tab, bool force,
                                               std::function<void()> yes_action,
                                               const QString &text, const QString &refusal)
{
    if (!tab->data().pinned || force) {
        yes_action();
        return;
    }
    // With nobody to answer the question, the pinned tab stays and the refusal text is shown.
    if (!message::global_bridge().can_ask()) {
        message::error(refusal);
        return;
    }
    message::QuestionOptions options;
    options.text = text;
    options.default_value = false;
    // Ties the question to the tab, so it is withdrawn if the tab is destroyed first.
    options.abort_on = {message::abort_signal(static_cast<QObject *>(tab), &QObject::destroyed)};
    message::confirm_async(QStringLiteral("Pinned Tab"), std::move(yes_action), options);
}

void TabbedBrowser::on_tab_close_requested(int index)
{
    browsertab::AbstractTab *tab = m_widget->tab_at(index);
    if (!tab) {
        TLOG_DEBUG(log::webview(), QStringLiteral("Got invalid tab for index %1!").arg(index));
        return;
    }
    // The answer may arrive after the browser or the tab was deleted, so the action holds guarded
    // pointers and tests both.
    const QPointer<TabbedBrowser> self(this);
    const QPointer<browsertab::AbstractTab> guard(tab);
    tab_close_prompt_if_pinned(tab, false, [self, guard] {
        if (self && guard)
            self->close_tab(guard);
    });
}

// ---------------------------------------------------------------- undo

browsertab::AbstractTab *TabbedBrowser::reusable_tab_for_undo() const
{
    namespace d = tabbedbrowser_detail;
    // Looks for the page that close_tab() put in place of the last tab. It qualifies only as the
    // sole tab, still at the replacement URL and with one history entry, so a tab the user has
    // navigated is not overwritten.
    if (m_widget->count() != 1)
        return nullptr;
    const std::optional<QUrl> replacement =
        d::last_close_replacement(d::option_text(QStringLiteral("tabs.last_close")));
    browsertab::AbstractTab *tab = current_widget();
    if (!replacement || !tab || tab->history().count() != 1)
        return nullptr;
    const bool same = d::without_trailing_slashes(tab->url().toString()) ==
                      d::without_trailing_slashes(replacement->toString());
    return same ? tab : nullptr;
}

// A depth of 1 means the newest group: with five groups it takes index 5 - 1 = 4. A depth outside
// the stack throws before anything is changed.
void TabbedBrowser::undo(int depth)
{
    if (depth < 1 || depth > m_undo_stack.size())
        throw EmptyStackError(QStringLiteral("Nothing to undo"));
    browsertab::AbstractTab *reuse = reusable_tab_for_undo();
    const UndoGroup group = m_undo_stack.take_at(m_undo_stack.size() - depth);
    // Entries hold the index at the moment of closing, so they are restored in reverse. Closing B
    // and then C in A B C stores both with index 1; restoring C at 1 and then B at 1 gives A B C
    // again.
    for (auto it = group.crbegin(); it != group.crend(); ++it) {
        browsertab::AbstractTab *tab = reuse;
        // The reusable tab takes one entry; the rest of the group gets new tabs.
        reuse = nullptr;
        // Opened without a URL, as the page comes from the serialised history below.
        if (!tab)
            tab = tabopen(std::nullopt, std::optional<bool>(false), true, it->index);
        tab->history().private_api().deserialize(it->history);
        tab->set_pinned(it->pinned);
    }
}

UndoStack TabbedBrowser::take_undo_stack()
{
    UndoStack stack = std::move(m_undo_stack);
    // A moved-from object has no dependable content, so a fresh stack of the same size takes its
    // place.
    m_undo_stack = UndoStack(stack.max_size());
    return stack;
}

void TabbedBrowser::set_undo_stack(UndoStack stack)
{
    m_undo_stack = std::move(stack);
    // The setting may have changed since the stack was filled, so its limit is applied again.
    m_undo_stack.set_max_size(
        tabbedbrowser_detail::option_int(QStringLiteral("tabs.undo_stack_size")));
}

void TabbedBrowser::shutdown()
{
    // May be reached more than once, so only the first call closes the tabs and emits
    // shutting_down. Setting the flag first also makes on_current_changed() ignore the switches
    // caused by the removals.
    if (m_is_shutting_down)
        return;
    m_is_shutting_down = true;
    // Last tab first; they all form one undo group.
    bool new_undo = true;
    const QVector<browsertab::AbstractTab *> tabs = widgets();
    for (auto it = tabs.crbegin(); it != tabs.crend(); ++it) {
        // Turned off only once an entry was really made. Otherwise, if the first tab gave none,
        // the following ones would join an older, unrelated group.
        if (remove_tab(*it, true, new_undo))
            new_undo = false;
    }
    Q_EMIT shutting_down();
}

void TabbedBrowser::set_search(const QString &text, const SearchOptions &options)
{
    m_search_text = text;
    m_search_options = options;
}

// ---------------------------------------------------------------- current tab and modes

void TabbedBrowser::on_current_changed(int index)
{
    namespace d = tabbedbrowser_detail;
    using usertypes::KeyMode;
    // QTabWidget reports -1 when its last tab is gone. During shutdown each removal may change the
    // current tab, and none of those changes matter.
    if (index == -1 || m_is_shutting_down)
        return;
    browsertab::AbstractTab *tab = m_widget->tab_at(index);
    if (!tab) {
        TLOG_DEBUG(log::webview(),
                   QStringLiteral("on_current_changed got called with invalid index %1")
                       .arg(index));
        return;
    }
    TLOG_DEBUG(log::modes(),
               QStringLiteral("Current tab changed, focusing %1").arg(tab->describe()));
    tab->setFocus();

    const QString mode_on_change = d::option_text(QStringLiteral("tabs.mode_on_change"));
    // Noted before any mode is left, because the restore step below asks what was active at the
    // switch.
    const KeyMode mode_before = d::current_mode(m_win_id);
    TLOG_DEBUG(log::modes(), QStringLiteral("Mode before tab change: %1 (mode_on_change = %2)")
                                 .arg(usertypes::enum_name(mode_before), mode_on_change));
    // Hint and caret mode belong to the page being left, so they end under each setting; "normal"
    // ends insert and passthrough mode as well.
    QVector<KeyMode> modes_to_leave{KeyMode::hint, KeyMode::caret};
    if (mode_on_change == QLatin1String("normal"))
        modes_to_leave << KeyMode::insert << KeyMode::passthrough;
    for (KeyMode mode : modes_to_leave)
        d::leave_mode(m_win_id, mode, QStringLiteral("tab changed"));
    // A prompt that was open stays open, as entering the tab's own mode would interrupt it.
    if (mode_on_change == QLatin1String("restore") && !modeman::is_prompt_mode(mode_before)) {
        try {
            modeman::enter(m_win_id, tab->data().input_mode, QStringLiteral("restore"));
        } catch (const modeman::UnavailableError &) {
        }
    }

    // Records the old tab before the member is overwritten. It is null for the first tab and after
    // remove_tab() closed the focused one, so there is nothing to record then.
    if (m_now_focused)
        m_tab_deque.on_switch(m_now_focused);
    m_now_focused = tab;
    Q_EMIT current_tab_changed(tab);
    // Runs from the event loop, after the rest of the switch has been dealt with.
    QTimer::singleShot(0, this, [this] { update_window_title(); });
    reset_insert_indexes();
}

// Remembers the input mode with the tab, where on_current_changed() finds it when the user comes
// back. Other modes are not worth restoring and are passed over.
void TabbedBrowser::on_mode_entered(usertypes::KeyMode mode)
{
    if (tabbedbrowser_detail::option_text(QStringLiteral("tabs.mode_on_change")) !=
            QLatin1String("restore") ||
        !modeman::is_input_mode(mode))
        return;
    if (browsertab::AbstractTab *tab = current_widget())
        tab->data().input_mode = mode;
}

void TabbedBrowser::on_mode_left(usertypes::KeyMode old_mode)
{
    browsertab::AbstractTab *tab = current_widget();
    if (!tab)
        return;
    // The command line or prompt had the keyboard focus, so the page has to get it back.
    if (old_mode == usertypes::KeyMode::command || modeman::is_prompt_mode(old_mode)) {
        TLOG_DEBUG(log::modes(),
                   QStringLiteral("Left status-input mode, focusing %1").arg(tab->describe()));
        tab->setFocus();
    }
    if (tabbedbrowser_detail::option_text(QStringLiteral("tabs.mode_on_change")) ==
        QLatin1String("restore"))
        tab->data().input_mode = usertypes::KeyMode::normal;
}

void TabbedBrowser::on_cmd_return_pressed()
{
    TLOG_DEBUG(log::modes(), QStringLiteral("Command return pressed"));
}

void TabbedBrowser::leave_modes_on_load()
{
    namespace d = tabbedbrowser_detail;
    if (!current_widget())
        return;
    // With an invalid page URL this stays empty, and the option is read without a URL.
    std::optional<QUrl> url;
    try {
        url = current_url();
    } catch (const urlutils::InvalidUrlError &) {
    }
    const QString insert_option = QStringLiteral("input.insert_mode.leave_on_load");
    if (config::get(insert_option, url).toBool())
        d::leave_mode(m_win_id, usertypes::KeyMode::insert, QStringLiteral("load finished"));
    if (d::option_bool(QStringLiteral("hints.leave_on_load")))
        d::leave_mode(m_win_id, usertypes::KeyMode::hint, QStringLiteral("load finished"));
}

// ---------------------------------------------------------------- titles, icons, indicators

void TabbedBrowser::update_window_title(const QStringList &fields)
{
    const QString format = tabbedbrowser_detail::option_text(QStringLiteral("window.title_format"));
    // The fields name what changed, so frequent events such as scrolling do not rebuild a title
    // that shows none of them.
    if (!TabWidget::format_mentions(format, fields))
        return;
    const int index = m_widget->currentIndex();
    if (index < 0)
        return;
    configtypes::FormatArgs args;
    args.named = m_widget->get_tab_fields(index);
    // In a window title, "id" stands for the window and replaces a tab field of the same name.
    args.named.insert(QStringLiteral("id"), QString::number(m_win_id));
    window()->setWindowTitle(format.isEmpty() ? QString()
                                              : configtypes::format_braces(format, args));
}

void TabbedBrowser::on_title_changed(browsertab::AbstractTab *tab, const QString &text)
{
    const int index = index_of(tab);
    // An empty title is ignored, so the previous one stays in place.
    if (text.isEmpty() || index < 0)
        return;
    m_widget->set_page_title(index, text);
    if (index == m_widget->currentIndex())
        update_window_title();
}

void TabbedBrowser::on_url_changed(browsertab::AbstractTab *tab)
{
    const int index = index_of(tab);
    // The URL fills in as long as the page has no title; a title that is already there is not
    // overwritten.
    if (index >= 0 && m_widget->page_title(index).isEmpty())
        m_widget->set_page_title(index, tab->url().toDisplayString());
}

void TabbedBrowser::on_icon_changed(browsertab::AbstractTab *tab)
{
    if (index_of(tab) >= 0)
        m_widget->update_tab_favicon(tab);
}

void TabbedBrowser::on_pinned_changed(browsertab::AbstractTab *tab)
{
    const int index = index_of(tab);
    if (index < 0)
        return;
    m_widget->update_tab_favicon(tab);
    m_widget->update_tab_title(index);
}

void TabbedBrowser::on_load_started(browsertab::AbstractTab *tab)
{
    if (index_of(tab) < 0)
        return;
    // The flag covers one load and is cleared here, so the following load resets the icon as
    // usual.
    if (tab->data().keep_icon) {
        tab->data().keep_icon = false;  // this load keeps the icon
    } else if (tabbedbrowser_detail::option_bool(QStringLiteral("tabs.tabs_are_windows")) &&
               tab->data().should_show_icon()) {
        window()->setWindowIcon(m_default_window_icon);
    }
}

// Interpolates between the start and stop colours. A null colour system is passed on as nullopt,
// so no system is requested.
QColor TabbedBrowser::indicator_color(int percent) const
{
    const QVariant system = config::cache()[QStringLiteral("colors.tabs.indicator.system")];
    return interpolate_color(
        config::cache()[QStringLiteral("colors.tabs.indicator.start")].value<QColor>(),
        config::cache()[QStringLiteral("colors.tabs.indicator.stop")].value<QColor>(), percent,
        system.isNull() ? std::nullopt : std::optional<QColor::Spec>(system.value<QColor::Spec>()));
}

void TabbedBrowser::on_load_progress(browsertab::AbstractTab *tab, int percent)
{
    const int index = index_of(tab);
    if (index < 0)
        return;
    // Naming the two progress fields spares titles that do not show them from being rebuilt at
    // each step.
    const QStringList fields{QStringLiteral("perc"), QStringLiteral("perc_raw")};
    m_widget->set_tab_indicator_color(index, indicator_color(percent));
    m_widget->update_tab_title(index, fields);
    if (index == m_widget->currentIndex())
        update_window_title(fields);
}

void TabbedBrowser::on_load_finished(browsertab::AbstractTab *tab, bool ok)
{
    const int index = index_of(tab);
    if (index < 0)
        return;
    const QColor color =
        ok ? indicator_color(100)
           : config::cache()[QStringLiteral("colors.tabs.indicator.error")].value<QColor>();
    m_widget->set_tab_indicator_color(index, color);
    // Modes belong to the window, so a load that ends in a background tab must not switch the one
    // in use.
    if (index == m_widget->currentIndex())
        tab->private_api().handle_auto_insert_mode(ok);
}

void TabbedBrowser::on_load_status_changed(browsertab::AbstractTab *tab)
{
    const int index = index_of(tab);
    if (index < 0)
        return;
    m_widget->update_tab_title(index);
    if (index == m_widget->currentIndex())
        update_window_title();
}

void TabbedBrowser::on_scroll_pos_changed()
{
    const QStringList fields{QStringLiteral("scroll_pos")};
    update_window_title(fields);
    if (m_widget->currentIndex() >= 0)
        m_widget->update_tab_title(m_widget->currentIndex(), fields);
}

void TabbedBrowser::on_audio_changed(browsertab::AbstractTab *tab)
{
    const int index = index_of(tab);
    if (index < 0)
        return;
    const QStringList fields{QStringLiteral("audio")};
    m_widget->update_tab_title(index, fields);
    if (index == m_widget->currentIndex())
        update_window_title(fields);
}

void TabbedBrowser::on_window_close_requested(browsertab::AbstractTab *tab)
{
    // A page may ask for this after its tab was taken out, when close_tab() would throw
    // TabDeletedError.
    if (index_of(tab) < 0) {
        TLOG_DEBUG(log::webview(),
                   QStringLiteral("Requested to close a tab of window %1 which does not exist!")
                       .arg(m_win_id));
        return;
    }
    close_tab(tab);
}

void TabbedBrowser::on_renderer_process_terminated(browsertab::AbstractTab *tab,
                                                   browsertab::TerminationStatus status,
                                                   int exit_code)
{
    namespace d = tabbedbrowser_detail;
    if (index_of(tab) < 0 || status == browsertab::TerminationStatus::normal)
        return;
    // Joins reason and exit code, for example "Renderer process crashed (status 11)".
    const QString text =
        QStringLiteral("%1 (status %2)").arg(d::termination_text(status)).arg(exit_code);
    if (d::is_network_service_crash(status, exit_code)) {
        TLOG_ERROR(log::webview(),
                   text + QStringLiteral("\nThe network service of QtWebEngine 5.15.3 crashes "
                                         "with some locales; setting qt.workarounds.locale "
                                         "avoids this."));
        return;
    }
    // Read before the delay, as the tab may have moved on when the error page is built.
    const QUrl url = tab->url(true);
    // The tab is the timer's context object, so nothing happens if it is deleted within the 100
    // milliseconds.
    QTimer::singleShot(100, tab, [tab, url, text] {
        tab->set_html(d::crash_page(url, text));
        TLOG_ERROR(log::webview(), text);
    });
}

// ---------------------------------------------------------------- marks

void TabbedBrowser::set_mark(const QString &key)
{
    QUrl url;
    try {
        // Dropping the fragment lets the anchors of one page share their local marks. jump_mark()
        // has to build its key in the same way.
        url = current_url().adjusted(QUrl::RemoveFragment);
    } catch (const urlutils::InvalidUrlError &) {
        // The "'" mark is set automatically before jumps, so its failure is not reported to the
        // user.
        if (key != QLatin1String("'"))
            message::error(QStringLiteral("Failed to set mark: url invalid"));
        return;
    }
    const QPoint point = current_widget()->scroller().pos_px();
    // A global mark stores its URL because it can be used from any page; a local one is filed
    // under the page's URL.
    if (tabbedbrowser_detail::is_global_mark(key))
        m_global_marks.insert(key, GlobalMark{point, url});
    else
        m_local_marks[url].insert(key, point);
}

void TabbedBrowser::jump_mark(const QString &key)
{
    const QString not_set = QStringLiteral("Mark %1 is not set").arg(key);
    if (tabbedbrowser_detail::is_global_mark(key)) {
        if (!m_global_marks.contains(key)) {
            message::error(not_set);
            return;
        }
        const GlobalMark mark = m_global_marks.value(key);
        load_url(mark.url, false);
        browsertab::AbstractTab *tab = current_widget();
        // Scroll once the page is there; a failed load waits for the next.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(tab, &browsertab::AbstractTab::load_finished, tab,
                              [tab, connection, point = mark.point](bool ok) {
                                  if (!ok)
                                      return;
                                  // The lambda shares its own connection so that it can drop it
                                  // after the first successful load; otherwise later loads in this
                                  // tab would scroll as well.
                                  QObject::disconnect(*connection);
                                  tab->scroller().to_point(point);
                              });
        return;
    }

    QUrl url;
    try {
        url = current_url().adjusted(QUrl::RemoveFragment);
    } catch (const urlutils::InvalidUrlError &) {
        message::error(QStringLiteral("Current URL is invalid!"));
        return;
    }
    const QHash<QString, QPoint> marks = m_local_marks.value(url);
    if (!marks.contains(key)) {
        message::error(not_set);
        return;
    }
    // Copied before the signal below, which makes set_mark() overwrite "'" with the present
    // position. Jumping to "'" therefore swaps between two places.
    const QPoint point = marks.value(key);
    browsertab::AbstractScroller &scroller = current_widget()->scroller();
    Q_EMIT scroller.before_jump_requested();
    scroller.to_point(point);
}

// ---------------------------------------------------------------- events

void TabbedBrowser::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Q_EMIT resized(geometry());
}

void TabbedBrowser::wheelEvent(QWheelEvent *event)
{
    // Qt passes an unaccepted wheel event on to the parent, which can bring it back here while it
    // is being forwarded. The flag breaks that loop, and without a focused tab there is no
    // receiver.
    if (!m_now_focused || m_forwarding_wheel) {
        event->ignore();
        return;
    }
    m_forwarding_wheel = true;
    QCoreApplication::sendEvent(m_now_focused, event);
    m_forwarding_wheel = false;
}

// ---------------------------------------------------------------- windows

void TabbedBrowser::set_window_factory(WindowFactory factory)
{
    // An empty factory brings back the default one, so new_window() has something to call.
    tabbedbrowser_detail::window_factory() =
        factory ? std::move(factory) : tabbedbrowser_detail::default_new_window;
}

TabbedBrowser *TabbedBrowser::new_window(bool is_private)
{
    return tabbedbrowser_detail::window_factory()(is_private);
}

void TabbedBrowser::set_history_recorder(HistoryRecorder recorder)
{
    tabbedbrowser_detail::history_recorder() = std::move(recorder);
}

// ---------------------------------------------------------------- WindowUndoManager

WindowUndoManager::WindowUndoManager(QObject *parent)
    : QObject(parent),
      m_stack(tabbedbrowser_detail::option_int(QStringLiteral("tabs.undo_stack_size")))
{
    config::on_change(QStringLiteral("tabs.undo_stack_size"), this, [this] {
        m_stack.set_max_size(
            tabbedbrowser_detail::option_int(QStringLiteral("tabs.undo_stack_size")));
    });
    if (app::Application *application = app::application()) {
        connect(application, &app::Application::window_closing, this, [this](MainWindow *window) {
            const QString name = QStringLiteral("tabbed-browser");
            objreg::ObjectRegistry *registry = window->registry();
            // A window without a registry or a tabbed browser has nothing to remember.
            if (!registry || !registry->contains(name))
                return;
            if (auto *browser = dynamic_cast<TabbedBrowser *>(registry->at(name)))
                on_window_closing(*browser);
        });
    }
}

// Keeps nothing of a private window. For others the tabs are moved out of the browser, whose
// shutdown() must have run already if its open tabs are to be in the stack.
void WindowUndoManager::on_window_closing(TabbedBrowser &browser)
{
    if (browser.is_private())
        return;
    m_stack.push_back(Entry{browser.window()->saveGeometry(), browser.take_undo_stack()});
}

// Consumes the newest entry, so repeated calls go back through older windows. An empty stack
// throws before a window is created.
void WindowUndoManager::undo_last_window_close()
{
    if (m_stack.empty())
        throw EmptyStackError(QStringLiteral("Nothing to undo"));
    Entry entry = m_stack.take_back();
    TabbedBrowser *browser = TabbedBrowser::new_window(false);
    QWidget *window = browser->window();
    window->restoreGeometry(entry.geometry);
    window->show();
    // Must come before undo(), which takes its newest group from this stack; after shutdown() that
    // group holds the tabs the window had open.
    browser->set_undo_stack(std::move(entry.tab_stack));
    browser->undo(1);
}

// Registers the manager globally under the name that window_undo_manager() looks up, so the two
// strings must stay the same.
WindowUndoManager *init_window_undo_manager(QObject *parent)
{
    auto *manager = new WindowUndoManager(parent);
    objreg::register_object(QStringLiteral("window-undo-manager"), manager,
                            objreg::Options::global());
    return manager;
}

// Gives nullptr as the fallback, so callers must expect a null result while no manager is
// registered.
WindowUndoManager *window_undo_manager()
{
    return qobject_cast<WindowUndoManager *>(objreg::get(
        QStringLiteral("window-undo-manager"), objreg::Options::global(), nullptr));
}

}  // namespace tarn
