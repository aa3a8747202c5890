// The scratchpad fast-path switch, read once when the program starts: on unless JXO_GATE4_SPR_FAST
// begins with the digit 0.
#include "ps2_memory_access.h"

#include "runtime/switches/ps2_env.h"

#include <cstdlib>

namespace {

bool sprFastFromEnvironment() { return jxo::env::onUnlessStartsWithZero("JXO_GATE4_SPR_FAST"); }

} // namespace

bool g_jxoSprFastV1 = sprFastFromEnvironment();
