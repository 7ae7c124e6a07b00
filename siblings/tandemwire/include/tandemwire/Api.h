// Tandemwire's exported names: visible from the shared library, plain declarations for its callers.
#pragma once

#if defined(TANDEMWIRE_BUILDING_LIBRARY)
#define TANDEMWIRE_API __attribute__((visibility("default")))
#else
#define TANDEMWIRE_API
#endif
