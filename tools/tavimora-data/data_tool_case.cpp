/*
 * Exports one saved case as text in the chosen format. The entry function builds a job object,
 * loads the case into it, asks it for one export and writes the bytes out only when they are
 * complete. Loading must come first, because the exports work on the parsed document and records
 * it leaves behind. The data directory and the encryption handler are looked up on demand and then
 * kept, so a plain case exported without a table needs neither. Expected errors travel as a thrown
 * status and message, which the entry function prints.
 */
#include "data_tool_case.h"

#include "data_tool_analysis.h"

#include "base/app_paths.h"
#include "base/error.h"
#include "base/json_writer.h"
#include "base/line_end.h"
#include "core/casefiles/case_export.h"
#include "core/casefiles/case_folder.h"
#include "core/casefiles/case_loader.h"
#include "core/cases/table_twin.h"
#include "core/crypto/encryption_handler.h"
#include "core/video/video_tools.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ostream>

namespace tvm::data_tool {

namespace {

const QString ENC_SUFFIX = QStringLiteral(".enc");

std::ostream &operator<<(std::ostream &os, const QString &text)
{
    return os << text.toStdString();
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// A failure that ends the command with one line on standard error.
struct Failure
{
    int status;
    // Empty when the reason has already been printed; export_case then adds no line and only
    // returns the status.
    QString message;
};

// Reads the case and everything an export needs; the data directory and the encryption
// handler are found (and the password read) only once something encrypted is met.
class CaseExport final
{
public:
    CaseExport(QString case_file, std::optional<QString> data_dir, const HandlerOpener &opener)
        : case_file_(std::move(case_file))
        , given_dir_(std::move(data_dir))
        , opener_(opener)
    { }

    void load()
    {
        if (!QFileInfo(case_file_).isFile())
            throw Failure {EXIT_USAGE, native(case_file_) + QStringLiteral(": no such file")};
        QByteArray bytes = read_bytes(case_file_);
        // The name alone decides whether the bytes are decrypted, and the match is case-sensitive.
        // The flag is kept because table_dir() later treats an encrypted case more strictly.
        encrypted_ = case_file_.endsWith(ENC_SUFFIX);
        if (encrypted_)
            bytes = decrypt(bytes, case_file_);
        // Text that is not JSON and JSON that is not a case end in the same message. The raw
        // document is kept beside the parsed case because history_table() reads the table's name
        // from it.
        try {
            document_ = parse_json_bytes(bytes);
            loaded_ = parse_case_document(document_);
        } catch (const std::exception &e) {
            throw Failure {EXIT_USAGE,
                           native(case_file_) + QStringLiteral(": not a case file: ")
                               + error_text(e)};
        }
    }

    QByteArray phases()
    {
        if (loaded_.no_video)
            throw Failure {EXIT_USAGE,
                           native(case_file_)
                               + QStringLiteral(": the case was logged without video")};
        const std::optional<QString> video = find_case_video(loaded_.video_path, case_file_);
        if (!video)
            throw Failure {EXIT_USAGE,
                           QStringLiteral("no video found for %1: neither %2 nor a file of that "
                                          "name beside the case file")
                               .arg(native(case_file_), native(loaded_.video_path))};
        // Done only once a video has been found, so a missing video is reported before anything
        // about the tools.
        find_binaries();
        try {
            return phases_text(loaded_.records, probe_frame_times(*video, video_tools().ffprobe));
        } catch (const std::exception &e) {
            throw Failure {EXIT_USAGE, native(*video) + QStringLiteral(": ") + error_text(e)};
        }
    }

    // Unlike phases(), this does not probe the video: when the file is not found the stored path
    // is written instead, and a case logged without video leaves the path unset.
    QByteArray eaf() const
    {
        EafInput input;
        input.records = loaded_.records;
        input.annotations = loaded_.annotations;
        if (!loaded_.no_video)
            input.video_path
                = find_case_video(loaded_.video_path, case_file_).value_or(loaded_.video_path);
        const QDateTime now = QDateTime::currentDateTime();
        // Fixes the offset without moving the clock: 14:00 local time at 7200 seconds from UTC
        // stays 14:00 but now carries +02:00, which a plain local QDateTime leaves out of its ISO
        // text.
        input.created = now.toOffsetFromUtc(now.offsetFromUtc());
        return eaf_document(input);
    }

    // The splits are judged against the history that history_before() picks from the case table
    // for this date. Where no table is found, that history comes from an empty one and the export
    // still succeeds.
    QByteArray csv()
    {
        return steps_csv(loaded_.records,
                         history_before(history_table(), loaded_.date, loaded_.records),
                         platform_line_end());
    }

private:
    static QByteArray read_bytes(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw Failure {EXIT_USAGE, native(path) + QStringLiteral(": ") + file.errorString()};
        QByteArray bytes = file.readAll();
        // readAll() returns whatever it got even when reading broke off, so without this check a
        // truncated file would be passed on as a whole one.
        if (file.error() != QFileDevice::NoError)
            throw Failure {EXIT_USAGE, native(path) + QStringLiteral(": ") + file.errorString()};
        return bytes;
    }

    QByteArray decrypt(const QByteArray &token, const QString &path)
    {
        // Failing to get a handler ends in EXIT_USAGE; only a token that decrypt_data() rejects
        // gives EXIT_FAILED.
        const EncryptionHandler &h = handler();
        try {
            return h.decrypt_data(token);
        } catch (const std::exception &e) {
            throw Failure {
                EXIT_FAILED,
                QStringLiteral("cannot decrypt %1: %2").arg(native(path), error_text(e))};
        }
    }

    // The given folder, else the one whose "Surgery_Analyses" holds the case folder, else the
    // application's own.
    QString data_dir()
    {
        // Only a directory that was found to exist is kept; after a failure the next call searches
        // again.
        if (data_dir_)
            return *data_dir_;
        QString dir;
        if (given_dir_) {
            dir = QDir::cleanPath(QDir(*given_dir_).absolutePath());
        } else {
            QDir analyses = QFileInfo(case_file_).absoluteDir();
            // For /d/Surgery_Analyses/case1/x.json the first cdUp() reaches /d/Surgery_Analyses,
            // whose name matches, and the second reaches /d, the data directory. The order
            // matters, since each step changes the same QDir. A file lying directly in
            // Surgery_Analyses does not match, because the first step already leaves that folder.
            if (analyses.cdUp() && analyses.dirName() == QLatin1String(ANALYSES_FOLDER)
                && analyses.cdUp()) {
                dir = analyses.absolutePath();
            } else {
                try {
                    dir = app_paths::storage_dir();
                } catch (const Error &e) {
                    throw Failure {EXIT_USAGE, e.message()};
                }
            }
        }
        if (!QFileInfo(dir).isDir())
            throw Failure {EXIT_USAGE, QStringLiteral("data directory not found: ") + native(dir)};
        data_dir_ = dir;
        return dir;
    }

    // Where the case table is looked for. A plain case found outside any data directory
    // may have none: then it is judged against nothing rather than refused.
    std::optional<QString> table_dir()
    {
        try {
            return data_dir();
        } catch (const Failure &) {
            // A directory the user named must exist, and an encrypted case cannot do without one,
            // so both keep the error.
            if (given_dir_ || encrypted_)
                throw;
            return std::nullopt;
        }
    }

    const EncryptionHandler &handler()
    {
        if (!handler_) {
            // The opener may ask for the password, so its handler is stored and serves both the
            // case file and the case table; the user is asked once.
            handler_ = opener_(data_dir());
            if (!handler_)
                throw Failure {EXIT_USAGE, QString()}; // the opener said why
        }
        return *handler_;
    }

    // The case table the case was saved into, read from the data directory's case-totals
    // folder by its file name only; empty when it is not there (no judgement then).
    CaseTable history_table()
    {
        const auto procedure = document_.find("procedure");
        if (procedure == document_.end() || !procedure->is_object())
            return {};
        const auto stored = procedure->find("csv_file");
        if (stored == procedure->end() || !stored->is_string())
            return {};
        // Folders in the stored path are dropped: /old/place/all_cases_x.csv becomes
        // all_cases_x.csv and is looked up in this data directory, so a case moved from elsewhere
        // still finds its table.
        const QString name
            = QFileInfo(QString::fromStdString(stored->get<std::string>())).fileName();
        if (!name.startsWith(QLatin1String("all_cases")) || !name.endsWith(QLatin1String(".csv")))
            return {};
        const std::optional<QString> dir = table_dir();
        if (!dir)
            return {};
        const QString plain = *dir + QLatin1Char('/') + QLatin1String(app_paths::TOTALS_FOLDER)
            + QLatin1Char('/') + name;
        // The copy in force by the twin rule, under the directory's encryption setting.
        const TwinChoice choice = choose_twin(plain, keeps_patient_data_encrypted(*dir), true);
        // Each pass returns or throws, so only the first candidate is read. A copy that cannot be
        // read, decrypted or parsed ends the command instead of giving way to its twin; without
        // candidates the table is empty.
        for (const TwinCopy &copy : choice.candidates) {
            QByteArray bytes = read_bytes(copy.path);
            if (copy.encrypted)
                bytes = decrypt(bytes, copy.path);
            try {
                return CaseTable::parse(bytes);
            } catch (const std::exception &e) {
                throw Failure {EXIT_USAGE,
                               QStringLiteral("cannot read case table %1: %2")
                                   .arg(native(copy.path), error_text(e))};
            }
        }
        return {};
    }

    QString case_file_;
    std::optional<QString> given_dir_;
    // Held by reference, so the caller's opener must outlive this object.
    const HandlerOpener &opener_;
    std::optional<QString> data_dir_;
    std::optional<EncryptionHandler> handler_;
    bool encrypted_ = false;
    nlohmann::ordered_json document_;
    LoadedCase loaded_;
};

} // namespace

int export_case(const QString &case_file, const QString &format,
                const std::optional<QString> &data_dir, const HandlerOpener &open_handler,
                Streams &s)
{
    // Checked before the case file is touched, so a mistyped format never leads to a password
    // prompt.
    const std::optional<CaseExportFormat> chosen = case_export_format(format);
    if (!chosen) {
        s.err << "tavimora-data: unknown format " << format << " (phases, eaf or csv)\n";
        return EXIT_USAGE;
    }
    try {
        CaseExport job(case_file, data_dir, open_handler);
        job.load();
        // Filled completely before anything is written, so an export that throws leaves standard
        // output empty.
        QByteArray text;
        switch (*chosen) {
        case CaseExportFormat::Phases:
            text = job.phases();
            break;
        case CaseExportFormat::Eaf:
            text = job.eaf();
            break;
        case CaseExportFormat::Csv:
            text = job.csv();
            break;
        }
        s.out.write(text.constData(), text.size());
        s.out.flush();
        return EXIT_OK;
    } catch (const Failure &f) {
        if (!f.message.isEmpty())
            s.err << "tavimora-data: " << f.message << '\n';
        return f.status;
    } catch (const std::exception &e) {
        // Catches what was not turned into a Failure, such as an exception from building the
        // annotation document or the table of splits, which eaf() and csv() let through.
        s.err << "tavimora-data: " << error_text(e) << '\n';
        return EXIT_USAGE;
    }
}

} // namespace tvm::data_tool
