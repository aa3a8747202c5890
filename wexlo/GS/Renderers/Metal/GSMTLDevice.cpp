// The GPU feature probe and the choice of the packaged shader library.

#include "wexlo/GS/Renderers/Metal/GSMTLDevice.h"

#include "common/Console.h"
#include "common/Path.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/GSConfig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

// Looks the entry points up by name on the first call and keeps them for the life of the process;
// C++ makes that first call thread-safe. A symbol that is not found stays null, so users test the
// pointers first.
const GSMTL::ObjCRuntime& GSMTL::GetObjCRuntime()
{
	static const ObjCRuntime rt = []
	{
		ObjCRuntime r;
		r.retain = reinterpret_cast<objc_object* (*)(objc_object*)>(::dlsym(RTLD_DEFAULT, "objc_retain"));
		r.release = reinterpret_cast<void (*)(objc_object*)>(::dlsym(RTLD_DEFAULT, "objc_release"));
		r.pool_push = reinterpret_cast<void* (*)()>(::dlsym(RTLD_DEFAULT, "objc_autoreleasePoolPush"));
		r.pool_pop = reinterpret_cast<void (*)(void*)>(::dlsym(RTLD_DEFAULT, "objc_autoreleasePoolPop"));
		// Push and pop are kept as a pair, since a pool opened without a way to close it would
		// leak. Testing one of them is then enough.
		if (!r.pool_push || !r.pool_pop)
			r.pool_push = nullptr, r.pool_pop = nullptr;
		r.get_class = reinterpret_cast<objc_class* (*)(const char*)>(::dlsym(RTLD_DEFAULT, "objc_getClass"));
		r.register_name = reinterpret_cast<const objc_selector* (*)(const char*)>(::dlsym(RTLD_DEFAULT, "sel_registerName"));
		r.msg_send = ::dlsym(RTLD_DEFAULT, "objc_msgSend");
		// A message needs a class and a selector, so msg_send is dropped when either lookup is
		// absent, and it alone tells whether sending works.
		if (!r.get_class || !r.register_name)
			r.msg_send = nullptr;
		r.dispatch_sync_f = reinterpret_cast<void (*)(void*, void*, void (*)(void*))>(::dlsym(RTLD_DEFAULT, "dispatch_sync_f"));
		r.main_queue = reinterpret_cast<void* (*)()>(::dlsym(RTLD_DEFAULT, "dispatch_get_main_queue"));
		return r;
	}();
	return rt;
}

// Returns after fn has finished on either path, so context may point to the caller's stack.
// Without the dispatch functions, fn runs on the calling thread, whichever that is.
void GSMTL::RunOnMainThread(void (*fn)(void*), void* context)
{
	const ObjCRuntime& rt = GetObjCRuntime();
	const bool main = SendClass<signed char>("NSThread", "isMainThread") != 0;
	// A synchronous dispatch to the main queue from the main thread would wait for itself, so that
	// case calls fn directly.
	if (main || !rt.dispatch_sync_f || !rt.main_queue)
		fn(context);
	else
		rt.dispatch_sync_f(rt.main_queue(), context, fn);
}

namespace
{
	// A switch of the form the GPU overrides use: on exactly when its first character is 1, y or Y.
	bool SwitchValue(const char* value)
	{
		// Null, an empty string and words such as "no" or "true" all give off, since nothing but
		// the first character is looked at.
		return value && (value[0] == '1' || value[0] == 'y' || value[0] == 'Y');
	}

