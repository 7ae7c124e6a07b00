// Lookups by path text answer what a walk of the whole list answers: the first record of positive
// size whose path holds the text and that yields a path, case-sensitively, over a generated index
// with duplicates, folders, ids that yield no path, short and long paths, and records added later.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "Win32Compat.h"
#include "device/MbdbParser.h"
#include "device/PathSearch.h"

namespace {

const std::wstring kFolder = L"/backup";

class SearchTest : public ::testing::TestWithParam<bool> {
protected:
    SearchTest() { index.indexFolder = kFolder; index.twoCharLayout = GetParam(); }

    // Made with new: list 0 owns what is added to it from outside.
    MbdbRecord* Add(const std::string& domain, const std::string& path, int64_t size = 1, const char* id = nullptr) {
        auto* r = new MbdbRecord();
        r->domain = domain;
        r->relativePath = path;
        r->size = size;
        if (id) r->fileId = id;
        else if (index.twoCharLayout) r->fileId = GetBackupFileHash(domain, path);
        index.records.push_back(r);
        return r;
    }

    // The walk every lookup made before the search: first match in list order, in native form.
    std::string Walk(const std::string& text) const {
        for (const MbdbRecord* r : index.records) {
            if (r->size <= 0 || r->relativePath.find(text) == std::string::npos) continue;
            std::string id = r->fileId;
            if (!index.twoCharLayout && id.empty()) id = GetBackupFileHash(r->domain, r->relativePath);
            if (!IsPlainFileName(id) || (!index.twoCharLayout && r->domain.empty())) continue;
            return index.twoCharLayout ? "/backup/" + id.substr(0, 2) + "/" + id : "/backup/" + id;
        }
        return "";
    }
    // Lookups walk the list until walks have cost about what building the search does.
    void WalkUntilTheSearchIsBuilt() {
        for (int i = 0; i < 40; ++i) Find("a text that no path of the list holds");
    }
    std::string Find(const std::string& text) {
        const std::wstring found = index.FindFilePathByRelativePath(text);
        return found.empty() ? "" : NativePathW(found);
    }

    // Paths shaped like a backup's, with many pieces in common, some of them at several offsets.
    void Generate(size_t count) {
        std::mt19937 random(7);
        const char* tops[] = {"Library/SMS/Attachments/", "Media/DCIM/100APPLE/", "Library/Caches/", "Documents/"};
        for (size_t i = 0; i < count; ++i) {
            std::string path = tops[random() % 4];
            path += std::to_string(random() % 16) + "/" + std::to_string(random() % 1000) + "/";
            if (random() % 3 == 0) path += "Library/SMS/Attachments/";  // the same pieces at another offset
            path += "IMG_" + std::to_string(random() % 5000) + (random() % 2 ? ".JPG" : ".jpg");
            const bool folder = random() % 10 == 0;
            Add(random() % 5 ? "MediaDomain" : "HomeDomain", path, folder ? 0 : 1);
        }
    }

