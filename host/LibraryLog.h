// The library's log lines of one run of the sample host. The host configures log4cpp's root category
// before its first call into the library, so the library adds no log file of its own: with --verbose
// every line goes to the standard error as it comes, and the error lines are kept so that a command
// can say why a database could not be read.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Takes the root category (once a process); with verbose, every line also goes to err.
void StartLibraryLog(bool verbose, FILE* err);
// Gives the root category back; the kept lines go with it.
void StopLibraryLog();

// The error lines of the run so far, oldest first, without their place and tags: "CSmsManager read
// failed: no such table: chat".
std::vector<std::string> LibraryErrors();

// What the first error line of the run says went wrong ("no such table: chat"); empty when there was
// none.
std::string LibraryFailure();
