#include "app/application.h"

#include "app/app.h"
#include "app/objects.h"
#include "app/quitter.h"
#include "utils/usertypes.h"
#include "mainwindow/mainwindow.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/objreg.h"

#include <QFileOpenEvent>
#include <QTimer>
#include <QUrl>

#include <cstdlib>

namespace tarn::app {

namespace application_detail {

// The one way out after an error nobody caught: it is logged, then the
// program ends as a quit does (sessions, settings and history are saved)
// but with the status of an exception, once control is back in the event
// loop. An error while the program ends already is only logged.
void end_after_unexpected_error(const QString &where, const std::exception &error)
{
    TLOG_CRITICAL(log::misc(), QStringLiteral("Uncaught exception in %1: %2")
                                   .arg(where, QString::fromLocal8Bit(error.what())));
    if (debug_flag(QStringLiteral("abort-on-exception")))
        std::abort();
    const int status = static_cast<int>(usertypes::Exit::exception);
    Quitter *ending = quitter();
    if (!ending) {
        QCoreApplication::exit(status);
        return;
    }
    if (ending->is_shutting_down()) {
        TLOG_ERROR(log::misc(), QStringLiteral("The program is ending already"));
        return;
    }
    QTimer::singleShot(0, ending, [ending, status] { ending->shutdown(status); });
}

}  // namespace application_detail

Application::Application(int &argc, char **argv, const Args &args)
    : QApplication(argc, argv), m_launch_time(QDateTime::currentDateTime()), m_args(args)
{
    connect(this, &QApplication::focusChanged, this, &Application::on_focus_changed);
    connect(this, &QGuiApplication::focusObjectChanged, this,
            &Application::on_focus_object_changed);
    unexpected_error_handler() = &application_detail::end_after_unexpected_error;
}

Application::~Application()
{
    unexpected_error_handler() = nullptr;
    // QApplication's destructor still moves the focus while it destroys the
    // windows left, when this object's own members are gone already.
    disconnect(this, &QApplication::focusChanged, this, &Application::on_focus_changed);
    disconnect(this, &QGuiApplication::focusObjectChanged, this,
               &Application::on_focus_object_changed);
}

Application *application()
{
    return qobject_cast<Application *>(QCoreApplication::instance());
}

void Application::announce_window(MainWindow *window)
{
    Q_EMIT new_window(window);
}

void Application::on_focus_changed(QWidget *old, QWidget *now)
{
    Q_UNUSED(old);
    if (!now)
        return;
    auto *window = qobject_cast<MainWindow *>(now->window());
    if (!window)
        return;
    objreg::Options options;
    options.update = true;
    objreg::register_object(QStringLiteral("last-focused-main-window"), window, options);
    objreg::register_object(QStringLiteral("last-visible-main-window"), window, options);
}

void Application::on_focus_object_changed(QObject *object)
{
    const QString text = objreg::describe(object);
    if (text == m_last_focus_object)
        return;
    m_last_focus_object = text;
    TLOG_DEBUG(log::misc(), QStringLiteral("Focus object changed: %1").arg(text));
}

bool Application::event(QEvent *event)
{
    if (event->type() != QEvent::FileOpen)
        return QApplication::event(event);
    const QUrl url = static_cast<QFileOpenEvent *>(event)->url();
    if (url.isValid())
        open_url(url, std::nullopt, /*no_raise=*/true);
    else
        message::error(QStringLiteral("Invalid URL: %1").arg(url.errorString()));
    return true;
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        handle_unexpected_error(objreg::describe(receiver), e);
        return true;
    } catch (...) {
        handle_unexpected_error(objreg::describe(receiver), std::runtime_error("unknown exception"));
        return true;
    }
}

void Application::open_desktop_url(const QUrl &url)
{
    app::open_desktop_url(url);
}

}  // namespace tarn::app
