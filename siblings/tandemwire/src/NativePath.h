// Paths as the library passes them (wide, "\" or "/" between folders) in the native UTF-8 form.
#pragma once

#include "../../common/NativePath.h"

namespace tandemwire {

using siblings::NativePath;

}  // namespace tandemwire
