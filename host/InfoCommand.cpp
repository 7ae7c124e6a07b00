// `ravelbox info BACKUP_DIR [--json]`: the device-information record of a backup folder, read through
// the device's connect task the way any host reads it.
#include "Command.h"
#include "ConsoleCallback.h"
#include "OpenedBackup.h"
#include "Printers.h"
#include "ravelbox/Ravelbox.h"

namespace {

// Opens the backup, runs the device's connect task to its end, then asks the device for its
// information record and prints it as aligned text or one JSON object. The device texts come from
// that record, while the iOS major, the encryption flag and the folder come from the host, which
// read them when it was opened. A folder that does not open or a device without a record ends the
// command with kExitBad.
int RunInfo(Invocation& call) {
    const std::string& folder = call.operands[0];
    OpenedBackup opened;
    if (!OpenBackup(folder, opened, call.err)) return kExitBad;
    ConsoleCallback progress(call.err);
    // The task reports to progress, which is declared first and so outlives it. A null task is
    // skipped without a message, and whether the information is there is decided by GetDeviceInfo
    // below.
    if (ITask* connect = opened.device->CreateBackupConnectTask(&progress)) {
        connect->Dowork();
        delete connect;
    }
    char* raw = nullptr;
    // Both the return value and the pointer are checked, since the record is read through raw
    // right after.
    if (opened.device->GetDeviceInfo(&raw) != 1 || !raw) {
        std::fprintf(call.err, "ravelbox: no device information: %s\n", folder.c_str());
        return kExitBad;
    }
    // The record is viewed in place, not copied, so its texts are good only as long as the memory
    // behind raw.
    const DeviceInfoRecord* info = reinterpret_cast<const DeviceInfoRecord*>(raw);
    const FolderHost* host = opened.host;
    FILE* out = call.out;
    if (call.Flag("--json")) {
        PrintJsonLine(out, JsonObject()
                               .Text("device_name", info->texts[kDeviceInfoTextA])
                               .Text("product_type", info->texts[kDeviceInfoTextB])
                               .Text("product_version", info->texts[kDeviceInfoProductVersion])
                               .Text("serial_number", info->textC)
                               .Int("ios_major", host->iosMajor)
                               .Bool("encrypted", host->encrypted)
                               .Text("backup_path", host->folder));
    } else {
        std::fprintf(out, "Device name:      %s\n", info->texts[kDeviceInfoTextA]);
        std::fprintf(out, "Product type:     %s\n", info->texts[kDeviceInfoTextB]);
        std::fprintf(out, "Product version:  %s\n", info->texts[kDeviceInfoProductVersion]);
        std::fprintf(out, "Serial number:    %s\n", info->textC);
        std::fprintf(out, "iOS major:        %d\n", host->iosMajor);
        std::fprintf(out, "Encrypted:        %s\n", host->encrypted ? "yes" : "no");
        std::fprintf(out, "Backup folder:    %s\n", host->folder.c_str());
    }
    return kExitDone;
}

}  // namespace

// RunInfo returns just the two codes listed here; a new exit path needs its own entry.
extern const Command kInfoCommand = {
    "info",
    "print the device information of a backup",
    "BACKUP_DIR [--json]",
    {{"--json", "one JSON object: \"device_name\", \"product_type\", \"product_version\", \"serial_number\", "
                "\"ios_major\", \"encrypted\", \"backup_path\""}},
    {{kExitDone, "printed"},
     {kExitBad, "bad arguments, no such folder, not a backup folder, an unreadable Info.plist or Manifest.plist"}},
    "info ~/Backups/00008030-001A2B3C4D5E6F70 --json",
    "none; the backup is only read",
    &RunInfo,
};
