// The ImGui overlay functions and the contrast-adaptive sharpening kernel on the Metal stand-in.
#include "display_kit.h"

#include <cstdlib>

using namespace display_kit;

namespace
{

	// Runs while this file's statics are initialised, before main starts any test, so the variable
	// is set before a fixture makes its device. The last argument 0 keeps a value the environment
	// already has.
	const int s_validation = [] { return setenv("JXO_MTL_VALIDATION", "1", 0); }();

	struct ImGuiVertex
	{
		float x, y, u, v;
		uint8_t colour[4];
	};
	// The attribute offsets 0, 8 and 16 and the stride in imguiPipeline describe this layout: 16
	// bytes of floats and 4 of colour, with no padding.
	static_assert(sizeof(ImGuiVertex) == 20);

	class ImGuiTest : public DisplayTest
	{
	protected:
		// Returns an autoreleased pipeline, or null after a recorded failure, so the caller has to
		// test the result before using it.
		MTLRenderPipelineState* imguiPipeline()
		{
			auto* desc = new MTLRenderPipelineDescriptor;
			desc->setVertexFunction(function("vs_imgui"));
			desc->setFragmentFunction(function("ps_imgui"));
			auto* ca = desc->colorAttachments()[0];
			ca->setPixelFormat(MTLPixelFormatBGRA8Unorm);
			ca->setBlendingEnabled(true);
			// Only the RGB factors are set. Alpha keeps Metal's defaults of one and zero, so the
			// source alpha replaces the target's, and the reference below does the same.
			ca->setSourceRGBBlendFactor(MTLBlendFactorSourceAlpha);
			ca->setDestinationRGBBlendFactor(MTLBlendFactorOneMinusSourceAlpha);
			MTLVertexDescriptor* vd = MTLVertexDescriptor::vertexDescriptor();
			const MTLVertexFormat formats[3] = {MTLVertexFormatFloat2, MTLVertexFormatFloat2, MTLVertexFormatUChar4Normalized};
			const NSUInteger offsets[3] = {0, 8, 16};
			for (int i = 0; i < 3; ++i)
			{
				vd->attributes()[i]->setFormat(formats[i]);
				vd->attributes()[i]->setOffset(offsets[i]);
				vd->attributes()[i]->setBufferIndex(0);
			}
			vd->layouts()[0]->setStride(sizeof(ImGuiVertex));
			desc->setVertexDescriptor(vd);
			NSError* error = nullptr;
			MTLRenderPipelineState* p = device->newRenderPipelineStateWithDescriptor(desc, &error);
			desc->release();
			// EXPECT rather than ASSERT, because ASSERT returns without a value and this method
			// has to return a pointer.
			EXPECT_NE(p, nullptr) << (error ? error->localizedDescription() : std::string());
			if (p)
				p->autorelease();
			return p;
		}
	};

