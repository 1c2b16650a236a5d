// The engine alone, the floor the start-up benchmark measures tarnwick
// against: an 800x600 window (the size of tarnwick's first window) that
// loads the URLs given as arguments. One URL gets a plain QWebEngineView as
// the window; several get one view each in the tabs of a QTabWidget, all
// loading at once, as a tabbed browser started with several URLs does.
#include <QApplication>
#include <QTabWidget>
#include <QUrl>
#include <QWebEngineView>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList urls = app.arguments().mid(1);
    if (urls.isEmpty())
        return 2;
    std::unique_ptr<QWidget> window;
    if (urls.size() == 1) {
        auto *view = new QWebEngineView;
        window.reset(view);
        view->load(QUrl(urls.first()));
    } else {
        auto *tabs = new QTabWidget;
        window.reset(tabs);
        for (const QString &url : urls) {
            auto *view = new QWebEngineView(tabs);
            view->load(QUrl(url));
            tabs->addTab(view, url);
        }
    }
    window->setGeometry(50, 50, 800, 600);
    window->show();
    return app.exec();
}
