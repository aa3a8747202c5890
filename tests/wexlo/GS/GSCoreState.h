// A GS state for tests of the drawing core: it draws nothing and opens its protected members.
#pragma once

#include "wexlo/GS/GSState.h"

#include <utility>

class GSCoreState final : public GSState
{
public:
	void Draw() override {}

	using GSState::m_active_context;
	using GSState::m_active_indices;
	using GSState::m_active_prim;
	using GSState::m_active_vertices;
	using GSState::m_index_buffers;
	using GSState::m_live_env;
	using GSState::m_local_memory;
	using GSState::m_pcrtc;
	using GSState::m_priv_regs;
	using GSState::m_renderer_indices;
	using GSState::m_renderer_vertices;
	using GSState::m_vertex_buffers;
	using GSState::m_vertex_limit;
	using GSState::m_vertex_trace;

	// The batch is drawn with context 0 of the live environment.
	GIFRegPRIM& Prim() { return m_live_env.PRIM; }
	GSDrawingContext& Ctx() { return m_live_env.CTXT[0]; }
	void UseLiveContext()
	{
		m_active_prim = &m_live_env.PRIM;
		m_active_context = &m_live_env.CTXT[0];
	}
};

// Stores a 64-bit value into a privileged register of the block, whatever record holds it.
template <class R>
void SetPrivReg(R& r, u64 v)
{
	if constexpr (requires { r.U64; })
		r.U64 = v;
	else
		r = v;
}

template <class R>
u64 GetPrivReg(const R& r)
{
	if constexpr (requires { r.U64; })
		return r.U64;
	else
		return r;
}
