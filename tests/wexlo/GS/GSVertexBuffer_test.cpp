// Growth of the vertex and index arrays: capacities, and the stored vertices and indices kept.
#include "GSCoreState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace
{
	GSVertex Pattern(u32 buffer, u32 i)
	{
		GSVertex v;
		std::memset(static_cast<void*>(&v), 0, sizeof(v));
		v.XYZ.Z = (buffer << 24) | i;
		v.ST.S = static_cast<float>(i);
		v.FOG = buffer;
		return v;
	}

	bool Aligned32(const void* p)
	{
		return (reinterpret_cast<std::uintptr_t>(p) & 31) == 0;
	}
} // namespace

TEST(VertexBuffers, GrowByHalfKeepingWhatIsStored)
{
	auto gs = std::make_unique<GSCoreState>();
	// Construction starts every array with room for 10000 vertices.
	EXPECT_EQ(gs->m_vertex_limit, 9997u);
	static_assert(sizeof(GSVertex) == 32);

	const u32 tails[3] = {9997, 17, 0};
	for (u32 b = 0; b < 3; b++)
	{
		GSVertexBuffer& vb = gs->m_vertex_buffers[b];
		GSIndexBuffer& ib = gs->m_index_buffers[b];
		ASSERT_TRUE(Aligned32(vb.buff) && Aligned32(vb.scratch) && Aligned32(ib.buff));
		vb.tail = tails[b];
		for (u32 i = 0; i < vb.tail; i++)
			vb.buff[i] = Pattern(b, i);
		// The whole first capacity is usable: 10000 vertices, 60000 indices.
		vb.buff[9999] = Pattern(b, 9999);
		ib.tail = 6 * tails[b];
		for (u32 i = 0; i < 60000; i++)
			ib.buff[i] = static_cast<u16>(i * 7 + b);
	}
	gs->m_active_vertices = &gs->m_vertex_buffers[1];
	gs->m_active_indices = &gs->m_index_buffers[1];
	for (u32 i = 0; i < 17; i++)
		gs->m_renderer_vertices[i] = Pattern(7, i);
	for (u32 i = 0; i < 6 * 17; i++)
		gs->m_renderer_indices[i] = static_cast<u16>(0xF000 + i);

	gs->GrowVertexBuffer();
	EXPECT_EQ(gs->m_vertex_limit, 14992u); // (3 x 9997) / 2 = 14995 vertices

	for (u32 b = 0; b < 3; b++)
	{
		GSVertexBuffer& vb = gs->m_vertex_buffers[b];
		GSIndexBuffer& ib = gs->m_index_buffers[b];
		EXPECT_TRUE(Aligned32(vb.buff) && Aligned32(vb.scratch) && Aligned32(ib.buff));
		for (u32 i = 0; i < vb.tail; i++)
		{
			const GSVertex expected = Pattern(b, i);
			ASSERT_EQ(std::memcmp(&vb.buff[i], &expected, sizeof(GSVertex)), 0) << b << " " << i;
		}
		for (u32 i = 0; i < ib.tail; i++)
			ASSERT_EQ(ib.buff[i], static_cast<u16>(i * 7 + b)) << b << " " << i;
		// The grown capacity is usable to its end.
		vb.buff[14994] = Pattern(b, 14994);
		vb.scratch[14994] = Pattern(b, 14994);
		ib.buff[6 * 14995 - 1] = 1;
	}
	for (u32 i = 0; i < 17; i++)
		ASSERT_EQ(gs->m_renderer_vertices[i].XYZ.Z, (7u << 24) | i);
	for (u32 i = 0; i < 6 * 17; i++)
		ASSERT_EQ(gs->m_renderer_indices[i], 0xF000 + i);
	gs->m_renderer_vertices[14994] = Pattern(0, 0);
	gs->m_renderer_indices[6 * 14995 - 1] = 0;
}
