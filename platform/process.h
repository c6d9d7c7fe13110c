// How a program's process meets signals and a console that goes away.
//
// The work product of every program is a file, never the console, so:
//
// * A closed console (a pager quit early, `| head`) must not end the run: a
//   console write fails quietly instead (SIGPIPE ignored on POSIX).
// * A file size limit must fail the write, not kill the process (SIGXFSZ
//   ignored), so the run ends as for a full disk.
// * Ctrl-C, SIGTERM and SIGHUP (Ctrl-C, Ctrl-Break and closing the console
//   on Windows) end the run at once, but first remove the temporary file of
//   every staged output still being written (older files are never
//   touched), and then end the process by that same signal, so the caller
//   sees what happened (130 in a shell for Ctrl-C).
//
// Each backend implements it (platform/posix/signals.cpp on POSIX,
// platform/windows/process.cpp on Windows).
#pragma once

#include <string>
#include <vector>

namespace qv::platform {

// The program's arguments, its name first, as UTF-8 text: main's own on
// POSIX; on Windows those of the wide command line (GetCommandLineW), since
// the C run-time's argv loses every character outside the ANSI code page.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Sets up the process of one of the programs; the first thing its main
// does.  Signals that were ignored when the program started (nohup, a
// background job) stay ignored.  Standard input, output and error are made
// to exist (on the null device when closed), so no file the program opens
// can be taken for its console.
void PrepareProgramProcess();

// Ends the process by a closed pipe, as a filter whose reader went away is
// expected to (POSIX: SIGPIPE at its default; elsewhere exit status 1).
[[noreturn]] void EndByBrokenPipe();

}  // namespace qv::platform
