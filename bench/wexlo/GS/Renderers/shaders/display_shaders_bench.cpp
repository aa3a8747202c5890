// Milliseconds per frame of the display-side shader functions on the Metal stand-in at 1280 x 896:
// each function as one pass (commit and wait per frame), the chain merge + weave + present copy in
// one command buffer as a field does it, and FXAA, shade boost, sharpening and an ImGui overlay to
// set against that chain.
#include "platform/metal/Metal.h"
#include "platform/objc/dispatch.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

	// Size of every render target here. Both are integers, so code that needs a ratio or
	// reciprocal converts to float first: 1 / W in integers would be 0. Both are also multiples of
	// 16, which the compute dispatch in BM_CAS divides by.
	constexpr NSUInteger W = 1280, H = 896;

	// Owns the Metal objects that the benchmarks share. The members are initialised in declaration
	// order, so device must stay above queue and library, which are made from it.
	struct Context
	{
		MTLDevice* device = MTLCreateSystemDefaultDevice();
		MTLCommandQueue* queue = device ? device->newCommandQueue() : nullptr;
		MTLLibrary* library = device ? device->newLibraryWithFile(METAL_PRODUCT_LIBRARY) : nullptr;
		MTLSamplerState* linear = nullptr;
		Context()
		{
			// Without a device everything stays null, the benchmarks see usable() return false and
			// skip themselves.
			if (!device)
				return;
			auto* sd = new MTLSamplerDescriptor;
			sd->setMinFilter(MTLSamplerMinMagFilterLinear);
			sd->setMagFilter(MTLSamplerMinMagFilterLinear);
			linear = device->newSamplerStateWithDescriptor(sd);
			sd->release();
		}
		~Context()
		{
			// What was made from the device is released before the device itself, and null entries
			// are skipped because creation may have stopped early.
			for (NSObject* o : std::initializer_list<NSObject*>{linear, library, queue, device})
				if (o)
					o->release();
		}
		// The device needs no test of its own: without one, queue and library are both null.
		bool usable() const { return queue && library; }

		// Makes a texture filled with a fixed noise pattern and hands ownership to the caller. The
		// upload assumes four bytes per pixel, so only formats of that size fit.
		MTLTexture* image(MTLPixelFormat format, NSUInteger w, NSUInteger h)
		{
			MTLTextureDescriptor* d = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(format, w, h, false);
			d->setUsage(MTLTextureUsageShaderRead | MTLTextureUsageShaderWrite | MTLTextureUsageRenderTarget);
			MTLTexture* t = device->newTextureWithDescriptor(d);
			std::vector<uint8_t> bytes(w * h * 4);
			// Takes bits 24 to 31 of a multiplicative hash of the index, so neighbouring bytes
			// differ and each run gets the same picture. Index 1 gives 0x9E3779B1 and so 0x9E;
			// index 2 gives 0x13C6EF362 and so 0x3C.
			for (size_t i = 0; i < bytes.size(); ++i)
				bytes[i] = uint8_t(i * 2654435761u >> 24);
			MTLBuffer* b = device->newBufferWithLength(bytes.size(), MTLResourceStorageModeShared);
			std::memcpy(b->contents(), bytes.data(), bytes.size());
			MTLCommandBuffer* cb = queue->commandBuffer();
			MTLBlitCommandEncoder* blit = cb->blitCommandEncoder();
			// The row pitch is w * 4 bytes, 5120 for a 1280 wide image, with the rows packed
			// without padding as the vector holds them.
			blit->copyFromBuffer(b, 0, w * 4, 0, MTLSizeMake(w, h, 1), t, 0, 0, MTLOriginMake(0, 0, 0), MTLBlitOptionNone);
			blit->endEncoding();
			cb->commit();
			// Waiting here finishes the upload before any timed frame starts, so its cost can't
			// spill into the measurement.
			cb->waitUntilCompleted();
			b->release();
			return t;
		}

		// Specialises a library function with the boolean constant at index 2, which BM_CAS uses
		// to pick its variant; the pipelines leave it false. The caller owns the result and gets
		// null if the function can't be made.
		MTLFunction* function(const char* name, bool sharpenOnly = false)
		{
			auto* values = new MTLFunctionConstantValues;
			values->setConstantValue(&sharpenOnly, MTLDataTypeBool, 2);
			NSError* error = nullptr;
			MTLFunction* f = library->newFunctionWithName(name, values, &error);
			values->release();
			return f;
		}

		// A pipeline of `fs` behind the quad vertices of "vs_convert" (or "fs_triangle", or ImGui's).
		MTLRenderPipelineState* pipeline(const char* vs, const char* fs, MTLPixelFormat format, bool blend)
		{
			auto* desc = new MTLRenderPipelineDescriptor;
			MTLFunction* v = function(vs);
			MTLFunction* f = function(fs);
			desc->setVertexFunction(v);
			desc->setFragmentFunction(f);
			auto* ca = desc->colorAttachments()[0];
			ca->setPixelFormat(format);
			// Ordinary source-over blending for colour, result = source * alpha + target * (1 -
			// alpha). Only the RGB factors are set, so the alpha channel keeps the descriptor's
			// defaults.
			if (blend)
			{
				ca->setBlendingEnabled(true);
				ca->setSourceRGBBlendFactor(MTLBlendFactorSourceAlpha);
				ca->setDestinationRGBBlendFactor(MTLBlendFactorOneMinusSourceAlpha);
			}
			// Only these two vertex functions read a vertex buffer. Others, such as "fs_triangle",
			// get no vertex descriptor and are drawn without vertex data.
			const bool imgui = std::string(vs) == "vs_imgui";
			if (imgui || std::string(vs) == "vs_convert")
			{
				MTLVertexDescriptor* vd = MTLVertexDescriptor::vertexDescriptor();
				const MTLVertexFormat formats[3] = {
					MTLVertexFormatFloat2, MTLVertexFormatFloat2, MTLVertexFormatUChar4Normalized};
				for (int i = 0; i < (imgui ? 3 : 2); ++i)
				{
					vd->attributes()[i]->setFormat(formats[i]);
					// Position at 0, texture coordinate at 8 and, for ImGui alone, colour at 16.
					// That makes a stride of 8 + 8 = 16 bytes, or 20 with the four colour bytes,
					// and the vertex data in encodePass and BM_ImGui must match it.
					vd->attributes()[i]->setOffset(8 * i);
					vd->attributes()[i]->setBufferIndex(0);
				}
				vd->layouts()[0]->setStride(imgui ? 20 : 16);
				desc->setVertexDescriptor(vd);
			}
			NSError* error = nullptr;
			MTLRenderPipelineState* p = device->newRenderPipelineStateWithDescriptor(desc, &error);
			desc->release();
			// The function references taken above are given back whether or not the pipeline was
			// made; either may be null when its name was not found.
			if (v)
				v->release();
			if (f)
				f->release();
			return p;
		}
	};

	// Built on the first call, which comes from a running benchmark, then shared by all later ones
	// and destroyed at exit.
	Context& context()
	{
		static Context c;
		return c;
	}

	// One full-target draw. The pointers are borrowed, so whoever fills a Pass keeps the objects
	// alive until the frame has finished. An empty uniform means that no constants are bound.
	struct Pass
	{
		MTLRenderPipelineState* pipeline;
		MTLTexture* source;
		MTLTexture* target;
		std::vector<uint8_t> uniform;
	};

	// Copies the bytes of a value as they lie in memory, so T has to be trivially copyable. Four
	// floats become 16 bytes.
	template <typename T>
	std::vector<uint8_t> raw(const T& v)
	{
		std::vector<uint8_t> b(sizeof(T));
		std::memcpy(b.data(), &v, sizeof(T));
		return b;
	}

	// Records one pass into the caller's command buffer without committing it, which lets several
	// passes share a frame. The quad flag has to agree with the pipeline's vertex function.
	void encodePass(MTLCommandBuffer* cb, const Pass& p, bool quad)
	{
		MTLRenderPassDescriptor* rp = MTLRenderPassDescriptor::renderPassDescriptor();
		rp->colorAttachments()[0]->setTexture(p.target);
		// Loading keeps what the target already holds. The merge pass depends on this, since it
		// blends over the copy made by the pass before it.
		rp->colorAttachments()[0]->setLoadAction(MTLLoadActionLoad);
		MTLRenderCommandEncoder* enc = cb->renderCommandEncoderWithDescriptor(rp);
		enc->setRenderPipelineState(p.pipeline);
		enc->setFragmentTexture(p.source, 0);
		enc->setFragmentSamplerState(context().linear, 0);
		if (!p.uniform.empty())
			enc->setFragmentBytes(p.uniform.data(), p.uniform.size(), 1);
		if (quad)
		{
			// Four vertices of x, y, u, v in strip order: top left, top right, bottom left, bottom
			// right. Clip space has y up and the texture has v down, so (-1, 1) pairs with (0, 0)
			// and (-1, -1) with (0, 1).
			const float q[16] = {-1, 1, 0, 0, 1, 1, 1, 0, -1, -1, 0, 1, 1, -1, 1, 1};
			enc->setVertexBytes(q, sizeof(q), 0);
			enc->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
		}
		else
		{
			// No vertex buffer is bound on this path, so the vertex function has to place the
			// three corners from the vertex index.
			enc->drawPrimitives(MTLPrimitiveTypeTriangle, 0, 3);
		}
		enc->endEncoding();
	}

	std::vector<uint8_t> presentBlock()
	{
		// Float copies keep the reciprocals below from being integer divisions: 1 / w is
		// 0.00078125.
		const float w = W, h = H;
		return raw(std::array<float, 24>{0, 0, 1, 1, 0, 0, w, h, w, h, w, h, w, h, 1 / w, 1 / h, w, h, 1 / w, 1 / h, 0, 0, 0, 0});
	}

	// With c0 = 1 and a height of 896 the block holds 1, about 0.001116, 896 and 0.08. The
	// reciprocal is passed ready made beside the height.
	std::vector<uint8_t> interlaceBlock(float c0, float height)
	{
		return raw(std::array<float, 4>{c0, 1 / height, height, 0.08f});
	}

	// Frames of one or more passes, each frame one command buffer committed and waited for.
	void runFrames(benchmark::State& state, const std::function<void(MTLCommandBuffer*)>& record)
	{
		for (auto _ : state)
		{
			// A pool for each frame frees the autoreleased command buffer, encoders and pass
			// descriptors at once; otherwise they would pile up over the whole run.
			void* pool = objc_autoreleasePoolPush();
			MTLCommandBuffer* cb = context().queue->commandBuffer();
			record(cb);
			cb->commit();
			// The wait puts the GPU's work inside the iteration. The thread mostly sleeps here,
			// which is why the registrations measure real time and not CPU time.
			cb->waitUntilCompleted();
			objc_autoreleasePoolPop(pool);
		}
	}

	// The textures of one benchmark, created outside the timed loop. Making a Frame needs a usable
	// context, so callers test that first.
	struct Frame
	{
		MTLTexture* a = context().image(MTLPixelFormatRGBA8Unorm, W, H);
		MTLTexture* b = context().image(MTLPixelFormatRGBA8Unorm, W, H);
		MTLTexture* out = context().image(MTLPixelFormatRGBA8Unorm, W, H);
		MTLTexture* layer = context().image(MTLPixelFormatBGRA8Unorm, W, H);
		~Frame()
		{
			for (MTLTexture* t : {a, b, out, layer})
				t->release();
		}
	};

	void BM_Pass(benchmark::State& state, const char* vs, const char* fs, bool toLayer, bool blend, std::vector<uint8_t> uniform)
	{
		Context& c = context();
		if (!c.usable())
		{
			state.SkipWithError("no Vulkan device");
			return;
		}
		Frame f;
		// The pipeline's colour format has to equal that of the texture it renders to, so the same
		// flag picks both the format here and the target below.
		MTLRenderPipelineState* pipe = c.pipeline(vs, fs, toLayer ? MTLPixelFormatBGRA8Unorm : MTLPixelFormatRGBA8Unorm, blend);
		if (!pipe)
		{
			state.SkipWithError("no pipeline");
			return;
		}
		const Pass p{pipe, f.a, toLayer ? f.layer : f.out, std::move(uniform)};
		const bool quad = std::string(vs) == "vs_convert";
		runFrames(state, [&](MTLCommandBuffer* cb) { encodePass(cb, p, quad); });
		pipe->release();
	}

	// A field: circuit 2 copied into the merge target, circuit 1 blended over it, the weave into the
	// deinterlace target and the present copy into the layer's format.
	void BM_ChainMergeWeavePresent(benchmark::State& state)
	{
		Context& c = context();
		if (!c.usable())
		{
			state.SkipWithError("no Vulkan device");
			return;
		}
		Frame f;
		// The merged picture needs a texture of its own because the weave samples it while writing
		// to f.out.
		MTLTexture* merged = c.image(MTLPixelFormatRGBA8Unorm, W, H);
		MTLRenderPipelineState* copy = c.pipeline("vs_convert", "ps_copy", MTLPixelFormatRGBA8Unorm, false);
		MTLRenderPipelineState* merge = c.pipeline("vs_convert", "ps_merge0", MTLPixelFormatRGBA8Unorm, true);
		MTLRenderPipelineState* weave = c.pipeline("vs_convert", "ps_interlace0", MTLPixelFormatRGBA8Unorm, false);
		// The same fragment function as the first copy, but a pipeline is tied to its target
		// format, so BGRA needs a second one.
		MTLRenderPipelineState* present = c.pipeline("vs_convert", "ps_copy", MTLPixelFormatBGRA8Unorm, false);
		int field = 0;
		runFrames(state,
			[&](MTLCommandBuffer* cb)
			{
				// The order matters, as each pass reads or blends over what an earlier one wrote.
				// This copy also overwrites the previous frame's merge result.
				encodePass(cb, {copy, f.b, merged, {}}, true);
				encodePass(cb, {merge, f.a, merged, {}}, true);
				encodePass(cb, {weave, merged, f.out, interlaceBlock(float(field), H)}, true);
				encodePass(cb, {present, f.out, f.layer, presentBlock()}, true);
				// Alternates 0, 1, 0, 1 so that successive frames weave opposite fields.
				field ^= 1;
			});
		for (NSObject* o : std::initializer_list<NSObject*>{copy, merge, weave, present, merged})
			o->release();
	}

	void BM_CAS(benchmark::State& state, bool sharpenOnly)
	{
		Context& c = context();
		if (!c.usable())
		{
			state.SkipWithError("no Vulkan device");
			return;
		}
		// Upscaling reads an image of half the size in both directions; sharpening alone reads one
		// of the full size.
		const NSUInteger iw = sharpenOnly ? W : 640, ih = sharpenOnly ? H : 448;
		MTLTexture* source = c.image(MTLPixelFormatRGBA8Unorm, iw, ih);
		MTLTexture* dest = c.image(MTLPixelFormatRGBA8Unorm, W, H);
		MTLFunction* fn = c.function("CASFloat", sharpenOnly);
		MTLComputePipelineState* pipe = c.device->newComputePipelineStateWithFunction(fn);
		fn->release();
		// The constant block is made of 32-bit words, so floats are stored by bit pattern and not
		// by converted value.
		auto bits = [](float v)
		{
			uint32_t u;
			std::memcpy(&u, &v, 4);
			return u;
		};
		const float sx = float(iw) / W, sy = float(ih) / H;
		// For 640 x 448 the scales are 0.5 and the offsets 0.5 * 0.5 - 0.5 = -0.25; at full size
		// they are 1 and 0. The offsets line up pixel centres of the two images.
		const std::array<uint32_t, 12> k{bits(sx), bits(sy), bits(0.5f * sx - 0.5f), bits(0.5f * sy - 0.5f), bits(-1.f / 6.5f), 0,
			bits(8 * sx), 0, 0, 0, 0, 0};
		runFrames(state,
			[&](MTLCommandBuffer* cb)
			{
				MTLComputeCommandEncoder* enc = cb->computeCommandEncoder();
				enc->setComputePipelineState(pipe);
				enc->setTexture(source, 0);
				enc->setTexture(dest, 1);
				enc->setBytes(k.data(), sizeof(k), 1);
				// One group for each 16 x 16 block of the output, rounded up so that a partial
				// block would still be covered: 80 x 56 = 4480 groups.
				enc->dispatchThreadgroups(MTLSizeMake((W + 15) / 16, (H + 15) / 16, 1), MTLSizeMake(64, 1, 1));
				enc->endEncoding();
			});
		for (NSObject* o : std::initializer_list<NSObject*>{pipe, source, dest})
			o->release();
	}

	// An overlay of 400 textured, blended quads of 48 x 24 pixels over the layer.
	void BM_ImGui(benchmark::State& state)
	{
		Context& c = context();
		if (!c.usable())
		{
			state.SkipWithError("no Vulkan device");
			return;
		}
		Frame f;
		MTLRenderPipelineState* pipe = c.pipeline("vs_imgui", "ps_imgui", MTLPixelFormatBGRA8Unorm, true);
		// Must stay at 20 bytes in this order, as pipeline() describes it for "vs_imgui".
		struct V
		{
			float x, y, u, v;
			uint8_t c[4];
		};
		std::vector<V> vs;
		for (int i = 0; i < 400; ++i)
		{
			// Scatters the quads in a repeatable way and keeps them inside the target. Quad 13 has
			// x = 1261 % 1232 = 29 and y = 689.
			const float x = float((i * 97) % (W - 48)), y = float((i * 53) % (H - 24));
			const V tl{x, y, 0, 0, {255, 255, 255, 200}}, tr{x + 48, y, 1, 0, {255, 255, 255, 200}};
			const V bl{x, y + 24, 0, 1, {255, 255, 255, 200}}, br{x + 48, y + 24, 1, 1, {255, 255, 255, 200}};
			// Two triangles that share the tr-bl diagonal, so 400 quads give 2400 vertices or
			// 48,000 bytes. That is far above the 4 KB meant for setVertexBytes, hence the buffer.
			vs.insert(vs.end(), {tl, tr, bl, tr, br, bl});
		}
		MTLBuffer* vb = c.device->newBufferWithLength(vs.size() * sizeof(V), MTLResourceStorageModeShared);
		std::memcpy(vb->contents(), vs.data(), vs.size() * sizeof(V));
		// Scale, then offset, from pixels to clip space: x = 1280 maps to 1, y = 0 to 1 and y =
		// 896 to -1.
		const float projection[4] = {2.f / W, -2.f / H, -1.f, 1.f};
		runFrames(state,
			[&](MTLCommandBuffer* cb)
			{
				MTLRenderPassDescriptor* rp = MTLRenderPassDescriptor::renderPassDescriptor();
				rp->colorAttachments()[0]->setTexture(f.layer);
				rp->colorAttachments()[0]->setLoadAction(MTLLoadActionLoad);
				MTLRenderCommandEncoder* enc = cb->renderCommandEncoderWithDescriptor(rp);
				enc->setRenderPipelineState(pipe);
				enc->setFragmentTexture(f.a, 0);
				enc->setFragmentSamplerState(context().linear, 0);
				enc->setVertexBuffer(vb, 0, 0);
				enc->setVertexBytes(projection, sizeof(projection), 1);
				enc->drawPrimitives(MTLPrimitiveTypeTriangle, 0, vs.size());
				enc->endEncoding();
			});
		pipe->release();
		vb->release();
	}

