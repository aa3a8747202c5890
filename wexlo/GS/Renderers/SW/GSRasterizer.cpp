/*
 * Turns points, lines, triangles and sprites into pixel spans and passes them to the draw's
 * functions, for the rows this instance owns. Draw loads the functions, scissor and depth limit
 * into members and then runs the handler for the primitive class. Lines and triangles collect
 * spans in m_edge; FlushBuffer calls setup with what m_flush names and then draws them, so m_flush
 * must be set before the first Append and may change only after a flush. Points and sprites call
 * the functions directly. Rows are shared out among m_threads instances in bands of
 * 2^m_thread_height.
 */
#include "GSRasterizer.h"
#include "GSLineStart.h"

#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "wexlo/GS/GSConfig.h"

#include <algorithm>
#include <immintrin.h>
#include <cmath>
#include <cstring>

namespace isa_native
{
	namespace
	{
		// Span start values: o + gy * dy + gx * prestep with both steps fused. The FMA form runs when
		// the processor has it; otherwise the library's correctly rounded fma gives the same bits.
		__attribute__((target("fma"))) GSVector4 FusedStartFma(
			const GSVector4& o, const GSVector4& gy, const GSVector4& dy, const GSVector4& gx, const GSVector4& prestep)
		{
			// The dy step is the inner one, as in the library form; each fused step rounds once,
			// so swapping them could change the last bits.
			return GSVector4(_mm_fmadd_ps(gx.m, prestep.m, _mm_fmadd_ps(gy.m, dy.m, o.m)));
		}

		GSVector4 FusedStartLib(
			const GSVector4& o, const GSVector4& gy, const GSVector4& dy, const GSVector4& gx, const GSVector4& prestep)
		{
			GSVector4 r;
			for (int i = 0; i < 4; i++)
				r.F32[i] = std::fmaf(gx.F32[i], prestep.F32[i], std::fmaf(gy.F32[i], dy.F32[i], o.F32[i]));
			return r;
		}

		using FusedStartFn = GSVector4 (*)(
			const GSVector4&, const GSVector4&, const GSVector4&, const GSVector4&, const GSVector4&);
		// Chosen once at static initialisation. The FMA form must not be called on a processor
		// without FMA, where its instructions fault.
		const FusedStartFn s_fused_start = __builtin_cpu_supports("fma") ? &FusedStartFma : &FusedStartLib;

		// Depth is a double in the upper half of position, over the third and fourth float lanes.
		// Float arithmetic on position therefore garbles it, and code that needs depth must
		// compute it apart and store it with SetZ afterwards.
		double Z(const GSVertexSW& v)
		{
			return v.position.F64[1];
		}
		void SetZ(GSVertexSW& v, double z)
		{
			v.position.F64[1] = z;
		}

		// Differences of position x, y (float), depth (double), texture coordinates and colour.
		GSVertexSW Delta(const GSVertexSW& a, const GSVertexSW& b)
		{
			GSVertexSW d;
			d.position = a.position - b.position;
			SetZ(d, Z(a) - Z(b));
			d.span = GSVector4::zero();
			d.texCoord = a.texCoord - b.texCoord;
			d.colour = a.colour - b.colour;
			return d;
		}

		GSVertexSW Zero()
		{
			GSVertexSW z;
			std::memset(static_cast<void*>(&z), 0, sizeof(z));
			return z;
		}

		using gsline::Nearest;

		s64 FloorDiv(s64 n, s64 d) // d > 0
		{
			// C++ division truncates towards zero, so a negative remainder means the quotient is
			// one too high: -7 / 2 gives -3 with remainder -1, and the result is -4.
			return n / d - (n % d < 0 ? 1 : 0);
		}

		int SatInt(s64 v)
		{
			return static_cast<int>(std::clamp<s64>(v, INT32_MIN, INT32_MAX));
		}

		// A sprite's texture coordinate along one axis, 16.16 as the corners carry it, interpolated to
		// whole pixels exactly: at pixel p it is (base + 16 p x slope) / den, from the corners' 1/16-pixel
		// positions (den > 0, the corners' distance). Coordinates are taken to the nearest 16.16 step
		// (fixed-point ones are whole steps), saturated, a NaN as 0.
		struct ExactAxis
		{
			s64 base, slope, den;
			ExactAxis(float p_lo, float p_hi, float c_lo, float c_hi)
			{
				// A NaN differs from itself and is sorted out before llround, which has no defined
				// result for it. The clamp works in double because float cannot hold 2147483647.
				const auto fixed = [](float c) {
					return c == c
						? static_cast<s64>(std::llround(std::clamp(static_cast<double>(c), -2147483648.0, 2147483647.0)))
						: 0;
				};
				const s64 lo16 = std::llround(static_cast<double>(p_lo) * 16.0),
						  hi16 = std::llround(static_cast<double>(p_hi) * 16.0);
				const s64 cl = fixed(c_lo), ch = fixed(c_hi);
				den = hi16 - lo16;
				slope = ch - cl;
				// This is lo + (16 p - lo16) x slope / den, multiplied through by den and with p
				// split off. For corners at 0 and 2 with coordinates 0 and 65536, den is 32 and
				// At(1) is 1048576, and 1048576 / 32 = 32768 is the exact middle.
				base = cl * den - lo16 * slope;
			}
			s64 At(int p) const { return base + 16 * static_cast<s64>(p) * slope; }
		};
	} // namespace

	int GSRasterizer::BandShift()
	{
		// The value is a shift, not a row count: 4 means bands of 16 rows. Settings outside 1 to 8
		// fall back to it.
		const int h = GSConfig.extrathreads_height;
		return (h >= 1 && h <= 8) ? h : 4;
	}

	int GSRasterizer::BandTableSize(int shift, int threads)
	{
		// The extra entries let FindMyNextScanline search without an end test, since any run of
		// `threads` entries holds one for each id. Shift 4 with 3 threads gives 128 + 16 = 144
		// entries.
		return (2048 >> shift) + std::max(16, threads);
	}

