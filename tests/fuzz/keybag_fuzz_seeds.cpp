// Seeds for keybag_fuzz: keybags as backupgen writes them (both generations, with and without the
// Curve25519 class) and a few hand-made blobs with short, long and repeated records.
#include <cstdio>
#include <string>
#include <vector>

#include "backupgen/BackupGen.h"
#include "backupgen/Keybag.h"

using backupgen::KeybagRecord;
using backupgen::KeybagU32;

namespace {

std::string Made(bool secondStage, uint32_t curveClass, std::vector<uint32_t> classes) {
    backupgen::KeybagOptions options;
    options.secondStage = secondStage;
    options.iterations = 1;
    options.secondStageIterations = 1;
    options.curve25519Class = curveClass;
    options.classes = std::move(classes);
    const backupgen::GeneratedKeybag keybag = backupgen::MakeKeybag(options);
    // A file key of the first class behind the keybag, so the target's unwrap has a real one to try.
    return keybag.blob + keybag.WrapFileKey(keybag.classKeys.front().protectionClass, std::string(32, '\x11'));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string head = KeybagRecord("VERS", KeybagU32(3)) + KeybagRecord("TYPE", KeybagU32(1)) +
                             KeybagRecord("UUID", std::string(16, 'u')) + KeybagRecord("SALT", std::string(20, 's')) +
                             KeybagRecord("ITER", KeybagU32(1));
    const std::string classKey = KeybagRecord("UUID", std::string(16, 'c')) + KeybagRecord("CLAS", KeybagU32(3)) +
                                 KeybagRecord("WRAP", KeybagU32(2)) + KeybagRecord("KTYP", KeybagU32(0)) +
                                 KeybagRecord("WPKY", std::string(40, 'w'));
    std::string many = head;
    for (int i = 0; i < 24; ++i) many += classKey;
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"ios10_2", Made(true, 2, {1, 2, 3, 5, 6, 7, 8, 9, 10, 11})},
        {"ios10_0", Made(false, 2, {1, 2, 3})},
        {"no_curve", Made(true, 0, {3})},
        {"hand_made", head + classKey},
        {"too_many_classes", many},
        {"long_wrap", head + KeybagRecord("UUID", std::string(16, 'c')) + KeybagRecord("WPKY", std::string(72, 'w'))},
        {"cut_length", head.substr(0, head.size() - 2)},
    };
    for (const auto& seed : seeds)
        if (!backupgen::WriteFileBytes(dir + "/" + seed.first, seed.second)) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), seed.first.c_str());
            return 1;
        }
    return 0;
}
