// Takes the instance lock of a data directory as the application does, says whether it got
// it ("locked" or "busy") and, when it did, holds it until it is killed.
// Usage: tvm_instance_lock_probe <data dir>
#include "core/security/instance_lock.h"

#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    tvm::InstanceLock lock(QString::fromLocal8Bit(argv[1]));
    if (!lock.try_lock()) {
        std::fputs("busy\n", stdout);
        return 3;
    }
    std::fputs("locked\n", stdout);
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}