	GSRasterizer::GSRasterizer(GSDrawScanline* ds, int id, int threads, bool lone)
		: m_ds(ds)
		, m_id(id)
		, m_threads(threads)
		, m_thread_height(BandShift())
		, m_lone(lone)
		, m_scanmsk_value(0)
		, m_scissor(GSVector4i::zero())
		, m_fscissor_x(GSVector4::zero())
		, m_fscissor_y(GSVector4::zero())
		, m_flush{}
		, m_zmax(4294967295.0)
		, m_pixels_sum(0)
		, m_pixels_drawn(0)
		, m_setup_prim(nullptr)
		, m_draw_scanline(nullptr)
		, m_draw_edge(nullptr)
	{
		m_edge.buff = static_cast<GSVertexSW*>(_aligned_malloc(sizeof(GSVertexSW) * kEdgeCapacity, 32));
		m_edge.count = 0;
		if (!m_edge.buff)
			pxOnAssertFail("GS/Renderers/SW/GSRasterizer", 339,
				"isa_native::GSRasterizer::GSRasterizer(GSDrawScanline *, int, int)",
				"failed to allocate storage for m_edge.buff");
		const int rows = BandTableSize(m_thread_height, threads);
		m_scanline = static_cast<u8*>(_aligned_malloc(static_cast<size_t>(rows), 64));
		if (!m_scanline)
			pxOnAssertFail("GS/Renderers/SW/GSRasterizer", __LINE__, __PRETTY_FUNCTION__, "failed to allocate the band table");
		// Bands go round in turn: of 3 threads, id 1 owns bands 1, 4, 7 and so on, which at shift
		// 4 are rows 16 to 31, 64 to 79 and 112 to 127.
		for (int j = 0; j < rows; j++)
			m_scanline[j] = (j % threads) == id ? 1 : 0;
		std::memset(static_cast<void*>(&m_local), 0, sizeof(m_local));
	}

	GSRasterizer::~GSRasterizer()
	{
		_aligned_free(m_scanline);
		_aligned_free(m_edge.buff);
	}

	// Returns top itself when its band is owned, otherwise the first row of the next owned band.
	// With 2 threads, 16-row bands and id 1, row 5 gives 16 and row 20 stays 20. The result may
	// lie beyond the area to draw, so callers compare it with their end row. A negative top would
	// index before the table.
	int GSRasterizer::FindMyNextScanline(int top) const
	{
		int i = top >> m_thread_height;
		if (m_scanline[i] == 0)
		{
			while (m_scanline[++i] == 0)
			{
			}
			top = i << m_thread_height;
		}
		return top;
	}

	int GSRasterizer::GetPixels(bool reset)
	{
		const int n = m_pixels_sum;
		if (reset)
			m_pixels_sum = 0;
		return n;
	}

	void GSRasterizer::Draw(GSRasterizerData& data)
	{
		if ((data.vertexArray && data.vertexCount == 0) || (data.indexArray && data.indexCount == 0))
			return;

		// This counts the current draw only; it is added to m_pixels_sum at the end, which runs on
		// until GetPixels resets it.
		m_pixels_drawn = 0;
		m_setup_prim = data.setupPrim;
		m_draw_scanline = data.drawScanline;
		m_draw_edge = data.drawEdge;
		GSDrawScanline::BeginDraw(data, m_local);
		// The limit is 2^24 - 1 when zpsm is not 0 and 2^32 - 1 otherwise. AppendClamped applies
		// it to line and edge pixels; triangle and sprite spans are handed on without this clamp.
		m_zmax = data.constants.selector.zpsm != 0 ? 16777215.0 : 4294967295.0;

		m_scissor = data.clipRect;
		const GSVector4 fs(m_scissor);
		// The shuffles put left and right, then top and bottom, into the first two lanes, where
		// DrawTriangle reads them as x and y.
		m_fscissor_x = fs.xzxz();
		m_fscissor_y = fs.ywyw();
		m_scanmsk_value = data.scanMask;

		const GSVertexSW* vertex = data.vertexArray;
		const u16* index = data.indexArray;
		// Without an index array the vertices are used in order: the vertex pointer moves along
		// and these indices pick from it.
		static const u16 kConstIndex[3] = {0, 1, 2};
		const int count = index ? static_cast<int>(data.indexCount) : static_cast<int>(data.vertexCount);

		switch (data.primitiveClass)
		{
			case 0:
			{
				// With the draw's bounds wholly inside the clip rectangle, no single point needs a
				// scissor test, so the variant without it runs.
				const bool inside = data.bounds.rintersect(data.clipRect).eq(data.bounds);
				if (inside)
					DrawPoint<false>(vertex, static_cast<int>(data.vertexCount), index, static_cast<int>(data.indexCount));
				else
					DrawPoint<true>(vertex, static_cast<int>(data.vertexCount), index, static_cast<int>(data.indexCount));
				break;
			}
			case 1:
				// The bound drops an incomplete last line; triangles and sprites below do the
				// same.
				for (int i = 0; i + 2 <= count; i += 2)
				{
					if (index)
						DrawLine(vertex, index + i);
					else
						DrawLine(vertex + i, kConstIndex);
				}
				break;
			case 2:
				for (int i = 0; i + 3 <= count; i += 3)
				{
					if (index)
						DrawTriangle(vertex, index + i);
					else
						DrawTriangle(vertex + i, kConstIndex);
				}
				break;
			default:
				for (int i = 0; i + 2 <= count; i += 2)
				{
					if (index)
						DrawSprite(vertex, index + i);
					else
						DrawSprite(vertex + i, kConstIndex);
				}
				break;
		}

		m_pixels_sum += m_pixels_drawn;
		if (m_lone)
			data.pixelCount = static_cast<u32>(m_pixels_drawn);
	}

	GSVertexSW& GSRasterizer::Append()
	{
		// A full buffer is drawn in the middle of a primitive, which calls setup again with the
		// same m_flush. The returned slot still holds old data, so the caller must fill in what
		// the draw function reads, and must be done with it before the next Append.
		if (m_edge.count == kEdgeCapacity)
			FlushBuffer();
		return m_edge.buff[m_edge.count++];
	}

