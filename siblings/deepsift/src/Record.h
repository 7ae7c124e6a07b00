// Tables as declared, record values as SQLite stores them, and what the parser hands out: the cell
// encoding of a value, the content key that tells a live row from a deleted one, and the JSON line
// of a recovered row.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Bytes.h"
#include "deepsift/DbFileClass.h"

namespace deepsift {

enum class Affinity { Integer, Text, Blob, Real, Numeric };

enum class ValueType : uint8_t { Null, Integer, Real, Text, Blob };

struct Value {
    ValueType type = ValueType::Null;
    int64_t integer = 0;
    double real = 0;
    std::string bytes;  // text (UTF-8) or blob
};

struct Column {
    std::string name;
    std::string declType;
    Affinity affinity = Affinity::Blob;
    bool notNull = false;
    // What SQL reads for this column in a record stored before the column was added.
    Value fallback;
};

struct TableInfo {
    std::string name;
    uint32_t root = 0;
    std::vector<Column> columns;
    int rowidAlias = -1;  // the INTEGER PRIMARY KEY column, stored as NULL in the record
};

// SQLite's affinity rules for a declared type.
Affinity AffinityOf(const std::string& declType);

// The value of a column's declared DEFAULT (its SQL text) when that is a literal, with the column's
// affinity applied; NULL for anything else.
Value DefaultValue(const std::string& sql, Affinity affinity);

// Byte length of a serial type's value; -1 for the reserved types 10 and 11 or an absurd length.
// Inline: it runs for every serial type of every candidate record.
inline int64_t SerialLength(uint64_t serial) {
    static const int8_t kFixed[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, -1, -1};
    if (serial < 12) return kFixed[serial];
    uint64_t n = (serial - 12) / 2;
    if (n > 0x3fffffffULL) return -1;
    return static_cast<int64_t>(n);
}

// Whether a stored serial type is one a column of this declaration plausibly holds.
inline bool SerialFits(uint64_t serial, const Column& column, bool isRowidAlias) {
    if (isRowidAlias) return serial == 0;
    if (serial == 10 || serial == 11) return false;
    if (serial == 0) return !column.notNull;
    bool number = serial <= 9;
    bool text = serial >= 13 && (serial & 1);
    switch (column.affinity) {
    case Affinity::Integer:
    case Affinity::Real:
        return number;
    case Affinity::Numeric:
        return number || text;
    case Affinity::Text:
        return text;
    case Affinity::Blob:
        return true;
    }
    return false;
}

enum class TextEncoding { Utf8 = 1, Utf16le = 2, Utf16be = 3 };

// A two's-complement integer of n big-endian bytes (0 to 8), as records and cells store them.
inline int64_t BigEndianInteger(const uint8_t* p, size_t n) {
    uint64_t v = n ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(p[0]))) : 0;
    for (size_t i = 1; i < n; ++i) v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

// The double whose bits are the 8 big-endian bytes at p.
inline double BigEndianReal(const uint8_t* p) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | p[i];
    double real;
    std::memcpy(&real, &v, sizeof real);
    return real;
}

// A decoded value whose text or blob bytes lie elsewhere (in the page, or in the scratch string the
// decoding was given).
struct ValueView {
    ValueType type = ValueType::Null;
    int64_t integer = 0;
    double real = 0;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
};

// Decodes the value of a serial type from its bytes (exactly SerialLength bytes). Text is turned
// into UTF-8; false when the text is not valid in its encoding or holds a control character
// other than tab and line ends. UTF-16 text is converted into utf8, which out then points into.
bool DecodeView(uint64_t serial, const uint8_t* data, size_t length, TextEncoding encoding, std::string* utf8, ValueView* out);
bool DecodeValue(uint64_t serial, const uint8_t* data, size_t length, TextEncoding encoding, Value* out);

