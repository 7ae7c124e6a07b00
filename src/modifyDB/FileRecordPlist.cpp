// Parsing, changing and writing one Manifest.db file blob (see FileRecordPlist.h).
#include "modifyDB/FileRecordPlist.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRecordItem = 1;
constexpr uint32_t kPathItem = 2;
constexpr uint32_t kDataItem = 3;

bool IsType(plist_t node, plist_type type) { return node && plist_get_node_type(node) == type; }

uint64_t UintOf(plist_t node) {
    uint64_t value = 0;
    if (IsType(node, PLIST_UINT)) plist_get_uint_val(node, &value);
    return value;
}

FileBlob* CopyData(plist_t node) {
    uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(node, &length);
    if (!bytes || length == 0 || length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return nullptr;
    return new FileBlob(bytes, static_cast<int32_t>(length));
}

// What the walk found that refers to the removed object, to drop once the walk is over.
struct DroppedReference {
    plist_t container;
    plist_t value;     // in a dictionary
    uint32_t index;    // in an array
};

// Moves every UID above removed down by one and notes every UID that equals it.
void RenumberUids(plist_t node, uint64_t removed, std::vector<DroppedReference>& dropped) {
    auto visit = [&](plist_t container, plist_t child, uint32_t index) {
        if (IsType(child, PLIST_UID)) {
            uint64_t uid = 0;
            plist_get_uid_val(child, &uid);
            if (uid == removed) dropped.push_back({container, child, index});
            else if (uid > removed) plist_set_uid_val(child, uid - 1);
        } else {
            RenumberUids(child, removed, dropped);
        }
    };
    if (IsType(node, PLIST_DICT)) {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        // Values only: libplist aborts when it hands out a key that holds a NUL.
        for (;;) {
            plist_t value = nullptr;
            plist_dict_next_item(node, it, nullptr, &value);
            if (!value) break;
            visit(node, value, 0);
        }
        std::free(it);
    } else if (IsType(node, PLIST_ARRAY)) {
        const uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i) visit(node, plist_array_get_item(node, i), i);
    }
}

// Removes this very value with its key: the key is named afresh first, as its own text cannot be read
// safely and another key of the dictionary may read the same.
void RemoveDictValue(plist_t dict, plist_t value) {
    plist_t key = plist_dict_item_get_key(value);
    if (!key) return;
    std::string name = "\x01dropped";
    while (plist_dict_get_item(dict, name.c_str())) name += '+';
    plist_set_key_val(key, name.c_str());
    plist_dict_remove_item(dict, name.c_str());
}

}  // namespace

FileBlob::FileBlob(const void* bytes, int32_t count) {
    if (!bytes || count <= 0) return;
    data = new unsigned char[static_cast<size_t>(count)];
    std::memcpy(data, bytes, static_cast<size_t>(count));
    length = count;
}

