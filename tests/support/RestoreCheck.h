// The restore checker: what a backup must satisfy after a write-back so that the device can restore
// it. Each check answers the problems it found, one line each; empty means the backup passes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using DomainPath = std::pair<std::string, std::string>;

// A Manifest.db backup: the database is whole (integrity_check); every fileID is unique, 40
// lower-case hex and the SHA-1 of domain "-" relativePath; every file row has xx/fileID of its
// blob's "Size"; every blob parses and names only objects it has; every parent folder has its row;
// and the device's own index finds each of `restored` with its file.
std::vector<std::string> CheckManifestDbBackup(const std::string& folder, const std::vector<DomainPath>& restored = {});

// A Manifest.mbdb backup: the header is right and the last record ends at the end of the file; the
// codec, the device's index and the registry's reader agree on the records; every record of
// `before` (the index's bytes before the write-back) that is not one of `restored` is still there
// byte for byte; each of `restored` has its record, and a file among them its file's size and
// SHA-1 as data hash; every parent folder has its record; every file's content lies at its flat path
// with the record's size.
std::vector<std::string> CheckManifestMbdbBackup(const std::string& folder, const std::string& before = std::string(),
                                                 const std::vector<DomainPath>& restored = {});

}  // namespace testsupport
