// A write of patient data or accounts must survive a power cut right after it returns: the
// new bytes reach the device before the new name does, and the name itself is made durable.
// A killed process cannot show this (the page cache survives it), so the test records the
// file system calls of each write and checks their order.
#include "core/crypto/encryption_handler.h"
#include "core/security/audit_logger.h"
#include "reliability_files.h"
#include "syscall_recorder.h"
#include "test_support.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <sstream>

using namespace tvm::reliability;
using tvm::test::ScopedDataDir;
namespace syscalls = tvm::test::syscalls;
using syscalls::Event;

namespace {

std::string native(const QString &path)
{
    return QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString();
}

std::string describe(const std::vector<Event> &events)
{
    std::ostringstream out;
    for (const Event &e : events) {
        out << "  " << e.op << ' ' << e.path;
        if (!e.to.empty())
            out << " -> " << e.to;
        out << '\n';
    }
    return out.str();
}

bool is_sync(const Event &e, const std::string &path)
{
    return (e.op == "fsync" || e.op == "fdatasync") && e.path == path;
}

std::string folder_of(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

// Empty when `target` was replaced as a durable atomic write does it: a new file created
// exclusively beside the target, written, synced after its last write, renamed over the
// target, then the folder synced; the target itself is never written in place. Otherwise
// what is wrong.
std::string atomic_replacement_fault(const std::vector<Event> &events, const std::string &target)
{
    std::vector<size_t> renames;
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].op == "rename" && events[i].to == target)
            renames.push_back(i);
    if (renames.size() != 1)
        return "expected one rename onto the target, found " + std::to_string(renames.size());
    const size_t r = renames.front();
    const std::string tmp = events[r].path;
    if (folder_of(tmp) != folder_of(target))
        return "the temporary file " + tmp + " is not beside the target";

    std::optional<size_t> created, last_write, synced, folder_synced;
    for (size_t i = 0; i < events.size(); ++i) {
        const Event &e = events[i];
        if (e.op == "write" && e.path == target)
            return "the target was written in place";
        if (i < r && e.op == "open" && e.path == tmp && (e.flags & O_CREAT) && (e.flags & O_EXCL))
            created = i;
        if (i < r && e.op == "write" && e.path == tmp)
            last_write = i;
        if (i < r && is_sync(e, tmp) && last_write && i > *last_write)
            synced = i;
        if (i > r && is_sync(e, folder_of(target)) && !folder_synced)
            folder_synced = i;
    }
    if (!created)
        return "the temporary file was not created exclusively";
    if (!last_write || *last_write < *created)
        return "nothing was written to the temporary file";
    if (!synced)
        return "the temporary file was not synced between its last write and the rename";
    if (!folder_synced)
        return "the folder was not synced after the rename";
    return {};
}

// Empty when every write to `path` was followed by a sync of it before the recording ended
// (an append that is reported written survives a power cut); otherwise what is wrong.
std::string unsynced_append_fault(const std::vector<Event> &events, const std::string &path)
{
    std::optional<size_t> pending;
    bool written = false;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].op == "write" && events[i].path == path) {
            written = true;
            if (!pending)
                pending = i;
        } else if (is_sync(events[i], path)) {
            pending.reset();
        }
    }
    if (!written)
        return "nothing was written to " + path;
    if (pending)
        return "a write to " + path + " was not synced";
    return {};
}

class Durability : public ::testing::Test
{
protected:
    void SetUp() override
    {
        files_ = std::make_unique<Files>(data_.path());
        prefix_ = native(QFileInfo(data_.path()).canonicalFilePath());
    }

    void start() { syscalls::start(prefix_); }
    std::string at(const QString &path) const
    {
        return prefix_ + native(path).substr(native(data_.path()).size());
    }

    ScopedDataDir data_;
    std::unique_ptr<Files> files_;
    std::string prefix_;
};

TEST_F(Durability, EveryPatientDataAndAccountFileIsSyncedBeforeItsRenameAndTheFolderAfter)
{
    for (const Kind kind : ALL_KINDS) {
        SCOPED_TRACE(kind_name(kind));
        files_->write(kind, 0);
        start();
        files_->write(kind, 1);
        const std::vector<Event> events = syscalls::stop();
        ASSERT_TRUE(files_->holds(kind, 1));
        EXPECT_EQ(atomic_replacement_fault(events, at(files_->path(kind))), "") << describe(events);
    }
}

