// The keybag members of both decryptors: the password test and the unwrapping of file keys. They
// live apart from DecrptiTunes.cpp so the keybag and crypto work can replace this file on its own.
// Until then no keybag is ever unlocked: every password is refused and no file key unwraps.
#include "device/DecrptiTunes.h"

int CDecrptiTunes::VerifyPassword(std::string) { return -1; }

int CDecrptiTunes::unwrapKeyForClass(int, std::string, unsigned char*) { return -1; }

int CDecrptiTunes::unwrapCurve25519(int, std::string, unsigned char*) { return -1; }

int CDecrptiTunesIOS10::VerifyPassword(std::string) { return -1; }

int CDecrptiTunesIOS10::unwrapKeyForClass(int, std::string, unsigned char*) { return -1; }

int CDecrptiTunesIOS10::unwrapCurve25519(int, std::string, unsigned char*) { return -1; }
