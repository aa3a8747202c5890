// Pipeline states of hardware draws: the key, the fragment function's name, the caches and what the
// pipeline is built with, on the stand-in with the tests' pixel function.

#include "GSMetalTestFixture.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <new>

namespace
{
	using namespace gs_metal_test;
	using jxo::mtl::describePipelineColor;

	// Puts the bits into the selector as they are: bit 0 is red and bit 3 alpha, so 0x7 leaves
	// alpha out. Metal numbers its write mask the other way round, red 8 down to alpha 1, and the
	// key has to turn the order.
	GSHWDrawConfig::ColorMaskSelector Mask(u8 bits)
	{
		GSHWDrawConfig::ColorMaskSelector m;
		m.key = bits;
		return m;
	}

	// Factors and operation are the renderer's own numbers, which the pipeline maps to Metal's.
	// The table in BlendMaskAndPrimitiveIDInitReachThePipeline shows the pairs: 6 is source alpha,
	// 7 its complement, 14 one, 15 zero, and operation 2 reverse subtract.
	GSHWDrawConfig::BlendState Blend(bool enable, u32 op, u32 src, u32 dst, u32 srca, u32 dsta)
	{
		GSHWDrawConfig::BlendState b;
		b.enable = enable;
		b.op = op;
		b.src_factor = src;
		b.dst_factor = dst;
		b.src_factor_alpha = srca;
		b.dst_factor_alpha = dsta;
		return b;
	}

	TEST(PipelineSelectorMTL, TheKeyCarriesSelectorsMaskBlendAndPass)
	{
		GSHWDrawConfig::PSSelector ps;
		ps.key_lo = 0x0123456789ABCDEFull;
		ps.key_hi = 0x2468ull;
		GSHWDrawConfig::VSSelector vs;
		vs.iip = 1;
		vs.expand = 3;
		const GSHWDrawConfig::BlendState blend = Blend(true, 2, 6, 7, 14, 15);
		// The arguments after the mask are the colour format number, then depth, stencil and the
		// second flag. Each field gets a value of its own, so that two fields swapped in the key
		// would show.
		const PipelineSelectorMTL key = PipelineSelectorMTL::Make(vs, ps, blend, Mask(0b1001), 4, true, false, true);
		EXPECT_EQ(key.words[0], ps.key_lo);
		EXPECT_EQ(key.words[1], ps.key_hi);
		EXPECT_EQ(key.ColorFormat(), 4u);
		EXPECT_EQ(key.WriteMask(), MTLColorWriteMaskRed | MTLColorWriteMaskAlpha);
		// Red and alpha are 8 and 1 in Metal, so 0b1001 reads the same in both bit orders. The 0x7
		// mask of the pipeline test is the one that tells the orders apart.
		EXPECT_EQ(key.WriteMask(), 9u);
		// From the low end: format in bits 0 to 3, write mask in 4 to 7, then four bits for each
		// blend factor, the operation from bit 24, blend enable at 26, depth at 27 and the second
		// flag at 29. Stencil is off here and adds nothing.
		EXPECT_EQ(key.AttachmentBlendWord(),
			4u | (9u << 4) | (6u << 8) | (7u << 12) | (14u << 16) | (15u << 20) | (2u << 24) | (1u << 26) | (1u << 27) |
				(1u << 29));
		EXPECT_EQ(key.words[2] >> 32, vs.key);
		EXPECT_NE(key, PipelineSelectorMTL::Make(vs, ps, blend, Mask(0b1001), 4, false, false, true))
			<< "depth is part of the key";

		// The hash folds the words in order.
		const u64 w[3] = {1, 2, 3};
		// The first round starts from a seed of zero, so its shifts add nothing and only the word
		// plus the constant is left.
		u64 seed = 1 + 0x9e3779b9ull;
		// From here on each round mixes in the seed so far, which makes the result depend on the
		// order of the words.
		seed ^= 2 + (seed << 6) + (seed >> 2) + 0x9e3779b9ull;
		seed ^= 3 + (seed << 6) + (seed >> 2) + 0x9e3779b9ull;
		EXPECT_EQ(GSMTLHashWords(w, 3), static_cast<size_t>(seed));
	}

