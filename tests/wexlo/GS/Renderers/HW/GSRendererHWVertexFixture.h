// A hardware renderer on the CPU test device for the per-draw steps: the device's capability bits
// are the test's choice, and batches are written straight into the state's vertex and index buffers
// and traced as the state machine traces a flushed batch.
#pragma once

#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"

#include "common/Console.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ProfileDevice final : public GSDeviceCPU
{
public:
	void SetFeatures(const GSDeviceFeatures& f) { m_feature_flags = f; }
};

class VertexHW final : public GSRendererHW
{
public:
	// Runs for every batch the state machine flushes, after the draw's registers are copied and its
	// rectangle and coverage found as the draw finds them.
	std::function<void(VertexHW&)> on_draw;

	void Draw() override
	{
		const GSDrawingContext& c = *m_active_context;
		m_draw_ctx = {c.TEX0, m_active_env->TEXA, c.CLAMP, c.TEST, c.FRAME, c.ZBUF};
		const GSVertexTrace& vt = m_vertex_trace;
		m_draw_rect = GSVector4i(static_cast<int>(std::floor(vt.m_min.p.x)), static_cast<int>(std::floor(vt.m_min.p.y)),
			static_cast<int>(std::ceil(vt.m_max.p.x)), static_cast<int>(std::ceil(vt.m_max.p.y)))
						  .rintersect(c.pixel_scissor);
		CalculatePrimitiveCoversWithoutGaps();
		if (on_draw)
			on_draw(*this);
	}

	using GSRendererHW::m_blend_afix;
	using GSRendererHW::m_blend_equation;
	using GSRendererHW::m_channel_shuffle_target;
	using GSRendererHW::m_conf;
	using GSRendererHW::m_draw_ctx;
	using GSRendererHW::m_jxo_texel_quads;
	using GSRendererHW::m_native_scaling_mode;
	using GSRendererHW::m_split_clear_color;
	using GSRendererHW::m_split_clear_pages;
	using GSRendererHW::m_split_clear_start;
	using GSRendererHW::m_split_clear_start_Z;
	using GSRendererHW::m_split_texture_shuffle_pages;
	using GSRendererHW::m_split_texture_shuffle_rows;
	using GSRendererHW::m_texture_shuffle;
	using GSRendererHW::m_uses_texture;
	using GSState::m_active_context;
	using GSState::m_active_env;
	using GSState::m_active_indices;
	using GSState::m_active_prim;
	using GSState::m_active_vertices;
	using GSState::m_batch_context;
	using GSState::m_channel_shuffle;
	using GSState::m_dirty_regs;
	using GSState::m_draw_env;
	using GSState::m_draw_rect;
	using GSState::m_drawlist;
	using GSState::m_flush_reason;
	using GSState::m_live_env;
	using GSState::m_packed_uv_seen;
	using GSState::m_prim_overlap;
	using GSState::m_primitive_cover;
	using GSState::m_renderer_indices;
	using GSState::m_renderer_vertices;
	using GSState::m_vertex_limit;
	using GSState::m_vertex_trace;

	u32 VertexCapacity() const { return m_vertex_limit + 3; }
};

// Vertices in 1/16 pixel (XY offset included) and their attributes, with identity indices unless a
// test replaces them.
struct Batch
{
	std::vector<GSVertex> v;
	std::vector<u16> idx;

	Batch& Add(u16 x, u16 y, u32 z = 0)
	{
		GSVertex vx;
		std::memset(static_cast<void*>(&vx), 0, sizeof(vx));
		vx.XYZ.X = x;
		vx.XYZ.Y = y;
		vx.XYZ.Z = z;
		vx.RGBAQ.Q = 1.0f;
		idx.push_back(static_cast<u16>(v.size()));
		v.push_back(vx);
		return *this;
	}
	Batch& Rgba(u8 r, u8 g, u8 b, u8 a)
	{
		v.back().RGBAQ.R = r;
		v.back().RGBAQ.G = g;
		v.back().RGBAQ.B = b;
		v.back().RGBAQ.A = a;
		return *this;
	}
	Batch& St(float s, float t, float q)
	{
		v.back().ST.S = s;
		v.back().ST.T = t;
		v.back().RGBAQ.Q = q;
		return *this;
	}
	Batch& Uv(int u, int vv)
	{
		v.back().UV.U = static_cast<u16>(u);
		v.back().UV.V = static_cast<u16>(vv);
		return *this;
	}
};

