#pragma once

namespace tvm {

// Keeps secrets out of files the process does not choose to write, first thing at start: no
// core dumps (a crash would put keys and patient data into one; on Linux the process is also
// made non-dumpable, which keeps other processes of the user from reading its memory), and new
// files and folders owner-only (umask 077), children such as ffmpeg included. False when a
// step failed (the process goes on). The application and the command-line tool both call it.
bool harden_process();

} // namespace tvm
