// Seeds for filerecord_fuzz: archived MBFile records as backupgen writes them for Manifest.db rows (a
// file with a wrapped key, one of the Curve25519 class, one with a digest, a folder, a link).
#include <cstdio>
#include <string>
#include <vector>

#include "backupgen/BackupGen.h"

using backupgen::BackupFile;

static BackupFile Item(const char* path, int flags = backupgen::kFlagFile) {
    BackupFile f;
    f.domain = "HomeDomain";
    f.relativePath = path;
    f.flags = flags;
    f.content = "SQLite format 3";
    return f;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    BackupFile keyed = Item("Library/SMS/sms.db");
    keyed.encryptionKey = std::string("\x03\x00\x00\x00", 4) + std::string(40, '\x5a');
    BackupFile curve = Item("Library/AddressBook/AddressBook.sqlitedb");
    curve.protectionClass = 2;
    curve.encryptionKey = std::string("\x02\x00\x00\x00", 4) + std::string(72, '\x33');
    curve.recordedSize = 1ll << 33;
    BackupFile digest = Item("Library/Notes/notes.sqlite");
    digest.digest = std::string(20, '\x44');
    BackupFile link = Item("Library/link", backupgen::kFlagSymlink);
    link.linkTarget = "/var/mobile";
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"keyed", backupgen::MBFileArchive(keyed, 11)},
        {"curve", backupgen::MBFileArchive(curve, 12)},
        {"digest", backupgen::MBFileArchive(digest, 13)},
        {"plain", backupgen::MBFileArchive(Item("Library/CallHistoryDB/CallHistory.storedata"), 14)},
        {"folder", backupgen::MBFileArchive(Item("Library", backupgen::kFlagDirectory), 15)},
        {"link", backupgen::MBFileArchive(link, 16)},
    };
    for (const auto& seed : seeds)
        if (!backupgen::WriteFileBytes(dir + "/" + seed.first, seed.second)) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), seed.first.c_str());
            return 1;
        }
    return 0;
}
