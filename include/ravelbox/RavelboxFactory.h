// The library's one entry point: a new device for the host's backup on every call.
#pragma once

#if defined(__GNUC__)
#define RAVELBOX_API __attribute__((visibility("default")))
#else
#define RAVELBOX_API
#endif

class IDevice;
class IBaseDevice;

class RAVELBOX_API CRavelboxFactory {
public:
    // Null for a null host (or when no memory is left); otherwise a new device that the host frees
    // with IDevice::Release(host). With createWorker the device runs one worker thread for every
    // manager's wipe and delete tasks.
    static IDevice* GetInstance(IBaseDevice* host, bool createWorker);

private:
    CRavelboxFactory();
    CRavelboxFactory& operator=(const CRavelboxFactory& other);
};
