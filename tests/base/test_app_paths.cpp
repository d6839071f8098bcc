/*
 * Tests where the application keeps its data and finds its resources, using real temporary
 * folders, links and file modes instead of mocks. Each test first points the environment variables
 * at its own folders and then calls the path functions, which are expected to follow the
 * environment as it is at that moment. The later groups build on the earlier ones: the data
 * directory is resolved first, then names inside it, then the default files copied into it and the
 * case tables moved within it. The permission tests at the end need POSIX modes and are left out
 * on Windows.
 */
#include "base/app_paths.h"
#include "base/error.h"
#include "env_guard.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <ostream>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

// Readable failure output for paths and lists of names.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace tvm {
namespace {

using test::read_file;
using test::write_file;
namespace ap = app_paths;

// These texts are compared as a whole, so a change of wording in the application has to be made
// here too.
const QString DATA_PATH_MESSAGE
    = QStringLiteral("Data path must remain inside the application data directory");
const QString DUPLICATE_MESSAGE = QStringLiteral(
    "Case totals exist in both the old and new folders. Back up both folders and resolve the "
    "duplicate before continuing.");
const QString MIGRATION_LINK_MESSAGE
    = QStringLiteral("Case totals cannot be migrated through symbolic links.");

using test::EnvGuard;

// Error message of `f`, or empty when it does not throw tvm::Error.
template<typename F> QString error_of(F &&f)
{
    // Only tvm::Error is caught; an exception of another type leaves the helper and fails the
    // test. Callers that expect success compare the result with an empty string.
    try {
        f();
    } catch (const Error &e) {
        return e.message();
    }
    return {};
}

// The temporary folder may itself be reached through a link, while the paths under test are
// resolved, so expected values are built from the resolved form. The path must exist: for a
// missing one canonicalFilePath() returns an empty string.
QString real(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// ASSERT_TRUE needs a function that returns void and leaves only this helper, so the calling test
// goes on after a failed link. A relative target is resolved from the folder that holds the link,
// not from the working folder.
void make_link(const QString &target, const QString &link)
{
    ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
}

// Without QDir::System a link whose target is missing would not be listed, and without
// QDir::Hidden a stray dot file would go unnoticed. The result is sorted by name so that lists can
// be compared directly.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// ---------------------------------------------------------------------------------------
// The data directory

TEST(StorageDir, EnvironmentVariableIsExpandedAndResolved)
{
    QTemporaryDir home;
    const QString home_real = real(home.path());
    QDir(home_real).mkpath(QStringLiteral("real/existing"));
    make_link(home_real + QStringLiteral("/real"), home_real + QStringLiteral("/link"));

    struct Case
    {
        const char *value;
        QString expected;
    };
    // The fourth value shows that links and dots are worked out together: link leads to real,
    // existing/.. returns to real, and x is added, which gives real/x. In the last one the folder
    // "missing" does not exist, so the .. simply cancels it.
    const Case cases[] = {
        {"~/sub/data", home_real + QStringLiteral("/sub/data")},
        {"~", home_real},
        // Links in the existing prefix are resolved; the missing rest is kept as written.
        {"~/link/existing/new/deeper", home_real + QStringLiteral("/real/existing/new/deeper")},
        {"~/link/./existing/../x", home_real + QStringLiteral("/real/x")},
        {"~/missing/../real", home_real + QStringLiteral("/real")},
    };
    // TAVIMORA_DATA_DIR is listed although the loop sets it itself, because qputenv() changes the
    // whole process and does not undo anything.
    EnvGuard env {{"HOME", home.path()},
                  {"TAVIMORA_RESOURCE_DIR", std::nullopt},
                  {"TAVIMORA_DATA_DIR", std::nullopt}};
    for (const Case &c : cases) {
        qputenv("TAVIMORA_DATA_DIR", c.value);
        EXPECT_EQ(ap::storage_dir(), c.expected) << c.value;
    }
}

TEST(StorageDir, RelativeValueIsTakenFromTheWorkingFolder)
{
    QTemporaryDir work;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    EnvGuard env {{"TAVIMORA_DATA_DIR", QStringLiteral("rel/data")}};
    // The path has to be asked for while the temporary folder is the working folder. The old
    // folder is set again before the comparison and before the temporary one is removed at the end
    // of the test.
    const QString dir = ap::storage_dir();
    QDir::setCurrent(before);
    EXPECT_EQ(dir, real(work.path()) + QStringLiteral("/rel/data"));
}

TEST(StorageDir, PlatformDefaultFollowsXdgDataHome)
{
    QTemporaryDir home;
    const QString xdg = home.path() + QStringLiteral("/xdg");
    const QString fallback = home.path() + QStringLiteral("/.local/share/Tavimora");
    struct Case
    {
        std::optional<QString> data_dir;
        std::optional<QString> xdg_data_home;
        QString expected;
    };
    // An empty variable has to count as one that is not set. With an empty TAVIMORA_DATA_DIR the
    // XDG folder is used, and with an empty XDG_DATA_HOME the path falls back to .local/share
    // below HOME; otherwise an empty value would lead to a path such as /Tavimora.
    const Case cases[] = {
        {QString(), xdg, xdg + QStringLiteral("/Tavimora")}, // empty TAVIMORA_DATA_DIR
        {std::nullopt, xdg, xdg + QStringLiteral("/Tavimora")},
        {std::nullopt, QString(), fallback}, // empty XDG_DATA_HOME
        {std::nullopt, std::nullopt, fallback},
    };
    for (const Case &c : cases) {
        // The guard lives inside the loop so that no case sees the variables of the one before it.
        EnvGuard env {{"HOME", home.path()},
                      {"TAVIMORA_DATA_DIR", c.data_dir},
                      {"XDG_DATA_HOME", c.xdg_data_home}};
        EXPECT_EQ(ap::storage_dir(), c.expected);
    }
}

TEST(StorageDir, OnlyInitializeStorageCreatesTheFolder)
{
    QTemporaryDir base;
    const QString dir = real(base.path()) + QStringLiteral("/a/b/Data");
    EnvGuard env {{"TAVIMORA_DATA_DIR", dir}};
    EXPECT_EQ(ap::storage_dir(), dir);
    // Asking for the path must have no side effect. The two folders above Data are missing as
    // well, so the next call has to create the whole chain.
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_EQ(ap::initialize_storage(), dir);
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(ap::initialize_storage(), dir); // again: nothing to do, no error
}

TEST(StorageDir, FileInTheWayIsAnError)
{
    QTemporaryDir base;
    const QString blocker = base.path() + QStringLiteral("/blocker");
    write_file(blocker, "x");
    // The parent of the data directory is a plain file, so no folder can be made below it. Both
    // entry points must report this as an Error, because data_path() also has to create folders.
    EnvGuard env {{"TAVIMORA_DATA_DIR", blocker + QStringLiteral("/data")}};
    EXPECT_THROW(ap::initialize_storage(), Error);
    EXPECT_THROW(ap::data_path(QStringLiteral("users.json")), Error);
}

TEST(StorageDir, NeverInsideTheResourceFolder)
{
    QTemporaryDir base;
    const QString resources = real(base.path()) + QStringLiteral("/res");
    QDir().mkpath(resources);
    make_link(resources, base.path() + QStringLiteral("/res_link"));
    for (const QString &data : {resources, resources + QStringLiteral("/data"),
                                base.path() + QStringLiteral("/res_link/data")}) {
        // The third value reaches the resource folder through a link, so a comparison of the
        // unresolved texts would let it pass. The refusal must also come before a folder is
        // created, which the last check of the loop verifies.
        EnvGuard env {{"TAVIMORA_RESOURCE_DIR", resources}, {"TAVIMORA_DATA_DIR", data}};
        const QString message = error_of([] { ap::storage_dir(); });
        EXPECT_TRUE(message.contains(QStringLiteral("resource folder"))) << data.toStdString();
        EXPECT_FALSE(QFileInfo::exists(resources + QStringLiteral("/data")));
    }
    // A sibling whose name merely starts like the resource folder is fine.
    EnvGuard env {{"TAVIMORA_RESOURCE_DIR", resources},
                  {"TAVIMORA_DATA_DIR", resources + QStringLiteral("_data")}};
    EXPECT_EQ(ap::storage_dir(), resources + QStringLiteral("_data"));
}

// ---------------------------------------------------------------------------------------
// data_path

TEST(DataPath, CaseTableNamesWithoutFolderGoToTotals)
{
    test::ScopedDataDir data;
    const QString root = real(data.path());
    const QString totals = root + QStringLiteral("/Total_Cases/");
    // A bare name that starts with all_cases and ends in .csv or .csv.enc belongs to the totals
    // folder. The others each break one part of that rule: a folder in front, a further ending, a
    // different beginning or a different type.
    const std::pair<const char *, QString> cases[] = {
        {"all_cases.csv", totals + QStringLiteral("all_cases.csv")},
        {"all_cases_CC.csv", totals + QStringLiteral("all_cases_CC.csv")},
        {"all_cases_CCR.csv.enc", totals + QStringLiteral("all_cases_CCR.csv.enc")},
        {"sub/all_cases.csv", root + QStringLiteral("/sub/all_cases.csv")},
        {"all_cases.csv.bak", root + QStringLiteral("/all_cases.csv.bak")},
        {"my_all_cases.csv", root + QStringLiteral("/my_all_cases.csv")},
        {"all_cases.json", root + QStringLiteral("/all_cases.json")},
        {"users.json", root + QStringLiteral("/users.json")},
    };
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(ap::data_path(QString::fromUtf8(name)), expected) << name;
    EXPECT_EQ(ap::totals_dir(), root + QStringLiteral("/Total_Cases"));
}

TEST(DataPath, CreatesParentsButNotTheEntry)
{
    test::ScopedDataDir data;
    const QString root = real(data.path());
    // Only the folders above the last part are made, so a caller can open the file for writing at
    // once.
    const QString path = ap::data_path(QStringLiteral("Surgery_Analyses/[CC] case/drawing.png"));
    EXPECT_EQ(path, root + QStringLiteral("/Surgery_Analyses/[CC] case/drawing.png"));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/Surgery_Analyses/[CC] case")).isDir());
    EXPECT_FALSE(QFileInfo::exists(path));

    // The last part is left alone even when it is meant to be a folder, since its name does not
    // tell; the caller has to create it.
    EXPECT_EQ(ap::data_path(QStringLiteral("autosaves")), root + QStringLiteral("/autosaves"));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/autosaves")));
}

TEST(DataPath, RefusesNamesThatLeaveTheDataDirectory)
{
    test::ScopedDataDir data;
    QTemporaryDir outside;
    const QString root = real(data.path());
    QDir(root).mkpath(QStringLiteral("inner"));
    make_link(outside.path(), root + QStringLiteral("/out"));
    make_link(outside.path() + QStringLiteral("/secret.txt"), root + QStringLiteral("/to_file"));
    // This link leads from inner back to the data directory, which makes the written path and the
    // real one differ in the cases below.
    make_link(QStringLiteral(".."), root + QStringLiteral("/inner/up"));

    // The last name shows why links must be followed before .. is applied. Read as text,
    // inner/up/../escape is inner/escape and stays inside; on disk inner/up is the data directory
    // itself, and .. from there leaves it.
    const QString refused[] = {
        QStringLiteral("../escape.txt"),
        QStringLiteral("inner/../../escape.txt"),
        outside.path() + QStringLiteral("/x.txt"),
        QStringLiteral("out/x.txt"), // through a folder link
        QStringLiteral("out"), // the link itself resolves outside
        QStringLiteral("to_file"), // a file link, even to a missing target
        QStringLiteral("inner/up/../escape"), // a link back up, then out
    };
    for (const QString &name : refused) {
        EXPECT_EQ(error_of([&] { ap::data_path(name); }), DATA_PATH_MESSAGE) << name.toStdString();
    }
    // A refused name must leave nothing behind, neither a folder made on the way through the link
    // nor the missing target of the file link.
    EXPECT_TRUE(entries(outside.path()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(real(data.path()) + QStringLiteral("/../escape.txt")));

    // Names that wander but stay inside are resolved to where they lead.
    EXPECT_EQ(ap::data_path(QStringLiteral("inner/../kept.txt")),
              root + QStringLiteral("/kept.txt"));
    // Here inner/up leads back to the data directory, so inner/up/inner/x is the same place as
    // inner/x. An absolute path is accepted as well, as long as it lies inside.
    EXPECT_EQ(ap::data_path(QStringLiteral("inner/up/inner/x")), root + QStringLiteral("/inner/x"));
    EXPECT_EQ(ap::data_path(root + QStringLiteral("/abs.txt")), root + QStringLiteral("/abs.txt"));
}

TEST(DataPath, ResolvesThroughALinkedDataDirectory)
{
    QTemporaryDir base;
    const QString real_dir = real(base.path()) + QStringLiteral("/real");
    QDir().mkpath(real_dir);
    make_link(real_dir, base.path() + QStringLiteral("/alias"));
    // The variable holds the link, but the paths returned are below its target. Code that compares
    // such a path with a prefix has to use the resolved folder.
    EnvGuard env {{"TAVIMORA_DATA_DIR", base.path() + QStringLiteral("/alias")}};
    EXPECT_EQ(ap::data_path(QStringLiteral("users.json")),
              real_dir + QStringLiteral("/users.json"));
    EXPECT_EQ(ap::data_path(QStringLiteral("all_cases.csv")),
              real_dir + QStringLiteral("/Total_Cases/all_cases.csv"));
}

// ---------------------------------------------------------------------------------------
// Default files

class DefaultFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The paths under test are resolved, so the folder named in the environment is resolved
        // too and messages and paths agree.
        resources_ = real(res_dir_.path());
        // emplace() cannot deduce a type from nested braces, so the list type is written out.
        env_.emplace(std::initializer_list<std::pair<const char *, std::optional<QString>>> {
            {"TAVIMORA_RESOURCE_DIR", resources_}});
    }

    QTemporaryDir res_dir_;
    QString resources_;
    test::ScopedDataDir data_;
    // Optional because the folder it names is known only in SetUp(). It is declared last so that
    // it is destroyed first: the environment stops naming the resource folder before that folder
    // is removed.
    std::optional<EnvGuard> env_;
};

TEST_F(DefaultFiles, CopiedOnceKeepingTheShippedTime)
{
    const QString shipped = resources_ + QStringLiteral("/procedure_presets.json");
    const QByteArray bytes = "{\n  \"A\": {\n    \"modifier\": \"\\u00e9\"\n  }\n}\n";
    write_file(shipped, bytes);
    // Far in the past, so a copy stamped with the current time cannot match by chance, and in
    // whole seconds, so that a file system with coarse times does not round it.
    const QDateTime old_time = QDateTime::fromSecsSinceEpoch(1'500'000'000);
    {
        // setFileTime() works only on an open file. The block closes it again before the
        // permissions are changed and the copy is made.
        QFile f(shipped);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old_time, QFileDevice::FileModificationTime));
    }
    // Shipped files may be installed read-only; the user's copy must stay editable.
    QFile::setPermissions(shipped, QFileDevice::ReadOwner | QFileDevice::ReadGroup);

