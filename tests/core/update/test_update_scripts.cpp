#include "base/error.h"
#include "core/update/app_updater.h"
#include "core/update/update_scripts.h"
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

using namespace tvm;

namespace {

// Every file below `dir` (relative path -> content).
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(dir).relativeFilePath(path), test::read_file(path));
    }
    return files;
}

// Writes a file, making its folder first.
void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    test::write_file(path, bytes);
}

void write_executable(const QString &path, const QByteArray &text)
{
    put(path, text);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool run_tool(const QString &program, const QStringList &args, const QString &dir = {})
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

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
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

// An installed program folder and a new build of it, as the apply script finds them.
class LinuxApplyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Quotes, "$" and spaces in the path reach the script as they are.
        make_program_folder(root_.filePath("opt/Tavimora $HOME 'x' `id`"));
    }

    void make_program_folder(const QString &dir)
    {
        program_dir_ = dir;
        executable_ = QDir(dir).filePath("tavimora");
        write_executable(executable_, "#!/bin/bash\necho old\n");
        put(QDir(dir).filePath("data.txt"), "old data");
        QDir().mkpath(QDir(dir).filePath("lib"));
        put(QDir(dir).filePath("lib/old.so"), "old library");
        before_ = snapshot(dir);
    }

    // tavimora-1.0.10/{data.txt, tavimora, big.bin} as a gzip-compressed tar archive.
    QString make_archive()
    {
        const QString src = root_.filePath("build");
        const QString top = src + "/tavimora-1.0.10";
        put(top + "/data.txt", "new data");
        // The new program says that it was started, beside itself.
        write_executable(top + "/tavimora",
                         "#!/bin/bash\necho started > \"$(dirname \"$0\")/started.txt\"\n");
        put(top + "/big.bin", test::random_bytes(512 * 1024));
        const QString archive = staging() + "/tavimora-1.0.10-linux.tar.gz";
        QDir().mkpath(staging());
        EXPECT_TRUE(run_tool("tar",
                             {"-czf", archive, "-C", src, "tavimora-1.0.10/data.txt",
                              "tavimora-1.0.10/tavimora", "tavimora-1.0.10/big.bin"}));
        return archive;
    }

    QString staging() const { return root_.filePath("staging"); }
    QString backup_dir() const { return program_dir_ + "_backup"; }

    // apply_update with the start and the quit caught; then the caught script is run to its
    // end as the detached process would run it.
    ScriptRun apply(const QString &download)
    {
        QString program;
        QStringList args;
        QString working_dir;
        int quits = 0;
        UpdaterOptions options;
        options.staging_dir = staging();
        options.executable = executable_;
        options.start_detached = [&](const QString &p, const QStringList &a, const QString &d) {
            program = p;
            args = a;
            working_dir = d;
            return true;
        };
        options.quit = [&] {
            ++quits;
        };
        AppUpdater updater(options, nullptr);
        bool audited = false;
        updater.apply_update(download, [&] {
            EXPECT_EQ(quits, 0); // the audit record comes before the quit
            audited = true;
        });
        EXPECT_TRUE(audited);
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(program, "/bin/bash");
        EXPECT_EQ(args, QStringList {staging() + "/_update.sh"});
        EXPECT_EQ(working_dir, staging());
        EXPECT_TRUE(QFileInfo(args.value(0)).permissions().testFlag(QFile::ExeOwner));
        return run_script(program, args);
    }

    QTemporaryDir root_;
    QString program_dir_;
    QString executable_;
    QMap<QString, QByteArray> before_;
};

} // namespace

TEST_F(LinuxApplyTest, ReplacesTheProgramFolderAndStartsTheNewProgram)
{
    const QString archive = make_archive();
    const ScriptRun run = apply(archive);
    EXPECT_EQ(run.exit_code, 0) << run.output.toStdString();

    EXPECT_EQ(test::read_file(program_dir_ + "/data.txt"), "new data");
    EXPECT_EQ(test::read_file(program_dir_ + "/big.bin").size(), 512 * 1024);
    EXPECT_TRUE(test::read_file(executable_).contains("started.txt"));
    EXPECT_EQ(test::read_file(program_dir_ + "/lib/old.so"), "old library"); // extracted over
    EXPECT_FALSE(QFileInfo::exists(backup_dir()));
    EXPECT_FALSE(QFileInfo::exists(archive));
    EXPECT_FALSE(QFileInfo::exists(staging() + "/_update.sh"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(program_dir_ + "/started.txt"); },
                                tvm::test::PATIENCE_MS));
}

