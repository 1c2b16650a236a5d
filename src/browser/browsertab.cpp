/*
 * Holds the backend-independent half of a browser tab: its registration, its widget, its load
 * state and the slots that turn page events into the tab's signals. A tab is set up in order:
 * constructor, set_companions(), then attach_view(), which hands the page widget to each
 * companion. A load starts with load_url_prepare(), the on_ slots follow its progress, and
 * set_load_status() stores and announces the status. Hosts with certificate errors are shared by
 * all tabs. create() picks the tab class from the selected backend.
 */
#include "browser/browsertab.h"

#include "app/objects.h"
#include "browser/browsertab_services.h"
#include "browser/eventfilter.h"
#include "browser/webengine/webenginetab.h"
#include "config/config.h"
#include "keyinput/modeman.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/urlutils.h"
#include "utils/utils.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaEnum>
#include <QSet>
#include <QSplitter>
#include <QVBoxLayout>

namespace tarn::browsertab {

namespace browsertab_detail {

// Shared by all tabs of the process, so a certificate error recorded in one tab marks the host in
// the others too.
QSet<QString> &certificate_error_hosts()
{
    static QSet<QString> hosts;
    return hosts;
}

objreg::ObjectRegistry &window_tab_registry(int win_id)
{
    auto *registry = qobject_cast<objreg::ObjectRegistry *>(
        objreg::get(QStringLiteral("tab-registry"), objreg::Options::in_window(win_id)));
    if (!registry)
        throw ProgrammingError(QStringLiteral("Window %1 has no tab registry!").arg(win_id));
    return *registry;
}

}  // namespace browsertab_detail

// ---------------------------------------------------------------- TabData

bool TabData::should_show_icon() const
{
    const QString show = config::cache()[QStringLiteral("tabs.favicons.show")].toString();
    return show == QLatin1String("always") || (show == QLatin1String("pinned") && pinned);
}

// ---------------------------------------------------------------- AbstractTab

AbstractTab::AbstractTab(int win_id, modeman::ModeManager *mode_manager, bool is_private,
                         QWidget *parent)
    : QWidget(parent),
      m_win_id(win_id),
      m_tab_id(objreg::next_tab_id()),
      m_is_private(is_private),
      m_registry(new objreg::ObjectRegistry(this)),
      m_mode_manager(mode_manager),
      m_layout(new QVBoxLayout(this))
{
    // Runs once per process; the types must be known to Qt's meta-type system before queued
    // signals can carry them.
    static const bool metatypes_registered = [] {
        qRegisterMetaType<TerminationStatus>();
        qRegisterMetaType<SelectionState>();
        return true;
    }();
    Q_UNUSED(metatypes_registered)
    setObjectName(QStringLiteral("tab-%1").arg(m_tab_id));
    // The window's registry finds the tab by number, for example "7" for tab 7, while the tab's
    // own registry holds it as "tab".
    objreg::register_object(
        QString::number(m_tab_id), this,
        objreg::Options::in_registry(&browsertab_detail::window_tab_registry(win_id)));
    m_registry->insert(QStringLiteral("tab"), this);

    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_event_filter = new TabEventFilter(*this);

    connect(this, &AbstractTab::shutting_down, this, [this] { m_pending_removal = true; });
    connect(this, &AbstractTab::before_load_started, this, &AbstractTab::on_before_load_started);
}

// The resets fix the order here, whatever the order of the member declarations: settings first,
// history last.
AbstractTab::~AbstractTab()
{
    // The companions go first: they refer to the view, which the widget
    // tree destroys afterwards.
    m_settings.reset();
    m_private_api.reset();
    m_audio.reset();
    m_action.reset();
    m_elements.reset();
    m_printing.reset();
    m_search.reset();
    m_zoom.reset();
    m_caret.reset();
    m_scroller.reset();
    m_history.reset();
}

// Takes ownership of the parts. It must run before attach_view(), which throws if one is missing.
void AbstractTab::set_companions(Companions companions)
{
    m_history = std::move(companions.history);
    m_scroller = std::move(companions.scroller);
    m_caret = std::move(companions.caret);
    m_zoom = std::move(companions.zoom);
    m_search = std::move(companions.search);
    m_printing = std::move(companions.printing);
    m_elements = std::move(companions.elements);
    m_action = std::move(companions.action);
    m_audio = std::move(companions.audio);
    m_private_api = std::move(companions.private_api);
}

void AbstractTab::set_settings(std::unique_ptr<AbstractTabSettings> settings)
{
    m_settings = std::move(settings);
}

void AbstractTab::attach_view(QWidget *view)
{
    m_widget = view;
    m_widget_attached = true;
    auto *splitter = new QSplitter(this);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(view);
    m_data.splitter = splitter;
    m_layout->addWidget(splitter);
    setFocusProxy(view);

    // The settings are not in this list, so attach_view() neither requires them nor gives them the
    // widget.
    TabCompanion *const companions[] = {
        m_history.get(),  m_scroller.get(), m_caret.get(),  m_zoom.get(),  m_search.get(),
        m_printing.get(), m_elements.get(), m_action.get(), m_audio.get(), m_private_api.get(),
    };
    for (TabCompanion *companion : companions) {
        if (!companion)
            throw ProgrammingError(QStringLiteral("A companion of %1 is missing!").arg(describe()));
        companion->set_widget(view);
    }
    // The zoom needs its widget, so this waits until the loop has finished.
    m_zoom->apply_default();
}

// The press is posted before the release; both reach the page later, from the event loop.
void AbstractTab::fake_key_press(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        send_event(std::make_unique<QKeyEvent>(type, key, modifiers, 0, 0, 0));
}

void AbstractTab::send_event(std::unique_ptr<QEvent> event)
{
    if (!event)
        throw ProgrammingError(QStringLiteral("No event to send!"));
    QWidget *target = m_private_api->event_target();
    if (!target) {
        TLOG_WARNING(log::webview(), QStringLiteral("Unable to find event target!"));
        return;
    }
    // postEvent() takes ownership and deletes the event after delivery, so release() is called
    // here and not earlier: on the return above, the unique_ptr frees it.
    QCoreApplication::postEvent(target, event.release());
}

void AbstractTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show event may come before set_companions(), hence the null test.
    if (m_history && m_history->has_pending_items()) {
        TLOG_DEBUG(log::webview(), QStringLiteral("Loading the restored history of %1 now that it is shown")
                                       .arg(describe()));
        // Qt does not support exceptions leaving an event handler, so the error ends here as a log
        // entry.
        try {
            m_history->load_pending_items();
        } catch (const Error &e) {
            // The entries were checked when they were kept.
            TLOG_ERROR(log::webview(), QStringLiteral("Failed to restore the history of %1: %2")
                                           .arg(describe(), e.text()));
        }
    }
}

