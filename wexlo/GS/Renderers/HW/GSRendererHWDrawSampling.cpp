// Placeholder on this branch only, so that the configuration stage links while the texture sampling
// set-up is built beside it; the real file replaces this one when that work is merged in.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

void GSRendererHW::SetupTextureSampling(DrawDecisions&, DrawTargets&, std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter>&)
{
}