	// ps_main_rov_eft is picked only with rov_color set and nothing beside it that rules it out;
	// every other combination in the table falls back to ps_main.
	TEST(PipelineSelectorMTL, RasterOrderSelectorsPickTheirFunctionByName)
	{
		struct Case
		{
			const char* what;
			// A plain function pointer is enough, because the lambdas of the table capture
			// nothing.
			void (*set)(GSHWDrawConfig::PSSelector&);
			const char* name;
		};
		// A leading plus means "on top of rov_color": each such row adds one more field, so a
		// wrong name points at that field alone.
		const Case cases[] = {
			{"nothing", [](GSHWDrawConfig::PSSelector&) {}, "ps_main"},
			{"rov_color", [](GSHWDrawConfig::PSSelector& p) { p.rov_color = 1; }, "ps_main_rov_eft"},
			{"+ zclamp",
				[](GSHWDrawConfig::PSSelector& p)
				{
					p.rov_color = 1;
					p.zclamp = 1;
				},
				"ps_main"},
			{"+ zfloor",
				[](GSHWDrawConfig::PSSelector& p)
				{
					p.rov_color = 1;
					p.zfloor = 1;
				},
				"ps_main"},
			{"+ rov_depth",
				[](GSHWDrawConfig::PSSelector& p)
				{
					p.rov_color = 1;
					p.rov_depth = 1;
				},
				"ps_main"},
			{"+ afail 1",
				[](GSHWDrawConfig::PSSelector& p)
				{
					p.rov_color = 1;
					p.afail = 1;
				},
				"ps_main"},
			{"+ afail 5",
				[](GSHWDrawConfig::PSSelector& p)
				{
					p.rov_color = 1;
					p.afail = 5;
				},
				"ps_main"},
			{"+ afail 2",
				[](GSHWDrawConfig::PSSelector& p)
				{
					// Value 2 keeps the special function while 1 and 5 lose it, so the choice must
					// look at the value of afail and not just at whether it is set.
					p.rov_color = 1;
					p.afail = 2;
				},
				"ps_main_rov_eft"},
			{"+ ztst 2",
				[](GSHWDrawConfig::PSSelector& p)
				{
					p.rov_color = 1;
					p.ztst = 2;
				},
				"ps_main"},
			{"+ ztst 1",
				[](GSHWDrawConfig::PSSelector& p)
				{
					// The same holds for ztst: 1 leaves the choice alone and 2 sends the draw back
					// to ps_main.
					p.rov_color = 1;
					p.ztst = 1;
				},
				"ps_main_rov_eft"},
			{"+ aa1 3",
				[](GSHWDrawConfig::PSSelector& p)
				{
					p.rov_color = 1;
					p.aa1 = 3;
				},
				"ps_main"},
		};
		for (const Case& c : cases)
		{
			// A new selector for each row, so that no bit set by an earlier row carries over.
			GSHWDrawConfig::PSSelector ps;
			c.set(ps);
			EXPECT_STREQ(GSDeviceMTL::HWFragmentFunctionName(ps), c.name) << c.what;
		}
	}