// The audit log appends row by row; each row is on the device before the call returns, in
// the plain log and in the encrypted journal alike. The close folds both into the encrypted
// log with a durable replacement, and only then removes the plain log.
TEST_F(Durability, AuditRowsAreSyncedAsWrittenAndTheFoldIsDurableBeforeTheJournalGoes)
{
    tvm::AuditLogger::set_console_sink([](QtMsgType, const QString &) {});
    const QString log = data_.file(QStringLiteral("audit_log.csv"));
    {
        tvm::AuditLogger plain(log);
        start();
        plain.log_access(QStringLiteral("surgeon"), QStringLiteral("case 4711"));
        const std::vector<Event> events = syscalls::stop();
        EXPECT_EQ(unsynced_append_fault(events, at(log)), "") << describe(events);
    }

    const auto key = std::make_shared<const tvm::EncryptionHandler>(
        tvm::EncryptionHandler::from_key(QByteArray(32, 'k')));
    tvm::AuditLogger encrypted(log, key, [] { return true; });
    start();
    encrypted.log_create(QStringLiteral("surgeon"), QStringLiteral("case 4712"));
    std::vector<Event> events = syscalls::stop();
    EXPECT_EQ(unsynced_append_fault(events, at(encrypted.journal_file())), "") << describe(events);

    start();
    encrypted.encrypt_log();
    events = syscalls::stop();
    tvm::AuditLogger::set_console_sink({});
    ASSERT_TRUE(QFileInfo::exists(encrypted.encrypted_log_file()));
    ASSERT_FALSE(QFileInfo::exists(log));
    ASSERT_FALSE(QFileInfo::exists(encrypted.journal_file()));
    EXPECT_EQ(atomic_replacement_fault(events, at(encrypted.encrypted_log_file())), "")
        << describe(events);
    // The journal (which took in the plain log's rows at the first encrypted row) goes after
    // the folder holding the encrypted log was synced.
    const auto position = [&](const std::string &op, const std::string &path) {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].op == op && events[i].path == path)
                return std::optional<size_t>(i);
        return std::optional<size_t>();
    };
    const auto unlinked = position("unlink", at(encrypted.journal_file()));
    std::optional<size_t> last_folder_sync;
    for (size_t i = 0; i < events.size(); ++i)
        if (is_sync(events[i], folder_of(at(log))))
            last_folder_sync = i;
    ASSERT_TRUE(unlinked) << describe(events);
    ASSERT_TRUE(last_folder_sync) << describe(events);
    EXPECT_LT(*last_folder_sync, *unlinked) << describe(events);
}

// The recorder itself: a write that skips the sync of its temporary file, or renames before
// it, or writes the target in place, is told apart from a durable one.
TEST(DurabilityOracle, TellsEachFaultApart)
{
    const std::string dir = "/d";
    const std::string target = dir + "/t.csv";
    const std::string tmp = dir + "/.tvm-abcdefghijkl";
    const int create = O_CREAT | O_EXCL | O_WRONLY;
    const std::vector<Event> good
        = {{"open", tmp, {}, create},  {"write", tmp, {}, 0},       {"fsync", tmp, {}, 0},
           {"rename", tmp, target, 0}, {"open", dir, {}, O_RDONLY}, {"fsync", dir, {}, 0}};
    EXPECT_EQ(atomic_replacement_fault(good, target), "");

    struct Case
    {
        const char *what;
        std::vector<Event> events;
        const char *fault;
    };
    const Case cases[] = {
        {"no sync",
         {good[0], good[1], good[3], good[4], good[5]},
         "the temporary file was not synced between its last write and the rename"},
        {"sync before the last write",
         {good[0], good[2], good[1], good[3], good[4], good[5]},
         "the temporary file was not synced between its last write and the rename"},
        {"sync after the rename",
         {good[0], good[1], good[3], {"fsync", target, {}, 0}, good[4], good[5]},
         "the temporary file was not synced between its last write and the rename"},
        {"no folder sync",
         {good[0], good[1], good[2], good[3]},
         "the folder was not synced after the rename"},
        {"folder synced before the rename",
         {good[0], good[1], good[2], good[5], good[3]},
         "the folder was not synced after the rename"},
        {"also written in place",
         {good[0], good[1], good[2], good[3], {"write", target, {}, 0}, good[4], good[5]},
         "the target was written in place"},
        {"no rename", {good[0], good[1], good[2]}, "expected one rename onto the target, found 0"},
        {"not exclusive",
         {{"open", tmp, {}, O_CREAT | O_WRONLY}, good[1], good[2], good[3], good[5]},
         "the temporary file was not created exclusively"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(atomic_replacement_fault(c.events, target), c.fault) << c.what;

    EXPECT_EQ(unsynced_append_fault({{"write", target, {}, 0}, {"fsync", target, {}, 0}}, target),
              "");
    EXPECT_EQ(unsynced_append_fault({{"fsync", target, {}, 0}, {"write", target, {}, 0}}, target),
              "a write to /d/t.csv was not synced");
}

} // namespace
