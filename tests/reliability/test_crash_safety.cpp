// A process killed in the middle of a save, or a disk that fills up during one, must leave
// every patient-data and account file readable and whole: the version before the save or the
// version after it, never a mixture, and no pile of temporary files.
#include "reliability_files.h"

#include "core/casefiles/case_folder.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <map>

#include <sys/resource.h>

using namespace tvm::reliability;
using tvm::test::ScopedDataDir;

namespace {

constexpr int KILLS = 300;
// Always this many kills, however slowly the writer starts (a busy machine, a sanitizer
// build); beyond them the loop stops at the time budget rather than run on.
constexpr int MIN_KILLS = 100;
constexpr qint64 TIME_BUDGET_MS = 30000;
constexpr int WAIT_MS = 30000;

using Versions = std::map<Kind, int>;

// The kill delays are drawn from this seed: a fresh one each run, printed, or the one in
// TVM_CRASH_SAFETY_SEED, so that a failing run can be replayed with the same delays.
quint32 kill_seed()
{
    bool given = false;
    const quint32 seed = qEnvironmentVariable("TVM_CRASH_SAFETY_SEED").toUInt(&given);
    return given ? seed : QRandomGenerator::system()->generate();
}

QStringList version_args(const Versions &versions)
{
    QStringList args;
    for (const Kind kind : ALL_KINDS)
        args << QString::number(versions.at(kind));
    return args;
}

// The writer with `args`; under a file-size limit of `limit` bytes when it is above 0, with
// SIGXFSZ ignored so that a write past the limit fails with EFBIG as on a full disk.
void start_writer(QProcess &writer, const QStringList &args, rlim_t limit = 0,
                  const QString &program = QStringLiteral(TVM_RELIABILITY_WRITER))
{
    writer.setProgram(program);
    writer.setArguments(args);
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (limit > 0) {
        writer.setChildProcessModifier([limit] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit fsize {limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &fsize);
        });
    }
    writer.start();
}

// Runs the writer to its end; gives its exit code and output lines.
int run_writer(const QStringList &args, QStringList &lines, rlim_t limit = 0,
               const QString &program = QStringLiteral(TVM_RELIABILITY_WRITER))
{
    QProcess writer;
    start_writer(writer, args, limit, program);
    const bool finished = writer.waitForFinished(WAIT_MS);
    lines = QString::fromUtf8(writer.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (!finished || writer.exitStatus() != QProcess::NormalExit) {
        lines << QStringLiteral("writer failed: ") + writer.errorString();
        return -1;
    }
    return writer.exitCode();
}

// "<kind> <version>" lines: the last finished version of each kind.
Versions reported_versions(const QString &output)
{
    Versions reported;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const QStringList parts = line.split(QLatin1Char(' '));
        bool number = false;
        const int version = parts.size() == 2 ? parts[1].toInt(&number) : 0;
        if (const auto kind = kind_from_name(parts.value(0)); kind && number)
            reported[*kind] = version;
    }
    return reported;
}

QStringList temporaries(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".tvm-*"), QStringLiteral("users.json.tmp")},
                                  QDir::Files | QDir::Hidden | QDir::System);
}

QString line_starting(const QStringList &lines, const QString &start)
{
    for (const QString &line : lines)
        if (line.startsWith(start))
            return line;
    return {};
}

class CrashSafety : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QStringList lines;
        ASSERT_EQ(run_writer({QStringLiteral("setup"), data_.path()}, lines), 0)
            << lines.join(QLatin1Char('\n')).toStdString();
        files_ = std::make_unique<Files>(data_.path());
        for (const Kind kind : ALL_KINDS) {
            ASSERT_TRUE(files_->holds(kind, 0)) << kind_name(kind);
            on_disk_[kind] = 0;
        }
    }

    // Which version each file holds now: `expected` or the one after it. False (with a
    // failure naming the file) when it is neither.
    bool settle(Kind kind, int expected, int &advanced)
    {
        if (files_->holds(kind, expected)) {
            on_disk_[kind] = expected;
            return true;
        }
        if (files_->holds(kind, expected + 1)) {
            on_disk_[kind] = expected + 1;
            ++advanced;
            return true;
        }
        ADD_FAILURE() << kind_name(kind) << " is neither version " << expected << " nor "
                      << expected + 1 << ": " << files_->path(kind).toStdString() << " holds "
                      << tvm::test::read_file(files_->path(kind)).left(120).toStdString();
        return false;
    }

    ScopedDataDir data_;
    std::unique_ptr<Files> files_;
    Versions on_disk_;
};

