// Runs the hardware-draw vertex functions of the product library on the Metal stand-in the way the
// Metal device draws with them (vertex layout at buffer 2 or pulled vertices, cb_vs as vertex bytes
// at 3, the expansion index buffer, the renderer's line indices, the AA1 triangles' index list at 4),
// paired with the tests' pixel function, and reads back at every pixel centre what the vertex
// function handed on, together with the depth. Also the CPU reference of the vertex mapping.
#pragma once

#include "shader_kit.h"

#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSVertex.h"
#include "wexlo/GS/Renderers/Common/GSHWDrawConfig.h"

#include <cmath>

namespace vertex_kit
{

	using VSConstants = GSHWDrawConfig::VSConstantBuffer;

	// Index of the vertex function: iip + 2 fst + 4 point_size + 8 expand.
	constexpr u32 kIip = 1, kFst = 2, kPointSize = 4;
	enum Expand : u32
	{
		None = 0,
		Point = 1,
		Line = 2,
		Sprite = 3,
		LineAA1 = 4,
		TriangleAA1 = 5
	};
	inline u32 functionIndex(Expand e, bool fst, bool iip, bool pointSize = false)
	{
		return (iip ? kIip : 0) | (fst ? kFst : 0) | (pointSize ? kPointSize : 0) | (u32(e) << 3);
	}

	// The 28 functions the device creates.
	inline std::vector<u32> allFunctionIndices()
	{
		std::vector<u32> out;
		for (u32 k = 0; k < 48; ++k)
			if (k < 8 || !(k & kPointSize))
				out.push_back(k);
		return out;
	}

	inline GSVertex vertex(
		u16 x, u16 y, u32 z, std::array<u8, 4> rgba, float s = 0, float t = 0, float q = 1, u16 u = 0, u16 v = 0, u8 fog = 0)
	{
		GSVertex g{};
		g.ST.S = s;
		g.ST.T = t;
		g.RGBAQ.R = rgba[0];
		g.RGBAQ.G = rgba[1];
		g.RGBAQ.B = rgba[2];
		g.RGBAQ.A = rgba[3];
		g.RGBAQ.Q = q;
		g.XYZ.X = x;
		g.XYZ.Y = y;
		g.XYZ.Z = z;
		g.UV.U = u;
		g.UV.V = v;
		g.FOG = fog;
		return g;
	}

	// cb_vs as the renderer sets it for a target of w x h at `scale`, with the GS offset (ofx, ofy) in
	// 1/16 pixels: vertex_scale 2 scale / (16 size), vertex_offset -1 / size + offset x scale + 1.
	inline VSConstants constants(float w, float h, float scale = 1.0f, float ofx = 0, float ofy = 0)
	{
		VSConstants c{};
		c.vertex_scale = GSVector2(2.0f * scale / (16.0f * w), 2.0f * scale / (16.0f * h));
		c.vertex_offset = GSVector2(-1.0f / w + ofx * c.vertex_scale.x + 1.0f, -1.0f / h + ofy * c.vertex_scale.y + 1.0f);
		c.texture_scale = GSVector2(0.0625f / 64.0f, 0.0625f / 32.0f);
		c.texture_offset = GSVector2(0.0f, 0.0f);
		c.point_size = GSVector2(16.0f * c.vertex_scale.x, 16.0f * c.vertex_scale.y);
		c.max_depth = 0xFFFFFFFFu;
		c.line_aa1_width = 0.0f;
		return c;
	}

	// What one vertex becomes: target pixel position (y down), depth and the 14 values in the order
	// the pixel function writes them (tfx_t, tfx_c, tfx_fc, fog, aa1).
	struct Mapped
	{
		double x = 0, y = 0;
		float z = 0;
		std::array<float, 14> v{};
	};

