// Seed inputs for mbdb_fuzz: small Manifest.mbdb files of every record shape, written by backupgen.
#include <cstdio>
#include <string>
#include <vector>

#include "backupgen/Mbdb.h"

using backupgen::MbdbItem;
using backupgen::MbdbKind;

static bool Write(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    MbdbItem sms{"HomeDomain", "Library/SMS/sms.db"};
    sms.content = "SQLite format 3";
    MbdbItem photo{"CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG"};
    photo.content = std::string(64, '\xff');
    photo.properties = {{"com.apple.assetsd.UUID", std::string("\x01\x02\x03\x04", 4)}, {"", ""}};
    photo.encryptionKey = std::string("\x03\x00\x00\x00", 4) + std::string(40, '\x5a');
    MbdbItem link{"RootDomain", "Library/Preferences/link"};
    link.kind = MbdbKind::Symlink;
    link.linkTarget = "/private/var/mobile/Library";
    MbdbItem chat{"AppDomain-com.tencent.xin", "Documents/session/data/1"};
    chat.content = "x";

    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"header", backupgen::MbdbBytes().Header().bytes()},
        {"one_file", backupgen::MbdbFileBytes({sms}, false)},
        {"with_folders", backupgen::MbdbFileBytes({sms, chat})},
        {"every_shape", backupgen::MbdbFileBytes({sms, photo, link, chat})},
        {"absent_domain", backupgen::MbdbBytes().Header().Absent().Str("p").Absent().Absent().Absent()
                              .Raw(std::string(40, '\0')).bytes()},
    };
    for (const auto& seed : seeds)
        if (!Write(dir + "/" + seed.first, seed.second)) {
            fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), seed.first.c_str());
            return 1;
        }
    return 0;
}