	// Adds command recording to the device fixture, so that tests can count and name the pipelines
	// a draw sets. The tests create the device themselves, since some need several in a row.
	class GSDeviceMTLPipelineTest : public GSDeviceMTLTest
	{
	protected:
		void SetUp() override
		{
			GSDeviceMTLTest::SetUp();
			// A skip in the base SetUp returns only from that function, so this one has to stop by
			// itself.
			if (IsSkipped())
				return;
			// Has to come before a test calls CreateDevice, which is when the device picks up its
			// resources.
			UseResources(GS_METAL_HW_RESOURCES);
			jxo::mtl::setCommandRecording(true);
			// Throws away what may have been recorded earlier, so each test starts with an empty
			// list.
			jxo::mtl::takeRecordedCommands();
		}
		void TearDown() override
		{
			// GoogleTest calls TearDown after a skipped SetUp too. Recording is a setting outside
			// the fixture and would otherwise stay on for later tests.
			jxo::mtl::setCommandRecording(false);
			GSDeviceMTLTest::TearDown();
		}
		// Returns the labels of the pipelines set since the last take, in order. The other
		// commands are taken along with them and dropped, so a test that needs those too can't use
		// this.
		static std::vector<std::string> Pipelines()
		{
			std::vector<std::string> out;
			for (std::string& line : jxo::mtl::takeRecordedCommands())
			{
				// Searching backwards from position 0 can match only at the start of the line. The
				// 9 below is the length of that prefix.
				if (line.rfind("pipeline ", 0) == 0)
					out.push_back(line.substr(9));
			}
			return out;
		}
	};

	TEST_F(GSDeviceMTLPipelineTest, PipelinesAreMadeOncePerKeyAndSetOncePerChange)
	{
		std::unique_ptr<GSDevice> base = CreateDevice();
		auto& dev = static_cast<GSDeviceMTL&>(*base);
		GSTexture* rt = dev.CreateRenderTarget(16, 16, GSTexture::Format::RGBA8);
		GSTexture* ds = dev.CreateDepthStencil(16, 16);
		GSHWDrawConfig::PSSelector ps;
		ps.tfx = 4;
		ps.atst = 2;
		GSHWDrawConfig::VSSelector vs;
		vs.iip = 1;
		vs.fst = 1;
		const GSHWDrawConfig::BlendState blend = Blend(true, 0, 6, 7, 14, 15);

		// The pass comes first because the pipeline also depends on its attachments:
		// MRESetHWPipelineState is given neither colour format nor depth.
		dev.BeginRenderPass("HW", rt, MTLLoadActionLoad, ds, MTLLoadActionLoad);
		// Leaves out what opening the pass recorded.
		jxo::mtl::takeRecordedCommands();
		dev.MRESetHWPipelineState(vs, ps, blend, Mask(0xF));
		dev.MRESetHWPipelineState(vs, ps, blend, Mask(0xF));
		std::vector<std::string> set = Pipelines();
		ASSERT_EQ(set.size(), 1u) << "equal draws set the pipeline once";
		// Kept as a copy, because the next pass replaces the device's current key.
		const PipelineSelectorMTL with_depth = dev.GetCachedPipeline();
		char label[96];
		// The label is the whole key in hex: vertex selector, high and low pixel words, then the
		// attachment and blend word. The vertex selector is 3 because iip and fst are its two
		// lowest bits. The longest label has 61 characters, so the buffer is large enough.
		std::snprintf(label, sizeof(label), "HW Render %x.%llx.%llx.%x", 3u, static_cast<unsigned long long>(ps.key_hi),
			static_cast<unsigned long long>(ps.key_lo), with_depth.AttachmentBlendWord());
		EXPECT_EQ(set[0], label);
		EXPECT_EQ(dev.GetHWPipelineCount(), 1u);
		EXPECT_EQ(dev.GetHWFragmentFunctionCount(), 1u);

		// The same draw into a pass without depth: a second pipeline, the same fragment function.
		dev.BeginRenderPass("HW", rt, MTLLoadActionLoad, nullptr, MTLLoadActionDontCare);
		dev.MRESetHWPipelineState(vs, ps, blend, Mask(0xF));
		EXPECT_EQ(dev.GetHWPipelineCount(), 2u);
		// The fragment function depends on the pixel selector and not on the attachments, so the
		// second pipeline shares it.
		EXPECT_EQ(dev.GetHWFragmentFunctionCount(), 1u);
		EXPECT_NE(dev.GetCachedPipeline(), with_depth);
		// The exclusive or leaves just the bits that differ. Only depth, bit 27, may change
		// between the two passes.
		EXPECT_EQ(with_depth.AttachmentBlendWord() ^ dev.GetCachedPipeline().AttachmentBlendWord(), 1u << 27);

		// Back to the pass with depth: the cached pipeline, set again on the new encoder.
		dev.BeginRenderPass("HW", rt, MTLLoadActionLoad, ds, MTLLoadActionLoad);
		// A Metal encoder starts without a pipeline state, so the draw must set one again although
		// the key was seen before. The count below stays at 2, which shows that nothing was built
		// anew.
		jxo::mtl::takeRecordedCommands();
		dev.MRESetHWPipelineState(vs, ps, blend, Mask(0xF));
		EXPECT_EQ(Pipelines(), std::vector<std::string>{label});
		EXPECT_EQ(dev.GetHWPipelineCount(), 2u);

		// The textures go before the device that made them is destroyed.
		delete rt;
		delete ds;
		dev.Destroy();
	}

