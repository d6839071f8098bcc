// The start-up migration of saved cases (encryption of their plaintext files and the renaming
// of case folders and files) run as a child of the migration test, which kills it at random
// moments. The key is fixed, as a user's is between two starts.
//
//   reliability_migrate <data_dir> on|off
//
// Prints "ready" just before the migration starts and the report's lines after it.

#include "core/casefiles/patient_files.h"
#include "core/cases/case_storage.h"
#include "core/crypto/encryption_handler.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char **argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "on") != 0 && std::strcmp(argv[2], "off") != 0)) {
        std::fprintf(stderr, "usage: reliability_migrate <data_dir> on|off\n");
        return 2;
    }
    qputenv("TAVIMORA_DATA_DIR", QByteArray(argv[1]));
    const bool on = std::strcmp(argv[2], "on") == 0;
    tvm::CaseStorage storage;
    storage.set_encryption_handler(std::make_shared<const tvm::EncryptionHandler>(
        tvm::EncryptionHandler::from_key(QByteArray(32, '\x2a'))));
    storage.set_encryption_setting([on] { return on; });
    std::printf("ready\n");
    std::fflush(stdout);
    tvm::print_report(tvm::bring_patient_files_into_form(storage));
    return 0;
}
