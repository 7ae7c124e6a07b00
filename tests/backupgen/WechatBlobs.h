// WeChat's Protocol Buffers data as the app stores it, written by a wire writer of its own (not the
// generated classes, so a field number that differs from the app's shows): the Friend table's three
// blobs and the conversation files of the session folder.
#pragma once

#include <cstdint>
#include <string>

namespace backupgen {

// One message on the wire, field by field in the order written.
class ProtoWriter {
public:
    ProtoWriter& Text(int field, const std::string& value);  // length-delimited
    ProtoWriter& Number(int field, int64_t value);           // a varint; negative numbers take ten bytes
    ProtoWriter& Message(int field, const ProtoWriter& inner);
    ProtoWriter& Raw(const std::string& bytes);               // bytes as they are (a damaged tail)
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// The varint encoding of a value.
std::string Varint(uint64_t value);

// dbContactRemark: the names set (empty ones are left out), then the other fields when `every`.
struct WechatRemark {
    std::string nickName, wechatId, remarkName;
    bool every = false;  // also fields 4-8: remark_name_pingyin .. reserved_field003
};
std::string WechatRemarkBlob(const WechatRemark& remark);

// dbContactHeadImage: type_maybe 1, thumb_headimage_url, original_headimage_url, unknown_hashcode.
std::string WechatHeadImageBlob(const std::string& thumbUrl, const std::string& originalUrl = "");

// dbContactChatRoom: members ("a;b;c"), creator, two numbers, create time, roomdata XML, the nested
// field 7 with its five fields, and field 8.
struct WechatChatRoom {
    std::string members = "a;b;c";
    std::string creator = "a";
    std::string roomDataXml = "<RoomData><Member UserName=\"a\"/></RoomData>";
    bool nested = true;
};
std::string WechatChatRoomBlob(const WechatChatRoom& room);

// One conversation file: session_profile { 1: user_profile_location { 1: user_profile, 2-5 },
// 2: msg_content_profile }. Each part is written only when asked for.
struct WechatSessionFile {
    bool withLocation = true;      // field 1
    bool withProfile = true;       // field 1 of the location
    bool withLocationPlace = true; // fields 2-5 of the location
    bool withMessage = true;       // field 2
    std::string userName = "wxid_partner";
    std::string wechatId = "partner_id";
    std::string nickname = "Partner";
    std::string remarkName = "Remarked";
    std::string smallHeadImageUrl = "http://img.example/small";
    std::string bigHeadImageUrl = "http://img.example/big";
    int32_t readTime = 1600000000;
    int32_t receiveTime = 1599999990;
    std::string fromId = "wxid_partner";
    std::string toId = "wxid_owner";
    std::string lastMessage = "see you";
};
std::string WechatSessionFileBytes(const WechatSessionFile& file);

}  // namespace backupgen