	TEST_F(GSDeviceMTLPipelineTest, BlendMaskAndPrimitiveIDInitReachThePipeline)
	{
		std::unique_ptr<GSDevice> base = CreateDevice();
		auto& dev = static_cast<GSDeviceMTL&>(*base);
		GSTexture* rt = dev.CreateRenderTarget(16, 16, GSTexture::Format::RGBA8);
		// A one-channel float target, for the last case of the table.
		GSTexture* primid = dev.CreateRenderTarget(16, 16, GSTexture::Format::PrimIDR32F);
		GSHWDrawConfig::VSSelector vs;
		// The first half is what the draw asks for, from the target down to the mask. The rest is
		// what the built pipeline must report.
		struct Case
		{
			const char* what;
			GSTexture* target;
			u32 date;
			GSHWDrawConfig::BlendState blend;
			u8 mask;
			bool blending;
			MTLBlendOperation op;
			MTLBlendFactor src, dst, srca, dsta;
			MTLColorWriteMask write;
			MTLPixelFormat format;
		};
		// Two rows end with blending off although factors are given. (One, zero) just yields the
		// source, and a disabled blend must not let its factors 6 and 7 through. In the
		// primitive-ID row the draw's own blend is overridden: the target takes the minimum of old
		// and new value, and mask 0xF shrinks to red, its only channel.
		const Case cases[] = {
			{"(one, zero) does nothing", rt, 0, Blend(true, 0, 14, 15, 14, 15), 0xF, false, MTLBlendOperationAdd,
				MTLBlendFactorOne, MTLBlendFactorZero, MTLBlendFactorOne, MTLBlendFactorZero, MTLColorWriteMaskAll,
				MTLPixelFormatRGBA8Unorm},
			{"source alpha blend", rt, 0, Blend(true, 2, 6, 7, 14, 15), 0x7, true, MTLBlendOperationReverseSubtract,
				MTLBlendFactorSourceAlpha, MTLBlendFactorOneMinusSourceAlpha, MTLBlendFactorOne, MTLBlendFactorZero,
				MTLColorWriteMaskRed | MTLColorWriteMaskGreen | MTLColorWriteMaskBlue, MTLPixelFormatRGBA8Unorm},
			{"constant and destination", rt, 0, Blend(true, 1, 12, 13, 8, 9), 0x9, true, MTLBlendOperationSubtract,
				MTLBlendFactorBlendColor, MTLBlendFactorOneMinusBlendColor, MTLBlendFactorDestinationAlpha,
				MTLBlendFactorOneMinusDestinationAlpha, MTLColorWriteMaskRed | MTLColorWriteMaskAlpha, MTLPixelFormatRGBA8Unorm},
			{"blend off", rt, 0, Blend(false, 0, 6, 7, 6, 7), 0xF, false, MTLBlendOperationAdd, MTLBlendFactorOne,
				MTLBlendFactorZero, MTLBlendFactorOne, MTLBlendFactorZero, MTLColorWriteMaskAll, MTLPixelFormatRGBA8Unorm},
			{"primitive-ID init", primid, 1, Blend(true, 0, 6, 7, 14, 15), 0xF, true, MTLBlendOperationMin, MTLBlendFactorOne,
				MTLBlendFactorOne, MTLBlendFactorOne, MTLBlendFactorZero, MTLColorWriteMaskRed, MTLPixelFormatR32Float},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			GSHWDrawConfig::PSSelector ps;
			ps.date = c.date;
			// A new pass for each case gives the pipeline the target's pixel format, and its new
			// encoder makes sure that a pipeline is set and recorded.
			dev.BeginRenderPass("HW", c.target, MTLLoadActionLoad, nullptr, MTLLoadActionDontCare);
			jxo::mtl::takeRecordedCommands();
			dev.MRESetHWPipelineState(vs, ps, c.blend, Mask(c.mask));
			ASSERT_EQ(Pipelines().size(), 1u);
			// The key of the last draw leads to the state object built for it; the description
			// below needs a real one, hence the ASSERT.
			MTLRenderPipelineState* made = dev.GetHWPipelineForTest(dev.GetCachedPipeline());
			ASSERT_NE(made, nullptr);
			const jxo::mtl::PipelineColorState color = describePipelineColor(made, 0);
			EXPECT_EQ(color.blendingEnabled, c.blending);
			EXPECT_EQ(color.rgbBlendOperation, c.op);
			EXPECT_EQ(color.sourceRGB, c.src);
			EXPECT_EQ(color.destinationRGB, c.dst);
			EXPECT_EQ(color.sourceAlpha, c.srca);
			EXPECT_EQ(color.destinationAlpha, c.dsta);
			EXPECT_EQ(color.writeMask, c.write);
			EXPECT_EQ(color.pixelFormat, c.format);
			EXPECT_TRUE(jxo::mtl::pipelineHasVertexDescriptor(made)) << "a draw without expansion reads the vertex layout";
		}

		// An expanding draw fetches its own vertices.
		vs.expand = 3;
		// No new pass is begun: the last case's pass into the one-channel target is still open,
		// and the changed vertex selector alone makes a new key.
		dev.MRESetHWPipelineState(vs, GSHWDrawConfig::PSSelector(), Blend(false, 0, 0, 0, 0, 0), Mask(0xF));
		EXPECT_FALSE(jxo::mtl::pipelineHasVertexDescriptor(dev.GetHWPipelineForTest(dev.GetCachedPipeline())));
		delete rt;
		delete primid;
		dev.Destroy();
	}