    const QString path = ap::data_path(QStringLiteral("procedure_presets.json"));
    EXPECT_EQ(path, real(data_.path()) + QStringLiteral("/procedure_presets.json"));
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_EQ(QFileInfo(path).lastModified(), old_time);
    EXPECT_TRUE(QFileInfo(path).isWritable());

    // The user's copy wins from now on.
    write_file(path, "{}");
    // Called only for its side effect: a second request must not copy the shipped file over the
    // changed one.
    ap::data_path(QStringLiteral("procedure_presets.json"));
    EXPECT_EQ(read_file(path), "{}");

    // Deleted: the shipped file comes back at the next request.
    QFile::remove(path);
    ap::data_path(QStringLiteral("procedure_presets.json"));
    EXPECT_EQ(read_file(path), bytes);
}

TEST_F(DefaultFiles, OnlyTheDefaultNamesAreCopied)
{
    // Both files are put in the resource folder, so that a missing copy below can only come from
    // the rule about names and not from a missing source.
    write_file(resources_ + QStringLiteral("/users.json"), "{}");
    write_file(resources_ + QStringLiteral("/security_config.json"), "{}");
    EXPECT_FALSE(QFileInfo::exists(ap::data_path(QStringLiteral("users.json"))));
    // The whole relative name has to match: the same file name below sub is an ordinary data file
    // and gets no default.
    EXPECT_FALSE(QFileInfo::exists(ap::data_path(QStringLiteral("sub/security_config.json"))));
    EXPECT_TRUE(QFileInfo::exists(ap::data_path(QStringLiteral("security_config.json"))));
}

