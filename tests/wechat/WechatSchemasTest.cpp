// WeChat's contact and session-profile schemas: every field of both files read back from blobs that an
// independent wire writer made, and what a cut, damaged or partial blob or conversation file yields.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <string>
#include <vector>

#include "backupgen/WechatBlobs.h"
#include "support/TestSupport.h"
#include "wechat/WechatSchemas.h"

namespace {

using backupgen::ProtoWriter;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// A field reached from the top message by names, each with its number; its value as text.
struct FieldCase {
    // The steps run from the outermost field to the innermost. The last step names the scalar to
    // read, and the ones before it name sub-messages to enter, so {room_nest_unknown, 7} then
    // {nest_unknown_01, 1} reads a field of the nested message. A path must not be empty, because
    // ExpectFields labels its failures with path.back().
    std::vector<std::pair<const char*, int>> path;
    // Numbers are compared as decimal text, so one table can mix strings and integers. An int32 of
    // minus two is written "-2".
    const char* value;
};

// Walks the path by reflection, going one message deeper per step, and checks each field's name,
// number, label and presence on the way. At the first mismatch it fills problem and returns an
// empty string. The caller has to look at problem as well, because an empty string can also be a
// field's real value.
std::string ValueAt(const Message& top, const std::vector<std::pair<const char*, int>>& path, std::string& problem) {
    const Message* message = &top;
    for (size_t i = 0; i < path.size(); ++i) {
        const Descriptor* descriptor = message->GetDescriptor();
        const FieldDescriptor* field = descriptor->FindFieldByName(path[i].first);
        // The comma operator stores the problem text first and then makes "" the returned value.
        // The lines below leave the function the same way.
        if (!field) return problem = std::string("no field ") + path[i].first, "";
        if (field->number() != path[i].second) return problem = std::string("number of ") + path[i].first, "";
        if (!field->is_optional()) return problem = std::string("not optional: ") + path[i].first, "";
        const auto* reflection = message->GetReflection();
        // Proto2 records presence apart from the value, so a field sent as zero still counts as
        // set. That is how nick_name_old_ornot can be expected as "0" and not be reported as
        // unset.
        if (!reflection->HasField(*message, field)) return problem = std::string("not set: ") + path[i].first, "";
        // Steps before the last must name message fields, since GetMessage on a scalar field is a
        // fatal usage error in protobuf. The pointer refers to a sub-message owned by the top
        // message, which must stay alive and unchanged during the walk.
        if (i + 1 < path.size()) {
            message = &reflection->GetMessage(*message, field);
            continue;
        }
        // This also pins the field's C++ type loosely: text, int32 and int64 are accepted. A path
        // that stops on a message, or on a type such as bool, ends in the default branch as a
        // problem.
        switch (field->cpp_type()) {
            case FieldDescriptor::CPPTYPE_STRING: return reflection->GetString(*message, field);
            case FieldDescriptor::CPPTYPE_INT32: return std::to_string(reflection->GetInt32(*message, field));
            case FieldDescriptor::CPPTYPE_INT64: return std::to_string(reflection->GetInt64(*message, field));
            default: return problem = std::string("type of ") + path[i].first, "";
        }
    }
    return "";
}

// Uses EXPECT throughout, so one wrong field doesn't hide the results of the others. It looks up
// just the listed fields, so a set field left out of the list goes unnoticed.
void ExpectFields(const Message& message, const std::vector<FieldCase>& cases) {
    for (const FieldCase& c : cases) {
        std::string problem;
        const std::string value = ValueAt(message, c.path, problem);
        EXPECT_EQ(problem, "") << c.path.back().first;
        EXPECT_EQ(value, c.value) << c.path.back().first;
    }
    // Bytes whose field number or wire type doesn't fit the schema end up in the unknown set, so a
    // wrongly declared field shows here too. The check covers the outer message and doesn't
    // descend into nested ones.
    EXPECT_TRUE(message.GetReflection()->GetUnknownFields(message).empty());
}

// Both files as the schema gives them: proto2, no package, these messages in this order, each field
// optional, no nested types or enums.
TEST(WechatSchemas, FilesDeclareTheirMessagesInOrder) {
    struct File {
        // Any message of the file would do here, since it serves only to reach the file descriptor
        // that lists them all.
        const Descriptor* first;
        std::vector<std::pair<const char*, int>> messages;  // name, field count
    };
    for (const File& file :
         {File{wechat_contact_remark::descriptor(),
               {{"wechat_contact_remark", 8}, {"wechat_contact_headimage", 4}, {"wechat_contact_chatroom_nest", 5},
                {"wechat_contact_chatroom", 8}}},
          File{user_profile::descriptor(),
               {{"user_profile", 16}, {"user_profile_location", 5}, {"msg_content_profile", 13}, {"session_profile", 2}}}}) {
        const auto* proto = file.first->file();
        EXPECT_EQ(proto->package(), "");
        EXPECT_EQ(proto->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO2);
        EXPECT_EQ(proto->enum_type_count() + proto->service_count() + proto->dependency_count(), 0);
        // This has to stop the test on a mismatch, because the loop below uses the same index for
        // the declared messages and the expected list.
        ASSERT_EQ(proto->message_type_count(), static_cast<int>(file.messages.size()));
        for (int i = 0; i < proto->message_type_count(); ++i) {
            const Descriptor* message = proto->message_type(i);
            EXPECT_EQ(message->full_name(), file.messages[i].first);
            EXPECT_EQ(message->field_count(), file.messages[i].second) << message->name();
            EXPECT_EQ(message->nested_type_count() + message->enum_type_count(), 0);
            for (int f = 0; f < message->field_count(); ++f) {
                EXPECT_TRUE(message->field(f)->is_optional());
                // Without a declared default, an unset text field reads as "" and an unset number
                // as 0. The readers' empty results for absent names fit with that.
                EXPECT_FALSE(message->field(f)->has_default_value());
            }
        }
    }
}

TEST(WechatSchemas, ContactBlobsReadBackFieldByField) {
    wechat_contact_remark remark;
    const std::string remarkBlob = backupgen::WechatRemarkBlob({"Nick", "nick_id", "Remark", true});
    ASSERT_TRUE(remark.ParseFromString(remarkBlob));
    // The call passes three texts, while values such as "pingyin", "abbr" and "reserved2" come
    // from the blob builder itself. Changing them there means changing them here.
    ExpectFields(remark, {{{{"nick_name", 1}}, "Nick"},
                          {{{"wechat_id", 2}}, "nick_id"},
                          {{{"remark_name", 3}}, "Remark"},
                          {{{"remark_name_pingyin", 4}}, "pingyin"},
                          {{{"remark_name_abbr", 5}}, "abbr"},
                          {{{"nick_name_old_ornot", 6}}, "0"},
                          {{{"reserved_field002", 7}}, "reserved2"},
                          {{{"reserved_field003", 8}}, "reserved3"}});

    wechat_contact_headimage head;
    ASSERT_TRUE(head.ParseFromString(backupgen::WechatHeadImageBlob("http://t", "http://o")));
    ExpectFields(head, {{{{"type_maybe", 1}}, "1"},
                        {{{"thumb_headimage_url", 2}}, "http://t"},
                        {{{"original_headimage_url", 3}}, "http://o"},
                        {{{"unknown_hashcode", 4}}, "hash0123"}});

    wechat_contact_chatroom room;
    ASSERT_TRUE(room.ParseFromString(backupgen::WechatChatRoomBlob({})));
    // Two values test the integer types: create_time 1600000000123 is above the int32 limit of
    // 2147483647 and needs a 64-bit field, and -2 must keep its sign. The two-step paths go
    // through the nested message in field 7.
    ExpectFields(room, {{{{"members_wechat_id", 1}}, "a;b;c"},
                        {{{"creator_wechat_id", 2}}, "a"},
                        {{{"unknown_01", 3}}, "7"},
                        {{{"unknown_02", 4}}, "-2"},
                        {{{"create_time", 5}}, "1600000000123"},
                        {{{"roomdata_xml", 6}}, "<RoomData><Member UserName=\"a\"/></RoomData>"},
                        {{{"room_nest_unknown", 7}, {"nest_unknown_01", 1}}, "11"},
                        {{{"room_nest_unknown", 7}, {"nest_unknown_02", 2}}, "12"},
                        {{{"room_nest_unknown", 7}, {"nest_unknown_03", 3}}, "nest3"},
                        {{{"room_nest_unknown", 7}, {"nest_unknown_04", 4}}, "nest4"},
                        {{{"room_nest_unknown", 7}, {"nest_unknown_05", 5}}, "15"},
                        {{{"unknown_03", 8}}, "3"}});

    // With remark_name, nick_name and wechat_id all present, the reader picks remark_name.
    EXPECT_EQ(ReadContactRemark(remarkBlob.data(), static_cast<int>(remarkBlob.size())), "Remark");
}

TEST(WechatSchemas, ConversationFileReadsBackFieldByField) {
    session_profile session;
    ASSERT_TRUE(session.ParseFromString(backupgen::WechatSessionFileBytes({})));
    // These shared steps keep the table short. Location and message are fields 1 and 2 of the
    // session, and profile is field 1 inside location, so a profile value takes three steps and a
    // message value two.
    const std::pair<const char*, int> location{"user_profile_location_detail", 1};
    const std::pair<const char*, int> profile{"user_profile_detail", 1};
    const std::pair<const char*, int> message{"msg_content_profile_detail", 2};
    // The 33 rows cover the leaf fields: 16 of the profile, 4 of the location besides the profile,
    // and 13 of the last message. The remaining three fields are the message steps on the way.
    ExpectFields(session, {{{location, profile, {"usrname", 1}}, "wxid_partner"},
                           {{location, profile, {"wechat_id", 2}}, "partner_id"},
                           {{location, profile, {"user_profile_unknow1", 3}}, "1"},
                           {{location, profile, {"nickname", 4}}, "Partner"},
                           {{location, profile, {"nickname_pinyin", 5}}, "partner"},
                           {{location, profile, {"remarkname", 6}}, "Remarked"},
                           {{location, profile, {"remarkname_uppercase", 7}}, "REMARKED"},
                           {{location, profile, {"remarkname_pinyin", 8}}, "remarked"},
                           {{location, profile, {"user_profile_unknow2", 9}}, "2"},
                           {{location, profile, {"user_profile_unknow3", 10}}, "3"},
                           {{location, profile, {"user_profile_unknow4", 11}}, "4"},
                           {{location, profile, {"has_small_headimage", 12}}, "1"},
                           {{location, profile, {"has_big_headimage", 13}}, "1"},
                           {{location, profile, {"small_headimage_url", 14}}, "http://img.example/small"},
                           {{location, profile, {"big_headimage_url", 15}}, "http://img.example/big"},
                           {{location, profile, {"user_profile_unknow5", 16}}, "5"},
                           {{location, {"user_profile_with_location_unknow1", 2}}, "6"},
                           {{location, {"country_abbr", 3}}, "CN"},
                           {{location, {"province_state", 4}}, "Guangdong"},
                           {{location, {"city", 5}}, "Shenzhen"},
                           {{message, {"msg_unknow001", 1}}, "1"},
                           {{message, {"msg_unknow002", 2}}, "2"},
                           {{message, {"msg_unknow003", 3}}, "3"},
                           {{message, {"msg_unknow004", 4}}, "4"},
                           {{message, {"msg_unknow005", 5}}, "5"},
                           {{message, {"msg_rcv_time", 6}}, "1599999990"},
                           {{message, {"msg_read_time", 7}}, "1600000000"},
                           {{message, {"msg_from_who_wechatId", 8}}, "wxid_partner"},
                           {{message, {"msg_to_who_wechatId", 9}}, "wxid_owner"},
                           {{message, {"msg_unknow00A", 10}}, "unknown"},
                           {{message, {"msg_content", 11}}, "see you"},
                           {{message, {"msg_unknown_time", 12}}, "1600000001"},
                           {{message, {"msg_unknown_html", 13}}, "<html/>"}});
    // The generated accessor folds the name's case.
    EXPECT_EQ(session.msg_content_profile_detail().msg_from_who_wechatid(), "wxid_partner");
}

// The size is the number of bytes kept, not removed. A size beyond the end gives the whole blob.
std::string Cut(const std::string& blob, size_t size) { return blob.substr(0, size); }

TEST(WechatSchemas, ContactReadersKeepTheFieldsBeforeAFault) {
    // A length above 127 takes two bytes on the wire, so 300 characters allow a cut between the
    // bytes of the length itself.
    const std::string longRemark(300, 'r');
    // The nick takes 6 bytes (tag, length, 4 letters), the next tag 1 and the length 2. Keeping 8
    // bytes therefore ends halfway through the length, and dropping 150 of the 309 bytes leaves
    // half the remark.
    const std::string nickFirst = ProtoWriter().Text(1, "Nick").Text(3, longRemark).Bytes();
    // This is 14 bytes long. Dropping 3 leaves "Rem" of the remark, and keeping 4 leaves "Ni" of
    // the nick; neither fragment may be returned as a name.
    const std::string shortRemark = ProtoWriter().Text(1, "Nick").Text(3, "Remark").Bytes();
    const std::string members = ProtoWriter().Text(1, std::string(200, 'm') + ";b").Text(6, "<RoomData/>").Bytes();
    // The member list fills the first 7 bytes. Keeping 5 leaves "a;b", which looks like a full
    // list but must give an empty result, while keeping 200 cuts only the XML and leaves the list
    // intact.
    const std::string room = ProtoWriter().Text(1, "a;b;c").Text(6, std::string(400, 'x')).Bytes();
    const std::string head = ProtoWriter().Number(1, 1).Text(2, "http://thumb").Bytes();

    struct Case {
        const char* name;
        // The three readers share this signature, so one loop can run them all.
        std::string (*read)(const void*, int);
        std::string blob;
        std::string expected;
    };
    // The remark rows fix the choice of name: remark_name goes before nick_name, an empty
    // remark_name counts as none, a lone wechat_id is used, and the pinyin field is no substitute.
    // In the raw rows, a tag's low three bits are its wire type: 0x0f gives 7, which protobuf
    // doesn't define, and 0x0c gives 4, an end-group with no start. A varint may have at most ten
    // bytes, so eleven 0xff bytes are a fault. A well-formed group is skipped, and a later cut
    // remark_name doesn't wipe the earlier whole one.
    const Case cases[] = {
        {"remark whole", ReadContactRemark, shortRemark, "Remark"},
        {"remark cut in a short remark_name after nick_name", ReadContactRemark, Cut(shortRemark, shortRemark.size() - 3), "Nick"},
        {"remark cut in a long remark_name after nick_name", ReadContactRemark, Cut(nickFirst, nickFirst.size() - 150), "Nick"},
        {"remark cut in the length of remark_name", ReadContactRemark, Cut(nickFirst, 8), "Nick"},
        {"remark with only a wechat_id", ReadContactRemark, ProtoWriter().Text(2, "id_only").Bytes(), "id_only"},
        {"remark with an empty remark_name", ReadContactRemark, ProtoWriter().Text(3, "").Text(1, "Nick").Bytes(), "Nick"},
        {"remark with no name", ReadContactRemark, ProtoWriter().Text(4, "pingyin").Bytes(), ""},
        {"remark blob empty", ReadContactRemark, "", ""},
        {"remark cut inside nick_name", ReadContactRemark, Cut(shortRemark, 4), ""},
        {"remark then a field number not declared", ReadContactRemark,
         ProtoWriter().Text(1, "Nick").Text(99, "extra").Number(100, 5).Bytes(), "Nick"},
        {"remark then a bad wire type", ReadContactRemark, ProtoWriter().Text(1, "Nick").Raw("\x0f\x01").Bytes(), "Nick"},
        {"remark then an over-long varint", ReadContactRemark,
         ProtoWriter().Text(1, "Nick").Raw(std::string("\x10") + std::string(11, '\xff')).Bytes(), "Nick"},
        {"remark then a stray end-group", ReadContactRemark, ProtoWriter().Text(1, "Nick").Raw("\x0c").Bytes(), "Nick"},
        {"remark after a group", ReadContactRemark,
         ProtoWriter().Raw("\x7b\x08\x01\x7c").Text(3, "Remark").Raw("\x1a\x09").Bytes(), "Remark"},
        {"members cut inside a long members_wechat_id", ReadChatroomMembers, Cut(members, 120), ""},
        {"members cut inside a short members_wechat_id", ReadChatroomMembers, Cut(room, 5), ""},
        {"members kept when roomdata_xml is cut", ReadChatroomMembers, Cut(room, 200), "a;b;c"},
        {"members whole", ReadChatroomMembers, backupgen::WechatChatRoomBlob({}), "a;b;c"},
        {"members absent", ReadChatroomMembers, ProtoWriter().Text(2, "creator").Bytes(), ""},
        {"members before a damaged nested field", ReadChatroomMembers,
         ProtoWriter().Text(1, "a;b").Message(7, ProtoWriter().Raw("\x0f")).Bytes(), "a;b"},
        {"head image whole", ReadContactHeadImage, head, "http://thumb"},
        {"head image cut inside its url", ReadContactHeadImage, Cut(head, head.size() - 2), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.read(c.blob.data(), static_cast<int>(c.blob.size())), c.expected) << c.name;
    // An empty std::string still has a non-null data pointer, so the empty row in the table
    // doesn't cover a null one.
    EXPECT_EQ(ReadContactRemark(nullptr, 0), "");
}

TEST(WechatSchemas, DamagedBlobSetsOnlyWholeFields) {
    // A whole blob parses; a cut one keeps its whole fields and nothing of the cut one.
    const std::string blob = ProtoWriter().Text(1, "Nick").Text(2, "nick_id").Text(3, std::string(40, 'r')).Bytes();
    // One message serves all three parses on purpose: what an earlier call set must not survive
    // into the next.
    wechat_contact_remark remark;
    EXPECT_TRUE(ParseFieldsBeforeFault(remark, blob.data(), static_cast<int>(blob.size())));
    // The blob is 57 bytes, so 47 remain and the remark has 30 of its 40 characters. The result is
    // false, yet the two fields before it stay readable.
    EXPECT_FALSE(ParseFieldsBeforeFault(remark, blob.data(), static_cast<int>(blob.size() - 10)));
    EXPECT_EQ(remark.nick_name(), "Nick");
    EXPECT_EQ(remark.wechat_id(), "nick_id");
    // The first parse had set this field, so its absence shows both that the message was cleared
    // and that the partial text was not stored.
    EXPECT_FALSE(remark.has_remark_name());
    // Zero bytes are a valid message with nothing set, so this succeeds and also removes the nick
    // left by the previous call.
    EXPECT_TRUE(ParseFieldsBeforeFault(remark, "", 0));
    EXPECT_FALSE(remark.has_nick_name());
}

// Unlike the contact readers, the file parser keeps nothing from damaged input: a cut in the last
// message also loses the profile.
TEST(WechatSchemas, ConversationFileGivesAllOrNothing) {
    testsupport::TempDir dir;
    backupgen::WechatSessionFile noLocation;
    noLocation.withLocation = false;
    backupgen::WechatSessionFile noMessage;
    noMessage.withMessage = false;
    // This keeps the location but leaves out the profile inside it, so the two levels of presence
    // can be told apart.
    backupgen::WechatSessionFile placeOnly;
    placeOnly.withProfile = false;
    const std::string whole = backupgen::WechatSessionFileBytes({});

    struct Case {
        const char* name;
        std::string bytes;
        // The flags are separate because a successful parse doesn't promise content: the empty
        // file parses with neither part set.
        bool parses;
        bool profile;
        bool lastMessage;
    };
    // Field 40 isn't in the schema, and protobuf sets such fields aside without failing, so
    // appending one changes none of the three results.
    const Case cases[] = {
        {"whole", whole, true, true, true},
        {"without field 1", backupgen::WechatSessionFileBytes(noLocation), true, false, true},
        {"without field 2", backupgen::WechatSessionFileBytes(noMessage), true, true, false},
        {"a location with fields 3-5 but not 1", backupgen::WechatSessionFileBytes(placeOnly), true, false, true},
        {"cut inside the last message", whole.substr(0, whole.size() - 3), false, false, false},
        {"cut inside the profile", whole.substr(0, 20), false, false, false},
        {"an undeclared field number", whole + ProtoWriter().Text(40, "later").Bytes(), true, true, true},
        {"empty", "", true, false, false},
    };
    for (const Case& c : cases) {
        // The rows reuse one path, so each write must replace the previous content. Appended bytes
        // would let the profile of the "whole" row show up in "without field 1".
        const std::string path = dir.File("session");
        testsupport::WriteText(path, c.bytes);
        // A fresh message per row means that presence seen below comes from this row's file.
        session_profile profile;
        EXPECT_EQ(ParseSessionProfileFile(path, profile), c.parses) << c.name;
        // Both levels are asked, since a location can hold a country and city without a profile.
        const bool hasProfile = profile.has_user_profile_location_detail() &&
                                profile.user_profile_location_detail().has_user_profile_detail();
        EXPECT_EQ(hasProfile, c.profile) << c.name;
        EXPECT_EQ(profile.has_msg_content_profile_detail(), c.lastMessage) << c.name;
        // Read only where it is expected, because the getters of an absent sub-message return
        // defaults and the nickname would be "".
        if (c.profile) {
            EXPECT_EQ(profile.user_profile_location_detail().user_profile_detail().nickname(), "Partner");
        }
        if (c.lastMessage) {
            EXPECT_EQ(profile.msg_content_profile_detail().msg_content(), "see you");
        }
    }

    session_profile profile;
    // A path that can't be read as a file gives false, in contrast to an existing empty file,
    // which gives true.
    EXPECT_FALSE(ParseSessionProfileFile(dir.File("absent"), profile));
    EXPECT_FALSE(ParseSessionProfileFile(dir.path(), profile));  // a folder
    EXPECT_FALSE(ParseSessionProfileFile("", profile));
}

}  // namespace