	// A key gives back the draw inputs it was made of, so that a run can make the pipelines an earlier
	// run noted from their keys alone.
	TEST(PipelineSelectorMTL, AKeyGivesBackItsInputs)
	{
		// The fields up to the mask can be read back from the key. Format, depth, stencil and the
		// second flag are handed to Make again by the test.
		struct Case
		{
			u64 lo, hi;
			u8 vs;
			GSHWDrawConfig::BlendState blend;
			u8 mask;
			u32 format;
			bool depth, stencil, second;
		};
		// Beside an all-zero selector, the rows try set bits at the edges, where a field cut too
		// short would show: a full low word, 34 bits of the high word, seven bits of the vertex
		// selector, format 7, and a low word with only its first and last bit.
		const Case cases[] = {
			{0, 0, 0, Blend(false, 0, 0, 0, 0, 0), 0xF, 1, false, false, false},
			{0x0123456789ABCDEFull, 0x2468ull, 0x35, Blend(true, 2, 6, 7, 14, 15), 0b1001, 4, true, false, true},
			{~0ull, 0x3FFFFFFFFull, 0x7F, Blend(true, 1, 15, 14, 4, 10), 0b0110, 7, true, true, false},
			{0x8000000000000001ull, 1, 0x0A, Blend(true, 0, 12, 13, 1, 0), 0, 0, false, true, false},
		};
		for (const Case& c : cases)
		{
			GSHWDrawConfig::PSSelector ps;
			ps.key_lo = c.lo;
			ps.key_hi = c.hi;
			GSHWDrawConfig::VSSelector vs;
			vs.key = c.vs;
			const PipelineSelectorMTL key =
				PipelineSelectorMTL::Make(vs, ps, c.blend, Mask(c.mask), c.format, c.depth, c.stencil, c.second);
			GSHWDrawConfig::VSSelector vs2;
			GSHWDrawConfig::PSSelector ps2;
			GSHWDrawConfig::BlendState blend2;
			GSHWDrawConfig::ColorMaskSelector mask2;
			key.Inputs(&vs2, &ps2, &blend2, &mask2);
			EXPECT_EQ(ps2.key_lo, c.lo);
			EXPECT_EQ(ps2.key_hi, c.hi);
			EXPECT_EQ(vs2.key, c.vs);
			EXPECT_EQ(mask2.key, c.mask);
			// Only whether the blend acts under its mask is compared, not each factor. The rebuilt
			// key in the next check covers what the key itself holds.
			EXPECT_EQ(blend2.IsEffective(mask2.wrgba()), c.blend.IsEffective(Mask(c.mask).wrgba()));
			EXPECT_EQ(PipelineSelectorMTL::Make(vs2, ps2, blend2, mask2, c.format, c.depth, c.stencil, c.second), key);
		}
	}

