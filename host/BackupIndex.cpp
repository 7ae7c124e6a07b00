// Reading a backup's own index (see BackupIndex.h).
#include "BackupIndex.h"

#include <sys/stat.h>

#include "FolderHost.h"
#include "ravelbox/MbdbIndex.h"

std::string IndexPathOf(const std::string& folder) {
    // MbdbIndex picks its reader by the name "Manifest.db" and finds the file under either case.
    if (!FindNoCase(folder, "Manifest.db").empty()) return folder + "/Manifest.db";
    return FindNoCase(folder, "Manifest.mbdb");
}

bool IsIndexedFile(const MbdbEntry* entry) {
    return entry && entry->size > 0 && (entry->mode == 0 || (entry->mode & S_IFMT) == S_IFREG);
}

bool IsFileId(const std::string& text) {
    if (text.size() != 40) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string BackupFilePath(const std::string& folder, const std::string& fileId) {
    if (!IsFileId(fileId)) return std::string();  // an index's bytes are untrusted: "../x" names no file here
    struct stat st;
    for (const std::string& path : {folder + "/" + fileId, folder + "/" + fileId.substr(0, 2) + "/" + fileId})
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    return std::string();
}
