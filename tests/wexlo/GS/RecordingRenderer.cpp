/*
 * Keeps a log of register writes and draws while the GS state goes on handling them.
 * InstallRecorders first saves the handler tables, then fills them with recorders that append to
 * calls and forward to the saved handler; Draw copies the active batch into draw_log. Install once
 * per renderer: a second round would save the recorders as the originals, and each would then call
 * itself without end.
 */
#include "RecordingRenderer.h"

#include <iomanip>

std::ostream& operator<<(std::ostream& os, const HandlerCall& c)
{
	// Ends in std::dec because std::hex sticks to the stream and would change later numbers.
	return os << c.table << std::hex << " reg=0x" << c.reg << " lo=0x" << c.lo << " hi=0x" << c.hi << std::dec;
}

void RecordingRenderer::Draw()
{
	draws++;
	// Runs before the record_draws test, so a hook can switch recording on or off for this very
	// batch.
	if (on_draw)
		on_draw(*this);
	if (!record_draws)
		return;
	DrawRecord d;
	d.reason = m_flush_reason;
	d.primclass = m_vertex_trace.m_primclass;
	d.prim = static_cast<u32>(m_active_prim->PRIM);
	d.indices.assign(m_active_indices->buff, m_active_indices->buff + m_active_indices->tail);
	d.vertices.assign(m_active_vertices->buff, m_active_vertices->buff + m_active_vertices->tail);
	d.env = *m_active_env;
	d.context = static_cast<int>(m_active_prim->CTXT);
	d.rect = m_batch_rect;
	d.draw_number = s_n;
	d.prim_counter = g_perfmon.GetCounter(GSPerfMon::Prim);
	d.draw_counter = g_perfmon.GetCounter(GSPerfMon::Draw);
	draw_log.push_back(std::move(d));
}

template <size_t... I>
void RecordingRenderer::InstallPacked(std::index_sequence<I...>)
{
	((m_packed_reg_handlers[I] = static_cast<GIFPackedRegHandler>(&RecordingRenderer::RecPacked<I>)), ...);
}

template <size_t... I>
void RecordingRenderer::InstallReg(std::index_sequence<I...>)
{
	((m_reg_handlers[I] = static_cast<GIFRegHandler>(&RecordingRenderer::RecReg<I>)), ...);
}

void RecordingRenderer::InstallRecorders()
{
	for (int i = 0; i < 16; i++)
		m_orig_packed[i] = m_packed_reg_handlers[i];
	for (int i = 0; i < 256; i++)
		m_orig_reg[i] = m_reg_handlers[i];

	// InstallPacked overwrites all 16 entries, so the A+D handler is set aside and put back; a
	// recorder there would log one write twice, as 'P' and as 'R'.
	const GIFPackedRegHandler ad = m_packed_reg_handlers[GIF_REG_A_D];
	InstallPacked(std::make_index_sequence<16>());
	m_packed_reg_handlers[GIF_REG_A_D] = ad;
	InstallReg(std::make_index_sequence<256>());

	// The old per-type entries are not saved: for all eight types the recorders forward to the
	// main tables' saved handler for the same register.
	for (int p = 0; p < 8; p++)
	{
		m_packed_xyz_handlers[p][0] = static_cast<GIFPackedRegHandler>(&RecordingRenderer::RecPacked<GIF_REG_XYZF2>);
		m_packed_xyz_handlers[p][1] = static_cast<GIFPackedRegHandler>(&RecordingRenderer::RecPacked<GIF_REG_XYZF3>);
		m_packed_xyz_handlers[p][2] = static_cast<GIFPackedRegHandler>(&RecordingRenderer::RecPacked<GIF_REG_XYZ2>);
		m_packed_xyz_handlers[p][3] = static_cast<GIFPackedRegHandler>(&RecordingRenderer::RecPacked<GIF_REG_XYZ3>);
		m_reg_xyz_handlers[p][0] = static_cast<GIFRegHandler>(&RecordingRenderer::RecReg<GIF_A_D_REG_XYZF2>);
		m_reg_xyz_handlers[p][1] = static_cast<GIFRegHandler>(&RecordingRenderer::RecReg<GIF_A_D_REG_XYZF3>);
		m_reg_xyz_handlers[p][2] = static_cast<GIFRegHandler>(&RecordingRenderer::RecReg<GIF_A_D_REG_XYZ2>);
		m_reg_xyz_handlers[p][3] = static_cast<GIFRegHandler>(&RecordingRenderer::RecReg<GIF_A_D_REG_XYZ3>);
		m_packed_stq_rgba_xyzf2_handlers[p] = static_cast<GIFPackedRegHandlerC>(&RecordingRenderer::RecRun<GIF_REG_XYZF2>);
		m_packed_stq_rgba_xyz2_handlers[p] = static_cast<GIFPackedRegHandlerC>(&RecordingRenderer::RecRun<GIF_REG_XYZ2>);
	}
}
