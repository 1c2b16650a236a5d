#include "app/app.h"

#include <QApplication>
#include <QMainWindow>

namespace tarn::app {

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow w;
    w.show();
    return app.exec();
}

}  // namespace tarn::app
