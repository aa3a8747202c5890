// The host's floating-point control word for a unit's setting (an arm64 control-register image):
// the vector units and the EE thread load theirs through this one conversion.
#include "wexlo/emu/EE/VU.h"

#include "platform/fp_control.h"
#include "wexlo/config/Config.h"

u64 VUFpControlWord(const FPControlRegister& reg)
{
	using namespace jxo::platform;
	// The image's rounding field numbers the directed modes the other way round; fpWithRounding
	// takes them in the image's numbering. Flush to zero also reads denormal inputs as zero.
	FpControlWord word = fpWithRounding(kFpControlDefault, static_cast<FpRounding>(reg.GetRoundMode()));
	if (reg.GetFlushToZero())
		word |= kFpFlushToZero | kFpDenormalsAreZero;
	return word;
}
