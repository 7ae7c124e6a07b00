// The Manifest.mbdb codec (see MbdbCodec.h). Every read goes through a bounds-checked big-endian
// reader; every write is checked, so a short file or a full disk is a failure, never a silent loss.
#include "mbdb/MbdbCodec.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Common/ByteReader.h"
#include "Common/GeneralFunction.h"
#include "Win32Compat.h"

// Turns the bytes of a Manifest.mbdb into malloc-held records, lets callers change them, and turns
// them back into bytes. mbdb_open loads the file and passes it to mbdb_parse, which calls
// mbdb_parse_record again and again and steps forward by the byteLength each record reports. The
// setters replace a field and adjust byteLength with it. mbdb_write rebuilds every record from its
// fields, so the raw copy in set->data plays no part in writing. A record belongs to its set once
// it is in set->records, and mbdb_free then releases both.
const unsigned char kMbdbHeader[kMbdbHeaderSize] = {'m', 'b', 'd', 'b', 0x05, 0x00};

namespace {

// Both 0 and 0xFFFF mean that no bytes follow the length field. Code that sizes, copies or writes
// a record string must ask this first, or an absent string would count as 65535 bytes.
bool HasBytes(uint16_t length) { return length != 0 && length != kMbdbAbsent; }

// A malloc copy of length bytes, with a NUL after them when terminate is set.
char* CopyBytes(const unsigned char* bytes, size_t length, bool terminate) {
    // malloc(0) may answer null, which would look like a failed allocation. Callers that ask for
    // no terminator therefore pass a nonzero length; with a terminator at least one byte is
    // requested.
    char* copy = static_cast<char*>(malloc(length + (terminate ? 1 : 0)));
    if (!copy) return nullptr;
    if (length) memcpy(copy, bytes, length);
    if (terminate) copy[length] = '\0';
    return copy;
}

// One of the five record strings: the length as stored and a copy of its bytes when it has any.
bool ReadRecordString(ByteReader& reader, bool terminate, uint16_t& length, char*& text, bool& allocFailed) {
    length = reader.u16();
    text = nullptr;
    // This check has to come before the length is judged: an empty or absent string returns
    // success without another read, so a length cut off by the end of the data would otherwise go
    // unnoticed.
    if (!reader.ok()) return false;
    if (!HasBytes(length)) return true;
    const unsigned char* bytes = reader.bytes(length);
    if (!bytes) return false;
    text = CopyBytes(bytes, length, terminate);
    if (!text) allocFailed = true;
    return text != nullptr;
}

// A property name or value: no absent marker, always copied with a terminator.
bool ReadPropertyString(ByteReader& reader, uint16_t& length, char*& text, bool& allocFailed) {
    // 0xFFFF is an ordinary length here and asks for 65535 bytes, unlike in the record strings. An
    // empty string still gets a one-byte copy holding the NUL, so a null text means failure.
    length = reader.u16();
    const unsigned char* bytes = reader.bytes(length);
    if (!bytes) return false;
    text = CopyBytes(bytes, length, true);
    if (!text) allocFailed = true;
    return text != nullptr;
}

// Accepts null and half-filled properties, which the failure paths of parsing and copying rely on.
void FreeProperty(MbdbCProperty* property) {
    if (!property) return;
    free(property->name);
    free(property->value);
    free(property);
}

// Replaces one text field and keeps the byte length current.
int SetText(const char* text, uint16_t& length, char*& field, int32_t& byteLength) {
    size_t n = text ? strlen(text) : 0;
    if (n > kMbdbMaxStringLength) return -1;
    char* copy = nullptr;
    if (n) {
        copy = CopyBytes(reinterpret_cast<const unsigned char*>(text), n, true);
        if (!copy) {
            printf("Allocation Error!\n");
            return -1;
        }
    }
    // The old text is freed only after the new copy exists. A failed allocation so leaves the
    // record unchanged, and text may even point into the field being replaced.
    free(field);
    // The old length leaves the total only if its bytes were counted. Replacing a 10-byte domain
    // with a 4-byte one takes a byteLength of 60 to 50 and then 54; replacing an absent one only
    // adds.
    if (HasBytes(length)) byteLength -= length;
    field = copy;
    length = static_cast<uint16_t>(n);
    byteLength += static_cast<int32_t>(n);
    return length;
}

// High byte first, whatever the byte order of the machine: 0x0102 goes out as 01 02.
void Put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}

