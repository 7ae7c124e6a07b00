// What the calendar, Safari and voice-memo readers share: a whole query over a found database, a
// Deepsift pass that makes one record per restored row, a live column as sqlite3_get_table hands it,
// and a time or duration restored from a REAL cell, cut to a whole number within 32 bits as the live
// readers' atol cuts theirs.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "Common/GeneralFunction.h"
#include "device/ManagerFrame.h"

// Every row of the query on a found database, read through the frame (what the load meets is counted
// and logged); null when the database could not be opened (opened then says so) or the query not run.
inline std::unique_ptr<TableRows> QueryFound(CManagerFrame& frame, const LogPlace& place, const char* name,
                                             const FoundDatabase& found, const std::wstring& root, const char* sql,
                                             bool* opened = nullptr) {
    FrameReading reading(frame.loadTally, place, name);
    const bool read = reading.Open(found, root) == ReadResult::Read;
    if (opened) *opened = read;
    return read ? reading.Query(sql) : nullptr;
}

// One Deepsift pass over a found database's table (null callback, the modify flag in write-back mode):
// each row walked while the load is not stopped (rows of fewer than minCells skipped unless takeShort)
// becomes a record made by restore, appended and kept with its root. False when Deepsift took no parser.
template <class Record, class Restore>
bool RestoreRows(CManagerFrame& frame, const FoundDatabase& found, const std::wstring& root, const char* table,
                 size_t minCells, bool takeShort, std::vector<Record*>& records, Restore restore) {
    RecoveredTables tables(found, root, nullptr, {table}, frame.registry != nullptr);
    WalkRecoveredRows(
        tables.Rows(table), minCells, frame.stop,
        [&](const DbFileRow* row) {
            auto* record = new Record();
            restore(row, *record);
            records.push_back(record);
            frame.KeepRoot(record);
        },
        takeShort);
    return tables.ok();
}

// A live column counts only when it is there and not empty.
inline bool Present(const char* cell) { return cell && *cell; }

// A live text column into out when it counts.
inline void TakeText(const char* cell, std::string& out) {
    if (Present(cell)) out = cell;
}

// The whole number a live column's text starts with, within 32 bits; 0 when it holds none.
inline int64_t LiveWhole(const char* cell) { return Present(cell) ? Atol32(cell) : 0; }

// A key that names one row: a rowid within 32 bits, else 0, which names none, so a delete never
// reaches another row.
inline int32_t LiveRowKey(const char* cell) {
    if (!Present(cell)) return 0;
    const int32_t key = Atol32(cell);
    return key > 0 && key < std::numeric_limits<int32_t>::max() ? key : 0;
}

// A REAL cell restored from free space (its 8-byte double, or the integer SQLite stores for a whole
// value) as a whole number, cut toward zero and kept within 32 bits; false when the cell is not usable
// or holds no number, and out keeps its value.
inline bool CellWhole(const DbFileRow* row, size_t column, int64_t& out) {
    double value = 0;
    if (!CellReal(row, column, value) || std::isnan(value)) return false;
    value = std::trunc(value);
    const double low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
    out = static_cast<int64_t>(value < low ? low : value > high ? high : value);
    return true;
}
