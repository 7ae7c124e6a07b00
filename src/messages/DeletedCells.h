// Reading the cells of rows Deepsift recovered: every cell is bytes of the backup, so each reader checks
// the row's length and the cell's own length before it looks at a byte. Shared by the managers that
// restore deleted rows.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "Common/StoredCells.h"
#include "deepsift/DbFileClass.h"
#include "device/FrameRecovery.h"

// The cell at `index`, or null when the row is shorter or the cell holds no bytes.
inline const DbFileCell* CellAt(const DbFileRow* row, size_t index) { return UsableCell(row, index); }

// A big-endian integer of one of the allowed lengths, zero-extended (the readings of sms.db that take
// only some widths); 0 for any other cell.
inline uint64_t BigEndian(const DbFileCell* cell, std::initializer_list<int32_t> lengths) {
    if (!cell) return 0;
    bool allowed = false;
    for (int32_t length : lengths) allowed = allowed || cell->length == length;
    if (!allowed) return 0;
    return StoredBits(cell->data, cell->length);
}

// Integers of INTEGER columns, as any width SQLite stores them in, sign-extended (a 1-byte -1 is -1);
// 0 for a cell of another length.
inline int32_t IntegerCell(const DbFileCell* cell) {
    int64_t value = 0;
    if (cell) StoredInteger(cell->data, cell->length, &value);
    return static_cast<int32_t>(value);
}

// The text of a cell up to its first NUL, never past its length; empty when the cell is not usable.
inline std::string TextCell(const DbFileCell* cell) {
    return cell ? StoredText(cell->data, cell->length) : std::string();
}
