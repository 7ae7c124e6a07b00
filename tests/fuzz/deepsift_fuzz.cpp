// libFuzzer target: Deepsift over arbitrary database (and log) bytes. Parsing must never crash,
// hang or read out of bounds, and every cell it returns must be readable up to its NUL.
// Input: a 4-byte big-endian length of the database bytes, the database, then the log's bytes
// (without a valid length, the whole input is the database).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "DbFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t dbSize = size;
    const uint8_t* db = data;
    const uint8_t* wal = nullptr;
    size_t walSize = 0;
    if (size >= 4) {
        size_t n = (size_t(data[0]) << 24) | (size_t(data[1]) << 16) | (size_t(data[2]) << 8) | data[3];
        if (n <= size - 4) {
            db = data + 4;
            dbSize = n;
            wal = data + 4 + n;
            walSize = size - 4 - n;
        }
    }
    deepsift::CDbFile* parser = deepsift::CDbFile::OpenBuffer(db, dbSize, wal, walSize);
    if (!parser) return 0;
    static const char* const kTables[] = {"items", "message", "chat", "t"};
    for (const char* t : kTables) parser->AddTable(t);
    parser->Parse(1, 1);
    volatile unsigned sum = 0;
    for (const char* t : kTables) {
        sum += static_cast<unsigned>(parser->GetColumnIndex(t, "'text'") + 1);
        for (DbFileRow* row : *parser->GetTableRecords(t)) {
            if (!row) continue;
            for (DbFileCell* cell : row->cells) {
                if (!cell || cell->length < 0) __builtin_trap();
                for (int32_t i = 0; i <= cell->length; ++i) sum += cell->data[i];
                if (cell->data[cell->length] != 0) __builtin_trap();
            }
        }
    }
    parser->Release();
    return 0;
}