TEST_F(LinuxApplyTest, ACorruptArchiveRestoresThePreviousFolder)
{
    // Cut short inside big.bin: data.txt has been extracted over the old one when tar fails.
    const QString archive = make_archive();
    const QByteArray whole = test::read_file(archive);
    put(archive, whole.left(whole.size() * 6 / 10));

    const ScriptRun run = apply(archive);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.output.contains("Update failed, restoring backup..."))
        << run.output.toStdString();
    EXPECT_EQ(snapshot(program_dir_), before_);
    EXPECT_FALSE(QFileInfo::exists(backup_dir()));
    EXPECT_FALSE(QFileInfo::exists(program_dir_ + "/started.txt"));
}

TEST_F(LinuxApplyTest, WithoutABackupTheFolderIsNotTouched)
{
    // The backup's name ("<name>_backup") is longer than a file name may be: no backup.
    make_program_folder(root_.filePath("opt/" + QString(250, QLatin1Char('t'))));
    const QString archive = make_archive();
    const ScriptRun run = apply(archive);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.output.contains("Update failed, could not back up the program folder."))
        << run.output.toStdString();
    EXPECT_EQ(snapshot(program_dir_), before_);
}

TEST(UpdateScripts, ApplyIsRefusedWhenTheDownloadIsMissing)
{
    QTemporaryDir root;
    UpdaterOptions options;
    options.staging_dir = root.filePath("staging");
    options.executable = root.filePath("app/tavimora");
    bool started = false;
    bool quit = false;
    options.start_detached = [&](const QString &, const QStringList &, const QString &) {
        return started = true;
    };
    options.quit = [&] {
        quit = true;
    };
    AppUpdater updater(options, nullptr);
    EXPECT_THROW(updater.apply_update(root.filePath("staging/none.tar.gz")), Error);

    // A script that cannot be started: no quit, no audit.
    put(root.filePath("staging/t.tar.gz"), "x");
    UpdaterOptions failing = options;
    failing.start_detached = [](const QString &, const QStringList &, const QString &) {
        return false;
    };
    AppUpdater cannot_start(failing, nullptr);
    bool audited = false;
    EXPECT_THROW(
        cannot_start.apply_update(root.filePath("staging/t.tar.gz"), [&] { audited = true; }),
        Error);
    EXPECT_FALSE(started);
    EXPECT_FALSE(quit);
    EXPECT_FALSE(audited);
}