void Put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void Put64(std::string& out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void PutString(std::string& out, uint16_t length, const char* bytes) {
    // The length is written even when no bytes follow, so an absent string is exactly FF FF and an
    // empty one 00 00, and the two stay distinct after a round trip.
    Put16(out, length);
    if (bytes && HasBytes(length)) out.append(bytes, length);
}

// Appends the fields in the order in which mbdb_parse_record reads them; a change to one needs the
// same change in the other.
void SerializeRecord(const MbdbCRecord& r, std::string& out) {
    PutString(out, r.domainLength, r.domain);
    PutString(out, r.pathLength, r.path);
    PutString(out, r.linkTargetLength, r.linkTarget);
    PutString(out, r.dataHashLength, r.dataHash);
    PutString(out, r.encryptionKeyLength, r.encryptionKey);
    Put16(out, r.mode);
    // Seven 32-bit values make 28 bytes. With the mode (2), the size (8), the protection class (1)
    // and the property count (1), that gives the 40-byte fixed part.
    for (uint32_t v : {r.inodeHigh, r.inodeLow, r.userId, r.groupId, r.modifyTime, r.accessTime, r.changeTime})
        Put32(out, v);
    Put64(out, r.size);
    out.push_back(static_cast<char>(r.protectionClass));
    out.push_back(static_cast<char>(r.propertyCount));
    for (int i = 0; r.properties && i < r.propertyCount; ++i) {
        const MbdbCProperty* p = r.properties[i];
        if (!p) {  // keep the count honest: an empty name and value
            Put16(out, 0);
            Put16(out, 0);
            continue;
        }
        Put16(out, p->nameLength);
        // Tests against 0 instead of HasBytes, because a property length of 0xFFFF is a real
        // length.
        if (p->nameLength && p->name) out.append(p->name, p->nameLength);
        Put16(out, p->valueLength);
        if (p->valueLength && p->value) out.append(p->value, p->valueLength);
    }
}

bool WriteStream(MbdbCSet* set, FILE* file) {
    if (fwrite(kMbdbHeader, 1, kMbdbHeaderSize, file) != kMbdbHeaderSize) return false;
    std::string buffer;
    for (const MbdbCRecord* record : set->records) {
        if (!record) continue;
        // One buffer serves all records; clearing it drops the previous record's bytes, which
        // would otherwise be written again.
        buffer.clear();
        SerializeRecord(*record, buffer);
        if (fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) return false;
    }
    // fwrite may only have filled the stream's buffer, so a full disk can first show up at the
    // flush.
    return fflush(file) == 0 && !ferror(file);
}

// A copy of one property; a missing one becomes an empty name and value.
MbdbCProperty* CopyProperty(const MbdbCProperty* from) {
    // Zeroed memory keeps both pointers null until they are set, so FreeProperty can take the
    // property at any stage.
    MbdbCProperty* p = static_cast<MbdbCProperty*>(calloc(1, sizeof(MbdbCProperty)));
    if (!p) return nullptr;
    const bool hasName = from && from->name;
    const bool hasValue = from && from->value;
    p->nameLength = hasName ? from->nameLength : 0;
    p->valueLength = hasValue ? from->valueLength : 0;
    // The length is 0 whenever the source pointer is null, so the copy is then just a NUL. A null
    // result can therefore only mean that the allocation failed.
    p->name = CopyBytes(reinterpret_cast<const unsigned char*>(hasName ? from->name : ""), p->nameLength, true);
    p->value = CopyBytes(reinterpret_cast<const unsigned char*>(hasValue ? from->value : ""), p->valueLength, true);
    if (!p->name || !p->value) {
        FreeProperty(p);
        return nullptr;
    }
    return p;
}

// A deep copy of one record; null when an allocation fails (nothing leaks).
MbdbCRecord* CopyRecord(const MbdbCRecord& from) {
    MbdbCRecord* to = mbdb_record_create();
    if (!to) return nullptr;
    *to = from;
    // The plain assignment also copied the source's pointers. They are cleared before anything can
    // fail, since mbdb_record_free(to) would otherwise free strings that still belong to the
    // source.
    to->domain = to->path = to->linkTarget = to->dataHash = to->encryptionKey = nullptr;
    to->properties = nullptr;
    to->propertyCount = 0;
    bool ok = true;
    auto copyText = [&ok](const char* src, uint16_t length, bool terminate) -> char* {
        // After one failure the remaining calls do nothing, so a single check of ok after the last
        // string is enough. Null for an empty or absent string is no failure.
        if (!ok || !src || !HasBytes(length)) return nullptr;
        char* c = CopyBytes(reinterpret_cast<const unsigned char*>(src), length, terminate);
        if (!c) ok = false;
        return c;
    };
    to->domain = copyText(from.domain, from.domainLength, true);
    to->path = copyText(from.path, from.pathLength, true);
    to->linkTarget = copyText(from.linkTarget, from.linkTargetLength, true);
    to->dataHash = copyText(from.dataHash, from.dataHashLength, false);
    to->encryptionKey = copyText(from.encryptionKey, from.encryptionKeyLength, true);
    if (ok && from.propertyCount && from.properties) {
        to->properties = static_cast<MbdbCProperty**>(calloc(from.propertyCount, sizeof(MbdbCProperty*)));
        ok = to->properties != nullptr;
        for (int i = 0; ok && i < from.propertyCount; ++i) {
            MbdbCProperty* p = CopyProperty(from.properties[i]);
            if (!p) ok = false;
            to->properties[i] = p;
            // The count grows with the array, so on failure mbdb_record_free visits just the slots
            // filled so far; the last may be null, which FreeProperty accepts.
            to->propertyCount = static_cast<uint8_t>(i + 1);
        }
    }
    if (!ok) {
        printf("Allocation Error!\n");
        mbdb_record_free(to);
        return nullptr;
    }
    return to;
}

}  // namespace