	// Two quads of a triangle list: one with colours that vary across it over the font atlas texel by
	// texel, one flat and translucent, half outside the scissor. The reference blends each pixel centre.
	TEST_F(ImGuiTest, TriangleListRendersAsItsBlendedReferenceInsideTheScissor)
	{
		constexpr NSUInteger W = 64, H = 64, A = 16;
		std::vector<Rgba> atlas(A * A);
		// Neighbouring texels differ, so a fetch that is one texel off shows up. The alpha wraps
		// at 256: texel 20 gets 260 - 256 = 4.
		for (size_t i = 0; i < atlas.size(); ++i)
			atlas[i] = {255, uint8_t(255 - i % 7), 255, uint8_t(i * 13)};
		// The flat quad samples only this texel; opaque white leaves its vertex colours unchanged.
		atlas[A * A - 1] = {255, 255, 255, 255};
		// Stored in the target's byte order, so blue is 40 and red is 20. The reference swaps them
		// when it starts.
		const Rgba bgra{40, 30, 20, 255};

		struct Quad
		{
			float x0, y0, x1, y1;
			// Affine means that bottom right = top right + bottom left - top left, for example
			// alpha 255 + 155 - 255 = 155. Both triangles then interpolate the same field, and the
			// reference needs only three corners.
			std::array<Rgba, 4> colour; // top left, top right, bottom left, bottom right: an affine field
			float u0, v0, u1, v1;
		};
		// The centre of the last texel, 15.5 / 16 = 0.96875, used for both coordinates.
		const float last = (A - 0.5f) / A;
		const Quad quads[2] = {
			{8, 8, 24, 24, {Rgba{200, 40, 0, 255}, Rgba{200, 200, 0, 255}, Rgba{200, 40, 200, 155}, Rgba{200, 200, 200, 155}}, 0,
				0, 1, 1},
			{30, 20, 60, 50, {Rgba{0, 255, 0, 128}, Rgba{0, 255, 0, 128}, Rgba{0, 255, 0, 128}, Rgba{0, 255, 0, 128}}, last, last,
				last, last},
		};
		std::vector<ImGuiVertex> vertices;
		for (const Quad& q : quads)
		{
			auto v = [&](float x, float y, float u, float w, const Rgba& c) {
				vertices.push_back({x, y, u, w, {c[0], c[1], c[2], c[3]}});
			};
			// The two triangles share the diagonal from top right to bottom left. With blending
			// on, a pixel drawn by both or by neither would differ from the reference.
			v(q.x0, q.y0, q.u0, q.v0, q.colour[0]);
			v(q.x1, q.y0, q.u1, q.v0, q.colour[1]);
			v(q.x0, q.y1, q.u0, q.v1, q.colour[2]);
			v(q.x1, q.y0, q.u1, q.v0, q.colour[1]);
			v(q.x1, q.y1, q.u1, q.v1, q.colour[3]);
			v(q.x0, q.y1, q.u0, q.v1, q.colour[2]);
		}
		// Cuts the second quad to x 30 to 47 and y 20 to 39, and leaves the first one whole.
		const MTLScissorRect scissor{0, 0, 48, 40};

		MTLTexture* target = image(MTLPixelFormatBGRA8Unorm, W, H, std::vector<Rgba>(W * H, bgra));
		MTLRenderPipelineState* pipe = imguiPipeline();
		ASSERT_NE(pipe, nullptr);
		MTLRenderPassDescriptor* rp = MTLRenderPassDescriptor::renderPassDescriptor();
		rp->colorAttachments()[0]->setTexture(target);
		// Loading keeps the background that the translucent pixels blend with.
		rp->colorAttachments()[0]->setLoadAction(MTLLoadActionLoad);
		MTLCommandBuffer* cb = queue->commandBuffer();
		MTLRenderCommandEncoder* enc = cb->renderCommandEncoderWithDescriptor(rp);
		enc->setRenderPipelineState(pipe);
		enc->setScissorRect(scissor);
		enc->setFragmentTexture(image(MTLPixelFormatRGBA8Unorm, A, A, atlas), 0);
		enc->setFragmentSamplerState(nearest, 0);
		// Twelve vertices of 20 bytes are 240 bytes, well under the 4 KB Metal allows for inline
		// bytes. Slot 0 is the buffer index the vertex descriptor names.
		enc->setVertexBytes(vertices.data(), vertices.size() * sizeof(ImGuiVertex), 0);
		// Two scales, then two offsets: x from 0 to 64 maps to -1 to 1, and y from 0 to 64 maps to
		// 1 to -1.
		const float projection[4] = {2.f / W, -2.f / H, -1.f, 1.f}; // display pixels, y down
		enc->setVertexBytes(projection, sizeof(projection), 1);
		enc->drawPrimitives(MTLPrimitiveTypeTriangle, 0, vertices.size());
		enc->endEncoding();
		cb->commit();
		cb->waitUntilCompleted();
		ASSERT_EQ(cb->status(), MTLCommandBufferStatusCompleted);

		// The reference in RGBA floats; the target holds BGRA.
		std::vector<std::array<double, 4>> ref(W * H, {bgra[2] / 255.0, bgra[1] / 255.0, bgra[0] / 255.0, bgra[3] / 255.0});
		for (const Quad& q : quads)
			for (NSUInteger y = 0; y < H; ++y)
				for (NSUInteger x = 0; x < W; ++x)
				{
					const double px = x + 0.5, py = y + 0.5;
					// The quad corners are whole numbers, so no pixel centre lies on an edge and
					// no tie rule is needed.
					if (px < q.x0 || px >= q.x1 || py < q.y0 || py >= q.y1 || x >= scissor.width || y >= scissor.height)
						continue;
					// The first quad is 16 pixels wide over 16 texels: pixel 8 gives fx = 0.5 /
					// 16, and u * A = 0.5 picks texel 0.
					const double fx = (px - q.x0) / (q.x1 - q.x0), fy = (py - q.y0) / (q.y1 - q.y0);
					const double u = q.u0 + fx * (q.u1 - q.u0), v = q.v0 + fy * (q.v1 - q.v0);
					const Rgba& t = atlas[std::min(size_t(v * A), size_t(A - 1)) * A + std::min(size_t(u * A), size_t(A - 1))];
					std::array<double, 4> src;
					for (int c = 0; c < 4; ++c)
					{
						const double col =
							q.colour[0][c] + fx * (q.colour[1][c] - q.colour[0][c]) + fy * (q.colour[2][c] - q.colour[0][c]);
						// Vertex colour times texel, both scaled from bytes to 0 to 1. Alpha is
						// multiplied too and then drives the blend.
						src[c] = col / 255.0 * t[c] / 255.0;
					}
					auto& d = ref[y * W + x];
					for (int c = 0; c < 3; ++c)
						d[c] = src[c] * src[3] + d[c] * (1 - src[3]);
					d[3] = src[3];
				}
		std::vector<Rgba> want(W * H);
		for (size_t i = 0; i < want.size(); ++i)
			want[i] = {toByte(ref[i][2]), toByte(ref[i][1]), toByte(ref[i][0]), toByte(ref[i][3])};
		EXPECT_TRUE(near(texels(target), want, 1, W));
	}

