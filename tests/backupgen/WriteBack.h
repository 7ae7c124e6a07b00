// Items the write-back tests build backups from: WhatsApp in both of its folder layouts, a file whose
// record keeps its digest, and the odd rows an index may hold (an empty domain, a file without the
// row of its parent folder).
#pragma once

#include <string>
#include <vector>

#include "backupgen/BackupGen.h"

namespace backupgen {

inline const std::string kWhatsAppAppDomain = "AppDomain-net.whatsapp.WhatsApp";
inline const std::string kWhatsAppSharedDomain = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";

// Before WhatsApp 2.18.40.0: everything in the application's domain, under "Library".
std::vector<BackupFile> WhatsAppAppLayout();
// From 2.18.40.0 on: the shared group domain, chats under "Message" and media under "Message/Media".
std::vector<BackupFile> WhatsAppGroupLayout();

// A file whose MBFile record holds the SHA-1 of its content as data object ("$objects"[3]).
BackupFile FileWithDigest(const std::string& domain, const std::string& relativePath, const std::string& content);

// Rows to add without folders (WriteManifestDb with the plain list): one with an empty domain and a
// file in a folder that has no row of its own.
std::vector<BackupFile> OddIndexRows();

}  // namespace backupgen
