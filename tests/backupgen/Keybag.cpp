// Backup keybag writer: derives the passcode key, wraps each class key with RFC 3394 and lays out
// the records in the order iOS writes them.
#include "backupgen/Keybag.h"

#include "backupgen/BackupGen.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <openssl/evp.h>
#include <plist/plist.h>

namespace backupgen {

namespace {

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Repeatable bytes: SHA-256 over seed, label and a counter.
std::string SeededBytes(uint32_t seed, const std::string& label, size_t length) {
    std::string out;
    for (uint32_t counter = 0; out.size() < length; ++counter) {
        std::string input = KeybagU32(seed) + label + KeybagU32(counter);
        unsigned char digest[32];
        unsigned int size = 0;
        if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 failed");
        out.append(reinterpret_cast<char*>(digest), size);
    }
    out.resize(length);
    return out;
}

std::string Pbkdf2(const EVP_MD* md, const std::string& password, const std::string& salt, uint32_t iterations) {
    std::string out(32, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), U(salt), static_cast<int>(salt.size()),
                          static_cast<int>(iterations), md, 32, reinterpret_cast<unsigned char*>(&out[0])) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

std::string AesWrap(const std::string& kek, const std::string& key) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    std::string out(key.size() + 8, '\0');
    int length = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_wrap(), nullptr, U(kek), nullptr) == 1 &&
              EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &length, U(key),
                                static_cast<int>(key.size())) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok || length != static_cast<int>(out.size())) throw std::runtime_error("AES key wrap failed");
    return out;
}

EVP_PKEY* X25519Key(const std::string& privateKey) {
    return EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, U(privateKey), 32);
}

std::string X25519Public(const std::string& privateKey) {
    EVP_PKEY* key = X25519Key(privateKey);
    std::string out(32, '\0');
    size_t length = out.size();
    bool ok = key && EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(&out[0]), &length) == 1;
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("X25519 public key failed");
    return out;
}

std::string X25519Shared(const std::string& privateKey, const std::string& peerPublic) {
    EVP_PKEY* own = X25519Key(privateKey);
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, U(peerPublic), 32);
    EVP_PKEY_CTX* ctx = own ? EVP_PKEY_CTX_new(own, nullptr) : nullptr;
    std::string out(32, '\0');
    size_t length = out.size();
    bool ok = ctx && peer && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
              EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(&out[0]), &length) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(own);
    if (!ok) throw std::runtime_error("X25519 failed");
    return out;
}

std::string Sha256(const std::string& data) {
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), 32);
}

}  // namespace

KeybagOptions KeybagOptions::Real(const std::string& password, bool secondStage) {
    KeybagOptions options;
    options.password = password;
    options.secondStage = secondStage;
    options.iterations = kRealKeybagIterations;
    options.secondStageIterations = kRealKeybagSecondStageIterations;
    return options;
}

std::string KeybagU32(uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (24 - 8 * i));
    return out;
}

std::string KeybagRecord(const char* tag, const std::string& value) {
    return std::string(tag, 4) + KeybagU32(static_cast<uint32_t>(value.size())) + value;
}

