// The host's view of the device's decrypted flag (see ravelbox/Decryption.h).
#include "ravelbox/Decryption.h"

#include "device/Ravelbox.h"

bool IsBackupDecrypted(IDevice* device) {
    CRavelbox* ravelbox = dynamic_cast<CRavelbox*>(device);
    return ravelbox && ravelbox->IsDecrypted();
}
