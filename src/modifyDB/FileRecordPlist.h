// The file blob of a Manifest.db row: a binary keyed archive whose "$objects"[1] is the file record,
// [2] its relative path and [3] its data object (a digest, or a dictionary holding "NS.data").
// FileRecordPlist parses one over libplist, changes the few fields the write-back sets and writes the
// whole tree back; every other key and object is copied as it is.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <string>

// A byte array of its own (new[]), with its length.
struct FileBlob {
    FileBlob() = default;
    FileBlob(const void* bytes, int32_t count);
    ~FileBlob() { delete[] data; }
    FileBlob(const FileBlob&) = delete;
    FileBlob& operator=(const FileBlob&) = delete;

    unsigned char* data = nullptr;
    int32_t length = 0;
};

// Lives on the stack of the operation that uses it; the destructor releases the tree.
struct FileRecordPlist {
    FileRecordPlist() = default;
    ~FileRecordPlist() { release(); }
    FileRecordPlist(const FileRecordPlist&) = delete;
    FileRecordPlist& operator=(const FileRecordPlist&) = delete;

    // False for no bytes, a tree that does not read, or one without a "$objects" array of more than
    // three items. True otherwise, also when keys of the record are missing (their nodes stay null).
    // "ProtectionClass" becomes 4 in the tree, so every blob written from it carries class 4.
    bool parse(const void* bytes, int64_t length);
    bool setRelativePath(const std::string& text);  // only on a string node
    bool setInteger(plist_t node, uint64_t value);   // only on an integer node
    bool setData(plist_t node, const void* bytes, int length);  // only on a data node
    // Removes the data object from "$objects", drops every reference to it and renumbers the
    // references above it, so each still names the object it named. True also when there is none.
    bool removeDataObject();
    // The whole tree as a binary list; the caller frees *bytes with free.
    bool serialize(char** bytes, uint32_t* length);
    void release();

    plist_t root = nullptr;  // owned
    bool parsed = false;
    plist_t objects = nullptr;
    struct {
        plist_t inodeNumber = nullptr;
        plist_t lastModified = nullptr;
        plist_t mode = nullptr;
        plist_t lastStatusChange = nullptr;
        plist_t size = nullptr;
        plist_t birth = nullptr;
        plist_t protectionClass = nullptr;
    } fileRecordFields;
    plist_t relativePathNode = nullptr;
    plist_t dataHolder = nullptr;  // "$objects"[3] when it is data or holds "NS.data"
    uint64_t birth = 0;
    uint64_t flags = 0;
    uint64_t groupId = 0;
    uint64_t inodeNumber = 0;
    uint64_t lastModified = 0;
    uint64_t lastStatusChange = 0;
    uint64_t mode = 0;
    uint64_t protectionClass = 0;
    uint64_t storedProtectionClass = 0;  // the blob's own "ProtectionClass", before it became 4
    uint64_t size = 0;
    uint64_t userId = 0;
    FileBlob* dataCopy = nullptr;  // the digest or key material; owned
    std::string relativePath;
};

// The protection class every blob the write-back makes carries.
constexpr uint64_t kWrittenProtectionClass = 4;
