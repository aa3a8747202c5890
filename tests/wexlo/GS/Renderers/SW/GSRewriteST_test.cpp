/*
 * Feeds hand-made batches to RewriteVerticesIfSTOverflow and checks the vertices, indices and
 * traced texture bounds it leaves behind. A test sets the wrap modes and primitive flags on a
 * TestRenderer, stores a batch with SetBatch, calls the rewrite for triangles (2) or sprites (3),
 * then reads the same buffers back. The traced bounds are given by hand and are not computed from
 * the vertices, so a test has to keep the two in step itself. A rewritten batch has one vertex per
 * index and the index list 0, 1, 2 and so on.
 */
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"

#include "common/Console.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
	class TestRenderer final : public GSRendererSW
	{
	public:
		TestRenderer()
			: GSRendererSW(0)
		{
			// The active pointers are aimed at the live registers, so that what a test sets
			// through Ctx() and Prim() is what the renderer sees.
			m_active_prim = &m_live_env.PRIM;
			m_active_context = &m_live_env.CTXT[0];
			m_live_env.PRIM.TME = 1;
			m_live_env.PRIM.FST = 0;
			// TW and TH are base-2 logarithms: 8 gives a width of 256 texels and 6 a height of 64,
			// the factors used in the expectations.
			Ctx().TEX0.TW = 8;
			Ctx().TEX0.TH = 6;
		}

		GSDrawingContext& Ctx() { return m_live_env.CTXT[0]; }
		GIFRegPRIM& Prim() { return m_live_env.PRIM; }
		GSVertexTrace& Trace() { return m_vertex_trace; }
		GSVertexBuffer& Vertices() { return *m_active_vertices; }
		GSIndexBuffer& Indices() { return *m_active_indices; }
		u32 Capacity() const { return m_vertex_limit + 3; }

		// Stores the vertices and the index list as the batch, and sets the traced bounds.
		void SetBatch(const std::vector<GSVertex>& v, const std::vector<u16>& idx, GSVector4 tmin, GSVector4 tmax, u32 nan = 0)
		{
			// Room is made before the copies, which do no bounds check of their own. The index
			// buffer is taken to hold six entries for each vertex of capacity.
			while (Capacity() < v.size() || Capacity() * 6 < idx.size())
				GrowVertexBuffer();
			std::memcpy(static_cast<void*>(Vertices().buff), v.data(), v.size() * sizeof(GSVertex));
			Vertices().head = Vertices().tail = Vertices().next = static_cast<u32>(v.size());
			std::memcpy(Indices().buff, idx.data(), idx.size() * sizeof(u16));
			Indices().tail = static_cast<u32>(idx.size());
			m_vertex_trace.m_min.t = tmin;
			m_vertex_trace.m_max.t = tmax;
			m_vertex_trace.m_nan_lanes = nan;
			// Bits 20 to 23, which stand for equal texture coordinates, start clear, so a test can
			// tell when the rewrite sets them.
			m_vertex_trace.m_eq = 0xF00FFu;
		}
	};

	GSVertex STQ(float s, float t, float q, u16 x = 0)
	{
		GSVertex v;
		// Zeroing the whole vertex first gives the fields not set here a known value. R, FOG and x
		// are markers that show whether a vertex was carried over whole.
		std::memset(static_cast<void*>(&v), 0, sizeof(v));
		v.ST.S = s;
		v.ST.T = t;
		v.RGBAQ.Q = q;
		v.RGBAQ.R = 7;
		v.XYZ.X = x;
		v.FOG = 3;
		return v;
	}
} // namespace