	// The pipelines a run made are noted in the pipeline file of the cache folder; the next run makes
	// them ahead, on worker threads, and its draws take them from there, the same states as made at
	// the draw. A cache file that is not one is ignored with one line.
	TEST_F(GSDeviceMTLPipelineTest, TheNextRunMakesTheNotedPipelinesAhead)
	{
		const std::string folder =
			std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/gs_metal_pipeline_cache";
		// Files left by an earlier, broken-off test would give the first run pipelines to know.
		std::filesystem::remove_all(folder);
		// The cache folder is a global setting that later tests use too, so it is put back at the
		// end.
		const std::string saved = EmuFolders::Cache;
		EmuFolders::Cache = folder;
		GSHWDrawConfig::PSSelector a, b;
		a.tfx = 4;
		b.tfx = 1;
		b.fog = 1;
		GSHWDrawConfig::VSSelector vs;
		vs.iip = 1;
		const GSHWDrawConfig::BlendState blend = Blend(true, 0, 6, 7, 14, 15);
		std::vector<std::string> first_labels;
		// Run 0 starts with an empty folder and notes three pipelines. Run 1 finds them and takes
		// all three from the workers. Run 2 finds a spoiled file and has to behave like run 0.
		for (int run = 0; run < 3; run++)
		{
			SCOPED_TRACE(run);
			if (run == 2)
			{
				// Not a pipeline file: the run starts without one and says so once.
				std::ofstream(GSDeviceMTL::PipelineFilePath(), std::ios::binary | std::ios::trunc) << "not a pipeline file";
				// Capturing has to start before CreateDevice, which is where the file is read.
				testing::internal::CaptureStderr();
			}
			std::unique_ptr<GSDevice> base = CreateDevice();
			auto& dev = static_cast<GSDeviceMTL&>(*base);
			if (run == 2)
			{
				const std::string err = testing::internal::GetCapturedStderr();
				size_t lines = 0;
				// Counts the messages by their prefix; starting one past the last hit moves the
				// search on.
				for (size_t at = err.find("metal: "); at != std::string::npos; at = err.find("metal: ", at + 1))
					lines++;
				EXPECT_EQ(lines, 1u) << err;
				EXPECT_NE(err.find("is ignored: it is not a pipeline file"), std::string::npos) << err;
			}
			EXPECT_EQ(dev.GetAheadPipelinesKnown(), run == 1 ? 3u : 0u);
			// Without this wait the count of pipelines taken would depend on how far the workers
			// had got.
			dev.WaitForAheadPipelinesForTest();
			GSTexture* rt = dev.CreateRenderTarget(16, 16, GSTexture::Format::RGBA8);
			GSTexture* ds = dev.CreateDepthStencil(16, 16);
			dev.BeginRenderPass("HW", rt, MTLLoadActionLoad, ds, MTLLoadActionLoad);
			jxo::mtl::takeRecordedCommands();
			// Three different keys: two pixel selectors with depth, then the first one again
			// without depth and with a smaller mask.
			dev.MRESetHWPipelineState(vs, a, blend, Mask(0xF));
			dev.MRESetHWPipelineState(vs, b, blend, Mask(0xF));
			dev.BeginRenderPass("HW", rt, MTLLoadActionLoad, nullptr, MTLLoadActionDontCare);
			dev.MRESetHWPipelineState(vs, a, blend, Mask(0x7));
			const std::vector<std::string> labels = Pipelines();
			EXPECT_EQ(labels.size(), 3u);
			if (run == 0)
				first_labels = labels;
			else
				EXPECT_EQ(labels, first_labels);
			EXPECT_EQ(dev.GetHWPipelineCount(), 3u);
			EXPECT_EQ(dev.GetAheadPipelinesTaken(), run == 1 ? 3u : 0u);
			delete rt;
			delete ds;
			dev.Destroy();
			// Checked after Destroy, when the run's pipelines must have been noted. This holds for
			// run 2 as well, whose file was unusable at the start.
			EXPECT_TRUE(std::filesystem::exists(GSDeviceMTL::PipelineFilePath()));
		}
		// The checks in the loop are EXPECTs, which don't return, so a failed one still gets here.
		EmuFolders::Cache = saved;
		std::filesystem::remove_all(folder);
	}

