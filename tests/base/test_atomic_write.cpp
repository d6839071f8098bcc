#include "base/atomic_write.h"
#include "base/error.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using tvm::test::read_file;
using tvm::test::write_file;

namespace {

QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({".tvm-*"}, QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

TEST(AtomicWrite, CreatesAndReplacesWithOwnerOnlyPermissions)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("all_cases.csv");

    tvm::atomic_write_bytes(target, "first\n");
    EXPECT_EQ(read_file(target), "first\n");

    write_file(target, "old content that is longer\n");
    QFile::setPermissions(
        target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    tvm::atomic_write_bytes(target, QByteArray());
    EXPECT_EQ(read_file(target), QByteArray());
#ifndef Q_OS_WIN
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // A relative path lands beside the target too.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    tvm::atomic_write_bytes("relative.json", "{}");
    QDir::setCurrent(previous);
    EXPECT_EQ(read_file(dir.filePath("relative.json")), "{}");
}

TEST(AtomicWrite, FailureLeavesTargetAndNoTemporaryFile)
{
    QTemporaryDir dir;

    // The folder does not exist: the temporary file cannot be made.
    const QString missing = dir.filePath("no_such_folder/all_cases.csv");
    try {
        tvm::atomic_write_bytes(missing, "x");
        ADD_FAILURE() << "write into a missing folder succeeded";
    } catch (const tvm::Error &e) {
        EXPECT_TRUE(e.message().contains("all_cases.csv")) << e.message().toStdString();
    }
    EXPECT_FALSE(QFile::exists(missing));

    // A non-empty folder stands where the file should go: the final rename fails after
    // the bytes were written, and the temporary file must go.
    const QString blocked = dir.filePath("blocked.csv");
    ASSERT_TRUE(QDir(dir.path()).mkpath("blocked.csv"));
    write_file(blocked + "/inside.txt", "keep");
    EXPECT_THROW(tvm::atomic_write_bytes(blocked, "new"), tvm::Error);
    EXPECT_EQ(read_file(blocked + "/inside.txt"), "keep");
    EXPECT_TRUE(leftovers(dir.path()).isEmpty()) << leftovers(dir.path()).join(",").toStdString();
}

#ifndef Q_OS_WIN
// A writer that was killed leaves its temporary file; the next write into the folder removes
// it, but never one that a live writer still holds, nor anything else that merely looks alike.
TEST(AtomicWrite, NextWriteRemovesTemporaryFilesOfDeadWriters)
{
    QTemporaryDir dir;
    const QString dead = dir.filePath(".tvm-abcdefghij_1");
    const QString live = dir.filePath(".tvm-abcdefghij_2");
    write_file(dead, "half of an old sav");
    write_file(live, "a save in progress");
    // Names of other shapes: a staged video copy, a short name, a link to a file elsewhere.
    const QStringList others = {".tvm-case.mp4", ".tvm-short", ".tvm-abcdefghijkl.csv"};
    for (const QString &name : others)
        write_file(dir.filePath(name), "keep");
    QTemporaryDir elsewhere;
    write_file(elsewhere.filePath("target.txt"), "keep");
    ASSERT_TRUE(QFile::link(elsewhere.filePath("target.txt"), dir.filePath(".tvm-abcdefghij_3")));

    // The live writer's lock, as the atomic writer holds it until its rename.
    const int held = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    tvm::atomic_write_bytes(dir.filePath("all_cases.csv"), "new\n");
    EXPECT_FALSE(QFile::exists(dead));
    EXPECT_EQ(read_file(live), "a save in progress");
    for (const QString &name : others)
        EXPECT_EQ(read_file(dir.filePath(name)), "keep") << name.toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath(".tvm-abcdefghij_3")).isSymLink());
    EXPECT_EQ(read_file(elsewhere.filePath("target.txt")), "keep");

    // Once the writer has gone, its file is a leftover too.
    ::close(held);
    tvm::atomic_write_bytes(dir.filePath("all_cases.csv"), "newer\n");
    EXPECT_FALSE(QFile::exists(live));
    EXPECT_EQ(read_file(dir.filePath("all_cases.csv")), "newer\n");
}
#endif
