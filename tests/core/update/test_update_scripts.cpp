/*
 * These tests generate the update scripts for Linux, macOS and Windows, check their text, and run
 * the Linux and macOS ones with bash on installations in temporary folders. On the Linux path
 * AppUpdater writes the script and a state file; the fixture catches the start and quit calls,
 * then runs the caught script itself and waits for it to end. Results are judged by comparing
 * snapshots of the installation and by reading the state file or the script's output. The Windows
 * script is compared as text only. A test that changes the installation must do so before apply
 * and retake before_ if it compares against it.
 */
#include "base/error.h"
#include "core/update/app_updater.h"
#include "core/update/update_scripts.h"
#include "fake_install.h"
#include "local_http_server.h"
#include "qt_printers.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <vector>

#include <unistd.h>

using namespace tvm;

namespace {

using test::put_file;
using test::snapshot;

void put(const QString &path, const QByteArray &bytes)
{
    put_file(path, bytes);
}

void write_executable(const QString &path, const QByteArray &text)
{
    put_file(path, text, true);
}

// Gives true only for a program that started, ended by itself within 30 seconds and returned 0. A
// program that cannot be found gives false too, because waitForFinished fails when nothing is
// running. An empty dir keeps the test's own working folder.
bool run_tool(const QString &program, const QStringList &args, const QString &dir = {})
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// What a finished script left behind: its exit code, and standard output and standard error
// together as one text, which the tests print when an expectation on the code fails.
struct ScriptRun
{
    int exit_code = -1;
    QString output;
};

ScriptRun run_script(const QString &program, const QStringList &args,
                     const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // A timeout is recorded as a test failure but does not stop the function, so the caller still
    // gets a ScriptRun, with whatever output had arrived.
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

// The id of a process that has ended: the apply script finds nothing to wait for.
qint64 ended_pid()
{
    QProcess p;
    p.start("true", {});
    p.waitForFinished(30000);
    return p.processId() > 0 ? p.processId() : 999999;
}

// A self-contained installation in a folder it shares with other programs' files (as ~/.local
// or /usr/local would be), and a new build of it, as the apply script finds them.
class LinuxApplyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Quotes, "$" and spaces in the path reach the script as they are.
        shared_ = root_.filePath("home/Ann $HOME 'x' `id`/.local");
        // retired.json belongs to the old version and is not in the default list of make_archive,
        // so a successful update has to delete it. The returned path is what options() later hands
        // to the updater as the running program.
        executable_ = test::make_self_contained_install(
            shared_,
            {{"bin/tavimora", "#!/bin/bash\necho old\n"},
             {"bin/tavimora-data", "old tool"},
             {"share/tavimora/presets.json", "old presets"},
             {"share/tavimora/retired.json", "only in the old version"}});
        // Other programs' files beside and among Tavimora's.
        for (const char *name :
             {"bin/other-tool", "share/applications/other.desktop", "share/tavimora-notes.txt",
              "share/tavimora/user-added.txt", "lib/libother.so"})
            put(shared_ + "/" + name, QByteArray("foreign: ") + name);
        // Taken last, so that it holds both the program's files and the foreign ones. Anything a
        // test adds to the folder afterwards is missing here until the snapshot is taken again.
        before_ = snapshot(shared_);
    }

    // The files that are not Tavimora's, as they are now.
    QMap<QString, QByteArray> foreign() const
    {
        // Foreign files are recognised by their content, not their path. One that the update
        // overwrote or deleted therefore drops out of the result, and the comparison with an
        // earlier call fails.
        QMap<QString, QByteArray> files = snapshot(shared_);
        // erase() returns the iterator after the removed entry, so the loop steps forward by
        // itself only when an entry is kept.
        for (auto it = files.begin(); it != files.end();)
            it = it.value().startsWith("foreign: ") ? std::next(it) : files.erase(it);
        return files;
    }

