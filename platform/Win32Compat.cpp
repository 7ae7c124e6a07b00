// POSIX implementations of the Windows calls the library makes; see Win32Compat.h.
#include "Win32Compat.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cwctype>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalar(uint32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// Decodes UTF-8 as Windows does without MB_ERR_INVALID_CHARS: each bad sequence becomes U+FFFD.
std::wstring DecodeUtf8(const char* s, size_t n) {
    std::wstring out;
    out.reserve(n);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) { out.push_back(static_cast<wchar_t>(b)); ++i; continue; }
        int len = 0;
        uint32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; }
        else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; }
        else { out.push_back(static_cast<wchar_t>(kReplacement)); ++i; continue; }
        int k = 1;
        for (; k < len && i + k < n; ++k) {
            unsigned char c = p[i + k];
            if ((c & 0xC0) != 0x80) break;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (k < len) { out.push_back(static_cast<wchar_t>(kReplacement)); i += k; continue; }
        bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || !IsScalar(cp)) out.push_back(static_cast<wchar_t>(kReplacement));
        else out.push_back(static_cast<wchar_t>(cp));
        i += len;
    }
    return out;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) out.push_back(static_cast<char>(cp));
    else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Encodes code points; a value that is no Unicode scalar gets the replacement text.
std::string EncodeUtf8(const wchar_t* s, size_t n, const std::string& replacement, bool* usedDefault) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = static_cast<uint32_t>(s[i]);
        if (!IsScalar(cp)) {
            out += replacement;
            if (usedDefault) *usedDefault = true;
            continue;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::mutex g_moduleMutex;  // constant-initialised: usable before any constructor has run

// Built on first use: the library's start-up object of another file asks for the module name while
// static objects are still being constructed, in an order no file controls.
std::string& ModuleOverride() {
    static std::string path;
    return path;
}

std::string ModuleFileName() {
    {
        std::lock_guard<std::mutex> lock(g_moduleMutex);
        if (!ModuleOverride().empty()) return ModuleOverride();
    }
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", buf.data(), PATH_MAX);
    if (n <= 0) return std::string();
    return std::string(buf.data(), static_cast<size_t>(n));
}

// Windows module names use "\": hand the library the form it expects.
std::string ToWindowsSeparators(std::string s) {
    for (char& c : s) if (c == '/') c = '\\';
    return s;
}

bool IsDirectory(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::wstring TrimBlanks(const std::wstring& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == L' ' || s[b] == L'\t' || s[b] == L'\r' || s[b] == L'\n')) ++b;
    while (e > b && (s[e - 1] == L' ' || s[e - 1] == L'\t' || s[e - 1] == L'\r' || s[e - 1] == L'\n')) --e;
    return s.substr(b, e - b);
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    }
    return true;
}

// The INI file's text: UTF-16LE with a BOM, or UTF-8 with or without one.
bool ReadIniText(const std::string& nativePath, std::wstring& text) {
    FILE* f = fopen(ResolveNoCase(nativePath).c_str(), "rb");
    if (!f) return false;
    std::string bytes;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    bool bad = ferror(f) != 0;
    fclose(f);
    if (bad) return false;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string u16;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            u16.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
        text = Utf16ToWide(u16);
        return true;
    }
    size_t skip = (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) ? 3 : 0;
    text = DecodeUtf8(bytes.data() + skip, bytes.size() - skip);
    return true;
}

DWORD CopyOut(const std::wstring& value, wchar_t* out, DWORD size) {
    if (!out || size == 0) return 0;
    size_t n = value.size();
    if (n > size - 1) n = size - 1;  // Windows cuts the value to fit and keeps the terminator
    value.copy(out, n);
    out[n] = L'\0';
    return static_cast<DWORD>(n);
}

}  // namespace

int MultiByteToWideChar(UINT, DWORD, const char* src, int srcLen, wchar_t* dst, int dstLen) {
    if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0) return 0;
    size_t n = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
    std::wstring w = DecodeUtf8(src, n);
    if (dstLen == 0) return static_cast<int>(w.size());
    if (w.size() > static_cast<size_t>(dstLen)) return 0;  // ERROR_INSUFFICIENT_BUFFER
    w.copy(dst, w.size());
    return static_cast<int>(w.size());
}

int WideCharToMultiByte(UINT codePage, DWORD, const wchar_t* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, BOOL* usedDefault) {
    if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0) return 0;
    size_t n = srcLen == -1 ? std::wcslen(src) + 1 : static_cast<size_t>(srcLen);
    std::string replacement = codePage == CP_UTF8 ? std::string("\xEF\xBF\xBD")
                                                   : std::string(defaultChar ? defaultChar : "?");
    bool used = false;
    std::string s = EncodeUtf8(src, n, replacement, &used);
    if (usedDefault) *usedDefault = used ? TRUE : FALSE;
    if (dstLen == 0) return static_cast<int>(s.size());
    if (s.size() > static_cast<size_t>(dstLen)) return 0;
    s.copy(dst, s.size());
    return static_cast<int>(s.size());
}

