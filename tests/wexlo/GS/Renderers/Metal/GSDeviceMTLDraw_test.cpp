// The hardware draw path: draw records to the commands the encoders receive, on the stand-in with
// the tests' pixel function.

#include "GSMetalTestFixture.h"

#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSVertex.h"

#include <array>
#include <cmath>
#include <cstring>

namespace
{
	using namespace gs_metal_test;
	using Cfg = GSHWDrawConfig;

	// A record of `n` vertices in a row and `n` indices 0 to n - 1, triangles, all channels written.
	struct Draw
	{
		std::vector<GSVertex> verts;
		std::vector<u16> idx;
		// The config borrows the storage of verts and idx, so this object must outlive the
		// RenderHW call. A copied Draw would still point at the vertices and indices of the one it
		// was copied from.
		Cfg cfg;
		explicit Draw(u32 n, GSTexture* rt, GSTexture* ds = nullptr)
		{
			verts.resize(n);
			std::memset(verts.data(), 0, n * sizeof(GSVertex));
			// Positions are in sixteenths of a pixel, so 256 is 16 pixels. Vertices 0, 1 and 2
			// land on (0, 0), (256, 0) and (0, 256), a triangle over half the target; vertex 3 is
			// the far corner, and the pattern repeats after it.
			for (u32 i = 0; i < n; i++)
			{
				verts[i].XYZ.X = static_cast<u16>((i & 1) * 16 * 16);
				verts[i].XYZ.Y = static_cast<u16>((i & 2) * 8 * 16);
				idx.push_back(static_cast<u16>(i));
			}
			cfg.render_target = rt;
			cfg.depth_stencil = ds;
			// Taken only after the loop has filled both vectors, because a push_back may move the
			// index storage and leave an earlier pointer dangling.
			cfg.vertices = verts.data();
			cfg.indices = idx.data();
			cfg.vertex_count = n;
			cfg.index_count = n;
			cfg.indices_per_primitive = 3;
			cfg.topology = Cfg::Topology::Triangle;
			cfg.colormask.key = 0xF;
			cfg.depth.ztst = 1;
			cfg.scissor = GSVector4i(0, 0, 16, 16);
			cfg.drawarea = GSVector4i(0, 0, 16, 16);
			// The 256 units across the target times 2/256 give 2.0, the full width of clip space
			// from -1 to 1.
			cfg.cb_vs.vertex_scale = GSVector2(2.0f / 256.0f, 2.0f / 256.0f);
			cfg.cb_vs.vertex_offset = GSVector2(1.0f, 1.0f);
		}
		// Every triangle covers the whole 16 x 16 target.
		Draw& Covering()
		{
			// The legs are 32 pixels long, so the slanted edge runs along x + y = 32. The farthest
			// pixel centre, (15.5, 15.5), sums to 31 and is still inside. The vertices are changed
			// in place, so the pointer in cfg stays valid.
			for (u32 i = 0; i < verts.size(); i++)
			{
				verts[i].XYZ.X = static_cast<u16>(i % 3 == 1 ? 32 * 16 : 0);
				verts[i].XYZ.Y = static_cast<u16>(i % 3 == 2 ? 32 * 16 : 0);
			}
			return *this;
		}
	};

	using Texels = std::vector<std::array<u8, 4>>;

	// 16 x 16 RGBA8 texels of `t`, row after row.
	Texels Pixels(const std::vector<u8>& bytes)
	{
		// The byte count must be a multiple of 4, since the copy below takes all the bytes while
		// the size here rounds down.
		Texels out(bytes.size() / 4);
		std::memcpy(out.data(), bytes.data(), bytes.size());
		return out;
	}

	u8 Unorm8(float v)
	{
		// Rounds to the nearest step without clamping, so v must lie in 0 to 1. For example 2/8
		// gives 63.75 and becomes 64, and 1/8 gives 31.875 and becomes 32.
		return static_cast<u8>(std::lround(v * 255.0f));
	}