TEST(GSRewriteSTTest, ClampedTriangleIsRewrittenAndDeIndexed)
{
	TestRenderer r;
	r.Ctx().CLAMP.WMS = 1; // CLAMP
	const float tw = 256.0f;
	std::vector<GSVertex> v(10, STQ(0, 0, 1));
	// S is stored multiplied by Q, so this vertex has S = -312.5 with Q = 2, and -312.5 / 2 * 256
	// = -40000 texels, beyond the limit of -32766.
	v[5] = STQ(-40000.0f / tw * 2.0f, 0.25f * 2.0f, 2.0f, 100);
	v[3] = STQ(10.0f / tw * 1.0f, 0.5f, 1.0f, 200);
	v[9] = STQ(-100.0f / tw * 0.5f, 0.75f * 0.5f, 0.5f, 300);
	r.SetBatch(v, {5, 3, 9}, GSVector4(-40000.0f, 16.0f, 0.5f, 0.5f), GSVector4(10.0f, 48.0f, 2.0f, 2.0f));

	r.RewriteVerticesIfSTOverflow<2>();

	ASSERT_EQ(3u, r.Vertices().next);
	EXPECT_EQ(3u, r.Vertices().head);
	EXPECT_EQ(3u, r.Vertices().tail);
	const float qs[3] = {2.0f, 1.0f, 0.5f};
	const float ts[3] = {0.5f, 0.5f, 0.375f};
	const u16 xs[3] = {100, 200, 300};
	for (int k = 0; k < 3; k++)
	{
		const GSVertex& o = r.Vertices().buff[k];
		EXPECT_EQ(k, r.Indices().buff[k]);
		// All three corners are expected at the limit, including those that began at 10 and -100
		// texels. Each S is scaled by its own Q, and since the width and the Q values are powers
		// of two, exact comparison works.
		EXPECT_EQ(-(32766.0f / tw) * qs[k], o.ST.S) << k;
		EXPECT_EQ(-32766.0f, o.ST.S / o.RGBAQ.Q * tw) << k;
		EXPECT_EQ(ts[k], o.ST.T) << k;
		EXPECT_EQ(qs[k], o.RGBAQ.Q) << k;
		EXPECT_EQ(xs[k], o.XYZ.X) << k;
		EXPECT_EQ(7, o.RGBAQ.R);
		EXPECT_EQ(3u, o.FOG);
	}
	// The trace's texture bounds now describe the rewritten vertices.
	const GSVertexTrace& vt = r.Trace();
	EXPECT_EQ(-32766.0f, vt.m_min.t.x);
	EXPECT_EQ(-32766.0f, vt.m_max.t.x);
	EXPECT_EQ(0.375f / 0.5f * 64.0f, vt.m_max.t.y);
	EXPECT_EQ(0.25f * 64.0f, vt.m_min.t.y);
	// The z and w lanes of the bounds both carry Q, here 0.5 at the least and 2 at the most.
	EXPECT_EQ(0.5f, vt.m_min.t.z);
	EXPECT_EQ(2.0f, vt.m_max.t.w);
	// s equal over the batch, t and q not; the other bits of the word are kept.
	EXPECT_EQ(0x1F00FFu, vt.m_eq);
}

TEST(GSRewriteSTTest, RepeatAxesAndOtherBatchesAreLeftAlone)
{
	// The first vertex is past the limit in every case, so only the wrap mode or the primitive
	// flags can hold the rewrite back.
	const std::vector<GSVertex> v = {STQ(-40000.0f / 256.0f, 0, 1), STQ(0.01f, 0, 1), STQ(0, 0, 1)};
	const GSVector4 tmin(-40000.0f, 0, 1, 1), tmax(10.0f, 0, 1, 1);
	struct Case
	{
		const char* what;
		int wms, tme, fst;
	} cases[] = {
		{"repeat", 0, 1, 0},
		{"region repeat", 3, 1, 0},
		{"untextured", 1, 0, 0},
		{"fixed-point uv", 1, 1, 1},
	};
	for (const Case& c : cases)
	{
		TestRenderer r;
		r.Ctx().CLAMP.WMS = c.wms;
		r.Prim().TME = c.tme;
		r.Prim().FST = c.fst;
		r.SetBatch(v, {2, 1, 0}, tmin, tmax);
		GSVertex* before = r.Vertices().buff;
		r.RewriteVerticesIfSTOverflow<2>();
		EXPECT_EQ(before, r.Vertices().buff) << c.what;
		// A rewrite would have renumbered the list to start at 0, so the 2 shows that it was not
		// touched.
		EXPECT_EQ(2, r.Indices().buff[0]) << c.what;
		EXPECT_EQ(-40000.0f / 256.0f, r.Vertices().buff[0].ST.S) << c.what;
		EXPECT_EQ(-40000.0f, r.Trace().m_min.t.x) << c.what;
	}
}

