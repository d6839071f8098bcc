#pragma once

#include <string>
#include <vector>

// Records the file system calls that make a write durable (open, write, fsync, fdatasync,
// rename, unlink) as the process makes them. The library defines those functions itself and
// passes every call on to the C library; a test program linked with it (before the C library,
// as the linker puts it) sees the calls of every library in the process, Qt's and the
// standard library's included, without any seam in the code under test.
namespace tvm::test::syscalls {

struct Event
{
    std::string op; // "open", "write", "fsync", "fdatasync", "rename", "unlink"
    std::string path; // the file (for a descriptor, the name it has at the time of the call)
    std::string to; // the new name of a rename
    int flags = 0; // the flags of an open

    bool operator==(const Event &other) const = default;
};

// Starts recording the calls on paths that begin with `prefix` (a folder, absolute, with no
// symbolic link in it); the events recorded before are dropped.
void start(const std::string &prefix);
// Stops recording and gives the events in the order of the calls.
std::vector<Event> stop();

} // namespace tvm::test::syscalls