void AbstractTab::set_pinned(bool pinned)
{
    // Stored before the signal, so that slots reading the tab data see the new state.
    m_data.pinned = pinned;
    Q_EMIT pinned_changed(pinned);
}

bool AbstractTab::navigation_blocked() const
{
    return m_data.pinned && config::cache()[QStringLiteral("tabs.pinned.frozen")].toBool();
}

std::optional<QPixmap> AbstractTab::grab_pixmap(const std::optional<QRect> &rect) const
{
    // A rectangle with no area, such as 0x10, is a caller's mistake and throws, while a missing
    // widget or a null picture gives nullopt.
    if (rect && !rect->isValid()) {
        throw ProgrammingError(QStringLiteral("Invalid rectangle (%1, %2, %3x%4) to grab!")
                                   .arg(rect->x())
                                   .arg(rect->y())
                                   .arg(rect->width())
                                   .arg(rect->height()));
    }
    if (!m_widget)
        return std::nullopt;
    const QPixmap picture = rect ? m_widget->grab(*rect) : m_widget->grab();
    if (picture.isNull())
        return std::nullopt;
    return picture;
}

QString AbstractTab::describe() const
{
    // The last section drops the namespaces: tarn::browsertab::AbstractTab becomes AbstractTab.
    const QString name =
        QString::fromLatin1(metaObject()->className()).section(QStringLiteral("::"), -1);
    // Before attach_view() there is no page to ask, so the address stays empty.
    const QString address = m_widget ? url().toDisplayString() : QString();
    return QStringLiteral("<%1 tab_id=%2 url='%3'>")
        .arg(name)
        .arg(m_tab_id)
        .arg(address.isEmpty() ? address : elide(address, 100));
}

// A failed load is an error whatever the scheme. A finished https load gives warn if its host is
// in the set and success_https if not; plain http gives success.
usertypes::LoadStatus AbstractTab::load_status_for(bool ok, const QUrl &url)
{
    using usertypes::LoadStatus;
    if (!ok)
        return LoadStatus::error;
    if (url.scheme() == QLatin1String("https"))
        return had_certificate_error(url.host()) ? LoadStatus::warn : LoadStatus::success_https;
    return LoadStatus::success;
}

void AbstractTab::add_certificate_error_host(const QString &host)
{
    browsertab_detail::certificate_error_hosts().insert(host);
}

bool AbstractTab::had_certificate_error(const QString &host)
{
    return browsertab_detail::certificate_error_hosts().contains(host);
}

