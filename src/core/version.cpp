#include "core/version.h"

namespace pellory {

// PELLORY_VERSION is given to this file alone, so a new version recompiles nothing else.
const char* const APP_VERSION = PELLORY_VERSION;

}  // namespace pellory
