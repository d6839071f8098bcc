// Throws from a timer callback and from a slot, then shows that the event loop went on.
#include "app/tavimora_application.h"

#include <QTimer>

#include <cstdio>
#include <stdexcept>

int main(int argc, char **argv)
{
    tvm::TavimoraApplication app(argc, argv);
    app.set_error_reporter([](const QString &message) {
        std::printf("reported: %s\n", message.toUtf8().constData());
    });
    QTimer::singleShot(0, &app, [] { throw std::runtime_error("from a timer"); });
    QTimer thrower;
    thrower.setSingleShot(true);
    QObject::connect(&thrower, &QTimer::timeout, &app,
                     [] { throw std::runtime_error("from a slot"); });
    thrower.start(10);
    QTimer::singleShot(50, &app, [] {
        std::printf("still running\n");
        QCoreApplication::exit(0);
    });
    return app.exec();
}