// All lengths are 0, so every string counts as empty, not absent, and byteLength is 0 until
// mbdb_record_init sets the starting value.
MbdbCRecord* mbdb_record_create() {
    MbdbCRecord* record = static_cast<MbdbCRecord*>(calloc(1, sizeof(MbdbCRecord)));
    if (!record) printf("Allocation Error!\n");
    return record;
}

void mbdb_record_init(MbdbCRecord* record) {
    if (!record) return;
    // Pointers are overwritten, not freed, so this belongs on a record that holds no strings or
    // properties yet.
    memset(record, 0, sizeof(MbdbCRecord));
    record->linkTargetLength = kMbdbAbsent;
    record->dataHashLength = kMbdbAbsent;
    record->encryptionKeyLength = kMbdbAbsent;
    record->byteLength = kMbdbMinRecordLength;
}

int mbdb_record_set_domain(const char* text, MbdbCRecord* record) {
    if (!record) return -1;
    return SetText(text, record->domainLength, record->domain, record->byteLength);
}

int mbdb_record_set_path(const char* text, MbdbCRecord* record) {
    if (!record) return -1;
    return SetText(text, record->pathLength, record->path, record->byteLength);
}

// Takes a count because a hash is raw bytes and may contain zeros. Clearing the hash answers
// 65535, the absent marker, as the new length.
int mbdb_record_set_datahash(size_t count, const char* bytes, MbdbCRecord* record) {
    if (!record || count > kMbdbMaxStringLength) return -1;
    if (!bytes) count = 0;
    char* copy = nullptr;
    if (count) {
        copy = CopyBytes(reinterpret_cast<const unsigned char*>(bytes), count, false);
        if (!copy) {
            printf("Allocation Error!\n");
            return -1;
        }
    }
    free(record->dataHash);
    // Only bytes that were really there are subtracted: going from absent to a 20-byte hash takes
    // a byteLength of 50 to 70, and clearing it again returns to 50.
    if (HasBytes(record->dataHashLength)) record->byteLength -= record->dataHashLength;
    record->dataHash = copy;
    record->dataHashLength = count ? static_cast<uint16_t>(count) : kMbdbAbsent;
    record->byteLength += static_cast<int32_t>(count);
    return record->dataHashLength;
}