TEST(GSRewriteSTTest, NotANumberSpriteGetsZeroCoordinatesAndUnitQ)
{
	TestRenderer r;
	const float nan = std::nanf("");
	// The bounds of 0 to 1 are well within the limit; the lane mask 0x3 alone reports the bad s
	// and t. The second vertex holds ordinary numbers but is expected to be reset along with the
	// first.
	r.SetBatch({STQ(nan, nan, 1.0f), STQ(0.5f, 0.5f, 2.0f)}, {0, 1}, GSVector4(0.0f), GSVector4(1.0f), 0x3);
	r.RewriteVerticesIfSTOverflow<3>();
	for (int k = 0; k < 2; k++)
	{
		const GSVertex& o = r.Vertices().buff[k];
		EXPECT_EQ(0.0f, o.ST.S) << k;
		EXPECT_EQ(0.0f, o.ST.T) << k;
		EXPECT_EQ(1.0f, o.RGBAQ.Q) << k;
	}
	EXPECT_EQ(0.0f, r.Trace().m_min.t.x);
	EXPECT_EQ(0.0f, r.Trace().m_max.t.y);
	EXPECT_EQ(0xFu, (r.Trace().m_eq >> 20) & 0xF);
}

TEST(GSRewriteSTTest, TooManyIndicesWarnsAndKeepsTheBatch)
{
	TestRenderer r;
	r.Ctx().CLAMP.WMS = 1;
	std::vector<GSVertex> v(3, STQ(-40000.0f / 256.0f, 0, 1));
	// One vertex per index would need 65538 vertices, while a 16-bit index can name only 0 to
	// 65535, so the batch has to stay indexed.
	std::vector<u16> idx(65536 + 2, 0); // 21846 triangles
	idx.resize(65538 - 65538 % 3);
	ASSERT_GT(idx.size(), 65535u);
	r.SetBatch(v, idx, GSVector4(-40000.0f, 0, 1, 1), GSVector4(0.0f, 0, 1, 1));
	GSVertex* before = r.Vertices().buff;
	// The level is raised so that the warning is printed, and both streams are captured because
	// the test does not depend on which one carries it.
	Log::SetConsoleOutputLevel(LOGLEVEL_INFO);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	r.RewriteVerticesIfSTOverflow<2>();
	Log::SetConsoleOutputLevel(LOGLEVEL_NONE);
	const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	EXPECT_EQ(before, r.Vertices().buff);
	EXPECT_EQ(3u, r.Vertices().next);
	EXPECT_EQ(-40000.0f / 256.0f, r.Vertices().buff[0].ST.S);
	EXPECT_NE(std::string::npos, out.find("Large ST detected but too many vertices to rewrite safely.")) << out;
}

TEST(GSRewriteSTTest, RewriteGrowsTheBuffersWhenTheIndexListOutnumbersThem)
{
	TestRenderer r;
	r.Ctx().CLAMP.WMT = 2; // REGION_CLAMP on t
	// Rounds down to whole triangles yet stays above the capacity: 1000 + 300 = 1300 becomes 1299.
	// With only three vertices stored, SetBatch has no need to grow anything once six times the
	// capacity covers the index list, which leaves the growth to the rewrite.
	const u32 count = r.Capacity() + 300 - (r.Capacity() + 300) % 3;
	const u32 before = r.Capacity();
	// The first t is 625 * 64 = 40000 texels. The other two corners are in range, but the loop
	// below expects the limit for them as well.
	std::vector<GSVertex> v = {STQ(0.5f, 40000.0f / 64.0f, 1.0f), STQ(0.5f, 0.0f, 1.0f), STQ(0.5f, 1.0f, 1.0f)};
	std::vector<u16> idx(count);
	for (u32 k = 0; k < count; k++)
		idx[k] = static_cast<u16>(k % 3);
	r.SetBatch(v, idx, GSVector4(0, 0, 1, 1), GSVector4(1, 40000.0f, 1, 1));
	ASSERT_LT(before, count);
	r.RewriteVerticesIfSTOverflow<2>();
	ASSERT_GE(r.Capacity(), count);
	ASSERT_EQ(count, r.Vertices().next);
	for (u32 k = 0; k < count; k++)
	{
		ASSERT_EQ(k, r.Indices().buff[k]);
		ASSERT_EQ(32766.0f / 64.0f, r.Vertices().buff[k].ST.T) << k;
		ASSERT_EQ(0.5f, r.Vertices().buff[k].ST.S) << k;
	}
	EXPECT_EQ(32766.0f, r.Trace().m_min.t.y);
}