TEST_F(DefaultFiles, MissingShippedFileIsAnError)
{
    const QString message = error_of([] { ap::data_path(QStringLiteral("security_config.json")); });
    EXPECT_TRUE(message.contains(QStringLiteral("security_config.json"))) << message.toStdString();
    // The path comes from data_ because ap::data_path() would throw again here. A failed copy must
    // not leave an empty file, which a later request would take for the user's own.
    EXPECT_FALSE(QFileInfo::exists(data_.file(QStringLiteral("security_config.json"))));
}

// The files the application ships: both defaults, copied into a fresh data directory, in the
// formats the security settings and the presets expect.
TEST(ShippedResources, DefaultsHaveTheirFormats)
{
    // With no override the real resource folder is used, so this test reads the files that are
    // shipped and not a fixture.
    EnvGuard env {{"TAVIMORA_RESOURCE_DIR", std::nullopt}};
    test::ScopedDataDir data;

    const QByteArray security = read_file(ap::data_path(QStringLiteral("security_config.json")));
    const auto config = nlohmann::ordered_json::parse(security.toStdString());
    // Nested braces become JSON objects here because every element is a pair that begins with a
    // string.
    const nlohmann::ordered_json expected = {
        {"version", "1.0"},
        {"security",
         {{"require_password", false},
          {"encrypt_patient_data", true},
          {"encrypt_videos", false},
          {"session_timeout_minutes", 15},
          {"enable_audit_logging", true},
          {"auto_lock_on_idle", true},
          {"minimum_password_length", 12},
          {"require_password_complexity", true}}},
        {"data_retention",
         {{"auto_delete_after_days", 2555},
          {"warn_before_deletion", true},
          {"warn_days_before", 30}}},
        {"privacy",
         {{"anonymize_by_default", false},
          {"remove_metadata_from_videos", true},
          {"prompt_for_anonymization", true}}},
        {"audit",
         {{"log_file", "audit_log.csv"},
          {"log_access_events", true},
          {"log_modification_events", true},
          {"log_export_events", true},
          {"log_deletion_events", true},
          {"retention_days", 2555}}},
        {"backup",
         {{"encrypt_backups", true},
          {"auto_backup_enabled", false},
          {"backup_directory", "encrypted_backups"}}},
    };
    EXPECT_EQ(config, expected); // ordered_json: key order counts too
    // The file must be byte for byte what dump(2) writes: two spaces of indentation and no line
    // break at the end. An edit by hand that only changes the layout fails here.
    EXPECT_EQ(security.toStdString(), expected.dump(2));

    const QByteArray presets_bytes
        = read_file(ap::data_path(QStringLiteral("procedure_presets.json")));
    EXPECT_FALSE(presets_bytes.contains('\r'));
    EXPECT_TRUE(std::all_of(presets_bytes.begin(), presets_bytes.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    const auto presets = nlohmann::ordered_json::parse(presets_bytes.toStdString());
    ASSERT_TRUE(presets.is_object());
    ASSERT_FALSE(presets.empty());
    for (const auto &[name, preset] : presets.items()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(preset.is_object());
        // at() throws when a key is missing, which fails the test, so base_steps and modifier are
        // required in every preset.
        ASSERT_TRUE(preset.at("base_steps").is_array());
        EXPECT_FALSE(preset.at("base_steps").empty());
        for (const auto &step : preset.at("base_steps"))
            EXPECT_TRUE(step.is_string());
        EXPECT_TRUE(preset.at("modifier").is_string());
        // optional_modifiers may be left out: value() then gives an empty array and the loop does
        // not run. Where it is present, each entry needs all three keys.
        for (const auto &opt :
             preset.value("optional_modifiers", nlohmann::ordered_json::array())) {
            EXPECT_TRUE(opt.at("label").is_string());
            EXPECT_TRUE(opt.at("suffix").is_string());
            EXPECT_TRUE(opt.at("insert_steps").is_array());
        }
    }
    EXPECT_EQ(presets.at("Standard Cataract").at("modifier"), "");
    EXPECT_EQ(presets.at("Standard Cataract").at("base_steps"),
              nlohmann::ordered_json({"Main wound", "Rhexis", "Hydro", "Cracks", "Phaco", "Cortex",
                                      "IOL", "Visco", "Hydrate/Check wounds"}));

    for (const char *icon : {"tavimoralogo.png", "tavimoralogo.ico"})
        EXPECT_TRUE(QFileInfo(ap::resource_path(QString::fromUtf8(icon))).isFile()) << icon;
}

// ---------------------------------------------------------------------------------------
// The case-totals folder and the migration of old case tables

TEST(TotalsDir, MovesEveryOldCaseTable)
{
    test::ScopedDataDir data;
    const QString root = real(data.path());
    const QStringList tables {QStringLiteral("all_cases.csv"), QStringLiteral("all_cases_CC.csv"),
                              QStringLiteral("all_cases_CCR.csv.enc")};
    // Names that come close to a case table but are not one; they must stay where they are.
    const QStringList others {QStringLiteral("all_cases.csv.bak"),
                              QStringLiteral("all_cases.csv.encx"), QStringLiteral("cases.csv"),
                              QStringLiteral("audit_log.csv")};
    // Each file holds its own name, so the checks below notice content that ended up under another
    // name as well as a file that is missing.
    for (const QString &name : tables + others)
        write_file(root + QLatin1Char('/') + name, name.toUtf8());

    const QString totals = ap::totals_dir();
    EXPECT_EQ(totals, root + QStringLiteral("/Total_Cases"));
    for (const QString &name : tables)
        EXPECT_EQ(read_file(totals + QLatin1Char('/') + name), name.toUtf8());
    QStringList moved = tables;
    moved.sort();
    EXPECT_EQ(entries(totals), moved);
    // The old folder must now hold exactly the other files and the new totals folder. Comparing
    // the full list also finds tables that were copied instead of moved.
    QStringList remaining = others;
    remaining << QStringLiteral("Total_Cases");
    remaining.sort();
    EXPECT_EQ(entries(root), remaining);

    // A table dropped in later moves at the next case-table request.
    write_file(root + QStringLiteral("/all_cases_PPV.csv.enc"), "token");
    // The request names all_cases.csv, but it has to move the PPV table too: the search for old
    // tables covers all of them, not just the one asked for.
    EXPECT_EQ(ap::data_path(QStringLiteral("all_cases.csv")),
              totals + QStringLiteral("/all_cases.csv"));
    EXPECT_EQ(read_file(totals + QStringLiteral("/all_cases_PPV.csv.enc")), "token");
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/all_cases_PPV.csv.enc")));
}

TEST(TotalsDir, RefusalsMoveNothing)
{
    QTemporaryDir outside;
    const QString outside_file = outside.path() + QStringLiteral("/elsewhere.csv");
    write_file(outside_file, "x");

    struct Case
    {
        const char *what;
        std::function<void(const QString &root)> arrange;
        QString message;
    };
    // Every case adds one obstacle to the same two old tables. All checks have to be finished
    // before the first file is moved; otherwise all_cases.csv would already be gone when the
    // obstacle is found.
    const Case cases[] = {
        {"duplicate",
         [](const QString &root) {
             QDir(root).mkdir(QStringLiteral("Total_Cases"));
             write_file(root + QStringLiteral("/Total_Cases/all_cases_CC.csv.enc"), "new");
         },
         DUPLICATE_MESSAGE},
        {"old table is a link",
         [&](const QString &root) {
             make_link(outside_file, root + QStringLiteral("/all_cases_L.csv"));
         },
         MIGRATION_LINK_MESSAGE},
        {"destination is a dangling link",
         [&](const QString &root) {
             QDir(root).mkdir(QStringLiteral("Total_Cases"));
             // A plain test for existence follows the link and reports nothing there, because the
             // target is missing. The destination therefore has to be examined as a link itself.
             make_link(outside.path() + QStringLiteral("/missing"),
                       root + QStringLiteral("/Total_Cases/all_cases_CC.csv.enc"));
         },
         MIGRATION_LINK_MESSAGE},
        {"folder is a link",
         [&](const QString &root) {
             // Moving the tables here would carry them out of the data directory. The check after
             // the loop verifies that the outside folder still holds only its own file.
             make_link(outside.path(), root + QStringLiteral("/Total_Cases"));
         },
         QStringLiteral("Case totals folder must not be a symbolic link.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedDataDir data;
        const QString root = real(data.path());
        // "all_cases.csv" sorts before the offending entry: it must stay put as well.
        write_file(root + QStringLiteral("/all_cases.csv"), "old");
        write_file(root + QStringLiteral("/all_cases_CC.csv.enc"), "old CC");
        c.arrange(root);
        QStringList before = entries(root);
        if (!before.contains(QStringLiteral("Total_Cases"))) {
            before.append(QStringLiteral("Total_Cases")); // made before the checks
            before.sort();
        }
        // When the folder does not exist yet the list is empty, which is also what the newly made
        // folder must show after the refusal.
        const QStringList totals_before = entries(root + QStringLiteral("/Total_Cases"));

        EXPECT_EQ(error_of([] { ap::totals_dir(); }), c.message);
        // The second call meets the same state as the first, so it has to give the same message: a
        // refusal must not half repair anything.
        EXPECT_EQ(error_of([] { ap::data_path(QStringLiteral("all_cases.csv")); }), c.message);
        EXPECT_EQ(entries(root), before);
        EXPECT_EQ(entries(root + QStringLiteral("/Total_Cases")), totals_before);
        EXPECT_EQ(read_file(root + QStringLiteral("/all_cases.csv")), "old");
        // Paths that are no case tables are still given.
        EXPECT_EQ(ap::data_path(QStringLiteral("users.json")),
                  root + QStringLiteral("/users.json"));
    }
    EXPECT_EQ(entries(outside.path()), QStringList {QStringLiteral("elsewhere.csv")});
}

// ---------------------------------------------------------------------------------------
// The resource folder

TEST(ResourcePath, FindsTheFolderInOrder)
{
    const QString source_dir = QStringLiteral(TVM_SOURCE_RESOURCE_DIR);
    {
        // The folder need not exist: the override is taken as given, and resource_path() joins the
        // name without looking for the file.
        EnvGuard env {{"TAVIMORA_RESOURCE_DIR", QStringLiteral("/opt/res")}};
        EXPECT_EQ(ap::resource_path(QStringLiteral("nothing_here.png")),
                  QStringLiteral("/opt/res/nothing_here.png"));
    }
    EnvGuard env {{"TAVIMORA_RESOURCE_DIR", std::nullopt}};
    EXPECT_EQ(ap::resource_dir(), source_dir);
    EXPECT_EQ(ap::resource_path(QStringLiteral("missing.ico")),
              source_dir + QStringLiteral("/missing.ico"));

    // An installed layout beside the executable wins over the source tree.
    QTemporaryDir prefix;
    QDir(prefix.path()).mkpath(QStringLiteral("bin"));
    // With bin alone there is no installed layout, so the source tree is used. Once share/tavimora
    // exists next to bin, the same call has to return that folder instead.
    EXPECT_EQ(ap::resource_dir_for(prefix.filePath(QStringLiteral("bin"))), source_dir);
    QDir(prefix.path()).mkpath(QStringLiteral("share/tavimora"));
    EXPECT_EQ(ap::resource_dir_for(prefix.filePath(QStringLiteral("bin"))),
              prefix.filePath(QStringLiteral("share/tavimora")));
    EXPECT_EQ(ap::resource_dir_for(QString()), source_dir);
}

} // namespace
} // namespace tvm

#ifndef Q_OS_WIN
namespace tvm {
namespace {

// Returns -1 when the path cannot be read, which equals no real mode, so a missing folder fails
// the comparison. The mask drops the file type and keeps the permission bits with setuid, setgid
// and sticky. Links are followed.
int mode_of(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// A umask as permissive as most desktop sessions have, for the lifetime of the object.
class UsualUmask final
{
public:
    // umask() sets the new mask and returns the old one, which is kept for the destructor. With
    // 022 a folder made in the usual way gets 0777 less 022, that is 0755, so a mode of 0700 in
    // the tests shows that it was set on purpose.
    UsualUmask()
        : previous_(::umask(022))
    { }
    // The mask belongs to the whole process; without this, later tests would create their files
    // with it.
    ~UsualUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

} // namespace

// Folder names in the data directory name patients (case folders), its files hold their data:
// none of it is for other users of the machine.
TEST(Permissions, TheDataDirectoryItsFoldersAndItsDefaultsAreOwnerOnly)
{
    const UsualUmask umask_022;
    QTemporaryDir base, res;
    // This folder does not exist yet, so initialize_storage() creates it together with the data
    // directory, and the two must end up with different modes.
    const QString parent = real(base.path()) + QStringLiteral("/share");
    const QString dir = parent + QStringLiteral("/Tavimora");
    write_file(res.filePath(QStringLiteral("security_config.json")), "{}");
    QFile::setPermissions(res.filePath(QStringLiteral("security_config.json")),
                          QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    EnvGuard env {{"TAVIMORA_DATA_DIR", dir}, {"TAVIMORA_RESOURCE_DIR", real(res.path())}};

    EXPECT_EQ(ap::initialize_storage(), dir);
    EXPECT_EQ(mode_of(dir), 0700);
    EXPECT_EQ(mode_of(parent), 0755); // folders above the data directory are not ours to close
    ap::data_path(QStringLiteral("Surgery_Analyses/[CC] 2025-03-01 4711 [OD]/case.casedata"));
    EXPECT_EQ(mode_of(dir + QStringLiteral("/Surgery_Analyses")), 0700);
    EXPECT_EQ(mode_of(dir + QStringLiteral("/Surgery_Analyses/[CC] 2025-03-01 4711 [OD]")), 0700);
    EXPECT_EQ(mode_of(ap::totals_dir()), 0700);
    // The shipped file is readable by everyone and writable by no one; its copy must take neither
    // from it and end up with read and write for the owner alone.
    EXPECT_EQ(mode_of(ap::data_path(QStringLiteral("security_config.json"))), 0600);
}

TEST(Permissions, AnOpenDataDirectoryFromAnEarlierVersionIsClosedButNeverTheHomeFolder)
{
    const UsualUmask umask_022;
    QTemporaryDir base;
    const QString dir = real(base.path()) + QStringLiteral("/Tavimora");
    ASSERT_TRUE(QDir().mkpath(dir));
    // Confirms the starting point: if the folder were already closed, the check after
    // initialize_storage() would prove nothing.
    ASSERT_EQ(mode_of(dir), 0755);
    {
        EnvGuard env {{"TAVIMORA_DATA_DIR", dir}};
        ap::initialize_storage();
        EXPECT_EQ(mode_of(dir), 0700);
    }
    const QString home = real(base.path()) + QStringLiteral("/home");
    ASSERT_TRUE(QDir().mkpath(home));
    // HOME and the data directory are the same folder here, the one situation in which the mode
    // has to stay as it is. Closing it could cut off other programs that rely on access to the
    // home folder.
    EnvGuard env {{"HOME", home}, {"TAVIMORA_DATA_DIR", home}};
    ap::initialize_storage();
    EXPECT_EQ(mode_of(home), 0755);
}

// The data directory's mode, as found at start: the home folder used as the data directory is
// never closed by the program, so any write permission for others is refused with a message
// that says what to do; a folder of its own is closed to its owner instead.
TEST(Permissions, DataDirectoryModesAreRefusedOrClosedAsTheyAllowOthers)
{
    struct Case
    {
        mode_t mode;
        bool home_refused;
    };
    // Write permission decides, for the group as well as for others: 0720 is refused although the
    // group cannot even read, while 0755 lets everyone read and is accepted. The flag applies only
    // where the folder is also HOME.
    const Case cases[] = {
        {0770, true}, {0707, true}, {0720, true}, {0755, false}, {0700, false},
    };
    const UsualUmask umask_022;
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::number(c.mode, 8).toStdString());
        QTemporaryDir base;
        const QString dir = real(base.path()) + QStringLiteral("/Tavimora");
        ASSERT_TRUE(QDir().mkpath(dir));
        {
            // chmod() sets the mode exactly, whereas a mode given at creation would be reduced by
            // the umask and 0770 would become 0750.
            ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), c.mode), 0);
            EnvGuard env {{"HOME", dir}, {"TAVIMORA_DATA_DIR", dir}};
            const QString message = error_of([] { ap::initialize_storage(); });
            if (c.home_refused) {
                EXPECT_TRUE(message.contains(QStringLiteral("can be changed by other users")))
                    << message.toStdString();
                EXPECT_TRUE(message.contains(QStringLiteral("chmod go-w")))
                    << message.toStdString();
                EXPECT_TRUE(message.contains(dir)) << message.toStdString();
            } else {
                EXPECT_EQ(message, QString());
            }
            EXPECT_EQ(mode_of(dir), int(c.mode)); // never changed
        }
        {
            // Sets the mode again so that the second half starts from the case's own value
            // whatever the first half did. HOME is no longer this folder, so each mode in the
            // table must be accepted and closed to 0700.
            ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), c.mode), 0);
            EnvGuard env {{"TAVIMORA_DATA_DIR", dir}};
            EXPECT_EQ(error_of([] { ap::initialize_storage(); }), QString());
            EXPECT_EQ(mode_of(dir), 0700);
        }
    }
}

