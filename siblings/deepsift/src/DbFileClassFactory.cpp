// The exported factory: a wide (Windows-form) path becomes a native UTF-8 path.
#include "DbFile.h"

namespace {

std::string NativePath(const std::wstring& path) {
    std::string out;
    for (wchar_t w : path) {
        uint32_t cp = static_cast<uint32_t>(w);
        if (cp == '\\') cp = '/';
        if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }
    return out;
}

}  // namespace

IDbFileClass* CDbFileClassFactory::GetInstance(std::wstring path) {
    try {
        if (path.empty()) return nullptr;
        return deepsift::CDbFile::OpenPath(NativePath(path));
    } catch (...) {
        return nullptr;
    }
}