    // tavimora-1.0.10/ with the new files, its manifest (listing `manifest` when given) and
    // a file it does not list, as a gzip-compressed tar archive in the staging folder.
    QString make_archive(const QStringList &manifest = {})
    {
        // The archive holds this one top folder, named after the new version, and the
        // installation's layout begins below it.
        const QString top = root_.filePath("build/tavimora-1.0.10");
        // The new program says that it was started, beside itself.
        write_executable(top + "/bin/tavimora",
                         "#!/bin/bash\necho started > \"$(dirname \"$0\")/started.txt\"\n");
        put(top + "/bin/tavimora-data", "new tool");
        put(top + "/share/tavimora/presets.json", "new presets");
        // Random bytes hardly compress, so nearly all of the archive is this file. Cutting the
        // archive to six tenths of its size is then sure to lose part of it.
        put(top + "/share/tavimora/plugins/new.so", test::random_bytes(512 * 1024));
        put(top + "/unlisted.txt", "not in the manifest");
        const QStringList listed = manifest.isEmpty()
            ? QStringList {"bin/tavimora", "bin/tavimora-data", "share/tavimora/presets.json",
                           "share/tavimora/plugins/new.so"}
            : manifest;
        // Listed files that do not exist yet are created, so that a test can name any path. Names
        // with "absent" are skipped to give an archive that lacks a listed file, and names with
        // ".." are skipped because they would be written outside the top folder.
        for (const QString &entry : listed)
            if (!QFileInfo::exists(top + "/" + entry) && !entry.contains("absent")
                && !entry.contains(".."))
                put(top + "/" + entry, "new: " + entry.toUtf8());
        // The "# new" line tells this manifest from the installed one, which lets a test see that
        // the update replaced the manifest as well.
        put(top + "/" + test::MANIFEST_ENTRY, "# new\n" + listed.join('\n').toUtf8() + "\n");
        const QString archive = staging() + "/tavimora-1.0.10-linux.tar.gz";
        QDir().mkpath(staging());
        EXPECT_TRUE(
            run_tool("tar", {"-czf", archive, "-C", root_.filePath("build"), "tavimora-1.0.10"}));
        return archive;
    }

    QString staging() const { return root_.filePath("staging"); }
    QString state() const
    {
        return QString::fromUtf8(test::read_file(staging() + "/" + AppUpdater::APPLY_STATE_FILE));
    }

    // The returned callbacks hold this fixture, so an updater built from them must not outlive it.
    // start_detached starts nothing: it notes the command and returns true, which lets
    // apply_update go on to its quit call.
    UpdaterOptions options()
    {
        UpdaterOptions options;
        options.staging_dir = staging();
        options.executable = executable_;
        options.pid = ended_pid();
        options.start_detached = [this](const QString &p, const QStringList &a, const QString &d) {
            program_ = p;
            args_ = a;
            EXPECT_EQ(d, staging());
            return true;
        };
        options.quit = [this] {
            ++quits_;
        };
        return options;
    }

    // apply_update with the start and the quit caught; the caught script is then run to its
    // end as the detached process would run it (by `wrapper` when given, e.g. as another user).
    ScriptRun apply(const QString &download, const QStringList &wrapper = {})
    {
        // The updater does its whole part here, before any script runs: it writes the script and
        // the state file, asks for the start and then for the quit. The expectations below check
        // that point in between.
        AppUpdater updater(options(), nullptr);
        updater.apply_update(download, "1.0.8", "1.0.10");
        // The counter adds up over calls, so a test that applies more than once must set quits_
        // back to 0 before each one.
        EXPECT_EQ(quits_, 1);
        EXPECT_EQ(program_, "/bin/bash");
        EXPECT_EQ(args_, QStringList {staging() + "/_update.sh"});
        EXPECT_TRUE(QFileInfo(args_.value(0)).permissions().testFlag(QFile::ExeOwner));
        // At this point the state names only the two versions. The script adds the result line
        // when it runs, so a state without one means an update whose outcome is not yet known.
        EXPECT_EQ(state(), "from=1.0.8\nto=1.0.10\n");
        if (wrapper.isEmpty())
            return run_script(program_, args_);
        // The other user reads the script and records its outcome, as the user who started
        // it would.
        QFile::setPermissions(args_.value(0),
                              QFile::permissions(args_.value(0)) | QFile::ReadOther);
        const QString state_file = staging() + "/" + AppUpdater::APPLY_STATE_FILE;
        QFile::setPermissions(state_file, QFile::permissions(state_file) | QFile::WriteOther);
        // The wrapper's first item is the program and the rest are its options, followed by the
        // caught command. For setpriv this gives: setpriv --reuid=65534 ... -- /bin/bash
        // <staging>/_update.sh.
        return run_script(wrapper.front(), wrapper.mid(1) + QStringList {program_} + args_);
    }

    // Removed with everything in it when the fixture ends. Each test has a fixture of its own, so
    // installations, staging folders and archives are not shared between tests.
    QTemporaryDir root_;
    QString shared_;
    // Read by options() at the time of each apply, so a test can point it at another installation
    // first.
    QString executable_;
    QMap<QString, QByteArray> before_;
    QString program_;
    QStringList args_;
    int quits_ = 0;
};

} // namespace

