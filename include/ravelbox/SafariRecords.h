// Safari's bookmarks and browsing history. The managers make each record and own it until their
// Release; the host reads the fields directly, so their order and types are fixed.
#pragma once

#include <cstdint>
#include <string>

// A bookmark or a folder of bookmarks.
struct CBookMark {
    std::string title;        // UTF-8
    std::string url;
    int32_t deleted = 0;      // 1 for one restored from free space
    std::string folderTitle;  // the title of the folder that holds it; empty when none is known
    int32_t folderFlag = 0;   // 1 for a folder (or any other kind than a plain bookmark)
};

// One visit of a page.
struct CSarfarHistory {
    std::string title;                // the page's title at that visit, UTF-8
    std::string url;                  // empty for a restored visit
    int64_t visitTime = 0;            // seconds since 2001-01-01 UTC as stored, whole
    int32_t visitCount = 0;           // visits of the page in all; 0 for a restored visit
    int32_t deleted = 0;              // 1 for a visit restored from free space
    int32_t reserved = 0;
    uint8_t reservedFlag = 0;
    int32_t historyItemId = 0;        // the page (history_items.id); 0 for a restored visit
    int32_t redirectDestination = 0;  // the visit this one redirected to
    int32_t redirectSource = 0;       // the visit that redirected to this one
};