	void GSRasterizer::FlushBuffer()
	{
		if (m_edge.count == 0)
			return;
		// Setup runs once for the whole buffer, before the first span, and not at all when nothing
		// was appended.
		m_setup_prim(m_flush.vertex, m_flush.index, *m_flush.step, m_local);
		for (int i = 0; i < m_edge.count; i++)
		{
			const GSVertexSW& r = m_edge.buff[i];
			// The span's lanes hold integers, not floats: pixel count, x and y.
			const int n = r.span.I32[0], x = r.span.I32[1], y = r.span.I32[2];
			if (!ScanMaskPasses(y))
				continue;
			// Edge spans are appended one pixel at a time, hence the count of 1.
			if (m_flush.edge)
			{
				m_pixels_drawn += 1;
				m_draw_edge(n, x, y, r, m_local);
			}
			else
			{
				m_pixels_drawn += n;
				m_draw_scanline(n, x, y, r, m_local);
			}
		}
		m_edge.count = 0;
	}

	void GSRasterizer::AppendClamped(const GSVertexSW& v, int x, int y, const GSVector4& depth, int coverage, bool with_coverage)
	{
		GSVertexSW& r = Append();
		r.position = v.position;
		double z = depth.F64[1];
		// The walk may start before the first vertex and end past the last, so extrapolated depth
		// can leave the valid range; colour is clamped below for the same reason.
		z = z < 0.0 ? 0.0 : z > m_zmax ? m_zmax : z;
		SetZ(r, z);
		// Coverage travels as an integer in the lane of position.x, so it must be stored after
		// position is copied, and it replaces x.
		if (with_coverage)
			r.position.I32[0] = coverage;
		r.span = GSVector4::cast(GSVector4i(1, x, y, 0));
		const GSVector4 lo = GSVector4::zero(), hi(32640.0f);
		// The blend takes the clamped value for the fourth lane only; the other three pass
		// unchanged.
		r.texCoord = v.texCoord.blend32<8>(v.texCoord.sat(lo, hi));
		r.colour = v.colour.sat(lo, hi);
	}

	template <bool scissor_test>
	void GSRasterizer::DrawPoint(const GSVertexSW* vertex, int vertex_count, const u16* index, int index_count)
	{
		// A point is one pixel wide, so nothing is interpolated and the step is zero.
		const GSVertexSW zero = Zero();
		static const u16 kZero = 0;
		const int n = index ? index_count : vertex_count;
		for (int i = 0; i < n; i++)
		{
			const GSVertexSW& v = index ? vertex[index[i]] : vertex[i];
			// The nearest pixel, rounded down as the draw's bounds are: a point left of or above the
			// origin must not land on column or row 0.
			const int x = Nearest(v.position.x);
			const int y = Nearest(v.position.y);
			if (scissor_test && !(m_scissor.left <= x && x < m_scissor.right && m_scissor.top <= y && y < m_scissor.bottom))
				continue;
			if (!IsOneOfMyScanlines(y))
				continue;
			// Setup is repeated for each point because it is given that point's own vertex. It
			// comes after the scissor and band tests, so points this instance does not draw cost
			// no setup.
			if (index)
				m_setup_prim(vertex, &index[i], zero, m_local);
			else
				m_setup_prim(&v, &kZero, zero, m_local);
			if (ScanMaskPasses(y))
			{
				m_pixels_drawn += 1;
				m_draw_scanline(1, x, y, v, m_local);
			}
		}
	}

	void GSRasterizer::DrawLine(const GSVertexSW* vertex, const u16* index)
	{
		const GSVertexSW& v0 = vertex[index[0]];
		const GSVertexSW& v1 = vertex[index[1]];
		const GSVertexSW dv = Delta(v1, v0);
		const GSVertexSW zero = Zero();
		// m_flush keeps a pointer to the local `zero`, so the flush must happen before this method
		// returns.
		m_flush = {vertex, index, &zero, m_draw_edge != nullptr};
		// Bit 3 is x-major (a tie counts as x), bit 2 dx >= 0, bit 1 dy >= 0 and bit 0
		// anti-aliasing. For dx = 3 and dy = -1 without anti-aliasing, the index is 8 + 4 = 12.
		const int i = ((std::fabs(dv.position.x) >= std::fabs(dv.position.y)) << 3) | ((dv.position.x >= 0) << 2) |
			((dv.position.y >= 0) << 1) | (m_draw_edge != nullptr);
		(this->*s_edge_line[i])(v0, v1, dv);
		FlushBuffer();
	}

