// Growth of the vertex and index arrays: capacities, and the stored vertices and indices kept.
#include "GSCoreState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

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

namespace
{
	// Appends an option to a sanitizer's options variable for the processes started while it lives.
	class ScopedSanitizerOption
	{
	public:
		ScopedSanitizerOption(const char* variable, const char* option)
			: m_variable(variable)
		{
			const char* old = std::getenv(variable);
			m_had_value = old != nullptr;
			if (old)
				m_old = old;
			const std::string value = m_had_value ? m_old + ":" + option : std::string(option);
			setenv(variable, value.c_str(), 1);
		}
		~ScopedSanitizerOption()
		{
			if (m_had_value)
				setenv(m_variable, m_old.c_str(), 1);
			else
				unsetenv(m_variable);
		}

	private:
		const char* m_variable;
		bool m_had_value = false;
		std::string m_old;
	};

	// Caps the address space a little above what the process uses, so that a large allocation fails
	// whatever the system's overcommit policy.
	void LimitAddressSpace()
	{
		long pages = 0;
		std::ifstream("/proc/self/statm") >> pages;
		rlimit lim;
		getrlimit(RLIMIT_AS, &lim);
		const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t(4) << 30);
		if (lim.rlim_max == RLIM_INFINITY || cap < lim.rlim_max)
			lim.rlim_cur = cap;
		setrlimit(RLIMIT_AS, &lim);
	}
} // namespace

TEST(VertexBuffers, FailedGrowthEndsTheProcessWithItsFixedReport)
{
	testing::FLAGS_gtest_death_test_style = "threadsafe";
	// The death test's child is a new process: under a sanitizer its allocator must hand the
	// failure back instead of reporting it.
	const ScopedSanitizerOption asan("ASAN_OPTIONS", "allocator_may_return_null=1");
	const ScopedSanitizerOption tsan("TSAN_OPTIONS", "allocator_may_return_null=1");
	EXPECT_DEATH(
		{
			auto gs = std::make_unique<GSCoreState>();
			LimitAddressSpace();
			// (3 x limit) / 2 in 32 bits gives 2^31 - 1 vertices: 64 GiB per vertex array.
			gs->m_vertex_limit = 0xAAAAAAAAu;
			gs->GrowVertexBuffer();
		},
		"GS/GSState:3934: assertion failed in function void GrowBuffer\\(void \\*\\*, size_t, size_t, bool\\): Memory allocation failed\n");
}
