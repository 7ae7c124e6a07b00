// Seed inputs for mbdb_fuzz: small Manifest.mbdb files of every record shape, written by backupgen.
#include <cstdio>
#include <string>
#include <vector>

#include "backupgen/Mbdb.h"

using backupgen::BackupFile;

static BackupFile Item(const char* domain, const char* path, int flags = backupgen::kFlagFile) {
    BackupFile f;
    f.domain = domain;
    f.relativePath = path;
    f.flags = flags;
    return f;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    BackupFile sms = Item("HomeDomain", "Library/SMS/sms.db");
    sms.content = "SQLite format 3";
    BackupFile photo = Item("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG");
    photo.content = std::string(64, '\xff');
    photo.encryptionKey = std::string("\x03\x00\x00\x00", 4) + std::string(40, '\x5a');
    BackupFile link = Item("RootDomain", "Library/Preferences/link", backupgen::kFlagSymlink);
    link.linkTarget = "/private/var/mobile/Library";
    BackupFile chat = Item("AppDomain-com.tencent.xin", "Documents/session/data/1");
    chat.content = "x";

    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"header", backupgen::MbdbBytes().Header().bytes()},
        {"one_file", backupgen::MbdbFileBytes({sms})},
        {"with_folders", backupgen::MbdbFileBytes(backupgen::WithFolders({sms, photo, link, chat}))},
        {"properties", backupgen::MbdbFileBytes({}) +
                           backupgen::MbdbRecordBytes(photo, 7, {{"com.apple.assetsd.UUID", "\x01\x02\x03"}, {"", ""}})},
        {"absent_domain",
         backupgen::MbdbBytes().Header().Absent().Str("p").Absent().Absent().Absent().Raw(std::string(40, '\0')).bytes()},
    };
    for (const auto& seed : seeds)
        if (!backupgen::WriteFileBytes(dir + "/" + seed.first, seed.second)) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), seed.first.c_str());
            return 1;
        }
    return 0;
}
