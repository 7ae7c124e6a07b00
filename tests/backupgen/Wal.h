// Databases as an iPhone keeps them: in WAL mode, with the last commits still in the log.
#pragma once

#include <string>

namespace backupgen {

// Turns the database at dbPath into WAL mode, runs sql as commits that stay in the log (no checkpoint)
// and answers the two files as they stand then: the main file without those commits, and the log.
// The database at dbPath is left as it was before (rollback mode, no log). False with error filled.
bool SplitIntoWal(const std::string& dbPath, const std::string& sql, std::string* mainBytes, std::string* walBytes,
                  std::string* error = nullptr);

// Only switches the file to WAL mode with everything checkpointed: the header says WAL, no log is left.
bool MakeWalMode(const std::string& dbPath, std::string* error = nullptr);

}  // namespace backupgen