	// The reference mapping in 32-bit float arithmetic.
	inline Mapped map(const GSVertex& g, const VSConstants& c, bool fst, float w, float h, bool snap = false)
	{
		Mapped m;
		float px = float(g.XYZ.X) * c.vertex_scale.x - c.vertex_offset.x;
		float py = float(g.XYZ.Y) * c.vertex_scale.y - c.vertex_offset.y;
		if (snap)
		{
			px = (std::floor((px + 1.0f) * c.point_size.x) + 0.5f) / c.point_size.x - 1.0f;
			py = (std::floor((py + 1.0f) * c.point_size.y) + 0.5f) / c.point_size.y - 1.0f;
		}
		m.x = (double(px) + 1.0) * 0.5 * w;
		m.y = (double(py) + 1.0) * 0.5 * h;
		m.z = float(std::min(g.XYZ.Z, c.max_depth)) * 0x1p-32f;
		if (fst)
		{
			m.v[0] = (float(g.UV.U) + c.texture_offset.x) * c.texture_scale.x;
			m.v[1] = (float(g.UV.V) + c.texture_offset.y) * c.texture_scale.y;
			m.v[3] = 1.0f;
		}
		else
		{
			m.v[0] = g.ST.S + c.texture_offset.x;
			m.v[1] = g.ST.T + c.texture_offset.y;
			m.v[3] = g.RGBAQ.Q;
		}
		const u8 rgba[4] = {g.RGBAQ.R, g.RGBAQ.G, g.RGBAQ.B, g.RGBAQ.A};
		for (int i = 0; i < 4; ++i)
			m.v[4 + i] = m.v[8 + i] = float(rgba[i]);
		m.v[12] = float(g.FOG & 0xFF) / 255.0f;
		return m;
	}

	struct Scene
	{
		u32 function = 0;
		std::vector<GSVertex> vertices;
		// The GS batch's indices: triangles, points, line pairs, sprite pairs or AA1 triangles.
		std::vector<u16> indices;
		VSConstants cb{};
		NSUInteger width = 32, height = 32;
	};

	// Everything read back: 14 values and the depth per pixel; a pixel no primitive covered keeps the
	// sentinel in its values.
	struct Readback
	{
		static constexpr float kEmpty = -1.0e30f;
		NSUInteger width = 0, height = 0;
		std::array<std::vector<float>, 14> values;
		std::vector<float> depth;
		bool covered(NSUInteger x, NSUInteger y) const { return values[0][y * width + x] != kEmpty; }
		float value(int i, NSUInteger x, NSUInteger y) const { return values[i][y * width + x]; }
		float z(NSUInteger x, NSUInteger y) const { return depth[y * width + x]; }
		size_t coveredCount() const
		{
			size_t n = 0;
			for (float v : values[0])
				n += v != kEmpty;
			return n;
		}
	};

	class VertexFunctionTest : public shader_kit::ShaderTest
	{
	protected:
		void SetUp() override
		{
			ShaderTest::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			testLibrary = device->newLibraryWithFile(VERTEX_TEST_LIBRARY);
			ASSERT_NE(testLibrary, nullptr);
			std::vector<u8> expand(196596);
			GSDevice::GenerateExpansionIndexBuffer(expand.data());
			expansionIndices = sharedBuffer(expand.size());
			std::memcpy(expansionIndices->contents(), expand.data(), expand.size());
		}

		void TearDown() override
		{
			for (NSObject* o : std::initializer_list<NSObject*>{testLibrary, expansionIndices})
				if (o)
					o->release();
			ShaderTest::TearDown();
		}

