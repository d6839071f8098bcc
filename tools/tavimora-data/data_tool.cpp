/*
 * Drives a command-line tool that decrypts, checks, exports and backs up the records in a data
 * directory. Control starts in run(): parse() turns the arguments into an Options value that is
 * already checked for the chosen command, and run() then picks the matching function. Commands
 * that need a key go through find_data_dir() and open_handler(), in that order, because the salt
 * lies inside the directory and has to exist before a password is asked for. Results go to the
 * output stream, while messages and the prompt go to the error stream, so decrypted content can be
 * piped. Failures come back as an empty optional with the message already printed, and the caller
 * just turns that into an exit status.
 */
#include "data_tool.h"

#include "data_tool_analysis.h"
#include "data_tool_backup.h"
#include "data_tool_case.h"

#include "base/app_paths.h"
#include "base/console.h"
#include "base/error.h"
#include "core/backup/data_check.h"
#include "core/crypto/encryption_handler.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#if defined(Q_OS_UNIX)
#include <termios.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace tvm::data_tool {

namespace {

// open_handler() joins this name to the data directory to find the salt. The help text spells the
// same name out by hand, so the two have to change together.
const QString SALT_FILE = QStringLiteral(".tavimora_salt");
const QString ENC_SUFFIX = QStringLiteral(".enc");

// What parse() hands to the commands. Fields that belong to some commands keep their defaults for
// the others, because parse() refuses a filter, a format or the video switch given with the wrong
// command.
struct Options
{
    // Stays empty when help is set, since parse() returns before it picks the command.
    QString command;
    QString file;
    // Absent means that the option was not given: find_data_dir() then asks the application for
    // its own folder, and export-case receives the absence as it is.
    std::optional<QString> data_dir;
    CaseFilter filter; // export and stats only
    std::optional<QString> format; // export-case only
    QString target; // restore only
    bool include_videos = false; // backup only
    bool help = false;
};

// Both parse() and run() ask this, so the commands that accept filters are the same ones that are
// sent to analysis(). export-case is not among them.
bool is_analysis_command(const QString &command)
{
    return command == QLatin1String("export") || command == QLatin1String("stats");
}

// Used just to word the last error of parse(): these names are known commands, so a wrong number
// of arguments must not be reported as an unknown command.
bool is_backup_command(const QString &command)
{
    return command == QLatin1String("backup") || command == QLatin1String("verify-backup")
        || command == QLatin1String("restore");
}

// A date bound as the case tables write dates: exactly "yyyy-MM-dd", a real day.
bool is_date_text(const QString &text)
{
    // Two tests are needed. The pattern fixes digit counts and hyphens, so 2024-2-3 fails there;
    // 2024-02-30 passes the pattern but is no real day, so the date conversion rejects it.
    static const QRegularExpression form(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    return form.match(text).hasMatch() && QDate::fromString(text, Qt::ISODate).isValid();
}

// Lets the messages below mix Qt strings with ordinary stream output; the text is written as
// UTF-8.
std::ostream &operator<<(std::ostream &os, const QString &text)
{
    return os << text.toStdString();
}

// Switches terminal echo off for its lifetime (the password prompt).
class EchoOff final
{
public:
    // Remembers the terminal state before changing it. active_ becomes true only if both reading
    // and changing the state worked, so input that is no terminal is left alone and the destructor
    // has nothing to undo.
    EchoOff()
    {
#if defined(Q_OS_UNIX)
        if (tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // TCSAFLUSH also throws away input typed but not yet read, so keys pressed before the
            // echo went off do not become part of the password.
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
#elif defined(Q_OS_WIN)
        handle_ = GetStdHandle(STD_INPUT_HANDLE);
        if (GetConsoleMode(handle_, &saved_))
            active_ = SetConsoleMode(handle_, saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
#endif
    }
    // Runs on every way out of the prompt's block, exceptions included; otherwise the user's shell
    // could be left without echo.
    ~EchoOff()
    {
        if (!active_)
            return;
#if defined(Q_OS_UNIX)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
#elif defined(Q_OS_WIN)
        SetConsoleMode(handle_, saved_);
#endif
    }
    // A copy would switch the echo back on when it is destroyed, while the first object still
    // counts on it being off.
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    // True while there is a changed terminal state to put back.
    bool active_ = false;
#if defined(Q_OS_UNIX)
    termios saved_ {};
#elif defined(Q_OS_WIN)
    HANDLE handle_ = nullptr;
    DWORD saved_ = 0;
#endif
};

// One line of input without its line end; nullopt at the end of input.
std::optional<QString> read_password(Streams &s)
{
    std::string line;
    bool got = false;
    if (s.interactive) {
        // The prompt goes to the error stream so that it does not mix with exported or decrypted
        // data on the output stream. The flush makes it visible before the read blocks.
        s.err << "Password: " << std::flush;
        // Lives to the end of this block, so the echo is off for exactly the one line that is
        // read.
        EchoOff echo_off;
        got = static_cast<bool>(std::getline(s.in, line));
        // The Enter key was not echoed either, so without this the next message would continue on
        // the prompt's line.
        s.err << '\n';
    } else {
        got = static_cast<bool>(std::getline(s.in, line));
    }
    // Reading fails when the input ends before any character. A last line without a line end still
    // counts, and an empty line is an empty password, not a missing one.
    if (!got)
        return std::nullopt;
    // Input with Windows line ends leaves a carriage return behind: "abc\r\n" is read as "abc\r"
    // and has to become "abc", or a different key would be derived.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // The bytes are taken in the system's local encoding, so a password with non-ASCII letters
    // depends on that encoding matching the input.
    return QString::fromLocal8Bit(line);
}

// The filter option that `arg` names ("--from" or "--from=..."), if any.
std::optional<QString> filter_option(const QString &arg)
{
    // The name must match fully or be followed by "=". "--to=2024-05-01" gives "--to", while
    // "--tomorrow" gives nothing and ends up as an unknown option in parse().
    for (const char *name : {"--modifier", "--from", "--to"}) {
        const QLatin1String option(name);
        if (arg == option || arg.startsWith(option + QLatin1Char('=')))
            return QString(option);
    }
    return std::nullopt;
}

// Parses the arguments; on a mistake prints it and returns nullopt.
std::optional<Options> parse(const QStringList &args, std::ostream &err)
{
    Options o;
    // Arguments that are no options are collected first and interpreted after the loop, so options
    // may stand before or after the command and its files.
    QStringList positional;
    // Records that some filter option was seen. Whether it is allowed can be decided only after
    // the loop, when the command is known.
    bool filters_given = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o.help = true;
        } else if (a == QLatin1String("--include-videos")) {
            o.include_videos = true;
        } else if (a == QLatin1String("--include-atypical")) {
            o.filter.include_atypical = true;
            filters_given = true;

        } else if (a == QLatin1String("--data-dir")) {
            if (i + 1 >= args.size()) {
                err << "tavimora-data: --data-dir needs a folder\n";
                return std::nullopt;
            }
            // Stepping the index consumes the value, so the loop does not see it again as a
            // command or file. The value is taken whatever it looks like, even with a leading
            // dash.
            o.data_dir = args.at(++i);
        } else if (a.startsWith(QLatin1String("--data-dir="))) {
            // 11 is the length of "--data-dir=".
            o.data_dir = a.mid(11);
        } else if (a == QLatin1String("--format") || a.startsWith(QLatin1String("--format="))) {
            // "--format" alone has 8 characters, so anything longer is the form with "=".
            // "--format=csv" has 12, and the text from position 9 on is "csv". The value itself is
            // not compared with the known formats here.
            if (a.size() > 8) {
                o.format = a.mid(9);
            } else if (i + 1 < args.size()) {
                o.format = args.at(++i);
            } else {
                err << "tavimora-data: --format needs a value\n";
                return std::nullopt;
            }
        } else if (const auto name = filter_option(a)) {
            QString value;
            if (a.contains(QLatin1Char('='))) {
                // Cuts at the first "=", so a modifier may contain that character:
                // "--modifier=a=b" gives "a=b".
                value = a.mid(a.indexOf(QLatin1Char('=')) + 1);
            } else if (i + 1 < args.size()) {
                value = args.at(++i);
            } else {
                err << "tavimora-data: " << *name << " needs a value\n";
                return std::nullopt;
            }
            // Dates are refused here, before any password is asked for or table is read. A
            // modifier is free text and passes unchecked.
            if (*name != QLatin1String("--modifier") && !is_date_text(value)) {
                err << "tavimora-data: " << *name << " needs a date as yyyy-MM-dd, not " << value
                    << '\n';
                return std::nullopt;
            }
            // A filter given twice simply overwrites the earlier value, so the last one counts.
            if (*name == QLatin1String("--modifier"))
                o.filter.modifier = value;
            else if (*name == QLatin1String("--from"))
                o.filter.date_from = value;
            else
                o.filter.date_to = value;
            filters_given = true;
        } else if (a.startsWith(QLatin1Char('-')) && a != QLatin1String("-")) {
            err << "tavimora-data: unknown option " << a << '\n';
            return std::nullopt;
        } else {
            // A lone "-" also arrives here and is treated as an ordinary argument, with no special
            // meaning.
            positional.append(a);
        }
    }
    // Help needs no command and skips the checks below. It does not excuse mistakes found in the
    // loop: "--help --bogus" still fails on the unknown option.
    if (o.help)
        return o;
    if (positional.isEmpty()) {
        err << "tavimora-data: no command given (try --help)\n";
        return std::nullopt;
    }
    // Taking the command out leaves just its own arguments in the list, which the size checks
    // below rely on.
    o.command = positional.takeFirst();
    if (filters_given && !is_analysis_command(o.command)) {
        err << "tavimora-data: --modifier, --from, --to and --include-atypical belong to export "
               "and stats\n";
        return std::nullopt;
    }
    if (o.include_videos && o.command != QLatin1String("backup")) {
        err << "tavimora-data: --include-videos belongs to backup\n";
        return std::nullopt;
    }
    const bool is_export_case = o.command == QLatin1String("export-case");
    // One comparison catches both mistakes: export-case without a format, and a format with
    // another command. After it, run() may dereference the format for export-case without a
    // further test.
    if (o.format.has_value() != is_export_case) {
        err << (is_export_case ? "tavimora-data: export-case needs --format phases, eaf or csv\n"
                               : "tavimora-data: --format belongs to export-case\n");
        return std::nullopt;
    }
    // From here on, each accepted shape returns at once, so whatever gets past them has the wrong
    // number of arguments or an unknown command.
    if ((o.command == QLatin1String("check") || is_analysis_command(o.command))
        && positional.isEmpty())
        return o;
    const bool one_file = o.command == QLatin1String("cat") || is_export_case
        || o.command == QLatin1String("backup") || o.command == QLatin1String("verify-backup");
    if (one_file && positional.size() == 1) {
        o.file = positional.first();
        return o;
    }
    if (o.command == QLatin1String("restore") && positional.size() == 2) {
        o.file = positional.first();
        o.target = positional.last();
        return o;
    }
    // The command did not fit its shape. This decides just the wording: "cat" with two files is
    // reported as wrong arguments, "dog" as an unknown command. A new command has to be added to
    // this condition as well as to the shapes above.
    if (o.command != QLatin1String("check") && o.command != QLatin1String("cat")
        && !is_analysis_command(o.command) && !is_export_case && !is_backup_command(o.command))
        err << "tavimora-data: unknown command " << o.command << " (try --help)\n";
    else
        err << "tavimora-data: wrong arguments for " << o.command << " (try --help)\n";
    return std::nullopt;
}

// The data directory: the one given, or the application's own (never created here).
std::optional<QString> find_data_dir(const Options &o, std::ostream &err)
{
    QString dir;
    if (o.data_dir) {
        // A relative folder is resolved against the current directory, so the paths built from it
        // later and the messages name an absolute place.
        dir = QDir::cleanPath(QDir(*o.data_dir).absolutePath());
    } else {
        try {
            // The lookup can throw; the error is turned into a message and an empty result here,
            // like the other failures of this function.
            dir = app_paths::storage_dir();
        } catch (const Error &e) {
            err << "tavimora-data: " << e.message() << '\n';
            return std::nullopt;
        }
    }
    // Applies to both sources of the path. Without it a mistyped folder would show up later as a
    // missing salt, which points the user the wrong way.
    if (!QFileInfo(dir).isDir()) {
        err << "tavimora-data: data directory not found: " << QDir::toNativeSeparators(dir) << '\n';
        return std::nullopt;
    }
    return dir;
}

// The handler for the data directory's salt and the password read from the streams.
// Checks the salt first: the handler would otherwise create one.
std::optional<EncryptionHandler> open_handler(const QString &dir, Streams &s)
{
    const QString salt = dir + QLatin1Char('/') + SALT_FILE;
    // Testing this before reading the password also spares the user a prompt that could lead
    // nowhere.
    if (!QFileInfo(salt).isFile()) {
        s.err << "No encryption salt found in " << QDir::toNativeSeparators(dir) << '\n';
        return std::nullopt;
    }
    const std::optional<QString> password = read_password(s);
    if (!password) {
        s.err << "tavimora-data: no password given\n";
        return std::nullopt;
    }
    // Building the handler may throw; catching it here lets callers deal with one kind of failure,
    // an empty result whose message is already printed.
    try {
        return EncryptionHandler(*password, salt);
    } catch (const std::exception &e) {
        s.err << "tavimora-data: " << error_text(e) << '\n';
        return std::nullopt;
    }
}

// Returns the whole content, or nothing with the reason in error. An empty file is a success with
// empty bytes, and error is not touched on success.
std::optional<QByteArray> read_all(const QString &path, QString &error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = f.errorString();
        return std::nullopt;
    }
    QByteArray bytes = f.readAll();
    // readAll() returns what it got even when reading broke off, so the error state has to be
    // asked for separately; otherwise a shortened file would pass as complete.
    if (f.error() != QFileDevice::NoError) {
        error = f.errorString();
        return std::nullopt;
    }
    return bytes;
}

// Judges the form of a line, not whether it decrypts: the fixed start must be followed by at least
// one character, all from the listed set. Surrounding white space is removed first, so a carriage
// return at the line end does no harm.
bool is_token_text(const QByteArray &bytes)
{
    static const QRegularExpression token(QStringLiteral("^gAAAAA[A-Za-z0-9_=-]+$"));
    return token.match(QString::fromLatin1(bytes.trimmed())).hasMatch();
}

// Patient files kept in the clear: case files, case and per-case tables, drawings, autosaves,
// the plain audit log, leftovers of an interrupted write, and journals with a line that is
// no token. Relative paths, sorted.
QStringList plaintext_patient_files(const QString &dir)
{
    // Compared with the end of the name, so "a.casedata" is reported while its encrypted form
    // "a.casedata.enc" is not.
    static const QStringList patient_suffixes
        = {QStringLiteral(".casedata"), QStringLiteral(".csv"),
           QStringLiteral("_retinal-drawing.png"), QStringLiteral(".autosave")};
    QStringList found;
    // Named directly because the scan of the top folder below looks at journals and nothing else.
    if (QFileInfo::exists(dir + QStringLiteral("/audit_log.csv")))
        found << QStringLiteral("audit_log.csv");
    // The empty name stands for the data directory itself. It is scanned without its sub-folders,
    // whereas the three named folders are scanned all the way down.
    for (const char *folder : {"Surgery_Analyses", "Total_Cases", "autosaves", ""}) {
        const QString root = dir + QLatin1Char('/') + QLatin1String(folder);
        const auto depth = *folder ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags;
        // Hidden files have to be listed because leftovers of a write start with a dot. Symbolic
        // links are left out, so files outside the directory are not reported through them.
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, depth);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = QFileInfo(path).fileName();
            bool plain = false;
            if (name.endsWith(QLatin1String(".journal"))) {
                // A journal's name says nothing about its content, so each line is inspected. One
                // line that is no token marks the file; blank lines, such as the empty piece after
                // the last line end, do not count, so an empty journal is not reported.
                const QByteArray bytes = read_whole_file(path);
                for (const QByteArray &line : bytes.split('\n'))
                    plain = plain || (!line.trimmed().isEmpty() && !is_token_text(line));
            } else if (*folder) {
                // Reached just for the three named folders; a table or a similar file lying at the
                // top of the data directory is therefore not taken for patient data.
                plain = name.startsWith(QLatin1String(".tvm-"))
                    || std::any_of(patient_suffixes.begin(), patient_suffixes.end(),
                                   [&name](const QString &s) { return name.endsWith(s); });
            }
            if (plain)
                found << QDir(dir).relativeFilePath(path);
        }
    }
    found.removeDuplicates();
    // The order in which a folder is listed depends on the file system; sorting makes the report
    // repeatable.
    found.sort();
    return found;
}

