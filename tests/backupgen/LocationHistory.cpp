// The photo library's located assets of a backup (see LocationHistory.h).
#include "backupgen/LocationHistory.h"

#include <cstdio>

#include "backupgen/AppStore.h"

namespace backupgen {

namespace {

std::string Real(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The asset table of each layout: the columns a photo keeps, the date and position among them.
std::string AssetTable(const char* table) {
    return std::string("CREATE TABLE ") + table +
           " ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCOMPLETE INTEGER, ZHIDDEN INTEGER, "
           "ZKIND INTEGER, ZKINDSUBTYPE INTEGER, ZTRASHEDSTATE INTEGER, ZHEIGHT INTEGER, ZWIDTH INTEGER, "
           "ZDATECREATED TIMESTAMP, ZMODIFICATIONDATE TIMESTAMP, ZDURATION FLOAT, ZLATITUDE FLOAT, "
           "ZLONGITUDE FLOAT, ZDIRECTORY VARCHAR, ZFILENAME VARCHAR, ZUNIFORMTYPEIDENTIFIER VARCHAR, "
           "ZUUID VARCHAR )";
}

std::string Insert(const char* table, size_t number, const PhotoAsset& asset) {
    const std::string pk = std::to_string(number);
    return std::string("INSERT INTO ") + table +
           " (Z_PK, Z_ENT, Z_OPT, ZCOMPLETE, ZHIDDEN, ZKIND, ZKINDSUBTYPE, ZTRASHEDSTATE, ZHEIGHT, ZWIDTH, "
           "ZDATECREATED, ZMODIFICATIONDATE, ZDURATION, ZLATITUDE, ZLONGITUDE, ZDIRECTORY, ZFILENAME, "
           "ZUNIFORMTYPEIDENTIFIER, ZUUID) VALUES (" +
           pk + ", 1, 3, 1, 0, 0, 0, 0, 3024, 4032, " + asset.created + ", " + asset.created + ", 0, " +
           Real(asset.latitude) + ", " + Real(asset.longitude) + ", 'DCIM/100APPLE', 'IMG_" +
           std::to_string(1000 + number) + ".JPG', 'public.jpeg', 'asset-" + pk + "');";
}

}  // namespace

AppDatabase PhotosDatabase(const std::vector<PhotoAsset>& assets, PhotoLayout layout) {
    const char* table = layout == PhotoLayout::kGenericAsset ? "ZGENERICASSET" : "ZASSET";
    AppStore store;
    store.domain = kPhotosDomain;
    store.relativePath = kPhotosPath;
    store.schema = {AssetTable(table), "CREATE TABLE ZALBUM ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, "
                                       "Z_OPT INTEGER, ZKIND INTEGER, ZTITLE VARCHAR, ZUUID VARCHAR )"};
    store.entities = {{1, layout == PhotoLayout::kGenericAsset ? "GenericAsset" : "Asset", table},
                      {2, "GenericAlbum", "ZALBUM"}};
    for (size_t i = 0; i < assets.size(); ++i) {
        const std::string insert = Insert(table, i + 1, assets[i]);
        if (assets[i].inLog)
            store.walSql += insert;
        else
            store.rows.push_back(insert);
    }
    return StoreDatabase(store);
}

bool PhotosFiles(const std::vector<PhotoAsset>& assets, std::vector<BackupFile>& files, PhotoLayout layout,
                 std::string* error) {
    return AppDatabaseFiles(PhotosDatabase(assets, layout), files, error);
}

}  // namespace backupgen
