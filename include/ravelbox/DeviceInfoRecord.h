// The device-information record that IDevice::GetDeviceInfo delivers as a char pointer. The device
// owns it until its Release; the host reads it field by field with this exact layout.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kDeviceInfoTextCount = 25;
constexpr int kDeviceInfoTextSize = 260;
constexpr int kDeviceInfoTextMax = 256;    // longer host texts are cut; the tail stays zero
constexpr int kDeviceInfoTextA = 0;        // IBaseDevice::GetDeviceTextA
constexpr int kDeviceInfoTextB = 5;        // IBaseDevice::GetDeviceTextB
constexpr int kDeviceInfoProductVersion = 8;

struct DeviceInfoRecord {
    char texts[kDeviceInfoTextCount][kDeviceInfoTextSize];  // unused texts stay zero
    int64_t values64[3];
    int32_t value32;
    char textC[kDeviceInfoTextSize];                        // IBaseDevice::GetDeviceTextC
    int32_t values32[2];
};

// Natural alignment: the 64-bit values start on their own alignment (8 bytes on x86-64, where the
// record is 6800 bytes long).
struct DeviceInfoAlignProbe {
    char c;
    int64_t value;
};
constexpr size_t kDeviceInfoValueAlign = offsetof(DeviceInfoAlignProbe, value);  // as a member, not alone
constexpr size_t kDeviceInfoValuesOffset = (kDeviceInfoTextCount * kDeviceInfoTextSize + kDeviceInfoValueAlign - 1) /
                                           kDeviceInfoValueAlign * kDeviceInfoValueAlign;
static_assert(offsetof(DeviceInfoRecord, texts) == 0, "texts open the record");
static_assert(offsetof(DeviceInfoRecord, values64) == kDeviceInfoValuesOffset, "64-bit values naturally aligned");
static_assert(offsetof(DeviceInfoRecord, value32) == kDeviceInfoValuesOffset + 24, "32-bit value after them");
static_assert(offsetof(DeviceInfoRecord, textC) == kDeviceInfoValuesOffset + 28, "separate text after it");
static_assert(offsetof(DeviceInfoRecord, values32) == kDeviceInfoValuesOffset + 288, "two 32-bit values last");
#if defined(__x86_64__) || defined(_M_X64)
static_assert(kDeviceInfoValuesOffset == 6504 && sizeof(DeviceInfoRecord) == 6800, "the x86-64 layout hosts rely on");
#endif