	// Steps one pixel at a time along the major axis while b holds the minor pixel and E the
	// line's offset from the centre of b. Each step adds D to E; when E reaches half a pixel, b
	// moves by one and E is set back by C. The template flags fix the axis and the signs, so the
	// loop does not have to test them at run time.
	template <bool xmajor, bool dxpos, bool dypos, bool aa>
	void GSRasterizer::DrawEdgeLine(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv)
	{
		constexpr int M = xmajor ? 0 : 1, m = xmajor ? 1 : 0;
		constexpr int sM = (xmajor ? dxpos : dypos) ? 1 : -1;
		constexpr int sm = (xmajor ? dypos : dxpos) ? 1 : -1;

		const int a0 = gsline::FirstMajor(v0.position.x, v0.position.y, xmajor, sM);
		// The end pixel is left out unless the line leaves its diamond, so a line continuing in
		// the same direction does not draw it twice. On a whole row, 2 to 5 draws 2, 3 and 4, and
		// the next line starts at 5.
		const int a1 = Nearest(v1.position.F32[M]) - (gsline::PastDiamond(v1.position.x, v1.position.y, xmajor, sM) ? 0 : sM);
		// A line that stays within one diamond has its end before its start and draws nothing:
		// from 2 to 2.25, a0 is 2 and a1 is 1.
		if ((a1 - a0) * sM < 0)
			return;
		int b = Nearest(v0.position.F32[m]);

		// Anti-aliased lines skip this early exit because they also write to a neighbouring row,
		// which may be visible when b is not.
		if (!aa && dv.position.y == 0.0f)
		{
			// A horizontal line lies on row b: not in the scissor's rows, or not ours, draws nothing.
			if (b < m_scissor.top || b >= m_scissor.bottom || !IsOneOfMyScanlines(b))
				return;
		}

		const float major = std::fabs(dv.position.F32[M]);
		// C and D are the major and minor lengths in 1/512 pixel, so E / C is the offset in
		// pixels. For dx = 4 and dy = 1 from a whole pixel, C is 2048, D is 512 and half is 1024:
		// E goes 0, 512, 1024, and at the third pixel b moves up and E becomes -1024.
		const int C = static_cast<int>(major * 512.0f);
		if (C <= 0)
			return; // off the 1/16 grid and shorter than 1/512 pixel: the error term cannot be normalised
		const int half = C / 2;
		const int D = static_cast<int>(dv.position.F32[m] * 512.0f);
		const float Cf = static_cast<float>(C), Df = static_cast<float>(D);

		// Distance along the walk from the vertex to the centre of the first pixel, negative when
		// that pixel lies before the vertex. The start values of E, depth, texture coordinates and
		// colour are all shifted by it.
		const float w = static_cast<float>(sM) * (static_cast<float>(a0) - v0.position.F32[M]);
		int E = static_cast<int>((v0.position.F32[m] - static_cast<float>(b)) * Cf) + static_cast<int>(w * Df);
		// The start offset can exceed half a pixel, so b is brought to the pixel nearest the line
		// before the walk begins.
		while (E >= half)
		{
			b++;
			E -= C;
		}
		while (E < -half)
		{
			b--;
			E += C;
		}

		const GSVector4 pstep = dv.position / GSVector4(major);
		// Depth is stepped apart in double, because the float division above spoils the lanes that
		// hold it.
		const double zstep = Z(dv) / static_cast<double>(major);
		const GSVector4 tstep = dv.texCoord / GSVector4(major);
		const GSVector4 cstep = dv.colour / GSVector4(major);
		GSVertexSW cur;
		cur.position = v0.position + pstep * GSVector4(w);
		double z = Z(v0) + static_cast<double>(w) * zstep;
		cur.texCoord = v0.texCoord + tstep * GSVector4(w);
		cur.colour = v0.colour + cstep * GSVector4(w);

		for (int a = a0;; a += sM)
		{
			const int x = xmajor ? a : b, y = xmajor ? b : a;
			GSVector4 zv;
			zv.F64[1] = z;
			if (!aa)
			{
				if (x >= m_scissor.left && x < m_scissor.right && y >= m_scissor.top && y < m_scissor.bottom &&
					IsOneOfMyScanlines(y))
					AppendClamped(cur, x, y, zv, 0, false);
			}
			else
			{
				// The offset splits full coverage between two pixels: E = 512 with C = 2048 gives
				// 16383 to the neighbour and 65535 - 16383 = 49152 to the pixel at b.
				float cf = static_cast<float>(std::abs(E)) / Cf * 65535.0f;
				int c = static_cast<int>(cf);
				c = c < 0 ? 0 : c > 65535 ? 65535 : c;
				const auto put = [&](int px, int py, int cov)
				{
					if (px >= m_scissor.left && px < m_scissor.right && py >= m_scissor.top && py < m_scissor.bottom &&
						IsOneOfMyScanlines(py))
						AppendClamped(cur, px, py, zv, cov, true);
				};
				put(x, y, 65535 - c);
				// The neighbour lies on the side towards which the line is off centre; at E = 0 it
				// gets coverage 0.
				const int nb = E < 0 ? b - 1 : b + 1;
				put(xmajor ? a : nb, xmajor ? nb : a, c);
			}
			// Tested after drawing so that a1 itself is drawn, whichever way the walk goes.
			if (a == a1)
				break;
			cur.position = cur.position + pstep;
			z += zstep;
			cur.texCoord = cur.texCoord + tstep;
			cur.colour = cur.colour + cstep;
			E += D;
			// The minor length is no longer than the major one, so a step moves b by one pixel at
			// most, and only in the direction of sm.
			if (sm < 0)
			{
				if (E < -half)
				{
					b--;
					E += C;
				}
			}
			else if (E >= half)
			{
				b++;
				E -= C;
			}
		}
	}