void AbstractTab::load_url_prepare(const QUrl &url)
{
    // Checked first, so that an invalid URL throws with the held-back history still in place.
    if (!url.isValid())
        throw ProgrammingError(urlutils::get_errstring(url, QStringLiteral("Invalid URL to load")));
    // A page loaded before the tab was shown replaces what a lazy restore
    // kept back.
    m_history->discard_pending_items();
    Q_EMIT before_load_started(url);
}

void AbstractTab::on_before_load_started(const QUrl &url)
{
    TLOG_DEBUG(log::webview(),
               QStringLiteral("Going to start loading: %1").arg(url.toDisplayString()));
    // The URL stands in as the title until the page supplies one.
    Q_EMIT title_changed(url.toDisplayString());
}

void AbstractTab::on_url_changed(const QUrl &url)
{
    if (url.isValid() && title().isEmpty())
        Q_EMIT title_changed(url.toDisplayString());
    Q_EMIT url_changed(url);
}

void AbstractTab::on_load_started()
{
    // The state is reset before load_started goes out, so its receivers do not see values of the
    // previous load.
    m_progress = 0;
    m_data.viewing_source = false;
    set_load_status(usertypes::LoadStatus::loading);
    Q_EMIT load_started();
}

void AbstractTab::on_load_progress(int percent)
{
    m_progress = percent;
    Q_EMIT load_progress(percent);
}

void AbstractTab::on_load_finished(bool ok)
{
    if (is_deleted())
        return;
    save_autosave_session();
    Q_EMIT load_finished(ok);
    if (title().isEmpty())
        Q_EMIT title_changed(url().toDisplayString());
    // Comes after load_finished, so the zoom is set again once its directly connected receivers
    // have run.
    m_zoom->reapply();
}

void AbstractTab::on_navigation_request(usertypes::NavigationRequest &request)
{
    const QString type =
        QString::fromLatin1(QMetaEnum::fromType<usertypes::NavigationRequest::Type>().valueToKey(
            static_cast<int>(request.navigation_type)));
    const QString display = request.url.toDisplayString();
    TLOG_DEBUG(log::webview(),
               QStringLiteral("navigation request: url %1, type %2, is_main_frame %3")
                   .arg(display.isEmpty() ? display : elide(display, 100), type,
                        request.is_main_frame ? QStringLiteral("true") : QStringLiteral("false")));
    // Kept before the validity test, so a main-frame request that is refused below is recorded
    // too.
    if (request.is_main_frame)
        m_data.last_navigation = request;

    if (request.url.isValid())
        return;
    if (request.navigation_type == usertypes::NavigationRequest::Type::link_clicked) {
        message::error(
            urlutils::get_errstring(request.url, QStringLiteral("Invalid link clicked")));
        // Otherwise a target chosen for this failed click would still be set for the next one.
        m_data.open_target = usertypes::ClickTarget::normal;
    }
    TLOG_DEBUG(log::webview(),
               QStringLiteral("Ignoring invalid URL %1 in acceptNavigationRequest: %2")
                   .arg(display, request.url.errorString()));
    // The request is a reference, so the caller reads the refusal from it.
    request.accepted = false;
}

void AbstractTab::update_load_status(bool ok)
{
    set_load_status(load_status_for(ok, url()));
}

void AbstractTab::set_load_status(usertypes::LoadStatus status)
{
    // A number outside the enum has no name and throws before m_load_status changes or a signal
    // goes out.
    const QString name = usertypes::enum_name(status);
    if (name.isEmpty())
        throw ProgrammingError(
            QStringLiteral("Invalid load status %1!").arg(static_cast<int>(status)));
    TLOG_DEBUG(log::webview(), QStringLiteral("load status for %1: %2").arg(describe(), name));
    m_load_status = status;
    Q_EMIT load_status_changed(status);
}

// ---------------------------------------------------------------- factories

AbstractTab *create(int win_id, bool is_private, QWidget *parent)
{
    modeman::ModeManager &mode_manager = modeman::instance(objreg::WindowRef(win_id));
    // backend() throws if none was selected yet. QtWebKit is a known value with no tab class here,
    // so it leaves the switch and reaches the error.
    switch (app::objects().backend()) {
    case usertypes::Backend::QtWebEngine:
        return new webengine::WebEngineTab(win_id, &mode_manager, is_private, parent);
    case usertypes::Backend::QtWebKit:
        break;
    }
    throw ProgrammingError(QStringLiteral("No tab for the backend %1 in this build!")
                               .arg(usertypes::enum_name(app::objects().backend())));
}

}  // namespace tarn::browsertab
