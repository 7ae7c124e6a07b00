// The outcome of decrypting an encrypted backup, for a host that runs the load-data task itself and
// then wants to know whether the backup's decrypted copy is complete.
#pragma once

#include "ravelbox/RavelboxFactory.h"

class IDevice;

// True once a load-data task of this device decrypted the whole backup; false before, after a
// failed or stopped decryption, and when device is null or was not made by
// CRavelboxFactory::GetInstance.
RAVELBOX_API bool IsBackupDecrypted(IDevice* device);