// A row's values as the cells callers read: each value's cell (its bytes, with a NUL after each,
// all in one block) and type. Rows of wide tables come back by the ten thousand, so a value costs
// its bytes, its cell and a byte more, not a Value each; the cells are the ones handed out.
// Moving keeps the cells where they are; a copy would not, so there is none.
class RowCells {
public:
    RowCells() = default;
    RowCells(RowCells&&) = default;
    RowCells& operator=(RowCells&&) = default;
    RowCells(const RowCells&) = delete;
    RowCells& operator=(const RowCells&) = delete;

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    ValueType type(size_t i) const { return static_cast<ValueType>(types()[i]); }
    const unsigned char* data(size_t i) const { return cells()[i].data; }
    size_t length(size_t i) const { return static_cast<size_t>(cells()[i].length); }
    DbFileCell* cell(size_t i) { return cells() + i; }
    // The value as stored: integers and reals read back from their cell bytes.
    ValueView view(size_t i) const;
    Value value(size_t i) const;
    std::vector<Value> values() const;
    // Whether value i of both rows is the same (type and bytes); prefix: this one's text or blob
    // may be longer and only begin with the other's.
    bool Same(size_t i, const RowCells& other, bool prefix) const;

private:
    friend class RowBuilder;
    // One block: the cells, a type per value, then the cells' bytes.
    DbFileCell* cells() const { return reinterpret_cast<DbFileCell*>(block_.get()); }
    const unsigned char* types() const { return reinterpret_cast<const unsigned char*>(block_.get()) + count_ * sizeof(DbFileCell); }
    std::unique_ptr<DbFileCell[]> block_;
    size_t count_ = 0;
};

// A row's values as they are decoded, kept between rows.
class RowBuilder {
public:
    size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    void Clear() {
        slots_.clear();
        bytes_.clear();
    }
    void Add(const ValueView& v) {
        uint64_t u = 0;
        size_t width = 0;
        switch (v.type) {
        case ValueType::Null:
            Append(v.type, nullptr, 0);
            return;
        case ValueType::Integer:
            u = static_cast<uint64_t>(v.integer);
            // The fewest of 1, 2, 4 or 8 bytes that hold it.
            width = v.integer >= -128 && v.integer <= 127 ? 1 : v.integer >= -32768 && v.integer <= 32767 ? 2
                    : v.integer >= INT32_MIN && v.integer <= INT32_MAX ? 4 : 8;
            break;
        case ValueType::Real:
            std::memcpy(&u, &v.real, sizeof u);
            width = 8;
            break;
        case ValueType::Text:
        case ValueType::Blob:
            Append(v.type, v.bytes, v.length);
            return;
        }
        unsigned char be[8];
        for (size_t i = 0; i < width; ++i) be[width - 1 - i] = static_cast<unsigned char>(u >> (8 * i));
        Append(v.type, be, width);
    }
    void Add(const Value& v);
    // The row as built so far, in blocks of its own size.
    RowCells Take() const;

private:
    struct Slot {
        uint32_t offset;
        uint32_t length;
        ValueType type;
    };
    void Append(ValueType type, const unsigned char* p, size_t length) {
        slots_.push_back({static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(length), type});
        if (length) bytes_.insert(bytes_.end(), p, p + length);
        bytes_.push_back(0);
    }
    std::vector<Slot> slots_;
    std::vector<unsigned char> bytes_;
};

// A 64-bit key of a row's content (of its first count values), the rowid alias column left out,
// numbers compared by value.
uint64_t ContentKey(const RowCells& cells, size_t count, int rowidAlias);

// The same key built one value at a time, for records read straight from their bytes.
class KeyBuilder {
public:
    void Add(ValueType type, int64_t integer, double real, const char* bytes, size_t length);
    void Add(const Value& v) { Add(v.type, v.integer, v.real, v.bytes.data(), v.bytes.size()); }
    void Add(const ValueView& v) { Add(v.type, v.integer, v.real, reinterpret_cast<const char*>(v.bytes), v.length); }
    // What Add does for a NULL and for an integer, inline: live rows are keyed by the hundred thousand.
    void AddNull() { Byte(static_cast<uint8_t>(ValueType::Null)); }
    void AddInteger(int64_t v) {
        Byte(static_cast<uint8_t>(ValueType::Integer));
        U64(static_cast<uint64_t>(v));
    }
    // count: the values added.
    uint64_t Finish(uint64_t count);

private:
    void Byte(uint8_t b) {
        h_ ^= b;
        h_ *= 1099511628211ULL;
    }
    void U64(uint64_t v) { Word(v); }
    void Word(uint64_t w) {
        h_ = (h_ ^ w) * 0x9e3779b97f4a7c15ULL;
        h_ ^= h_ >> 29;
    }
    uint64_t h_ = 1469598103934665603ULL;
};

// One JSON line: {"table": "users", "rowid": 7, "cells": [20001, "text", null, 1.5, "x'00ff'"]}
std::string RowJson(const std::string& table, int64_t rowid, const std::vector<Value>& values);
std::string RowJson(const std::string& table, int64_t rowid, const RowCells& cells);

bool IsValidUtf8(const uint8_t* data, size_t length);
void AppendUtf8(std::string& out, uint32_t codePoint);

}  // namespace deepsift
