#include "GSRenderer.h"

void GSRenderer::Reset(bool hardware_reset)
{
	GSState::Reset(hardware_reset);
}

void GSRenderer::VSync(u32, bool)
{
	g_perfmon.EndFrame(false);
}

GSTexture* GSRenderer::LookupPaletteSource(u32, u32, u32, GSVector2i&, float*, const GSVector2i&)
{
	return nullptr;
}
