// The audit log reader: the plain log "audit_log.csv", and the encrypted log and its journal
// whose decrypted text comes from the input (fixed key). The first byte chooses the form.
#include "core/crypto/encryption_handler.h"
#include "core/security/audit_logger.h"
#include "fuzz_scratch.h"

#include <QDateTime>
#include <QFile>

#include <exception>
#include <memory>

namespace {

// Built on the first call and then shared by all later inputs, so the text is encrypted with the
// same key that the logger is given to read it.
std::shared_ptr<const tvm::EncryptionHandler> handler()
{
    static const auto h = std::make_shared<const tvm::EncryptionHandler>(
        tvm::EncryptionHandler::from_key(QByteArray(32, 'a')));
    return h;
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Runs once before the first input; the empty sink drops whatever the logger would print for
    // each input.
    tvm::AuditLogger::set_console_sink([](QtMsgType, const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Without a first byte there is no form to choose, and size - 1 below would wrap around.
    if (size == 0)
        return 0;
    const QByteArray text = tvm::fuzz::bytes_of(data + 1, size - 1);
    const QString log = tvm::fuzz::scratch_dir().filePath(QStringLiteral("audit_log.csv"));
    const QString encrypted = log + QStringLiteral(".enc");
    const QString journal = log + QStringLiteral(".enc.journal");
    // The scratch folder outlives a single input, so all three files are removed first; a leftover
    // from an earlier input would make a result impossible to reproduce from its input alone.
    QFile::remove(log);
    QFile::remove(encrypted);
    QFile::remove(journal);

    (void)tvm::parse_audit_csv(QString::fromUtf8(text));
    try {
        // Stays null for the plain log. A first byte of 4 gives 4 % 3 = 1, the encrypted log.
        std::shared_ptr<const tvm::EncryptionHandler> key;
        switch (data[0] % 3) {
        case 0:
            write(log, text);
            break;
        case 1:
            key = handler();
            write(encrypted, handler()->encrypt_data(text));
            break;
        default: {
            // One token per line, each holding one line of the input.
            key = handler();
            QByteArray tokens;
            // The text "a\n\nb" gives three tokens, the middle one holding empty plaintext.
            for (const QByteArray &line : text.split('\n'))
                tokens += handler()->encrypt_data(line) + '\n';
            write(journal, tokens);
            break;
        }
        }
        const tvm::AuditLogger logger(log, key);
        tvm::AuditFilter filter;
        (void)logger.generate_report(filter);
        // The second report sets a time range, user and event type together, where the first used
        // the default filter.
        filter.start_time = QDateTime(QDate(2020, 1, 1), QTime(0, 0));
        filter.end_time = QDateTime(QDate(2030, 1, 1), QTime(0, 0));
        filter.user = QStringLiteral("surgeon");
        filter.event_type = QStringLiteral("LOGIN");
        (void)logger.generate_report(filter);
    } catch (const std::exception &) { }
    return 0;
}
