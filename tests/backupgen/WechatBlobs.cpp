// The wire writer and WeChat's contact blobs and conversation files.
#include "backupgen/WechatBlobs.h"

namespace backupgen {

namespace {

// Encodes WeChat's contact blobs and conversation files as Protocol Buffers bytes. ProtoWriter
// appends each field as a tag from Tag, then a varint or a length with its bytes. The builders
// below chain these calls, so call order is byte order, and nested messages are finished first and
// then embedded as delimited fields.
constexpr int kVarintWire = 0;
constexpr int kDelimitedWire = 2;

// The wire type takes the low three bits: field 1 delimited is 1 << 3 | 2, the byte 0x0A. From
// field 16 on, the tag needs two bytes.
std::string Tag(int field, int wire) { return Varint(static_cast<uint64_t>(field) << 3 | static_cast<uint64_t>(wire)); }

}  // namespace

// Seven bits go out at a time, lowest first, with the high bit set while more follow: 300 becomes
// 0xAC 0x02. The do loop makes zero still give one byte.
std::string Varint(uint64_t value) {
    std::string bytes;
    do {
        uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value) byte |= 0x80;
        bytes += static_cast<char>(byte);
    } while (value);
    return bytes;
}

ProtoWriter& ProtoWriter::Text(int field, const std::string& value) {
    bytes_ += Tag(field, kDelimitedWire) + Varint(value.size()) + value;
    return *this;
}

ProtoWriter& ProtoWriter::Number(int field, int64_t value) {
    // The cast keeps the two's complement bits, so -2 becomes 0xFE, eight times 0xFF, then 0x01.
    bytes_ += Tag(field, kVarintWire) + Varint(static_cast<uint64_t>(value));
    return *this;
}

// The inner bytes are copied now, so the inner message must be complete; fields added to it later
// do not show up here.
ProtoWriter& ProtoWriter::Message(int field, const ProtoWriter& inner) { return Text(field, inner.Bytes()); }

ProtoWriter& ProtoWriter::Raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
}

std::string WechatRemarkBlob(const WechatRemark& remark) {
    ProtoWriter w;
    if (!remark.nickName.empty()) w.Text(1, remark.nickName);
    if (!remark.wechatId.empty()) w.Text(2, remark.wechatId);
    if (!remark.remarkName.empty()) w.Text(3, remark.remarkName);
    if (remark.every) {
        w.Text(4, "pingyin").Text(5, "abbr").Text(6, "0").Text(7, "reserved2").Text(8, "reserved3");
    }
    return w.Bytes();
}

std::string WechatHeadImageBlob(const std::string& thumbUrl, const std::string& originalUrl) {
    ProtoWriter w;
    w.Number(1, 1).Text(2, thumbUrl);
    if (!originalUrl.empty()) w.Text(3, originalUrl);
    w.Text(4, "hash0123");
    return w.Bytes();
}

std::string WechatChatRoomBlob(const WechatChatRoom& room) {
    ProtoWriter w;
    w.Text(1, room.members).Text(2, room.creator).Number(3, 7).Number(4, -2).Number(5, 1600000000123LL);
    w.Text(6, room.roomDataXml);
    if (room.nested) {
        ProtoWriter nest;
        nest.Number(1, 11).Number(2, 12).Text(3, "nest3").Text(4, "nest4").Number(5, 15);
        w.Message(7, nest);
    }
    w.Number(8, 3);
    return w.Bytes();
}

// Messages are built from the inside out. withProfile and withLocationPlace count only when
// withLocation is set; with both off, field 1 is still written with length zero. Without location
// and message the result is an empty string.
std::string WechatSessionFileBytes(const WechatSessionFile& file) {
    ProtoWriter session;
    if (file.withLocation) {
        ProtoWriter location;
        if (file.withProfile) {
            ProtoWriter profile;
            profile.Text(1, file.userName).Text(2, file.wechatId).Number(3, 1).Text(4, file.nickname);
            profile.Text(5, "partner").Text(6, file.remarkName).Text(7, "REMARKED").Text(8, "remarked");
            profile.Number(9, 2).Number(10, 3).Number(11, 4).Text(12, "1").Text(13, "1");
            profile.Text(14, file.smallHeadImageUrl).Text(15, file.bigHeadImageUrl).Number(16, 5);
            location.Message(1, profile);
        }
        if (file.withLocationPlace) location.Number(2, 6).Text(3, "CN").Text(4, "Guangdong").Text(5, "Shenzhen");
        session.Message(1, location);
    }
    if (file.withMessage) {
        ProtoWriter message;
        message.Number(1, 1).Number(2, 2).Number(3, 3).Number(4, 4).Number(5, 5);
        message.Number(6, file.receiveTime).Number(7, file.readTime).Text(8, file.fromId).Text(9, file.toId);
        message.Text(10, "unknown").Text(11, file.lastMessage).Number(12, 1600000001).Text(13, "<html/>");
        session.Message(2, message);
    }
    return session.Bytes();
}

}  // namespace backupgen
