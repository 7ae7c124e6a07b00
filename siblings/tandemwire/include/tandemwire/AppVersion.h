// Tandemwire: the version of an application installed on the device whose backup a host describes.
// The host hands the library a TandemwireAppContext (through IBaseDevice::GetAppContext); the
// library passes it on here unchanged.
#pragma once

#include <cstddef>
#include <string>

#include "tandemwire/Api.h"

// What the host's handle names: the backup folder whose Info.plist lists the installed applications.
struct TandemwireAppContext {
    std::wstring backupFolder;  // "\" or "/" between folders
};

constexpr int kTandemwireAppWhatsApp = 2;
constexpr size_t kTandemwireVersionSize = 64;  // 63 characters and the terminating zero

// Writes the version text of the application of `appKind` (2: WhatsApp) into `buffer` (64 bytes):
// Info.plist "Applications" -> the bundle id -> "iTunesMetadata" (a property list in data) ->
// "bundleShortVersionString", cut to 63 characters and terminated. Leaves the buffer untouched when
// the handle, the kind or any step is missing.
TANDEMWIRE_API void GetAppVersion(void* handle, int appKind, char* buffer);