// Two passes share one report: first the encrypted files are tried with the key, then files kept
// in the clear are looked up by name and form. Results are counted instead of stopping at the
// first failure, so one run shows every problem found.
int check(const Options &o, Streams &s)
{
    const std::optional<QString> dir = find_data_dir(o, s.err);
    if (!dir)
        return EXIT_USAGE;
    // The salt and the password are required even if the directory turns out to hold no encrypted
    // file.
    const std::optional<EncryptionHandler> handler = open_handler(*dir, s);
    if (!handler)
        return EXIT_USAGE;

    int ok = 0;
    int failed = 0;
    for (const data_check::FileResult &r : data_check::check_encrypted_files(*dir, *handler)) {
        if (r.error.isEmpty()) {
            ++ok;
            s.out << "ok  " << r.relative << '\n';
        } else {
            ++failed;
            s.out << "FAILED  " << r.relative << ": " << r.error << '\n';
        }
    }
    s.out << ok << " ok, " << failed << " failed\n";
    const QStringList plain = plaintext_patient_files(*dir);
    for (const QString &relative : plain)
        s.out << "PLAINTEXT  " << relative << '\n';
    // Plaintext is listed either way; this setting decides whether it also counts as a failure.
    const bool wanted = keeps_patient_data_encrypted(*dir);
    if (!plain.isEmpty())
        s.out << plain.size() << " plaintext patient files"
              << (wanted ? " while encryption is on" : " (encryption is off)") << '\n';
    s.out << std::flush;
    // With 0 failed and 2 plaintext files the result is EXIT_FAILED while encryption is on and
    // EXIT_OK while it is off. A file that does not decrypt fails the check in both cases.
    return failed == 0 && (plain.isEmpty() || !wanted) ? EXIT_OK : EXIT_FAILED;
}