	// A failure on a worker making a pipeline ahead (an allocation, say) gives up that key instead of
	// ending the process: the draw that needs it makes it, and the failure is told once.
	TEST_F(GSDeviceMTLPipelineTest, AFailureMakingAPipelineAheadLeavesItToTheDraw)
	{
		const std::string folder =
			std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/gs_metal_pipeline_ahead_failure";
		std::filesystem::remove_all(folder);
		const std::string saved = EmuFolders::Cache;
		EmuFolders::Cache = folder;
		GSHWDrawConfig::PSSelector a, b;
		a.tfx = 4;
		b.tfx = 1;
		b.fog = 1;
		const GSHWDrawConfig::VSSelector vs;
		const GSHWDrawConfig::BlendState blend = Blend(true, 0, 6, 7, 14, 15);
		// Static because the hook is a plain function pointer and can't capture it, atomic because
		// several workers may count it down at once.
		static std::atomic<int> s_throws{0};
		struct Case
		{
			const char* what;
			int throws; // failures before the workers succeed
			size_t known;
			u32 taken;
		};
		std::vector<std::string> first_labels;
		// The order matters: the first case writes the file that the other two read their three
		// keys from.
		for (const Case& c :
			{Case{"the first run notes its pipelines", 0, 0, 0}, Case{"one fails", 1, 3, 2}, Case{"all fail", 1000, 3, 0}})
		{
			SCOPED_TRACE(c.what);
			s_throws = c.throws;
			// The unary plus turns the lambda into the function pointer.
			GSDeviceMTL::SetAheadCompileHookForTest(+[]
													{
														// fetch_sub returns the value before the
														// subtraction. With 1 the first call throws and the
														// next sees 0 and goes on; with 1000 all three keys
														// fail.
														if (s_throws.fetch_sub(1) > 0)
															throw std::bad_alloc();
													});
			testing::internal::CaptureStderr();
			std::unique_ptr<GSDevice> base = CreateDevice();
			auto& dev = static_cast<GSDeviceMTL&>(*base);
			// The workers must be done before stderr is read, or a late message would be missed.
			dev.WaitForAheadPipelinesForTest();
			const std::string err = testing::internal::GetCapturedStderr();
			GSDeviceMTL::SetAheadCompileHookForTest(nullptr);
			const std::string told = "making a pipeline ahead failed (out of memory)";
			const size_t at = err.find(told);
			if (c.throws == 0)
				EXPECT_EQ(at, std::string::npos) << err;
			else
			{
				EXPECT_NE(at, std::string::npos) << err;
				// With three failures in the last case there must still be a single message.
				EXPECT_EQ(err.find(told, at + 1), std::string::npos) << "told once: " << err;
			}
			GSTexture* rt = dev.CreateRenderTarget(16, 16, GSTexture::Format::RGBA8);
			GSTexture* ds = dev.CreateDepthStencil(16, 16);
			dev.BeginRenderPass("HW", rt, MTLLoadActionLoad, ds, MTLLoadActionLoad);
			jxo::mtl::takeRecordedCommands();
			dev.MRESetHWPipelineState(vs, a, blend, Mask(0xF));
			dev.MRESetHWPipelineState(vs, b, blend, Mask(0xF));
			dev.BeginRenderPass("HW", rt, MTLLoadActionLoad, nullptr, MTLLoadActionDontCare);
			dev.MRESetHWPipelineState(vs, a, blend, Mask(0x7));
			const std::vector<std::string> labels = Pipelines();
			// Empty only in the first case, whose labels the later ones are held against.
			if (first_labels.empty())
				first_labels = labels;
			EXPECT_EQ(labels, first_labels);
			EXPECT_EQ(labels.size(), 3u);
			EXPECT_EQ(dev.GetHWPipelineCount(), 3u);
			// A key whose making failed still counts as known but not as taken: one failure gives
			// 3 and 2, failure of all gives 3 and 0. The pipeline count above is 3 either way,
			// since the draws make up for the rest.
			EXPECT_EQ(dev.GetAheadPipelinesKnown(), c.known);
			EXPECT_EQ(dev.GetAheadPipelinesTaken(), c.taken);
			delete rt;
			delete ds;
			dev.Destroy();
		}
		EmuFolders::Cache = saved;
		std::filesystem::remove_all(folder);
	}