TEST_F(LinuxApplyTest, ReplacesOnlyItsOwnFilesAndStartsTheNewProgram)
{
    const QMap<QString, QByteArray> foreign_before = foreign();
    // Guards the comparison further down: if foreign() found nothing, two empty maps would be
    // equal and the test would prove nothing.
    ASSERT_EQ(foreign_before.size(), 5);
    const QString archive = make_archive();
    const ScriptRun run = apply(archive);
    EXPECT_EQ(run.exit_code, 0) << run.output.toStdString();

    EXPECT_EQ(foreign(), foreign_before);
    // Only the new program's text contains "started.txt"; the old one just prints "old".
    EXPECT_TRUE(test::read_file(executable_).contains("started.txt"));
    EXPECT_EQ(test::read_file(shared_ + "/bin/tavimora-data"), "new tool");
    EXPECT_EQ(test::read_file(shared_ + "/share/tavimora/presets.json"), "new presets");
    EXPECT_EQ(test::read_file(shared_ + "/share/tavimora/plugins/new.so").size(), 512 * 1024);
    EXPECT_FALSE(QFileInfo::exists(shared_ + "/share/tavimora/retired.json")); // not in 1.0.10
    EXPECT_FALSE(QFileInfo::exists(shared_ + "/unlisted.txt"));
    EXPECT_TRUE(test::read_file(shared_ + "/" + test::MANIFEST_ENTRY).startsWith("# new\n"));
    // The two lines from the updater stay as they were and the script's result follows them.
    EXPECT_EQ(state(), "from=1.0.8\nto=1.0.10\nresult=installed\n");
    // After a success the script clears the staging folder of the archive, of itself and of its
    // work folder.
    EXPECT_FALSE(QFileInfo::exists(archive));
    EXPECT_FALSE(QFileInfo::exists(staging() + "/_update.sh"));
    EXPECT_FALSE(QFileInfo::exists(staging() + "/apply"));
    // The new program runs apart from the script, so the script may end before started.txt is
    // written. Checking once would fail now and then; the wait polls until the file appears or the
    // time is up.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QFileInfo::exists(shared_ + "/bin/started.txt"); },
                        tvm::test::PATIENCE_MS));
}

// scripts/install-self-contained.sh run for real: "cmake --install" of a small stand-in
// project with the program's layout (the real one would need the whole program built) into a
// fresh prefix. The manifest it writes marks the copy as self-contained, lists exactly what
// was installed, and an update then replaces those files and no others.
TEST_F(LinuxApplyTest, TheInstallScriptMarksItsCopyAndAnUpdateKeepsToItsFiles)
{
    const QString project = root_.filePath("standin");
    // The project is declared with NONE, so no compiler is needed. CMAKE_INSTALL_LIBDIR is set
    // before GNUInstallDirs is included because that module works out its default from the target
    // architecture, which is unknown without a language.
    put(project + "/CMakeLists.txt",
        "cmake_minimum_required(VERSION 3.16)\n"
        "project(tavimora_standin NONE)\n"
        "set(CMAKE_INSTALL_LIBDIR lib)\n"
        "include(GNUInstallDirs)\n"
        "install(PROGRAMS tavimora tavimora-data DESTINATION ${CMAKE_INSTALL_BINDIR})\n"
        "install(FILES procedure_presets.json security_config.json\n"
        "        DESTINATION ${CMAKE_INSTALL_DATADIR}/tavimora)\n"
        "install(FILES tavimora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)\n");
    write_executable(project + "/tavimora", "#!/bin/bash\necho installed\n");
    write_executable(project + "/tavimora-data", "installed tool");
    for (const char *name : {"procedure_presets.json", "security_config.json", "tavimora.desktop"})
        put(project + "/" + name, QByteArray("installed ") + name);
    const QString build = root_.filePath("standin-build");
    // Configuring is enough: the project has no targets to build, only existing files to install,
    // and the build folder already holds the install rules.
    ASSERT_TRUE(run_tool("cmake", {"-S", project, "-B", build}));

    // The space in the folder name checks that the path stays one word in the install script and
    // later in the update script.
    const QString prefix = root_.filePath("opt/Tavimora 1");
    const ScriptRun installed = run_script(
        "/bin/bash",
        {QStringLiteral(TVM_SOURCE_DIR "/scripts/install-self-contained.sh"), prefix, build});
    ASSERT_EQ(installed.exit_code, 0) << installed.output.toStdString();

    const QStringList expected
        = {"bin/tavimora", "bin/tavimora-data", "share/applications/tavimora.desktop",
           "share/tavimora/procedure_presets.json", "share/tavimora/security_config.json"};
    const QByteArray manifest = test::read_file(prefix + "/" + test::MANIFEST_ENTRY);
    ASSERT_FALSE(manifest.isEmpty());
    const std::optional<QStringList> listed = parse_install_manifest(manifest);
    ASSERT_TRUE(listed);
    // The order of lines in the manifest is not part of what is tested, so the list is sorted
    // before the comparison. The list from the disk needs no sorting, since the keys of a QMap
    // come in order.
    QStringList sorted = *listed;
    sorted.sort();
    EXPECT_EQ(sorted, expected);
    // Every file below the prefix is listed, the manifest aside.
    QStringList on_disk = snapshot(prefix).keys();
    on_disk.removeAll(test::MANIFEST_ENTRY);
    EXPECT_EQ(on_disk, expected);

    // From here on the fixture works on this copy instead of the one from SetUp, because options()
    // passes this path to the updater.
    executable_ = prefix + "/bin/tavimora";
    const InstallInfo info = detect_install(executable_);
    EXPECT_EQ(info.kind, InstallKind::SelfContained);
    EXPECT_EQ(info.root, prefix);
    EXPECT_EQ(info.manifest, test::MANIFEST_ENTRY);
    EXPECT_EQ(info.executable_entry, "bin/tavimora");

    // Files of others put there after the install; the update leaves them as they are.
    for (const char *name : {"bin/other-tool", "share/tavimora/user-added.txt"})
        put(prefix + "/" + name, QByteArray("foreign: ") + name);
    const QString archive = make_archive();
    const ScriptRun run = apply(archive);
    EXPECT_EQ(run.exit_code, 0) << run.output.toStdString();
    QMap<QString, QByteArray> after = snapshot(prefix);
    after.remove("bin/started.txt"); // the new program, started by the script, may be there
    // The two installed JSON files and tavimora.desktop are gone: the old manifest lists them and
    // the new one does not. The foreign files appear in neither list and stay. The expected names
    // must be in sorted order to match the map's keys.
    EXPECT_EQ(after.keys(),
              (QStringList {"bin/other-tool", "bin/tavimora", "bin/tavimora-data",
                            test::MANIFEST_ENTRY, "share/tavimora/plugins/new.so",
                            "share/tavimora/presets.json", "share/tavimora/user-added.txt"}));
    EXPECT_EQ(after.value("bin/other-tool"), "foreign: bin/other-tool");
    EXPECT_EQ(after.value("share/tavimora/user-added.txt"),
              "foreign: share/tavimora/user-added.txt");
    EXPECT_EQ(after.value("bin/tavimora-data"), "new tool");
    EXPECT_TRUE(after.value("bin/tavimora").contains("started.txt"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(prefix + "/bin/started.txt"); },
                                tvm::test::PATIENCE_MS));
}

