/*
 * Builds file contents from a version number alone, writes them through the application's own
 * storage code, and later rebuilds the same content to decide whether the disk holds exactly that
 * version. The writing and checking sides share the generator functions, so a change to one of
 * those shifts both together. The account store is the exception: logins and password changes
 * carry it from version to version, and it is checked field by field. Its writes must therefore
 * start at version 0 and go up one at a time.
 */
#include "reliability_files.h"

#include "base/app_paths.h"
#include "base/error.h"
#include "base/iso_time.h"
#include "core/casefiles/case_file.h"
#include "core/casefiles/case_folder.h"
#include "core/casefiles/case_loader.h"
#include "core/crypto/encryption_handler.h"
#include "core/presets/presets_file.h"
#include "core/security/authentication_manager.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace tvm::reliability {

namespace {

// One value picks the encrypted table's file name, fills its Modifiers cells and labels the case,
// so the three stay in step.
const QString ENCRYPTED_MODIFIER = QStringLiteral("RC");
// Fixed rather than read from the clock, because holds() rebuilds the case document with it and
// compares the whole.
const QString SAVED_AT = QStringLiteral("2025-01-06T07:30:00");
const QStringList STEP_COLUMNS
    = {QStringLiteral("Main wound"), QStringLiteral("Rhexis"), QStringLiteral("Hydro"),
       QStringLiteral("Quads"), QStringLiteral("IOL")};

QDateTime login_base()
{
    return QDateTime(QDate(2025, 1, 6), QTime(7, 0));
}

// A case table of 30 to 69 rows (a few kilobytes) whose every cell depends on the version.
CaseTable table_at(const QString &modifier, int version)
{
    QStringList columns = {QStringLiteral("Name"), QStringLiteral("Date"), QStringLiteral("Eye"),
                           QStringLiteral("Modifiers"), QStringLiteral("Total time")};
    columns += STEP_COLUMNS;
    CaseTable table(columns);
    // Neighbouring versions differ in length: version 5 gives 30 + 35 = 65 rows, version 6 gives
    // 30 + 42 % 40 = 32. Leftovers of a longer version would thus show up as extra rows.
    const int rows = 30 + (version * 7) % 40;
    for (int r = 0; r < rows; ++r) {
        const int row = table.add_row();
        table.set_cell(row, QStringLiteral("Name"),
                       Cell::of_text(QStringLiteral("%1-%2").arg(version).arg(r)));
        table.set_cell(row, QStringLiteral("Date"),
                       Cell::of_text(QDate(2024, 1, 1).addDays(r).toString(Qt::ISODate)));
        table.set_cell(row, QStringLiteral("Eye"),
                       Cell::of_text(r % 2 ? QStringLiteral("OS") : QStringLiteral("OD")));
        table.set_cell(row, QStringLiteral("Modifiers"), Cell::of_text(modifier));
        double total = 0.0;
        for (int c = 0; c < STEP_COLUMNS.size(); ++c) {
            // Multiples of 0.25 are exact in binary and need only two decimals, so the total
            // carries no rounding error. Version 1, row 2, column 1 gives (13 + 14 + 3) % 97 = 30,
            // hence 17.5 seconds.
            const double seconds = 10.0 + ((version * 13 + r * 7 + c * 3) % 97) * 0.25;
            total += seconds;
            table.set_cell(row, STEP_COLUMNS[c], Cell::fixed(seconds, 2));
        }
        table.set_cell(row, QStringLiteral("Total time"), Cell::fixed(total, 2));
    }
    return table;
}

// The constructor and write() both derive the case folder's name from these fields, so they must
// not depend on the version.
CaseFields case_fields()
{
    return {QStringLiteral("2024-05-01"), ENCRYPTED_MODIFIER, QStringLiteral("4711"),
            QStringLiteral("OD")};
}

// A timed case with 1 to 9 marked steps and a note, all depending on the version.
CaseSnapshot case_at(int version, const QString &video)
{
    CaseSnapshot s;
    s.fields = case_fields();
    s.steps = DEFAULT_PRESET_STEPS;
    // The modulo keeps the count from one up to the whole list: with nine steps, version 8 marks
    // nine and version 9 starts again at one.
    const int marked = 1 + version % int(s.steps.size());
    double t = 2.0 + (version % 17) * 0.5;
    for (int i = 0; i < marked; ++i) {
        const double duration = 5.0 + ((version + i * 11) % 23) * 0.75;
        s.records.push_back({s.fields.date, s.fields.eye, s.fields.modifier, s.steps[i], t,
                             t + duration, duration});
        // Each record starts where the one before it ended; after the loop t is the end of the
        // last record and serves as step start and crop end.
        t += duration;
    }
    s.current_step = marked;
    s.step_start = t;
    Annotation note;
    note.timestamp = 3.0 + version % 5;
    // The number in the text keeps versions distinct even where the modulo values above coincide.
    note.text = QStringLiteral("version %1: ").arg(version) + QString(200, QLatin1Char('n'));
    s.annotations = {note};
    s.video_path = video;
    s.crop_start = 1.5;
    s.crop_end = t + 4.0;
    return s;
}

ProcedurePreset versioned_preset(int version)
{
    QStringList steps = DEFAULT_PRESET_STEPS;
    // Rotates the list to the left: 2 moves the first two steps to the end. The order repeats
    // after a full turn, but the numbered "RC" string still tells the versions apart.
    const int rotate = version % int(steps.size());
    steps = steps.mid(rotate) + steps.mid(0, rotate);
    return {steps,
            QStringLiteral("RC%1").arg(version),
            {{QStringLiteral("Toric"), QStringLiteral("T"), {QStringLiteral("Toric marks")}}}};
}

// The first two presets are the same in each version. After version 0, write() replaces only the
// third, so comparing with this also shows whether a rewrite kept the other two.
PresetsFile presets_at(int version)
{
    PresetsFile file;
    file.set_preset(QStringLiteral("Cataract"), {DEFAULT_PRESET_STEPS, QString(), {}});
    file.set_preset(QStringLiteral("Vitrectomy"),
                    {{QStringLiteral("Ports"), QStringLiteral("Core vitrectomy"),
                      QStringLiteral("Peeling"), QStringLiteral("Tamponade")},
                     QStringLiteral("PPV"),
                     {}});
    file.set_preset(QStringLiteral("Reliability check"), versioned_preset(version));
    return file;
}

// The last version at or before `version` that logged in (0: none did).
int last_login_version(int version)
{
    if (version <= 0)
        return 0;
    // Multiples of four change the password instead of logging in, so they keep the login before
    // them: 8 gives 7, while 9 gives 9.
    return version % 4 ? version : version - 1;
}

} // namespace