		MTLRenderPipelineState* pipeline(u32 k)
		{
			auto* values = new MTLFunctionConstantValues;
			const bool fst = k & kFst, iip = k & kIip, ps = k & kPointSize;
			const u32 expand = k >> 3;
			values->setConstantValue(&fst, MTLDataTypeBool, 7);
			values->setConstantValue(&iip, MTLDataTypeBool, 8);
			values->setConstantValue(&ps, MTLDataTypeBool, 9);
			values->setConstantValue(&expand, MTLDataTypeUInt, 10);
			NSError* error = nullptr;
			MTLFunction* vs = library->newFunctionWithName(expand ? "vs_main_expand" : "vs_main", values, &error);
			values->release();
			EXPECT_NE(vs, nullptr);
			MTLFunction* fs = testLibrary->newFunctionWithName("ps_vertex_outputs");
			EXPECT_NE(fs, nullptr);
			if (!vs || !fs)
				return nullptr;
			auto* desc = new MTLRenderPipelineDescriptor;
			desc->setVertexFunction(vs);
			desc->setFragmentFunction(fs);
			desc->colorAttachments()[0]->setPixelFormat(MTLPixelFormatR32Float);
			desc->colorAttachments()[1]->setPixelFormat(MTLPixelFormatR32Float);
			desc->setDepthAttachmentPixelFormat(MTLPixelFormatDepth32Float_Stencil8);
			if (ps)
				desc->setInputPrimitiveTopology(MTLPrimitiveTopologyClassPoint);
			else if (expand)
				desc->setInputPrimitiveTopology(MTLPrimitiveTopologyClassTriangle);
			if (!expand)
			{
				// The device's vertex layout of hardware draws.
				MTLVertexDescriptor* vd = MTLVertexDescriptor::vertexDescriptor();
				const std::pair<MTLVertexFormat, NSUInteger> attrs[] = {{MTLVertexFormatFloat2, 0}, {MTLVertexFormatUChar4, 8},
					{MTLVertexFormatFloat, 12}, {MTLVertexFormatUShort2, 16}, {MTLVertexFormatUInt, 20},
					{MTLVertexFormatUShort2, 24}, {MTLVertexFormatUChar4Normalized, 28}};
				for (size_t i = 0; i < std::size(attrs); ++i)
				{
					vd->attributes()[i]->setFormat(attrs[i].first);
					vd->attributes()[i]->setOffset(attrs[i].second);
					vd->attributes()[i]->setBufferIndex(2);
				}
				vd->layouts()[2]->setStride(32);
				desc->setVertexDescriptor(vd);
			}
			MTLRenderPipelineState* p = device->newRenderPipelineStateWithDescriptor(desc, &error);
			desc->release();
			vs->release();
			fs->release();
			EXPECT_NE(p, nullptr) << (error ? error->localizedDescription() : std::string());
			if (p)
				p->autorelease();
			return p;
		}

		Readback render(const Scene& s)
		{
			Readback out;
			out.width = s.width;
			out.height = s.height;
			MTLRenderPipelineState* pipe = pipeline(s.function);
			if (!pipe)
				return out;
			const u32 expand = s.function >> 3;
			const bool ps = s.function & kPointSize;
			MTLBuffer* verts = sharedBuffer(std::max<size_t>(32, s.vertices.size() * 32));
			std::memcpy(verts->contents(), s.vertices.data(), s.vertices.size() * 32);
			// The line indices as the renderer expands them, or the batch's own.
			std::vector<u16> idx;
			if (expand == Line || expand == LineAA1)
			{
				for (size_t i = 0; i + 1 < s.indices.size(); i += 2)
				{
					const u16 a = s.indices[i], b = s.indices[i + 1];
					for (u16 v : {u16(4 * a), u16(4 * a + 1), u16(4 * b + 2), u16(4 * a + 1), u16(4 * b + 2), u16(4 * b + 3)})
						idx.push_back(v);
				}
			}
			else
			{
				idx = s.indices;
			}
			idx.resize(std::max<size_t>(2, (idx.size() + 1) & ~size_t(1)), 0);
			MTLBuffer* ib = sharedBuffer(idx.size() * 2);
			std::memcpy(ib->contents(), idx.data(), idx.size() * 2);
			const size_t n = s.indices.size();
			auto* dsd = new MTLDepthStencilDescriptor;
			dsd->setDepthCompareFunction(MTLCompareFunctionAlways);
			dsd->setDepthWriteEnabled(true);
			MTLDepthStencilState* dss = device->newDepthStencilStateWithDescriptor(dsd);
			dsd->release();
			for (u32 pick = 0; pick < 7; ++pick)
			{
				MTLTexture* t0 = texture(
					MTLPixelFormatR32Float, s.width, s.height, 1, MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget);
				MTLTexture* t1 = texture(
					MTLPixelFormatR32Float, s.width, s.height, 1, MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget);
				MTLTexture* td = texture(MTLPixelFormatDepth32Float_Stencil8, s.width, s.height, 1,
					MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget);
				MTLRenderPassDescriptor* d = MTLRenderPassDescriptor::renderPassDescriptor();
				for (int i = 0; i < 2; ++i)
				{
					d->colorAttachments()[i]->setTexture(i ? t1 : t0);
					d->colorAttachments()[i]->setLoadAction(MTLLoadActionClear);
					d->colorAttachments()[i]->setClearColor({Readback::kEmpty, 0, 0, 0});
				}
				d->depthAttachment()->setTexture(td);
				d->depthAttachment()->setLoadAction(MTLLoadActionClear);
				d->depthAttachment()->setClearDepth(1.0);
				MTLCommandBuffer* cb = queue->commandBuffer();
				MTLRenderCommandEncoder* enc = cb->renderCommandEncoderWithDescriptor(d);
				enc->setRenderPipelineState(pipe);
				enc->setDepthStencilState(dss);
				enc->setVertexBuffer(verts, 0, 2);
				enc->setVertexBytes(&s.cb, sizeof(s.cb), 3);
				// The stand-in refuses a draw whose function declares a buffer that is not bound, and the
				// expanding function declares the AA1 index list whatever it expands.
				if (expand)
					enc->setVertexBuffer(ib, 0, 4);
				enc->setFragmentBytes(&pick, sizeof(pick), 1);
				if (expand == None)
					enc->drawIndexedPrimitives(
						ps ? MTLPrimitiveTypePoint : MTLPrimitiveTypeTriangle, n, MTLIndexTypeUInt16, ib, 0);
				else if (expand == Point)
					enc->drawIndexedPrimitives(MTLPrimitiveTypeTriangle, 6 * n, MTLIndexTypeUInt16, expansionIndices, 0);
				else if (expand == Sprite)
					enc->drawIndexedPrimitives(MTLPrimitiveTypeTriangle, 3 * n, MTLIndexTypeUInt16, expansionIndices, 0);
				else if (expand == TriangleAA1)
					enc->drawPrimitives(MTLPrimitiveTypeTriangle, 0, 13 * n);
				else
					enc->drawIndexedPrimitives(MTLPrimitiveTypeTriangle, 3 * n, MTLIndexTypeUInt16, ib, 0);
				enc->endEncoding();
				cb->commit();
				cb->waitUntilCompleted();
				EXPECT_EQ(cb->status(), MTLCommandBufferStatusCompleted);
				out.values[2 * pick] = as<float>(download(t0, 4));
				out.values[2 * pick + 1] = as<float>(download(t1, 4));
				if (pick == 0)
					out.depth = as<float>(download(td, 4, MTLBlitOptionDepthFromDepthStencil));
				t0->release();
				t1->release();
				td->release();
			}
			dss->release();
			verts->release();
			ib->release();
			return out;
		}

