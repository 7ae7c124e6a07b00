// The photo library's located assets as the phone keeps them (CameraRollDomain,
// Media/PhotoData/Photos.sqlite): a Core Data store of the ZGENERICASSET layout (to iOS 13) or of the
// later ZASSET one, WAL mode, assets committed only in the log the backup indexes as a file of its own.
#pragma once

#include <string>
#include <vector>

#include "backupgen/AppDb.h"

namespace backupgen {

inline const char* const kPhotosDomain = "CameraRollDomain";
inline const char* const kPhotosPath = "Media/PhotoData/Photos.sqlite";

struct PhotoAsset {
    std::string created;  // ZDATECREATED, seconds since 2001 as an SQL number
    double latitude = -180;  // -180: no position
    double longitude = -180;
    bool inLog = false;  // committed only in the indexed "-wal"
};

enum class PhotoLayout { kGenericAsset, kAsset };

// The library with the assets in ZGENERICASSET (to iOS 13) or ZASSET (from iOS 14).
AppDatabase PhotosDatabase(const std::vector<PhotoAsset>& assets, PhotoLayout layout = PhotoLayout::kGenericAsset);
bool PhotosFiles(const std::vector<PhotoAsset>& assets, std::vector<BackupFile>& files,
                 PhotoLayout layout = PhotoLayout::kGenericAsset, std::string* error = nullptr);

}  // namespace backupgen