TEST_F(LinuxApplyTest, AFailedUpdateLeavesEveryFileAsItWas)
{
    struct Case
    {
        const char *name;
        // A function rather than a ready path, because every archive is written to the same file
        // and some cases also change the installation. Preparing them all in advance would leave
        // only the last one.
        std::function<QString()> prepare; // gives the archive
        const char *message; // in the reported failure
    };
    const std::vector<Case> cases = {
        {"archive cut short",
         [&] {
             const QString archive = make_archive();
             const QByteArray whole = test::read_file(archive);
             put(archive, whole.left(whole.size() * 6 / 10));
             return archive;
         },
         "the archive could not be unpacked; nothing was changed."},
        {"new file would overwrite another program's file",
         [&] {
             // make_archive creates bin/other-tool in the archive. The installation has a file of
             // that name too, but its manifest does not list it, so the script must refuse instead
             // of replacing it.
             return make_archive({"bin/tavimora", "bin/other-tool"});
         },
         "/bin/other-tool is not a file of this installation and would be overwritten"},
        {"listed file missing from the archive",
         [&] {
             // The name contains "absent", so make_archive lists the file without creating it.
             return make_archive({"bin/tavimora", "share/tavimora/absent.json"});
         },
         "the archive lacks share/tavimora/absent.json; nothing was changed."},
        {"manifest climbing out of the folder",
         [&] {
             // One bad entry rejects the whole list; bin/tavimora, which is fine by itself, is not
             // installed either.
             return make_archive({"bin/tavimora", "../escape"});
         },
         "the archive holds no valid list of its files; nothing was changed."},
        {"failure halfway, after files were replaced",
         [&] {
             // A foreign file where the new version needs a folder: the program files before
             // it in the list are already replaced when this one fails.
             put(shared_ + "/share/tavimora/plugins", "foreign: a file, not a folder");
             // The folder has just been changed, so the snapshot to return to must be taken again.
             // This case comes last because its foreign file stays in the way for any later
             // update, and because the check after the loop reads the state it leaves.
             before_ = snapshot(shared_);
             return make_archive();
         },
         "could not write"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        quits_ = 0;
        const QString archive = c.prepare();
        // Read after prepare, which may have replaced before_.
        const QMap<QString, QByteArray> was = before_;
        const ScriptRun run = apply(archive);
        EXPECT_EQ(run.exit_code, 1) << run.output.toStdString();
        // Contents are compared as well as names, so a file that was replaced and not put back
        // shows up here.
        EXPECT_EQ(snapshot(shared_), was);
        EXPECT_TRUE(state().startsWith("from=1.0.8\nto=1.0.10\nresult=failed\nmessage="));
        EXPECT_TRUE(state().contains(c.message)) << state().toStdString();
        EXPECT_FALSE(QFileInfo::exists(staging() + "/apply"));
        EXPECT_FALSE(QFileInfo::exists(shared_ + "/bin/started.txt"));
        // tar packs the whole build folder, so files made for this case would otherwise end up in
        // the next archive, listed or not.
        QDir(root_.filePath("build")).removeRecursively();
    }
    // The halfway failure undid what it had done.
    EXPECT_TRUE(state().contains("the previous version was restored.")) << state().toStdString();
}

TEST_F(LinuxApplyTest, AUserWhoCannotWriteTheFolderChangesNothing)
{
    // Root may write anywhere: the script then runs as "nobody" (setpriv, from util-linux).
    // Without root the folder itself is made read-only for this user.
    QStringList wrapper;
    // Built before any permission changes, so that these affect only the script's run.
    const QString archive = make_archive();
    if (geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable("setpriv");
        ASSERT_FALSE(setpriv.isEmpty()) << "setpriv is not installed";
        // The user and group become 65534 and the supplementary groups are dropped, since a group
        // kept from root might still grant access. The "--" ends setpriv's own options, so the
        // command after it is taken as it is.
        wrapper = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        // "nobody" may read the installation and use the staging folder, nothing more.
        for (QString dir = staging(); dir.startsWith(root_.path()); dir = QFileInfo(dir).path())
            QFile::setPermissions(dir,
                                  QFile::permissions(dir) | QFile::ReadOther | QFile::ExeOther);
        // Reaching a file needs search permission on every folder above it, and the temporary
        // folder is open to its owner only. The loop therefore climbs from the installation to the
        // temporary folder and stops once the path no longer starts with it.
        for (QString dir = shared_; dir.startsWith(root_.path()); dir = QFileInfo(dir).path())
            QFile::setPermissions(dir,
                                  QFile::permissions(dir) | QFile::ReadOther | QFile::ExeOther);
        // Write permission here lets the script create its work folder and delete files in
        // staging. The installation gets none, so only the replacing itself can fail.
        QFile::setPermissions(staging(), QFile::permissions(staging()) | QFile::WriteOther);
        QFile::setPermissions(archive, QFile::permissions(archive) | QFile::ReadOther);
    } else {
        // The folders are collected first and changed afterwards. Without write permission on a
        // folder, its entries cannot be created, renamed or deleted, even by the owner.
        QDirIterator it(shared_, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        QStringList dirs {shared_};
        while (it.hasNext())
            dirs << it.next();
        for (const QString &dir : dirs)
            QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner);
    }
    const ScriptRun run = apply(archive, wrapper);
    EXPECT_EQ(run.exit_code, 1) << run.output.toStdString();
    EXPECT_EQ(snapshot(shared_), before_);
    // Write permission is given back so that the temporary folder can be removed at the end. The
    // top folder comes first, then those below it. As root nothing was made read-only, so there is
    // nothing to undo.
    if (geteuid() != 0) {
        QDirIterator it(shared_, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        QFile::setPermissions(shared_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        while (it.hasNext())
            QFile::setPermissions(it.next(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The failure still reaches the state file, because staging stays writable in both branches.
    // That is how it can be reported later.
    EXPECT_TRUE(state().contains("result=failed\nmessage=could not write"))
        << state().toStdString();
    EXPECT_TRUE(state().contains("the previous version was restored.")) << state().toStdString();
}

// Three refusals in a row share one staging folder: a missing archive, a script that does not
// start, and a copy without a manifest. Each must throw, and none may lead to the quit callback.
TEST(UpdateScripts, ApplyIsRefusedBeforeAnythingRuns)
{
    QTemporaryDir root;
    UpdaterOptions options;
    options.staging_dir = root.filePath("staging");
    options.executable
        = test::make_self_contained_install(root.filePath("opt/tavimora"), {{"bin/tavimora", "x"}});
    bool started = false;
    bool quit = false;
    options.start_detached = [&](const QString &, const QStringList &, const QString &) {
        // Notes the call and returns true in one step. Copies of options keep the reference to the
        // same flag, so the check at the end covers the first and the last updater together.
        return started = true;
    };
    options.quit = [&] {
        quit = true;
    };
    AppUpdater updater(options, nullptr);
    // There is no such archive, so the call must throw before it reaches the start callback.
    EXPECT_THROW(updater.apply_update(root.filePath("staging/none.tar.gz"), "1.0.8", "1.0.9"),
                 Error);

    // A script that cannot be started: no quit, no record of a pending update.
    put(root.filePath("staging/t.tar.gz"), "x");
    // Only the start callback is replaced. The copy keeps the quit callback, so a quit after the
    // failed start would still set the flag.
    UpdaterOptions failing = options;
    failing.start_detached = [](const QString &, const QStringList &, const QString &) {
        return false;
    };
    AppUpdater cannot_start(failing, nullptr);
    EXPECT_THROW(cannot_start.apply_update(root.filePath("staging/t.tar.gz"), "1.0.8", "1.0.9"),
                 Error);
    EXPECT_FALSE(QFileInfo::exists(root.filePath("staging/update_state.txt")));

    // A copy without a manifest (a package in /usr/bin, a build folder) never replaces itself.
    UpdaterOptions managed = options;
    managed.executable = root.filePath("usr/bin/tavimora");
    write_executable(managed.executable, "x");
    AppUpdater package(managed, nullptr);
    EXPECT_FALSE(package.can_update_itself());
    // Clears away any script from the attempt before, so that the check after the throw speaks for
    // this refusal alone.
    QFile::remove(root.filePath("staging/_update.sh"));
    EXPECT_THROW(package.apply_update(root.filePath("staging/t.tar.gz"), "1.0.8", "1.0.9"), Error);
    EXPECT_FALSE(QFileInfo::exists(root.filePath("staging/_update.sh")));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("staging/update_state.txt")));
    EXPECT_FALSE(started);
    EXPECT_FALSE(quit);
}

TEST(UpdateScripts, WindowsScriptCopiesOverTheExecutable)
{
    // The target system is an argument, so this script can be generated and compared on any
    // platform. Paths go in with forward slashes and must come out with backslashes.
    const UpdateScript script = make_update_script(
        UpdateSystem::Windows,
        {.downloaded = "C:/Users/Ann 100%/AppData/Local/Tavimora/updates/Tavimora.exe",
         .executable = "C:/Program Files/Tavimora (x64)/Tavimora.exe",
         .script_path = "C:/Users/Ann 100%/AppData/Local/Tavimora/updates/_update.bat",
         .install_root = "C:/Program Files/Tavimora (x64)",
         .manifest = "share/tavimora/install_manifest.txt"});
    EXPECT_EQ(script.file_name, "_update.bat");
    EXPECT_EQ(script.program, "cmd.exe");
    // The percent sign stays single here because this is a command-line argument. Inside the batch
    // file it must be doubled, since cmd reads %% there as one %: "Ann 100%%" in the text means
    // the folder "Ann 100%".
    EXPECT_EQ(
        script.arguments,
        QStringList({"/c", "C:\\Users\\Ann 100%\\AppData\\Local\\Tavimora\\updates\\_update.bat"}));

    const QString text = QString::fromUtf8(script.text);
    EXPECT_TRUE(text.endsWith("\r\n"));
    // Equal counts mean that no line feed stands without a carriage return before it.
    EXPECT_EQ(text.count("\r\n"), text.count('\n')); // CR LF throughout
    const QString download
        = "\"C:\\Users\\Ann 100%%\\AppData\\Local\\Tavimora\\updates\\Tavimora.exe\"";
    const QString exe = "\"C:\\Program Files\\Tavimora (x64)\\Tavimora.exe\"";
    // The order matters. The check for the manifest precedes the copy, and the download is deleted
    // only once the copy has succeeded. The script deletes itself last, since cmd reads a batch
    // file from disk as it runs. The empty "" after start is the window title; without it the
    // quoted program path would be taken as the title.
    const QStringList expected = {
        "@echo off",
        "chcp 65001 > nul",
        // Before anything: a copy not marked self-contained is left alone.
        "if not exist \"C:\\Program Files\\Tavimora (x64)\\share\\tavimora\\install_manifest.txt\" "
        "(",
        "    echo Update refused: this copy of Tavimora was not installed as a self-contained "
        "program.",
        "    exit 1",
        ")",
        "timeout /t 2 /nobreak > nul",
        "copy /y " + download + " " + exe + " > nul",
        "if errorlevel 1 (",
        "    echo Update failed. Press any key to exit.",
        "    pause > nul",
        "    exit 1",
        ")",
        "start \"\" " + exe,
        "del " + download,
        "del \"C:\\Users\\Ann 100%%\\AppData\\Local\\Tavimora\\updates\\_update.bat\"",
    };
    // SkipEmptyParts drops the empty piece after the final line end, and would drop blank lines as
    // well.
    EXPECT_EQ(text.split("\r\n", Qt::SkipEmptyParts), expected);
}

TEST(UpdateScripts, MacBundleIsTheFirstAppFolderUpwards)
{
    EXPECT_EQ(mac_bundle_of("/Applications/Tavimora.app/Contents/MacOS/Tavimora"),
              "/Applications/Tavimora.app");
    // Of two nested bundles the inner one wins, because the search goes up from the program and
    // stops at the first folder ending in .app.
    EXPECT_EQ(mac_bundle_of("/Users/a/Tavimora.app/Contents/Helpers/x.app/Contents/MacOS/x"),
              "/Users/a/Tavimora.app/Contents/Helpers/x.app");
    // With no such folder above it, the path comes back unchanged.
    EXPECT_EQ(mac_bundle_of("/usr/local/bin/tavimora"), "/usr/local/bin/tavimora");
}

TEST(UpdateScripts, MacScriptText)
{
    const UpdateScript script = make_update_script(
        UpdateSystem::MacOS,
        {.downloaded = "/Users/o'neil/Library/Application Support/Tavimora/updates/T.zip",
         .executable = "/Applications/Tavimora.app/Contents/MacOS/Tavimora",
         .script_path = "/Users/o'neil/Library/Application Support/Tavimora/updates/_update.sh",
         .install_root = "/Applications/Tavimora.app",
         .manifest = "Contents/share/tavimora/install_manifest.txt"});
    EXPECT_EQ(script.file_name, "_update.sh");
    EXPECT_EQ(script.program, "/bin/bash");
    const QString text = QString::fromUtf8(script.text);
    // The manifest check has to be the first command, so that a copy without one is refused before
    // anything is unpacked.
    EXPECT_TRUE(text.startsWith("#!/bin/bash\nif [[ ! -f "
                                "'/Applications/Tavimora.app/Contents/share/tavimora/"
                                "install_manifest.txt' ]]; then\n"));
    // The archive is unpacked into the folder that holds the bundle, because its entries already
    // begin with the bundle's name. The apostrophe in o'neil becomes '\'' : close the quotes, add
    // an escaped apostrophe, open them again.
    EXPECT_TRUE(text.contains(
        "unzip -o -q '/Users/o'\\''neil/Library/Application Support/Tavimora/updates/T.zip' "
        "-d '/Applications'"));
    EXPECT_TRUE(text.contains("open '/Applications/Tavimora.app'\n"));
    EXPECT_TRUE(text.contains("echo \"Update failed.\"\n"));
    // Syntax of the whole script.
    QTemporaryDir dir;
    put(dir.filePath("s.sh"), script.text);
    // With -n bash reads the script and reports syntax errors without running any command, so the
    // paths in it need not exist.
    EXPECT_TRUE(run_tool("/bin/bash", {"-n", dir.filePath("s.sh")}));
}

// The macOS script run here with bash and unzip, and a stand-in for "open".
class MacApplyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The install script provides zip and unzip; without them this test cannot pass.
        ASSERT_FALSE(QStandardPaths::findExecutable("zip").isEmpty()) << "zip is not installed";
        ASSERT_FALSE(QStandardPaths::findExecutable("unzip").isEmpty()) << "unzip is not installed";
        bundle_ = root_.filePath("Apps/Tavimora.app");
        write_executable(bundle_ + "/Contents/MacOS/Tavimora", "old");
        put(bundle_ + "/Contents/Info.plist", "old plist");
        // The marker is what makes the script accept this copy. It has to be in place before the
        // snapshot, so that an undone update is compared with the marked bundle.
        put(bundle_ + "/" + MARKER, "Contents/MacOS/Tavimora\nContents/Info.plist\n");
        before_ = snapshot(bundle_);
        // Writes its first argument to a file named "opened". printf '%s' adds no line end, so the
        // content can be compared directly with the bundle's path. If the file is missing, "open"
        // was not called.
        write_executable(root_.filePath("bin/open"),
                         "#!/bin/bash\nprintf '%s' \"$1\" > \"" + root_.filePath("opened").toUtf8()
                             + "\"\n");
        env_ = QProcessEnvironment::systemEnvironment();
        // The folder goes in front of the existing PATH, so the script finds this "open" before
        // any other, while unzip and the usual tools are still found behind it.
        env_.insert("PATH", root_.filePath("bin") + ":" + env_.value("PATH"));
        QDir().mkpath(staging());
    }

    // Generates the script for the given archive, writes it to the staging folder and runs it to
    // its end. AppUpdater takes no part, so there is no state file, and the tests read the exit
    // code and the output.
    ScriptRun run(const QString &zip)
    {
        // Used twice: as the file that bash runs, and inside the script, which deletes itself
        // after a success.
        const QString script_path = staging() + "/_update.sh";
        const UpdateScript script
            = make_update_script(UpdateSystem::MacOS,
                                 {.downloaded = zip,
                                  .executable = bundle_ + "/Contents/MacOS/Tavimora",
                                  .script_path = script_path,
                                  .install_root = bundle_,
                                  .manifest = MARKER});
        put(script_path, script.text);
        return run_script(script.program, {script_path}, env_);
    }

    QString staging() const { return root_.filePath("updates"); }

    static constexpr const char *MARKER = "Contents/share/tavimora/install_manifest.txt";
    QTemporaryDir root_;
    QString bundle_;
    QMap<QString, QByteArray> before_;
    QProcessEnvironment env_;
};

TEST_F(MacApplyTest, ReplacesTheBundleAndOpensIt)
{
    const QString src = root_.filePath("build");
    write_executable(src + "/Tavimora.app/Contents/MacOS/Tavimora", "new");
    put(src + "/Tavimora.app/Contents/Info.plist", "new plist");
    const QString zip = staging() + "/Tavimora-1.0.10-macos.zip";
    // zip runs inside the build folder so that the entries start with "Tavimora.app/". Given the
    // full path, it would store the folders above as well, and unpacking would not land on the
    // bundle.
    ASSERT_TRUE(run_tool("zip", {"-r", "-q", zip, "Tavimora.app"}, src));

    const ScriptRun result = run(zip);
    EXPECT_EQ(result.exit_code, 0) << result.output.toStdString();
    EXPECT_EQ(test::read_file(bundle_ + "/Contents/MacOS/Tavimora"), "new");
    EXPECT_EQ(test::read_file(bundle_ + "/Contents/Info.plist"), "new plist");
    EXPECT_EQ(test::read_file(root_.filePath("opened")), bundle_.toUtf8());
    // The old bundle is set aside under this name during the update, so after a success neither it
    // nor the archive nor the script may be left.
    EXPECT_FALSE(QFileInfo::exists(bundle_ + "_backup"));
    EXPECT_FALSE(QFileInfo::exists(zip));
    EXPECT_FALSE(QFileInfo::exists(staging() + "/_update.sh"));
}

TEST_F(MacApplyTest, ACorruptArchiveKeepsTheOldBundle)
{
    const QString zip = staging() + "/Tavimora-1.0.10-macos.zip";
    // It begins like a zip file but has no directory of entries, so unzip fails and the script has
    // to take its failure path.
    put(zip, "PK\x03\x04 not really a zip archive");
    const ScriptRun result = run(zip);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.output.contains("Update failed.")) << result.output.toStdString();
    // Same names and same contents as before. With no "_backup" folder left either, the old bundle
    // is back in its place, and the program is not opened.
    EXPECT_EQ(snapshot(bundle_), before_);
    EXPECT_FALSE(QFileInfo::exists(bundle_ + "_backup"));
    EXPECT_FALSE(QFileInfo::exists(root_.filePath("opened")));
}

TEST_F(MacApplyTest, ACopyNotMarkedSelfContainedIsLeftAlone)
{
    const QString src = root_.filePath("build");
    write_executable(src + "/Tavimora.app/Contents/MacOS/Tavimora", "new");
    const QString zip = staging() + "/Tavimora-1.0.10-macos.zip";
    ASSERT_TRUE(run_tool("zip", {"-r", "-q", zip, "Tavimora.app"}, src));
    // Only the marker is removed, and the archive is a good one, so the refusal can come only from
    // the missing marker. The snapshot is taken after the removal, because before_ still contains
    // it.
    QFile::remove(bundle_ + "/" + MARKER);
    const auto unmarked = snapshot(bundle_);

    const ScriptRun result = run(zip);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.output.contains("Update refused")) << result.output.toStdString();
    EXPECT_EQ(snapshot(bundle_), unmarked);
    // The refusal ends the script before its clean-up, so the download is still there.
    EXPECT_TRUE(QFileInfo::exists(zip));
    EXPECT_FALSE(QFileInfo::exists(bundle_ + "_backup"));
    EXPECT_FALSE(QFileInfo::exists(root_.filePath("opened")));
}

