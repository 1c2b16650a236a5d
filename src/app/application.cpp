#include "app/application.h"

#include "app/app.h"
#include "app/objects.h"
#include "utils/usertypes.h"
#include "mainwindow/mainwindow.h"
#include "utils/log.h"
#include "utils/message.h"
#include "utils/objreg.h"

#include <QFileOpenEvent>
#include <QUrl>

#include <cstdlib>

namespace tarn::app {

Application::Application(int &argc, char **argv, const Args &args)
    : QApplication(argc, argv), m_launch_time(QDateTime::currentDateTime()), m_args(args)
{
    connect(this, &QApplication::focusChanged, this, &Application::on_focus_changed);
    connect(this, &QGuiApplication::focusObjectChanged, this,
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
        TLOG_CRITICAL(log::misc(), QStringLiteral("Uncaught exception in %1: %2")
                                       .arg(objreg::describe(receiver),
                                            QString::fromLocal8Bit(e.what())));
        if (debug_flag(QStringLiteral("abort-on-exception")))
            std::abort();
        exit(static_cast<int>(usertypes::Exit::exception));
        return true;
    }
}

void Application::open_desktop_url(const QUrl &url)
{
    app::open_desktop_url(url);
}

}  // namespace tarn::app
