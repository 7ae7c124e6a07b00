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

static_assert(offsetof(DeviceInfoRecord, texts) == 0, "texts open the record");
static_assert(offsetof(DeviceInfoRecord, values64) == 6504, "64-bit values on an 8-byte boundary");
static_assert(offsetof(DeviceInfoRecord, value32) == 6528, "32-bit value after the 64-bit ones");
static_assert(offsetof(DeviceInfoRecord, textC) == 6532, "separate text after the 32-bit value");
static_assert(offsetof(DeviceInfoRecord, values32) == 6792, "two 32-bit values close the record");
static_assert(sizeof(DeviceInfoRecord) == 6800, "record size hosts rely on");