// A data directory that another user owns, or that others may write to, is refused with a
// message that says so; nothing is created in it.
TEST(Permissions, ADataDirectoryOfAnotherUserOrOpenToWritingIsRefused)
{
    // The rest of the test runs as user 0, which is why the folder can be given away and later
    // taken back.
    if (::getuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    QTemporaryDir base;
    const QString dir = real(base.path()) + QStringLiteral("/Tavimora");
    ASSERT_TRUE(QDir().mkpath(dir));
    EnvGuard env {{"TAVIMORA_DATA_DIR", dir}};

    ASSERT_EQ(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
    QString message = error_of([] { ap::initialize_storage(); });
    EXPECT_TRUE(message.contains(QStringLiteral("belongs to another user")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(dir)) << message.toStdString();
    // The refusal must not depend on initialize_storage() having been called: a plain request for
    // a default file meets the same check and copies nothing.
    message = error_of([] { ap::data_path(QStringLiteral("security_config.json")); });
    EXPECT_TRUE(message.contains(QStringLiteral("belongs to another user")))
        << message.toStdString();
    EXPECT_TRUE(QDir(dir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    // Its owner's own home folder is never closed by the program, so its write permission for
    // others is refused instead.
    ASSERT_EQ(::chown(QFile::encodeName(dir).constData(), 0, 0), 0);
    // Joins the guard above, which is still in force, so HOME and the data directory now name the
    // same folder.
    EnvGuard home {{"HOME", dir}};
    // The flags add up to 0707, a mode that the table in the previous test also expects to be
    // refused for a home folder.
    ASSERT_TRUE(QFile::setPermissions(dir,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                          | QFileDevice::WriteOther | QFileDevice::ExeOther));
    message = error_of([] { ap::initialize_storage(); });
    EXPECT_TRUE(message.contains(QStringLiteral("can be changed by other users")))
        << message.toStdString();
    EXPECT_TRUE(QDir(dir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

} // namespace tvm
#endif
