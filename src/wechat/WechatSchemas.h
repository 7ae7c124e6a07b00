// Readers of WeChat's Protocol Buffers data: the three blobs of the contact database's Friend table and
// the conversation files of the session folder. A blob that is cut or damaged still yields the fields
// that came before the fault; a conversation file yields all or nothing.
#pragma once

#include <string>

#include "Lib/protobuf/WeChatContact.pb.h"
#include "Lib/protobuf/WeChatSessionProfile.pb.h"

namespace google {
namespace protobuf {
class MessageLite;
}
}  // namespace google

// Parses a blob into message (cleared first). A blob that does not parse as a whole leaves exactly the
// top-level fields before the first one that is cut or malformed, none of that one's bytes: the
// library would keep a cut text's prefix padded with NULs. True when the whole blob parsed.
bool ParseFieldsBeforeFault(google::protobuf::MessageLite& message, const void* bytes, int length);

// dbContactRemark: the first non-empty of remark_name, nick_name, wechat_id; empty when none.
std::string ReadContactRemark(const void* bytes, int length);
// dbContactHeadImage: thumb_headimage_url, empty when absent.
std::string ReadContactHeadImage(const void* bytes, int length);
// dbContactChatRoom: members_wechat_id (user names joined with ";"), empty when absent.
std::string ReadChatroomMembers(const void* bytes, int length);

// Parses a whole conversation file (path in either separator form) as a session_profile. False, with
// profile cleared, when the file is not a regular file, does not open or does not parse: such a file
// contributes nothing.
bool ParseSessionProfileFile(const std::string& path, session_profile& profile);
