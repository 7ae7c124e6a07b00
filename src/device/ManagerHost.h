// The managers' one window on the device: what they read from its host when they are made (the first
// backup root, the iOS major), the backup's file index (its lists and lookups), the device's worker and
// mask of managers made. A category manager includes this header, never the device or the index
// itself; the frame they share is in device/ManagerFrame.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/MbdbRecord.h"

class IDevice;
class IBaseDevice;
class CTaskWorker;

// ---- Origin -----------------------------------------------------------------------------------------

// The device's host, or null (no device, or the device delivers none).
IBaseDevice* HostOfDevice(IDevice* device);

// The backup folder, with "\zelmora" appended when the host reports the backup as encrypted.
std::wstring FirstBackupRoot(IBaseDevice* host);

// The number before the first "." of a product version; 9 for an empty text or one without ".".
int IosMajorFromVersion(const std::string& version);

// The constructors' common reading: with a host, its first backup root is appended to roots and,
// when iosMajor is given, the major version comes from the host's product version text; without a
// host no root is added and, without a device, the version argument gives the major version.
void ReadManagerOrigin(IDevice* device, const std::string& versionArgument, std::vector<std::wstring>& roots,
                       int* iosMajor);

// ---- The backup's file index ------------------------------------------------------------------------

// The index's lists, in index order.
enum class IndexList { All, Wechat, Thumbnails, WechatSessions, WechatGroupPictures, Kik };

// The list of the device's index; null when the device has no index (no device, no host, unreadable).
// The records stay the index's for the device's life.
const std::vector<MbdbRecord*>* IndexRecords(IDevice* device, IndexList list);

// Whether the index keeps its files in two-character sub-folders (iOS 10 on); false without an index.
bool IndexUsesSubfolders(IDevice* device);

// A record's file below a backup root, as the index places it; empty without an index.
std::wstring IndexRecordPath(IDevice* device, const std::wstring& root, const MbdbRecord& record);

// The index's lookups (full paths inside the backup folder; empty when nothing matches or there is no
// index): by a text the relative path contains; a thumbnail by name; a WhatsApp profile picture by the
// text before "@" of its JID; in the Kik list; in the WeChat list.
std::wstring FindFileByRelativePath(IDevice* device, const std::string& text);
std::wstring FindThumbnailFile(IDevice* device, const std::string& name);
std::wstring FindWhatsAppProfileFile(IDevice* device, const std::string& name);
std::wstring FindKikFile(IDevice* device, std::string text);
std::wstring FindWechatFile(IDevice* device, const std::string& text, bool thumbnail, const std::string& secondText);

// The file id of a domain and relative path: the 40 lower-case hex digits of SHA-1(domain "-" path), as
// every index generation names its files (defined with the index, in MbdbParser.cpp).
std::string GetBackupFileHash(std::string domain, std::string relativePath);

// The log of a database that the backup indexes as a file of its own (domain, relative path + "-wal"):
// its full path through the device's file index, or empty when the index lists none.
std::string FindIndexedLog(IDevice* device, const std::string& domain, const std::string& relativePath);

// ---- Device state -------------------------------------------------------------------------------------

// The device's worker, or null when it has none (or there is no device).
CTaskWorker* DeviceWorker(IDevice* device);
// The device's worker, made now when it has none; the device owns it. Null without a device.
CTaskWorker* DeviceWorkerMadeOnce(IDevice* device);
// The device's mask of managers made, read now; 0 without a device.
uint32_t ManagersMade(IDevice* device);
