// WeChat's contact blobs and conversation files through the generated message classes, with the walk
// over a damaged blob's fields that keeps what came before the fault.
#include "wechat/WechatSchemas.h"

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <vector>

#include "Common/ByteReader.h"
#include "Win32Compat.h"

namespace {

// The wire types of the encoding.
enum WireType { kVarint = 0, kFixed64 = 1, kDelimited = 2, kGroupStart = 3, kGroupEnd = 4, kFixed32 = 5 };
// The library's own nesting limit; a group nested deeper does not parse.
constexpr int kMaxGroupDepth = 100;

bool ReadVarint(ByteReader& reader, uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const uint8_t byte = reader.u8();
        if (!reader.ok()) return false;
        value |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;  // more than ten bytes
}

// Reads one field's tag and skips its value; false when it is cut or malformed. A group is skipped up
// to its own end; endedGroup reports the end-group tag of the group being skipped.
bool SkipField(ByteReader& reader, int depth, uint32_t* endedGroup) {
    uint64_t tag = 0;
    if (!ReadVarint(reader, tag) || tag > UINT32_MAX || (tag >> 3) == 0) return false;
    const uint32_t field = static_cast<uint32_t>(tag >> 3);
    uint64_t value = 0;
    switch (tag & 7) {
        case kVarint: return ReadVarint(reader, value);
        case kFixed64: return reader.skip(8);
        case kFixed32: return reader.skip(4);
        case kDelimited:
            return ReadVarint(reader, value) && value <= INT32_MAX && reader.skip(static_cast<size_t>(value));
        case kGroupStart: {
            if (depth >= kMaxGroupDepth) return false;
            for (;;) {
                uint32_t ended = 0;
                if (!SkipField(reader, depth + 1, &ended)) return false;
                if (ended) return ended == field;
            }
        }
        case kGroupEnd:
            if (!endedGroup) return false;  // no group is open at the top level
            *endedGroup = field;
            return true;
        default: return false;
    }
}

// [start, end) of each complete top-level field, up to the first one that is cut or malformed.
std::vector<std::pair<size_t, size_t>> CompleteFields(const void* bytes, size_t length) {
    std::vector<std::pair<size_t, size_t>> fields;
    ByteReader reader(bytes, length);
    while (!reader.atEnd()) {
        const size_t start = reader.offset();
        if (!SkipField(reader, 0, nullptr)) break;
        fields.emplace_back(start, reader.offset());
    }
    return fields;
}

template <class Message>
Message ParsedBlob(const void* bytes, int length) {
    Message message;
    ParseFieldsBeforeFault(message, bytes, length);
    return message;
}

bool IsRegularFile(const std::string& nativePath) {
    struct stat info {};
    return stat(nativePath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

bool ParseFieldsBeforeFault(google::protobuf::MessageLite& message, const void* bytes, int length) {
    if (length <= 0 || !bytes) {
        message.Clear();
        return true;
    }
    if (message.ParseFromArray(bytes, length)) return true;
    // Field by field: each one the library accepts on its own joins the message, as it would in one
    // parse; the first one it refuses, or that the walk finds cut, ends the reading.
    message.Clear();
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    std::unique_ptr<google::protobuf::MessageLite> field(message.New());
    for (const auto& range : CompleteFields(bytes, static_cast<size_t>(length))) {
        if (!field->ParseFromArray(data + range.first, static_cast<int>(range.second - range.first))) break;
        message.CheckTypeAndMergeFrom(*field);
    }
    return false;
}

std::string ReadContactRemark(const void* bytes, int length) {
    const auto remark = ParsedBlob<wechat_contact_remark>(bytes, length);
    if (remark.has_remark_name() && !remark.remark_name().empty()) return remark.remark_name();
    if (remark.has_nick_name() && !remark.nick_name().empty()) return remark.nick_name();
    if (remark.has_wechat_id() && !remark.wechat_id().empty()) return remark.wechat_id();
    return std::string();
}

std::string ReadContactHeadImage(const void* bytes, int length) {
    return ParsedBlob<wechat_contact_headimage>(bytes, length).thumb_headimage_url();
}

std::string ReadChatroomMembers(const void* bytes, int length) {
    return ParsedBlob<wechat_contact_chatroom>(bytes, length).members_wechat_id();
}

bool ParseSessionProfileFile(const std::string& path, session_profile& profile) {
    profile.Clear();
    const std::string nativePath = NativePath(path);
    if (nativePath.empty() || !IsRegularFile(nativePath)) return false;
    std::ifstream file(nativePath, std::ios::in | std::ios::binary);
    if (!file.is_open()) return false;
    if (profile.ParseFromIstream(&file)) return true;
    profile.Clear();
    return false;
}
