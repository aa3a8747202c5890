// The library's device and renderer makers.
#include "bridge/BridgeRenderers.h"

#include "wexlo/GS/GSFront.h"
#include "wexlo/GS/GSRendererNull.h"
#include "wexlo/GS/Renderers/Common/GSAdapterInfo.h"
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"
#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"
#include "wexlo/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"

namespace
{

	// Only VK gets the Vulkan device; the other kinds, including the null and software ones, fall
	// through to Metal.
	std::unique_ptr<GSDevice> MakeDevice(GSRendererType renderer)
	{
		if (renderer == GSRendererType::VK)
			return std::make_unique<GSDeviceVK>();
		return MakeGSDeviceMTL();
	}

	// The software kind is not handled here, because its maker is registered separately through
	// GSSetSoftwareRendererFactory; anything but Null becomes the hardware renderer.
	std::unique_ptr<GSRenderer> MakeRenderer(GSRendererType renderer)
	{
		if (renderer == GSRendererType::Null)
			return std::make_unique<GSRendererNull>();
		return std::make_unique<GSRendererHW>();
	}

} // namespace

void InstallBridgeRendererFactories()
{
	GSSetSoftwareRendererFactory(GSMakeRendererSW);
	GSSetFactories(MakeDevice, MakeRenderer);
	GSSetAdapterEnumerator(GSRendererType::Metal, GetMetalAdapterList);
	GSSetAdapterEnumerator(GSRendererType::VK, GSDeviceVK::GetAdapterInfo);
	// GSGetAdapterInfo is handed over as a function, so the interface can ask for the lists later.
	FullscreenUI::SetGraphicsAdapterSource(GSGetAdapterInfo);
}
