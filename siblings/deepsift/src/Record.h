// Tables as declared, record values as SQLite stores them, and what the parser hands out: the cell
// encoding of a value, the content key that tells a live row from a deleted one, and the JSON line
// of a recovered row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bytes.h"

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
int64_t SerialLength(uint64_t serial);

// Whether a stored serial type is one a column of this declaration plausibly holds.
bool SerialFits(uint64_t serial, const Column& column, bool isRowidAlias);

enum class TextEncoding { Utf8 = 1, Utf16le = 2, Utf16be = 3 };

// Decodes the value of a serial type from its bytes (exactly SerialLength bytes). Text is turned
// into UTF-8; false when the text is not valid in its encoding or holds a control character
// other than tab and line ends.
bool DecodeValue(uint64_t serial, const uint8_t* data, size_t length, TextEncoding encoding, Value* out);

// The length of the bytes a cell carries for a value (without the NUL that follows text), and those
// bytes written to out.
size_t CellLength(const Value& value);
void WriteCell(const Value& value, unsigned char* out);

// A 64-bit key of a row's content, the rowid alias column left out, numbers compared by value.
uint64_t ContentKey(const std::vector<Value>& values, int rowidAlias);

// The same key built one value at a time, for records read straight from their bytes.
class KeyBuilder {
public:
    void Add(ValueType type, int64_t integer, double real, const char* bytes, size_t length);
    void Add(const Value& v) { Add(v.type, v.integer, v.real, v.bytes.data(), v.bytes.size()); }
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

bool IsValidUtf8(const uint8_t* data, size_t length);
void AppendUtf8(std::string& out, uint32_t codePoint);

}  // namespace deepsift
