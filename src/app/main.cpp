#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavimora"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tavimora - Surgical Analysis"));
    window.resize(1100, 750);
    window.show();
    return QApplication::exec();
}