	void GSRasterizer::DrawTriangle(const GSVertexSW* vertex, const u16* index)
	{
		const GSVertexSW* p[3] = {&vertex[index[0]], &vertex[index[1]], &vertex[index[2]]};
		// The three comparisons form a code that looks up the vertex order by rising y. For y = 5,
		// 1, 3 the code is 1 + 2 = 3, which gives vertices 1, 2, 0. Codes 2 and 5 would need
		// contradictory comparisons and cannot occur, so their rows are fillers.
		const int code = (p[0]->position.y > p[1]->position.y ? 1 : 0) | (p[0]->position.y > p[2]->position.y ? 2 : 0) |
			(p[1]->position.y > p[2]->position.y ? 4 : 0);
		static const u8 sort[8][3] = {{0, 1, 2}, {1, 0, 2}, {0, 0, 0}, {1, 2, 0}, {0, 2, 1}, {0, 0, 0}, {2, 0, 1}, {2, 1, 0}};
		const GSVertexSW& V0 = *p[sort[code][0]];
		const GSVertexSW& V1 = *p[sort[code][1]];
		const GSVertexSW& V2 = *p[sort[code][2]];
		const float y0 = V0.position.y, y1 = V1.position.y, y2 = V2.position.y;
		const float x0 = V0.position.x, x1 = V1.position.x;
		if (y0 == y1 && y0 == y2)
			return;

		const GSVertexSW dv0 = Delta(V1, V0), dv1 = Delta(V2, V0), dv2 = Delta(V2, V1);
		const float cross = dv0.position.y * dv1.position.x - dv0.position.x * dv1.position.y;
		// No area: the gradients below divide by this value.
		if (cross == 0.0f)
			return;
		// True when V1 lies right of the long edge from V0 to V2. With V0 = (0, 0), V1 = (4, 1)
		// and V2 = (0, 2), cross is 1 x 0 - 4 x 2 = -8.
		const bool orient = cross < 0.0f;

		const float stop = m_fscissor_y.x, sbottom = m_fscissor_y.y;
		// A row counts when top <= row < bottom, so triangles stacked at a shared y do not both
		// draw it: y from 1.25 to 3 covers row 2 alone. t0 to b0 is the part above V1, t1 to b1
		// the part below.
		const int t0 = static_cast<int>(std::max(std::ceil(y0), stop));
		const int t1 = static_cast<int>(std::max(std::ceil(y1), stop));
		const int b0 = static_cast<int>(std::min(std::ceil(y1), sbottom));
		const int b1 = static_cast<int>(std::min(std::ceil(y2), sbottom));

		// A flat edge makes its slope infinite or NaN. That is harmless here: k01 is not used when
		// y0 == y1, and with y1 == y2 the section given k12 has no rows.
		const float k01 = dv0.position.x / dv0.position.y;
		const float k02 = dv1.position.x / dv1.position.y;
		const float k12 = dv2.position.x / dv2.position.y;

		const float qdx01 = dv0.position.x / cross, qdy01 = dv0.position.y / cross;
		const float qdx02 = dv1.position.x / cross, qdy02 = dv1.position.y / cross;
		// Changes of each attribute per pixel in x and per row in y, from the plane through the
		// three vertices. Put x itself into the dx formula and it gives cross / cross = 1; put y
		// in and it gives 0.
		GSVertexSW dx, dy;
		{
			const GSVector4 a01(qdy01), a02(qdy02), b02(qdx02), b01(qdx01);
			dx.position = dv1.position * a01 - dv0.position * a02;
			dy.position = dv0.position * b02 - dv1.position * b01;
			// Set after the float formulas, which overwrite the lanes of the depth.
			SetZ(dx, Z(dv1) * static_cast<double>(qdy01) - Z(dv0) * static_cast<double>(qdy02));
			SetZ(dy, Z(dv0) * static_cast<double>(qdx02) - Z(dv1) * static_cast<double>(qdx01));
			dx.texCoord = dv1.texCoord * a01 - dv0.texCoord * a02;
			dy.texCoord = dv0.texCoord * b02 - dv1.texCoord * b01;
			dx.colour = dv1.colour * a01 - dv0.colour * a02;
			dy.colour = dv0.colour * b02 - dv1.colour * b01;
			dx.span = dy.span = GSVector4::zero();
		}

		m_flush = {vertex, index, &dx, false};

		const float sleft = m_fscissor_x.x, sright = m_fscissor_x.y;
		// Fills the rows first to end - 1 between two edges, each given by its x at the height of
		// vertex o and its slope. Both span ends are rounded up, so the right pixel is excluded
		// and neighbours sharing an edge do not overlap.
		const auto section = [&](int first, int end, const GSVertexSW& o, float lx, float ls, float rx, float rs)
		{
			if (first >= end)
				return;
			const float ox = o.position.x, oy = o.position.y;
			int row = FindMyNextScanline(first);
			while (row < end)
			{
				const float dyr = static_cast<float>(row) - oy;
				const float xl = lx + ls * dyr, xr = rx + rs * dyr;
				const float l = std::max(std::ceil(xl), sleft), r = std::min(std::ceil(xr), sright);
				const int n = static_cast<int>(r) - static_cast<int>(l);
				if (n > 0)
				{
					GSVertexSW& s = Append();
					s.span = GSVector4::cast(GSVector4i(n, static_cast<int>(l), row, 0));
					const float prestep = l - ox;
					// Values are computed from o anew for every row, not added up row by row, so
					// they do not depend on which rows other instances take.
					SetZ(s, Z(o) + Z(dy) * static_cast<double>(dyr) + Z(dx) * static_cast<double>(prestep));
					const GSVector4 vdy(dyr), vpre(prestep);
					s.texCoord = s_fused_start(o.texCoord, dy.texCoord, vdy, dx.texCoord, vpre);
					s.colour = s_fused_start(o.colour, dy.colour, vdy, dx.colour, vpre);
				}
				row++;
				// On leaving an owned band, the row jumps over the other instances' bands: with 2
				// threads and 16-row bands, id 0 goes from row 15 to 16 and then on to 32.
				if (!IsOneOfMyScanlines(row))
					row += (m_threads - 1) << m_thread_height;
			}
		};

		// A flat top leaves one section, whose left edge starts at V0 or V1 depending on the side
		// V1 is on.
		if (y0 == y1)
		{
			if (!orient)
				section(t0, b1, V1, x1, k12, x0, k02);
			else
				section(t0, b1, V0, x0, k02, x1, k12);
		}
		else
		{
			const float ls = orient ? k02 : k01, rs = orient ? k01 : k02;
			section(t0, b0, V0, x0, ls, x0, rs);
			const float dy01 = dv0.position.y;
			// The lower part measures from V1, so both edges are first carried down to y1; for the
			// edge that ends in V1 this arrives back at x1.
			section(t1, b1, V1, x0 + ls * dy01, orient ? k02 : k12, x0 + rs * dy01, orient ? k12 : k02);
		}
		// The fill must be drawn before m_flush is replaced for the edges, which need a zero step
		// and the edge function.
		FlushBuffer();

		if (!m_draw_edge)
			return;

		// Anti-aliased edges.
		const auto fixed = [](const GSVertexSW& v, int& X, int& Y)
		{
			X = static_cast<int>(v.position.x * 16.0f);
			Y = static_cast<int>(v.position.y * 16.0f);
		};
		int X0, Y0, X1, Y1, X2, Y2;
		fixed(V0, X0, Y0);
		fixed(V1, X1, Y1);
		fixed(V2, X2, Y2);
		// Edge function over whole pixels x, y: the corners are in 1/16 pixel, hence the factor 16
		// on x and y. It is 0 on the edge and changes sign across it.
		const auto edge = [](int Xa, int Ya, int Xb, int Yb)
		{ return GSVector4i((Yb - Ya) * 16, (Xa - Xb) * 16, Xb * Ya - Xa * Yb, 0); };
		GSVector4i e01 = edge(X0, Y0, X1, Y1), e20 = edge(X2, Y2, X0, Y0), e12 = edge(X1, Y1, X2, Y2);
		// Flipping the signs makes the inner side positive for either winding.
		if (cross < 0.0f)
		{
			e01 = GSVector4i::zero() - e01;
			e20 = GSVector4i::zero() - e20;
			e12 = GSVector4i::zero() - e12;
		}
		int i01, i02, i12;
		if (cross < 0.0f)
		{
			i01 = y0 == y1;
			i02 = 1;
			i12 = 0;
		}
		else
		{
			i01 = 1;
			i02 = 0;
			i12 = !(y1 == y2);
		}
		// Inside is tested as >= 1, so adding 1 lets a pixel exactly on that edge count as inside,
		// and adding 0 keeps it out.
		e01.z += i01;
		e20.z += i02;
		e12.z += i12;

		const GSVertexSW zero = Zero();
		m_flush = {vertex, index, &zero, true};
		const auto walk = [&](const GSVertexSW& a, const GSVertexSW& b, const GSVertexSW& d, int inclusive, const GSVector4i& ea,
							  const GSVector4i& eb)
		{
			const float ddx = d.position.x, ddy = d.position.y;
			const bool xmajor = std::fabs(ddx) >= std::fabs(ddy);
			const bool dxpos = ddx >= 0, dypos = ddy >= 0;
			// Chooses the side of the line on which edge pixels are put, so that they fall outside
			// the triangle: towards lower minor coordinates when true, higher when false.
			const bool neg = (inclusive != 0) != (xmajor && ddy != 0.0f && dxpos == dypos);
			// The bit order must match the decoding in GS_EDGE_TRI.
			const int idx = (xmajor << 4) | (dxpos << 3) | (dypos << 2) | (inclusive << 1) | (neg ? 1 : 0);
			(this->*s_edge_triangle[idx])(a, b, d, ea, eb);
		};
		// Each edge is given the functions of the other two, which cut its line off at the
		// corners.
		walk(V0, V1, dv0, i01, e20, e12);
		walk(V0, V2, dv1, i02, e12, e01);
		walk(V1, V2, dv2, i12, e01, e20);
		FlushBuffer();
	}

