// The child process of the crash-safety test: rewrites the files of reliability_files.h
// through the application's own code, in a tight loop until it is killed, or once under a
// file-size limit that stands for a full disk. Every finished write is reported on standard
// output as one line "<kind> <version>" written straight to the descriptor, so a line the
// parent reads is a write that completed, whenever the kill comes.
//
//   reliability_writer setup <data_dir>
//   reliability_writer loop <data_dir> <seed> <version of each kind...>
//   reliability_writer once <data_dir> <version of each kind...>     (writes each next version)

#include "reliability_files.h"

#include "base/error.h"
#include "core/security/authentication_manager.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <map>

using namespace tvm;
using namespace tvm::reliability;

namespace {

// "<kind> <version>" per kind from the arguments, in the order of ALL_KINDS.
std::map<Kind, int> versions_from(char **argv, int first)
{
    std::map<Kind, int> versions;
    for (std::size_t i = 0; i < ALL_KINDS.size(); ++i)
        versions[ALL_KINDS[i]] = std::atoi(argv[first + int(i)]);
    return versions;
}

void write_and_report(Files &files, Kind kind, int version)
{
    files.write(kind, version);
    report(QStringLiteral("%1 %2").arg(QLatin1String(kind_name(kind))).arg(version));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s setup|loop|once <data_dir> ...\n", argv[0]);
        return 2;
    }
    const QByteArray mode = argv[1];
    const QString data_dir = QString::fromLocal8Bit(argv[2]);
    qputenv("TAVIMORA_DATA_DIR", QFile::encodeName(data_dir));
    AuthenticationManager::set_hash_cost_for_testing(4);

    try {
        Files files(data_dir);
        if (mode == "setup") {
            for (const Kind kind : ALL_KINDS)
                write_and_report(files, kind, 0);
            return 0;
        }
        const bool loop = mode == "loop";
        if (!loop && mode != "once")
            return 2;
        const int first = loop ? 4 : 3;
        if (argc < first + int(ALL_KINDS.size()))
            return 2;
        std::map<Kind, int> versions = versions_from(argv, first);
        if (!loop) {
            // Each kind once; a failure is reported and the next kind is tried.
            int failures = 0;
            for (const Kind kind : ALL_KINDS) {
                try {
                    write_and_report(files, kind, versions[kind] + 1);
                } catch (const std::exception &e) {
                    report(QStringLiteral("%1 failed | %2")
                               .arg(QLatin1String(kind_name(kind)), error_text(e)));
                    ++failures;
                }
            }
            return failures ? 1 : 0;
        }

        // Starts with a different kind each run so that kills land on every kind alike.
        const int seed = std::atoi(argv[3]);
        report(QStringLiteral("ready"));
        for (std::size_t i = std::size_t(seed);; ++i) {
            const Kind kind = ALL_KINDS[i % ALL_KINDS.size()];
            write_and_report(files, kind, ++versions[kind]);
        }
    } catch (const std::exception &e) {
        report(QStringLiteral("error | %1").arg(error_text(e)));
        return 1;
    }
}