// export and stats: read-only like check, and failing as a whole on any unreadable table.
// The salt and the password are asked for only when a case table is encrypted.
int analysis(const Options &o, Streams &s)
{
    const std::optional<QString> dir = find_data_dir(o, s.err);
    if (!dir)
        return EXIT_USAGE;
    // Stays null when no case table is encrypted, and is passed on that way; the functions called
    // below have to accept a missing handler.
    std::shared_ptr<const EncryptionHandler> handler;
    if (case_tables_need_key(*dir)) {
        std::optional<EncryptionHandler> opened = open_handler(*dir, s);
        if (!opened)
            return EXIT_USAGE;
        handler = std::make_shared<const EncryptionHandler>(std::move(*opened));
    }
    // Without --to the cases end today, as the analysis view's end date starts.
    CaseFilter filter = o.filter;
    // The options are const, so the default goes into a copy. From here on the upper date bound is
    // set in every run of export and stats.
    if (!filter.date_to)
        filter.date_to = end_date_bound(QDate::currentDate());
    if (o.command == QLatin1String("export"))
        return export_cases(*dir, std::move(handler), filter, s);
    return case_stats(*dir, std::move(handler), filter, s);
}

// For an encrypted file the order is directory, file, password, decryption, so that cheap mistakes
// end the command before the prompt. A plain file needs neither a data directory nor a password.
int cat(const Options &o, Streams &s)
{
    QString error;
    // The name decides, not the content, and upper and lower case matter: "a.ENC" is copied as it
    // is.
    const bool encrypted = o.file.endsWith(ENC_SUFFIX);
    std::optional<EncryptionHandler> handler;
    if (encrypted) {
        const std::optional<QString> dir = find_data_dir(o, s.err);
        if (!dir)
            return EXIT_USAGE;
        // read_all() would notice a missing file too, but only after the user had typed a
        // password.
        if (!QFileInfo(o.file).isFile()) {
            s.err << "tavimora-data: " << o.file << ": no such file\n";
            return EXIT_USAGE;
        }
        handler = open_handler(*dir, s);
        if (!handler)
            return EXIT_USAGE;
    }
    const std::optional<QByteArray> bytes = read_all(o.file, error);
    if (!bytes) {
        s.err << "tavimora-data: " << o.file << ": " << error << '\n';
        return EXIT_USAGE;
    }
    QByteArray content = *bytes;
    if (encrypted) {
        try {
            // The whole file is decrypted before anything is written, so a failure leaves the
            // output empty. It ends with EXIT_FAILED, while a file that cannot be read ends with
            // EXIT_USAGE.
            content = handler->decrypt_data(*bytes);
        } catch (const std::exception &e) {
            s.err << "FAILED  " << o.file << ": " << error_text(e) << '\n';
            return EXIT_FAILED;
        }
    }
    // Written by length because the content may be binary and hold zero bytes; no line end is
    // added, so the output matches the content byte for byte.
    s.out.write(content.constData(), content.size());
    s.out.flush();
    return EXIT_OK;
}

} // namespace