	// A plain TEST without the fixture, since the device is made in the child process of the death
	// test.
	TEST(GSDeviceMTLAlonePipelines, AMissingPixelFunctionStopsWithItsName)
	{
		if (!HaveDevice())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		// In this style the child runs the test program afresh instead of going on from a fork,
		// which is unreliable once the process has threads.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		// The whole block runs in the child, so the changed options and folders don't reach the
		// other tests. The text is a pattern looked for in the child's stderr, so whatever follows
		// the colon is left open.
		EXPECT_DEATH(
			{
				GSConfig = WexloConfig::GSOptions();
				EmuFolders::Resources = GS_METAL_NO_MAIN_RESOURCES;
				EmuFolders::UserResources = GS_METAL_NO_MAIN_RESOURCES;
				WindowInfo wi;
				wi.surface_width = 64;
				wi.surface_height = 64;
				s_host_window = wi;
				std::unique_ptr<GSDevice> base = MakeGSDeviceMTL();
				auto& dev = static_cast<GSDeviceMTL&>(*base);
				dev.Create(GSVSyncMode::FIFO, false);
				GSTexture* rt = dev.CreateRenderTarget(8, 8, GSTexture::Format::RGBA8);
				dev.BeginRenderPass("HW", rt, MTLLoadActionLoad, nullptr, MTLLoadActionDontCare);
				dev.MRESetHWPipelineState(GSHWDrawConfig::VSSelector(), GSHWDrawConfig::PSSelector(),
					GSHWDrawConfig::BlendState(), GSHWDrawConfig::ColorMaskSelector());
			},
			"Failed to load shader ps_main: ");
	}
} // namespace