// The capabilities the Metal device reports on this machine's stand-in (no framebuffer fetch, no AA1).
inline GSDeviceFeatures MetalProfile()
{
	GSDeviceFeatures f = {};
	f.vs_expand = 1;
	f.texture_barrier = 1;
	f.hw_point_expand = 1;
	f.prefer_new_textures = 1;
	f.bc1_to_bc3_textures = 1;
	f.bc7_textures = 1;
	f.has_stencil = 1;
	f.cas_sharpening = 1;
	f.sample_bound_depth = 1;
	f.depth_feedback = 1;
	return f;
}
// A device with framebuffer fetch and AA1 expansion.
inline GSDeviceFeatures FetchAA1Profile()
{
	GSDeviceFeatures f = MetalProfile();
	f.framebuffer_fetch = 1;
	f.depth_feedback = 0;
	f.hw_aa1 = 1;
	return f;
}
inline GSDeviceFeatures MinimalProfile()
{
	return GSDeviceFeatures{};
}
inline GSDeviceFeatures VSExpandOnlyProfile()
{
	GSDeviceFeatures f = {};
	f.vs_expand = 1;
	return f;
}
inline GSDeviceFeatures HWLineProfile()
{
	GSDeviceFeatures f = {};
	f.hw_line_expand = 1;
	f.vs_expand = 1;
	return f;
}

// What the console log printed while body ran.
inline std::string CaptureLog(const std::function<void()>& body)
{
	Log::SetConsoleOutputLevel(LOGLEVEL_DEBUG);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	body();
	std::string out = testing::internal::GetCapturedStdout();
	out += testing::internal::GetCapturedStderr();
	Log::SetConsoleOutputLevel(LOGLEVEL_NONE);
	return out;
}

class HWVertexFixture : public testing::Test
{
protected:
	void SetUp() override
	{
		saved_config = GSConfig;
		saved_u_only = g_jxo_fixes.round_sprite_u_only;
		g_gs_device = std::make_unique<ProfileDevice>();
		renderer = std::make_unique<VertexHW>();
		live_prim = renderer->m_active_prim;
		live_context = renderer->m_active_context;
		renderer->m_active_prim = &prim;
		renderer->m_active_context = &ctx;
		ctx.pixel_scissor = GSVector4i(0, 0, 2048, 2048);
	}
	void TearDown() override
	{
		renderer.reset();
		g_gs_device->Destroy();
		g_gs_device.reset();
		GSConfig = saved_config;
		g_jxo_fixes.round_sprite_u_only = saved_u_only;
	}

	VertexHW& Hw() { return *renderer; }
	// Batches come from GIF packets through the state machine instead of the test's registers.
	void UseStateMachine()
	{
		renderer->m_active_prim = live_prim;
		renderer->m_active_context = live_context;
	}
	void SetFeatures(const GSDeviceFeatures& f) { static_cast<ProfileDevice&>(*g_gs_device).SetFeatures(f); }

	// Writes the batch into the live buffers and traces it; PRIM's type is set to prim_type.
	void Load(const Batch& b, u32 prim_type)
	{
		prim.PRIM = prim_type;
		VertexHW& r = Hw();
		const u32 n = static_cast<u32>(b.v.size());
		while (r.VertexCapacity() < n || r.VertexCapacity() * 6 < b.idx.size())
			r.GrowVertexBuffer();
		GSVertexBuffer& vb = *r.m_active_vertices;
		std::memcpy(static_cast<void*>(vb.buff), b.v.data(), n * sizeof(GSVertex));
		vb.head = vb.tail = vb.next = n;
		GSIndexBuffer& ib = *r.m_active_indices;
		std::memcpy(ib.buff, b.idx.data(), b.idx.size() * sizeof(u16));
		ib.tail = static_cast<u32>(b.idx.size());
		r.m_vertex_trace.m_precise_stq = false;
		r.m_vertex_trace.Update(
			vb.buff, ib.buff, static_cast<int>(n), static_cast<int>(ib.tail), GSState::PrimClassOf(prim_type));
	}

	// Counts ordered, within the buffers, and every index naming a vertex.
	void ExpectBufferInvariants()
	{
		const GSVertexBuffer& vb = *Hw().m_active_vertices;
		const GSIndexBuffer& ib = *Hw().m_active_indices;
		EXPECT_LE(vb.head, vb.tail);
		EXPECT_LE(vb.tail, vb.next);
		EXPECT_LE(vb.next, Hw().VertexCapacity());
		EXPECT_LE(ib.tail, Hw().VertexCapacity() * 6);
		for (u32 i = 0; i < ib.tail; i++)
		{
			if (ib.buff[i] >= vb.tail)
			{
				ADD_FAILURE() << "index " << i << " names vertex " << ib.buff[i] << " of " << vb.tail;
				break;
			}
		}
	}

	GIFRegPRIM prim = {};
	GSDrawingContext ctx = {};
	std::unique_ptr<VertexHW> renderer;
	GIFRegPRIM* live_prim = nullptr;
	GSDrawingContext* live_context = nullptr;
	WexloConfig::GSOptions saved_config;
	bool saved_u_only = false;
};
