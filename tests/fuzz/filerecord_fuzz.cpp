// libFuzzer target: the archived file record of a Manifest.db row, through both of its readers: the
// write-back's FileRecordPlist (parse, every edit it makes, removal of the data object, the tree
// written back) and the decryptor's ParseManifestFileBlob. A record the write-back edited must read
// again, and a key the decryptor takes has one of the two archived lengths.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Win32Compat.h"
#include "device/DecrptiTunes.h"
#include "modifyDB/FileRecordPlist.h"

namespace {

// The decryptor makes its copy folder when it is created: one for the whole run, removed at exit.
CDecrptiTunesIOS10& Decryptor() {
    static CDecrptiTunesIOS10* decryptor = [] {
        static const std::string folder = "/tmp/filerecord_fuzz_" + std::to_string(getpid());
        std::filesystem::create_directories(folder);
        PlatformSetModuleFileName(folder + "/host-exe");
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        return new CDecrptiTunesIOS10(std::wstring(folder.begin(), folder.end()));
    }();
    return *decryptor;
}

// Whether the tree reads again once written.
bool ReadsBack(FileRecordPlist& record) {
    char* bytes = nullptr;
    uint32_t length = 0;
    if (!record.serialize(&bytes, &length)) abort();
    FileRecordPlist again;
    const bool readsAgain = again.parse(bytes, length);
    free(bytes);
    return readsAgain;
}

void EditAndWriteBack(const uint8_t* data, size_t size) {
    FileRecordPlist record;
    if (!record.parse(data, static_cast<int64_t>(size))) return;
    record.setRelativePath("Library/SMS/sms.db");
    record.setInteger(record.fileRecordFields.size, 12345);
    record.setInteger(record.fileRecordFields.inodeNumber, 7);
    record.setInteger(record.fileRecordFields.lastModified, 1500000000);
    record.setInteger(record.fileRecordFields.lastStatusChange, 1500000000);
    record.setInteger(record.fileRecordFields.mode, 0100644);
    if (record.dataHolder) record.setData(record.dataHolder, "\x01\x02\x03\x04", 4);
    if (!record.removeDataObject()) return;
    // The edited tree keeps its "$objects", one item fewer when the data object went.
    if (plist_array_get_size(record.objects) > 3 && !ReadsBack(record)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EditAndWriteBack(data, size);
    int protectionClass = 0;
    unsigned char* key = nullptr;
    size_t keyLength = 0;
    uint64_t fileSize = 0;
    if (Decryptor().ParseManifestFileBlob(data, static_cast<int64_t>(size), protectionClass, key, keyLength, fileSize)) {
        if (!key || (keyLength != 44 && keyLength != 76)) abort();
    } else if (key || keyLength) {
        abort();
    }
    delete[] key;
    return 0;
}
