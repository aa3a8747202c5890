// The scratchpad fast-path switch, read once when the program starts: on unless JXO_GATE4_SPR_FAST
// begins with the digit 0.
#include "ps2_memory_access.h"

#include <cstdlib>

namespace {

bool sprFastFromEnvironment()
{
    const char* value = std::getenv("JXO_GATE4_SPR_FAST");
    return !(value && value[0] == '0');
}

} // namespace

bool g_jxoSprFastV1 = sprFastFromEnvironment();