TEST_F(CrashSafety, KilledWriterLeavesEveryFileWholeAndTemporaryFilesDoNotPileUp)
{
    // How long one write takes here, so that each kill lands within the first round of writes
    // (one write of every kind) or soon after.
    double write_us = 0.0;
    {
        QProcess writer;
        start_writer(writer,
                     QStringList {QStringLiteral("loop"), data_.path(), QStringLiteral("0")}
                         + version_args(on_disk_));
        ASSERT_TRUE(writer.waitForReadyRead(WAIT_MS));
        QThread::msleep(500);
        writer.kill();
        writer.waitForFinished(WAIT_MS);
        const Versions reported = reported_versions(writer.readAllStandardOutput());
        int writes = 0;
        for (const auto &[kind, version] : reported)
            writes += version - on_disk_[kind];
        ASSERT_GT(writes, 0) << "the writer wrote nothing in half a second";
        write_us = 500000.0 / writes;
        int advanced = 0;
        for (const Kind kind : ALL_KINDS)
            ASSERT_TRUE(
                settle(kind, reported.count(kind) ? reported.at(kind) : on_disk_[kind], advanced));
    }
    const int max_delay_us = std::clamp(int(write_us * 6), 2000, 300000);

    const quint32 seed = kill_seed();
    std::cout << "[ seed     ] TVM_CRASH_SAFETY_SEED=" << seed << " (kills within " << max_delay_us
              << " us)" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    SCOPED_TRACE("replay with TVM_CRASH_SAFETY_SEED=" + std::to_string(seed));
    QRandomGenerator random(seed);

    QElapsedTimer clock;
    clock.start();
    int kills = 0;
    int interrupted = 0; // kills that left a temporary file: the kill came during a write
    int advanced = 0; // files found at a version the writer had not yet reported
    while (kills < KILLS && (kills < MIN_KILLS || clock.elapsed() < TIME_BUDGET_MS)) {
        QProcess writer;
        start_writer(writer,
                     QStringList {QStringLiteral("loop"), data_.path(), QString::number(kills % 5)}
                         + version_args(on_disk_));
        QByteArray output;
        while (!output.contains("ready\n")) {
            ASSERT_TRUE(writer.waitForReadyRead(WAIT_MS)) << "the writer did not start";
            output += writer.readAllStandardOutput();
        }
        QThread::usleep(random.bounded(max_delay_us));
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished(WAIT_MS));
        output += writer.readAllStandardOutput();
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit)
            << "the writer ended before the kill: " << output.toStdString();
        ++kills;

        const Versions reported = reported_versions(QString::fromUtf8(output));
        for (const Kind kind : ALL_KINDS) {
            const int finished = reported.count(kind) ? reported.at(kind) : on_disk_[kind];
            ASSERT_TRUE(settle(kind, finished, advanced)) << "after kill " << kills;
        }
        int left = 0;
        for (const QString &folder : files_->folders()) {
            const QStringList names = temporaries(folder);
            ASSERT_LE(names.size(), 1) << "after kill " << kills << " in " << folder.toStdString()
                                       << ": " << names.join(QLatin1Char(' ')).toStdString();
            left += int(names.size());
        }
        interrupted += left > 0;
        // No plaintext form of the encrypted table, not even for a moment.
        ASSERT_FALSE(QFileInfo::exists(files_->path(Kind::EncryptedTable).chopped(4)));
    }
    std::cout << "[ stats    ] " << kills << " kills in " << clock.elapsed() << " ms (one write "
              << int(write_us) << " us, kill within " << max_delay_us << " us); " << interrupted
              << " kills left a temporary file, " << advanced
              << " files were found at the version being written" << std::endl;
    EXPECT_GT(interrupted, 0) << "no kill came during a write";

    // The next complete round of writes clears what the kills left.
    QStringList lines;
    ASSERT_EQ(
        run_writer(QStringList {QStringLiteral("once"), data_.path()} + version_args(on_disk_),
                   lines),
        0)
        << lines.join(QLatin1Char('\n')).toStdString();
    for (const Kind kind : ALL_KINDS)
        EXPECT_TRUE(files_->holds(kind, on_disk_[kind] + 1)) << kind_name(kind);
    for (const QString &folder : files_->folders())
        EXPECT_TRUE(temporaries(folder).isEmpty())
            << folder.toStdString() << ": " << temporaries(folder).join(' ').toStdString();
}

