// One Metal adapter as the device uses it: the device, its packaged shader library, and what its GPU
// can do (the probe), with the vendor rules and the environment overrides that correct what a GPU
// reports about itself.
#pragma once

#include "common/Types.h"
#include "wexlo/GS/Renderers/Metal/MRCOwned.h"

#include <functional>
#include <string>
#include <string_view>

struct GSMTLDevice
{
	enum class MetalVersion : u8
	{
		Metal20 = 0,
		Metal21 = 1,
		Metal22 = 2,
		Metal23 = 3,
	};

	union Features
	{
		struct
		{
			u16 unified_memory : 1;
			u16 texture_swizzle : 1;
			u16 framebuffer_fetch : 1;
			u16 primitive_id : 1;
			u16 slow_color_compression : 1;
			u16 half_precision : 1;
			u16 memoryless_textures : 1;
			u16 depth_feedback : 1;
			u16 rov : 1;
			u16 rov_with_rt : 1;
			u16 rov_r32_reinterpret : 1;
			u16 shader_depth_workaround : 1;
			u16 : 4;
		};
		u16 bits;
	};
	static_assert(sizeof(Features) == 2);

	MRCOwned<MTLDevice*> device;
	MRCOwned<MTLLibrary*> library;
	Features features{};
	MetalVersion metal_version = MetalVersion::Metal20;
	u32 max_texture_size = 0;

	GSMTLDevice() = default;
	// Probes the device and keeps it; an empty reference leaves everything empty.
	explicit GSMTLDevice(MRCOwned<MTLDevice*> dev);

	bool IsOk() const { return device && library; }

	static u32 GetMaxTextureSize(MTLDevice* dev);

	// What the name, shader version, family answers and environment change in the features (the
	// vendor rules, the framebuffer-fetch option and the environment overrides), apart from the device
	// itself so that any name can be tried. `fbfetch_test` runs the framebuffer-fetch test on the GPU
	// and returns its read-back value (0 when the test could not run).
	struct VendorInputs
	{
		std::string_view name;
		MetalVersion version = MetalVersion::Metal20;
		bool supports_metal3 = false;
		bool macos13_or_later = true;
		bool disable_framebuffer_fetch = false;
		std::function<u32()> fbfetch_test;
		std::function<const char*(const char*)> getenv;
	};
	static void ApplyVendorRules(Features& features, const VendorInputs& in);

	// The value a framebuffer-fetch test reads back when the shader doubled the stored one, and when it
	// left it unchanged.
	static constexpr u32 FBFETCH_STORED = 0x11223344u;
	static constexpr u32 FBFETCH_DOUBLED = 0x22446688u;
};

const char* to_string(GSMTLDevice::MetalVersion version);

// The packaged shader library "<name>.metallib" from the resources folder (a user's copy wins), or
// null; says on standard error which one was selected.
MRCOwned<MTLLibrary*> loadMainLibrary(MTLDevice* dev, std::string_view name);
