// The operations of this device that draw full-screen passes. Until they are built these passes draw
// nothing; the product renders through the headless device meanwhile.

#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"

void GSDeviceMTL::DoMerge(GSTexture*[3], GSVector4*, GSTexture*, GSVector4*, const GSRegPMODE&, const GSRegEXTBUF&, u32, Filter) {}
void GSDeviceMTL::DoInterlace(GSTexture*, const GSVector4&, GSTexture*, const GSVector4&, ShaderInterlace, Filter, const InterlaceConstantBuffer&) {}
void GSDeviceMTL::DoFXAA(GSTexture*, GSTexture*) {}
void GSDeviceMTL::DoShadeBoost(GSTexture*, GSTexture*, const float[4]) {}

bool GSDeviceMTL::DoCAS(GSTexture*, GSTexture*, bool, const std::array<u32, 12>&)
{
	return false;
}

void GSDeviceMTL::DoStretchRect(GSTexture*, const GSVector4&, GSTexture*, const GSVector4&, ShaderConvertSelector, Filter) {}
void GSDeviceMTL::PresentRect(GSTexture*, const GSVector4&, GSTexture*, const GSVector4&, PresentShader, float, Filter) {}
void GSDeviceMTL::UpdateCLUTTexture(GSTexture*, float, u32, u32, GSTexture*, u32, u32) {}
void GSDeviceMTL::ConvertToIndexedTexture(GSTexture*, float, u32, u32, u32, u32, GSTexture*, u32, u32) {}
void GSDeviceMTL::FilteredDownsampleTexture(GSTexture*, GSTexture*, u32, const GSVector2i&, const GSVector4&) {}
