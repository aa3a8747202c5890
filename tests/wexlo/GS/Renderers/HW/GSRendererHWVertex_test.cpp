// The hardware renderer's vertex input set-up and vertex rewrites, driven on hand-built batches:
// a renderer on the CPU test device whose capability bits each test picks, a batch written straight
// into the state's vertex and index buffers and traced as the state machine would trace it.
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"

#include "common/Console.h"
#include "wexlo/GS/GS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
	using Expand = GSHWDrawConfig::VSExpand;
	using Topology = GSHWDrawConfig::Topology;

	// The tests share a pattern: pick the features, set registers and GSConfig, Load a batch, then
	// override trace or renderer fields, and call one step. Overrides of the trace come after
	// Load, which clears m_precise_stq and traces the batch again. The fixture makes a new
	// renderer for each test and restores GSConfig, so nothing set here has to be undone at the
	// end.
	class VertexSetupTest : public HWVertexFixture
	{
	};

	// At scale 1 the hardware point size is used whatever the features. At scale 2 a device
	// without the capability falls back to plain points, or to vertex shader expansion if it has
	// that.
	TEST_F(VertexSetupTest, PointsUseTheHardwareSizeOrSixVertexIdsPerPoint)
	{
		struct Case
		{
			const char* profile;
			GSDeviceFeatures features;
			float scale;
			bool point_size;
			Expand expand;
		};
		const Case cases[] = {
			{"metal", MetalProfile(), 1.0f, true, Expand::None},
			{"fetch+aa1", FetchAA1Profile(), 1.0f, true, Expand::None},
			{"minimal", MinimalProfile(), 1.0f, true, Expand::None},
			{"metal", MetalProfile(), 2.0f, true, Expand::None},
			{"fetch+aa1", FetchAA1Profile(), 2.0f, true, Expand::None},
			{"minimal", MinimalProfile(), 2.0f, false, Expand::None},
			{"vs expand only", VSExpandOnlyProfile(), 2.0f, false, Expand::Point},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.profile << " at scale " << c.scale);
			SetFeatures(c.features);
			Batch b;
			b.Add(0, 0).Add(16, 16).Add(32, 48);
			Load(b, GS_POINTLIST);
			// The same m_conf lives through the loop, so a field that SetupIA failed to write
			// would still hold the previous case's value.
			GSHWDrawConfig& conf = Hw().m_conf;
			// The arguments are the scale, the two position scales, whether to hand out backup
			// copies, and whether AA1 expansion is refused.
			Hw().SetupIA(c.scale, 0.25f, 0.5f, false, false);
			EXPECT_EQ(conf.vs.point_size, c.point_size ? 1 : 0);
			EXPECT_EQ(conf.vs.Expand(), c.expand);
			if (c.point_size)
			{
				// With hardware points the size is the upscale factor itself, not derived from the
				// position scales.
				EXPECT_EQ(conf.cb_vs.point_size.x, c.scale);
				EXPECT_EQ(conf.cb_vs.point_size.y, c.scale);
			}
			if (c.expand == Expand::Point)
			{
				EXPECT_EQ(conf.topology, Topology::Triangle);
				EXPECT_EQ(conf.indices, nullptr);
				// Three points times six vertex ids; there is no index buffer, so the count alone
				// drives the draw.
				EXPECT_EQ(conf.index_count, 18u);
				EXPECT_EQ(conf.indices_per_primitive, 6u);
				// One pixel is 16 position units, so the expanded size is 16 * 0.25 = 4 by 16 *
				// 0.5 = 8.
				EXPECT_EQ(conf.cb_vs.point_size.x, 4.0f);
				EXPECT_EQ(conf.cb_vs.point_size.y, 8.0f);
				// Never the backup copy: the shader reads the live vertices.
				EXPECT_EQ(conf.vertices, Hw().m_active_vertices->buff);
			}
			else
			{
				EXPECT_EQ(conf.topology, Topology::Point);
				EXPECT_EQ(conf.indices, Hw().m_active_indices->buff);
				EXPECT_EQ(conf.index_count, 3u);
				EXPECT_EQ(conf.indices_per_primitive, 1u);
			}
			EXPECT_EQ(conf.vertex_count, 3u);
		}
	}

	// AA1 lines expand on the device that supports it unless the caller refuses; other lines
	// expand when upscaled, in the vertex shader or by the device's own line support.
	TEST_F(VertexSetupTest, LinesExpandForAA1OrUpscalingByCapability)
	{
		struct Case
		{
			const char* profile;
			GSDeviceFeatures features;
			float scale;
			bool aa1;
			bool no_aa1_expand;
			Expand expand;
			bool line_expand;
			// Width and coverage are checked on AA1 rows alone; the zeros elsewhere are
			// placeholders. Scales 1 and 2 both give 1 and 1, while scale 4 gives 0.75 and 1.5.
			float width;
			float coverage;
		};
		const Case cases[] = {
			{"fetch+aa1", FetchAA1Profile(), 1.0f, true, false, Expand::LineAA1, false, 1.0f, 1.0f},
			{"fetch+aa1", FetchAA1Profile(), 2.0f, true, false, Expand::LineAA1, false, 1.0f, 1.0f},
			{"fetch+aa1", FetchAA1Profile(), 4.0f, true, false, Expand::LineAA1, false, 0.75f, 1.5f},
			{"fetch+aa1, expansion refused", FetchAA1Profile(), 1.0f, true, true, Expand::None, false, 0, 0},
			{"metal", MetalProfile(), 1.0f, true, false, Expand::None, false, 0, 0},
			{"metal", MetalProfile(), 2.0f, false, false, Expand::Line, false, 0, 0},
			{"minimal", MinimalProfile(), 1.0f, true, false, Expand::None, false, 0, 0},
			{"minimal", MinimalProfile(), 2.0f, false, false, Expand::None, false, 0, 0},
			{"hardware lines", HWLineProfile(), 2.0f, false, false, Expand::None, true, 0, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.profile << " at scale " << c.scale);
			SetFeatures(c.features);
			prim.AA1 = c.aa1;
			Batch b;
			b.Add(0, 0).Add(160, 16).Add(32, 32).Add(0, 160);
			Load(b, GS_LINELIST);
			GSHWDrawConfig& conf = Hw().m_conf;
			// Cleared so that a correct value left by the previous row cannot satisfy the checks.
			conf.cb_vs.line_aa1_width = 0.0f;
			conf.cb_ps.LineCovScale = GSVector4(0.0f);
			Hw().SetupIA(c.scale, 0.25f, 0.5f, false, c.no_aa1_expand);
			EXPECT_EQ(conf.vs.Expand(), c.expand);
			EXPECT_EQ(conf.line_expand, c.line_expand);
			if (c.expand == Expand::None)
			{
				EXPECT_EQ(conf.topology, Topology::Line);
				EXPECT_EQ(conf.indices_per_primitive, 2u);
				EXPECT_EQ(conf.index_count, 4u);
				continue;
			}
			EXPECT_EQ(conf.topology, Topology::Triangle);
			EXPECT_EQ(conf.indices_per_primitive, 6u);
			EXPECT_EQ(conf.cb_vs.point_size.x, 4.0f);
			EXPECT_EQ(conf.cb_vs.point_size.y, 8.0f);
			// Each vertex owns four corner ids. The line from vertex 0 to 1 uses 0 and 1 from the
			// first and 4 + 2 and 4 + 3 from the second, giving 0, 1, 6, 1, 6, 7; the line from 2
			// to 3 is the same plus 8.
			const std::vector<u16> corners = {0, 1, 6, 1, 6, 7, 8, 9, 14, 9, 14, 15};
			EXPECT_EQ(std::vector<u16>(conf.indices, conf.indices + conf.index_count), corners);
			if (c.expand == Expand::LineAA1)
			{
				EXPECT_FLOAT_EQ(conf.cb_vs.line_aa1_width, c.width);
				EXPECT_FLOAT_EQ(conf.cb_ps.LineCovScale.x, c.coverage);
			}
		}
	}

	// When exact STQ is needed, even a device with shader expansion must take the CPU path, which
	// writes four vertices per sprite.
	TEST_F(VertexSetupTest, SpritesExpandInTheShaderUnlessCoordinatesNeedExactQ)
	{
		struct Case
		{
			const char* profile;
			GSDeviceFeatures features;
			bool exact_stq;
			bool shader;
		};
		for (const Case& c : {Case{"metal", MetalProfile(), false, true}, Case{"metal", MetalProfile(), true, false},
				 Case{"fetch+aa1", FetchAA1Profile(), false, true}, Case{"minimal", MinimalProfile(), false, false}})
		{
			SCOPED_TRACE(testing::Message() << c.profile << " exact STQ " << c.exact_stq);
			SetFeatures(c.features);
			Batch b;
			b.Add(0, 0).Add(160, 160).Add(320, 0).Add(480, 160);
			Load(b, GS_SPRITE);
			// Must follow Load, which resets this flag to false.
			Hw().m_vertex_trace.m_precise_stq = c.exact_stq;
			GSHWDrawConfig& conf = Hw().m_conf;
			Hw().SetupIA(1.0f, 0.25f, 0.5f, false, false);
			EXPECT_EQ(conf.topology, Topology::Triangle);
			EXPECT_EQ(conf.indices_per_primitive, 6u);
			if (c.shader)
			{
				EXPECT_EQ(conf.vs.Expand(), Expand::Sprite);
				// The shader path keeps the two vertices of each sprite and only the index count
				// grows, to six per sprite.
				EXPECT_EQ(conf.vertex_count, 4u);
				EXPECT_EQ(conf.index_count, 12u);
			}
			else
			{
				EXPECT_EQ(conf.vs.Expand(), Expand::None);
				// The CPU path doubles the vertices, from two per sprite to four.
				EXPECT_EQ(conf.vertex_count, 8u);
				EXPECT_EQ(conf.index_count, 12u);
				const std::vector<u16> quads = {0, 1, 2, 1, 2, 3, 4, 5, 6, 5, 6, 7};
				EXPECT_EQ(std::vector<u16>(conf.indices, conf.indices + conf.index_count), quads);
			}
			ExpectBufferInvariants();
		}
	}

	// Checks that the division is done on the live vertices first and that the backup copies are
	// taken afterwards, so both hold the same result.
	TEST_F(VertexSetupTest, ExactQTrianglesAreDividedByTheFirstQAndBackupsAreCopies)
	{
		SetFeatures(MetalProfile());
		prim.TME = 1;
		Batch b;
		b.Add(0, 0).St(4.0f, 8.0f, 2.0f).Add(160, 0).St(6.0f, 2.0f, 2.0f).Add(0, 160).St(1.0f, 3.0f, 2.0f);
		Load(b, GS_TRIANGLELIST);
		Hw().m_vertex_trace.m_precise_stq = true;
		// The fourth argument asks for backups, so the configuration must point at the renderer's
		// own arrays and not at the live ones.
		Hw().SetupIA(1.0f, 0.25f, 0.5f, true, false);
		const GSHWDrawConfig& conf = Hw().m_conf;
		ASSERT_EQ(conf.vertices, Hw().m_renderer_vertices);
		ASSERT_EQ(conf.indices, Hw().m_renderer_indices);
		// S and T divided by Q 2, with Q set to 1: (4, 8) becomes (2, 4), (6, 2) becomes (3, 1)
		// and (1, 3) becomes (0.5, 1.5).
		const float want[3][3] = {{2.0f, 4.0f, 1.0f}, {3.0f, 1.0f, 1.0f}, {0.5f, 1.5f, 1.0f}};
		for (int i = 0; i < 3; i++)
		{
			EXPECT_EQ(conf.vertices[i].ST.S, want[i][0]);
			EXPECT_EQ(conf.vertices[i].ST.T, want[i][1]);
			EXPECT_EQ(conf.vertices[i].RGBAQ.Q, want[i][2]);
			// A whole-vertex comparison, so the live vertex must have been divided too, not just
			// the copy.
			EXPECT_EQ(std::memcmp(&conf.vertices[i], &Hw().m_active_vertices->buff[i], sizeof(GSVertex)), 0);
			EXPECT_EQ(conf.indices[i], i);
		}
		EXPECT_EQ(conf.indices_per_primitive, 3u);

		// Q varying on every vertex with no constant S or T: nothing is divided.
		Batch c;
		c.Add(0, 0).St(4.0f, 8.0f, 2.0f).Add(160, 0).St(6.0f, 2.0f, 4.0f).Add(0, 160).St(1.0f, 3.0f, 8.0f);
		Load(c, GS_TRIANGLELIST);
		Hw().m_vertex_trace.m_precise_stq = true;
		Hw().SetupIA(1.0f, 0.25f, 0.5f, false, false);
		EXPECT_EQ(Hw().m_active_vertices->buff[1].ST.S, 6.0f);
		EXPECT_EQ(Hw().m_active_vertices->buff[2].RGBAQ.Q, 8.0f);
	}

	// The rewrite keeps the bits of 0x3FEF: it clears bit 4, which is one whole texel in 1/16
	// units, and the top two bits. So 0xC01F becomes 0x000F and 0x3FFF becomes 0x3FEF.
	TEST_F(VertexSetupTest, EvenSpritePositionsClearTheOddTexelBit)
	{
		SetFeatures(MetalProfile());
		GSConfig.UserHacks_ForceEvenSpritePosition = true;
		prim.FST = 1;
		prim.TME = 1;
		Hw().m_uses_texture = true;
		Batch b;
		b.Add(0, 0).Uv(0x13, 0xC01F).Add(160, 160).Uv(0x3FFF, 0x0010);
		Load(b, GS_SPRITE);
		Hw().SetupIA(1.0f, 0.25f, 0.5f, false, false);
		EXPECT_EQ(Hw().m_active_vertices->buff[0].UV.U, 0x03);
		EXPECT_EQ(Hw().m_active_vertices->buff[0].UV.V, 0x000F);
		EXPECT_EQ(Hw().m_active_vertices->buff[1].UV.U, 0x3FEF);
		EXPECT_EQ(Hw().m_active_vertices->buff[1].UV.V, 0x0000);

		// A shuffle keeps its coordinates.
		Load(b, GS_SPRITE);
		Hw().m_texture_shuffle.type = 2;
		Hw().SetupIA(1.0f, 0.25f, 0.5f, false, false);
		// Still 0x13, where the same vertex became 0x03 without a shuffle.
		EXPECT_EQ(Hw().m_active_vertices->buff[0].UV.U, 0x13);
	}

	// Compares the scale and offset handed to the vertex shader over modes, upscale factors and
	// shuffles. The features must make no difference, so the whole table is repeated for three
	// profiles.
	TEST_F(VertexSetupTest, VertexTransformFollowsTheHalfPixelOffsetMode)
	{
		ctx.XYOFFSET.OFX = 1600;
		ctx.XYOFFSET.OFY = 800;
		const GSVector2i unscaled(640, 448), scaled(1280, 896);
		struct Case
		{
			u8 hpo;
			float scale;
			u32 shuffle;
			float ox, oy; // the offset term before the XY offset is added
			// Selects which form of the expected scale is computed below: from the scaled target
			// size times the upscale factor, or from the unscaled size.
			bool scaled_path;
		};
		// Mode 4 at scale 2 works from the unscaled 640 x 448 until a shuffle is active, then from
		// 1280 x 896. Mode 5 at scale 2 mixes the two: its offset comes from the scaled size, its
		// scale from the unscaled one.
		const Case cases[] = {
			{0, 1.0f, 0, -1.0f / 640, -1.0f / 448, false},
			{0, 2.0f, 0, -1.0f / 1280, -1.0f / 896, true},
			{4, 1.0f, 0, -1.0f / 640, -1.0f / 448, false},
			{4, 2.0f, 0, -1.0f / 640, -1.0f / 448, false},
			{4, 2.0f, 2, -1.0f / 1280, -1.0f / 896, true},
			{5, 1.0f, 0, -1.0f / 640, -1.0f / 448, false},
			{5, 2.0f, 0, -1.0f / 1280, -1.0f / 896, false},
		};
		for (const GSDeviceFeatures& f : {MetalProfile(), FetchAA1Profile(), MinimalProfile()})
		{
			SetFeatures(f);
			for (const Case& c : cases)
			{
				SCOPED_TRACE(testing::Message() << "mode " << int(c.hpo) << " scale " << c.scale << " shuffle " << c.shuffle);
				GSConfig.UserHacks_HalfPixelOffset = c.hpo;
				Batch b;
				b.Add(1600, 800).Add(1600 + 160, 800 + 160);
				Load(b, GS_SPRITE);
				Hw().m_texture_shuffle.type = c.shuffle;
				float sx = 0, sy = 0;
				EXPECT_TRUE(Hw().DetermineVSConfig(nullptr, c.scale, scaled, unscaled, sx, sy));
				const GSHWDrawConfig& conf = Hw().m_conf;
				// At scale 2 both forms give the same number, 4 / 20480 = 2 / 10240, because the
				// target is exactly twice as wide. The rows are told apart by the offset terms.
				const float kx = c.scaled_path ? 2.0f * c.scale / (16.0f * 1280) : 2.0f / (16.0f * 640);
				const float ky = c.scaled_path ? 2.0f * c.scale / (16.0f * 896) : 2.0f / (16.0f * 448);
				EXPECT_FLOAT_EQ(conf.cb_vs.vertex_scale.x, kx);
				EXPECT_FLOAT_EQ(conf.cb_vs.vertex_scale.y, ky);
				// The out parameters must equal the stored scales exactly, as SetupIA takes
				// position scales of its own from its caller.
				EXPECT_EQ(sx, conf.cb_vs.vertex_scale.x);
				EXPECT_EQ(sy, conf.cb_vs.vertex_scale.y);
				// The XY offset is converted with the same scale: 1600 * 2 / 10240 = 0.3125, so
				// mode 0 at scale 1 expects 1.3125 - 1 / 640.
				EXPECT_FLOAT_EQ(conf.cb_vs.vertex_offset.x, c.ox + 1600.0f * kx + 1.0f);
				EXPECT_FLOAT_EQ(conf.cb_vs.vertex_offset.y, c.oy + 800.0f * ky + 1.0f);
				EXPECT_EQ(conf.vs.iip, 0);
			}
		}
	}

	TEST_F(VertexSetupTest, TextureOffsetModeWidensFromTheSubPixelEdgeAndSnapSetsTheShaderBit)
	{
		SetFeatures(MetalProfile());
		GSConfig.UserHacks_HalfPixelOffset = 5;
		prim.FST = 1;
		prim.TME = 1;
		prim.IIP = 1;
		Hw().m_uses_texture = true;
		Batch b;
		// Second vertex half a pixel into x (8/16) and a quarter pixel into y (4/16).
		b.Add(0, 0).Add(160 + 8, 160 + 4);
		Load(b, GS_SPRITE);
		float sx, sy;
		Hw().DetermineVSConfig(nullptr, 2.0f, GSVector2i(1280, 896), GSVector2i(640, 448), sx, sy);
		const GSHWDrawConfig& conf = Hw().m_conf;
		const float kx = 2.0f / (16.0f * 640), ky = 2.0f / (16.0f * 448);
		// The 8/16 fraction widens the x term: 1 + 2 * 8 * 0.125 = 3, so the offset is -3 / 1280 +
		// 1. The quarter pixel in y adds nothing and leaves -1 / 896 + 1.
		EXPECT_FLOAT_EQ(conf.cb_vs.vertex_offset.x, -1.0f / 1280 * (1.0f + 2.0f * 8 * 0.125f) + 1.0f);
		EXPECT_FLOAT_EQ(conf.cb_vs.vertex_offset.y, -1.0f / 896 + 1.0f);
		EXPECT_EQ(sx, kx);
		EXPECT_EQ(sy, ky);
		EXPECT_EQ(conf.vs.tme, 1);
		EXPECT_EQ(conf.vs.fst, 1);
		EXPECT_EQ(conf.vs.jxo_snap, 0);

		// With texel quads on, constants that other paths use for points and lines carry something
		// else: point_size holds the unscaled target size and line_aa1_width becomes -1.
		Hw().m_jxo_texel_quads = true;
		Hw().DetermineVSConfig(nullptr, 2.0f, GSVector2i(1280, 896), GSVector2i(640, 448), sx, sy);
		EXPECT_EQ(conf.vs.jxo_snap, 1);
		EXPECT_EQ(conf.cb_vs.point_size.x, 640.0f);
		EXPECT_EQ(conf.cb_vs.point_size.y, 448.0f);
		EXPECT_EQ(conf.cb_vs.line_aa1_width, -1.0f);
		// Switching the mode off must put the marker back to 0, or it would leak into the next
		// draw through the shared configuration.
		Hw().m_jxo_texel_quads = false;
		Hw().DetermineVSConfig(nullptr, 2.0f, GSVector2i(1280, 896), GSVector2i(640, 448), sx, sy);
		EXPECT_EQ(conf.cb_vs.line_aa1_width, 0.0f);
	}

	// A flat triangle takes its colour from its last vertex. On a device that takes it from the
	// first, vertices shared between triangles cannot carry both colours, so each triangle gets
	// its own three. The copy is skipped when the colours agree or the device already uses the
	// last vertex.
	TEST_F(VertexSetupTest, FlatTrianglesDeIndexOnceWhenAColourDiffers)
	{
		struct Case
		{
			const char* profile;
			GSDeviceFeatures features;
			bool differ;
			bool rewritten;
		};
		GSDeviceFeatures last = MetalProfile();
		last.provoking_vertex_last = 1;
		for (const Case& c : {Case{"metal", MetalProfile(), false, false}, Case{"metal", MetalProfile(), true, true},
				 Case{"fetch+aa1", FetchAA1Profile(), true, true}, Case{"minimal", MinimalProfile(), true, true},
				 Case{"provoking last", last, true, false}})
		{
			SCOPED_TRACE(testing::Message() << c.profile << " differ " << c.differ);
			SetFeatures(c.features);
			Batch b;
			b.Add(0, 0).Rgba(10, 20, 30, 40).Add(160, 0).Rgba(10, 20, 30, 40).Add(0, 160).Rgba(10, 20, 30, 40);
			b.Add(160, 160).Rgba(c.differ ? 99 : 10, 20, 30, 40);
			// Vertices 1 and 2 are shared, and the second triangle ends in vertex 3, the one whose
			// red may be 99.
			b.idx = {0, 1, 2, 2, 1, 3};
			Load(b, GS_TRIANGLELIST);
			// Flat shading is set by hand because the step that fills the vertex shader
			// configuration is not run here.
			Hw().m_conf.vs.iip = 0;
			Hw().HandleFlatShadedVertices();
			const GSVertexBuffer& vb = *Hw().m_active_vertices;
			const u16* idx = Hw().m_active_indices->buff;
			if (!c.rewritten)
			{
				// Neither the vertices nor the shared indices may change when no rewrite is
				// needed.
				EXPECT_EQ(vb.tail, 4u);
				EXPECT_EQ(std::vector<u16>(idx, idx + 6), b.idx);
				continue;
			}
			ASSERT_EQ(vb.tail, 6u);
			ASSERT_EQ(Hw().m_active_indices->tail, 6u);
			// Each corner has its triangle's last colour: 10 from vertex 2 for the first three, 99
			// from vertex 3 for the others.
			const int want_r[6] = {10, 10, 10, 99, 99, 99};
			// Positions still follow the old index order 0, 1, 2, 2, 1, 3, so only the colours are
			// replaced.
			const int want_x[6] = {0, 160, 0, 0, 160, 160};
			for (u32 i = 0; i < 6; i++)
			{
				EXPECT_EQ(idx[i], i);
				EXPECT_EQ(vb.buff[i].RGBAQ.R, want_r[i]) << i;
				EXPECT_EQ(vb.buff[i].XYZ.X, want_x[i]) << i;
			}
			ExpectBufferInvariants();
		}
	}

	// The sprite is 16 pixels wide and tall, which makes a range of 256 exactly one texel per
	// pixel. Forward ranges at that rate stay as they are, while reversed and stretched ones have
	// their ends moved.
	TEST_F(VertexSetupTest, NearestSpriteRoundingLandsOnEdgeTexels)
	{
		SetFeatures(MetalProfile());
		struct Case
		{
			const char* name;
			int u0, u1, v0, v1;
			bool snap, registered, u_only;
			// The tall rows step 1024 / 16 = 64 per pixel and end at 1024 - 64 + 16 = 976. On the
			// doubled grid the step is 32 and the end is 1024 - 32 + 16 = 1008.
			int want_u0, want_u1, want_v0, want_v1;
		};
		// A 16 x 16 pixel sprite at the origin, coordinates in 1/16 texel.
		const Case cases[] = {
			{"forward", 0, 256, 0, 256, false, false, false, 0, 256, 0, 256},
			{"backwards", 256, 0, 0, 256, false, false, false, 256 + 15, 16, 0, 256},
			{"backwards, snapped", 256, 0, 0, 256, true, false, false, 256 + 16, 16, 0, 256},
			{"registered aligned sprite", 256, 0, 8, 250, true, true, false, 256, 0, 8, 250},
			{"tall texture", 0, 256, 0, 1024, false, false, false, 0, 256, 0, 976},
			{"tall texture, doubled grid", 0, 256, 0, 1024, false, false, true, 0, 256, 0, 1008},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// The registered sprites are global, so a mark left by one row would change the next.
			GSJxoClearAlignedSprites();
			ctx.XYOFFSET.OFX = 0;
			ctx.XYOFFSET.OFY = 0;
			Batch b;
			b.Add(0, 0).Uv(c.u0, c.v0).Add(256, 256).Uv(c.u1, c.v1);
			Load(b, GS_SPRITE);
			Hw().m_jxo_texel_quads = c.snap;
			g_jxo_fixes.round_sprite_u_only = c.u_only;
			// The key packs the left and right x positions and both U values into 16-bit fields. V
			// is not part of it, yet a match also leaves the V range 8 to 250 alone.
			if (c.registered)
				GSJxoMarkAlignedSprite(0ull | (256ull << 16) | (static_cast<u64>(c.u0) << 32) | (static_cast<u64>(c.u1) << 48));
			Hw().RoundSpriteOffset<false>();
			const GSVertex* v = Hw().m_active_vertices->buff;
			EXPECT_EQ(v[0].UV.U, c.want_u0);
			EXPECT_EQ(v[1].UV.U, c.want_u1);
			EXPECT_EQ(v[0].UV.V, c.want_v0);
			EXPECT_EQ(v[1].UV.V, c.want_v1);
		}
		// Leaves no marks behind for later tests in the same process.
		GSJxoClearAlignedSprites();
	}

	// Half a texel is 8 in 1/16 units, so 256 becomes 248 and 272 becomes 264. The axes are judged
	// apart: a U end of 300 stays while V is still pulled in, and the U-only option keeps V at
	// 272.
	TEST_F(VertexSetupTest, LinearSpriteRoundingPullsTheFarEdgeInByHalfATexel)
	{
		SetFeatures(MinimalProfile());
		struct Case
		{
			int u1, v1;
			bool u_only;
			int want_u1, want_v1;
		};
		for (const Case& c : {Case{256, 272, false, 248, 264}, Case{256, 272, true, 248, 272}, Case{300, 256, false, 300, 248}})
		{
			SCOPED_TRACE(testing::Message() << c.u1 << "," << c.v1 << " u only " << c.u_only);
			Batch b;
			b.Add(0, 0).Uv(0, 0).Add(256, 256).Uv(c.u1, c.v1);
			Load(b, GS_SPRITE);
			g_jxo_fixes.round_sprite_u_only = c.u_only;
			Hw().RoundSpriteOffset<true>();
			EXPECT_EQ(Hw().m_active_vertices->buff[1].UV.U, c.want_u1);
			EXPECT_EQ(Hw().m_active_vertices->buff[1].UV.V, c.want_v1);
		}
	}

	// All places that describe the draw must move together, or the trace and rectangle would no
	// longer match the vertices.
	TEST_F(VertexSetupTest, OffsetDrawMovesBuffersVerticesBoundsAndRectangle)
	{
		SetFeatures(MinimalProfile());
		Batch b;
		b.Add(16, 32).Add(160, 320);
		Load(b, GS_SPRITE);
		Hw().m_draw_ctx.FRAME.FBP = 0x1FE;
		Hw().m_draw_ctx.ZBUF.ZBP = 10;
		Hw().m_draw_rect = GSVector4i(1, 2, 10, 20);
		// The arguments are the frame pages, the depth pages and the x and y shift in pixels.
		Hw().OffsetDraw(3, -2, 4, -1);
		// The page number wraps at 512: 0x1FE + 3 = 0x201, which leaves 1.
		EXPECT_EQ(Hw().m_draw_ctx.FRAME.FBP, 1u);
		EXPECT_EQ(Hw().m_draw_ctx.ZBUF.ZBP, 8u);
		// Four pixels are 64 position units, while the trace and the rectangle below move by 4
		// because they are kept in pixels.
		EXPECT_EQ(Hw().m_active_vertices->buff[0].XYZ.X, 16 + 64);
		EXPECT_EQ(Hw().m_active_vertices->buff[1].XYZ.Y, 320 - 16);
		EXPECT_EQ(Hw().m_vertex_trace.m_min.p.x, 5.0f);
		EXPECT_EQ(Hw().m_vertex_trace.m_max.p.y, 19.0f);
		EXPECT_TRUE(Hw().m_draw_rect.eq(GSVector4i(5, 1, 14, 19)));
	}

	// ---- rewrites ----

	TEST_F(VertexSetupTest, SpritesBecomeQuadsWithTheSecondVertexAttributes)
	{
		SetFeatures(MinimalProfile());
		prim.TME = 1;
		Batch b;
		b.Add(16, 32, 5).Rgba(1, 2, 3, 4).St(1.0f, 2.0f, 2.0f).Uv(10, 20);
		b.Add(48, 64, 7).Rgba(5, 6, 7, 8).St(3.0f, 4.0f, 4.0f).Uv(30, 40);
		b.Add(80, 96, 9).Rgba(9, 9, 9, 9).St(0.0f, 0.0f, 1.0f).Uv(50, 60);
		b.Add(112, 128, 11).Rgba(10, 11, 12, 13).St(8.0f, 8.0f, 2.0f).Uv(70, 80);
		for (bool perspective : {false, true})
		{
			SCOPED_TRACE(testing::Message() << "perspective " << perspective);
			// Reloaded for each pass because the conversion rewrites the buffers in place; b keeps
			// the original vertices for comparison.
			Load(b, GS_SPRITE);
			Hw().m_vertex_trace.m_precise_stq = perspective;
			Hw().Lines2Sprites();
			const GSVertexBuffer& vb = *Hw().m_active_vertices;
			ASSERT_EQ(vb.tail, 8u);
			ASSERT_EQ(Hw().m_active_indices->tail, 12u);
			const u16* idx = Hw().m_active_indices->buff;
			EXPECT_EQ(std::vector<u16>(idx, idx + 12), (std::vector<u16>{0, 1, 2, 1, 2, 3, 4, 5, 6, 5, 6, 7}));
			// Corners run top left, top right, bottom left, bottom right, which is the order the
			// indices 0, 1, 2 and 1, 2, 3 rely on.
			const int corner_x[4] = {0, 1, 0, 1}, corner_y[4] = {0, 0, 1, 1};
			for (u32 k = 0; k < 2; k++)
			{
				const GSVertex& a = b.v[2 * k];
				const GSVertex& bb = b.v[2 * k + 1];
				// Both ends are divided by the second vertex's Q, not by their own: the first
				// sprite's left S is 1 / 4 = 0.25 although that vertex has Q 2.
				const float q = perspective ? bb.RGBAQ.Q : 1.0f;
				for (int c = 0; c < 4; c++)
				{
					const GSVertex& o = vb.buff[4 * k + c];
					SCOPED_TRACE(testing::Message() << "sprite " << k << " corner " << c);
					EXPECT_EQ(o.XYZ.X, corner_x[c] ? bb.XYZ.X : a.XYZ.X);
					EXPECT_EQ(o.XYZ.Y, corner_y[c] ? bb.XYZ.Y : a.XYZ.Y);
					EXPECT_EQ(o.UV.U, corner_x[c] ? bb.UV.U : a.UV.U);
					EXPECT_EQ(o.UV.V, corner_y[c] ? bb.UV.V : a.UV.V);
					EXPECT_EQ(o.ST.S, (corner_x[c] ? bb.ST.S : a.ST.S) / q);
					EXPECT_EQ(o.ST.T, (corner_y[c] ? bb.ST.T : a.ST.T) / q);
					// Once S and T are divided, Q must become 1 or the division would happen again
					// at sampling.
					EXPECT_EQ(o.RGBAQ.Q, perspective ? 1.0f : bb.RGBAQ.Q);
					EXPECT_EQ(o.XYZ.Z, bb.XYZ.Z);
					EXPECT_EQ(o.RGBAQ.R, bb.RGBAQ.R);
					EXPECT_EQ(o.RGBAQ.A, bb.RGBAQ.A);
				}
			}
			ExpectBufferInvariants();
		}
	}

	// The indices grow threefold inside their own buffer, so no source index may be overwritten
	// before it is read. The values are arbitrary instead of sequential so that a misplaced read
	// shows.
	TEST_F(VertexSetupTest, LineIndicesBecomeCornerIdsInPlace)
	{
		SetFeatures(MinimalProfile());
		Batch b;
		for (int i = 0; i < 40; i++)
			b.Add(static_cast<u16>(i * 16), 0);
		// Ten indices: one full group of eight and a partial one.
		b.idx = {7, 9, 0, 1, 2, 3, 4, 5, 38, 39};
		Load(b, GS_LINELIST);
		u16* idx = Hw().m_active_indices->buff;
		// Positions past three times the rounded count must stay untouched.
		for (u32 i = 10; i < 64; i++)
			idx[i] = 0xBEEF;
		Hw().ExpandLineIndices();
		ASSERT_EQ(Hw().m_active_indices->tail, 30u);
		std::vector<u16> want;
		for (size_t k = 0; k < b.idx.size(); k += 2)
		{
			// Corner ids are the vertex index times four: the pair 7, 9 becomes 28 and 36, giving
			// 28, 29, 38, 29, 38, 39.
			const u16 a = static_cast<u16>(b.idx[k] * 4), c = static_cast<u16>(b.idx[k + 1] * 4);
			for (u16 x : {a, static_cast<u16>(a + 1), static_cast<u16>(c + 2), static_cast<u16>(a + 1), static_cast<u16>(c + 2),
					 static_cast<u16>(c + 3)})
				want.push_back(x);
		}
		EXPECT_EQ(std::vector<u16>(idx, idx + 6), (std::vector<u16>{28, 29, 38, 29, 38, 39}));
		EXPECT_EQ(std::vector<u16>(idx, idx + 30), want);
		// Ten indices round up to 16, and three times that is 48. Positions 30 to 47 may be
		// scribbled on; those from 48 on may not.
		for (u32 i = 48; i < 64; i++)
			EXPECT_EQ(idx[i], 0xBEEF) << i;
	}

	// Covers three shapes of batch: a regular grid, columns of unequal width and sprites that
	// share one left edge. The setting, an upscale factor above 1 and a source made from a target
	// are put in place first.
	TEST_F(VertexSetupTest, MergeSpriteCollapsesGridsAndColumns)
	{
		SetFeatures(MinimalProfile());
		GSConfig.UserHacks_merge_pp_sprite = true;
		GSConfig.upscale_multiplier = 2.0f;
		prim.FST = 1;
		prim.TME = 1;
		GIFRegTEX0 TEX0 = {};
		GSTextureCache::Source src(TEX0, GIFRegTEXA{});
		src.m_made_from_target = true;

		// A 2 x 2 grid of equal 8 x 8 sprites.
		Batch grid;
		for (int y : {0, 8})
			for (int x : {0, 8})
				grid.Add(static_cast<u16>(x * 16), static_cast<u16>(y * 16))
					.Uv(x * 16, y * 16)
					.Add(static_cast<u16>((x + 8) * 16), static_cast<u16>((y + 8) * 16))
					.Uv((x + 8) * 16, (y + 8) * 16);
		Load(grid, GS_SPRITE);
		Hw().MergeSprite(&src);
		const GSVertex* v = Hw().m_active_vertices->buff;
		// Four sprites, eight vertices, become one sprite spanning 16 x 16 pixels, or 256 in
		// position units.
		ASSERT_EQ(Hw().m_active_vertices->tail, 2u);
		ASSERT_EQ(Hw().m_active_indices->tail, 2u);
		EXPECT_EQ(v[0].XYZ.X, 0);
		EXPECT_EQ(v[0].XYZ.Y, 0);
		EXPECT_EQ(v[1].XYZ.X, 256);
		EXPECT_EQ(v[1].XYZ.Y, 256);
		EXPECT_EQ(v[1].UV.U, 256);
		EXPECT_EQ(v[1].UV.V, 256);

		// Equal heights, unequal widths, left edges 0, 0, 10 and 20: the second is dropped, the
		// others span the batch's full height.
		Batch col;
		const int left[4] = {0, 0, 10, 20}, width[4] = {10, 5, 10, 4}, top[4] = {0, 8, 0, 8};
		for (int i = 0; i < 4; i++)
			col.Add(static_cast<u16>(left[i] * 16), static_cast<u16>(top[i] * 16))
				.Uv(left[i] * 16, top[i] * 16)
				.Add(static_cast<u16>((left[i] + width[i]) * 16), static_cast<u16>((top[i] + 8) * 16))
				.Uv((left[i] + width[i]) * 16, (top[i] + 8) * 16);
		Load(col, GS_SPRITE);
		Hw().MergeSprite(&src);
		ASSERT_EQ(Hw().m_active_vertices->tail, 6u);
		// Sprite 1 has the same left edge as sprite 0 and is dropped; the remaining three keep
		// their own left and right edges.
		const int kept[3] = {0, 2, 3};
		for (int k = 0; k < 3; k++)
		{
			SCOPED_TRACE(testing::Message() << "kept " << k);
			const int i = kept[k];
			EXPECT_EQ(v[2 * k].XYZ.X, left[i] * 16);
			EXPECT_EQ(v[2 * k + 1].XYZ.X, (left[i] + width[i]) * 16);
			EXPECT_EQ(v[2 * k].XYZ.Y, 0);
			// Tops of 0 and 8 with heights of 8 make a batch 16 pixels tall, and each kept sprite
			// is stretched to it in position and in V.
			EXPECT_EQ(v[2 * k + 1].XYZ.Y, 16 * 16);
			EXPECT_EQ(v[2 * k].UV.V, 0);
			EXPECT_EQ(v[2 * k + 1].UV.V, 16 * 16);
		}
		ExpectBufferInvariants();

		// Every sprite after the first shares its left edge: the scan ends at the batch's end.
		Batch same;
		// Three stacked sprites 1, 2 and 3 pixels wide, each 128 / 16 = 8 pixels tall.
		for (int i = 0; i < 3; i++)
			same.Add(0, static_cast<u16>(i * 128))
				.Uv(0, 0)
				.Add(static_cast<u16>(16 * (i + 1)), static_cast<u16>(i * 128 + 128))
				.Uv(16 * (i + 1), 128);
		Load(same, GS_SPRITE);
		Hw().MergeSprite(&src);
		EXPECT_EQ(Hw().m_active_vertices->tail, 2u);
		// The one remaining sprite reaches down to the last one's bottom edge, 384.
		EXPECT_EQ(v[1].XYZ.Y, 3 * 128);

		// Without the setting nothing changes.
		GSConfig.UserHacks_merge_pp_sprite = false;
		Load(grid, GS_SPRITE);
		Hw().MergeSprite(&src);
		EXPECT_EQ(Hw().m_active_vertices->tail, 8u);
	}

	TEST_F(VertexSetupTest, ReplacedSpriteSetsTheTraceRectangleAndScissor)
	{
		SetFeatures(MinimalProfile());
		ctx.XYOFFSET.OFX = 32;
		ctx.XYOFFSET.OFY = 48;
		for (bool fst : {true, false})
		{
			SCOPED_TRACE(testing::Message() << "fst " << fst);
			prim.FST = fst;
			Batch b;
			b.Add(0, 0, 1).Rgba(1, 1, 1, 1).Add(16, 16, 77).Rgba(200, 100, 50, 25).Add(32, 32, 3).Add(48, 48, 4);
			// The last index names vertex 1, so the new sprite takes Z 77 and the colour 200, 100,
			// 50, 25 from it, not from vertex 3, the last in the buffer.
			b.idx = {2, 3, 0, 1};
			Load(b, GS_TRIANGLESTRIP);
			// Set to the opposite of the expected result, so the check at the end proves that the
			// replacement resets it.
			Hw().m_prim_overlap = GSState::PRIM_OVERLAP_YES;
			// The arguments are the position rectangle in pixels, the texel rectangle, the texture
			// size and the new scissor.
			Hw().ReplaceVerticesWithSprite(
				GSVector4i(2, 4, 66, 36), GSVector4i(0, 8, 32, 24), GSVector2i(64, 32), GSVector4i(0, 0, 100, 100));
			const GSVertex* v = Hw().m_active_vertices->buff;
			EXPECT_EQ(v[0].XYZ.X, 32 + 32);
			EXPECT_EQ(v[0].XYZ.Y, 48 + 64);
			EXPECT_EQ(v[1].XYZ.X, 32 + 66 * 16);
			EXPECT_EQ(v[1].XYZ.Y, 48 + 36 * 16);
			EXPECT_EQ(v[0].XYZ.Z, 77u);
			EXPECT_EQ(v[0].RGBAQ.R, 200);
			if (fst)
			{
				EXPECT_EQ(v[0].UV.V, 8 * 16);
				EXPECT_EQ(v[1].UV.U, 32 * 16);
			}
			else
			{
				// ST is the texel rectangle over the 64 x 32 texture: T runs from 8 / 32 to 24 /
				// 32, and S ends at 32 / 64.
				EXPECT_EQ(v[0].ST.T, 0.25f);
				EXPECT_EQ(v[1].ST.S, 0.5f);
				EXPECT_EQ(v[1].ST.T, 0.75f);
			}
			const GSVertexTrace& vt = Hw().m_vertex_trace;
			// The batch was loaded as a triangle strip, so the class in the trace has to change
			// along with the vertices.
			EXPECT_EQ(vt.m_primclass, GS_SPRITE_CLASS);
			EXPECT_EQ(vt.m_min.p.x, 2.0f);
			EXPECT_EQ(vt.m_max.p.y, 36.0f);
			EXPECT_EQ(vt.m_max.p.z, 77.0f);
			EXPECT_EQ(vt.m_max.t.x, 32.0f);
			EXPECT_EQ(vt.m_min.c.x, 200);
			EXPECT_EQ(vt.m_eq & 0xCFFFFu, 0xCFFFFu);
			EXPECT_TRUE(Hw().m_draw_rect.eq(GSVector4i(2, 4, 66, 36)));
			EXPECT_TRUE(ctx.pixel_scissor.eq(GSVector4i(0, 0, 100, 100)));
			EXPECT_EQ(Hw().m_prim_overlap, GSState::PRIM_OVERLAP_NO);
			ExpectBufferInvariants();
		}
	}

	// Sprites that each copy half a page at matching positions can be drawn as one. A single
	// sprite that does not fit the pattern must leave the whole batch as it was.
	TEST_F(VertexSetupTest, ManualDeswizzleOfHalfPageSpritesBecomesOneSprite)
	{
		SetFeatures(MinimalProfile());
		prim.FST = 1;
		prim.TME = 1;
		Hw().m_draw_ctx.FRAME.PSM = 0; // 64 x 32 pages: half a page is 32 x 16
		Hw().m_draw_ctx.TEX0.TW = 6;
		Hw().m_draw_ctx.TEX0.TH = 5;
		Batch b;
		b.Add(0, 0).Uv(0, 0).Add(32 * 16, 16 * 16).Uv(32 * 16, 16 * 16);
		b.Add(32 * 16, 0).Uv(32 * 16, 0).Add(64 * 16, 16 * 16).Uv(64 * 16, 16 * 16);
		Load(b, GS_SPRITE);
		Hw().m_draw_rect = GSVector4i(0, 0, 64, 16);
		Hw().HandleManualDeswizzle();
		EXPECT_EQ(Hw().m_active_vertices->tail, 2u);
		// The merged sprite reads to the far edge of the second half, 64 texels.
		EXPECT_EQ(Hw().m_active_vertices->buff[1].UV.U, 64 * 16);

		// One sprite reading a quarter page leaves the batch alone.
		b.v[3].UV.U = 48 * 16;
		Load(b, GS_SPRITE);
		Hw().HandleManualDeswizzle();
		EXPECT_EQ(Hw().m_active_vertices->tail, 4u);

		// STQ: half a page is S 0.5 of a 64-texel-wide texture; a second sprite sent with Q 0 (the
		// smallest normal float) reads an unbounded range and leaves the batch alone.
		prim.FST = 0;
		const float q0 = std::numeric_limits<float>::min();
		for (float q : {1.0f, q0})
		{
			SCOPED_TRACE(testing::Message() << "second sprite's Q " << q);
			Batch st;
			st.Add(0, 0).St(0.0f, 0.0f, 1.0f).Add(32 * 16, 16 * 16).St(0.5f, 0.5f, 1.0f);
			st.Add(32 * 16, 0).St(0.5f, 0.0f, q).Add(64 * 16, 16 * 16).St(1.0f, 0.5f, q);
			Load(st, GS_SPRITE);
			Hw().HandleManualDeswizzle();
			// The only difference between the two passes is the second sprite's Q, so 4 vertices
			// mean that the unbounded range alone stopped the merge.
			EXPECT_EQ(Hw().m_active_vertices->tail, q == 1.0f ? 2u : 4u);
		}
	}

	TEST_F(VertexSetupTest, PageRectanglesAndValidSizes)
	{
		SetFeatures(MinimalProfile());
		// 120 pages at 10 a row are 12 rows of 32 lines, hence 640 x 384.
		const GSVector4i r = GSRendererHW::GetDrawRectForPages(10, 0, 120);
		EXPECT_TRUE(r.eq(GSVector4i(0, 0, 640, 384)));
		// Pages are 64 lines tall in this format. Five pages at two a row give two full rows, 128
		// lines; the odd page adds no further row.
		EXPECT_TRUE(GSRendererHW::GetDrawRectForPages(2, 2, 5).eq(GSVector4i(0, 0, 128, 128)));

		Batch b;
		b.Add(0, 0).Add(160, 160);
		Load(b, GS_SPRITE);
		Hw().m_draw_ctx.FRAME.FBW = 10;
		Hw().m_draw_ctx.FRAME.PSM = 0;
		ctx.pixel_scissor = GSVector4i(0, 0, 640, 2100);
		Hw().m_draw_rect = GSVector4i(0, 0, 600, 2100);
		// The height of 2100 rounds up to 66 pages of 32 lines, 2112. The warning prints that
		// number, while the returned size is limited to 2047.
		const std::string out = CaptureLog(
			[&]
			{
				const GSVector2i s = Hw().GetValidSize(nullptr, false);
				EXPECT_EQ(s.x, 640);
				EXPECT_EQ(s.y, 2047);
			});
		const std::string text = "Warning: GetValidSize out of bounds, X:640 Y:2112";
		const size_t first = out.find(text);
		ASSERT_NE(first, std::string::npos) << out;
		// One call must print the warning one time only.
		EXPECT_EQ(out.find("GetValidSize", first + text.size()), std::string::npos) << out;

		// Width from the buffer width, height from the draw rounded up to whole pages.
		Hw().m_draw_ctx.FRAME.FBW = 1;
		ctx.pixel_scissor = GSVector4i(0, 0, 640, 448);
		Hw().m_draw_rect = GSVector4i(0, 0, 40, 70);
		GSVector2i s = Hw().GetValidSize(nullptr, false);
		// The draw is 40 pixels wide, but the width is one full page of 64. Its 70 lines round up
		// to three pages, 96.
		EXPECT_EQ(s.x, 64);
		EXPECT_EQ(s.y, 96);
	}

	// A draw that fills one row of pages, followed by one that starts at the next row, is taken as
	// part of a larger fill, so the size covers the scissor's height at once.
	TEST_F(VertexSetupTest, APageRowRunFollowedByTheNextRowTakesTheWholeScissor)
	{
		SetFeatures(MinimalProfile());
		Batch b;
		b.Add(0, 0).Add(128 * 16, 32 * 16);
		Load(b, GS_SPRITE);
		GIFRegFRAME frame = {};
		frame.FBW = 2;
		ctx.FRAME = frame;
		Hw().m_draw_ctx.FRAME = frame;
		ctx.pixel_scissor = GSVector4i(0, 0, 128, 448);
		Hw().m_draw_rect = GSVector4i(0, 0, 128, 32);
		// Points at context 0 of the live registers, where the loop below writes the frame that
		// the next draw would use.
		Hw().m_batch_context = 0;
		Hw().m_flush_reason = GSState::FLUSH_UNKNOWN;
		struct Case
		{
			u32 next_fbp;
			u32 next_fbw;
			int height;
		};
		// The draw covers two pages from page 0, so the next row begins at page 2. Page 3 leaves a
		// gap and a buffer width of 4 is another layout; both keep the draw's own 32 lines.
		for (const Case& c : {Case{2, 2, 448}, Case{3, 2, 32}, Case{2, 4, 32}})
		{
			SCOPED_TRACE(testing::Message() << "next FBP " << c.next_fbp << " FBW " << c.next_fbw);
			Hw().m_live_env.CTXT[0].FRAME = frame;
			Hw().m_live_env.CTXT[0].FRAME.FBP = c.next_fbp;
			Hw().m_live_env.CTXT[0].FRAME.FBW = c.next_fbw;
			EXPECT_EQ(Hw().GetValidSize(nullptr, false).y, c.height);
		}
		// No recorded next context: the draw's own height.
		Hw().m_batch_context = -1;
		Hw().m_live_env.CTXT[0].FRAME.FBP = 2;
		Hw().m_live_env.CTXT[0].FRAME.FBW = 2;
		EXPECT_EQ(Hw().GetValidSize(nullptr, false).y, 32);
	}

	// A 16-bit view of a 32-bit target holds twice the pixels, so the 128 x 128 draw needs a
	// target of half that area. The source's width tells which axis to halve.
	TEST_F(VertexSetupTest, SixteenBitShuffleSizesHalveTheAxisTheSourceIsWideIn)
	{
		SetFeatures(MinimalProfile());
		Batch b;
		b.Add(0, 0).Add(8 * 16, 64 * 16);
		Load(b, GS_SPRITE);
		Hw().m_draw_ctx.FRAME.FBW = 2;
		Hw().m_draw_ctx.FRAME.PSM = 2; // 16-bit: pages 64 x 64
		Hw().m_draw_ctx.TEX0.PSM = 2;
		ctx.pixel_scissor = GSVector4i(0, 0, 128, 128);
		Hw().m_draw_rect = GSVector4i(0, 0, 128, 128);
		GIFRegTEX0 TEX0 = {};
		TEX0.PSM = 2;
		for (u32 tbw : {1u, 2u})
		{
			SCOPED_TRACE(testing::Message() << "TBW " << tbw);
			TEX0.TBW = tbw;
			GSTextureCache::Source src(TEX0, GIFRegTEXA{});
			// Larger than both expected results.
			src.m_unscaled_size = GSVector2i(200, 200);
			const GSVector2i s = Hw().GetValidSize(&src, true);
			// Two pages wide: a source one page wide has half the width, else half the height.
			EXPECT_EQ(s.x, tbw == 1 ? 64 : 128);
			EXPECT_EQ(s.y, tbw == 1 ? 128 : 64);
		}
	}

	// The shift depends on the offset mode, on where the coordinates start, on filtering and on
	// the source's own scale, which is 4 here against a configured factor of 2.
	TEST_F(VertexSetupTest, TextureCoordinateRealignmentForUpscaledTargets)
	{
		SetFeatures(MinimalProfile());
		GSConfig.upscale_multiplier = 2.0f;
		GSTextureCache::Source src(GIFRegTEX0{}, GIFRegTEXA{});
		src.m_scale = 4.0f;
		struct Case
		{
			u8 hpo;
			int u0;
			bool linear;
			// Mode 2 takes the start divided by the source's scale off the shift: 8 - 8 / 4 = 6
			// and 16 - 16 / 4 = 12. Mode 3 gives the full 8 or 16, and a start of 24 gives
			// nothing.
			float want;
		};
		const Case cases[] = {
			{3, 8, false, 8.0f},
			{3, 16, true, 16.0f},
			{3, 24, false, 0.0f},
			{2, 8, false, 8.0f - 2.0f},
			{2, 16, true, 16.0f - 4.0f},
			{0, 8, false, 0.0f},
		};
		prim.FST = 1;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "mode " << int(c.hpo) << " U0 " << c.u0 << " linear " << c.linear);
			GSConfig.UserHacks_HalfPixelOffset = c.hpo;
			Batch b;
			b.Add(16, 16).Uv(c.u0, 0).Add(160, 160).Uv(160, 160);
			Load(b, GS_SPRITE);
			// Written after Load, because loading traces the batch again.
			Hw().m_vertex_trace.m_filter.linear = c.linear;
			const GSVector2 o = Hw().RealignTargetTextureCoordinate(&src);
			EXPECT_EQ(o.x, c.want);
			EXPECT_EQ(o.y, c.want);
		}
		// Native scaling: (8 - 8 / multiplier) whatever the mode.
		Hw().m_native_scaling_mode = 1;
		// Mode 0 is still set from the last row, which gave 0; native scaling overrides it with 8
		// - 8 / 2 = 4.
		EXPECT_EQ(Hw().RealignTargetTextureCoordinate(&src).x, 4.0f);
		// Cleared so that the ST case below is decided by the offset mode.
		Hw().m_native_scaling_mode = 0;

		// ST with constant Q: half a texel scaled by Q.
		GSConfig.UserHacks_HalfPixelOffset = 2;
		prim.FST = 0;
		prim.TME = 1;
		Hw().m_draw_ctx.TEX0.TW = 6;
		Hw().m_draw_ctx.TEX0.TH = 5;
		Batch st;
		st.Add(0, 0).St(0.0f, 0.0f, 2.0f).Add(160, 160).St(1.0f, 1.0f, 2.0f);
		Load(st, GS_SPRITE);
		const GSVector2 o = Hw().RealignTargetTextureCoordinate(&src);
		// Q 2 times half a texel of a 64 x 32 texture: 1 / 64 in S and 1 / 32 in T.
		EXPECT_EQ(o.x, 2.0f * 0.5f / 64.0f);
		EXPECT_EQ(o.y, 2.0f * 0.5f / 32.0f);
	}

	// As used here, -1 is the answer for a plain copy or a missing source, 0 for no scaling draw,
	// 1 for a downscale and 2 for an upscale.
	TEST_F(VertexSetupTest, ScalingDrawVerdicts)
	{
		SetFeatures(MinimalProfile());
		GSConfig.UserHacks_native_scaling = 1;
		prim.TME = 1;
		prim.FST = 1;
		ctx.TEX1.MMAG = 1;
		Hw().m_draw_ctx.TEX0.TW = 8;
		Hw().m_draw_ctx.TEX0.TH = 8;
		Hw().m_draw_ctx.TEX0.TBW = 4;
		Hw().m_draw_ctx.TEX0.TBP0 = 0x2000;
		Hw().m_draw_ctx.FRAME.FBW = 4;
		GSTextureCache::Source src(GIFRegTEX0{}, GIFRegTEXA{});

		// Loads one sprite from the origin, px pixels square, that reads texels x texels.
		const auto sprite = [&](int px, int texels)
		{
			Batch b;
			b.Add(0, 0).Uv(0, 0).Add(static_cast<u16>(px * 16), static_cast<u16>(px * 16)).Uv(texels * 16, texels * 16);
			Load(b, GS_SPRITE);
		};
		// 1:1 copy and no source.
		sprite(64, 64);
		EXPECT_EQ(Hw().IsScalingDraw(&src, true), -1);
		EXPECT_EQ(Hw().IsScalingDraw(nullptr, true), -1);
		GSConfig.UserHacks_native_scaling = 0;
		// With the setting off, a missing source gives 0 instead of -1.
		EXPECT_EQ(Hw().IsScalingDraw(nullptr, true), 0);
		GSConfig.UserHacks_native_scaling = 1;

		// Two sprites (not a single one) stretching 16 texels over 64 pixels, blended: an upscale.
		Batch up;
		up.Add(0, 0)
			.Uv(0, 0)
			.Add(64 * 16, 64 * 16)
			.Uv(16 * 16, 16 * 16)
			.Add(0, 0)
			.Uv(0, 0)
			.Add(64 * 16, 64 * 16)
			.Uv(16 * 16, 16 * 16);
		Load(up, GS_SPRITE);
		prim.ABE = 1;
		// Selects (source - destination) * source alpha + destination, ordinary alpha blending.
		ctx.ALPHA.A = 0;
		ctx.ALPHA.B = 1;
		ctx.ALPHA.C = 0;
		ctx.ALPHA.D = 1;
		EXPECT_EQ(Hw().IsScalingDraw(&src, true), 2);
		prim.ABE = 0;
		// The same stretch without blending is not counted as an upscale.
		EXPECT_EQ(Hw().IsScalingDraw(&src, true), 0);

		// Two sprites shrinking 128 texels onto 32 pixels, writing every colour bit: a downscale,
		// narrower than the display.
		GSConfig.pcrtc_offsets = true;
		// The downscale is meant to be narrower than the display, so the test stops here if the
		// display size does not allow for that.
		ASSERT_GT(Hw().GetPCRTC().GetResolution().x, 32);
		Batch down;
		down.Add(0, 0)
			.Uv(0, 0)
			.Add(32 * 16, 32 * 16)
			.Uv(128 * 16, 128 * 16)
			.Add(0, 0)
			.Uv(0, 0)
			.Add(32 * 16, 32 * 16)
			.Uv(128 * 16, 128 * 16);
		Load(down, GS_SPRITE);
		EXPECT_EQ(Hw().IsScalingDraw(&src, true), 1);
		// The same sampling its own frame buffer is no scaling draw.
		Hw().m_draw_ctx.FRAME.FBP = 0x2000 / 32;
		// The texture's block 0x2000 is page 0x100, the same memory as the frame.
		EXPECT_EQ(Hw().IsScalingDraw(&src, true), 0);
		Hw().m_draw_ctx.FRAME.FBP = 0;

		// STQ sprites sent with Q 0 (stored as the smallest normal float) read an unbounded texel
		// range: it counts as the whole 256 x 256 texture, shrunk onto 32 pixels.
		prim.FST = 0;
		ctx.TEX0.TW = 8;
		ctx.TEX0.TH = 8;
		const float q0 = std::numeric_limits<float>::min();
		Batch st;
		st.Add(0, 0).St(0.0f, 0.0f, q0).Add(32 * 16, 32 * 16).St(1.0f, 1.0f, q0);
		st.Add(0, 0).St(0.0f, 0.0f, q0).Add(32 * 16, 32 * 16).St(1.0f, 1.0f, q0);
		Load(st, GS_SPRITE);
		// Confirms the premise before the verdict: 1 divided by the smallest normal float is about
		// 8.5e37, and times 256 texels that is beyond the range of a float.
		ASSERT_FALSE(std::isfinite(Hw().m_vertex_trace.m_max.t.x));
		EXPECT_EQ(Hw().IsScalingDraw(&src, true), 1);
	}

	// Each rewrite on random batches, some grown to the buffers' capacity: the counts stay ordered and
	// every index names a vertex.
	TEST_F(VertexSetupTest, RandomBatchesKeepTheBufferInvariants)
	{
		SetFeatures(MetalProfile());
		GSConfig.UserHacks_merge_pp_sprite = true;
		GSConfig.upscale_multiplier = 2.0f;
		GSTextureCache::Source src(GIFRegTEX0{}, GIFRegTEXA{});
		src.m_made_from_target = true;
		// A fixed seed makes a failure repeatable on the same standard library; the distribution's
		// results may differ between library implementations.
		std::mt19937 rng(1234);
		const auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
		for (int round = 0; round < 60; round++)
		{
			// Ten rounds for each of the six rewrites; rounds 54 to 59 run through them once more
			// at full size.
			const int op = round % 6;
			// A multiple of six makes whole sprites, lines and triangles alike, from 6 to 240
			// vertices.
			u32 n = static_cast<u32>(rnd(1, 40)) * 6;
			// The last six rounds, one per rewrite, fill the buffer to its capacity (line batches to the
			// largest the state builds, whose corner ids still fit 16 bits).
			if (round >= 54)
				n = std::min<u32>(op == 1 ? 16380 : ~0u, (Hw().VertexCapacity() / 6) * 6);
			SCOPED_TRACE(testing::Message() << "round " << round << " op " << op << " vertices " << n);
			Batch b;
			// About three vertices in four share this colour, so batches hold a mix of equal and
			// differing ones for the flat shading step.
			const u8 colour = static_cast<u8>(rnd(0, 1) * 50);
			for (u32 i = 0; i < n; i++)
				b.Add(static_cast<u16>(rnd(0, 4000)), static_cast<u16>(rnd(0, 4000)), 5)
					.Rgba(rnd(0, 3) == 0 ? static_cast<u8>(rnd(0, 255)) : colour, 1, 2, 3)
					.Uv(rnd(0, 4000), rnd(0, 4000));
			prim.FST = 1;
			prim.TME = 1;
			switch (op)
			{
				case 0:
					Load(b, GS_SPRITE);
					Hw().Lines2Sprites();
					break;
				case 1:
					// Strip-style indices: twice as many indices as vertices, so three times them nears
					// the index buffer's end.
					b.idx.clear();
					// n vertices give 2 * (n - 1) indices, which the expansion turns into 6 * (n -
					// 1).
					for (u32 i = 0; i + 1 < n; i++)
						b.idx.insert(b.idx.end(), {static_cast<u16>(i), static_cast<u16>(i + 1)});
					Load(b, GS_LINELIST);
					Hw().ExpandLineIndices();
					// Corner ids are four times the vertex index and would fail the ordinary index
					// check, so they are divided back here and the shared check is skipped. At
					// 16380 vertices the largest id is 16379 * 4 + 3 = 65519, which still fits 16
					// bits.
					for (u32 i = 0; i < Hw().m_active_indices->tail; i++)
						ASSERT_LT(Hw().m_active_indices->buff[i] / 4u, n);
					continue;
				case 2:
				{
					// Random indices repeat some vertices and leave others unused, so the rewrite
					// cannot lean on sequential input.
					for (u16& i : b.idx)
						i = static_cast<u16>(rnd(0, static_cast<int>(n) - 1));
					Load(b, GS_TRIANGLELIST);
					Hw().m_conf.vs.iip = 0;
					Hw().HandleFlatShadedVertices();
					break;
				}
				case 3:
					Load(b, GS_SPRITE);
					Hw().MergeSprite(&src);
					break;
				case 4:
					Load(b, GS_SPRITE);
					// Both variants run one after the other on the same batch, the second on
					// coordinates that the first has already changed.
					Hw().RoundSpriteOffset<false>();
					Hw().RoundSpriteOffset<true>();
					break;
				default:
					Load(b, GS_SPRITE);
					// Exact STQ sends the sprites through the CPU conversion and the backup copies.
					Hw().m_vertex_trace.m_precise_stq = round >= 54 || rnd(0, 1) == 1;
					Hw().SetupIA(2.0f, 0.01f, 0.01f, true, false);
					break;
			}
			ExpectBufferInvariants();
		}
	}
} // namespace