// The adjacent literals form one string, and each piece has to bring its own line end. Nothing
// ties this text to parse() or to the exit statuses, so a change to options, output or statuses
// has to be repeated here.
QString usage()
{
    return QStringLiteral(
        "Usage: tavimora-data [--data-dir DIR] check\n"
        "       tavimora-data [--data-dir DIR] cat FILE\n"
        "       tavimora-data [--data-dir DIR] export [FILTERS]\n"
        "       tavimora-data [--data-dir DIR] stats [FILTERS]\n"
        "       tavimora-data [--data-dir DIR] export-case CASEFILE --format FORMAT\n"
        "       tavimora-data [--data-dir DIR] backup ARCHIVE [--include-videos]\n"
        "       tavimora-data verify-backup ARCHIVE\n"
        "       tavimora-data restore ARCHIVE FOLDER\n"
        "\n"
        "Reads the encrypted records of a Tavimora data directory, and backs it up.\n"
        "\n"
        "Commands:\n"
        "  check      Tries to decrypt every file ending \".enc\" under the data directory\n"
        "             (sub-folders included, symbolic links skipped) and prints one line per\n"
        "             file, \"ok  PATH\" or \"FAILED  PATH: ERROR\", then \"N ok, M failed\".\n"
        "             Then names every patient file kept in the clear (\"PLAINTEXT  PATH\":\n"
        "             case files, tables, drawings, autosaves, the plain audit log, leftovers\n"
        "             of an interrupted write, journals holding plain lines) and counts them;\n"
        "             while encryption is on, any of them makes the check fail.\n"
        "  cat FILE   Writes the decrypted content of FILE to standard output. A FILE whose\n"
        "             name does not end in \".enc\" is copied as it is.\n"
        "  export     Writes the saved cases as CSV: the case tables of \"Total_Cases\"\n"
        "             combined as the analysis view combines them (copies of a case dropped,\n"
        "             the column \"source_file\" last), filtered and ordered by date.\n"
        "  stats      Writes the statistics of the same cases as JSON: {\"cases\": N,\n"
        "             \"series\": [...], \"sum_of_best\": [...]}: one series for \"Total\n"
        "             time\" and one per other column holding numbers (text cells such as\n"
        "             \"n/a\" left out), each with its summary, possible time save (mean -\n"
        "             best), milestones, learning curve and outliers over the cases in date\n"
        "             order; \"sum_of_best\" has one entry per procedure (\"Unknown\" for\n"
        "             cases without a modifier) adding up the best time of each of its steps\n"
        "             beside its best total. Procedures are never added together.\n"
        "  export-case CASEFILE --format FORMAT\n"
        "             Writes one saved case (\".casedata\" or \".casedata.enc\") for research:\n"
        "             phases  \"Frame<TAB>Phase\", then one line per frame of the saved video\n"
        "                     with the step running at that frame (\"idle\" outside every\n"
        "                     step); frames are counted from the video's own time stamps\n"
        "                     (ffprobe), so variable frame rates come out right.\n"
        "             eaf     An annotation document (EAF 3.0 XML, times in milliseconds):\n"
        "                     tier \"Steps\" with one annotation per step, tier \"Notes\" with\n"
        "                     the case's timed notes, the saved video as its media.\n"
        "             csv     step,start,end,duration,judgement: one row per step, seconds on\n"
        "                     the saved video; the judgement (new best, faster, slower, or\n"
        "                     empty) compares the duration with the average and best of the\n"
        "                     step in the case table's cases dated before this case.\n"
        "             The data directory is --data-dir, else the one whose\n"
        "             \"Surgery_Analyses\" holds the case. The password is read only when\n"
        "             an encrypted file must be read.\n"
        "  backup ARCHIVE [--include-videos]\n"
        "             Writes the whole data directory (case tables, case files, drawings,\n"
        "             audit log, salt, accounts and settings files; the case videos only\n"
        "             with --include-videos) into one archive encrypted with the key of\n"
        "             the password, with a manifest of every file's size and SHA-256.\n"
        "             The archive replaces ARCHIVE only once it is complete, and must lie\n"
        "             outside the data directory. Refused when the password opens none of\n"
        "             the data directory's encrypted files.\n"
        "  verify-backup ARCHIVE\n"
        "             Reads the whole archive and checks every part, every file's size and\n"
        "             checksum and the manifest; prints \"ok  SUMMARY\" or\n"
        "             \"FAILED  ARCHIVE: REASON\" (damaged, incomplete, wrong password).\n"
        "  restore ARCHIVE FOLDER\n"
        "             Restores the archive into FOLDER, which must not exist or be empty:\n"
        "             the archive is checked completely first, the files are written\n"
        "             beside FOLDER, read back and checked as \"check\" does, and only\n"
        "             then moved into place. On any refusal FOLDER is as it was.\n"
        "\n"
        "Filters (export and stats):\n"
        "  --modifier M    Only cases of the procedure modifier M (\"All Cases\": every case).\n"
        "  --from DATE     Only cases dated DATE (yyyy-MM-dd) or later.\n"
        "  --to DATE       Only cases dated DATE or earlier; without it, cases dated today or\n"
        "                  earlier, as the analysis view starts. A date bound drops undated\n"
        "                  cases, so they are never counted, in the view or here.\n"
        "  --include-atypical\n"
        "                  Counts the times marked atypical too. Without it a case marked\n"
        "                  atypical is left out, and so is the time of a step marked\n"
        "                  atypical (with the total time of its case, which contains it).\n"
        "\n"
        "Options:\n"
        "  --data-dir DIR  The data directory. Without it the application's own is used:\n"
        "                  TAVIMORA_DATA_DIR when set, otherwise the platform default.\n"
        "  -h, --help      Shows this text.\n"
        "\n"
        "export and stats need no password when no case table is encrypted.\n"
        "The key is derived from the data directory's \".tavimora_salt\" and the account's\n"
        "password. The password is read from standard input (one line) when that is not a\n"
        "terminal, and asked for without echo when it is.\n"
        "\n"
        "Apart from backup and restore, nothing is written to disk: no salt is ever created\n"
        "and decrypted content goes only to standard output.\n"
        "\n"
        "Exit status: 0 when everything decrypts, 1 when a file does not, 2 on wrong\n"
        "arguments, a missing data directory or salt, or an unreadable file. export and\n"
        "stats end with 2 and write nothing when any case table does not read or decrypt.\n"
        "export-case ends with 1 when the case does not decrypt and with 2 when the file,\n"
        "the video (phases) or the case table (csv) cannot be read; it then writes nothing.\n"
        "backup, verify-backup and restore end with 1 for a wrong password or a damaged,\n"
        "incomplete or failing archive, and with 2 when a file cannot be read or written or\n"
        "the restore folder is not empty.\n");
}

