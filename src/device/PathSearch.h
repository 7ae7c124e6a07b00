// A substring search over the relative paths of a file index, built once: for a text it names the
// records whose path may hold it, in list order, so a lookup tests a few records instead of all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct MbdbRecord;

class PathSearch {
public:
    // Eight bytes of a path are sampled at every eighth offset, so any text of 15 bytes or more meets
    // a sampled piece of every path that holds it, whatever the offset it lies at.
    static constexpr size_t kPiece = 8;
    static constexpr size_t kStride = 8;
    static constexpr size_t kShortestText = kPiece + kStride - 1;

    // Covers records[0..size) that have a positive size; the others are never named. Without memory
    // it covers nothing, and every search is left to the caller's walk.
    void Build(const std::vector<MbdbRecord*>& records);
    // How many leading records of the list are covered.
    size_t covered() const { return covered_; }

    // Calls visit(i) for every covered index i, in increasing order and once each, whose record's path
    // may hold the text (every one that does is among them), until visit answers true. Answers false,
    // without a call, when the text is too short to be searched this way or nothing is covered.
    template <class Visit>
    bool Search(std::string_view text, Visit&& visit) const;

private:
    struct Range {
        const uint32_t* next;
        const uint32_t* end;
    };
    size_t Bucket(const char* piece) const;
    // One range per offset class of the text: the shortest bucket among that class's pieces.
    size_t Ranges(std::string_view text, Range* ranges) const;

    std::vector<uint32_t> bucketStart_;  // buckets + 1 offsets into postings_
    std::vector<uint32_t> postings_;     // record indexes, increasing within a bucket
    unsigned shift_ = 64;
    size_t covered_ = 0;
};

template <class Visit>
bool PathSearch::Search(std::string_view text, Visit&& visit) const {
    if (text.size() < kShortestText || covered_ == 0) return false;
    Range ranges[kStride];
    const size_t count = Ranges(text, ranges);
    // A merge of the ranges, so the first record that passes is the first of the list that does.
    for (;;) {
        uint32_t lowest = UINT32_MAX;
        bool any = false;
        for (size_t r = 0; r < count; ++r)
            if (ranges[r].next != ranges[r].end && (!any || *ranges[r].next < lowest)) {
                lowest = *ranges[r].next;
                any = true;
            }
        if (!any) return true;
        for (size_t r = 0; r < count; ++r)
            while (ranges[r].next != ranges[r].end && *ranges[r].next == lowest) ++ranges[r].next;
        if (visit(static_cast<size_t>(lowest))) return true;
    }
}