	// Draws one triangle with "fbfetch_test" over a texel holding FBFETCH_STORED and reads it back;
	// 0 when the test could not be set up.
	u32 RunFramebufferFetchTest(MTLDevice* dev, MTLLibrary* lib)
	{
		MRCAutoreleasePool pool;
		MRCOwned<MTLFunction*> vs = MRCTransfer(lib->newFunctionWithName("fs_triangle"));
		MRCOwned<MTLFunction*> fs = MRCTransfer(lib->newFunctionWithName("fbfetch_test"));
		if (!vs || !fs)
			return 0;
		MRCOwned<MTLRenderPipelineDescriptor*> desc = MRCTransfer(new MTLRenderPipelineDescriptor);
		desc->setVertexFunction(vs);
		desc->setFragmentFunction(fs);
		desc->colorAttachments()[0]->setPixelFormat(MTLPixelFormatRGBA8Unorm);
		MRCOwned<MTLRenderPipelineState*> pipe = MRCTransfer(dev->newRenderPipelineStateWithDescriptor(desc));
		if (!pipe)
			return 0;
		// The same four bytes carry the texel up and later receive the result. Shared storage lets
		// the CPU reach them on both sides of the GPU work.
		MRCOwned<MTLBuffer*> buf = MRCTransfer(dev->newBufferWithLength(4, MTLResourceStorageModeShared));
		MTLTextureDescriptor* tdesc =
			MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormatRGBA8Unorm, 1, 1, false);
		tdesc->setUsage(MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead);
		MRCOwned<MTLTexture*> tex = MRCTransfer(dev->newTextureWithDescriptor(tdesc));
		MRCOwned<MTLCommandQueue*> queue = MRCTransfer(dev->newCommandQueue());
		if (!buf || !tex || !queue)
			return 0;
		const u32 stored = GSMTLDevice::FBFETCH_STORED;
		std::memcpy(buf->contents(), &stored, 4);
		MTLCommandBuffer* cmdbuf = queue->commandBuffer();
		MTLBlitCommandEncoder* up = cmdbuf->blitCommandEncoder();
		up->copyFromBuffer(buf, 0, 4, 4, MTLSizeMake(1, 1, 1), tex, 0, 0, MTLOriginMake(0, 0, 0));
		up->endEncoding();
		MTLRenderPassDescriptor* rdesc = MTLRenderPassDescriptor::renderPassDescriptor();
		rdesc->colorAttachments()[0]->setTexture(tex);
		// The stored texel must be loaded, as it is the value the fragment function is meant to
		// fetch. With any other load action the answer would say nothing about framebuffer fetch.
		rdesc->colorAttachments()[0]->setLoadAction(MTLLoadActionLoad);
		rdesc->colorAttachments()[0]->setStoreAction(MTLStoreActionStore);
		MTLRenderCommandEncoder* enc = cmdbuf->renderCommandEncoderWithDescriptor(rdesc);
		enc->setRenderPipelineState(pipe);
		enc->drawPrimitives(MTLPrimitiveTypeTriangle, 0, 3);
		enc->endEncoding();
		MTLBlitCommandEncoder* down = cmdbuf->blitCommandEncoder();
		down->copyFromTexture(tex, 0, 0, MTLOriginMake(0, 0, 0), MTLSizeMake(1, 1, 1), buf, 0, 4, 4);
		down->endEncoding();
		cmdbuf->commit();
		// The copy back is finished only once the command buffer has completed; reading the buffer
		// earlier could return the value that was uploaded.
		cmdbuf->waitUntilCompleted();
		u32 result;
		std::memcpy(&result, buf->contents(), 4);
		return result;
	}
} // namespace

const char* to_string(GSMTLDevice::MetalVersion version)
{
	switch (version)
	{
		case GSMTLDevice::MetalVersion::Metal21: return "Metal 2.1";
		case GSMTLDevice::MetalVersion::Metal22: return "Metal 2.2";
		case GSMTLDevice::MetalVersion::Metal23: return "Metal 2.3";
		default: return "Metal 2.0";
	}
}

// Builds the file name from the bare library name, "Metal23" becoming "Metal23.metallib". A
// library that cannot be opened comes back as null without a message, which lets the constructor
// try the next name.
MRCOwned<MTLLibrary*> loadMainLibrary(MTLDevice* dev, std::string_view name)
{
	const std::string path = EmuFolders::GetOverridableResourcePath(std::string(name) + ".metallib");
	MRCOwned<MTLLibrary*> lib = MRCTransfer(dev->newLibraryWithFile(path));
	if (lib)
	{
		std::fprintf(stderr, "JXO: selected packaged Metal library %s\n", path.c_str());
		std::fflush(stderr);
	}
	return lib;
}