// The arguments after the name go to BM_Pass in order: vertex function, fragment function,
// toLayer, blend and the constants.
#define DISPLAY_BENCH(name, ...) BENCHMARK_CAPTURE(BM_Pass, name, __VA_ARGS__)->UseRealTime()->Unit(benchmark::kMillisecond)
	const auto kBg = raw(std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.5f});
	const auto kBoost = raw(std::array<float, 4>{1.1f, 1.2f, 0.9f, 1.0f});
	DISPLAY_BENCH(ps_merge0, "vs_convert", "ps_merge0", false, true, {});
	DISPLAY_BENCH(ps_merge1, "vs_convert", "ps_merge1", false, true, kBg);
	DISPLAY_BENCH(ps_interlace0, "vs_convert", "ps_interlace0", false, false, interlaceBlock(0, H));
	DISPLAY_BENCH(ps_interlace1, "vs_convert", "ps_interlace1", false, false, interlaceBlock(0, H));
	DISPLAY_BENCH(ps_interlace2, "vs_convert", "ps_interlace2", false, false, interlaceBlock(0, H));
	DISPLAY_BENCH(ps_interlace3, "vs_convert", "ps_interlace3", false, false, interlaceBlock(2, H));
	DISPLAY_BENCH(ps_interlace4, "vs_convert", "ps_interlace4", false, false, interlaceBlock(2, H));
	DISPLAY_BENCH(present_ps_copy, "vs_convert", "ps_copy", true, false, presentBlock());
	DISPLAY_BENCH(ps_filter_scanlines, "vs_convert", "ps_filter_scanlines", true, false, presentBlock());
	DISPLAY_BENCH(ps_filter_diagonal, "vs_convert", "ps_filter_diagonal", true, false, presentBlock());
	DISPLAY_BENCH(ps_filter_triangular, "vs_convert", "ps_filter_triangular", true, false, presentBlock());
	DISPLAY_BENCH(ps_filter_complex, "vs_convert", "ps_filter_complex", true, false, presentBlock());
	DISPLAY_BENCH(ps_filter_lottes, "vs_convert", "ps_filter_lottes", true, false, presentBlock());
	DISPLAY_BENCH(ps_4x_rgss, "vs_convert", "ps_4x_rgss", true, false, presentBlock());
	DISPLAY_BENCH(ps_automagical_supersampling, "vs_convert", "ps_automagical_supersampling", true, false, presentBlock());
	// These two use the three-vertex draw, since their vertex function is not "vs_convert".
	DISPLAY_BENCH(ps_fxaa, "fs_triangle", "ps_fxaa", false, false, {});
	DISPLAY_BENCH(ps_shadeboost, "fs_triangle", "ps_shadeboost", false, false, kBoost);
	BENCHMARK(BM_ChainMergeWeavePresent)->UseRealTime()->Unit(benchmark::kMillisecond);
	BENCHMARK_CAPTURE(BM_CAS, upscale_640x448, false)->UseRealTime()->Unit(benchmark::kMillisecond);
	BENCHMARK_CAPTURE(BM_CAS, sharpen, true)->UseRealTime()->Unit(benchmark::kMillisecond);
	BENCHMARK(BM_ImGui)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