TEST(UpdateScripts, WindowsScriptCopiesOverTheExecutable)
{
    const UpdateScript script = make_update_script(
        UpdateSystem::Windows, "C:/Users/Ann 100%/AppData/Local/Tavimora/updates/Tavimora.exe",
        "C:/Program Files/Tavimora (x64)/Tavimora.exe",
        "C:/Users/Ann 100%/AppData/Local/Tavimora/updates/_update.bat");
    EXPECT_EQ(script.file_name, "_update.bat");
    EXPECT_EQ(script.program, "cmd.exe");
    EXPECT_EQ(
        script.arguments,
        QStringList({"/c", "C:\\Users\\Ann 100%\\AppData\\Local\\Tavimora\\updates\\_update.bat"}));

    const QString text = QString::fromUtf8(script.text);
    EXPECT_TRUE(text.endsWith("\r\n"));
    EXPECT_EQ(text.count("\r\n"), text.count('\n')); // CR LF throughout
    const QString download
        = "\"C:\\Users\\Ann 100%%\\AppData\\Local\\Tavimora\\updates\\Tavimora.exe\"";
    const QString exe = "\"C:\\Program Files\\Tavimora (x64)\\Tavimora.exe\"";
    const QStringList expected = {
        "@echo off",
        "chcp 65001 > nul",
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
    EXPECT_EQ(text.split("\r\n", Qt::SkipEmptyParts), expected);
}

TEST(UpdateScripts, MacBundleIsTheFirstAppFolderUpwards)
{
    EXPECT_EQ(mac_bundle_of("/Applications/Tavimora.app/Contents/MacOS/Tavimora"),
              "/Applications/Tavimora.app");
    EXPECT_EQ(mac_bundle_of("/Users/a/Tavimora.app/Contents/Helpers/x.app/Contents/MacOS/x"),
              "/Users/a/Tavimora.app/Contents/Helpers/x.app");
    EXPECT_EQ(mac_bundle_of("/usr/local/bin/tavimora"), "/usr/local/bin/tavimora");
}

TEST(UpdateScripts, MacScriptText)
{
    const UpdateScript script = make_update_script(
        UpdateSystem::MacOS, "/Users/o'neil/Library/Application Support/Tavimora/updates/T.zip",
        "/Applications/Tavimora.app/Contents/MacOS/Tavimora",
        "/Users/o'neil/Library/Application Support/Tavimora/updates/_update.sh");
    EXPECT_EQ(script.file_name, "_update.sh");
    EXPECT_EQ(script.program, "/bin/bash");
    const QString text = QString::fromUtf8(script.text);
    EXPECT_TRUE(text.startsWith("#!/bin/bash\nsleep 2\n"));
    EXPECT_TRUE(text.contains(
        "unzip -o -q '/Users/o'\\''neil/Library/Application Support/Tavimora/updates/T.zip' "
        "-d '/Applications'"));
    EXPECT_TRUE(text.contains("open '/Applications/Tavimora.app'\n"));
    EXPECT_TRUE(text.contains("echo \"Update failed.\"\n"));
    // Syntax of the whole script.
    QTemporaryDir dir;
    put(dir.filePath("s.sh"), script.text);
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
        before_ = snapshot(bundle_);
        write_executable(root_.filePath("bin/open"),
                         "#!/bin/bash\nprintf '%s' \"$1\" > \"" + root_.filePath("opened").toUtf8()
                             + "\"\n");
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("PATH", root_.filePath("bin") + ":" + env_.value("PATH"));
        QDir().mkpath(staging());
    }

    ScriptRun run(const QString &zip)
    {
        const QString script_path = staging() + "/_update.sh";
        const UpdateScript script = make_update_script(
            UpdateSystem::MacOS, zip, bundle_ + "/Contents/MacOS/Tavimora", script_path);
        put(script_path, script.text);
        return run_script(script.program, {script_path}, env_);
    }

    QString staging() const { return root_.filePath("updates"); }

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
    ASSERT_TRUE(run_tool("zip", {"-r", "-q", zip, "Tavimora.app"}, src));

    const ScriptRun result = run(zip);
    EXPECT_EQ(result.exit_code, 0) << result.output.toStdString();
    EXPECT_EQ(test::read_file(bundle_ + "/Contents/MacOS/Tavimora"), "new");
    EXPECT_EQ(test::read_file(bundle_ + "/Contents/Info.plist"), "new plist");
    EXPECT_EQ(test::read_file(root_.filePath("opened")), bundle_.toUtf8());
    EXPECT_FALSE(QFileInfo::exists(bundle_ + "_backup"));
    EXPECT_FALSE(QFileInfo::exists(zip));
    EXPECT_FALSE(QFileInfo::exists(staging() + "/_update.sh"));
}

TEST_F(MacApplyTest, ACorruptArchiveKeepsTheOldBundle)
{
    const QString zip = staging() + "/Tavimora-1.0.10-macos.zip";
    put(zip, "PK\x03\x04 not really a zip archive");
    const ScriptRun result = run(zip);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.output.contains("Update failed.")) << result.output.toStdString();
    EXPECT_EQ(snapshot(bundle_), before_);
    EXPECT_FALSE(QFileInfo::exists(bundle_ + "_backup"));
    EXPECT_FALSE(QFileInfo::exists(root_.filePath("opened")));
}

TEST(UpdateScripts, LinuxScriptQuotesEveryPath)
{
    const UpdateScript script = make_update_script(
        UpdateSystem::Linux, "/home/o'neil/.local/share/Tavimora/updates/t.tar.gz",
        "/opt/Tavimora $(rm -rf x)/tavimora",
        "/home/o'neil/.local/share/Tavimora/updates/_update.sh");
    const QString text = QString::fromUtf8(script.text);
    EXPECT_TRUE(text.contains("tar -xzf '/home/o'\\''neil/.local/share/Tavimora/updates/t.tar.gz' "
                              "-C '/opt/Tavimora $(rm -rf x)' --strip-components=1"));
    EXPECT_TRUE(text.contains("'/opt/Tavimora $(rm -rf x)/tavimora' &\n"));
    EXPECT_EQ(bash_quote("a'b"), "'a'\\''b'");
    EXPECT_EQ(batch_quote("100%"), "\"100%%\"");
}