	// The twelve words the CAS front end computes for a source rectangle and an output size.
	std::array<uint32_t, 12> casConstants(float iw, float ih, float ow, float oh, float sharpness, uint32_t left, uint32_t top)
	{
		// Copies the float's bit pattern into a word, since the constants travel as integers.
		auto bits = [](float f)
		{
			uint32_t u;
			std::memcpy(&u, &f, 4);
			return u;
		};
		const float s = std::min(sharpness * 0.01f, 1.f);
		// Sharpness is a percentage, capped above 100: 50 gives -1 / 6.5 and 100 gives -1 / 5.
		const float sharp = -1.f / (8.f - 3.f * s);
		// For 640 to 1280 the scale is 0.5 and the offset 0.25 - 0.5 = -0.25; equal sizes give 1
		// and 0. The rectangle's corner stays a plain integer.
		return {bits(iw / ow), bits(ih / oh), bits(0.5f * iw / ow - 0.5f), bits(0.5f * ih / oh - 0.5f), bits(sharp), 0,
			bits(8 * iw / ow), 0, left, top, 0, 0};
	}

	class CasTest : public DisplayTest
	{
	protected:
		// Runs kernel `name` with constant 2 = sharpenOnly over `dest`, 16 x 16 pixels per group of 64.
		void cas(
			const char* name, bool sharpenOnly, MTLTexture* source, MTLTexture* dest, const std::array<uint32_t, 12>& constants)
		{
			auto* values = new MTLFunctionConstantValues;
			values->setConstantValue(&sharpenOnly, MTLDataTypeBool, 2);
			NSError* error = nullptr;
			MTLFunction* f = library->newFunctionWithName(name, values, &error);
			values->release();
			// A failed ASSERT leaves only this helper; the calling test goes on with an unwritten
			// target.
			ASSERT_NE(f, nullptr) << name;
			MTLComputePipelineState* pipe = device->newComputePipelineStateWithFunction(f, &error);
			f->release();
			ASSERT_NE(pipe, nullptr) << (error ? error->localizedDescription() : std::string());
			MTLCommandBuffer* cb = queue->commandBuffer();
			MTLComputeCommandEncoder* enc = cb->computeCommandEncoder();
			enc->setComputePipelineState(pipe);
			enc->setTexture(source, 0);
			enc->setTexture(dest, 1);
			enc->setBytes(constants.data(), sizeof(constants), 1);
			// Rounds up so that a partial tile still gets a group: 64 x 48 pixels need 4 x 3
			// groups.
			enc->dispatchThreadgroups(
				MTLSizeMake((dest->width() + 15) / 16, (dest->height() + 15) / 16, 1), MTLSizeMake(64, 1, 1));
			enc->endEncoding();
			cb->commit();
			cb->waitUntilCompleted();
			EXPECT_EQ(cb->status(), MTLCommandBufferStatusCompleted);
			pipe->release();
		}
	};

