/*
 * Sets process-wide limits chosen at compile time; a platform that matches neither branch changes
 * nothing and reports true.
 */
#include "process_hardening.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#include <sys/stat.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/prctl.h>
#endif

namespace tvm {

bool harden_process()
{
    bool ok = true;
#if defined(Q_OS_UNIX)
    ::umask(0077);
    const struct rlimit none
    {
        0, 0
    };
    ok = ::setrlimit(RLIMIT_CORE, &none) == 0;
#endif
#if defined(Q_OS_LINUX)
    // The call stands before "&& ok" so that it still runs when setrlimit has failed.
    ok = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ok;
#endif
    return ok;
}

} // namespace tvm
