// Moved to the shared test support.
#pragma once

#include "support/TestHost.h"