MbdbCRecord* mbdb_parse_record(const unsigned char* position, const unsigned char* end) {
    if (!position || !end || end < position) return nullptr;
    MbdbCRecord* record = static_cast<MbdbCRecord*>(calloc(1, sizeof(MbdbCRecord)));
    if (!record) {
        printf("Allocation Error!\n");
        printf("Unable to parse mbdb record\n");
        return nullptr;
    }
    ByteReader reader(position, static_cast<size_t>(end - position));
    bool allocFailed = false;
    // The strings have no fixed offsets, so each read starts where the previous one ended, and the
    // && chain stops at the first failure. The calloc above left later pointers null, so the
    // record can be freed from any point.
    bool ok = ReadRecordString(reader, true, record->domainLength, record->domain, allocFailed) &&
              ReadRecordString(reader, true, record->pathLength, record->path, allocFailed) &&
              ReadRecordString(reader, true, record->linkTargetLength, record->linkTarget, allocFailed) &&
              ReadRecordString(reader, false, record->dataHashLength, record->dataHash, allocFailed) &&
              ReadRecordString(reader, true, record->encryptionKeyLength, record->encryptionKey, allocFailed);
    if (ok) {
        record->mode = reader.u16();
        record->inodeHigh = reader.u32();
        record->inodeLow = reader.u32();
        record->userId = reader.u32();
        record->groupId = reader.u32();
        record->modifyTime = reader.u32();
        record->accessTime = reader.u32();
        record->changeTime = reader.u32();
        record->size = reader.u64();
        record->protectionClass = reader.u8();
        record->propertyCount = reader.u8();
        // One check after the run of fixed-size reads covers them all; the values are not used
        // before it.
        ok = reader.ok();
    }
    uint8_t wanted = ok ? record->propertyCount : 0;
    record->propertyCount = 0;  // counts only the properties really held, so a free is always safe
    if (ok && wanted) {
        record->properties = static_cast<MbdbCProperty**>(calloc(wanted, sizeof(MbdbCProperty*)));
        if (!record->properties) {
            ok = false;
            allocFailed = true;
        }
        for (int i = 0; ok && i < wanted; ++i) {
            MbdbCProperty* p = static_cast<MbdbCProperty*>(calloc(1, sizeof(MbdbCProperty)));
            if (!p) {
                ok = false;
                allocFailed = true;
                break;
            }
            // The property is attached and counted before its strings are read, so that a failure
            // in either string still frees it along with the record.
            record->properties[i] = p;
            record->propertyCount = static_cast<uint8_t>(i + 1);
            ok = ReadPropertyString(reader, p->nameLength, p->name, allocFailed) &&
                 ReadPropertyString(reader, p->valueLength, p->value, allocFailed);
        }
    }
    if (!ok) {
        if (allocFailed) printf("Allocation Error!\n");
        mbdb_record_free(record);
        return nullptr;
    }
    // The number of bytes consumed, by which mbdb_parse finds the next record. It is at least 50
    // (five lengths of 2 bytes plus 40), so that loop always moves forward.
    record->byteLength = static_cast<int32_t>(reader.offset());
    return record;
}

void mbdb_record_free(MbdbCRecord* record) {
    if (!record) return;
    free(record->domain);
    free(record->path);
    free(record->linkTarget);
    free(record->dataHash);
    free(record->encryptionKey);
    if (record->properties) {
        for (int i = 0; i < record->propertyCount; ++i) FreeProperty(record->properties[i]);
        free(record->properties);
    }
    free(record);
}