	// Walks one edge like DrawEdgeLine, but writes a single pixel per step, the nearest one on the
	// outer side. The other two edges' functions f1 and f2 are carried along with (a, b), so every
	// move of a or b has to update both.
	template <bool xmajor, bool dxpos, bool dypos, bool inclusive, bool negside>
	void GSRasterizer::DrawEdgeTriangle(
		const GSVertexSW& va, const GSVertexSW& vb, const GSVertexSW& dv, const GSVector4i& e1, const GSVector4i& e2)
	{
		if (dv.position.x == 0.0f && dv.position.y == 0.0f)
			return;
		constexpr int M = xmajor ? 0 : 1, m = xmajor ? 1 : 0;
		constexpr int sM = (xmajor ? dxpos : dypos) ? 1 : -1;
		constexpr int sm = (xmajor ? dypos : dxpos) ? 1 : -1;

		const float xa = va.position.x, xb = vb.position.x, ya = va.position.y, yb = vb.position.y;
		// These limits are inclusive, unlike the scissor's right and bottom, hence the - 1 there.
		const int cl = std::max(static_cast<int>(std::floor(std::min(xa, xb))), m_scissor.left);
		const int cr = std::min(static_cast<int>(std::ceil(std::max(xa, xb))), m_scissor.right - 1);
		const int ct = std::max(static_cast<int>(std::ceil(std::min(ya, yb))) - 1, m_scissor.top);
		const int cb = std::min(static_cast<int>(std::floor(std::max(ya, yb))) + 1, m_scissor.bottom - 1);

		const float aM = va.position.F32[M], bM = vb.position.F32[M], am = va.position.F32[m];
		// Runs from the last whole coordinate strictly before the start to the first strictly past
		// the end: 2 to 5 walks from 1 to 6. The surplus pixels are dropped by the tests in the
		// loop.
		const int a0 = sM < 0 ? static_cast<int>(std::floor(aM + 1.0f)) : static_cast<int>(std::ceil(aM - 1.0f));
		const int a1 = sM < 0 ? static_cast<int>(std::ceil(bM - 1.0f)) : static_cast<int>(std::floor(bM + 1.0f));
		int b = sm < 0 ? static_cast<int>(std::floor(am + 1.0f)) : static_cast<int>(std::ceil(am - 1.0f));

		// The other edges' functions at the current pixel, and their changes per step of x and y.
		const int px0 = xmajor ? a0 : b, py0 = xmajor ? b : a0;
		int f1 = e1.x * px0 + e1.y * py0 + e1.z;
		int f2 = e2.x * px0 + e2.y * py0 + e2.z;
		const int dM1 = xmajor ? e1.x : e1.y, dM2 = xmajor ? e2.x : e2.y;
		const int dm1 = xmajor ? e1.y : e1.x, dm2 = xmajor ? e2.y : e2.x;

		const float major = std::fabs(dv.position.F32[M]);
		const int C = static_cast<int>(major * 512.0f);
		if (C <= 0)
			return;
		const int half = C / 2;
		const int D = static_cast<int>(dv.position.F32[m] * 512.0f);
		const float Cf = static_cast<float>(C), Df = static_cast<float>(D);
		const float w = static_cast<float>(sM) * (static_cast<float>(a0) - aM);
		int E = static_cast<int>((am - static_cast<float>(b)) * Cf) + static_cast<int>(w * Df);
		while (E >= half)
		{
			b++;
			E -= C;
			f1 += dm1;
			f2 += dm2;
		}
		while (E < -half)
		{
			b--;
			E += C;
			f1 -= dm1;
			f2 -= dm2;
		}

		const GSVector4 pstep = dv.position / GSVector4(major);
		const double zstep = Z(dv) / static_cast<double>(major);
		const GSVector4 tstep = dv.texCoord / GSVector4(major);
		const GSVector4 cstep = dv.colour / GSVector4(major);
		GSVertexSW cur;
		cur.position = va.position + pstep * GSVector4(w);
		double z = Z(va) + static_cast<double>(w) * zstep;
		cur.texCoord = va.texCoord + tstep * GSVector4(w);
		cur.colour = va.colour + cstep * GSVector4(w);

		for (int a = a0;; a += sM)
		{
			const float f = static_cast<float>(E) / static_cast<float>(C);
			int off;
			float v;
			// Coverage is 1 minus the distance from the chosen pixel to the line. Without negside,
			// f = 0.25 puts the line a quarter above b, so b + 1 is 0.75 away and gets 0.25; f =
			// -0.25 leaves b itself as the outer pixel, with 0.75.
			if (!negside)
			{
				if (f > 0.0f)
				{
					off = 1;
					v = f;
				}
				else if (f < 0.0f)
				{
					off = 0;
					v = 1.0f + f;
				}
				else
				{
					// The line runs through the centre of b. If the fill includes such pixels, the
					// next one out is taken with coverage 0; if not, b itself gets full coverage.
					off = inclusive ? 1 : 0;
					v = inclusive ? 0.0f : 1.0f;
				}
			}
			else
			{
				if (f > 0.0f)
				{
					off = 0;
					v = 1.0f - f;
				}
				else if (f < 0.0f)
				{
					off = -1;
					v = -f;
				}
				else
				{
					off = inclusive ? -1 : 0;
					v = inclusive ? 0.0f : 1.0f;
				}
			}
			const int mc = b + off;
			const int x = xmajor ? a : mc, y = xmajor ? mc : a;
			// The functions at the chosen pixel, off minor steps away from b.
			const int g1 = f1 + off * dm1, g2 = f2 + off * dm2;
			if (g1 >= 1 && g2 >= 1 && x >= cl && x <= cr && y >= ct && y <= cb && IsOneOfMyScanlines(y))
			{
				int cov = static_cast<int>(static_cast<double>(v) * 65535.0);
				cov = cov < 0 ? 0 : cov > 65535 ? 65535 : cov;
				GSVector4 zv;
				zv.F64[1] = z;
				AppendClamped(cur, x, y, zv, cov, true);
			}
			if (a == a1)
				break;
			cur.position = cur.position + pstep;
			z += zstep;
			cur.texCoord = cur.texCoord + tstep;
			cur.colour = cur.colour + cstep;
			// f1 and f2 change by dM1 and dM2 per pixel of rising coordinate, so a backward walk
			// subtracts them.
			f1 += sM * dM1;
			f2 += sM * dM2;
			E += D;
			if (sm < 0)
			{
				if (E < -half)
				{
					b--;
					E += C;
					f1 -= dm1;
					f2 -= dm2;
				}
			}
			else if (E >= half)
			{
				b++;
				E -= C;
				f1 += dm1;
				f2 += dm2;
			}
		}
	}