	class GSDeviceMTLDrawTest : public GSDeviceMTLTest
	{
	protected:
		void SetUp() override
		{
			GSDeviceMTLTest::SetUp();
			// A skip in the base SetUp returns only from that function, so it has to be checked
			// here as well. dev then stays null, which TearDown relies on.
			if (IsSkipped())
				return;
			UseResources(GS_METAL_HW_RESOURCES);
			base = CreateDevice();
			dev = static_cast<GSDeviceMTL*>(base.get());
			jxo::mtl::setCommandRecording(true);
			// Empties the log, so that a test sees only the commands it causes itself.
			jxo::mtl::takeRecordedCommands();
		}
		void TearDown() override
		{
			jxo::mtl::setCommandRecording(false);
			if (dev)
			{
				// Textures go before the device: deleting a target that is in the open pass makes
				// the device end that pass, so the device must still be alive.
				for (GSTexture* t : owned)
					delete t;
				dev->Destroy();
				base.reset();
			}
			GSDeviceMTLTest::TearDown();
		}
		// Hands the texture to the fixture, which deletes it in TearDown. A texture that a test
		// deletes itself must not be passed here, or it would be deleted twice.
		GSTexture* Keep(GSTexture* t)
		{
			owned.push_back(t);
			return t;
		}
		// The recorded lines of the kinds asked for (their first word).
		static std::vector<std::string> Take(std::initializer_list<const char*> kinds)
		{
			std::vector<std::string> out;
			for (std::string& line : jxo::mtl::takeRecordedCommands())
			{
				// A line without a space, such as "barrier", is its own kind, because substr then
				// takes the whole line. The whole word is compared, so "draw" does not pick up
				// "draw-indexed".
				const std::string kind = line.substr(0, line.find(' '));
				for (const char* k : kinds)
				{
					if (kind == k)
					{
						out.push_back(line);
						break;
					}
				}
			}
			return out;
		}

		// base owns the device; dev is the same object under its Metal type and is never deleted
		// through this pointer.
		std::unique_ptr<GSDevice> base;
		GSDeviceMTL* dev = nullptr;
		std::vector<GSTexture*> owned;
	};

	TEST_F(GSDeviceMTLDrawTest, DrawsOnTheSameTargetsShareAPassAndPendingClearsBecomeItsLoadActions)
	{
		GSTexture* rt = Keep(dev->CreateRenderTarget(16, 16, GSTexture::Format::RGBA8));
		GSTexture* ds = Keep(dev->CreateDepthStencil(16, 16));
		dev->ClearRenderTarget(rt, 0x8040FF00u); // R 0, G 255, B 64, A 128
		dev->ClearDepth(ds, 0.5f);
		Draw a(3, rt, ds), b(3, rt, ds);
		dev->RenderHW(a.cfg);
		dev->RenderHW(b.cfg);
		// The last number is the byte offset of the indices. Three vertices take 96 bytes and
		// three 16-bit indices 6 more; 102 rounds up to 128, so the second draw's vertices start
		// at 128 and its indices at 128 + 96 = 224. The single pass and single label show that the
		// second draw joined the first one's pass.
		EXPECT_EQ(Take({"pass", "label", "draw-indexed"}),
			(std::vector<std::string>{"pass c=C d=C s=- clear=0,1,0.25098,0.501961 depth=0.5", "label RenderHW",
				"draw-indexed 3 96", "draw-indexed 3 224"}));
		EXPECT_EQ(rt->GetState(), GSTexture::StateDirty);
		EXPECT_EQ(ds->GetState(), GSTexture::StateDirty);

		// Asked for DontCare, a pending clear is dropped; a 32-bit float target clears to (value, 0, 0, 0).
		GSTexture* other = Keep(dev->CreateRenderTarget(16, 16, GSTexture::Format::RGBA8));
		dev->BeginRenderPass("Drop", other, MTLLoadActionDontCare, nullptr, MTLLoadActionDontCare);
		GSTexture* f32 = Keep(dev->CreateRenderTarget(16, 16, GSTexture::Format::R32F));
		dev->ClearDepth(f32, 0.75f);
		dev->BeginRenderPass("Float", f32, MTLLoadActionLoad, nullptr, MTLLoadActionDontCare);
		// With a null depth texture the depth load action has no effect, hence d=- in both passes.
		EXPECT_EQ(Take({"pass"}), (std::vector<std::string>{"pass c=D d=- s=-", "pass c=C d=- s=- clear=0.75,0,0,0"}));
		EXPECT_EQ(other->GetState(), GSTexture::StateDirty);

		// A depth-only draw into the open pass's depth target continues it with its colour.
		Draw c(3, rt, ds);
		dev->RenderHW(c.cfg);
		Draw d(3, nullptr, ds);
		// Drops the commands of the draw that opened the pass on both targets, so that only the
		// depth-only draw is counted.
		Take({});
		dev->RenderHW(d.cfg);
		EXPECT_EQ(Take({"pass", "draw-indexed"}).size(), 1u) << "one draw, no pass";
		EXPECT_EQ(dev->GetCurrentColor(), rt);
	}

