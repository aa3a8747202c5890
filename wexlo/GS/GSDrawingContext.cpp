#include "GSDrawingContext.h"

#include <cstddef>
#include <cstring>

void GSDrawingContext::Reset()
{
	// The registers are the leading members, up to the derived values.
	std::memset(static_cast<void*>(this), 0, offsetof(GSDrawingContext, pixel_scissor));
}

void GSDrawingContext::UpdateScissor()
{
	pixel_scissor = GSVector4i(static_cast<int>(SCISSOR.SCAX0), static_cast<int>(SCISSOR.SCAY0),
		static_cast<int>(SCISSOR.SCAX1) + 1, static_cast<int>(SCISSOR.SCAY1) + 1);
	subpixel_scissor = GSVector4i(static_cast<int>(SCISSOR.SCAX0) * 16 - 8, static_cast<int>(SCISSOR.SCAY0) * 16 - 8,
		static_cast<int>(SCISSOR.SCAX1) * 16 + 8, static_cast<int>(SCISSOR.SCAY1) * 16 + 8);
	xy_offset = GSVector4i(static_cast<int>(XYOFFSET.OFX), static_cast<int>(XYOFFSET.OFY),
		static_cast<int>(XYOFFSET.OFX), static_cast<int>(XYOFFSET.OFY));
}

void GSDrawingEnvironment::Reset()
{
	std::memset(static_cast<void*>(this), 0, offsetof(GSDrawingEnvironment, CTXT));
	CTXT[0].Reset();
	CTXT[1].Reset();
}