bool FileRecordPlist::parse(const void* bytes, int64_t length) {
    if (!bytes || length <= 0 || length > std::numeric_limits<uint32_t>::max()) return false;
    release();
    parsed = true;
    plist_from_bin(static_cast<const char*>(bytes), static_cast<uint32_t>(length), &root);
    if (!IsType(root, PLIST_DICT)) return false;
    // libplist reads texts it cannot write back (bytes that are no UTF-8): work on the tree as written
    // and read again, and refuse a blob whose tree does not read back, so that nothing unreadable is
    // ever written in its place.
    char* written = nullptr;
    uint32_t writtenLength = 0;
    plist_to_bin(root, &written, &writtenLength);
    plist_free(root);
    root = nullptr;
    if (written) plist_from_bin(written, writtenLength, &root);
    std::free(written);
    if (!IsType(root, PLIST_DICT)) return false;
    plist_t items = plist_dict_get_item(root, "$objects");
    if (!IsType(items, PLIST_ARRAY) || plist_array_get_size(items) <= kDataItem) return false;
    objects = items;

    plist_t record = plist_array_get_item(objects, kRecordItem);
    if (IsType(record, PLIST_DICT)) {
        auto item = [&](const char* key) { return plist_dict_get_item(record, key); };
        // The keys are read in this order and the reading stops at the first one missing.
        do {
            plist_t node = item("Birth");
            if (!node) break;
            fileRecordFields.birth = node;
            birth = UintOf(node);
            if ((node = item("Flags"))) flags = UintOf(node);
            if (!(node = item("GroupID"))) break;
            groupId = UintOf(node);
            if (!(node = item("InodeNumber"))) break;
            fileRecordFields.inodeNumber = node;
            inodeNumber = UintOf(node);
            if (!(node = item("LastModified"))) break;
            fileRecordFields.lastModified = node;
            lastModified = UintOf(node);
            if (!(node = item("LastStatusChange"))) break;
            fileRecordFields.lastStatusChange = node;
            lastStatusChange = UintOf(node);
            if (!(node = item("Mode"))) break;
            fileRecordFields.mode = node;
            mode = UintOf(node);
            if (!(node = item("ProtectionClass"))) break;
            fileRecordFields.protectionClass = node;
            storedProtectionClass = UintOf(node);
            setInteger(node, kWrittenProtectionClass);
            protectionClass = UintOf(node);
            if (!(node = item("Size"))) break;
            fileRecordFields.size = node;
            size = UintOf(node);
            if (!(node = item("UserID"))) break;
            userId = UintOf(node);
        } while (false);
    }

    plist_t path = plist_array_get_item(objects, kPathItem);
    if (IsType(path, PLIST_STRING)) {
        uint64_t count = 0;
        const char* text = plist_get_string_ptr(path, &count);
        relativePath.assign(text ? text : "", text ? static_cast<size_t>(count) : 0);
        relativePathNode = path;
    }

    plist_t data = plist_array_get_item(objects, kDataItem);
    if (IsType(data, PLIST_DATA)) {
        dataHolder = data;
        dataCopy = CopyData(data);
    } else if (IsType(data, PLIST_DICT)) {
        plist_t inner = plist_dict_get_item(data, "NS.data");
        if (IsType(inner, PLIST_DATA)) {
            dataHolder = data;
            dataCopy = CopyData(inner);
        }
    }
    return true;
}

bool FileRecordPlist::setRelativePath(const std::string& text) {
    if (!IsType(relativePathNode, PLIST_STRING)) return false;
    plist_set_string_val(relativePathNode, text.c_str());
    relativePath = text;
    return true;
}

bool FileRecordPlist::setInteger(plist_t node, uint64_t value) {
    if (!IsType(node, PLIST_UINT)) return false;
    plist_set_uint_val(node, value);
    return true;
}

bool FileRecordPlist::setData(plist_t node, const void* bytes, int length) {
    if (!IsType(node, PLIST_DATA) || length < 0 || (length > 0 && !bytes)) return false;
    plist_set_data_val(node, static_cast<const char*>(bytes), static_cast<uint64_t>(length));
    return true;
}

bool FileRecordPlist::removeDataObject() {
    if (!dataHolder) return true;
    if (!objects || plist_get_parent(dataHolder) != objects) return false;
    const uint32_t index = plist_array_get_item_index(dataHolder);
    if (index >= plist_array_get_size(objects) || plist_array_get_item(objects, index) != dataHolder) return false;
    plist_array_remove_item(objects, index);
    dataHolder = nullptr;
    std::vector<DroppedReference> dropped;
    RenumberUids(root, index, dropped);
    // Later array positions first, so the earlier ones still name the same items.
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        if (IsType(it->container, PLIST_DICT)) RemoveDictValue(it->container, it->value);
        else plist_array_remove_item(it->container, it->index);
    }
    return true;
}

bool FileRecordPlist::serialize(char** bytes, uint32_t* length) {
    if (!root || !bytes || !length) return false;
    *bytes = nullptr;
    *length = 0;
    plist_to_bin(root, bytes, length);
    return *bytes != nullptr;
}

void FileRecordPlist::release() {
    if (root) plist_free(root);
    root = nullptr;
    objects = nullptr;
    fileRecordFields = {};
    relativePathNode = nullptr;
    dataHolder = nullptr;
    delete dataCopy;
    dataCopy = nullptr;
    storedProtectionClass = 0;
    birth = flags = groupId = inodeNumber = lastModified = lastStatusChange = mode = protectionClass = size = userId = 0;
    relativePath.clear();
    parsed = false;
}
