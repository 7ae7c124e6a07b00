// The sampled-piece search behind the file index's lookups by path text. Each covered path puts its
// record into the bucket of every piece it holds at an offset that is a multiple of kStride; a text
// that lies in a path at offset m meets those pieces at its own offsets j with (m + j) a multiple of
// kStride, so for each class of offsets one bucket, the shortest, names every record it can lie in.
#include "device/PathSearch.h"

#include <algorithm>
#include <cstring>

#include "device/MbdbParser.h"

namespace {

// A well-mixed 64-bit value of eight bytes, so that pieces differing in any byte spread apart.
uint64_t Mix(const char* piece) {
    uint64_t x = 0;
    memcpy(&x, piece, sizeof x);
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

bool Covered(const MbdbRecord* record) { return record->size > 0 && record->relativePath.size() >= PathSearch::kPiece; }

}  // namespace

size_t PathSearch::Bucket(const char* piece) const { return static_cast<size_t>(Mix(piece) >> shift_); }

void PathSearch::Build(const std::vector<MbdbRecord*>& records) {
    bucketStart_.clear();
    postings_.clear();
    covered_ = 0;
    shift_ = 64;
    if (records.size() >= UINT32_MAX) return;
    try {
        size_t pieces = 0;
        for (const MbdbRecord* record : records)
            if (Covered(record)) pieces += (record->relativePath.size() - kPiece) / kStride + 1;
        if (pieces >= UINT32_MAX) return;
        // Two to four pieces to a bucket: a bucket costs as much as a piece, and a shared one only adds
        // records to test.
        unsigned bits = 1;
        while (bits < 31 && (size_t{2} << bits) <= pieces / 2) ++bits;
        shift_ = 64 - bits;
        const size_t buckets = size_t{1} << bits;

        // A record goes into each of its buckets once.
        std::vector<uint32_t> own;
        auto ownBuckets = [&](const std::string& path) {
            own.clear();
            for (size_t at = 0; at + kPiece <= path.size(); at += kStride)
                own.push_back(static_cast<uint32_t>(Bucket(path.data() + at)));
            std::sort(own.begin(), own.end());
            own.erase(std::unique(own.begin(), own.end()), own.end());
        };
        bucketStart_.assign(buckets + 1, 0);
        for (const MbdbRecord* record : records) {
            if (!Covered(record)) continue;
            ownBuckets(record->relativePath);
            for (uint32_t b : own) ++bucketStart_[b];
        }
        for (size_t b = 1; b <= buckets; ++b) bucketStart_[b] += bucketStart_[b - 1];  // ends of the buckets
        postings_.resize(bucketStart_[buckets]);
        // Filled from the back, so each bucket lists its records in increasing order and its entry in
        // bucketStart_ comes down to where it begins.
        for (size_t i = records.size(); i-- > 0;) {
            if (!Covered(records[i])) continue;
            ownBuckets(records[i]->relativePath);
            for (uint32_t b : own) postings_[--bucketStart_[b]] = static_cast<uint32_t>(i);
        }
        postings_.shrink_to_fit();
        covered_ = records.size();
    } catch (...) {  // without memory for the search, the lookups walk the list
        bucketStart_.clear();
        postings_.clear();
        bucketStart_.shrink_to_fit();
        postings_.shrink_to_fit();
        covered_ = 0;
    }
}

size_t PathSearch::Ranges(std::string_view text, Range* ranges) const {
    for (size_t offsetClass = 0; offsetClass < kStride; ++offsetClass) {
        Range best{nullptr, nullptr};
        for (size_t at = offsetClass; at + kPiece <= text.size(); at += kStride) {
            const size_t b = Bucket(text.data() + at);
            const Range range{postings_.data() + bucketStart_[b], postings_.data() + bucketStart_[b + 1]};
            if (!best.next || range.end - range.next < best.end - best.next) best = range;
        }
        ranges[offsetClass] = best;
    }
    return kStride;
}