	void GSRasterizer::DrawSprite(const GSVertexSW* vertex, const u16* index)
	{
		const GSVertexSW& v0 = vertex[index[0]];
		const GSVertexSW& v1 = vertex[index[1]];
		// The corners are sorted for each axis on its own, and a texture coordinate moves with its
		// position, so a mirrored sprite stays mirrored.
		const bool x0high = v0.position.x >= v1.position.x;
		const bool y0high = v0.position.y >= v1.position.y;
		const GSVertexSW& lx = x0high ? v1 : v0;
		const GSVertexSW& hx = x0high ? v0 : v1;
		const GSVertexSW& ly = y0high ? v1 : v0;
		const GSVertexSW& hy = y0high ? v0 : v1;

		GSVertexSW lo = v1, hi = v0; // depth, q, fog and colour from V1 (low) and V0 (high)
		lo.position.x = lx.position.x;
		lo.position.y = ly.position.y;
		lo.texCoord.x = lx.texCoord.x;
		lo.texCoord.y = ly.texCoord.y;
		hi.position.x = hx.position.x;
		hi.position.y = hy.position.y;
		hi.texCoord.x = hx.texCoord.x;
		hi.texCoord.y = hy.texCoord.y;

		// Rounding up makes right and bottom exclusive: x from 1.5 to 4 covers columns 2 and 3.
		GSVector4i r(static_cast<int>(std::ceil(lo.position.x)), static_cast<int>(std::ceil(lo.position.y)),
			static_cast<int>(std::ceil(hi.position.x)), static_cast<int>(std::ceil(hi.position.y)));
		r = r.rintersect(m_scissor);
		if (r.right <= r.left || r.bottom <= r.top)
			return;

		const u64 key = m_local.constants->selector.key;
		// A 16-bit frame under DTHE takes the matrix pixel by pixel: not one colour for the rectangle.
		const GSScanlineSelector sel(key);
		const bool dithered = sel.dthe && sel.fpsm == 2;
		// A draw that passes is filled by DrawRect from `lo` alone, without the setup call.
		// DrawRect gets whole blocks of rows with no ScanMaskPasses test per row, so bit 1 of the
		// scan mask value must be clear.
		if (!(m_scanmsk_value & 2) && !dithered && (key & 0x18000003879A0ull) == 0x1800000004000ull)
		{
			if (m_threads == 1)
			{
				GSDrawScanline::DrawRect(r, lo, m_local);
				m_pixels_drawn += r.width() * r.height();
			}
			else
			{
				const int band = 1 << m_thread_height;
				int row = FindMyNextScanline(r.top);
				while (row < r.bottom)
				{
					GSVector4i br = r;
					br.top = row;
					// Ends the block at the next band boundary or the sprite's bottom: for row 20
					// and 16-row bands, 36 & ~15 = 32. With 2 threads the next block then starts
					// at 48.
					br.bottom = std::min(r.bottom, (row + band) & ~(band - 1));
					GSDrawScanline::DrawRect(br, lo, m_local);
					m_pixels_drawn += br.width() * br.height();
					row = br.bottom + ((m_threads - 1) << m_thread_height);
				}
			}
			return;
		}

		GSVertexSW step = Zero();
		// The rectangle is not empty here, so hi lies beyond lo on both axes and neither divisor
		// is zero.
		const float dsdx = (hi.texCoord.x - lo.texCoord.x) / (hi.position.x - lo.position.x);
		const float dtdy = (hi.texCoord.y - lo.texCoord.y) / (hi.position.y - lo.position.y);
		step.texCoord = GSVector4(dsdx, 0.0f, 0.0f, 0.0f);
		GSVertexSW scan = lo;
		// The first pixel centre usually lies past the corner, or further in when the scissor
		// cuts, so the coordinates are moved on by that distance.
		scan.texCoord.x += dsdx * (static_cast<float>(r.left) - lo.position.x);
		scan.texCoord.y += dtdy * (static_cast<float>(r.top) - lo.position.y);
		m_setup_prim(vertex, index, step, m_local);
		// Fixed-point coordinates without levels are the exact ones, cut down to 16.16: a pixel on a
		// texel's (or a bilinear weight's) edge reads what the GS reads, however wide the sprite.
		const bool exact = sel.tfx != 4 && sel.fst && sel.mmin == 0;
		const ExactAxis eu(lo.position.x, hi.position.x, lo.texCoord.x, hi.texCoord.x);
		const ExactAxis ev(lo.position.y, hi.position.y, lo.texCoord.y, hi.texCoord.y);
		if (exact)
		{
			GSScanlineLocalData::SpriteUV& e = m_local.sprite;
			// Rounded down to a multiple of 4, so the group may begin up to three pixels left of
			// the sprite: left = 6 gives values for columns 4 to 7.
			const int x0 = r.left & ~3;
			for (int k = 0; k < 4; k++)
			{
				const s64 num = eu.At(x0 + k), u = FloorDiv(num, eu.den);
				e.u.I32[k] = SatInt(u);
				// The remainder, 0 to den - 1, keeps what the whole part drops, so stepping does
				// not build up rounding errors.
				e.rem.I32[k] = static_cast<int>(num - u * eu.den);
			}
			// Four pixels of 16 x slope each. With slope 65536 and den 160, group is 4194304,
			// which splits into a step of 26214 and a remainder of 64.
			const s64 group = 64 * eu.slope, ustep = FloorDiv(group, eu.den);
			e.ustep = GSVector4i(SatInt(ustep));
			e.remstep = GSVector4i(static_cast<int>(group - ustep * eu.den));
			e.den = GSVector4i(static_cast<int>(eu.den));
			e.den1 = GSVector4i(static_cast<int>(eu.den - 1));
		}
		const int n = r.right - r.left;
		for (int row = r.top; row < r.bottom; row++)
		{
			if (IsOneOfMyScanlines(row) && ScanMaskPasses(row))
			{
				// v depends on the row number alone, so it is computed only for rows that are
				// drawn.
				if (exact)
					m_local.sprite.v = GSVector4i(SatInt(FloorDiv(ev.At(row), ev.den)));
				m_pixels_drawn += n;
				m_draw_scanline(n, r.left, row, scan, m_local);
			}
			// Advanced for skipped rows too, or the next owned row would read the wrong texture
			// line.
			scan.texCoord.y += dtdy;
		}
	}

// Turns a table index back into template flags; the bits must keep the order in which DrawLine
// builds its index, or lines would be walked along the wrong axis or in the wrong direction.
#define GS_EDGE_LINE(i) &GSRasterizer::DrawEdgeLine<((i) >> 3) & 1, ((i) >> 2) & 1, ((i) >> 1) & 1, (i)&1>
	const GSRasterizer::DrawEdgeLineFn GSRasterizer::s_edge_line[16] = {GS_EDGE_LINE(0), GS_EDGE_LINE(1), GS_EDGE_LINE(2),
		GS_EDGE_LINE(3), GS_EDGE_LINE(4), GS_EDGE_LINE(5), GS_EDGE_LINE(6), GS_EDGE_LINE(7), GS_EDGE_LINE(8), GS_EDGE_LINE(9),
		GS_EDGE_LINE(10), GS_EDGE_LINE(11), GS_EDGE_LINE(12), GS_EDGE_LINE(13), GS_EDGE_LINE(14), GS_EDGE_LINE(15)};
#undef GS_EDGE_LINE

// The same for the five flags that the walk in DrawTriangle packs: major axis, x sign, y sign,
// inclusive and side, from bit 4 down to bit 0.
#define GS_EDGE_TRI(i) &GSRasterizer::DrawEdgeTriangle<((i) >> 4) & 1, ((i) >> 3) & 1, ((i) >> 2) & 1, ((i) >> 1) & 1, (i)&1>
#define GS_EDGE_TRI4(i) GS_EDGE_TRI(i), GS_EDGE_TRI(i + 1), GS_EDGE_TRI(i + 2), GS_EDGE_TRI(i + 3)
	const GSRasterizer::DrawEdgeTriangleFn GSRasterizer::s_edge_triangle[32] = {GS_EDGE_TRI4(0), GS_EDGE_TRI4(4), GS_EDGE_TRI4(8),
		GS_EDGE_TRI4(12), GS_EDGE_TRI4(16), GS_EDGE_TRI4(20), GS_EDGE_TRI4(24), GS_EDGE_TRI4(28)};
#undef GS_EDGE_TRI4
#undef GS_EDGE_TRI
} // namespace isa_native