		MTLLibrary* testLibrary = nullptr;
		MTLBuffer* expansionIndices = nullptr;
	};

	// A triangle in target pixels with the mapped values at its corners; `flat` the values the flat
	// output takes (the provoking vertex's).
	struct RefTriangle
	{
		Mapped a, b, c;
	};

	// Signed area test with the top-left rule of the rasteriser for centres exactly on an edge (y down).
	inline bool insideEdge(double ax, double ay, double bx, double by, double px, double py, double orient)
	{
		const double e = ((bx - ax) * (py - ay) - (by - ay) * (px - ax)) * orient;
		if (e != 0.0)
			return e > 0.0;
		const double dx = (bx - ax) * orient, dy = (by - ay) * orient;
		// Top edge: horizontal with the interior below; left edge: the interior to its right.
		return (dy == 0.0 && dx > 0.0) || dy < 0.0;
	}

	// Barycentric weights of (px, py) in t, or nothing when the centre is outside.
	inline std::optional<std::array<double, 3>> weights(const RefTriangle& t, double px, double py)
	{
		const double area = (t.b.x - t.a.x) * (t.c.y - t.a.y) - (t.b.y - t.a.y) * (t.c.x - t.a.x);
		if (area == 0.0)
			return std::nullopt;
		const double o = area > 0 ? 1.0 : -1.0;
		if (!insideEdge(t.a.x, t.a.y, t.b.x, t.b.y, px, py, o) || !insideEdge(t.b.x, t.b.y, t.c.x, t.c.y, px, py, o) ||
			!insideEdge(t.c.x, t.c.y, t.a.x, t.a.y, px, py, o))
			return std::nullopt;
		const double wa = ((t.b.x - px) * (t.c.y - py) - (t.b.y - py) * (t.c.x - px)) / area;
		const double wb = ((t.c.x - px) * (t.a.y - py) - (t.c.y - py) * (t.a.x - px)) / area;
		return std::array<double, 3>{wa, wb, 1.0 - wa - wb};
	}

	// Expected values at pixel centres of a list of triangles drawn in order (a later one wins), flat
	// values from each triangle's first corner. Returns per pixel: covered or not, 14 values, depth.
	struct Expected
	{
		std::vector<bool> covered;
		// The centre lies so close to an outer edge that float and double positions may decide apart.
		std::vector<bool> ambiguous;
		std::vector<std::array<float, 14>> values;
		std::vector<float> depth;
	};