MbdbCSet* mbdb_parse(const unsigned char* bytes, size_t count) {
    void* memory = malloc(sizeof(MbdbCSet));
    if (!memory) {
        printf("Unable to create mbdb\n");
        return nullptr;
    }
    // The set contains a std::vector, which must be constructed in the malloc memory before use;
    // mbdb_free undoes this by calling the destructor by hand.
    MbdbCSet* set = new (memory) MbdbCSet{nullptr, nullptr, 0, {}};
    if (!bytes || count < kMbdbHeaderSize || memcmp(bytes, kMbdbHeader, kMbdbHeaderSize) != 0) {
        printf("Unable to identify this filetype\n");
        mbdb_free(set);
        return nullptr;
    }
    set->header = static_cast<unsigned char*>(malloc(kMbdbHeaderSize));
    if (!set->header) {
        printf("Allocation error\n");
        mbdb_free(set);
        return nullptr;
    }
    memcpy(set->header, bytes, kMbdbHeaderSize);
    set->data = static_cast<unsigned char*>(malloc(count));
    if (!set->data) {
        printf("Allocation Error!!\n");
        mbdb_free(set);
        return nullptr;
    }
    memcpy(set->data, bytes, count);
    set->dataLength = count;
    // A file with nothing but the header is a valid set without records.
    if (count <= kMbdbHeaderSize) return set;

    const unsigned char* end = set->data + count;
    size_t offset = kMbdbHeaderSize;
    while (offset < count) {
        MbdbCRecord* record = mbdb_parse_record(set->data + offset, end);
        if (!record) {
            printf("Unable to parse record at offset 0x%x!\n", static_cast<unsigned>(offset));
            // The set keeps the records read before the bad one. Callers that need the whole file
            // must compare lengths, as mbdb_open does.
            break;
        }
        try {
            set->records.push_back(record);
        } catch (const std::bad_alloc&) {
            printf("Allocation Error!\n");
            mbdb_record_free(record);
            break;
        }
        offset += static_cast<size_t>(record->byteLength);
    }
    return set;
}

MbdbCSet* mbdb_open(FILE* file) {
    if (!file) return nullptr;
    size_t length = 0;
    unsigned char* buffer = ReadWholeFile(file, &length);  // closes the file; null for an empty one
    if (!buffer) return nullptr;
    MbdbCSet* set = mbdb_parse(buffer, length);
    free(buffer);
    // A file that reads only part-way would lose its other records when written back: refused.
    size_t covered = kMbdbHeaderSize;
    // With records of 50 and 120 bytes the sum is 6 + 50 + 120 = 176, which must equal the file's
    // length.
    for (const MbdbCRecord* record : set ? set->records : std::vector<MbdbCRecord*>())
        covered += static_cast<size_t>(record->byteLength);
    if (set && covered != set->dataLength) {
        mbdb_free(set);
        set = nullptr;
    }
    if (!set) printf("Unable to parse mbdb file\n");
    return set;
}

void mbdb_free(MbdbCSet* set) {
    if (!set) return;
    free(set->header);
    for (MbdbCRecord* record : set->records) mbdb_record_free(record);
    free(set->data);
    // Releases the vector's own storage, which free alone would not do; the records it pointed to
    // are already gone.
    set->~MbdbCSet();
    free(set);
}

char* mbdb_strdup(const char* text) {
    if (!text) return nullptr;
    return CopyBytes(reinterpret_cast<const unsigned char*>(text), strlen(text), true);
}

bool mbdb_write(MbdbCSet* set, const std::wstring& path) {
    // Checked before the file is opened, because opening with "wb" empties an existing file.
    if (!set || !set->header || memcmp(set->header, kMbdbHeader, kMbdbHeaderSize) != 0) {
        printf("Unable to identify this filetype\n");
        return false;
    }
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return false;
    bool ok = false;
    try {
        // An exception from the growing buffer is turned into false here, so the file is closed on
        // that path too.
        ok = WriteStream(set, file);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (fclose(file) != 0) ok = false;
    return ok;
}

int mbdb_insert_record(int mode, MbdbCSet* set, MbdbCRecord* record) {
    if (!set || !record) return 0;
    MbdbCRecord* toAppend = nullptr;
    // The set will free this record in mbdb_free, so it must come from malloc memory and must not
    // be inserted twice or freed by the caller after success.
    if (mode == 1) {
        toAppend = record;
    } else if (mode == 0) {
        toAppend = CopyRecord(*record);
        if (!toAppend) return -1;
    } else {
        // Any other mode, like a null argument, answers 0 without appending anything.
        return 0;
    }
    try {
        set->records.push_back(toAppend);
    } catch (const std::bad_alloc&) {
        printf("Allocation Error!\n");
        // Only the private copy is freed; with mode 1 a failed append leaves the record with the
        // caller.
        if (toAppend != record) mbdb_record_free(toAppend);
        return -1;
    }
    return 0;
}
