// A call of the call history. The manager makes each record and owns it until its Release; the host
// reads the fields directly, so their order and types are fixed.
#pragma once

#include <cstdint>
#include <string>

struct CCallHistory {
    std::string address;     // the other party's number or address as stored (UTF-8); empty when none
    int64_t date = 0;        // start of the call, seconds since 2001-01-01 00:00 UTC
    int32_t duration = 0;    // whole seconds
    int32_t originated = 0;  // 1 outgoing, 0 incoming; call_history.db: the raw flags value
    int32_t deleted = 0;     // 1 for a call restored from free space
    int32_t recordId = 0;    // z_pk of ZCALLRECORD or ROWID of call; 0 for a restored call
};
