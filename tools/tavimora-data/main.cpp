// tavimora-data: reads the encrypted records of a data directory (see --help).
#include "base/process_hardening.h"
#include "data_tool.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>

#if defined(Q_OS_WIN)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

int main(int argc, char **argv)
{
    // Decrypted records pass through this process: no core dump, no reading of its memory by
    // other processes, owner-only files.
    tvm::harden_process();
    // The application object tells where the executable lives (installed resources).
    QCoreApplication app(argc, argv);
#if defined(Q_OS_WIN)
    _setmode(_fileno(stdout), _O_BINARY); // decrypted images must pass unchanged
    const bool interactive = _isatty(_fileno(stdin)) != 0;
#else
    const bool interactive = isatty(STDIN_FILENO) != 0;
#endif
    return tvm::data_tool::run(QCoreApplication::arguments().mid(1),
                               {std::cin, std::cout, std::cerr, interactive});
}