void PlatformSetModuleFileName(const std::string& exePath) {
    std::lock_guard<std::mutex> lock(g_moduleMutex);
    ModuleOverride() = exePath;
}

DWORD GetModuleFileNameA(HMODULE, char* buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    std::string name = ToWindowsSeparators(ModuleFileName());
    if (name.empty() || name.size() >= size) return 0;  // too long for the buffer: treat as unreadable
    name.copy(buffer, name.size());
    buffer[name.size()] = '\0';
    return static_cast<DWORD>(name.size());
}

DWORD GetModuleFileNameW(HMODULE, wchar_t* buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    std::wstring name = Utf8ToWideText(ToWindowsSeparators(ModuleFileName()));
    if (name.empty() || name.size() >= size) return 0;
    name.copy(buffer, name.size());
    buffer[name.size()] = L'\0';
    return static_cast<DWORD>(name.size());
}

std::string NativePath(const std::string& path) {
    std::string s = path;
    for (char& c : s) if (c == '\\') c = '/';
    return s;
}

std::string NativePathW(const std::wstring& path) { return NativePath(WideToUtf8Text(path)); }

std::string ResolveNoCase(const std::string& nativePath) {
    struct stat st;
    if (nativePath.empty() || lstat(nativePath.c_str(), &st) == 0) return nativePath;
    size_t slash = nativePath.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string(".") : nativePath.substr(0, slash);
    if (folder.empty()) folder = "/";
    std::string name = slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
    if (name.empty()) return nativePath;
    DIR* d = opendir(folder.c_str());
    if (!d) return nativePath;
    std::string found;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) { found = e->d_name; break; }
    }
    closedir(d);
    if (found.empty()) return nativePath;
    return slash == std::string::npos ? found : nativePath.substr(0, slash + 1) + found;
}

std::wstring Utf8ToWideText(const std::string& utf8) { return DecodeUtf8(utf8.data(), utf8.size()); }

std::string WideToUtf8Text(const std::wstring& wide) {
    return EncodeUtf8(wide.data(), wide.size(), "\xEF\xBF\xBD", nullptr);
}

std::u16string WideToUtf16(const std::wstring& wide) {
    std::u16string out;
    out.reserve(wide.size());
    for (wchar_t wc : wide) {
        uint32_t cp = static_cast<uint32_t>(wc);
        if (!IsScalar(cp)) cp = kReplacement;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::wstring Utf16ToWide(const std::u16string& utf16) {
    std::wstring out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        uint32_t u = utf16[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00)));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back(static_cast<wchar_t>(kReplacement));
        } else {
            out.push_back(static_cast<wchar_t>(u));
        }
    }
    return out;
}

BOOL PathFileExistsW(const wchar_t* path) {
    if (!path || !*path) return FALSE;
    struct stat st;
    return stat(ResolveNoCase(NativePathW(path)).c_str(), &st) == 0 ? TRUE : FALSE;
}

// Joins and resolves "." and ".." as the shell function does; the result fits MAX_PATH or is empty.
char* PathCombineA(char* dest, const char* dir, const char* file) {
    if (!dest) return nullptr;
    dest[0] = '\0';
    std::string d = dir ? dir : "";
    std::string f = file ? file : "";
    for (char& c : d) if (c == '/') c = '\\';
    for (char& c : f) if (c == '/') c = '\\';
    std::string combined;
    bool absoluteFile = !f.empty() && (f[0] == '\\' || (f.size() > 1 && f[1] == ':'));
    if (absoluteFile || d.empty()) combined = f;
    else if (f.empty()) combined = d;
    else combined = d + (d.back() == '\\' ? "" : "\\") + f;
    bool leading = !combined.empty() && combined[0] == '\\';
    bool trailing = !combined.empty() && combined.back() == '\\';
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= combined.size()) {
        size_t next = combined.find('\\', pos);
        if (next == std::string::npos) next = combined.size();
        std::string part = combined.substr(pos, next - pos);
        if (part == "..") { if (!parts.empty()) parts.pop_back(); }
        else if (!part.empty() && part != ".") parts.push_back(part);
        pos = next + 1;
    }
    std::string out = leading ? "\\" : "";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "\\" : "") + parts[i];
    if (trailing && !parts.empty()) out += "\\";
    if (out.size() >= MAX_PATH) return nullptr;
    out.copy(dest, out.size());
    dest[out.size()] = '\0';
    return dest;
}

