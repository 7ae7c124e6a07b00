// Free helpers every subsystem uses: formatting, replacing and splitting text, code-page conversion,
// checks of text recovered from free space, and Windows-style paths, files and folders.
// Nothing here logs (but ZmRemoveDir), throws or keeps state beyond the cached executable folder.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- Formatting ----------------------------------------------------------------------------------
// New array freed with delete[]; null when the text formats to nothing.
char* FormatAlloc(const char* format, va_list args);
// New array freed with delete[]; always allocated (an empty text holds only the terminator).
// Wide formats take wide strings as "%ls".
wchar_t* FormatAllocW(const wchar_t* format, va_list args);
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::wstring FormatStringW(const wchar_t* format, ...);

// ---- Replacing, splitting, cutting ---------------------------------------------------------------
void ReplaceSubstring(std::string& text, std::string search, std::string replacement);
void ReplaceSubstringW(std::wstring& text, std::wstring search, std::wstring replacement);
bool ReplaceAll(std::string& text, const std::string& search, const std::string& replacement);
// Splits at every character of the delimiter set; adjacent delimiters give empty pieces.
void SplitString(std::string text, std::string delimiters, std::vector<std::string>& out);
std::string GetStringBetween(std::string text, std::string startMarker, std::string endMarker, int startPos);
void TrimSpaces(std::string& text);

// ---- Code pages (ANSI and OEM are UTF-8 on this platform) ----------------------------------------
std::wstring AnsiToWide(std::string text);
std::string WideToAnsi(std::wstring text);
std::string WideToOem(std::wstring text);
std::string WideToUtf8(std::wstring text);
std::wstring Utf8ToWide(std::string text);
// calloc'd, freed with free; null for a null input.
wchar_t* Utf8ToWideAlloc(const char* text);
// Fills the caller's buffer of bufferSize bytes (cut at a character boundary, always terminated).
char* WideToAnsiBuffer(const wchar_t* text, char* buffer, size_t bufferSize);

// ---- Numbers and bytes ---------------------------------------------------------------------------
std::string IntToString(int value);
int StringToInt(std::string text);
// atol where long is 32 bits: leading blanks, a sign, digits up to the first other character; beyond
// the int32 range the nearest limit; 0 for null or a text that does not start with a number.
int32_t Atol32(const char* text);
double SwapBytes64(const unsigned char* bytes);  // 8 big-endian bytes as an IEEE double

// ---- Checks of retrieved text --------------------------------------------------------------------
bool IsPrintableUtf8(const unsigned char* bytes, int length);
int TrimInvalidUtf8(unsigned char* bytes, int length);

// ---- Path texts (Windows form: "\" separates; "/" is accepted) -----------------------------------
void NormalizePath(std::string& path);
void NormalizePathW(std::wstring& path);
void RemoveTrailingBackslash(std::string& path);
void RemoveTrailingBackslashW(std::wstring& path);
void AddTrailingBackslashW(std::wstring& path);
bool GetParentFolderW(std::wstring path, std::wstring& parent);
std::wstring GetFileNameW(std::wstring path);
// Buffers follow _splitpath's sizes: drive 3, folder 256, name 256, extension 256 (each may be null);
// longer parts are cut, never overrun.
void SplitPath(const char* path, char* drive, char* folder, char* name, char* extension);
std::string JoinPath(std::string folder, std::string name);
const char* GetExeFolderA();    // ends with "\"; empty when unknown
std::string GetExeFolderStr();
std::wstring GetExeFolderW();   // no trailing "\"
std::string GetPathBesideExe(const char* relativeName);

// ---- Existence, folders ----------------------------------------------------------------------------
bool PathExists(std::string path);
bool PathExistsW(std::wstring path);
bool FileExists(const char* path);
bool MakeDirs(std::string path);
bool MakeDirsW(std::wstring path);
int MakeDirTree(const char* path);
int ZmRemoveDir(const char* folder);  // 0 when the folder is gone, -1 otherwise

// ---- Listing (symbolic links are never followed or listed) ----------------------------------------
bool EnumFolderW(std::wstring folder, std::vector<std::wstring>& files, std::vector<std::wstring>& folders,
                 bool recursive);
bool ListFilesW(std::wstring folder, std::vector<std::wstring>& files);
int32_t GetFileSizeW(std::wstring path);  // 0 when unreadable, -1 from 2 GiB on

// ---- Whole files (buffers from malloc, one NUL byte after the data, freed with free) -------------
FILE* OpenFile(const char* path, const char* mode);
FILE* OpenFileW(const wchar_t* path, const wchar_t* mode);
unsigned char* ReadWholeFile(FILE* file, size_t* length);
unsigned char* ReadFileData(std::string path, size_t* length);
unsigned char* ReadFileDataW(std::wstring path, size_t* length);
bool WriteFileData(std::string path, const void* data, size_t length);
bool CopyFileByStream(std::string source, std::string target);
bool CopyFilePathW(std::wstring source, std::wstring target, bool failIfExists);
bool RemoveFileW(std::wstring path);
