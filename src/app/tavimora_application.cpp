#include "tavimora_application.h"

#include <cstdio>
#include <exception>

namespace tvm {

TavimoraApplication::TavimoraApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool TavimoraApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        report(receiver, QString::fromUtf8(e.what()));
    } catch (...) {
        report(receiver, QStringLiteral("unknown error"));
    }
    return false;
}

void TavimoraApplication::report(const QObject *receiver, const QString &message)
{
    // The message may name a case folder (and so an MRN): it goes to the box, not the console.
    const char *where = receiver ? receiver->metaObject()->className() : "application";
    std::printf("Unexpected error in %s (details shown to the user)\n", where);
    std::fflush(stdout);
    // A box opened from here runs its own event loop; an error inside it is only logged.
    if (!on_error_ || reporting_)
        return;
    reporting_ = true;
    try {
        on_error_(message);
    } catch (...) {
    }
    reporting_ = false;
}

} // namespace tvm
