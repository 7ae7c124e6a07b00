// WhatsApp's databases and files as a backup holds them (see WhatsApp.h).
#include "backupgen/WhatsApp.h"

#include <cstdio>

namespace backupgen {

namespace {

// ChatStorage.sqlite of iOS 15: its CREATE texts as the device's sqlite_master holds them.
const char* const kChatStorageSchema[] = {
    "CREATE TABLE ZWABLACKLISTITEM ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZJID VARCHAR )",
    "CREATE TABLE ZWACHATPROPERTIES ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZALERTS "
    "INTEGER, ZENABLED INTEGER, ZCHATSESSION INTEGER, ZMUTEDATE TIMESTAMP, ZSOUNDNAME VARCHAR )",
    "CREATE TABLE ZWACHATPUSHCONFIG ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZALERTS "
    "INTEGER, ZMUTEDUNTIL TIMESTAMP, ZJID VARCHAR, ZRINGTONE VARCHAR, ZSOUND VARCHAR )",
    "CREATE TABLE ZWACHATSESSION ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZARCHIVED INTEGER,"
    " ZCONTACTABID INTEGER, ZFLAGS INTEGER, ZHIDDEN INTEGER, ZIDENTITYVERIFICATIONEPOCH INTEGER, "
    "ZIDENTITYVERIFICATIONSTATE INTEGER, ZMESSAGECOUNTER INTEGER, ZREMOVED INTEGER, ZSESSIONTYPE INTEGER, "
    "ZSPOTLIGHTSTATUS INTEGER, ZUNREADCOUNT INTEGER, ZGROUPINFO INTEGER, ZLASTMESSAGE INTEGER, ZPROPERTIES "
    "INTEGER, ZLASTMESSAGEDATE TIMESTAMP, ZLOCATIONSHARINGENDDATE TIMESTAMP, ZCONTACTIDENTIFIER VARCHAR, "
    "ZCONTACTJID VARCHAR, ZETAG VARCHAR, ZLASTMESSAGETEXT VARCHAR, ZPARTNERNAME VARCHAR, ZSAVEDINPUT VARCHAR "
    ")",
    "CREATE TABLE ZWAGROUPINFO ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZSTATE INTEGER, "
    "ZCHATSESSION INTEGER, ZLASTMESSAGEOWNER INTEGER, ZCREATIONDATE TIMESTAMP, ZSUBJECTTIMESTAMP TIMESTAMP, "
    "ZCREATORJID VARCHAR, ZOWNERJID VARCHAR, ZPICTUREID VARCHAR, ZPICTUREPATH VARCHAR, ZSOURCEJID VARCHAR, "
    "ZSUBJECTOWNERJID VARCHAR )",
    "CREATE TABLE ZWAGROUPMEMBER ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCONTACTABID "
    "INTEGER, ZISACTIVE INTEGER, ZISADMIN INTEGER, ZSENDERKEYSENT INTEGER, ZCHATSESSION INTEGER, "
    "ZRECENTGROUPCHAT INTEGER, ZCONTACTIDENTIFIER VARCHAR, ZCONTACTNAME VARCHAR, ZFIRSTNAME VARCHAR, "
    "ZMEMBERJID VARCHAR )",
    "CREATE TABLE ZWAGROUPMEMBERSCHANGE ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCHANGETYPE"
    " INTEGER, ZCHANGEDATE TIMESTAMP, ZGROUPJID VARCHAR, ZMEMBERJIDS VARCHAR, ZPHASHBEFORECHANGE VARCHAR )",
    "CREATE TABLE ZWAMEDIAITEM ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCLOUDSTATUS "
    "INTEGER, ZFILESIZE INTEGER, ZMEDIAORIGIN INTEGER, ZMOVIEDURATION INTEGER, ZMESSAGE INTEGER, ZASPECTRATIO"
    " FLOAT, ZHACCURACY FLOAT, ZLATITUDE FLOAT, ZLONGITUDE FLOAT, ZMEDIAURLDATE TIMESTAMP, ZAUTHORNAME "
    "VARCHAR, ZCOLLECTIONNAME VARCHAR, ZMEDIALOCALPATH VARCHAR, ZMEDIAURL VARCHAR, ZTHUMBNAILLOCALPATH "
    "VARCHAR, ZTITLE VARCHAR, ZVCARDNAME VARCHAR, ZVCARDSTRING VARCHAR, ZXMPPTHUMBPATH VARCHAR, ZMEDIAKEY "
    "BLOB, ZMETADATA BLOB )",
    "CREATE TABLE ZWAMESSAGE ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
    "ZCHILDMESSAGESDELIVEREDCOUNT INTEGER, ZCHILDMESSAGESPLAYEDCOUNT INTEGER, ZCHILDMESSAGESREADCOUNT "
    "INTEGER, ZDATAITEMVERSION INTEGER, ZDOCID INTEGER, ZENCRETRYCOUNT INTEGER, ZFILTEREDRECIPIENTCOUNT "
    "INTEGER, ZFLAGS INTEGER, ZGROUPEVENTTYPE INTEGER, ZISFROMME INTEGER, ZMESSAGEERRORSTATUS INTEGER, "
    "ZMESSAGESTATUS INTEGER, ZMESSAGETYPE INTEGER, ZSORT INTEGER, ZSPOTLIGHTSTATUS INTEGER, ZSTARRED INTEGER,"
    " ZCHATSESSION INTEGER, ZGROUPMEMBER INTEGER, ZLASTSESSION INTEGER, ZMEDIAITEM INTEGER, ZMESSAGEINFO "
    "INTEGER, ZPARENTMESSAGE INTEGER, ZMESSAGEDATE TIMESTAMP, ZSENTDATE TIMESTAMP, ZFROMJID VARCHAR, "
    "ZMEDIASECTIONID VARCHAR, ZPHASH VARCHAR, ZPUSHNAME VARCHAR, ZSTANZAID VARCHAR, ZTEXT VARCHAR, ZTOJID "
    "VARCHAR )",
    "CREATE TABLE ZWAMESSAGEDATAITEM ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZINDEX "
    "INTEGER, ZOWNSTHUMBNAIL INTEGER, ZTYPE INTEGER, ZMESSAGE INTEGER, ZDATE TIMESTAMP, ZCHATJID VARCHAR, "
    "ZCONTENT1 VARCHAR, ZCONTENT2 VARCHAR, ZMATCHEDTEXT VARCHAR, ZSECTIONID VARCHAR, ZSENDERJID VARCHAR, "
    "ZSUMMARY VARCHAR, ZTHUMBNAILPATH VARCHAR, ZTITLE VARCHAR )",
    "CREATE TABLE ZWAMESSAGEINFO ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZMESSAGE INTEGER, "
    "ZRECEIPTINFO BLOB )",
    "CREATE TABLE ZWAPROFILEPICTUREITEM ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
    "ZREQUESTDATE TIMESTAMP, ZJID VARCHAR, ZPATH VARCHAR, ZPICTUREID VARCHAR )",
    "CREATE TABLE ZWAPROFILEPUSHNAME ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZJID VARCHAR, "
    "ZPUSHNAME VARCHAR )",
    "CREATE TABLE ZWAVCARDMENTION ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZISFROMME "
    "INTEGER, ZTRUSTEDWHENINDEXED INTEGER, ZMEDIAITEM INTEGER, ZDATE TIMESTAMP, ZSENDERJID VARCHAR, "
    "ZWHATSAPPID VARCHAR )",
    "CREATE TABLE ZWAZ1PAYMENTTRANSACTION ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
    "ZAMOUNT_1000 INTEGER, ZSTATUS INTEGER, ZTYPE INTEGER, ZTIMESTAMP TIMESTAMP, ZBANKTRANSACTIONID VARCHAR, "
    "ZCREDENTIALID VARCHAR, ZCURRENCY VARCHAR, ZERRORCODE VARCHAR, ZGROUPJID VARCHAR, ZMESSAGESTANZAID "
    "VARCHAR, ZRECEIVERJID VARCHAR, ZSENDERJID VARCHAR, ZTRANSACTIONID VARCHAR, ZMETADATA BLOB )",
    "CREATE INDEX ZWACHATPROPERTIES_ZCHATSESSION_INDEX ON ZWACHATPROPERTIES (ZCHATSESSION)",
    "CREATE INDEX ZWACHATSESSION_ZGROUPINFO_INDEX ON ZWACHATSESSION (ZGROUPINFO)",
    "CREATE INDEX ZWACHATSESSION_ZLASTMESSAGE_INDEX ON ZWACHATSESSION (ZLASTMESSAGE)",
    "CREATE INDEX ZWACHATSESSION_ZPROPERTIES_INDEX ON ZWACHATSESSION (ZPROPERTIES)",
    "CREATE INDEX ZWAGROUPINFO_ZCHATSESSION_INDEX ON ZWAGROUPINFO (ZCHATSESSION)",
    "CREATE INDEX ZWAGROUPINFO_ZLASTMESSAGEOWNER_INDEX ON ZWAGROUPINFO (ZLASTMESSAGEOWNER)",
    "CREATE INDEX ZWAGROUPMEMBER_ZCHATSESSION_INDEX ON ZWAGROUPMEMBER (ZCHATSESSION)",
    "CREATE INDEX ZWAGROUPMEMBER_ZRECENTGROUPCHAT_INDEX ON ZWAGROUPMEMBER (ZRECENTGROUPCHAT)",
    "CREATE INDEX ZWAMEDIAITEM_ZMESSAGE_INDEX ON ZWAMEDIAITEM (ZMESSAGE)",
    "CREATE INDEX ZWAMESSAGEDATAITEM_ZMESSAGE_INDEX ON ZWAMESSAGEDATAITEM (ZMESSAGE)",
    "CREATE INDEX ZWAMESSAGEINFO_ZMESSAGE_INDEX ON ZWAMESSAGEINFO (ZMESSAGE)",
    "CREATE INDEX ZWAMESSAGE_ZCHATSESSION_INDEX ON ZWAMESSAGE (ZCHATSESSION)",
    "CREATE INDEX ZWAMESSAGE_ZGROUPMEMBER_INDEX ON ZWAMESSAGE (ZGROUPMEMBER)",
    "CREATE INDEX ZWAMESSAGE_ZLASTSESSION_INDEX ON ZWAMESSAGE (ZLASTSESSION)",
    "CREATE INDEX ZWAMESSAGE_ZMEDIAITEM_INDEX ON ZWAMESSAGE (ZMEDIAITEM)",
    "CREATE INDEX ZWAMESSAGE_ZMESSAGEINFO_INDEX ON ZWAMESSAGE (ZMESSAGEINFO)",
    "CREATE INDEX ZWAMESSAGE_ZPARENTMESSAGE_INDEX ON ZWAMESSAGE (ZPARENTMESSAGE)",
    "CREATE INDEX ZWAVCARDMENTION_ZMEDIAITEM_INDEX ON ZWAVCARDMENTION (ZMEDIAITEM)",
    "CREATE INDEX Z_WAChatSession_byContactJIDIndex ON ZWACHATSESSION (ZCONTACTJID COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAChatSession_byIdentityVerificationEpochIndex ON ZWACHATSESSION "
    "(ZIDENTITYVERIFICATIONEPOCH COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAChatSession_byIdentityVerificationStateIndex ON ZWACHATSESSION "
    "(ZIDENTITYVERIFICATIONSTATE COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAChatSession_byLastMessageDateIndex ON ZWACHATSESSION (ZLASTMESSAGEDATE COLLATE BINARY "
    "ASC)",
    "CREATE INDEX Z_WAChatSession_byRemovedIndex ON ZWACHATSESSION (ZREMOVED COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAChatSession_bySessionTypeIndex ON ZWACHATSESSION (ZSESSIONTYPE COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAChatSession_bySpotlightStatusIndex ON ZWACHATSESSION (ZSPOTLIGHTSTATUS COLLATE BINARY "
    "ASC)",
    "CREATE INDEX Z_WAGroupMember_byMemberJIDIndex ON ZWAGROUPMEMBER (ZMEMBERJID COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAGroupMembersChange_byChangeDateIndex ON ZWAGROUPMEMBERSCHANGE (ZCHANGEDATE COLLATE "
    "BINARY ASC)",
    "CREATE INDEX Z_WAGroupMembersChange_byChangeTypeIndex ON ZWAGROUPMEMBERSCHANGE (ZCHANGETYPE COLLATE "
    "BINARY ASC)",
    "CREATE INDEX Z_WAGroupMembersChange_byGroupJIDIndex ON ZWAGROUPMEMBERSCHANGE (ZGROUPJID COLLATE BINARY "
    "ASC)",
    "CREATE INDEX Z_WAMediaItem_byCloudStatusIndex ON ZWAMEDIAITEM (ZCLOUDSTATUS COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAMediaItem_byVCardNameIndex ON ZWAMEDIAITEM (ZVCARDNAME COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAMessageDataItem_compoundIndex ON ZWAMESSAGEDATAITEM (ZCHATJID COLLATE BINARY ASC, ZTYPE"
    " COLLATE BINARY ASC, ZSECTIONID COLLATE BINARY ASC, ZDATE COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAMessageDataItem_compoundIndex1 ON ZWAMESSAGEDATAITEM (ZSENDERJID COLLATE BINARY ASC, "
    "ZTYPE COLLATE BINARY ASC, ZSECTIONID COLLATE BINARY ASC, ZDATE COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAMessage_byDocIDIndex ON ZWAMESSAGE (ZDOCID COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAMessage_byMessageDateIndex ON ZWAMESSAGE (ZMESSAGEDATE COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAMessage_byMessageErrorStatusIndex ON ZWAMESSAGE (ZMESSAGEERRORSTATUS COLLATE BINARY "
    "ASC)",
    "CREATE INDEX Z_WAMessage_byMessageStatusIndex ON ZWAMESSAGE (ZMESSAGESTATUS COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAMessage_byMessageTypeIndex ON ZWAMESSAGE (ZMESSAGETYPE COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAMessage_bySortIndex ON ZWAMESSAGE (ZSORT COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAMessage_byStanzaIDIndex ON ZWAMESSAGE (ZSTANZAID COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAMessage_byStarredIndex ON ZWAMESSAGE (ZSTARRED COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAMessage_compoundIndex ON ZWAMESSAGE (ZCHATSESSION COLLATE BINARY ASC, ZSORT COLLATE "
    "BINARY ASC)",
    "CREATE INDEX Z_WAMessage_compoundIndex1 ON ZWAMESSAGE (ZCHATSESSION COLLATE BINARY ASC, ZMEDIASECTIONID "
    "COLLATE BINARY ASC, ZSORT COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAMessage_compoundIndex2 ON ZWAMESSAGE (ZCHATSESSION COLLATE BINARY ASC, ZSTARRED COLLATE"
    " BINARY ASC, ZMESSAGEDATE COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAMessage_compoundIndex3 ON ZWAMESSAGE (ZDATAITEMVERSION COLLATE BINARY ASC, ZMESSAGEDATE"
    " COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAMessage_compoundIndex4 ON ZWAMESSAGE (ZSPOTLIGHTSTATUS COLLATE BINARY ASC, ZMESSAGEDATE"
    " COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAProfilePictureItem_byJidIndex ON ZWAPROFILEPICTUREITEM (ZJID COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAProfilePushName_byJidIndex ON ZWAPROFILEPUSHNAME (ZJID COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAVCardMention_byDateIndex ON ZWAVCARDMENTION (ZDATE COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAVCardMention_byWhatsAppIDIndex ON ZWAVCARDMENTION (ZWHATSAPPID COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAZ1PaymentTransaction_byCredentialIdIndex ON ZWAZ1PAYMENTTRANSACTION (ZCREDENTIALID "
    "COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAZ1PaymentTransaction_byMessageStanzaIdIndex ON ZWAZ1PAYMENTTRANSACTION "
    "(ZMESSAGESTANZAID COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAZ1PaymentTransaction_byStatusIndex ON ZWAZ1PAYMENTTRANSACTION (ZSTATUS COLLATE BINARY "
    "ASC)",
    "CREATE INDEX Z_WAZ1PaymentTransaction_byTransactionIdIndex ON ZWAZ1PAYMENTTRANSACTION (ZTRANSACTIONID "
    "COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAZ1PaymentTransaction_byTypeAndStatusIndex ON ZWAZ1PAYMENTTRANSACTION (ZTYPE COLLATE "
    "BINARY ASC, ZSTATUS COLLATE BINARY ASC)",
    "CREATE INDEX Z_WAZ1PaymentTransaction_byTypeIndex ON ZWAZ1PAYMENTTRANSACTION (ZTYPE COLLATE BINARY ASC)",
};

// The message table before iOS 15's additions (no ZFLAGS, ZSTARRED, ZPHASH, ZTOJID): 30 columns.
const char* const kOlderMessageTable =
    "CREATE TABLE ZWAMESSAGE ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCHILDMESSAGESDELIVEREDCOUNT "
    "INTEGER, ZCHILDMESSAGESPLAYEDCOUNT INTEGER, ZCHILDMESSAGESREADCOUNT INTEGER, ZDATAITEMVERSION INTEGER, ZDOCID "
    "INTEGER, ZENCRETRYCOUNT INTEGER, ZFILTEREDRECIPIENTCOUNT INTEGER, ZGROUPEVENTTYPE INTEGER, ZISFROMME INTEGER, "
    "ZMESSAGEERRORSTATUS INTEGER, ZMESSAGESTATUS INTEGER, ZMESSAGETYPE INTEGER, ZSORT INTEGER, ZSPOTLIGHTSTATUS "
    "INTEGER, ZCHATSESSION INTEGER, ZGROUPMEMBER INTEGER, ZLASTSESSION INTEGER, ZMEDIAITEM INTEGER, ZMESSAGEINFO "
    "INTEGER, ZPARENTMESSAGE INTEGER, ZMESSAGEDATE TIMESTAMP, ZSENTDATE TIMESTAMP, ZFROMJID VARCHAR, "
    "ZMEDIASECTIONID VARCHAR, ZPUSHNAME VARCHAR, ZSTANZAID VARCHAR, ZTEXT VARCHAR )";

// A text shorter than start compares as unequal, so no length check is needed first; position 0 is
// valid even for an empty text.
bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// Turns text into an SQL literal. Empty text becomes NULL, so a caller that needs a real empty
// string has to write '' in the SQL itself, as the ZWAPHONE rows do. Line feeds pass through
// unchanged, which SQLite accepts inside a literal; kCard relies on that.
std::string Quoted(const std::string& text) {
    if (text.empty()) return "NULL";
    std::string out = "'";
    // SQL escapes a single quote by doubling it: O'Neil becomes 'O''Neil'. Without this the
    // literal would end early and the INSERT would fail to parse.
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Seventeen significant digits are enough for a double to read back as the same value, where
// std::to_string would cut it to six decimals. A whole number prints without a decimal point:
// 600000120 gives "600000120", an integer literal, while 600000060.25 keeps its fraction. The
// sample uses this to have both integer and fractional dates in the table.
std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Builds one ZWACHATSESSION row. An abId of 0 means no address book entry and is written as NULL.
// groupInfo decides two columns at once: 0 gives session type 0 and a NULL ZGROUPINFO, while 2
// gives session type 1 and ZGROUPINFO 2. last repeats the date of the session's newest live
// message, so it has to move when that message's date does.
std::string Session(int pk, int abId, const std::string& partner, const std::string& jid, int groupInfo, double last) {
    // The 4 is WAChatSession's number in ChatStorageEntities. The column list names the JID before
    // the partner, the reverse of the parameter order; both are strings, so a mix-up would still
    // compile.
    return "INSERT INTO ZWACHATSESSION (Z_PK, Z_ENT, Z_OPT, ZCONTACTABID, ZSESSIONTYPE, ZGROUPINFO, ZLASTMESSAGEDATE, "
           "ZCONTACTJID, ZPARTNERNAME) VALUES (" +
           std::to_string(pk) + ", 4, 3, " + (abId ? std::to_string(abId) : "NULL") + ", " + (groupInfo ? "1" : "0") +
           ", " + (groupInfo ? std::to_string(groupInfo) : "NULL") + ", " + Number(last) + ", " + Quoted(jid) + ", " +
           Quoted(partner) + ")";
}

// One ZWAMESSAGE row before it is turned into SQL. The sample tables fill it by position, so a new
// field belongs at the end with a default, or the existing initialisers shift.
struct Message {
    int pk;
    // Z_PK of the chat session. It need not exist: two of the deleted messages point to sessions
    // that have no row.
    int session;
    int fromMe;
    // The sample pairs 8 with received messages and 5 with sent ones.
    int status;
    // In the sample 0 is a text, 1 a picture, 2 a video, 4 a contact card and 5 a location; the
    // last four come with a Media row.
    int type;
    // Seconds since Core Data's reference date, not the Unix epoch; fractions are allowed.
    double date;
    std::string text;
    // Z_PK of the attached Media row, written as NULL when 0. That row's message field must point
    // back here.
    int media = 0;
    std::string fromJid = std::string();
    std::string pushName = std::string();
};

// The columns named here exist in both layouts, so the same INSERT runs against the current and
// the older message table. Adding ZFLAGS, ZSTARRED, ZPHASH or ZTOJID to the list would make the
// sample fail with WhatsAppLayout::Older. Columns left out stay NULL, and 9 is WAMessage's entity
// number.
std::string MessageRow(const Message& m) {
    return "INSERT INTO ZWAMESSAGE (Z_PK, Z_ENT, Z_OPT, ZISFROMME, ZMESSAGESTATUS, ZMESSAGETYPE, ZCHATSESSION, "
           "ZMEDIAITEM, ZMESSAGEDATE, ZFROMJID, ZPUSHNAME, ZTEXT) VALUES (" +
           std::to_string(m.pk) + ", 9, 2, " + std::to_string(m.fromMe) + ", " + std::to_string(m.status) + ", " +
           std::to_string(m.type) + ", " + std::to_string(m.session) + ", " +
           (m.media ? std::to_string(m.media) : "NULL") + ", " + Number(m.date) + ", " + Quoted(m.fromJid) + ", " +
           Quoted(m.pushName) + ", " + Quoted(m.text) + ")";
}

// One ZWAMEDIAITEM row, filled by position like Message. Which strings are empty tells the kinds
// apart: a card has only vcard, a location only a title and coordinates, a file has localPath.
struct Media {
    int pk;
    // Z_PK of the owning message, the other half of the link in Message::media. Message 2 has
    // media 1, and media 1 has message 2; changing one side means changing the other.
    int message;
    // Goes into ZFILESIZE as given. It is not derived from the file content, which
    // WhatsAppBackupFiles makes a short text: media 1 says 2048 while its file holds the 13 bytes
    // "media bytes 1".
    int64_t size;
    std::string localPath;
    std::string thumbPath;
    // Holds the caption of a picture or the name of a place.
    std::string title;
    std::string vcard = std::string();
    double latitude = 0;
    double longitude = 0;
};

// The path, title, card and thumbnail are written in column order, which differs from the order of
// the struct's fields: thumbPath comes last here but before title in Media.
std::string MediaRow(const Media& m) {
    // Coordinates are written as a pair. Both zero means no location and gives two NULLs; if one
    // of them is nonzero, the other is written even when it is 0. The exact point 0, 0 can
    // therefore not be expressed.
    const bool located = m.latitude != 0 || m.longitude != 0;
    return "INSERT INTO ZWAMEDIAITEM (Z_PK, Z_ENT, Z_OPT, ZFILESIZE, ZMESSAGE, ZLATITUDE, ZLONGITUDE, ZMEDIALOCALPATH, "
           "ZTITLE, ZVCARDSTRING, ZXMPPTHUMBPATH) VALUES (" +
           std::to_string(m.pk) + ", 8, 1, " + std::to_string(m.size) + ", " + std::to_string(m.message) + ", " +
           (located ? Number(m.latitude) : "NULL") + ", " + (located ? Number(m.longitude) : "NULL") + ", " +
           Quoted(m.localPath) + ", " + Quoted(m.title) + ", " + Quoted(m.vcard) + ", " + Quoted(m.thumbPath) + ")";
}

// Session 1's JID, also the sender of its received messages and part of the media paths. Its
// digits are repeated as literals in the ZWAPHONE row of Ann Berg and in the profile picture's
// file name, so these have to change together.
const char* const kAnnJid = "4915112345678@s.whatsapp.net";
// Has no row in the contacts database, so the name of session 1001 comes from ZPARTNERNAME alone.
const char* const kThousandOneJid = "4917600001001@s.whatsapp.net";
// The waid is the number of group member Kim in session 3, so the card and the member row name the
// same person.
const char* const kCard =
    "BEGIN:VCARD\nVERSION:3.0\nN:Lee;Kim;;;\nFN:Kim Lee\nitem1.TEL;waid=4916012345678;type=CELL;type=VOICE:+49 160 "
    "12345678\nitem1.X-ABLabel:mobile\nEND:VCARD\n";

// Each row is a case of its own: a picture with thumbnail and caption, a card, a location, a
// picture without a thumbnail, a video whose thumbnail path ends in a slash, and a picture whose
// file is left out of the backup. The first two numbers link to SampleMessages, and the ids passed
// to the path functions have to equal the row's own pk.
std::vector<Media> SampleMedia() {
    return {
        {1, 2, 2048, WhatsAppMediaPath(1), WhatsAppThumbPath(1), "Summit"},
        {2, 10, 0, "", "", "", kCard},
        {3, 11, 0, "", "", "Brandenburg Gate", "", 52.5163, 13.3777},
        {4, 14, 4096, WhatsAppMediaPath(4), "", ""},
        {5, 15, 8192, WhatsAppMediaPath(5), WhatsAppThumbPath(5), ""},
        {6, 16, 1024, WhatsAppMediaPath(6), WhatsAppThumbPath(6), ""},
    };
}

// Messages 3 and 4 share one date, so their order can't be told from the date alone, and message 2
// has a fractional one. Session numbers above 127, here 200 and 1001, no longer fit SQLite's
// one-byte integer and are stored in two bytes. A new message needs an unused pk that also stays
// clear of 20 to 23, which are deleted later.
std::vector<Message> SampleMessages() {
    return {
        {1, 1, 0, 8, 0, 600000000, "hello Ann", 0, kAnnJid, "Annie"},
        {2, 1, 1, 5, 1, 600000060.25, "", 1},
        {3, 1, 0, 8, 0, 600000120, "same second A", 0, kAnnJid, "Annie"},
        {4, 1, 0, 8, 0, 600000120, "same second B", 0, kAnnJid, "Annie"},
        {5, 2, 0, 8, 0, 600000300, "group hello", 0, "15550100@s.whatsapp.net", "Carl"},
        {6, 3, 1, 5, 0, 600000400, "family news"},
        {7, 4, 0, 8, 0, 600000500, "status zero"},
        {8, 5, 0, 8, 0, 600000510, "a status update"},
        {9, 6, 0, 8, 0, 600000520, "another status"},
        {10, 7, 0, 8, 4, 600000600, "", 2},
        {11, 7, 0, 8, 5, 600000601, "", 3},
        {12, 7, 1, 5, 0, 600000602, "plain"},
        {13, 200, 0, 8, 0, 600000700, "two hundred live"},
        {14, 1001, 0, 8, 1, 600000800, "no thumb picture", 4},
        {15, 1001, 0, 8, 2, 600000801, "slash thumb video", 5},
        {16, 1001, 0, 8, 1, 600000802, "lost picture", 6},
    };
}

// Deleted afterwards: their bytes stay in free space.
std::vector<Message> SampleDeletedMessages() {
    // The cases differ in what is left to identify the chat. Sessions 3 and 200 have rows, with a
    // one-byte and a two-byte key; 999 and 998 have none, and only the first of these carries a
    // sender JID. The date ending in .5 is stored as a floating-point value, the others as
    // integers. The shared marker makes the texts findable in the raw file.
    return {
        {20, 3, 1, 5, 0, 600000100, kWhatsAppDeletedMarker + " one-byte key"},
        {21, 200, 0, 8, 0, 600000200.5, kWhatsAppDeletedMarker + " two-byte key"},
        {22, 999, 0, 8, 0, 600000300, kWhatsAppDeletedMarker + " unknown with sender", 0, "4917000000000@s.whatsapp.net",
         "Stranger"},
        {23, 998, 0, 8, 0, 600000400, kWhatsAppDeletedMarker + " unknown without sender"},
    };
}

// Collects the sample as INSERT statements. The schema declares no foreign keys, so SQLite won't
// notice a wrong link; the numbers that tie sessions, groups, members, media and messages together
// have to be kept right by hand.
std::vector<std::string> SampleRows() {
    // Group links run both ways: session 2 names group info 1, whose ZCHATSESSION is 2, and
    // session 3 names group info 2, whose ZCHATSESSION is 3. Session 7 passes empty strings, so
    // its JID and partner become NULL. The third member of session 2 has a NULL name and a number
    // that Contacts.sqlite doesn't hold. "Ann B." differs from the contact's "Ann Berg" on purpose
    // of telling the two name sources apart.
    std::vector<std::string> rows = {
        Session(1, 12, "Ann B.", kAnnJid, 0, 600000120),
        Session(2, 0, "Climbing", "4915100000001-1500000000@g.us", 1, 600000300),
        Session(3, 0, "Family", "4915100000002-1500000001@g.us", 2, 600000400),
        Session(4, 0, "", "0@status", 0, 600000500),
        Session(5, 0, "", "status@broadcast", 0, 600000510),
        Session(6, 0, "", "4915199999999@status", 0, 600000520),
        Session(7, 0, "", "", 0, 600000602),
        Session(200, 0, "Two Hundred", "15550101@s.whatsapp.net", 0, 600000700),
        Session(1001, 0, "Thousand One", kThousandOneJid, 0, 600000802),
        "INSERT INTO ZWAGROUPINFO (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZCREATIONDATE, ZCREATORJID) VALUES (1, 5, 1, 2, "
        "590000000, '15550100@s.whatsapp.net')",
        "INSERT INTO ZWAGROUPINFO (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZCREATIONDATE, ZCREATORJID) VALUES (2, 5, 1, 3, "
        "590000100.5, '447700900@s.whatsapp.net')",
        "INSERT INTO ZWAGROUPMEMBER (Z_PK, Z_ENT, Z_OPT, ZCHATSESSION, ZCONTACTNAME, ZMEMBERJID) VALUES (1, 6, 1, 2, "
        "'Carl', '15550100@s.whatsapp.net'), (2, 6, 1, 2, 'Eve', '4915200000000@s.whatsapp.net'), (3, 6, 1, 2, NULL, "
        "'4915300000000@s.whatsapp.net'), (4, 6, 1, 3, 'Kim', '4916012345678@s.whatsapp.net')",
    };
    for (const Media& m : SampleMedia()) rows.push_back(MediaRow(m));
    for (const Message& m : SampleMessages()) rows.push_back(MessageRow(m));
    // The deleted messages must really be inserted first; the DELETEs that WhatsAppChatStore
    // queues for the same keys then leave their remains behind.
    for (const Message& m : SampleDeletedMessages()) rows.push_back(MessageRow(m));
    return rows;
}

}  // namespace

// Returns the current statements unchanged, or derives the older schema from them by replacing the
// message table and leaving out the indexes that would no longer fit it.
std::vector<std::string> ChatStorageSchema(WhatsAppLayout layout) {
    std::vector<std::string> schema;
    for (const char* sql : kChatStorageSchema) {
        const std::string text = sql;
        if (layout == WhatsAppLayout::Older) {
            // The space after the name matters: without it ZWAMESSAGEDATAITEM and ZWAMESSAGEINFO
            // would match too and be replaced by a second and third message table.
            if (StartsWith(text, "CREATE TABLE ZWAMESSAGE ")) {
                // Replaced at the same position, so the table still precedes its indexes and the
                // order of the statements is kept.
                schema.push_back(kOlderMessageTable);
                continue;
            }
            // Indexes on the columns the older table lacks.
            if (StartsWith(text, "CREATE INDEX") && text.find(" ON ZWAMESSAGE ") != std::string::npos &&
                text.find("ZSTARRED") != std::string::npos)
                continue;
        }
        // For the older layout two indexes have been skipped by now, Z_WAMessage_byStarredIndex
        // and Z_WAMessage_compoundIndex2; SQLite would refuse to create them without ZSTARRED. The
        // other columns missing there appear in no index of the list.
        schema.push_back(text);
    }
    return schema;
}

// The numbers must agree with the Z_ENT values written as literals in the rows: 4 for sessions, 5
// for group infos, 6 for group members, 8 for media and 9 for messages.
std::vector<StoreEntity> ChatStorageEntities() {
    return {{1, "WABlackListItem", "ZWABLACKLISTITEM"},     {2, "WAChatProperties", "ZWACHATPROPERTIES"},
            {3, "WAChatPushConfig", "ZWACHATPUSHCONFIG"},   {4, "WAChatSession", "ZWACHATSESSION"},
            {5, "WAGroupInfo", "ZWAGROUPINFO"},             {6, "WAGroupMember", "ZWAGROUPMEMBER"},
            {7, "WAGroupMembersChange", "ZWAGROUPMEMBERSCHANGE"}, {8, "WAMediaItem", "ZWAMEDIAITEM"},
            {9, "WAMessage", "ZWAMESSAGE"},                 {10, "WAMessageDataItem", "ZWAMESSAGEDATAITEM"},
            {11, "WAMessageInfo", "ZWAMESSAGEINFO"},        {12, "WAProfilePictureItem", "ZWAPROFILEPICTUREITEM"},
            {13, "WAProfilePushName", "ZWAPROFILEPUSHNAME"}, {14, "WAVCardMention", "ZWAVCARDMENTION"},
            {15, "WAZ1PaymentTransaction", "ZWAZ1PAYMENTTRANSACTION"}};
}

// Ids up to 3 lie in Ann's folder, higher ones in that of session 1001, matching the sessions of
// their messages. The last digit of the id completes the file name, so ids must stay below 10 to
// be distinct: 14 would give the same path as 4.
std::string WhatsAppMediaPath(int mediaId) {
    const std::string jid = mediaId <= 3 ? kAnnJid : kThousandOneJid;
    // Media 5 belongs to the sample's video message; the others with a path are pictures.
    const char* extension = mediaId == 5 ? ".mp4" : ".jpg";
    return "Media/" + jid + "/a/b/5e0c7a1d-0000-4000-8000-00000000000" + std::to_string(mediaId % 10) + extension;
}

std::string WhatsAppThumbPath(int mediaId) {
    // The video's thumbnail path names a folder only.
    if (mediaId == 5) return "Media/" + std::string(kThousandOneJid) + "/c/";
    const std::string media = WhatsAppMediaPath(mediaId);
    // Searches from the end because the JID in the path contains dots as well; the first dot would
    // cut inside "s.whatsapp.net". For media 1, "...0001.jpg" becomes "...0001.thumb".
    return media.substr(0, media.rfind('.')) + ".thumb";
}

// Puts the plan together as a description of the store: schema, entities, rows, later deletes and
// log statements. Nothing is written here. The plan's own rows have to suit the chosen layout,
// since they are passed on as they are.
AppStore WhatsAppChatStore(const WhatsAppPlan& plan) {
    AppStore store;
    store.domain = kWhatsAppGroupDomain;
    store.relativePath = kChatStoragePath;
    store.schema = ChatStorageSchema(plan.layout);
    store.entities = ChatStorageEntities();
    if (plan.sample) {
        store.rows = SampleRows();
        // Uses the same list as SampleRows, so a message added to SampleDeletedMessages is both
        // inserted and deleted without further changes.
        for (const Message& m : SampleDeletedMessages())
            store.deleteAfter.push_back("DELETE FROM ZWAMESSAGE WHERE Z_PK = " + std::to_string(m.pk));
    }
    // Appended after the sample, so extra statements can build on its rows. With the sample on,
    // their primary keys must avoid those it uses, including the deleted messages' 20 to 23.
    store.rows.insert(store.rows.end(), plan.extraRows.begin(), plan.extraRows.end());
    store.deleteAfter.insert(store.deleteAfter.end(), plan.extraDeletes.begin(), plan.extraDeletes.end());
    store.walSql = plan.walSql;
    return store;
}

// Describes Contacts.sqlite. The phone table and its rows are there in both variants; without
// ZWACONTACT their ZCONTACT values point to nothing, leaving numbers without names.
AppDatabase WhatsAppContactsDatabase(const WhatsAppPlan& plan) {
    AppStore store;
    store.domain = kWhatsAppGroupDomain;
    store.relativePath = kWhatsAppContactsPath;
    if (plan.contactsTable)
        store.schema.push_back("CREATE TABLE ZWACONTACT ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
                               "ZABUSERID INTEGER, ZFULLNAME VARCHAR )");
    store.schema.push_back("CREATE TABLE ZWAPHONE ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCONTACT "
                           "INTEGER, ZPHONE VARCHAR, ZWHATSAPPID VARCHAR )");
    // Has to follow the CREATE TABLE it refers to.
    store.schema.push_back("CREATE INDEX ZWAPHONE_ZCONTACT_INDEX ON ZWAPHONE (ZCONTACT)");
    if (plan.contactsTable) {
        store.entities = {{1, "WAContact", "ZWACONTACT"}, {2, "WAPhone", "ZWAPHONE"}};
        // This assignment replaces the whole list, so it must come before the phone rows are
        // appended below. The values carry no column list and follow the order of the CREATE
        // TABLE. Address book id 12 is the one session 1 has in ZCONTACTABID, and contact 5 has
        // none.
        store.rows = {
            "INSERT INTO ZWACONTACT VALUES (1, 1, 1, 12, 'Ann Berg'), (2, 1, 1, 34, 'Carl Dunn'), (3, 1, 1, 56, 'Eve "
            "Null'), (4, 1, 1, 78, 'Empty Id'), (5, 1, 1, NULL, 'No Book')",
        };
    } else {
        // WAPhone keeps number 2 although it is now alone, because the phone rows have 2 in Z_ENT.
        store.entities = {{2, "WAPhone", "ZWAPHONE"}};
    }
    // Contact 2 has two numbers, contact 3 none, and contact 4 has an empty ZWHATSAPPID rather
    // than NULL. Other WhatsApp ids here are the digits before the @ of JIDs used in the chat
    // store, which is how the two databases can be matched.
    store.rows.push_back(
        "INSERT INTO ZWAPHONE VALUES (1, 2, 1, 1, '+49 151 12345678', '4915112345678'), (2, 2, 1, 2, '+1 555 0100', "
        "'15550100'), (3, 2, 1, 2, '+1 555 0101', '15550101'), (4, 2, 1, 4, '+33 6 12 34 56 78', ''), (5, 2, 1, 5, "
        "'+44 7700 900000', '447700900')");
    return StoreDatabase(store);
}

// Builds the databases first, then the loose files. On failure it returns at once and doesn't take
// back entries already added, so files should not be used after a false.
bool WhatsAppBackupFiles(const WhatsAppPlan& plan, std::vector<BackupFile>& files, std::string* error) {
    if (!AppDatabaseFiles(StoreDatabase(WhatsAppChatStore(plan)), files, error)) return false;
    if (plan.contacts) {
        BackupFile contacts;
        if (!AppDatabaseFile(WhatsAppContactsDatabase(plan), contacts, error)) return false;
        // Reached only when the database was built, so a failed Contacts.sqlite adds no entry.
        files.push_back(contacts);
    }
    if (!plan.mediaFiles) return true;
    // Adds a file of the app group's domain. Callers put "Message/" in front of the local path,
    // because the paths in ZWAMEDIAITEM are stored without it.
    auto item = [&](const std::string& relativePath, const std::string& content) {
        BackupFile file;
        file.domain = kWhatsAppGroupDomain;
        file.relativePath = relativePath;
        file.content = content;
        files.push_back(file);
    };
    // Media 6 is one no index entry knows.
    for (int id : {1, 4, 5}) item("Message/" + WhatsAppMediaPath(id), "media bytes " + std::to_string(id));
    // Of the sample's media only number 1 gets a thumbnail file: 4 has no thumbnail path, 5 names
    // a folder, and 6 has a path without a file.
    item("Message/" + WhatsAppThumbPath(1), "thumbnail bytes 1");
    // Profile pictures lie under "Media/Profile/", without the "Message/" prefix of the other
    // files.
    item("Media/Profile/4915112345678-1514764800.thumb", "profile picture bytes");
    return true;
}

// Nothing is written to folder unless all files could be built, since && stops at the first false.
// error is handed to the building step only.
bool WriteWhatsAppBackup(const std::string& folder, const std::string& productVersion, const WhatsAppPlan& plan,
                         std::string* error) {
    std::vector<BackupFile> files;
    return WhatsAppBackupFiles(plan, files, error) && WriteBackupForVersion(folder, productVersion, files);
}

}  // namespace backupgen
