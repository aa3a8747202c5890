// A renderer for tests: it draws nothing, counts draws and moves, and can replace every entry of the
// GS state's handler tables with a recorder that notes (table, register, value) and then calls the
// handler the entry held before.
#pragma once

#include "wexlo/GS/GSRenderer.h"

#include <functional>
#include <ostream>
#include <utility>
#include <vector>

struct HandlerCall
{
	char table; // 'P' packed table, 'R' register table
	u32 reg;
	u64 lo;
	u64 hi;

	bool operator==(const HandlerCall&) const = default;
};

std::ostream& operator<<(std::ostream& os, const HandlerCall& c);

// What the renderer saw of one batch handed to Draw.
struct DrawRecord
{
	GSState::GSFlushReason reason;
	GS_PRIM_CLASS primclass;
	u32 prim;
	std::vector<u16> indices;
	std::vector<GSVertex> vertices;
	GSDrawingEnvironment env;
	int context;
	GSVector4i rect;
	u64 draw_number;
	double prim_counter;
	double draw_counter;
};

class RecordingRenderer : public GSRenderer
{
public:
	std::vector<HandlerCall> calls;
	std::vector<DrawRecord> draw_log;
	int draws = 0;
	bool record_draws = true;
	bool coverage_alpha = false;
	int moves = 0;

	void Draw() override;
	// Called inside Draw while the batch is current, before it is recorded.
	std::function<void(RecordingRenderer&)> on_draw;
	bool IsCoverageAlphaSupported() override { return coverage_alpha; }
	void Move() override { moves++; }
	GSTexture* GetOutput(int, float&, int&) override { return nullptr; }

	// Puts recorders into both tables, the per-type vertex-kick tables and the per-type run tables.
	// The packed A+D entry keeps its real handler, which dispatches into the (recorded) register table.
	void InstallRecorders();

	// Access to the state's tables and internals for checks.
	using GSState::m_active_env;
	using GSState::m_active_indices;
	using GSState::m_active_vertices;
	using GSState::m_batch_context;
	using GSState::m_batch_rect;
	using GSState::m_dirty_regs;
	using GSState::m_draw_buffer_count;
	using GSState::m_draw_buffer_idx;
	using GSState::m_draw_buffers;
	using GSState::m_draw_env;
	using GSState::m_draw_rect;
	using GSState::m_draw_rect_unclipped;
	using GSState::m_flush_reason;
	using GSState::m_gif_paths;
	using GSState::m_index_buffers;
	using GSState::m_live_env;
	using GSState::m_local_memory;
	using GSState::m_mipmap;
	using GSState::m_native_resolution;
	using GSState::m_packed_q;
	using GSState::m_packed_reg_handlers;
	using GSState::m_packed_run_handlers;
	using GSState::m_packed_stq_rgba_xyz2_handlers;
	using GSState::m_packed_stq_rgba_xyzf2_handlers;
	using GSState::m_packed_uv_seen;
	using GSState::m_packed_xyz_handlers;
	using GSState::m_pcrtc;
	using GSState::m_prim_overlap;
	using GSState::m_primitive_cover;
	using GSState::m_quads_checked;
	using GSState::m_reg_handlers;
	using GSState::m_reg_xyz_handlers;
	using GSState::m_scanmask_mode;
	using GSState::m_texflush_pending;
	using GSState::m_transfer;
	using GSState::m_vertex_buffers;
	using GSState::m_vertex_limit;
	using GSState::m_vertex_regs;
	using GSState::m_vertex_trace;

	using GSState::GIFPackedRegHandler;
	using GSState::GIFPackedRegHandlerC;
	using GSState::GIFRegHandler;

private:
	template <u32 n>
	void RecPacked(const GIFPackedReg* r)
	{
		calls.push_back({'P', n, r->U64[0], r->U64[1]});
		const GIFPackedRegHandler h = m_orig_packed[n];
		(this->*h)(r);
	}
	template <u32 n>
	void RecReg(const GIFReg* r)
	{
		calls.push_back({'R', n, r->U64, 0});
		const GIFRegHandler h = m_orig_reg[n];
		(this->*h)(r);
	}
	// A run is the packed writes ST, RGBAQ, XYZ of each triple, in order.
	template <u32 xyz>
	void RecRun(const GIFPackedReg* r, u32 size)
	{
		for (u32 i = 0; i + 3 <= size; i += 3)
		{
			RecPacked<GIF_REG_STQ>(&r[i]);
			RecPacked<GIF_REG_RGBA>(&r[i + 1]);
			RecPacked<xyz>(&r[i + 2]);
		}
	}

	template <size_t... I>
	void InstallPacked(std::index_sequence<I...>);
	template <size_t... I>
	void InstallReg(std::index_sequence<I...>);

	GIFPackedRegHandler m_orig_packed[16] = {};
	GIFRegHandler m_orig_reg[256] = {};
};