TEST(UpdateScripts, LinuxScriptQuotesEveryPath)
{
    // The paths hold the characters that bash would act on: an apostrophe, spaces and $( ). The
    // script is not run here, so only its text and its syntax are checked.
    const UpdateScript script = make_update_script(
        UpdateSystem::Linux,
        {.downloaded = "/home/o'neil/.local/share/Tavimora/updates/t.tar.gz",
         .executable = "/opt/Tavimora $(rm -rf x)/bin/tavimora",
         .script_path = "/home/o'neil/.local/share/Tavimora/updates/_update.sh",
         .install_root = "/opt/Tavimora $(rm -rf x)",
         .manifest = "share/tavimora/install_manifest.txt",
         .work_dir = "/home/o'neil/.local/share/Tavimora/updates/apply",
         .state_file = "/home/o'neil/.local/share/Tavimora/updates/s.txt",
         .pid = 4242});
    const QString text = QString::fromUtf8(script.text);
    // The process id is written as a plain number at the top of the script, without quotes,
    // because it is not text from a path.
    EXPECT_TRUE(text.startsWith("#!/bin/bash\npid=4242\nwait_steps=300\n"));
    // Inside single quotes bash expands nothing, so $(rm -rf x) stays part of the folder's name.
    // In double quotes it would be run as a command.
    EXPECT_TRUE(text.contains("\nroot='/opt/Tavimora $(rm -rf x)'\n"));
    EXPECT_TRUE(
        text.contains("\narchive='/home/o'\\''neil/.local/share/Tavimora/updates/t.tar.gz'\n"));
    EXPECT_TRUE(text.contains("\nprogram='/opt/Tavimora $(rm -rf x)/bin/tavimora'\n"));
    // a'b comes out as three joined pieces: 'a', an escaped apostrophe, and 'b'. bash reads them
    // back as the single word a'b.
    EXPECT_EQ(bash_quote("a'b"), "'a'\\''b'");
    EXPECT_EQ(batch_quote("100%"), "\"100%%\"");
    QTemporaryDir dir;
    put(dir.filePath("s.sh"), script.text);
    // A wrongly closed quote would also spoil lines that the checks above do not look at; parsing
    // the whole script finds it.
    EXPECT_TRUE(run_tool("/bin/bash", {"-n", dir.filePath("s.sh")}));
}