BOOL PathRemoveFileSpecA(char* path) {
    if (!path) return FALSE;
    char* last = std::strrchr(path, '\\');
    char* lastSlash = std::strrchr(path, '/');
    if (lastSlash && (!last || lastSlash > last)) last = lastSlash;
    if (!last) {
        bool had = *path != '\0';
        *path = '\0';
        return had ? TRUE : FALSE;
    }
    if (last == path) { last[1] = '\0'; return TRUE; }  // keep the root
    *last = '\0';
    return TRUE;
}

BOOL MakeSureDirectoryPathExists(const char* path) {
    if (!path) return FALSE;
    std::string p = NativePath(path);
    size_t end = p.find_last_of('/');
    if (end == std::string::npos) return TRUE;
    p.resize(end);
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            std::string prefix = p.substr(0, i);
            if (!IsDirectory(prefix) && mkdir(prefix.c_str(), 0755) != 0 && !IsDirectory(prefix)) return FALSE;
        }
    }
    return TRUE;
}

BOOL CreateDirectoryW(const wchar_t* path, void*) {
    if (!path) return FALSE;
    return mkdir(NativePathW(path).c_str(), 0755) == 0 ? TRUE : FALSE;
}

BOOL CopyFileW(const wchar_t* source, const wchar_t* target, BOOL failIfExists) {
    if (!source || !target) return FALSE;
    std::string src = ResolveNoCase(NativePathW(source));
    std::string dst = NativePathW(target);
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return FALSE;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) { close(in); return FALSE; }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
    int out = open(dst.c_str(), flags, 0644);
    if (out < 0) { close(in); return FALSE; }
    // A target that is the source itself (another spelling, a hard link, a symbolic link) fails as on
    // Windows and keeps its bytes: truncating it first would lose them.
    struct stat written;
    if (fstat(out, &written) != 0 || (written.st_dev == st.st_dev && written.st_ino == st.st_ino)) {
        close(out);
        close(in);
        return FALSE;
    }
    if (ftruncate(out, 0) != 0) { close(out); close(in); unlink(dst.c_str()); return FALSE; }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) { ok = false; break; }
        ssize_t done = 0;
        while (done < n) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w <= 0) { ok = false; break; }
            done += w;
        }
        if (!ok) break;
    }
    close(in);
    if (close(out) != 0) ok = false;
    if (!ok) unlink(dst.c_str());
    return ok ? TRUE : FALSE;
}

BOOL DeleteFileW(const wchar_t* path) {
    if (!path) return FALSE;
    std::string p = NativePathW(path);
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return FALSE;
    return unlink(p.c_str()) == 0 ? TRUE : FALSE;
}

DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                               wchar_t* out, DWORD size, const wchar_t* fileName) {
    // Windows trims trailing blanks of the default.
    std::wstring def = defaultValue ? defaultValue : L"";
    while (!def.empty() && def.back() == L' ') def.pop_back();
    std::wstring text;
    if (!section || !key || !fileName || !ReadIniText(NativePathW(fileName), text)) return CopyOut(def, out, size);
    std::wstring wantSection = TrimBlanks(section);
    std::wstring wantKey = TrimBlanks(key);
    bool inSection = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find_first_of(L"\r\n", pos);
        if (eol == std::wstring::npos) eol = text.size();
        std::wstring line = TrimBlanks(text.substr(pos, eol - pos));
        pos = eol + 1;
        if (line.empty() || line[0] == L';') continue;
        if (line[0] == L'[') {
            size_t close = line.find(L']');
            std::wstring name = TrimBlanks(line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
            inSection = EqualNoCase(name, wantSection);
            continue;
        }
        if (!inSection) continue;
        size_t eq = line.find(L'=');
        if (eq == std::wstring::npos) continue;
        if (!EqualNoCase(TrimBlanks(line.substr(0, eq)), wantKey)) continue;
        std::wstring value = TrimBlanks(line.substr(eq + 1));
        // A value in matching quotes loses them.
        if (value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') && value.back() == value[0]) {
            value = value.substr(1, value.size() - 2);
        }
        return CopyOut(value, out, size);
    }
    return CopyOut(def, out, size);
}

FILE* _wfopen(const wchar_t* path, const wchar_t* mode) {
    if (!path || !mode) return nullptr;
    std::string m = WideToUtf8Text(mode);
    std::string p = NativePathW(path);
    if (m.find('r') != std::string::npos) p = ResolveNoCase(p);
    return fopen(p.c_str(), m.c_str());
}

int _access(const char* path, int mode) {
    if (!path) return -1;
    return access(ResolveNoCase(NativePath(path)).c_str(), mode);
}

int _mkdir(const char* path) {
    if (!path) return -1;
    return mkdir(NativePath(path).c_str(), 0755);
}

int _rmdir(const char* path) {
    if (!path) return -1;
    return rmdir(NativePath(path).c_str());
}

int64_t _time64(int64_t* out) {
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (out) *out = now;
    return now;
}

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
