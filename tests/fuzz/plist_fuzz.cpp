// libFuzzer target: the property-list reader over arbitrary bytes (mostly binary lists, grown from the
// seeds). The reader may raise its own error or the failed cast of the dictionary form, nothing else,
// and must neither crash nor read outside the input.
#include <cstddef>
#include <cstdint>

#include "Common/Plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        boost::any root;
        ReadPlist(root, data, static_cast<int64_t>(size));
    } catch (const Plist::Error&) {
    }
    try {
        std::map<std::string, boost::any> dict;
        ReadPlistToMap(dict, data, static_cast<int64_t>(size));
    } catch (const Plist::Error&) {
    } catch (const boost::bad_any_cast&) {
    }
    return 0;
}
