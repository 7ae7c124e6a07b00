// `ravelbox restore SOURCE_DIR DEST_DIR --kinds LIST [--source-kind KIND] [--hash-cache FILE] [--json]`:
// writes the selected kinds of data of one backup into another through the destination device's
// ModifyFiles, with a progress bar.
#pragma once

#include <cstdio>
#include <string>

// The restore kinds of a LIST such as "sms,contacts" or "8,0x10" (names: sms, contacts, whatsapp,
// wechat, notes, merge, full); false for an empty list or an unknown item, which goes to bad.
bool ParseRestoreKinds(const std::string& list, int& kinds, std::string* bad = nullptr);
// A source's backup kind: itunes, full, sms, contacts, whatsapp, wechat, notes or a number.
bool ParseBackupKind(const std::string& text, int& kind);
// What a ModifyFiles result means, for the report.
const char* RestoreResultMeaning(int result);
