// Passes of the display side as the Metal device draws them: quads through "vs_convert" into a
// rectangle of an existing target (its contents loaded), full-screen passes through "fs_triangle",
// optional source-alpha blending and write masks, and the sharpening kernel's dispatch.
#pragma once

#include "shader_kit.h"

#include <cmath>
#include <string>

namespace display_kit
{

	using Rgba = std::array<uint8_t, 4>;

	// The bytes of a uniform block.
	template <typename T>
	std::vector<uint8_t> raw(const T& v)
	{
		std::vector<uint8_t> b(sizeof(T));
		std::memcpy(b.data(), &v, sizeof(T));
		return b;
	}

	struct Draw
	{
		const char* function = nullptr;
		bool quad = true; // vs_convert, else fs_triangle
		MTLTexture* source = nullptr;
		bool linearSampler = false;
		std::array<float, 4> sourceRect{0, 0, 1, 1};
		std::optional<std::array<float, 4>> destRect = {}; // pixels; the whole target when absent
		std::vector<uint8_t> uniform = {};
		MTLColorWriteMask mask = MTLColorWriteMaskAll;
		bool blend = false;      // source alpha, one minus source alpha on colour; alpha factors at defaults
		bool clearFirst = false; // clear the target to zero instead of loading it
	};

	class DisplayTest : public shader_kit::ShaderTest
	{
	protected:
		// A target (or source) of `format` holding `bytes`, usable as attachment, sampled and written.
		MTLTexture* image(MTLPixelFormat format, NSUInteger w, NSUInteger h, const void* bytes)
		{
			MTLTexture* t =
				texture(format, w, h, 1, MTLTextureUsageShaderRead | MTLTextureUsageShaderWrite | MTLTextureUsageRenderTarget);
			EXPECT_NE(t, nullptr);
			if (!t)
				return nullptr;
			t->autorelease();
			const size_t pitch = w * shader_kit::texelBytes(format);
			MTLBuffer* b = sharedBuffer(pitch * h);
			std::memcpy(b->contents(), bytes, pitch * h);
			blitAndWait(
				[&](MTLBlitCommandEncoder* blit) {
					blit->copyFromBuffer(
						b, 0, pitch, 0, MTLSizeMake(w, h, 1), t, 0, 0, MTLOriginMake(0, 0, 0), MTLBlitOptionNone);
				});
			b->release();
			return t;
		}

		MTLTexture* image(MTLPixelFormat format, NSUInteger w, NSUInteger h, const std::vector<Rgba>& texels)
		{
			return image(format, w, h, texels.data());
		}

		std::vector<Rgba> texels(MTLTexture* t) { return as<Rgba>(download(t, 4)); }

		MTLRenderPipelineState* drawPipeline(const Draw& d, MTLPixelFormat format)
		{
			auto* desc = new MTLRenderPipelineDescriptor;
			desc->setVertexFunction(function(d.quad ? "vs_convert" : "fs_triangle"));
			desc->setFragmentFunction(function(d.function));
			auto* ca = desc->colorAttachments()[0];
			ca->setPixelFormat(format);
			ca->setWriteMask(d.mask);
			if (d.blend)
			{
				ca->setBlendingEnabled(true);
				ca->setSourceRGBBlendFactor(MTLBlendFactorSourceAlpha);
				ca->setDestinationRGBBlendFactor(MTLBlendFactorOneMinusSourceAlpha);
			}
			if (d.quad)
			{
				MTLVertexDescriptor* vd = MTLVertexDescriptor::vertexDescriptor();
				for (int i = 0; i < 2; ++i)
				{
					vd->attributes()[i]->setFormat(MTLVertexFormatFloat2);
					vd->attributes()[i]->setOffset(8 * i);
					vd->attributes()[i]->setBufferIndex(0);
				}
				vd->layouts()[0]->setStride(16);
				desc->setVertexDescriptor(vd);
			}
			NSError* error = nullptr;
			MTLRenderPipelineState* p = device->newRenderPipelineStateWithDescriptor(desc, &error);
			desc->release();
			EXPECT_NE(p, nullptr) << d.function << ": " << (error ? error->localizedDescription() : std::string());
			if (p)
				p->autorelease();
			return p;
		}

		// Records `d` into `target`, loading its contents. The quad's corners follow the device's
		// formula: x = 2 left / W - 1, y = 1 - 2 top / H.
		void encode(MTLRenderCommandEncoder* enc, MTLRenderPipelineState* pipe, const Draw& d, MTLTexture* target)
		{
			enc->setRenderPipelineState(pipe);
			enc->setFragmentTexture(d.source, 0);
			enc->setFragmentSamplerState(d.linearSampler ? linear : nearest, 0);
			if (!d.uniform.empty())
				enc->setFragmentBytes(d.uniform.data(), d.uniform.size(), 1);
			if (d.quad)
			{
				const float W = float(target->width()), H = float(target->height());
				const auto dr = d.destRect.value_or(std::array<float, 4>{0, 0, W, H});
				const float l = 2 * dr[0] / W - 1, r = 2 * dr[2] / W - 1, t = 1 - 2 * dr[1] / H, b = 1 - 2 * dr[3] / H;
				const auto& s = d.sourceRect;
				const float quad[16] = {l, t, s[0], s[1], r, t, s[2], s[1], l, b, s[0], s[3], r, b, s[2], s[3]};
				enc->setVertexBytes(quad, sizeof(quad), 0);
				enc->drawPrimitives(MTLPrimitiveTypeTriangleStrip, 0, 4);
			}
			else
			{
				enc->drawPrimitives(MTLPrimitiveTypeTriangle, 0, 3);
			}
		}

		void draw(MTLTexture* target, const Draw& d)
		{
			MTLRenderPipelineState* pipe = drawPipeline(d, target->pixelFormat());
			ASSERT_NE(pipe, nullptr);
			MTLRenderPassDescriptor* rp = MTLRenderPassDescriptor::renderPassDescriptor();
			rp->colorAttachments()[0]->setTexture(target);
			rp->colorAttachments()[0]->setLoadAction(d.clearFirst ? MTLLoadActionClear : MTLLoadActionLoad);
			rp->colorAttachments()[0]->setClearColor(MTLClearColor{0, 0, 0, 0});
			MTLCommandBuffer* cb = queue->commandBuffer();
			MTLRenderCommandEncoder* enc = cb->renderCommandEncoderWithDescriptor(rp);
			encode(enc, pipe, d, target);
			enc->endEncoding();
			cb->commit();
			cb->waitUntilCompleted();
			EXPECT_EQ(cb->status(), MTLCommandBufferStatusCompleted);
		}
	};

	// Channel-wise comparison with a tolerance; names the first texel that differs.
	inline ::testing::AssertionResult near(
		const std::vector<Rgba>& got, const std::vector<Rgba>& want, int tolerance, size_t width)
	{
		if (got.size() != want.size())
			return ::testing::AssertionFailure() << got.size() << " texels, not " << want.size();
		for (size_t i = 0; i < got.size(); ++i)
			for (int c = 0; c < 4; ++c)
				if (std::abs(int(got[i][c]) - int(want[i][c])) > tolerance)
					return ::testing::AssertionFailure()
						<< "texel (" << i % width << ", " << i / width << ") channel " << c << ": " << int(got[i][c])
						<< ", expected " << int(want[i][c]) << " within " << tolerance;
		return ::testing::AssertionSuccess();
	}

	inline uint8_t toByte(double v)
	{
		return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
	}

} // namespace display_kit
