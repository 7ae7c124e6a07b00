// The backup file index. This build keeps an empty index; reading the index files comes next.
#include "device/MbdbParser.h"

CMbdbParser::CMbdbParser() = default;

CMbdbParser::~CMbdbParser() {
    for (MbdbRecord* record : records) {
        delete[] record->properties;
        delete record;
    }
    records.clear();
    wechatRecords.clear();
    thumbnailRecords.clear();
    wechatSessionRecords.clear();
    wechatGroupPicRecords.clear();
    kikRecords.clear();
}

int CMbdbParser::ReadMBDB(std::wstring folder) {
    indexFolder = folder;
    keyDatabaseList.clear();
    return -1;  // no records read
}
