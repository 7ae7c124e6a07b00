// Downloaded iCloud backup folders: the local database iCloudData.db, whose table download_file
// lists each downloaded file, and the files themselves under their save names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace backupgen {

struct ICloudFile {
    std::string domain;
    std::string relativePath;
    std::string content;
    std::string savePath;  // empty: the file id of domain and relative path
    int64_t fileSize = -1; // -1: the content's size
};

// One downloaded file; an empty save path stands for the file id of domain and relative path.
ICloudFile MakeDownload(const std::string& domain, const std::string& relativePath, const std::string& content,
                        const std::string& savePath = "", int64_t fileSize = -1);

// Writes folder/iCloudData.db and each file under its save path: flat (folder/<save path>) for a
// folder downloaded for iOS 9 and earlier, in the sub-folder of its first two characters
// (folder/xx/<save path>) for 10 and later. Save paths are written as given, so a test can store a
// hostile one; only plain names get a file.
bool WriteICloudBackup(const std::string& folder, const std::vector<ICloudFile>& files, int iosMajor = 9);

// The path a downloaded file is written to by WriteICloudBackup.
std::string ICloudFilePath(const std::string& folder, const std::string& savePath, int iosMajor);

// A row whose Domain is empty, as a download may leave one; its file is written like any other.
ICloudFile ICloudRowWithoutDomain();

}  // namespace backupgen