	inline Expected rasterise(const std::vector<RefTriangle>& tris, NSUInteger w, NSUInteger h)
	{
		Expected e;
		e.covered.assign(w * h, false);
		e.ambiguous.assign(w * h, false);
		e.values.assign(w * h, {});
		e.depth.assign(w * h, 1.0f);
		for (const RefTriangle& t : tris)
		{
			for (NSUInteger y = 0; y < h; ++y)
			{
				for (NSUInteger x = 0; x < w; ++x)
				{
					const size_t i = y * w + x;
					const Mapped* c[3] = {&t.a, &t.b, &t.c};
					for (int k = 0; k < 3; ++k)
					{
						const Mapped& p = *c[k];
						const Mapped& q = *c[(k + 1) % 3];
						const double len = std::hypot(q.x - p.x, q.y - p.y);
						const double d =
							len > 0 ? std::fabs((q.x - p.x) * (y + 0.5 - p.y) - (q.y - p.y) * (x + 0.5 - p.x)) / len : 1.0;
						const double along =
							len > 0 ? ((q.x - p.x) * (x + 0.5 - p.x) + (q.y - p.y) * (y + 0.5 - p.y)) / (len * len) : -1.0;
						if (d > 0 && d < 1e-3 && along > -0.01 && along < 1.01)
							e.ambiguous[i] = true;
					}
					const auto bw = weights(t, x + 0.5, y + 0.5);
					if (!bw)
						continue;
					e.covered[i] = true;
					for (int k = 0; k < 14; ++k)
						e.values[i][k] = (k >= 8 && k < 12)
							? t.a.v[k]
							: float((*bw)[0] * t.a.v[k] + (*bw)[1] * t.b.v[k] + (*bw)[2] * t.c.v[k]);
					e.depth[i] = float((*bw)[0] * t.a.z + (*bw)[1] * t.b.z + (*bw)[2] * t.c.z);
				}
			}
		}
		return e;
	}

	// Within the rounding of 32-bit float interpolation of values of this size.
	inline bool near(float got, float want, float magnitude)
	{
		return std::fabs(got - want) <= 2e-6f * std::max(1.0f, magnitude) + 1e-7f;
	}

	// Compares a draw with the reference triangles at every pixel centre that is not ambiguous: the
	// covered ones must be covered with the reference's values and depth, the others not covered unless
	// `mayCover` allows it. Reports the first few faults; returns the number of covered pixels checked.
	inline size_t compareToReference(
		const Readback& got, const std::vector<RefTriangle>& reference, const std::function<bool(double, double)>& mayCover = {})
	{
		const Expected want = rasterise(reference, got.width, got.height);
		std::array<float, 14> magnitude{};
		for (const RefTriangle& t : reference)
			for (const Mapped* m : {&t.a, &t.b, &t.c})
				for (int i = 0; i < 14; ++i)
					magnitude[i] = std::max(magnitude[i], std::fabs(m->v[i]));
		size_t checked = 0, failures = 0;
		for (NSUInteger y = 0; y < got.height; ++y)
		{
			for (NSUInteger x = 0; x < got.width; ++x)
			{
				const size_t i = y * got.width + x;
				if (want.ambiguous[i])
					continue;
				if (!want.covered[i])
				{
					if (!(mayCover && mayCover(x + 0.5, y + 0.5)) && got.covered(x, y) && failures++ < 5)
						ADD_FAILURE() << "pixel " << x << "," << y << " is covered";
					continue;
				}
				if (!got.covered(x, y))
				{
					if (failures++ < 5)
						ADD_FAILURE() << "pixel " << x << "," << y << " is not covered";
					continue;
				}
				++checked;
				for (int v = 0; v < 14; ++v)
				{
					if (!near(got.value(v, x, y), want.values[i][v], magnitude[v]) && failures++ < 5)
						ADD_FAILURE() << "pixel " << x << "," << y << " value " << v << ": " << got.value(v, x, y) << " want "
									  << want.values[i][v];
				}
				if (!near(got.z(x, y), want.depth[i], 1.0f) && failures++ < 5)
					ADD_FAILURE() << "pixel " << x << "," << y << " depth " << got.z(x, y) << " want " << want.depth[i];
			}
		}
		EXPECT_EQ(failures, 0u);
		return checked;
	}

} // namespace vertex_kit
