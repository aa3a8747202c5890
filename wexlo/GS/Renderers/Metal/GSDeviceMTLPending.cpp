// The operations of this device that draw, upload, read back and present. Until they are built the
// device makes no textures (so no renderer can draw through it) and skips every frame; the product
// renders through the headless device meanwhile.

#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"

GSDevice::PresentResult GSDeviceMTL::BeginPresent(bool)
{
	return PresentResult::FrameSkipped;
}

void GSDeviceMTL::EndPresent() {}

bool GSDeviceMTL::SetGPUTimingEnabled(bool enabled)
{
	return !enabled;
}

float GSDeviceMTL::GetAndResetAccumulatedGPUTime()
{
	return 0.0f;
}

bool GSDeviceMTL::SetGPUPipelineStatisticsEnabled(bool)
{
	return false;
}

void GSDeviceMTL::GetAndResetAccumulatedGPUPipelineStatistics() {}
void GSDeviceMTL::PushDebugGroup(const char*, ...) {}
void GSDeviceMTL::PopDebugGroup() {}
void GSDeviceMTL::InsertDebugMessage(DebugMessageCategory, const char*, ...) {}

GSTexture* GSDeviceMTL::CreateSurface(TextureUsage, int, int, int, GSTexture::Format)
{
	return nullptr;
}

std::unique_ptr<GSDownloadTexture> GSDeviceMTL::CreateDownloadTexture(u32, u32, GSTexture::Format)
{
	return nullptr;
}

void GSDeviceMTL::CopyRect(GSTexture*, GSTexture*, const GSVector4i&, u32, u32) {}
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
void GSDeviceMTL::RenderHW(GSHWDrawConfig&) {}