	TEST_F(CasTest, SharpenOnlyKeepsFlatImagesReadsFromTheRectangleAndSharpensEdges)
	{
		constexpr NSUInteger W = 64, H = 48;
		const Rgba flat{60, 120, 180, 255};
		for (const char* name : {"CASFloat", "CASHalf"})
		{
			SCOPED_TRACE(name);
			// Starts at zero, so a pixel the kernel skips cannot match the opaque source.
			MTLTexture* dest = image(MTLPixelFormatRGBA8Unorm, W, H, std::vector<Rgba>(W * H, Rgba{}));
			cas(name, true, image(MTLPixelFormatRGBA8Unorm, W, H, std::vector<Rgba>(W * H, flat)), dest,
				casConstants(W, H, W, H, 50, 0, 0));
			EXPECT_TRUE(near(texels(dest), std::vector<Rgba>(W * H, flat), 0, W));
		}
		// A rectangle at (16, 8) of another colour: its output is that colour away from the edge.
		std::vector<Rgba> src(W * H, Rgba{10, 10, 10, 255});
		// Covers x 16 to 47 and y 8 to 39, the same rectangle the constants below describe.
		for (size_t y = 8; y < 40; ++y)
			for (size_t x = 16; x < 48; ++x)
				src[y * W + x] = flat;
		MTLTexture* sub = image(MTLPixelFormatRGBA8Unorm, 32, 32, std::vector<Rgba>(32 * 32, Rgba{}));
		cas("CASFloat", true, image(MTLPixelFormatRGBA8Unorm, W, H, src), sub, casConstants(32, 32, 32, 32, 50, 16, 8));
		const auto got = texels(sub);
		// Leaves out the outermost ring, whose neighbours in the source lie outside the rectangle
		// and have the other colour.
		for (size_t y = 1; y < 31; ++y)
			for (size_t x = 1; x < 31; ++x)
				ASSERT_EQ(got[y * 32 + x], flat) << x << ", " << y;
		// A vertical step from 100 to 150: the sides of the edge move apart.
		std::vector<Rgba> step(W * H);
		for (size_t i = 0; i < step.size(); ++i)
			step[i] = i % W < W / 2 ? Rgba{100, 100, 100, 255} : Rgba{150, 150, 150, 255};
		MTLTexture* sharp = image(MTLPixelFormatRGBA8Unorm, W, H, std::vector<Rgba>(W * H, Rgba{}));
		cas("CASFloat", true, image(MTLPixelFormatRGBA8Unorm, W, H, step), sharp, casConstants(W, H, W, H, 100, 0, 0));
		const auto edge = texels(sharp);
		// Columns 31 and 32 are the two sides of the step; column 4 is far from it and has to keep
		// its value.
		EXPECT_LT(edge[20 * W + W / 2 - 1][0], 100);
		EXPECT_GT(edge[20 * W + W / 2][0], 150);
		EXPECT_EQ(edge[20 * W + 4][0], 100);
	}

	// Upscaling 640 x 448 to 1280 x 896 writes every pixel of every tile; a flat source stays flat.
	TEST_F(CasTest, UpscaleFillsTheWholeTarget)
	{
		constexpr NSUInteger IW = 640, IH = 448, OW = 1280, OH = 896;
		const Rgba flat{200, 100, 30, 255};
		// Alpha 0 marks pixels not yet written, as the source's alpha is 255. The loop below
		// counts those still at 0.
		MTLTexture* dest = image(MTLPixelFormatRGBA8Unorm, OW, OH, std::vector<Rgba>(OW * OH, Rgba{1, 2, 3, 0}));
		cas("CASFloat", false, image(MTLPixelFormatRGBA8Unorm, IW, IH, std::vector<Rgba>(IW * IH, flat)), dest,
			casConstants(IW, IH, OW, OH, 50, 0, 0));
		const auto got = texels(dest);
		size_t untouched = 0;
		for (const Rgba& t : got)
			untouched += t[3] == 0;
		EXPECT_EQ(untouched, 0u);
		EXPECT_TRUE(near(got, std::vector<Rgba>(OW * OH, flat), 1, OW));
	}

} // namespace
