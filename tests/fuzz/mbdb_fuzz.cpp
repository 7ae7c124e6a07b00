// libFuzzer target: the Manifest.mbdb readers over arbitrary bytes: the codec, the device's file
// index and the registry's reader. Neither may read out of bounds; a file the codec parses whole must write back byte for
// byte, a deep copy of every record must write the same bytes as the record itself, and the index
// keeps only records with a domain and answers lookups by path text as a walk of its list does.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Win32Compat.h"
#include "device/MbdbParser.h"
#include "mbdb/MbdbCodec.h"
#include "mbdb/MbdbIndexRead.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// Kept for the whole run (never destroyed), so the exit handler can still remove the folder.
const std::string& ScratchFolder() {
    static const std::string* folder = [] {
        std::string* f = new std::string("/tmp/mbdb_fuzz_" + std::to_string(getpid()));
        mkdir(f->c_str(), 0755);
        // The index writes its log and AttachDBName.config beside the executable: keep them here.
        PlatformSetModuleFileName(*f + "/host-exe");
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ScratchFolder(), ec);
        });
        return f;
    }();
    return *folder;
}

const std::string& ScratchPath() {
    static const std::string path = ScratchFolder() + "/out.mbdb";
    return path;
}

void LoadAsIndex(const uint8_t* data, size_t size) {
    const std::string path = ScratchFolder() + "/Manifest.mbdb";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    CMbdbParser index;
    index.ReadMBDB(std::wstring(ScratchFolder().begin(), ScratchFolder().end()));
    for (const MbdbRecord* r : index.records)
        if (r->domain.empty() || (r->propertyCount && !r->properties)) abort();
    index.FindFilePathByRelativePath("");
    // Lookups by path text answer what a walk of the list answers, before the search is built and after.
    std::vector<std::string> texts;
    for (const MbdbRecord* r : index.records)
        if (r->relativePath.size() > 16 && texts.size() < 16) texts.push_back(r->relativePath.substr(1, 15 + r->size % 3));
    for (int round = 0; round < 12; ++round)
        for (const std::string& text : texts) {
            const MbdbRecord* first = nullptr;
            for (const MbdbRecord* r : index.records)
                if (r->size > 0 && r->relativePath.find(text) != std::string::npos) {
                    first = r;
                    break;
                }
            const std::wstring expected = first ? index.GetRecordFilePath(index.indexFolder, *first) : std::wstring();
            if (index.FindFilePathByRelativePath(text) != expected) abort();
        }
    // The registry's reader of the same file: every entry it keeps has its raw parts within their counts.
    for (MbdbEntry* e : mbdb::ReadMBDB(path)) {
        if (e->domainLength < 0 || e->relativePathLength < 0 || (e->domainLength && !e->domainBytes)) abort();
        if ((e->domainBytes && e->domainBytes[e->domainLength]) ||
            (e->relativePathBytes && e->relativePathBytes[e->relativePathLength]))
            abort();
        delete e;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The codec prints its failures; keep the fuzzer's output readable.
    static bool quiet = [] { return freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)quiet;

    LoadAsIndex(data, size);
    MbdbCSet* set = mbdb_parse(data, size);
    if (!set) return 0;
    size_t consumed = kMbdbHeaderSize;
    for (const MbdbCRecord* r : set->records) {
        if (r->byteLength < kMbdbMinRecordLength) abort();
        consumed += static_cast<size_t>(r->byteLength);
    }
    if (consumed > size && size >= kMbdbHeaderSize) abort();

    // Copies through insert, then one edit through each setter.
    MbdbCSet* copy = mbdb_parse(data, kMbdbHeaderSize);
    if (!copy) abort();
    for (MbdbCRecord* r : set->records) mbdb_insert_record(0, copy, r);

    const std::wstring wide(ScratchPath().begin(), ScratchPath().end());
    if (consumed == size) {
        if (!mbdb_write(set, wide)) abort();
        std::string written = ReadAll(ScratchPath());
        if (written.size() != size || memcmp(written.data(), data, size) != 0) abort();
        if (!mbdb_write(copy, wide)) abort();
        if (ReadAll(ScratchPath()) != written) abort();
    }
    if (!copy->records.empty()) {
        MbdbCRecord* r = copy->records.front();
        mbdb_record_set_domain("HomeDomain", r);
        mbdb_record_set_path("", r);
        mbdb_record_set_datahash(3, "abc", r);
        if (!mbdb_write(copy, wide)) abort();
        std::string written = ReadAll(ScratchPath());
        size_t expected = kMbdbHeaderSize;
        for (const MbdbCRecord* c : copy->records) expected += static_cast<size_t>(c->byteLength);
        if (written.size() != expected) abort();
    }
    unlink(ScratchPath().c_str());
    mbdb_free(copy);
    mbdb_free(set);
    return 0;
}
