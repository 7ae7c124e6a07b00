// `ravelbox wipe CATEGORY BACKUP_DIR --registry WORK_DIR [--json]` and `ravelbox delete CATEGORY ...`:
// copy a category's databases into WORK_DIR/work, let its manager change those copies through a
// registry (WORK_DIR/keep holds copies of files registered for removal) and print the registry. The
// backup folder is only read. Categories are rows of one table in WipeCommand.cpp.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class FolderHost;
class Invocation;

struct ErasingRequest {
    bool remove = false;  // "delete" rather than "wipe"
    std::string category;
    std::string backup;
    std::string registry;  // WORK_DIR
    bool json = false;
    // delete only: indexes as the listings print them
    std::vector<int> select;
    std::vector<int> attachments;
    bool listAttachments = false;
};

// Reads a wipe or delete command's operands and options; false, with one line on the call's err, on a
// usage error or a bad index.
bool ParseErasing(const Invocation& call, ErasingRequest& request);

// Runs the request on the opened backup (an encrypted one once its decrypted copy exists); returns the exit code (0 done, 1 the manager reported
// failure, 2 bad arguments or backup). `escape` turns a UTF-8 text into a JSON string literal.
int RunErasing(const ErasingRequest& request, const FolderHost& backup, FILE* out, FILE* err,
               std::string (*escape)(const char*));
