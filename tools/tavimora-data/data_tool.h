#pragma once

#include <QString>
#include <QStringList>

#include <iosfwd>

// The command-line companion "tavimora-data": checks that every encrypted file of a data
// directory decrypts with a password, prints one decrypted file to standard output, and
// backs a data directory up into one encrypted archive (and restores one). Apart from the
// archive and a restore, no salt, no plaintext and no other file is ever written. main() owns
// the streams; everything else lives here so that tests can drive it with string streams.
namespace tvm::data_tool {

// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1; // a file did not decrypt
inline constexpr int EXIT_USAGE = 2; // bad arguments, no salt, unreadable input

struct Streams
{
    std::istream &in; // the password, one line, when not interactive
    std::ostream &out; // results and decrypted content
    std::ostream &err; // messages and the password prompt
    bool interactive = false; // `in` is a terminal: prompt and read without echo
};

// Runs the tool; `args` excludes the program name. Returns the exit status.
int run(const QStringList &args, Streams streams);

// The help text printed for "--help".
QString usage();

} // namespace tvm::data_tool