    CMbdbParser index;
};

INSTANTIATE_TEST_SUITE_P(BothLayouts, SearchTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TwoCharacterFolders" : "Flat"; });

TEST_P(SearchTest, AnswersTheFirstMatchAsTheWalkDoes) {
    Generate(3000);
    // Duplicates: a folder and an id that yields no path come first, then two files of one path.
    const std::string dup = "Library/SMS/Attachments/0d/13/F2A7C8E4-5B1D-4E8A-9C3F-1D2E3F4A5B6C/IMG_0042.HEIC";
    Add("MediaDomain", dup, 0);
    Add("MediaDomain", dup, 1, "../../../etc/passwd-but-forty-chars-long");
    MbdbRecord* firstFile = Add("MediaDomain", dup);
    Add("HomeDomain", dup);
    Add("MediaDomain", "Library/SMS/Attachments/0d/13/f2a7c8e4-5b1d-4e8a-9c3f-1d2e3f4a5b6c/img_0042.heic");
    Add("MediaDomain", "short.db");
    Add("MediaDomain", std::string(1000, 'a') + "/tail-of-a-very-long-path.bin");
    Add("MediaDomain", "Library/SMS/caf\xC3\xA9/\xE2\x82\xAC-receipt.pdf");
    Add("", "Library/SMS/Attachments/no-domain/file.bin");

    std::vector<std::string> texts = {
        "",
        "sms.db",
        "F2A7C8E4-5B1D-4E8A-9C3F-1D2E3F4A5B6C",
        "f2a7c8e4-5b1d-4e8a-9c3f-1d2e3f4a5b6C",  // no path has this mix of cases
        "SMS/Attachments/0d/13/F2A7C8E4-5B1D-4E8A-9C3F-1D2E3F4A5B6C/IMG_0042.HEIC",
        dup,
        dup + "x",
        "x" + dup,
        std::string(40, 'a'),
        std::string(1001, 'a'),
        "caf\xC3\xA9/\xE2\x82\xAC-receipt",
        "Library/SMS/Attachments/no-domain",
        "Library/SMS/Attachments/",
        "Attachments/9/999/IMG_",
        "DCIM/100APPLE/15/999/IMG_4999.JPG",
        "A77ACED0-0000-4000-8000-100000000100",
    };
    // Pieces of paths at every offset modulo the sampling, of lengths around the shortest searched,
    // and the same texts with one byte changed or in other case.
    std::mt19937 random(11);
    for (int n = 0; n < 1500; ++n) {
        const std::string& path = index.records[random() % index.records.size()]->relativePath;
        const size_t length = std::min(path.size(), size_t{PathSearch::kShortestText - 2 + random() % 30});
        const size_t at = random() % (path.size() - length + 1);
        std::string text = path.substr(at, length);
        texts.push_back(text);
        if (!text.empty()) {
            std::string changed = text;
            changed[random() % changed.size()] ^= 0x20;
            texts.push_back(changed);
        }
    }
    // The first lookups walk the list, the later ones go through the search.
    for (int pass = 0; pass < 2; ++pass)
        for (const std::string& text : texts) {
            SCOPED_TRACE(text);
            ASSERT_EQ(Find(text), Walk(text));
        }
    EXPECT_EQ(Find("4E8A-9C3F-1D2E3F4A5B6C/IMG_0042"), Walk(dup));
    const std::string id = GetBackupFileHash("MediaDomain", dup);
    EXPECT_EQ(Walk(dup), GetParam() ? "/backup/" + id.substr(0, 2) + "/" + firstFile->fileId : "/backup/" + id);
}

TEST_P(SearchTest, RecordsAddedAfterTheFirstLookupAreFoundAfterTheEarlierOnes) {
    Generate(200);
    const std::string text = "Library/SMS/Attachments/late/0001.jpg";
    WalkUntilTheSearchIsBuilt();  // over the records so far
    EXPECT_EQ(Find(text), "");
    Add("HomeDomain", "x/" + text);
    EXPECT_EQ(Find(text), Walk(text));
    EXPECT_NE(Find(text), "");
    // A covered record still comes before a later one.
    const std::string covered = index.records[150]->relativePath;
    Add("MediaDomain", "y/" + covered);
    EXPECT_EQ(Find(covered), Walk(covered));
    EXPECT_NE(Find(covered), Find("y/" + covered));
}

TEST_P(SearchTest, ConcurrentFirstLookupsAgree) {
    Generate(2000);
    std::vector<std::string> texts;
    for (size_t i = 0; i < index.records.size(); i += 97) texts.push_back(index.records[i]->relativePath.substr(3));
    std::vector<std::string> expected;
    for (const std::string& t : texts) expected.push_back(Walk(t));
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < texts.size(); ++i)
                if (Find(texts[(i + t) % texts.size()]) != expected[(i + t) % texts.size()]) ++wrong[t];
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(PathSearch, NamesEveryRecordThatHoldsTheTextInOrderAndOnce) {
    std::vector<MbdbRecord> storage(64);
    std::vector<MbdbRecord*> records;
    for (size_t i = 0; i < storage.size(); ++i) {
        // The same text at every offset from 0 to 31, twice in some paths.
        storage[i].relativePath =
            std::string(i % 32, '/') + "0123456789abcdefXYZ" + (i % 5 ? "" : "/0123456789abcdefXYZ");
        storage[i].size = i % 7 ? 1 : 0;
        records.push_back(&storage[i]);
    }
    PathSearch search;
    search.Build(records);
    EXPECT_EQ(search.covered(), records.size());
    std::vector<size_t> seen;
    EXPECT_TRUE(search.Search("0123456789abcdefX", [&](size_t i) {
        seen.push_back(i);
        return false;
    }));
    std::vector<size_t> files;
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i]->size > 0) files.push_back(i);
    std::vector<size_t> named;
    std::set_intersection(seen.begin(), seen.end(), files.begin(), files.end(), std::back_inserter(named));
    EXPECT_EQ(named, files);  // every file that holds it
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    EXPECT_FALSE(search.Search("0123456789abcd", [](size_t) { return false; }));  // too short: the caller walks
}

}  // namespace
