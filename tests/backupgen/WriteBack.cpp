// Write-back fixtures (see WriteBack.h).
#include "backupgen/WriteBack.h"

#include <openssl/sha.h>

namespace backupgen {

namespace {

// Leaves the digest at its default; FileWithDigest adds one where a fixture needs it.
BackupFile Item(const std::string& domain, const std::string& path, const std::string& content) {
    BackupFile file;
    file.domain = domain;
    file.relativePath = path;
    file.content = content;
    return file;
}

}  // namespace

std::vector<BackupFile> WhatsAppAppLayout() {
    return {Item(kWhatsAppAppDomain, "Library/Preferences/net.whatsapp.WhatsApp.plist", "<plist/>\n"),
            Item(kWhatsAppAppDomain, "Library/Logs/whatsapp-2019-01-01.log", "started\n"),
            Item(kWhatsAppAppDomain, "Library/Media/15550100199@s.whatsapp.net/a/photo.jpg", "\xFF\xD8\xFF\xD9"),
            Item(kWhatsAppAppDomain, "Documents/ChatStorage.sqlite", "SQLite format 3")};
}

std::vector<BackupFile> WhatsAppGroupLayout() {
    return {Item(kWhatsAppSharedDomain, "ChatStorage.sqlite", "SQLite format 3"),
            Item(kWhatsAppSharedDomain, "Message/Profile/15550100199.thumb", "thumb"),
            Item(kWhatsAppSharedDomain, "Message/Media/15550100199@s.whatsapp.net/b/voice.opus", "OggS"),
            Item(kWhatsAppSharedDomain, "Message/Backup.state", "state")};
}

// Adds the SHA-1 of the content to the entry.
BackupFile FileWithDigest(const std::string& domain, const std::string& relativePath, const std::string& content) {
    BackupFile file = Item(domain, relativePath, content);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    // Stores the 20 raw bytes, not hex text. The length is passed because a digest may contain a
    // zero byte, which would otherwise end the string early.
    file.digest.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    return file;
}

// The first row has an empty domain; the second lies in Library/Unlisted, for which no row is
// given.
std::vector<BackupFile> OddIndexRows() {
    return {Item("", "Library/Orphan/nodomain.txt", "no domain"),
            Item("HomeDomain", "Library/Unlisted/alone.txt", "parent folder without a row")};
}

}  // namespace backupgen