GeneratedKeybag MakeKeybag(const KeybagOptions& o) {
    GeneratedKeybag keybag;
    keybag.version = o.secondStage ? 4 : 3;
    const std::string salt = SeededBytes(o.seed, "SALT", 20), secondSalt = SeededBytes(o.seed, "DPSL", 20);
    std::string password = o.password;
    if (o.secondStage) password = Pbkdf2(EVP_sha256(), password, secondSalt, o.secondStageIterations);
    const std::string passcodeKey = Pbkdf2(EVP_sha1(), password, salt, o.iterations);

    std::string& b = keybag.blob;
    b += KeybagRecord("VERS", KeybagU32(keybag.version));
    b += KeybagRecord("TYPE", KeybagU32(1));  // backup keybag
    b += KeybagRecord("UUID", SeededBytes(o.seed, "UUID", 16));
    b += KeybagRecord("HMCK", SeededBytes(o.seed, "HMCK", 40));
    b += KeybagRecord("WRAP", KeybagU32(1));
    b += KeybagRecord("SALT", salt);
    b += KeybagRecord("ITER", KeybagU32(o.iterations));
    if (o.secondStage) {
        b += KeybagRecord("DPWT", KeybagU32(1));
        b += KeybagRecord("DPIC", KeybagU32(o.secondStageIterations));
        b += KeybagRecord("DPSL", secondSalt);
    }
    for (uint32_t protectionClass : o.classes) {
        GeneratedClassKey key;
        std::string label = "class" + std::to_string(protectionClass);
        key.protectionClass = protectionClass;
        key.curve25519 = protectionClass == o.curve25519Class;
        key.classKey = SeededBytes(o.seed, label, 32);
        if (key.curve25519) key.publicKey = X25519Public(key.classKey);
        key.wrappedKey = AesWrap(passcodeKey, key.classKey);
        b += KeybagRecord("UUID", SeededBytes(o.seed, label + "uuid", 16));
        b += KeybagRecord("CLAS", KeybagU32(protectionClass));
        b += KeybagRecord("WRAP", KeybagU32(2));  // passcode-wrapped
        b += KeybagRecord("KTYP", KeybagU32(key.curve25519 ? 1 : 0));
        b += KeybagRecord("WPKY", key.wrappedKey);
        if (key.curve25519) b += KeybagRecord("PBKY", key.publicKey);
        keybag.classKeys.push_back(key);
    }
    return keybag;
}

const GeneratedClassKey* GeneratedKeybag::Find(uint32_t protectionClass) const {
    for (const GeneratedClassKey& key : classKeys)
        if (key.protectionClass == protectionClass) return &key;
    return nullptr;
}

std::string GeneratedKeybag::WrapFileKey(uint32_t protectionClass, const std::string& fileKey, uint32_t seed) const {
    const GeneratedClassKey* key = Find(protectionClass);
    if (!key) return std::string();
    if (!key->curve25519) return AesWrap(key->classKey, fileKey);
    const std::string ephemeral = SeededBytes(seed, "ephemeral", 32);
    const std::string senderPublic = X25519Public(ephemeral);
    const std::string shared = X25519Shared(ephemeral, key->publicKey);
    const std::string kek = Sha256(std::string("\0\0\0\1", 4) + shared + senderPublic + key->publicKey);
    return senderPublic + AesWrap(kek, fileKey);
}

bool WriteKeybagToManifest(const std::string& folder, const GeneratedKeybag& keybag) {
    const std::string path = folder + "/Manifest.plist";
    plist_t root = nullptr;
    {
        std::ifstream in(path, std::ios::binary);
        std::string existing((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!existing.empty()) plist_from_memory(existing.data(), static_cast<uint32_t>(existing.size()), &root);
    }
    if (!root || plist_get_node_type(root) != PLIST_DICT) {  // none yet: the one a backup of this generation has
        if (root) plist_free(root);
        root = nullptr;
        DeviceDescription device;
        device.productVersion = keybag.version >= 4 ? "10.3.1" : "9.3.5";
        const std::string plain = ManifestPlistBinary(device);
        plist_from_memory(plain.data(), static_cast<uint32_t>(plain.size()), &root);
        if (!root) return false;
    }
    plist_dict_set_item(root, "BackupKeyBag", plist_new_data(keybag.blob.data(), keybag.blob.size()));
    plist_dict_set_item(root, "IsEncrypted", plist_new_bool(1));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    plist_free(root);
    if (!bytes) return false;
    FILE* f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(bytes, 1, length, f) == length;
    if (f && fclose(f) != 0) ok = false;
    plist_to_bin_free(bytes);
    return ok;
}

}  // namespace backupgen