const char *kind_name(Kind kind)
{
    switch (kind) {
    case Kind::PlainTable:
        return "plain-table";
    case Kind::EncryptedTable:
        return "encrypted-table";
    case Kind::CaseFile:
        return "case-file";
    case Kind::Presets:
        return "presets";
    case Kind::Users:
        return "users";
    }
    return "?";
}

std::optional<Kind> kind_from_name(const QString &name)
{
    // Searches through kind_name() so that both directions share one set of names; an unknown name
    // gives nullopt.
    for (const Kind kind : ALL_KINDS)
        if (name == QLatin1String(kind_name(kind)))
            return kind;
    return std::nullopt;
}

void report(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the next one goes on from `done`. An error
        // or a zero result ends the report without a message.
        const ssize_t n
            = ::write(STDOUT_FILENO, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

QString Files::user_name()
{
    return QStringLiteral("surgeon");
}

// Every fourth version changes the password; the others log in with it.
QString Files::password_at(int version)
{
    // Integer division makes blocks of four: versions 0 to 3 share one password, 4 to 7 the other,
    // and 8 returns to the first.
    return (version / 4) % 2 ? QStringLiteral("Battery#Staple-77")
                             : QStringLiteral("Correct-Horse-42");
}

// The table and presets paths are resolved here, so the data directory variable must be set before
// construction. data_dir_ has to stay declared ahead of accounts_dir_, which is initialised from
// it.
Files::Files(const QString &data_dir)
    : data_dir_(QDir(data_dir).absolutePath())
    , accounts_dir_(QDir(data_dir_).filePath(QStringLiteral("accounts")))
    , plain_table_(CaseStorage::get_csv_filename(QString()))
    , encrypted_table_(CaseStorage::get_csv_filename(ENCRYPTED_MODIFIER))
    , presets_(PresetsFile::default_path())
{
    const QString name = case_folder_name(case_fields());
    case_folder_ = QDir(data_dir_).filePath(QStringLiteral("Surgery_Analyses/") + name);
    case_file_ = QDir(case_folder_).filePath(name + QStringLiteral(".casedata"));
    QDir().mkpath(accounts_dir_);

    // A constant key lets a new process read what an earlier, killed one encrypted.
    encrypted_.set_encryption_handler(std::make_shared<const EncryptionHandler>(
        EncryptionHandler::from_key(QByteArray(32, 'r'))));
    encrypted_.set_encryption_setting([] { return true; });
    plain_.set_encryption_setting([] { return false; });
}

// Defined here because the header only forward-declares AuthenticationManager, and destroying the
// unique_ptr needs the complete type.
Files::~Files() = default;

QString Files::path(Kind kind) const
{
    switch (kind) {
    case Kind::PlainTable:
        return plain_table_;
    case Kind::EncryptedTable:
        return CaseStorage::twin_path(encrypted_table_);
    case Kind::CaseFile:
        return case_file_;
    case Kind::Presets:
        return presets_;
    case Kind::Users:
        return QDir(accounts_dir_).filePath(QStringLiteral("users.json"));
    }
    return {};
}

QStringList Files::folders() const
{
    return {data_dir_, QFileInfo(plain_table_).absolutePath(), case_folder_, accounts_dir_};
}

void Files::write(Kind kind, int version)
{
    switch (kind) {
    case Kind::PlainTable:
        plain_._save_csv_dataframe(table_at(QString(), version), plain_table_);
        return;
    case Kind::EncryptedTable:
        encrypted_._save_csv_dataframe(table_at(ENCRYPTED_MODIFIER, version), encrypted_table_);
        return;
    case Kind::CaseFile: {
        const QString folder = create_case_folder(case_folder_name(case_fields()));
        // holds() rebuilds this path from case_folder_, so the folder created here must be that
        // same one or the documents will not compare equal.
        const QString video = QDir(folder).filePath(QStringLiteral("case.mp4"));
        plain_._save_json_file(
            case_file_document(case_at(version, video), plain_table_, video, SAVED_AT), case_file_);
        return;
    }
    case Kind::Presets: {
        // As the presets dialog does it: read the file, change one preset, save the whole.
        PresetsFile file = version == 0 ? presets_at(0) : PresetsFile::load(presets_);
        // Repeats what presets_at(0) already set for version 0; later it replaces the entry of the
        // version before.
        file.set_preset(QStringLiteral("Reliability check"), versioned_preset(version));
        file.save(presets_);
        return;
    }
    case Kind::Users: {
        const QString users_file = QDir(accounts_dir_).filePath(QStringLiteral("users.encrypted"));
        // One minute per version: version 90 acts at 08:30. holds() computes the same time to
        // check the last login.
        const QDateTime at = login_base().addSecs(60LL * version);
        if (!accounts_)
            accounts_ = std::make_unique<AuthenticationManager>(users_file);
        // The manager outlives the call, so its clock is moved on before each operation.
        accounts_->set_clock([at] { return at; });
        if (version == 0) {
            accounts_->create_user(user_name(), password_at(0), QStringLiteral("admin"));
            return;
        }
        // Version 5 logs in; version 4 changes the password from that of version 3 to its own. A
        // skipped version could present a password that is not the current one.
        const auto [ok, message] = version % 4
            ? accounts_->authenticate(user_name(), password_at(version))
            : accounts_->change_password(user_name(), password_at(version - 1),
                                         password_at(version));
        // A refusal comes back as a value; throwing keeps the caller from reporting the version as
        // written.
        if (!ok)
            throw Error(message);
        return;
    }
    }
}

// Reads the stored file and compares it with a freshly built version. A std::exception on the way,
// such as a reader rejecting the file, means false, so the caller cannot tell damage from a
// different version.
bool Files::holds(Kind kind, int version) const
{
    try {
        switch (kind) {
        case Kind::PlainTable: {
            const auto table = plain_._load_csv_dataframe(plain_table_);
            // The expected table also goes through CSV text and back, so both sides have the form
            // that parsing gives their cells.
            return table && *table == CaseTable::parse(table_at(QString(), version).to_csv());
        }
        case Kind::EncryptedTable: {
            const auto table = encrypted_._load_csv_dataframe(encrypted_table_);
            return table
                && *table == CaseTable::parse(table_at(ENCRYPTED_MODIFIER, version).to_csv());
        }
        case Kind::CaseFile: {
            const auto document = read_case_document(case_file_, nullptr);
            parse_case_document(document); // the loader accepts it
            const QString video = QDir(case_folder_).filePath(QStringLiteral("case.mp4"));
            return document
                == case_file_document(case_at(version, video), plain_table_, video, SAVED_AT);
        }
        case Kind::Presets:
            // Both sides are serialised anew, so the comparison is of loaded content and not of
            // the file's raw layout.
            return PresetsFile::load(presets_).to_bytes() == presets_at(version).to_bytes();
        case Kind::Users: {
            // A new manager reads the store from disk; the writer's accounts_ would answer from
            // its own state.
            const AuthenticationManager accounts(
                QDir(accounts_dir_).filePath(QStringLiteral("users.encrypted")));
            if (accounts.users().size() != 1)
                return false;
            const User &user = *accounts.users().front();
            const int login = last_login_version(version);
            // Version 0 only creates the user, so no login time is expected there.
            const std::optional<QString> last_login = login
                ? std::optional(iso_time::format(login_base().addSecs(60LL * login)))
                : std::nullopt;
            // The hash is verified against the password rather than compared with an expected
            // hash.
            return user.username == user_name() && user.failed_attempts == 0 && !user.locked_until
                && user.last_login == last_login
                && AuthenticationManager::verify_password(password_at(version), user.password_hash);
        }
        }
    } catch (const std::exception &) {
        return false;
    }
    return false;
}

} // namespace tvm::reliability
