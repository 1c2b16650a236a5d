#include "mainwindow/mainwindow.h"

#include "app/application.h"
#include "keyinput/modeman.h"
#include "utils/log.h"

#include <QCloseEvent>
#include <QTimer>

namespace tarn {

MainWindow::MainWindow(bool is_private, QWidget *parent)
    : QWidget(parent),
      m_win_id(objreg::next_window_id()),
      m_is_private(is_private),
      m_registry(new objreg::ObjectRegistry(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("MainWindow-%1").arg(m_win_id));
    setWindowTitle(QStringLiteral("tarnwick"));
    resize(800, 600);

    objreg::window_registry().insert(objreg::window_key(m_win_id), this);
    m_registry->insert(QStringLiteral("main-window"), this);
    m_registry->insert(QStringLiteral("tab-registry"), new objreg::ObjectRegistry(this));
    modeman::init(m_win_id, this);

    if (app::Application *application = app::application())
        application->announce_window(this);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    objreg::register_object(QStringLiteral("last-visible-main-window"), this,
                            [] {
                                objreg::Options options;
                                options.update = true;
                                return options;
                            }());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    TLOG_DEBUG(log::destroy(), QStringLiteral("Closing window %1").arg(m_win_id));
    event->accept();
    // Without other windows the program ends with its last window.
    bool others = false;
    for (const QString &name : objreg::window_registry().names()) {
        QObject *window = objreg::window_registry().at(name);
        if (window && window != this)
            others = true;
    }
    if (!others)
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

}  // namespace tarn
