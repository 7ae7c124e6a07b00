// libFuzzer target: Tandemwire's vCard reader over one arbitrary .vcf file. It must neither crash nor
// read outside the text; every record it appends carries values it owns.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tandemwire/Tandemwire.h"

namespace {

const std::string& CardPath() {
    static const std::string* path = [] {
        static const std::string folder = "/tmp/vcard_fuzz_" + std::to_string(getpid());
        std::filesystem::create_directories(folder);
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        return new std::string(folder + "/card.vcf");
    }();
    return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(CardPath().c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    std::vector<CContact*> list;
    TranslateToContactData(std::wstring(CardPath().begin(), CardPath().end()), list);
    for (CContact* contact : list) {
        if (!contact) abort();
        for (const CContactValue* value : contact->values)
            if (!value) abort();
        delete contact;
    }
    return 0;
}
