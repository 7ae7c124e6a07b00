// Deleted rows recovered through Deepsift: one pass over a found database (its indexed log folded in),
// the walk over a table's rows that every deleted-row reader makes, and the readers of recovered cells,
// each of which checks the row's length and the cell's own before it reads a byte. Shared by every
// manager that restores deleted rows.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Common/SqliteRead.h"
#include "deepsift/DbFileClass.h"
#include "device/FrameDatabase.h"

class CCallBack;

// How a pass calls Deepsift, where a manager departs from the usual order.
struct RecoveryCalls {
    int parseArgument = 1;          // the int Parse takes after the modify flag
    bool callbackPerTable = false;  // SetCallBack before each AddTable rather than once before them
};

// One Deepsift pass over a database: parser made for the file (a private copy with the indexed log
// when the backup lists one), callback set, tables added, parsed (modify flag 1 in write-back mode) and
// each table's rows taken; released with the holder, so no row outlives it. A file that resolves
// outside root is not handed on (no parser).
class RecoveredTables {
public:
    RecoveredTables(const FoundDatabase& found, const std::wstring& root, CCallBack* callback,
                    const std::vector<std::string>& tables, bool writeBack, const RecoveryCalls& calls = RecoveryCalls());
    ~RecoveredTables();
    RecoveredTables(const RecoveredTables&) = delete;
    RecoveredTables& operator=(const RecoveredTables&) = delete;

    bool ok() const { return parser_ != nullptr; }
    // The rows of an added table in the order returned; empty for another table or without a parser.
    const std::vector<DbFileRow*>& Rows(const std::string& table) const;
    // Whether Deepsift returned a list for the table at all (null: "no delete data").
    bool HasRows(const std::string& table) const;
    // The column's physical position in the table, or -1.
    int ColumnIndex(const std::string& table, const std::string& column) const;
    IDbFileClass* parser() const { return parser_; }

private:
    PrivateDbCopy copy_;  // removed after the parser is released
    IDbFileClass* parser_ = nullptr;
    std::vector<std::string> tables_;
    std::vector<const std::vector<DbFileRow*>*> rows_;
};

// The rows of a table in the order returned, while stop is clear: null rows skipped, rows of fewer than
// minCells cells skipped (or handed on too when takeShort is set); take(row) makes the record, deleted.
template <class Take>
void WalkRecoveredRows(const std::vector<DbFileRow*>& rows, size_t minCells, const std::atomic<bool>& stop, Take take,
                       bool takeShort = false) {
    for (const DbFileRow* row : rows) {
        if (stop) return;
        if (!row) continue;
        if (row->cells.size() < minCells && !takeShort) continue;
        take(row);
    }
}

// Cell readers by physical column position. A cell is used only when the row has it, its length is
// above 0 and its data is there; otherwise the reader answers false and out stays as it was.
const DbFileCell* UsableCell(const DbFileRow* row, size_t column);
// Text within the cell's length, up to a NUL inside it; false also when the first byte is NUL.
bool CellText(const DbFileRow* row, size_t column, std::string& out);
// An integer stored big-endian in 1, 2, 4 or 8 bytes (sign-extended); false for any other length.
bool CellInteger(const DbFileRow* row, size_t column, int64_t& out);
// A REAL column: 8 bytes are the big-endian double; 1, 2 or 4 bytes an integer the file stored instead.
bool CellReal(const DbFileRow* row, size_t column, double& out);
// A stored time (Core Data keeps whole-second dates as integers): the REAL reading.
inline bool CellTime(const DbFileRow* row, size_t column, double& out) { return CellReal(row, column, out); }

// The forms that fall back to a default when the cell is not usable.
inline std::string CellTextOr(const DbFileRow* row, size_t column, std::string fallback = std::string()) {
    CellText(row, column, fallback);
    return fallback;
}
inline int64_t CellIntegerOr(const DbFileRow* row, size_t column, int64_t fallback = 0) {
    CellInteger(row, column, fallback);
    return fallback;
}