// The streams are passed by value, but the struct holds references, so output still reaches the
// caller's streams. The code below relies on what parse() has checked: a known command with its
// files, and a format for export-case.
int run(const QStringList &args, Streams streams)
{
    const std::optional<Options> options = parse(args, streams.err);
    if (!options)
        return EXIT_USAGE;
    // Must come before the commands are compared, since the command is empty when help was asked
    // for.
    if (options->help) {
        streams.out << usage() << std::flush;
        return EXIT_OK;
    }
    if (options->command == QLatin1String("check"))
        return check(*options, streams);
    if (is_analysis_command(options->command))
        return analysis(*options, streams);
    if (options->command == QLatin1String("backup")) {
        const std::optional<QString> dir = find_data_dir(*options, streams.err);
        if (!dir)
            return EXIT_USAGE;
        // Opened before the backup starts, so a missing salt or password ends the command before
        // backup_data() is called.
        std::optional<EncryptionHandler> handler = open_handler(*dir, streams);
        if (!handler)
            return EXIT_USAGE;
        return backup_data(*dir, options->file, *handler, options->include_videos, streams);
    }
    if (options->command == QLatin1String("verify-backup")
        || options->command == QLatin1String("restore")) {
        // These two pass on the bare password instead of a handler: they work from the archive,
        // and no data directory or salt is looked up here.
        const std::optional<QString> password = read_password(streams);
        if (!password) {
            streams.err << "tavimora-data: no password given\n";
            return EXIT_USAGE;
        }
        return options->command == QLatin1String("restore")
            ? restore_data(options->file, *password, options->target, streams)
            : verify_data_backup(options->file, *password, streams);
    }
    // export_case() gets a function instead of a finished handler, so the password is read only if
    // it calls that function, and for the folder it names. The function refers to the local
    // streams and must not be kept after this call returns.
    if (options->command == QLatin1String("export-case"))
        return export_case(
            options->file, *options->format, options->data_dir,
            [&streams](const QString &dir) { return open_handler(dir, streams); }, streams);
    // What remains can only be "cat", because parse() refuses unknown commands. A new command
    // needs its own branch above, or it would be run as "cat".
    return cat(*options, streams);
}

} // namespace tvm::data_tool
