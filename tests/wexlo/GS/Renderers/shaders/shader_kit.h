// Runs the GS renderers' shader functions on the Metal stand-in the way the Metal device does:
// conversions through "vs_convert" with a 16-byte quad at vertex buffer 0, full-screen passes through
// "fs_triangle", uniforms as fragment bytes at index 1, the source at fragment texture 0. Small
// textures go up and come back through blits. Skipped without a Vulkan device.
#pragma once

#include "tests/platform/metal/metal_test_support.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace shader_kit
{

	// What a pass renders into: a colour format, or the depth (or stencil) of a Depth32Float_Stencil8.
	struct Target
	{
		// Stays Invalid for depth or stencil targets, because run() then binds no colour
		// attachment.
		MTLPixelFormat color = MTLPixelFormatInvalid;
		// Depth and stencil may both be set; they share one texture, and each flag decides whether
		// its aspect is attached and cleared.
		bool depth = false;
		bool stencil = false;
		NSUInteger width = 0, height = 0;
	};

	// upload() takes its row pitch from this. The default of 4 fits formats such as RGBA8Unorm and
	// R32Float; a format of another size needs its own case before it can be uploaded.
	inline size_t texelBytes(MTLPixelFormat f)
	{
		switch (f)
		{
			case MTLPixelFormatR16Uint: return 2;
			case MTLPixelFormatRGBA16Unorm: return 8;
			case MTLPixelFormatR8Unorm:
			case MTLPixelFormatA8Unorm:
			case MTLPixelFormatR8Uint: return 1;
			default: return 4;
		}
	}

	class ShaderTest : public metal_test::MetalTest
	{
	protected:
		void SetUp() override
		{
			MetalTest::SetUp();
			// The base set-up may have skipped or failed, so the device is not touched then. The
			// members stay null, which TearDown() allows for.
			if (IsSkipped() || HasFatalFailure())
				return;
			library = device->newLibraryWithFile(METAL_PRODUCT_LIBRARY);
			ASSERT_NE(library, nullptr);
			// One descriptor serves both samplers: the first is created with Metal's default
			// nearest filters, before the filters are changed to linear for the second.
			auto* sd = new MTLSamplerDescriptor;
			nearest = device->newSamplerStateWithDescriptor(sd);
			sd->setMinFilter(MTLSamplerMinMagFilterLinear);
			sd->setMagFilter(MTLSamplerMinMagFilterLinear);
			linear = device->newSamplerStateWithDescriptor(sd);
			sd->release();
		}

		void TearDown() override
		{
			// GoogleTest calls TearDown() after a skipped or failed SetUp() too, hence the null
			// check. The objects are released before the base class tears down.
			for (NSObject* o : std::initializer_list<NSObject*>{library, nearest, linear})
				if (o)
					o->release();
			MetalTest::TearDown();
		}

		// A texture filled with `bytes` (row after row, tightly packed); for Depth32Float_Stencil8 the
		// bytes are its depth floats.
		MTLTexture* upload(MTLPixelFormat format, NSUInteger w, NSUInteger h, const void* bytes)
		{
			// The texture is autoreleased, so callers must not release it. A failed creation is
			// reported and returns null, since ASSERT macros cannot be used in a function that
			// returns a value.
			MTLTexture* t = texture(format, w, h, 1, MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget);
			EXPECT_NE(t, nullptr);
			if (!t)
				return nullptr;
			t->autorelease();
			const bool ds = format == MTLPixelFormatDepth32Float_Stencil8;
			// `bytes` must hold pitch x h bytes: a 4 x 4 RGBA16Unorm image has a pitch of 32 and
			// takes 128.
			const size_t pitch = w * (ds ? 4 : texelBytes(format));
			MTLBuffer* b = sharedBuffer(pitch * h);
			std::memcpy(b->contents(), bytes, pitch * h);
			blitAndWait(
				[&](MTLBlitCommandEncoder* blit)
				{
					// A blit to or from a combined depth-stencil texture handles one aspect at a
					// time, so the option names the depth.
					blit->copyFromBuffer(b, 0, pitch, 0, MTLSizeMake(w, h, 1), t, 0, 0, MTLOriginMake(0, 0, 0),
						ds ? MTLBlitOptionDepthFromDepthStencil : MTLBlitOptionNone);
				});
			b->release();
			return t;
		}

		// The texels of a texture (one aspect of a depth-stencil one), row after row.
		std::vector<uint8_t> download(MTLTexture* t, size_t bytesPerTexel, MTLBlitOption aspect = MTLBlitOptionNone)
		{
			// The caller gives the texel size because it depends on the aspect as well as the
			// format: stencil is 1 byte, depth 4, RGBA16 colour 8.
			const size_t pitch = t->width() * bytesPerTexel;
			MTLBuffer* b = sharedBuffer(pitch * t->height());
			blitAndWait(
				[&](MTLBlitCommandEncoder* blit) {
					blit->copyFromTexture(
						t, 0, 0, MTLOriginMake(0, 0, 0), MTLSizeMake(t->width(), t->height(), 1), b, 0, pitch, 0, aspect);
				});
			const auto* p = static_cast<const uint8_t*>(b->contents());
			// Copies the bytes out before the buffer that holds them is released.
			std::vector<uint8_t> out(p, p + b->length());
			b->release();
			return out;
		}

		MTLFunction* function(const char* name, bool bilinear = false, bool depthOutput = false)
		{
			// Both constants are set for every function, vertex functions included, which get the
			// false defaults. A null result is recorded as a failure under the function's name,
			// and run() stops on it.
			auto* values = new MTLFunctionConstantValues;
			values->setConstantValue(&bilinear, MTLDataTypeBool, 0);
			values->setConstantValue(&depthOutput, MTLDataTypeBool, 1);
			NSError* error = nullptr;
			MTLFunction* f = library->newFunctionWithName(name, values, &error);
			values->release();
			EXPECT_NE(f, nullptr) << name;
			if (f)
				f->autorelease();
			return f;
		}

		// The pipeline of `fs` after "vs_convert" (quad vertices) or "fs_triangle" (full screen).
		MTLRenderPipelineState* pipeline(bool quad, MTLFunction* fs, const Target& to, MTLColorWriteMask mask)
		{
			auto* desc = new MTLRenderPipelineDescriptor;
			desc->setVertexFunction(function(quad ? "vs_convert" : "fs_triangle"));
			desc->setFragmentFunction(fs);
			// The formats here have to agree with the attachments run() binds, so both work from
			// the same Target. The write mask has an effect only with a colour format.
			if (to.color != MTLPixelFormatInvalid)
			{
				desc->colorAttachments()[0]->setPixelFormat(to.color);
				desc->colorAttachments()[0]->setWriteMask(mask);
			}
			if (to.depth)
				desc->setDepthAttachmentPixelFormat(MTLPixelFormatDepth32Float_Stencil8);
			if (to.stencil)
				desc->setStencilAttachmentPixelFormat(MTLPixelFormatDepth32Float_Stencil8);
			if (quad)
			{
				// A vertex is two float2 values, position at byte 0 and texture coordinate at byte
				// 8, which makes the stride 16. It must match the array run() sends. The
				// full-screen triangle has no vertex buffer and needs no descriptor.
				MTLVertexDescriptor* vd = MTLVertexDescriptor::vertexDescriptor();
				vd->attributes()[0]->setFormat(MTLVertexFormatFloat2);
				vd->attributes()[0]->setOffset(0);
				vd->attributes()[0]->setBufferIndex(0);
				vd->attributes()[1]->setFormat(MTLVertexFormatFloat2);
				vd->attributes()[1]->setOffset(8);
				vd->attributes()[1]->setBufferIndex(0);
				vd->layouts()[0]->setStride(16);
				desc->setVertexDescriptor(vd);
			}
			NSError* error = nullptr;
			MTLRenderPipelineState* p = device->newRenderPipelineStateWithDescriptor(desc, &error);
			desc->release();
			EXPECT_NE(p, nullptr) << (error ? error->localizedDescription() : std::string());
			if (p)
				p->autorelease();
			return p;
		}

		struct Pass
		{
			// Has to be set, as it is the name looked up in the library.
			const char* function = nullptr;
			bool quad = true;         // vs_convert over the whole target, else fs_triangle
			bool bilinear = false;    // function constant 0
			bool depthOutput = false; // function constant 1
			MTLTexture* source = nullptr;
			bool linearSampler = false;
			// Left, top, right and bottom in texture coordinates; used only when quad is true.
			std::array<float, 4> sourceRect{0, 0, 1, 1};
			std::vector<uint8_t> uniform = {}; // fragment bytes at index 1
			MTLColorWriteMask mask = MTLColorWriteMaskAll;
			// Without a value the pass may draw on the whole target.
			std::optional<MTLScissorRect> scissor = {};
			std::optional<uint32_t> stencilReference = {}; // stencil Always/Replace with this reference
			MTLClearColor clear{0, 0, 0, 0};
			double clearDepth = 0.0;
		};

		// Renders one pass into a new target and returns it.
		MTLTexture* run(const Pass& p, const Target& to)
		{
			// Function and pipeline come first, so a failure returns null before a texture or
			// encoder exists.
			MTLFunction* fs = function(p.function, p.bilinear, p.depthOutput);
			if (!fs)
				return nullptr;
			MTLRenderPipelineState* pipe = pipeline(p.quad, fs, to, p.mask);
			if (!pipe)
				return nullptr;
			const bool ds = to.depth || to.stencil;
			MTLTexture* t = texture(ds ? MTLPixelFormatDepth32Float_Stencil8 : to.color, to.width, to.height, 1,
				MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget);
			t->autorelease();
			MTLRenderPassDescriptor* d = MTLRenderPassDescriptor::renderPassDescriptor();
			if (!ds)
			{
				d->colorAttachments()[0]->setTexture(t);
				d->colorAttachments()[0]->setLoadAction(MTLLoadActionClear);
				d->colorAttachments()[0]->setClearColor(p.clear);
			}
			if (to.depth)
			{
				d->depthAttachment()->setTexture(t);
				d->depthAttachment()->setLoadAction(MTLLoadActionClear);
				d->depthAttachment()->setClearDepth(p.clearDepth);
			}
			if (to.stencil)
			{
				d->stencilAttachment()->setTexture(t);
				d->stencilAttachment()->setLoadAction(MTLLoadActionClear);
				// Starting from 0 makes the result readable: with reference 1, texels the fragment
				// function discards stay 0 and the others become 1.
				d->stencilAttachment()->setClearStencil(0);
			}
			auto* dsd = new MTLDepthStencilDescriptor;
			dsd->setDepthCompareFunction(MTLCompareFunctionAlways);
			dsd->setDepthWriteEnabled(to.depth);
			if (p.stencilReference)
			{
				// The compare function keeps Metal's default, Always, so each surviving fragment
				// writes the reference. Both faces get the same state, so winding does not matter.
				auto* s = new MTLStencilDescriptor;
				s->setDepthStencilPassOperation(MTLStencilOperationReplace);
				dsd->setFrontFaceStencil(s);
				dsd->setBackFaceStencil(s);
				s->release();
			}
			MTLDepthStencilState* dss = device->newDepthStencilStateWithDescriptor(dsd);
			dsd->release();
			MTLCommandBuffer* cb = queue->commandBuffer();
			MTLRenderCommandEncoder* enc = cb->renderCommandEncoderWithDescriptor(d);
			enc->setRenderPipelineState(pipe);
			enc->setDepthStencilState(dss);
			if (p.stencilReference)
				enc->setStencilReferenceValue(*p.stencilReference);
			if (p.scissor)
				enc->setScissorRect(*p.scissor);
			enc->setFragmentTexture(p.source, 0);
			enc->setFragmentSamplerState(p.linearSampler ? linear : nearest, 0);
			// An empty vector binds nothing at index 1.
			if (!p.uniform.empty())
				enc->setFragmentBytes(p.uniform.data(), p.uniform.size(), 1);
			if (p.quad)
			{
				const auto& r = p.sourceRect;
				// Four vertices of x, y, u, v in strip order: top left, top right, bottom left,
				// bottom right. Clip-space y points up while texture rows run down, so y = 1 goes
				// with the top coordinate r[1].
				const float quad[16] = {-1, 1, r[0], r[1], 1, 1, r[2], r[1], -1, -1, r[0], r[3], 1, -1, r[2], r[3]};
				enc->setVertexBytes(quad, sizeof(quad), 0);
				enc->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
			}
			else
			{
				enc->drawPrimitives(MTLPrimitiveTypeTriangle, 0, 3);
			}
			enc->endEncoding();
			cb->commit();
			// Waiting here means the caller can download the result at once. A failed command
			// buffer is reported, but the texture is still returned.
			cb->waitUntilCompleted();
			EXPECT_EQ(cb->status(), MTLCommandBufferStatusCompleted);
			dss->release();
			return t;
		}

		template <typename T>
		static std::vector<uint8_t> bytesOf(const std::vector<T>& v)
		{
			// Copies raw memory, so T must be trivially copyable.
			std::vector<uint8_t> out(v.size() * sizeof(T));
			std::memcpy(out.data(), v.data(), out.size());
			return out;
		}

		template <typename T>
		static std::vector<T> as(const std::vector<uint8_t>& bytes)
		{
			// The division drops an incomplete last element: 10 bytes read as uint32_t give 2
			// values. Copying avoids any alignment demand on the byte vector.
			std::vector<T> out(bytes.size() / sizeof(T));
			std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
			return out;
		}

		// The fixture owns these three and releases them in TearDown(), unlike the autoreleased
		// objects its helpers return.
		MTLLibrary* library = nullptr;
		MTLSamplerState* nearest = nullptr;
		MTLSamplerState* linear = nullptr;
	};

} // namespace shader_kit
