// libFuzzer target: the Manifest.mbdb codec over arbitrary bytes. Parsing must never read out of
// bounds; a fully parsed file must write back byte for byte, and a deep copy of every record must
// write the same bytes as the record itself.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mbdb/MbdbCodec.h"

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

const std::string& ScratchPath() {
    static const std::string path = "/tmp/mbdb_fuzz_" + std::to_string(getpid()) + ".mbdb";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The codec prints its failures; keep the fuzzer's output readable.
    static bool quiet = [] { return freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)quiet;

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