u32 GSMTLDevice::GetMaxTextureSize(MTLDevice* dev)
{
	// The checks run from the newest family down. A device of family Apple10 supports Apple3 too,
	// so the reverse order would stop at 16384.
	if (dev->supportsFamily(MTLGPUFamilyApple10))
		return 32768;
	if (dev->supportsFamily(MTLGPUFamilyApple3) || dev->supportsFeatureSet(MTLFeatureSet_macOS_GPUFamily1_v1))
		return 16384;
	return 8192;
}

// Adjusts the probed features in three steps whose order matters: vendor defaults, then the user's
// framebuffer fetch setting, then the environment variables, which win over the vendor defaults.
// The system is reached through the inputs, so the rules can run with made-up values; a missing
// getenv counts as no variable set.
void GSMTLDevice::ApplyVendorRules(Features& f, const VendorInputs& in)
{
	const auto env = [&in](const char* name) -> const char* { return in.getenv ? in.getenv(name) : nullptr; };
	const bool intel = in.name.find("Intel") != std::string_view::npos;
	const bool amd = in.name.find("AMD") != std::string_view::npos;
	if (intel)
	{
		if (!f.framebuffer_fetch && in.version > MetalVersion::Metal22)
		{
			// The drawing test is run only here, when the family check found no fetch and the
			// library is of version 2.3. A missing test counts as 0 and ends in the last branch.
			const u32 value = in.fbfetch_test ? in.fbfetch_test() : 0;
			if (value == FBFETCH_DOUBLED)
			{
				f.framebuffer_fetch = true;
				f.primitive_id = false;
			}
			else if (value == FBFETCH_STORED)
			{
				f.primitive_id = false;
			}
			else
			{
				f.depth_feedback = true;
			}
		}
	}
	else if (amd)
	{
		if (in.macos13_or_later && in.supports_metal3)
			f.depth_feedback = true;
		f.rov_with_rt = true;
	}
	else if (in.name.find("NVIDIA") != std::string_view::npos)
	{
		f.depth_feedback = true;
	}
	else if (in.name.find("Apple") != std::string_view::npos)
	{
		f.shader_depth_workaround = true;
	}
	else
	{
		Console.Warning("Unrecognized GPU vendor %.*s", static_cast<int>(in.name.size()), in.name.data());
	}

	// Placed after the vendor rules so that it also switches off a fetch that the Intel test has
	// just turned on.
	if (f.framebuffer_fetch && in.disable_framebuffer_fetch)
	{
		Console.Warning("Framebuffer fetch was found but is disabled. This will reduce performance.");
		f.framebuffer_fetch = false;
	}

	// A variable that is set replaces the default in both directions, so "0" turns the feature off
	// even on AMD. The Intel model must match the full name, not a part of it.
	if (const char* v = env("MTL_SLOW_COLOR_COMPRESSION"))
		f.slow_color_compression = SwitchValue(v);
	else
		f.slow_color_compression = amd || in.name == "Intel HD Graphics 4000";

	if (const char* v = env("MTL_ROV_WITH_RT"))
		f.rov_with_rt = SwitchValue(v);
	if (const char* v = env("MTL_SHADER_DEPTH_WORKAROUND"))
		f.shader_depth_workaround = SwitchValue(v);
}

