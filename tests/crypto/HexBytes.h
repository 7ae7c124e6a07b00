// Hex texts to bytes and back, for the known-answer tables of the crypto suites.
#pragma once

#include <string>

namespace cryptotest {

inline std::string Unhex(const std::string& hex) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return bytes;
}

inline std::string Hex(const void* data, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text.push_back(kDigits[p[i] >> 4]);
        text.push_back(kDigits[p[i] & 15]);
    }
    return text;
}

inline std::string Hex(const std::string& bytes) { return Hex(bytes.data(), bytes.size()); }

inline const unsigned char* U(const std::string& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

}  // namespace cryptotest
