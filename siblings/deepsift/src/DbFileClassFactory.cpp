// The exported factory: a wide (Windows-form) path becomes a native UTF-8 path.
#include "DbFile.h"
#include "Record.h"

namespace {

std::string NativePath(const std::wstring& path) {
    std::string out;
    for (wchar_t w : path) {
        uint32_t cp = static_cast<uint32_t>(w);
        if (cp == '\\') cp = '/';
        if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd;
        deepsift::AppendUtf8(out, cp);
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
