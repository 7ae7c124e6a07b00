// Paths as the library passes them (wide, "\" or "/" between folders) in the native UTF-8 form.
#pragma once

#include <cstdint>
#include <string>

namespace tandemwire {

// NativePath takes each wide character as one code point, turns "\" into "/" and hands it to
// AppendUtf8, which writes one to four bytes depending on its size.
inline void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // For example, 0xE9 becomes the bytes C3 A9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

inline std::string NativePath(const std::wstring& path) {
    std::string out;
    for (wchar_t w : path) {
        uint32_t cp = static_cast<uint32_t>(w);
        if (cp == '\\') cp = '/';
        // Surrogates and values above 0x10FFFF have no valid UTF-8 form, so U+FFFD replaces them
        // and is written as EF BF BD.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        AppendUtf8(out, cp);
    }
    return out;
}

}  // namespace tandemwire
