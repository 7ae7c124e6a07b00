// A voice memo. The manager makes each record and owns it until its Release; the host reads the fields
// directly, so their order and types are fixed.
#pragma once

#include <cstdint>
#include <string>

struct CVoiceMemo {
    std::string label;       // the recording's own name, UTF-8; empty when it has none
    // Its audio file in the backup: root "\" file id (flat backups) or root "\" xx "\" file id; the file
    // is not tested. Empty when the stored path names none (the root alone for a restored memo).
    std::wstring audioPath;
    int64_t date = 0;        // when it was recorded, seconds since 2001-01-01 UTC, whole; 0 when restored
    int64_t duration = 0;    // whole seconds
    int32_t deleted = 0;     // 1 for one restored from free space
};