TEST_F(CrashSafety, FullDiskFailsEverySaveAndKeepsThePreviousFiles)
{
    // Every next version is larger than this, so each write fails part-way.
    constexpr rlim_t SMALL_LIMIT = 256;
    for (const Kind kind : ALL_KINDS)
        ASSERT_GT(QFileInfo(files_->path(kind)).size(), qint64(SMALL_LIMIT)) << kind_name(kind);

    QStringList lines;
    EXPECT_EQ(
        run_writer(QStringList {QStringLiteral("once"), data_.path()} + version_args(on_disk_),
                   lines, SMALL_LIMIT),
        1);
    for (const Kind kind : ALL_KINDS) {
        const QString failure = line_starting(lines, QLatin1String(kind_name(kind)) + " failed");
        EXPECT_TRUE(failure.contains(QStringLiteral("File too large")))
            << kind_name(kind) << ": " << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(files_->holds(kind, 0)) << kind_name(kind);
    }
    for (const QString &folder : files_->folders())
        EXPECT_TRUE(temporaries(folder).isEmpty()) << folder.toStdString();

    // The main window's "save case": the per-case table fits, the case table does not.
    constexpr rlim_t CASE_LIMIT = 1024;
    ASSERT_GT(QFileInfo(files_->path(Kind::PlainTable)).size(), qint64(CASE_LIMIT));
    lines.clear();
    ASSERT_EQ(
        run_writer({data_.path()}, lines, CASE_LIMIT, QStringLiteral(TVM_RELIABILITY_SAVE_CASE)), 0)
        << lines.join(QLatin1Char('\n')).toStdString();
    const QString save_error = line_starting(lines, QStringLiteral("prompt Save Error"));
    EXPECT_TRUE(save_error.contains(QStringLiteral("File too large")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(line_starting(lines, QStringLiteral("prompt Save Complete")).isEmpty());
    EXPECT_TRUE(files_->holds(Kind::PlainTable, 0));
    // The writer's case: no modifier, so its folder name begins with a space.
    const QString name = tvm::case_folder_name(
        {QStringLiteral("2024-06-02"), QString(), QStringLiteral("900"), QStringLiteral("OS")});
    const QString case_folder = data_.file(QStringLiteral("Surgery_Analyses/") + name);
    EXPECT_TRUE(QFileInfo::exists(case_folder + QLatin1Char('/') + name + QStringLiteral(".csv")))
        << "the save failed before it reached the case table";
    EXPECT_TRUE(temporaries(case_folder).isEmpty());
    for (const QString &folder : files_->folders())
        EXPECT_TRUE(temporaries(folder).isEmpty()) << folder.toStdString();

    // With room on the disk again the same writes succeed.
    lines.clear();
    ASSERT_EQ(
        run_writer(QStringList {QStringLiteral("once"), data_.path()} + version_args(on_disk_),
                   lines),
        0)
        << lines.join(QLatin1Char('\n')).toStdString();
    for (const Kind kind : ALL_KINDS)
        EXPECT_TRUE(files_->holds(kind, 1)) << kind_name(kind);
}

} // namespace