	TEST_F(GSDeviceMTLDrawTest, ExpansionsAndBarrierGroupsDrawWhatTheyShould)
	{
		GSTexture* rt = Keep(dev->CreateRenderTarget(16, 16, GSTexture::Format::RGBA8));
		struct Case
		{
			const char* what;
			Cfg::VSExpand expand;
			u32 verts;
			bool full_barrier;
			std::vector<std::string> lines;
		};
		const std::vector<Case> cases = {
			{"point expansion indexes the expansion buffer from 0", Cfg::VSExpand::Point, 4, false, {"draw-indexed 24 0"}},
			{"sprite expansion likewise", Cfg::VSExpand::Sprite, 2, false, {"draw-indexed 12 0"}},
			{"TriangleAA1: 3 indices, 39 vertices, no index buffer", Cfg::VSExpand::TriangleAA1, 3, false, {"draw 0 39"}},
			{"full barrier: a barrier before each group", Cfg::VSExpand::None, 15, true,
				{"barrier", "draw-indexed 6 OFF", "barrier", "draw-indexed 9 OFF+12"}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			Draw d(c.verts, rt);
			d.cfg.vs.expand = static_cast<u8>(c.expand);
			// The index count is set by hand to 6 for each vertex: 4 vertices give 24 and 2 give
			// 12.
			if (c.expand == Cfg::VSExpand::Point || c.expand == Cfg::VSExpand::Sprite)
				d.cfg.index_count = c.expand == Cfg::VSExpand::Point ? 24 : 12;
			// Groups count primitives, not indices: 2 and 3 triangles are 6 and 9 indices, 15 in
			// all, matching the vertex count of the case. The second group starts 6 indices of 2
			// bytes, so 12 bytes, after the first. The config keeps only a pointer, so the vector
			// must live until RenderHW returns.
			const std::vector<size_t> groups = {2, 3};
			if (c.full_barrier)
			{
				d.cfg.require_full_barrier = true;
				d.cfg.draw_list = &groups;
			}
			const u64 pos = dev->GetVertexUploadRing().pos;
			// The counters are global and keep running across draws, so only their difference is
			// checked.
			const double calls = g_perfmon.GetCounter(GSPerfMon::DrawCalls), barriers = g_perfmon.GetCounter(GSPerfMon::Barriers);
			Take({});
			dev->RenderHW(d.cfg);
			std::vector<std::string> lines = Take({"draw", "draw-indexed", "barrier"});
			const u64 vsize = c.verts * sizeof(GSVertex);
			// Holds only as long as the ring does not wrap back to a lower position during the
			// draw.
			const u64 used = dev->GetVertexUploadRing().pos - pos;
			std::vector<std::string> expected = c.lines;
			for (std::string& e : expected)
			{
				// The current position less what was used is where the vertices began, and the
				// indices follow directly after them. For 15 vertices that is 480 bytes past the
				// start, and 492 for the second group.
				const u64 off = dev->GetVertexUploadRing().pos - used + vsize;
				// "OFF+12" also contains "OFF", so the longer form has to be tested first.
				if (e.find("OFF+12") != std::string::npos)
					e = e.substr(0, e.find("OFF")) + std::to_string(off + 12);
				else if (e.find("OFF") != std::string::npos)
					e = e.substr(0, e.find("OFF")) + std::to_string(off);
			}
			EXPECT_EQ(lines, expected);
			if (c.expand == Cfg::VSExpand::Point || c.expand == Cfg::VSExpand::Sprite)
			{
				// Only the vertices, rounded up to 32 bytes, may have moved the ring: 128 bytes
				// for the 4 points, 64 for the 2 sprite vertices.
				EXPECT_EQ(used, (vsize + 31) & ~u64(31)) << "no indices uploaded";
			}
			if (c.expand == Cfg::VSExpand::TriangleAA1)
			{
				// RenderHW rewrites the caller's config: each of the 3 indices turns into 13
				// vertices, and the whole 39 count as one primitive.
				EXPECT_EQ(d.cfg.index_count, 39u);
				EXPECT_EQ(d.cfg.indices_per_primitive, 39u);
			}
			if (c.full_barrier)
			{
				EXPECT_EQ(g_perfmon.GetCounter(GSPerfMon::DrawCalls) - calls, 2.0);
				EXPECT_EQ(g_perfmon.GetCounter(GSPerfMon::Barriers) - barriers, 2.0);
			}
		}
	}

	TEST_F(GSDeviceMTLDrawTest, DestinationAlphaSetsUpItsStencilOrPrimitiveIDs)
	{
		GSTexture* rt = Keep(dev->CreateRenderTarget(16, 16, GSTexture::Format::RGBA8));
		GSTexture* ds = Keep(dev->CreateDepthStencil(16, 16));
		dev->FlushEncoders();

		Draw s(3, rt, ds);
		s.cfg.destination_alpha = Cfg::DestinationAlphaMode::Stencil;
		s.cfg.datm = Cfg::SetDATM::DATM1;
		s.cfg.depth.date = 1;
		Take({});
		dev->RenderHW(s.cfg);
		// The hardware pipeline's label is looked up from the device's cached selector instead of
		// being spelled out. The last upload took 128 bytes, so the draw's indices sit 96 bytes
		// after its start.
		EXPECT_EQ(Take({"label", "pipeline", "depth-stencil", "stencil-ref", "draw", "draw-indexed"}),
			(std::vector<std::string>{"label Clear", "label Destination Alpha Setup", "stencil-ref 1",
				"depth-stencil Stencil Zero", "pipeline Stencil Clear", "draw 0 3", "depth-stencil Stencil Write",
				"pipeline datm1", "draw 0 3", "label RenderHW", "stencil-ref 1",
				"pipeline " + dev->GetHWPipelineForTest(dev->GetCachedPipeline())->label(), "depth-stencil DepthAlways DATE",
				"draw-indexed 3 " + std::to_string(dev->GetVertexUploadRing().pos - 128 + 96)}))
			<< "stencil 0, then 1 where DATM passes, then the draw with reference 1";
		EXPECT_EQ(dev->GetCurrentStencil(), ds);

		Draw p(3, rt, nullptr);
		p.cfg.destination_alpha = Cfg::DestinationAlphaMode::PrimIDTracking;
		p.cfg.ps.date = 1;
		Take({});
		dev->RenderHW(p.cfg);
		const std::vector<std::string> lines = Take({"label", "pipeline", "draw", "draw-indexed"});
		ASSERT_GE(lines.size(), 5u);
		EXPECT_EQ(lines[0], "label PrimID Destination Alpha Init");
		EXPECT_EQ(lines[1], "pipeline PrimID DATM0 Clear");
		EXPECT_EQ(lines[2], "draw 0 3");
		EXPECT_EQ(p.cfg.ps.date, 3u) << "the main draw runs as PrimID Main";
		EXPECT_EQ(lines[5], "label RenderHW");
		// The init draw's pipeline blends Min into red only.
		GSHWDrawConfig::PSSelector init_ps = p.cfg.ps;
		// RenderHW left date at 3 for the main draw, so it is set back to 1 to build the selector
		// the init draw used.
		init_ps.date = 1;
		GSHWDrawConfig::ColorMaskSelector all;
		all.key = 0xF;
		MTLRenderPipelineState* init = dev->GetHWPipelineForTest(PipelineSelectorMTL::Make(p.cfg.vs, init_ps,
			GSHWDrawConfig::BlendState(), all, static_cast<u32>(GSTexture::Format::PrimIDR32F), false, false, false));
		ASSERT_NE(init, nullptr);
		const jxo::mtl::PipelineColorState color = jxo::mtl::describePipelineColor(init, 0);
		EXPECT_TRUE(color.blendingEnabled);
		// Min keeps the lowest value written to a pixel, whatever order the triangles come in. The
		// selector asks for all four channels, yet the pipeline must write only red.
		EXPECT_EQ(color.rgbBlendOperation, MTLBlendOperationMin);
		EXPECT_EQ(color.writeMask, MTLColorWriteMaskRed);
		EXPECT_EQ(lines[3], "pipeline " + init->label());
		// The offset is worked out from the ring position after the main draw, so it matches only
		// if both draws share one upload of vertices and indices.
		EXPECT_EQ(lines[4], "draw-indexed 3 " + std::to_string(dev->GetVertexUploadRing().pos - 128 + 96));
	}

	TEST_F(GSDeviceMTLDrawTest, TheSecondAlphaPassResendsPixelConstantsOnlyForANewReference)
	{
		GSTexture* rt = Keep(dev->CreateRenderTarget(16, 16, GSTexture::Format::RGBA8));
		for (float aref : {0.0f, 0.5f})
		{
			SCOPED_TRACE(aref);
			Draw d(3, rt);
			d.cfg.cb_ps.FogColor_AREF = GSVector4(0.0f, 0.0f, 0.0f, 0.0f);
			d.cfg.alpha_second_pass.enable = 1;
			d.cfg.alpha_second_pass.ps_aref = aref;
			d.cfg.alpha_second_pass.ps.atst = 3;
			d.cfg.alpha_second_pass.colormask.key = 0x7;
			// A new encoder starts with nothing bound, so the first draw of each round has to send
			// its constants again, even if they equal those of the round before.
			dev->EndRenderPass();
			Take({});
			dev->RenderHW(d.cfg);
			const std::vector<std::string> lines = Take({"fragment-bytes", "draw-indexed"});
			// The draw lines are copied from the result, as their offsets vary; what is checked is
			// how many lines there are and where the constants fall. The size checks keep a short
			// result from being read out of range, so it shows up as a mismatch.
			std::vector<std::string> expected = {"fragment-bytes 3 272", lines.size() > 1 ? lines[1] : ""};
			if (aref != 0.0f)
				expected.push_back("fragment-bytes 3 272");
			expected.push_back(lines.empty() ? "" : lines.back());
			EXPECT_EQ(lines, expected);
			// RenderHW stores the second pass's reference in the caller's constants. With 0
			// nothing changes and nothing is resent; with 0.5 the constants differ and go out a
			// second time.
			EXPECT_EQ(d.cfg.cb_ps.FogColor_AREF.a, aref);
		}
	}

	TEST_F(GSDeviceMTLDrawTest, AttachmentlessPassesGrowToHoldEveryRequest)
	{
		dev->EnableRasterOrderForTest();
		dev->BeginFullROV("ROV", 640, 448);
		dev->BeginFullROV("ROV", 512, 512);
		dev->BeginFullROV("ROV", 600, 500);
		// Each axis grows on its own: 512 x 512 is too tall for 640 x 448, so a new pass opens at
		// 640 x 512. The third request, 600 x 500, fits in that and opens none. With no
		// attachments to take a size from, the pass has to state one.
		EXPECT_EQ(Take({"pass"}), (std::vector<std::string>{"pass c=- d=- s=- size=640x448", "pass c=- d=- s=- size=640x512"}));
		EXPECT_EQ(dev->GetROVWidth(), 640u);
		EXPECT_EQ(dev->GetROVHeight(), 512u);
	}

	TEST_F(GSDeviceMTLDrawTest, AColourClipTargetStartsFromTheTargetsClearAndResolvesAfterItsDraws)
	{
		GSTexture* rt = Keep(dev->CreateRenderTarget(16, 16, GSTexture::Format::RGBA8));
		dev->ClearRenderTarget(rt, 0x80FF0000u); // R 0, G 0, B 255, A 128
		Draw d(3, rt);
		d.cfg.ps.colclip_hw = 1;
		d.cfg.colclip_mode = Cfg::ColClipMode::ConvertOnly;
		dev->RenderHW(d.cfg);
		GSTexture* colclip = dev->ColclipTarget();
		// ConvertOnly leaves the clip target alive for later draws; it is gone only after the
		// resolve below.
		ASSERT_NE(colclip, nullptr);
		EXPECT_EQ(colclip->GetFormat(), GSTexture::Format::RGBA16);
		EXPECT_EQ(Take({"label", "fragment-bytes"})[0], "label ColorClip Clear");

		// Outside the draw the target holds the clear colour as (0, 0, 255/65535, 128/255).
		const std::vector<u8> px = ReadBack(*dev, colclip, GSVector4i(15, 15, 16, 16));
		u16 c[4];
		// One RGBA16 texel is four 16-bit channels, 8 bytes.
		std::memcpy(c, px.data(), 8);
		EXPECT_EQ(c[0], 0u);
		EXPECT_EQ(c[1], 0u);
		// Colour keeps its 8-bit number inside the 16-bit channel, so 255 stays 255. Alpha is
		// spread over the full range instead: 128 / 255 * 65535 = 32896.
		EXPECT_EQ(c[2], 255u);
		EXPECT_EQ(c[3], 32896u);

		// A draw with mode 3 draws into it and resolves it into the target.
		Draw e(3, rt);
		e.cfg.colclip_mode = Cfg::ColClipMode::ConvertAndResolve;
		Take({});
		dev->RenderHW(e.cfg);
		const std::vector<std::string> labels = Take({"label"});
		EXPECT_EQ(labels.back(), "label ColorClip Resolve");
		EXPECT_EQ(dev->ColclipTarget(), nullptr);
	}

	TEST_F(GSDeviceMTLDrawTest, EachBarrierGroupReadsWhatTheGroupsBeforeItDrew)
	{
		// Three triangles over the same pixels, each adding 64 to the red it reads from the target.
		GSTexture* rt = Keep(dev->CreateRenderTarget(16, 16, GSTexture::Format::RGBA8));
		dev->ClearRenderTarget(rt, 0);
		Draw d(9, rt);
		d.Covering();
		d.cfg.ps.fbmask = 1;
		d.cfg.require_full_barrier = true;
		// One triangle to a group, so a barrier comes before each. The red goes 0, 64, 128, 192; a
		// triangle that missed an earlier result would leave less than 192.
		const std::vector<size_t> groups = {1, 1, 1};
		d.cfg.draw_list = &groups;
		dev->RenderHW(d.cfg);
		EXPECT_EQ(Take({"barrier"}).size(), 3u);
		const Texels px = Pixels(ReadBack(*dev, rt, GSVector4i(0, 0, 16, 16)));
		for (size_t i = 0; i < px.size(); i++)
		{
			ASSERT_EQ(px[i], (std::array<u8, 4>{192, 0, 0, 0})) << "pixel " << i % 16 << "," << i / 16;
		}
	}

	TEST_F(GSDeviceMTLDrawTest, DestinationAlphaByStencilAndByPrimitiveIDsKeepTheSamePixels)
	{
		// The left half passes DATM 1 (alpha 128), the right half fails (alpha 0).
		std::vector<u8> start(16 * 16 * 4);
		for (u32 i = 0; i < 16 * 16; i++)
		{
			start[i * 4 + 0] = 10;
			start[i * 4 + 1] = 20;
			start[i * 4 + 2] = 30;
			start[i * 4 + 3] = (i % 16) < 8 ? 128 : 0;
		}
		const std::array<u8, 4> kept = {10, 20, 30, 0};
		struct Case
		{
			const char* what;
			bool closing; // the draw leaves an alpha that fails the test
			// What the left half holds after two covering triangles, by stencil and by primitive IDs.
			std::array<u8, 4> by_stencil, by_primid;
		};
		// Blue tells which triangle is on top: 1/8, stored as 32, for the first and 2/8, stored as
		// 64, for the second. In the closing case the first triangle leaves alpha 0, which fails
		// DATM 1, so tracking by primitive IDs rejects the second, while the stencil still lets it
		// through.
		const Case cases[] = {
			{"the draw leaves a passing alpha: the second triangle is on top either way", false, {0, 0, Unorm8(2 / 8.0f), 255},
				{0, 0, Unorm8(2 / 8.0f), 255}},
			// The stencil is set once before the draw; primitive IDs follow the alpha the first triangle left.
			{"the first triangle closes its pixels: only primitive IDs keep it", true, {0, 0, Unorm8(2 / 8.0f), 0},
				{0, 0, Unorm8(1 / 8.0f), 0}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			std::array<Texels, 2> results;
			for (int primid = 0; primid < 2; primid++)
			{
				GSTexture* rt = Keep(dev->CreateRenderTarget(16, 16, GSTexture::Format::RGBA8));
				// Only the stencil way needs a depth-stencil target; primitive IDs are tested
				// without one.
				GSTexture* ds = primid ? nullptr : Keep(dev->CreateDepthStencil(16, 16));
				ASSERT_TRUE(rt->Update(GSVector4i(0, 0, 16, 16), start.data(), 16 * 4));
				Draw d(6, rt, ds);
				d.Covering();
				d.cfg.datm = Cfg::SetDATM::DATM1;
				d.cfg.ps.aem = c.closing;
				if (primid)
				{
					d.cfg.destination_alpha = Cfg::DestinationAlphaMode::PrimIDTracking;
					d.cfg.ps.date = 2;
				}
				else
				{
					d.cfg.destination_alpha = Cfg::DestinationAlphaMode::Stencil;
					d.cfg.depth.date = 1;
				}
				dev->RenderHW(d.cfg);
				results[primid] = Pixels(ReadBack(*dev, rt, GSVector4i(0, 0, 16, 16)));
				for (u32 i = 0; i < 16 * 16; i++)
				{
					// The right half must keep its starting texels in both ways, since its alpha
					// of 0 fails before anything is drawn.
					const std::array<u8, 4> want = (i % 16) >= 8 ? kept : primid ? c.by_primid : c.by_stencil;
					ASSERT_EQ(results[primid][i], want)
						<< (primid ? "primitive IDs" : "stencil") << ", pixel " << i % 16 << "," << i / 16;
				}
			}
			if (!c.closing)
			{
				// Compared only where the draw leaves a passing alpha; in the closing case the two
				// ways are meant to differ.
				EXPECT_EQ(results[0], results[1]);
			}
		}
	}

	TEST_F(GSDeviceMTLDrawTest, ATextureMadeWhereADeletedOneLivedIsBoundAfresh)
	{
		GSTexture* rt = Keep(dev->CreateRenderTarget(16, 16, GSTexture::Format::RGBA8));
		// The fixture owns the wrapper made here, while the returned reference keeps the Metal
		// texture alive for a second wrapper built around it. A failed upload is an EXPECT because
		// ASSERT needs a function that returns void.
		auto solid = [&](u32 rgba)
		{
			GSTexture* t = Keep(dev->CreateTexture(16, 16, 1, GSTexture::Format::RGBA8));
			const std::vector<u32> texels(16 * 16, rgba);
			EXPECT_TRUE(t->Update(GSVector4i(0, 0, 16, 16), texels.data(), 16 * 4));
			return MRCRetain(static_cast<GSTextureMTL*>(t)->GetTexture());
		};
		auto draw = [&](GSTexture* tex)
		{
			Draw d(3, rt);
			d.Covering();
			d.cfg.ps.tcc = 1;
			d.cfg.texture = tex;
			dev->RenderHW(d.cfg);
		};
		MRCOwned<MTLTexture*> red = solid(0xFF0000FFu), green = solid(0xFF00FF00u);
		// Two textures in turn at one address, as an allocator may hand it out again.
		alignas(GSTextureMTL) unsigned char storage[sizeof(GSTextureMTL)];
		GSTexture* first = new (storage) GSTextureMTL(dev, std::move(red), UsageTexture, GSTexture::Format::RGBA8);
		draw(first);
		// The device remembers bindings by GSTexture pointer, so a new texture at the same address
		// would look already bound unless the destructor clears the entry.
		EXPECT_EQ(dev->GetBoundTexture(1), first);
		// Ends the object but not its storage, which is on the stack. For that reason neither of
		// these two textures may be deleted or given to Keep.
		first->~GSTexture();
		GSTexture* second = new (storage) GSTextureMTL(dev, std::move(green), UsageTexture, GSTexture::Format::RGBA8);
		draw(second);
		// Green proves that the second texture was bound; a stale binding would give red, {255, 0,
		// 0, 255}.
		EXPECT_EQ(ReadBack(*dev, rt, GSVector4i(3, 3, 4, 4)), (std::vector<u8>{0, 255, 0, 255}))
			<< "the draw sampled the deleted texture";
		second->~GSTexture();

		// A deleted target ends its pass, so that no later draw takes it for the open one.
		GSTexture* target = dev->CreateRenderTarget(16, 16, GSTexture::Format::RGBA8);
		// This target is not given to Keep, because the test deletes it itself while its pass is
		// still open.
		Draw e(3, target);
		dev->RenderHW(e.cfg);
		ASSERT_EQ(dev->GetCurrentColor(), target);
		delete target;
		EXPECT_EQ(dev->GetRenderEncoder(), nullptr);
		EXPECT_EQ(dev->GetCurrentColor(), nullptr);
	}
} // namespace