// Chooses the library first, because the Metal version is read from marker functions inside it and
// several features depend on that version. A null device leaves at once, with no library loaded
// and the device member not assigned.
GSMTLDevice::GSMTLDevice(MRCOwned<MTLDevice*> dev)
{
	if (!dev)
		return;

	// Newest first, and the first library that opens is kept. If none does, the version stays at
	// Metal20 and the function lookups below find nothing.
	for (const char* name : {"Metal23", "Metal22", "Metal21", "default"})
	{
		library = loadMainLibrary(dev, name);
		if (library)
			break;
	}

	features.bits = 0;
	metal_version = MetalVersion::Metal20;
	max_texture_size = 0;

	if (const char* v = std::getenv("MTL_UNIFIED_MEMORY"))
		features.unified_memory = SwitchValue(v);
	else
		features.unified_memory = dev->hasUnifiedMemory();

	features.texture_swizzle = dev->supportsFamily(MTLGPUFamilyMac2) || dev->supportsFamily(MTLGPUFamilyApple1);
	features.framebuffer_fetch = dev->supportsFamily(MTLGPUFamilyApple1);
	features.memoryless_textures = dev->supportsFamily(MTLGPUFamilyApple1);
	features.half_precision = features.texture_swizzle;

	const auto has_function = [this](const char* name)
	{
		if (!library)
			return false;
		MRCOwned<MTLFunction*> fn = MRCTransfer(library->newFunctionWithName(name));
		return static_cast<bool>(fn);
	};
	if (has_function("metal_version_23"))
	{
		metal_version = MetalVersion::Metal23;
		features.primitive_id = true;
	}
	else if (has_function("metal_version_22"))
		metal_version = MetalVersion::Metal22;
	else if (has_function("metal_version_21"))
		metal_version = MetalVersion::Metal21;
	// Fetch needs support from the GPU and from a library of version 2.3, so it is taken back when
	// the hardware has it but the library is older.
	if (metal_version < MetalVersion::Metal23 && features.framebuffer_fetch)
	{
		Console.Warning(
			"Metal: GPU supports framebuffer fetch but shader lib does not!  Get an updated shader lib for better performance!");
		features.framebuffer_fetch = false;
	}
	features.primitive_id = metal_version >= MetalVersion::Metal22;

	// The version alone does not prove that primitive ids work, so a small pipeline that uses them
	// is built. The library cannot be null here, as a version this high comes from a marker found
	// in it.
	if (metal_version >= MetalVersion::Metal22)
	{
		MRCAutoreleasePool pool;
		MRCOwned<MTLFunction*> vs = MRCTransfer(library->newFunctionWithName("fs_triangle"));
		MRCOwned<MTLFunction*> fs = MRCTransfer(library->newFunctionWithName("primid_test"));
		bool ok = vs && fs;
		if (ok)
		{
			MRCOwned<MTLRenderPipelineDescriptor*> desc = MRCTransfer(new MTLRenderPipelineDescriptor);
			desc->setVertexFunction(vs);
			desc->setFragmentFunction(fs);
			desc->colorAttachments()[0]->setPixelFormat(MTLPixelFormatR8Uint);
			NSError* err = nullptr;
			MRCOwned<MTLRenderPipelineState*> pipe = MRCTransfer(dev->newRenderPipelineStateWithDescriptor(desc, &err));
			ok = pipe && !err;
		}
		if (!ok)
			features.primitive_id = false;
	}

	features.depth_feedback = false;
	features.rov = dev->areRasterOrderGroupsSupported();
	// True for devices below tier 2 of read-write textures, including those with no such support.
	features.rov_r32_reinterpret = dev->readWriteTextureSupport() < MTLReadWriteTextureTier2;

	VendorInputs in;
	in.name = dev->name();
	in.version = metal_version;
	in.supports_metal3 = dev->supportsFamily(MTLGPUFamilyMetal3);
	// The stand-in answers for a system of version 13 or later.
	in.macos13_or_later = true;
	in.disable_framebuffer_fetch = GSConfig.DisableFramebufferFetch;
	MTLDevice* raw = dev;
	MTLLibrary* lib = library;
	// The test is passed as a function, so its GPU work happens only if the rules ask for it. The
	// raw pointers are enough because dev and library outlive the call to ApplyVendorRules.
	in.fbfetch_test = [raw, lib]() -> u32 { return lib ? RunFramebufferFetchTest(raw, lib) : 0; };
	in.getenv = [](const char* name) -> const char* { return std::getenv(name); };
	ApplyVendorRules(features, in);

	max_texture_size = GetMaxTextureSize(dev);
	// The move comes last because it empties dev, which the size query just above still needs.
	device = std::move(dev);
}
