// A dated place of the location history: where a photo or video was taken. The manager makes each
// point and owns it until its Release; the host reads the fields directly, so their order and types
// are fixed.
#pragma once

#include <cstdint>

struct CLocationPoint {
    double longitude = 0;  // degrees
    double latitude = 0;   // degrees
    int64_t date = 0;      // the asset's creation date as stored, whole seconds since 2001-01-01 UTC
};
