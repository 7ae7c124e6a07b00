// Encrypted backup files (see Encrypt.h), on libcrypto alone, apart from the library.
#include "backupgen/Encrypt.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace backupgen {

namespace {

constexpr uint32_t kDefaultFileClass = 3;

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string LittleEndian32(uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
    return out;
}

std::string Pattern(size_t length, unsigned seed) {
    std::string out(length, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

}  // namespace

std::string EncryptFileContent(const std::string& key, const std::string& plain) {
    static const unsigned char kZeroIv[16] = {0};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(plain.size() + 16, '\0');
    int written = 0, last = 0;
    bool ok = ctx && key.size() == 32 && EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, U(key), kZeroIv) == 1 &&
              EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &written, U(plain),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[0]) + written, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("AES-256-CBC encryption failed");
    out.resize(static_cast<size_t>(written + last));
    return out;
}

bool EncryptBackupFiles(std::vector<BackupFile>& files, const GeneratedKeybag& keybag) {
    uint32_t seed = 100;
    for (BackupFile& file : files) {
        if (file.flags != kFlagFile) continue;
        if (file.protectionClass == 0) file.protectionClass = kDefaultFileClass;
        std::string key(32, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&key[0]), 32) != 1) return false;
        const std::string wrapped = keybag.WrapFileKey(file.protectionClass, key, seed++);
        if (wrapped.empty()) return false;
        if (file.recordedSize < 0) file.recordedSize = static_cast<int64_t>(file.content.size());
        file.content = EncryptFileContent(key, file.content);
        file.encryptionKey = LittleEndian32(file.protectionClass) + wrapped;
    }
    return true;
}

std::vector<uint32_t> AllProtectionClasses() { return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}; }

std::vector<BackupFile> EncryptionEdgeFiles() {
    struct Edge {
        const char* domain;
        const char* path;
        size_t size;
        uint32_t protectionClass;
    };
    const Edge edges[] = {
        {"HomeDomain", "Library/Caches/empty.dat", 0, 0},
        {"CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.MOV", kEncryptionChunk, 4},
        {"HomeDomain", "Library/Caches/chunk-and-a-byte.dat", kEncryptionChunk + 1, 0},
        {"AppDomain-com.example.mail", "Library/Mail/Envelope Index", 5000, 2},
    };
    std::vector<BackupFile> files;
    unsigned seed = 1;
    for (const Edge& e : edges) {
        BackupFile file;
        file.domain = e.domain;
        file.relativePath = e.path;
        file.content = Pattern(e.size, seed++);
        file.protectionClass = e.protectionClass;
        files.push_back(file);
    }
    return files;
}

namespace {

// The keybag, the edge files added and every file encrypted; plain gets the files before.
bool EncryptPlan(BackupPlan& plan, KeybagOptions& options, bool secondStage, std::vector<BackupFile>* plain,
                 GeneratedKeybag& keybag) {
    options.secondStage = secondStage;
    options.classes = AllProtectionClasses();
    keybag = MakeKeybag(options);
    for (const BackupFile& edge : EncryptionEdgeFiles()) plan.files.push_back(edge);
    if (plain) *plain = plan.files;
    plan.device.encrypted = true;
    plan.device.keybag = keybag.blob;
    return EncryptBackupFiles(plan.files, keybag);
}

constexpr uint32_t kManifestKeyClass = 4;

}  // namespace

bool HasSecondStage(const std::string& productVersion) {
    int major = 0, minor = 0;
    std::sscanf(productVersion.c_str(), "%d.%d", &major, &minor);
    return major > 10 || (major == 10 && minor >= 2);
}

bool WriteEncryptedMbdbBackup(const std::string& folder, BackupPlan plan, KeybagOptions options,
                              std::vector<BackupFile>* plain) {
    GeneratedKeybag keybag;
    return EncryptPlan(plan, options, false, plain, keybag) && WriteMbdbBackup(folder, plan);
}

bool WriteEncryptedBackup(const std::string& folder, BackupPlan plan, KeybagOptions options,
                          std::vector<BackupFile>* plain) {
    const bool secondStage = HasSecondStage(plan.device.productVersion);
    GeneratedKeybag keybag;
    if (!EncryptPlan(plan, options, secondStage, plain, keybag)) return false;
    std::string indexKey(32, '\0');
    if (secondStage) {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&indexKey[0]), 32) != 1) return false;
        plan.device.manifestKey = LittleEndian32(kManifestKeyClass) + keybag.WrapFileKey(kManifestKeyClass, indexKey);
    }
    if (!WriteBackup(folder, plan)) return false;
    if (!secondStage) return true;
    const std::string index = folder + "/Manifest.db";
    std::ifstream in(index, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return !bytes.empty() && WriteFileBytes(index, EncryptFileContent(indexKey, bytes));
}

}  // namespace backupgen
