// The notes databases and note bodies (see Notes.h).
#include "backupgen/Notes.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

namespace backupgen {

namespace {

const char* const kOldDomain = "HomeDomain";
const char* const kOldPath = "Library/Notes/notes.sqlite";
const char* const kStoreDomain = "AppDomainGroup-group.com.apple.notes";
const char* const kStorePath = "NoteStore.sqlite";
const char* const kObjects = "ZICCLOUDSYNCINGOBJECT";
const char* const kNoteData = "ZICNOTEDATA";

// ---- Protocol Buffers wire form ----

void Varint(std::string& out, uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

void IntField(std::string& out, int field, uint64_t value) {
    Varint(out, static_cast<uint64_t>(field) << 3);
    Varint(out, value);
}

void BytesField(std::string& out, int field, const std::string& bytes) {
    Varint(out, static_cast<uint64_t>(field) << 3 | 2);
    Varint(out, bytes.size());
    out += bytes;
}

// ---- The real iOS 17 tables ----

const std::vector<std::string> kIos17Schema = {
    "CREATE TABLE ZICCLOUDSTATE ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCURRENTLOCALVE"
    "RSION INTEGER, ZINCLOUD INTEGER, ZLATESTVERSIONSYNCEDTOCLOUD INTEGER, ZCLOUDSYNCINGOBJECT INTEGER, Z"
    "2_CLOUDSYNCINGOBJECT INTEGER, ZLOCALVERSIONDATE TIMESTAMP )",
    "CREATE TABLE ZICCLOUDSYNCINGOBJECT ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCRYPTO"
    "ITERATIONCOUNT INTEGER, ZISPASSWORDPROTECTED INTEGER, ZISSHAREDIRTY INTEGER, ZMARKEDFORDELETION INTE"
    "GER, ZMINIMUMSUPPORTEDNOTESVERSION INTEGER, ZNEEDSINITIALFETCHFROMCLOUD INTEGER, ZNEEDSTOBEFETCHEDFR"
    "OMCLOUD INTEGER, ZNEEDSTOSAVEUSERSPECIFICRECORD INTEGER, ZCLOUDSTATE INTEGER, ZINVITATION INTEGER, Z"
    "LOCKEDNOTESMODE INTEGER, ZACCOUNT INTEGER, ZCHECKEDFORLOCATION INTEGER, ZFILESIZE INTEGER, ZHANDWRIT"
    "INGSUMMARYVERSION INTEGER, ZHASMARKUPDATA INTEGER, ZIMAGECLASSIFICATIONSUMMARYVERSION INTEGER, ZIMAG"
    "EFILTERTYPE INTEGER, ZNEEDSINITIALRELATIONSHIPSETUP INTEGER, ZOCRSUMMARYVERSION INTEGER, ZORIENTATIO"
    "N INTEGER, ZSECTION INTEGER, ZURLEXPIRED INTEGER, ZACCOUNT1 INTEGER, ZLOCATION INTEGER, ZMEDIA INTEG"
    "ER, ZNOTE INTEGER, ZNOTEUSINGTITLEFORNOTETITLE INTEGER, ZPARENTATTACHMENT INTEGER, ZAPPEARANCETYPE I"
    "NTEGER, ZSCALEWHENDRAWING INTEGER, ZVERSION INTEGER, ZVERSIONOUTOFDATE INTEGER, ZATTACHMENT INTEGER,"
    " ZSTATE INTEGER, ZACCOUNT2 INTEGER, ZACCOUNT3 INTEGER, ZMENTIONNOTIFICATIONATTEMPTCOUNT INTEGER, ZME"
    "NTIONNOTIFICATIONSTATE INTEGER, ZACCOUNT4 INTEGER, ZNOTE1 INTEGER, ZPARENTATTACHMENT1 INTEGER, ZTYPE"
    " INTEGER, ZACCOUNT5 INTEGER, ZACCOUNT6 INTEGER, ZATTACHMENT1 INTEGER, ZATTACHMENTVIEWTYPE INTEGER, Z"
    "HASCHECKLIST INTEGER, ZHASCHECKLISTINPROGRESS INTEGER, ZISPINNED INTEGER, ZISSYSTEMPAPER INTEGER, ZL"
    "EGACYNOTEWASPLAINTEXT INTEGER, ZNOTEHASCHANGES INTEGER, ZPAPERSTYLETYPE INTEGER, ZPREFERREDBACKGROUN"
    "DTYPE INTEGER, ZACCOUNT7 INTEGER, ZFOLDER INTEGER, ZNOTEDATA INTEGER, ZTITLESOURCEATTACHMENT INTEGER"
    ", ZDATEHEADERSTYPE INTEGER, ZISHIDDENNOTECONTAINER INTEGER, ZSORTORDER INTEGER, ZOWNER INTEGER, ZACC"
    "OUNTTYPE INTEGER, ZDIDCHOOSETOMIGRATE INTEGER, ZDIDFINISHMIGRATION INTEGER, ZDIDMIGRATEONMAC INTEGER"
    ", ZSERVERSIDEUPDATETASKFAILURECOUNT INTEGER, ZSTOREDATASEPARATELY INTEGER, ZACCOUNTDATA INTEGER, ZCU"
    "STOMNOTESORTTYPEVALUE INTEGER, ZFOLDERTYPE INTEGER, ZIMPORTEDFROMLEGACY INTEGER, ZACCOUNT8 INTEGER, "
    "ZPARENT INTEGER, ZCREATIONDATE TIMESTAMP, ZCROPPINGQUADBOTTOMLEFTX FLOAT, ZCROPPINGQUADBOTTOMLEFTY F"
    "LOAT, ZCROPPINGQUADBOTTOMRIGHTX FLOAT, ZCROPPINGQUADBOTTOMRIGHTY FLOAT, ZCROPPINGQUADTOPLEFTX FLOAT,"
    " ZCROPPINGQUADTOPLEFTY FLOAT, ZCROPPINGQUADTOPRIGHTX FLOAT, ZCROPPINGQUADTOPRIGHTY FLOAT, ZDURATION "
    "FLOAT, ZMODIFICATIONDATE TIMESTAMP, ZORIGINX FLOAT, ZORIGINY FLOAT, ZPREVIEWUPDATEDATE TIMESTAMP, ZS"
    "IZEHEIGHT FLOAT, ZSIZEWIDTH FLOAT, ZHEIGHT FLOAT, ZMODIFIEDDATE TIMESTAMP, ZSCALE FLOAT, ZWIDTH FLOA"
    "T, ZSTATEMODIFICATIONDATE TIMESTAMP, ZCREATIONDATE1 TIMESTAMP, ZCREATIONDATE2 TIMESTAMP, ZMODIFICATI"
    "ONDATEATIMPORT TIMESTAMP, ZCREATIONDATE3 TIMESTAMP, ZFOLDERMODIFICATIONDATE TIMESTAMP, ZLASTACTIVITY"
    "RECENTUPDATESVIEWEDDATE TIMESTAMP, ZLASTACTIVITYSUMMARYVIEWEDDATE TIMESTAMP, ZLASTATTRIBUTIONSVIEWED"
    "DATE TIMESTAMP, ZLASTNOTIFIEDDATE TIMESTAMP, ZLASTOPENEDDATE TIMESTAMP, ZLASTVIEWEDMODIFICATIONDATE "
    "TIMESTAMP, ZLEGACYMODIFICATIONDATEATIMPORT TIMESTAMP, ZMODIFICATIONDATE1 TIMESTAMP, ZCUSTOMNOTESORTT"
    "YPEMODIFICATIONDATE TIMESTAMP, ZDATEFORLASTTITLEMODIFICATION TIMESTAMP, ZPARENTMODIFICATIONDATE TIME"
    "STAMP, ZIDENTIFIER VARCHAR, ZPASSWORDHINT VARCHAR, ZZONEOWNERNAME VARCHAR, ZADDITIONALINDEXABLETEXT "
    "VARCHAR, ZFALLBACKSUBTITLEIOS VARCHAR, ZFALLBACKSUBTITLEMAC VARCHAR, ZFALLBACKTITLE VARCHAR, ZHANDWR"
    "ITINGSUMMARY VARCHAR, ZIMAGECLASSIFICATIONSUMMARY VARCHAR, ZOCRSUMMARY VARCHAR, ZREMOTEFILEURLSTRING"
    " VARCHAR, ZSUMMARY VARCHAR, ZTITLE VARCHAR, ZTYPEUTI VARCHAR, ZURLSTRING VARCHAR, ZUSERTITLE VARCHAR"
    ", ZDEVICEIDENTIFIER VARCHAR, ZDISPLAYTEXT VARCHAR, ZSTANDARDIZEDCONTENT VARCHAR, ZALTTEXT VARCHAR, Z"
    "TOKENCONTENTIDENTIFIER VARCHAR, ZTYPEUTI1 VARCHAR, ZCONTENTHASHATIMPORT VARCHAR, ZFILENAME VARCHAR, "
    "ZLEGACYCONTENTHASHATIMPORT VARCHAR, ZLEGACYIMPORTDEVICEIDENTIFIER VARCHAR, ZLEGACYMANAGEDOBJECTIDURI"
    "REPRESENTATION VARCHAR, ZSELECTEDINKCOLORSTRING VARCHAR, ZSELECTEDINKIDENTIFIER VARCHAR, ZSNIPPET VA"
    "RCHAR, ZTHUMBNAILATTACHMENTIDENTIFIER VARCHAR, ZTITLE1 VARCHAR, ZACCOUNTNAMEFORACCOUNTLISTSORTING VA"
    "RCHAR, ZNESTEDTITLEFORSORTING VARCHAR, ZNAME VARCHAR, ZSERVERSIDEUPDATETASKLASTATTEMPTEDBUILD VARCHA"
    "R, ZSERVERSIDEUPDATETASKLASTATTEMPTEDVERSION VARCHAR, ZSERVERSIDEUPDATETASKLASTCOMPLETEDBUILD VARCHA"
    "R, ZSERVERSIDEUPDATETASKLASTCOMPLETEDVERSION VARCHAR, ZUSERRECORDNAME VARCHAR, ZSMARTFOLDERQUERYJSON"
    " VARCHAR, ZTITLE2 VARCHAR, ZREPLICAIDTOBUNDLEIDENTIFIER BLOB, ZACTIVITYEVENTSDATA BLOB, ZASSETCRYPTO"
    "INITIALIZATIONVECTOR BLOB, ZASSETCRYPTOTAG BLOB, ZCRYPTOINITIALIZATIONVECTOR BLOB, ZCRYPTOSALT BLOB,"
    " ZCRYPTOTAG BLOB, ZCRYPTOWRAPPEDKEY BLOB, ZENCRYPTEDVALUESJSON BLOB, ZREPLICAIDTONOTESVERSIONDATA BL"
    "OB, ZSERVERRECORDDATA BLOB, ZSERVERSHAREDATA BLOB, ZUNAPPLIEDENCRYPTEDRECORD BLOB, ZUSERSPECIFICSERV"
    "ERRECORDDATA BLOB, ZMERGEABLEDATA BLOB, ZFALLBACKIMAGECRYPTOINITIALIZATIONVECTOR BLOB, ZFALLBACKIMAG"
    "ECRYPTOTAG BLOB, ZLINKPRESENTATIONARCHIVEDMETADATA BLOB, ZMARKUPMODELDATA BLOB, ZMERGEABLEDATA1 BLOB"
    ", ZMETADATADATA BLOB, ZSYNAPSEDATA BLOB, ZCRYPTOMETADATAINITIALIZATIONVECTOR BLOB, ZCRYPTOMETADATATA"
    "G BLOB, ZENCRYPTEDMETADATA BLOB, ZMETADATA BLOB, ZLASTNOTIFIEDTIMESTAMPDATA BLOB, ZLASTVIEWEDTIMESTA"
    "MPDATA BLOB, ZREPLICAIDTOUSERIDDICTDATA BLOB, ZCRYPTOVERIFIER BLOB, ZSERVERSIDEUPDATETASKCONTINUATIO"
    "NTOKEN BLOB, ZMERGEABLEDATA2 BLOB , ZGENERATION VARCHAR, ZLASTSYNCDATE TIMESTAMP, ZPAPERBUNDLEGENERA"
    "TION VARCHAR, ZFALLBACKPDFCRYPTOTAG BLOB, ZGENERATION1 VARCHAR, ZFALLBACKIMAGEGENERATION VARCHAR, ZS"
    "UPPORTSV1NEO INTEGER, ZWIDGETSNIPPET VARCHAR, ZCRYPTOPASSPHRASEVERIFIER BLOB, ZFALLBACKPDFCRYPTOINIT"
    "IALIZATIONVECTOR BLOB, ZMERGEABLEPREFERREDVIEWSIZE BLOB, ZFALLBACKPDFGENERATION VARCHAR)",
    "CREATE TABLE ZICNOTEDATA ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZNOTE INTEGER, ZC"
    "RYPTOINITIALIZATIONVECTOR BLOB, ZCRYPTOTAG BLOB, ZDATA BLOB )",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZACCOUNT1_INDEX ON ZICCLOUDSYNCINGOBJECT (ZACCOUNT1)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZACCOUNT2_INDEX ON ZICCLOUDSYNCINGOBJECT (ZACCOUNT2)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZACCOUNT3_INDEX ON ZICCLOUDSYNCINGOBJECT (ZACCOUNT3)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZACCOUNT4_INDEX ON ZICCLOUDSYNCINGOBJECT (ZACCOUNT4)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZACCOUNT5_INDEX ON ZICCLOUDSYNCINGOBJECT (ZACCOUNT5)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZACCOUNT6_INDEX ON ZICCLOUDSYNCINGOBJECT (ZACCOUNT6)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZACCOUNT7_INDEX ON ZICCLOUDSYNCINGOBJECT (ZACCOUNT7)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZACCOUNT8_INDEX ON ZICCLOUDSYNCINGOBJECT (ZACCOUNT8)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZACCOUNTDATA_INDEX ON ZICCLOUDSYNCINGOBJECT (ZACCOUNTDATA)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZACCOUNT_INDEX ON ZICCLOUDSYNCINGOBJECT (ZACCOUNT)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZATTACHMENT1_INDEX ON ZICCLOUDSYNCINGOBJECT (ZATTACHMENT1)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZATTACHMENT_INDEX ON ZICCLOUDSYNCINGOBJECT (ZATTACHMENT)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZCLOUDSTATE_INDEX ON ZICCLOUDSYNCINGOBJECT (ZCLOUDSTATE)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZFOLDER_INDEX ON ZICCLOUDSYNCINGOBJECT (ZFOLDER)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZINVITATION_INDEX ON ZICCLOUDSYNCINGOBJECT (ZINVITATION)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZLOCATION_INDEX ON ZICCLOUDSYNCINGOBJECT (ZLOCATION)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZMEDIA_INDEX ON ZICCLOUDSYNCINGOBJECT (ZMEDIA)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZNOTE1_INDEX ON ZICCLOUDSYNCINGOBJECT (ZNOTE1)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZNOTEDATA_INDEX ON ZICCLOUDSYNCINGOBJECT (ZNOTEDATA)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZNOTEUSINGTITLEFORNOTETITLE_INDEX ON ZICCLOUDSYNCINGOBJECT (ZNOTE"
    "USINGTITLEFORNOTETITLE)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZNOTE_INDEX ON ZICCLOUDSYNCINGOBJECT (ZNOTE)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZOWNER_INDEX ON ZICCLOUDSYNCINGOBJECT (ZOWNER)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZPARENTATTACHMENT1_INDEX ON ZICCLOUDSYNCINGOBJECT (ZPARENTATTACHM"
    "ENT1)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZPARENTATTACHMENT_INDEX ON ZICCLOUDSYNCINGOBJECT (ZPARENTATTACHME"
    "NT)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZPARENT_INDEX ON ZICCLOUDSYNCINGOBJECT (ZPARENT)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZTITLESOURCEATTACHMENT_INDEX ON ZICCLOUDSYNCINGOBJECT (ZTITLESOUR"
    "CEATTACHMENT)",
    "CREATE INDEX ZICCLOUDSYNCINGOBJECT_Z_ENT_INDEX ON ZICCLOUDSYNCINGOBJECT (Z_ENT)",
    "CREATE INDEX ZICNOTEDATA_ZNOTE_INDEX ON ZICNOTEDATA (ZNOTE)",
    "CREATE UNIQUE INDEX Z_ICCloudSyncingObject_UNIQUE_identifier ON ZICCLOUDSYNCINGOBJECT (ZIDENTIFIER C"
    "OLLATE BINARY ASC)",
};

// Columns of the iOS 9 object table at the positions its readers read, fillers between.
std::string Ios9ObjectTable() {
    struct Named {
        int position;
        const char* column;
    };
    const Named named[] = {{0, "Z_PK INTEGER PRIMARY KEY"}, {1, "Z_ENT INTEGER"}, {2, "Z_OPT INTEGER"},
                           {3, "ZCLOUDSTATE INTEGER"}, {4, "ZMARKEDFORDELETION INTEGER"}, {5, "ZMEDIA INTEGER"},
                           {6, "ZNOTE INTEGER"}, {7, "ZFILESIZE INTEGER"}, {8, "ZATTACHMENT INTEGER"},
                           {9, "ZATTACHMENT1 INTEGER"}, {31, "ZNOTEDATA INTEGER"}, {45, "ZMODIFICATIONDATE TIMESTAMP"},
                           {46, "ZMODIFIEDDATE TIMESTAMP"}, {51, "ZMODIFICATIONDATE1 TIMESTAMP"},
                           {56, "ZCREATIONDATE TIMESTAMP"}, {70, "ZFILENAME VARCHAR"}, {71, "ZIDENTIFIER VARCHAR"},
                           {72, "ZTYPEUTI VARCHAR"}, {73, "ZSUMMARY VARCHAR"}, {76, "ZTITLE1 VARCHAR"}};
    std::string sql = std::string("CREATE TABLE ") + kObjects + " ( ";
    size_t next = 0;
    for (int position = 0; position < 80; ++position) {
        if (position) sql += ", ";
        if (next < sizeof named / sizeof named[0] && named[next].position == position) {
            sql += named[next++].column;
        } else {
            sql += "ZFILLER" + std::to_string(position) + (position < 60 ? " INTEGER" : " VARCHAR");
        }
    }
    return sql + " )";
}

}  // namespace

std::string NoteBodyRawMessage(const std::string& text, const std::vector<std::string>& runs) {
    std::string note;
    BytesField(note, 2, text);
    for (const std::string& run : runs) BytesField(note, 5, run);
    std::string document;
    IntField(document, 1, 0);
    IntField(document, 2, 0);
    BytesField(document, 3, note);
    std::string message;
    IntField(message, 1, 0);
    BytesField(message, 2, document);
    return message;
}

std::string NoteBodyMessage(const std::string& text, const std::vector<NoteBodyRun>& runs) {
    std::vector<std::string> raw;
    for (const NoteBodyRun& run : runs) {
        std::string bytes, style, info;
        IntField(bytes, 1, 1);
        IntField(style, 1, 0);
        BytesField(bytes, 2, style);  // a paragraph style: its own 0x12 before the attachment's
        if (!run.identifier.empty()) {
            BytesField(info, 1, run.identifier);
            BytesField(info, 2, run.typeIdentifier);
            BytesField(bytes, 12, info);
        }
        raw.push_back(bytes);
    }
    return NoteBodyRawMessage(text, raw);
}

std::string Gzip(const std::string& bytes) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::string();
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return rc == Z_STREAM_END ? out : std::string();
}

std::string NoteBody(const std::string& text, const std::vector<NoteBodyRun>& runs) {
    return Gzip(NoteBodyMessage(text, runs));
}

std::string SqlBlob(const std::string& bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string literal = "X'";
    for (unsigned char c : bytes) {
        literal += hex[c >> 4];
        literal += hex[c & 15];
    }
    return literal + "'";
}

std::string SqlText(const std::string& text) {
    std::string literal = "'";
    for (char c : text) {
        literal += c;
        if (c == '\'') literal += c;
    }
    return literal + "'";
}

std::string InsertRow(const std::string& table, const std::vector<std::pair<std::string, std::string>>& values) {
    std::string columns, literals;
    for (const auto& value : values) {
        columns += (columns.empty() ? "" : ", ") + value.first;
        literals += (literals.empty() ? "" : ", ") + value.second;
    }
    return "INSERT INTO " + table + " (" + columns + ") VALUES (" + literals + ")";
}

AppStore OldNotesStore() {
    AppStore store;
    store.domain = kOldDomain;
    store.relativePath = kOldPath;
    store.schema = {
        "CREATE TABLE ZNOTE ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCONTAINSCJK INTEGER, "
        "ZCONTENTTYPE INTEGER, ZDELETEDFLAG INTEGER, ZEXTERNALFLAGS INTEGER, ZEXTERNALSEQUENCENUMBER INTEGER, "
        "ZEXTERNALSERVERINTID INTEGER, ZINTEGERID INTEGER, ZISBOOKKEEPINGENTRY INTEGER, ZBODY INTEGER, ZSTORE INTEGER, "
        "ZCREATIONDATE TIMESTAMP, ZMODIFICATIONDATE TIMESTAMP, ZAUTHOR VARCHAR, ZGUID VARCHAR, ZSERVERID VARCHAR, "
        "ZSUMMARY VARCHAR, ZTITLE VARCHAR )",
        "CREATE TABLE ZNOTEBODY ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZOWNER INTEGER, ZCONTENT "
        "VARCHAR )",
        "CREATE INDEX ZNOTE_ZBODY_INDEX ON ZNOTE (ZBODY)",
        "CREATE INDEX ZNOTEBODY_ZOWNER_INDEX ON ZNOTEBODY (ZOWNER)",
    };
    store.entities = {{1, "Note", "ZNOTE"}, {2, "NoteBody", "ZNOTEBODY"}};
    return store;
}

AppStore NoteStoreIos9() {
    AppStore store;
    store.domain = kStoreDomain;
    store.relativePath = kStorePath;
    store.schema = {
        Ios9ObjectTable(),
        "CREATE TABLE ZICNOTEDATA ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZNOTE INTEGER, ZDATA BLOB )",
        "CREATE TABLE Z_4PREVIEWIMAGES ( Z_4ATTACHMENTS INTEGER, Z_5PREVIEWIMAGES INTEGER, PRIMARY KEY "
        "(Z_4ATTACHMENTS, Z_5PREVIEWIMAGES) )",
        "CREATE INDEX ZICCLOUDSYNCINGOBJECT_ZNOTE_INDEX ON ZICCLOUDSYNCINGOBJECT (ZNOTE)",
    };
    store.entities = {{4, "ICAttachment", kObjects}, {5, "ICAttachmentPreviewImage", kObjects},
                      {7, "ICMedia", kObjects}, {9, "ICNote", kObjects}, {12, "ICNoteData", kNoteData}};
    return store;
}

const std::vector<std::string>& Ios17NoteStoreSchema() { return kIos17Schema; }

AppStore NoteStoreIos10(NoteEntityNumbers numbers, bool creationDate3) {
    AppStore store;
    store.domain = kStoreDomain;
    store.relativePath = kStorePath;
    store.schema = kIos17Schema;
    if (!creationDate3)
        for (std::string& sql : store.schema) {
            const std::string column = " ZCREATIONDATE3 TIMESTAMP,";
            const size_t at = sql.find(column);
            if (at != std::string::npos) sql.erase(at, column.size());
        }
    if (numbers == NoteEntityNumbers::Usual) {
        store.entities = {{1, "ICCloudState", "ZICCLOUDSTATE"}, {4, "ICAttachment", kObjects},
                          {5, "ICAttachmentPreviewImage", kObjects}, {7, "ICMedia", kObjects},
                          {9, "ICNote", kObjects}, {12, "ICNoteData", kNoteData}};
    } else {
        store.entities = {{1, "ICCloudState", "ZICCLOUDSTATE"}, {2, "ICCloudSyncingObject", kObjects},
                          {4, "ICAttachment", kObjects}, {5, "ICAttachmentPreviewImage", kObjects},
                          {8, "ICInlineAttachment", kObjects}, {9, "ICLegacyTombstone", kObjects},
                          {10, "ICMedia", kObjects}, {11, "ICNote", kObjects}, {18, "ICNoteData", kNoteData}};
    }
    return store;
}

BackupFile NotesDomainFile(const std::string& relativePath, const std::string& content) {
    BackupFile file;
    file.domain = kStoreDomain;
    file.relativePath = relativePath;
    file.content = content;
    return file;
}

// ---- Samples ----------------------------------------------------------------------------------------

namespace {

const std::string kPlaceholder = "\xEF\xBF\xBC";
const char* const kAccount = "Accounts/LocalAccount/";

std::string Obj(const std::vector<std::pair<std::string, std::string>>& values) { return InsertRow(kObjects, values); }
std::string Data(int pk, int entity, int note, const std::string& blob) {
    return InsertRow(kNoteData, {{"Z_PK", std::to_string(pk)}, {"Z_ENT", std::to_string(entity)}, {"Z_OPT", "1"},
                                 {"ZNOTE", std::to_string(note)}, {"ZDATA", blob.empty() ? "NULL" : SqlBlob(blob)}});
}

}  // namespace

AppStore SampleOldNotes() {
    AppStore store = OldNotesStore();
    auto note = [](int pk, int body, const std::string& title, const std::string& created, const std::string& modified,
                   const std::string& author) {
        return InsertRow("ZNOTE", {{"Z_PK", std::to_string(pk)}, {"Z_ENT", "1"}, {"Z_OPT", "2"}, {"ZCONTAINSCJK", "0"},
                                   {"ZCONTENTTYPE", "0"}, {"ZDELETEDFLAG", "0"}, {"ZINTEGERID", std::to_string(pk)},
                                   {"ZISBOOKKEEPINGENTRY", "0"}, {"ZBODY", std::to_string(body)}, {"ZSTORE", "1"},
                                   {"ZCREATIONDATE", created}, {"ZMODIFICATIONDATE", modified},
                                   {"ZAUTHOR", SqlText(author)}, {"ZGUID", SqlText("guid-" + std::to_string(pk))},
                                   {"ZSUMMARY", SqlText(title + " summary")}, {"ZTITLE", SqlText(title)}});
    };
    auto body = [](int pk, int owner, const std::string& html) {
        return InsertRow("ZNOTEBODY", {{"Z_PK", std::to_string(pk)}, {"Z_ENT", "2"}, {"Z_OPT", "1"},
                                       {"ZOWNER", std::to_string(owner)}, {"ZCONTENT", SqlText(html)}});
    };
    store.rows = {
        note(1, 1, "Shopping", "400000000.5", "400000100", "ann@example.com"),
        body(1, 1, "<div>milk, bread</div>"),
        note(2, 2, "Plans", "400000200", "400000300", ""),
        body(2, 2, "<div>call the garage</div>"),
        note(3, 3, "Old idea " + kSampleDeletedMarker, "400000400", "400000500", ""),
        body(3, 3, "<div>gone</div>"),
    };
    // The note's row goes; its body row stays (a restored row's own key is lost with its cell header).
    store.deleteAfter = {"DELETE FROM ZNOTE WHERE Z_PK = 3"};
    return store;
}

AppStore SampleNoteStore9() {
    AppStore store = NoteStoreIos9();
    const std::string body =
        NoteBody("Trip\nsee the photo " + kPlaceholder, {{kSamplePictureId, "public.jpeg"}});
    store.rows = {
        // The note, then its attachment, preview image and media object, each with a body row of its own
        // as the note query joins them.
        Obj({{"Z_PK", "1"}, {"Z_ENT", "9"}, {"Z_OPT", "3"}, {"ZCLOUDSTATE", "1"}, {"ZMARKEDFORDELETION", "0"},
             {"ZNOTEDATA", "101"}, {"ZCREATIONDATE", "480000000"}, {"ZMODIFICATIONDATE1", "480000900"},
             {"ZIDENTIFIER", SqlText("C1D2E3F4-0000-4000-8000-0000000000A1")}, {"ZTITLE1", "'Trip'"}}),
        Data(101, 12, 1, body),
        Obj({{"Z_PK", "2"}, {"Z_ENT", "4"}, {"Z_OPT", "1"}, {"ZCLOUDSTATE", "2"}, {"ZMEDIA", "3"}, {"ZNOTE", "1"},
             {"ZNOTEDATA", "102"}, {"ZMODIFICATIONDATE", "480000500"}, {"ZMODIFICATIONDATE1", "480000800"},
             {"ZIDENTIFIER", SqlText(kSamplePictureId)}, {"ZTYPEUTI", "'public.jpeg'"}}),
        Data(102, 12, 2, ""),
        Obj({{"Z_PK", "3"}, {"Z_ENT", "7"}, {"Z_OPT", "1"}, {"ZFILESIZE", "5"}, {"ZIDENTIFIER", SqlText(kSampleMediaId)},
             {"ZFILENAME", "'IMG_0001.JPG'"}}),
        Obj({{"Z_PK", "4"}, {"Z_ENT", "5"}, {"Z_OPT", "1"}, {"ZCLOUDSTATE", "3"}, {"ZNOTEDATA", "104"},
             {"ZMODIFICATIONDATE1", "480000700"}, {"ZIDENTIFIER", SqlText(kSamplePreviewId)}}),
        Data(104, 12, 4, ""),
        "INSERT INTO Z_4PREVIEWIMAGES VALUES (2, 4)",
        Obj({{"Z_PK", "5"}, {"Z_ENT", "9"}, {"Z_OPT", "1"}, {"ZCLOUDSTATE", "4"}, {"ZMARKEDFORDELETION", "1"},
             {"ZNOTEDATA", "105"}, {"ZMODIFICATIONDATE1", "480000600"}, {"ZTITLE1", SqlText("Bin " + kSampleMarkedMarker)}}),
        Data(105, 12, 5, NoteBody("Bin " + kSampleMarkedMarker)),
        Obj({{"Z_PK", "6"}, {"Z_ENT", "9"}, {"Z_OPT", "1"}, {"ZCLOUDSTATE", "5"}, {"ZNOTEDATA", "106"},
             {"ZCREATIONDATE", "470000000"}, {"ZMODIFICATIONDATE1", "470000100"},
             {"ZTITLE1", SqlText("Deleted " + kSampleDeletedMarker)}}),
        Data(106, 12, 6, NoteBody("Deleted " + kSampleDeletedMarker)),
    };
    store.deleteAfter = {"DELETE FROM ZICCLOUDSYNCINGOBJECT WHERE Z_PK = 6"};
    return store;
}

AppStore SampleNoteStore10(NoteEntityNumbers numbers) {
    AppStore store = NoteStoreIos10(numbers);
    const bool ios17 = numbers == NoteEntityNumbers::Ios17;
    const std::string note = ios17 ? "11" : "9", media = ios17 ? "10" : "7", data = ios17 ? "18" : "12";
    auto dates = [&](const std::string& created, const std::string& modified) {
        // The iOS 17 store keeps a note's creation date only in ZCREATIONDATE3.
        std::vector<std::pair<std::string, std::string>> values;
        if (ios17) values = {{"ZCREATIONDATE3", created}, {"ZMODIFICATIONDATE1", modified}};
        else values = {{"ZCREATIONDATE1", created}, {"ZMODIFICATIONDATE1", modified}};
        return values;
    };
    auto noteRow = [&](int pk, const std::string& title, const std::string& created, const std::string& modified,
                       int marked) {
        std::vector<std::pair<std::string, std::string>> values = {
            {"Z_PK", std::to_string(pk)}, {"Z_ENT", note}, {"Z_OPT", "2"}, {"ZCLOUDSTATE", std::to_string(pk)},
            {"ZMARKEDFORDELETION", std::to_string(marked)}, {"ZNOTEDATA", std::to_string(100 + pk)},
            {"ZIDENTIFIER", SqlText("D0000000-0000-4000-8000-0000000000" + std::to_string(pk))},
            {"ZTITLE1", SqlText(title)}};
        for (const auto& value : dates(created, modified)) values.push_back(value);
        return Obj(values);
    };
    const std::string groceries = "Groceries\neggs " + kPlaceholder + " and " + kPlaceholder;
    store.rows = {
        noteRow(10, "Groceries", "560000000", "560000900", 0),
        Data(110, std::stoi(data), 10,
             NoteBody(groceries, {{kSampleTableId, "com.apple.notes.table"}, {kSamplePictureId, "public.jpeg"}})),
        Obj({{"Z_PK", "20"}, {"Z_ENT", "4"}, {"Z_OPT", "1"}, {"ZNOTE", "10"}, {"ZIDENTIFIER", SqlText(kSampleTableId)},
             {"ZTYPEUTI", "'com.apple.notes.table'"}, {"ZSUMMARY", "'eggs | 6'"}}),
        Obj({{"Z_PK", "21"}, {"Z_ENT", "4"}, {"Z_OPT", "1"}, {"ZNOTE", "10"}, {"ZMEDIA", "22"}, {"ZFILESIZE", "8"},
             {"ZIDENTIFIER", SqlText(kSamplePictureId)}, {"ZTYPEUTI", "'public.jpeg'"}}),
        Obj({{"Z_PK", "22"}, {"Z_ENT", media}, {"Z_OPT", "1"}, {"ZATTACHMENT", "21"}, {"ZFILESIZE", "8"},
             {"ZIDENTIFIER", SqlText(kSampleMediaId)}, {"ZFILENAME", "'IMG_0002.JPG'"}}),
        Obj({{"Z_PK", "23"}, {"Z_ENT", "5"}, {"Z_OPT", "1"}, {"ZATTACHMENT1", "21"}, {"ZMODIFIEDDATE", "560000800"},
             {"ZIDENTIFIER", SqlText(kSamplePreviewId)}, {"ZFILENAME", "'Preview.png'"}}),
        noteRow(11, "Link", "560001000", "560001900", 0),
        Data(111, std::stoi(data), 11, NoteBody("see " + kPlaceholder, {{kSampleLinkId, "public.url"}})),
        Obj({{"Z_PK", "24"}, {"Z_ENT", "4"}, {"Z_OPT", "1"}, {"ZNOTE", "11"}, {"ZIDENTIFIER", SqlText(kSampleLinkId)},
             {"ZTYPEUTI", "'public.url'"}, {"ZSUMMARY", "'example.com'"}}),
        noteRow(12, "Bin " + kSampleMarkedMarker, "560002000", "560002900", 1),
        Data(112, std::stoi(data), 12, NoteBody("Bin " + kSampleMarkedMarker)),
        noteRow(13, "Deleted " + kSampleDeletedMarker, "550000000", "550000900", 0),
        Data(113, std::stoi(data), 13, NoteBody("Deleted " + kSampleDeletedMarker)),
        // A body whose note row went long ago.
        Data(114, std::stoi(data), 99, NoteBody("orphan body " + kSampleDeletedMarker)),
    };
    store.deleteAfter = {"DELETE FROM ZICCLOUDSYNCINGOBJECT WHERE Z_PK = 13", "DELETE FROM ZICNOTEDATA WHERE Z_PK = 114"};
    return store;
}

bool SampleNoteFiles(const std::string& productVersion, std::vector<BackupFile>& files, std::string* error) {
    const int major = MajorOfVersion(productVersion);
    BackupFile file;
    if (major <= 9) {
        if (!AppStoreFile(SampleOldNotes(), file, error)) return false;
        files.push_back(file);
    }
    if (major == 9) {
        if (!AppStoreFile(SampleNoteStore9(), file, error)) return false;
        files.push_back(file);
        files.push_back(NotesDomainFile("Media/" + kSampleMediaId + "/IMG_0001.JPG", "jpeg!"));
        files.push_back(NotesDomainFile("Previews/" + kSamplePreviewId + ".png", "png!"));
    }
    if (major >= 10) {
        const NoteEntityNumbers numbers = major >= 17 ? NoteEntityNumbers::Ios17 : NoteEntityNumbers::Usual;
        if (!AppStoreFile(SampleNoteStore10(numbers), file, error)) return false;
        files.push_back(file);
        files.push_back(NotesDomainFile(std::string(kAccount) + "Media/" + kSampleMediaId + "/IMG_0002.JPG", "jpeg 2!"));
        files.push_back(NotesDomainFile(std::string(kAccount) + "Previews/" + kSamplePictureId + "-1-192x192-0.png", "png 2!"));
    }
    return true;
}

}  // namespace backupgen
