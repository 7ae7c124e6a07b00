// Seeds for vcard_fuzz: vCards of versions 3.0 and 4.0 with structured names, organisations, typed
// and grouped values, folded lines, escapes, and a card cut before its end.
#include <cstdio>
#include <string>
#include <vector>

#include "backupgen/BackupGen.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"v4", "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Smith;Ann;Lee;Dr;Jr\r\nFN:Dr Ann Lee Smith\\, Jr\r\n"
               "ORG:Acme;Research\r\nTITLE:Chem\r\n ist\r\nTEL;TYPE=\"cell,voice\";VALUE=uri:tel:+86 138 0000 0000\r\n"
               "EMAIL;TYPE=work:ann@example.com\r\nitem1.URL:https://example.com/ann\r\n"
               "item1.X-ABLabel:_$!<HomePage>!$_\r\nitem2.X-ABLabel:Gym\r\nitem2.TEL:+1 555 0109\r\nEND:VCARD\r\n"},
        {"v3", "BEGIN:VCARD\nVERSION:3.0\nN:;;;;\nORG:Harbor Books;\nTEL;TYPE=MAIN:+1 555 0100\n"
               "TEL;TYPE=HOME;TYPE=pref:+1 555 0101\nTEL;type=IPHONE:+1 555 0102\nEMAIL;TYPE=INTERNET:shop@example.com\n"
               "TEL;TYPE=X-SHOP:+1 555 0104\nEND:VCARD\nBEGIN:VCARD\nVERSION:3.0\nN:;Sam;;;\nEND:VCARD\n"},
        {"cut", "BEGIN:VCARD\nN:Wu;Mei;;;\nEND:VCARD\nBEGIN:VCARD\nN:Cut;Off;;;\nTEL:+1 555 0000\n"},
        {"escapes", "BEGIN:VCARD\nVERSION:3.0\nN:a\\;b;c\\nd;\\\\;;\nNOTE:line\\none\nADR;TYPE=home:;;1 Main St;Town;;;\n"
                    "BDAY:2000-01-01\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ\n =\nEND:VCARD\n"},
    };
    for (const auto& seed : seeds)
        if (!backupgen::WriteFileBytes(dir + "/" + seed.first, seed.second)) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), seed.first.c_str());
            return 1;
        }
    return 0;
}
