// Pipeline states of hardware draws: the key, the fragment function's name, the caches and what the
// pipeline is built with, on the stand-in with the tests' pixel function.

#include "GSMetalTestFixture.h"

namespace
{
	using namespace gs_metal_test;
	using jxo::mtl::describePipelineColor;

	GSHWDrawConfig::ColorMaskSelector Mask(u8 bits)
	{
		GSHWDrawConfig::ColorMaskSelector m;
		m.key = bits;
		return m;
	}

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
		const PipelineSelectorMTL key = PipelineSelectorMTL::Make(vs, ps, blend, Mask(0b1001), 4, true, false, true);
		EXPECT_EQ(key.words[0], ps.key_lo);
		EXPECT_EQ(key.words[1], ps.key_hi);
		EXPECT_EQ(key.ColorFormat(), 4u);
		EXPECT_EQ(key.WriteMask(), MTLColorWriteMaskRed | MTLColorWriteMaskAlpha);
		EXPECT_EQ(key.WriteMask(), 9u);
		EXPECT_EQ(key.AttachmentBlendWord(), 4u | (9u << 4) | (6u << 8) | (7u << 12) | (14u << 16) | (15u << 20) | (2u << 24) | (1u << 26) |
		                                         (1u << 27) | (1u << 29));
		EXPECT_EQ(key.words[2] >> 32, vs.key);
		EXPECT_NE(key, PipelineSelectorMTL::Make(vs, ps, blend, Mask(0b1001), 4, false, false, true)) << "depth is part of the key";

		// The hash folds the words in order.
		const u64 w[3] = {1, 2, 3};
		u64 seed = 1 + 0x9e3779b9ull;
		seed ^= 2 + (seed << 6) + (seed >> 2) + 0x9e3779b9ull;
		seed ^= 3 + (seed << 6) + (seed >> 2) + 0x9e3779b9ull;
		EXPECT_EQ(GSMTLHashWords(w, 3), static_cast<size_t>(seed));
	}

	TEST(PipelineSelectorMTL, RasterOrderSelectorsPickTheirFunctionByName)
	{
		struct Case
		{
			const char* what;
			void (*set)(GSHWDrawConfig::PSSelector&);
			const char* name;
		};
		const Case cases[] = {
			{"nothing", [](GSHWDrawConfig::PSSelector&) {}, "ps_main"},
			{"rov_color", [](GSHWDrawConfig::PSSelector& p) { p.rov_color = 1; }, "ps_main_rov_eft"},
			{"+ zclamp", [](GSHWDrawConfig::PSSelector& p) { p.rov_color = 1; p.zclamp = 1; }, "ps_main"},
			{"+ zfloor", [](GSHWDrawConfig::PSSelector& p) { p.rov_color = 1; p.zfloor = 1; }, "ps_main"},
			{"+ rov_depth", [](GSHWDrawConfig::PSSelector& p) { p.rov_color = 1; p.rov_depth = 1; }, "ps_main"},
			{"+ afail 1", [](GSHWDrawConfig::PSSelector& p) { p.rov_color = 1; p.afail = 1; }, "ps_main"},
			{"+ afail 5", [](GSHWDrawConfig::PSSelector& p) { p.rov_color = 1; p.afail = 5; }, "ps_main"},
			{"+ afail 2", [](GSHWDrawConfig::PSSelector& p) { p.rov_color = 1; p.afail = 2; }, "ps_main_rov_eft"},
			{"+ ztst 2", [](GSHWDrawConfig::PSSelector& p) { p.rov_color = 1; p.ztst = 2; }, "ps_main"},
			{"+ ztst 1", [](GSHWDrawConfig::PSSelector& p) { p.rov_color = 1; p.ztst = 1; }, "ps_main_rov_eft"},
			{"+ aa1 3", [](GSHWDrawConfig::PSSelector& p) { p.rov_color = 1; p.aa1 = 3; }, "ps_main"},
		};
		for (const Case& c : cases)
		{
			GSHWDrawConfig::PSSelector ps;
			c.set(ps);
			EXPECT_STREQ(GSDeviceMTL::HWFragmentFunctionName(ps), c.name) << c.what;
		}
	}

	class GSDeviceMTLPipelineTest : public GSDeviceMTLTest
	{
	protected:
		void SetUp() override
		{
			GSDeviceMTLTest::SetUp();
			if (IsSkipped())
				return;
			UseResources(GS_METAL_HW_RESOURCES);
			jxo::mtl::setCommandRecording(true);
			jxo::mtl::takeRecordedCommands();
		}
		void TearDown() override
		{
			jxo::mtl::setCommandRecording(false);
			GSDeviceMTLTest::TearDown();
		}
		static std::vector<std::string> Pipelines()
		{
			std::vector<std::string> out;
			for (std::string& line : jxo::mtl::takeRecordedCommands())
			{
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

		dev.BeginRenderPass("HW", rt, MTLLoadActionLoad, ds, MTLLoadActionLoad);
		jxo::mtl::takeRecordedCommands();
		dev.MRESetHWPipelineState(vs, ps, blend, Mask(0xF));
		dev.MRESetHWPipelineState(vs, ps, blend, Mask(0xF));
		std::vector<std::string> set = Pipelines();
		ASSERT_EQ(set.size(), 1u) << "equal draws set the pipeline once";
		const PipelineSelectorMTL with_depth = dev.GetCachedPipeline();
		char label[96];
		std::snprintf(label, sizeof(label), "HW Render %x.%llx.%llx.%x", 3u, static_cast<unsigned long long>(ps.key_hi),
			static_cast<unsigned long long>(ps.key_lo), with_depth.AttachmentBlendWord());
		EXPECT_EQ(set[0], label);
		EXPECT_EQ(dev.GetHWPipelineCount(), 1u);
		EXPECT_EQ(dev.GetHWFragmentFunctionCount(), 1u);

		// The same draw into a pass without depth: a second pipeline, the same fragment function.
		dev.BeginRenderPass("HW", rt, MTLLoadActionLoad, nullptr, MTLLoadActionDontCare);
		dev.MRESetHWPipelineState(vs, ps, blend, Mask(0xF));
		EXPECT_EQ(dev.GetHWPipelineCount(), 2u);
		EXPECT_EQ(dev.GetHWFragmentFunctionCount(), 1u);
		EXPECT_NE(dev.GetCachedPipeline(), with_depth);
		EXPECT_EQ(with_depth.AttachmentBlendWord() ^ dev.GetCachedPipeline().AttachmentBlendWord(), 1u << 27);

		// Back to the pass with depth: the cached pipeline, set again on the new encoder.
		dev.BeginRenderPass("HW", rt, MTLLoadActionLoad, ds, MTLLoadActionLoad);
		jxo::mtl::takeRecordedCommands();
		dev.MRESetHWPipelineState(vs, ps, blend, Mask(0xF));
		EXPECT_EQ(Pipelines(), std::vector<std::string>{label});
		EXPECT_EQ(dev.GetHWPipelineCount(), 2u);

		delete rt;
		delete ds;
		dev.Destroy();
	}

	TEST_F(GSDeviceMTLPipelineTest, BlendMaskAndPrimitiveIDInitReachThePipeline)
	{
		std::unique_ptr<GSDevice> base = CreateDevice();
		auto& dev = static_cast<GSDeviceMTL&>(*base);
		GSTexture* rt = dev.CreateRenderTarget(16, 16, GSTexture::Format::RGBA8);
		GSTexture* primid = dev.CreateRenderTarget(16, 16, GSTexture::Format::PrimIDR32F);
		GSHWDrawConfig::VSSelector vs;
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
		const Case cases[] = {
			{"(one, zero) does nothing", rt, 0, Blend(true, 0, 14, 15, 14, 15), 0xF, false, MTLBlendOperationAdd, MTLBlendFactorOne,
				MTLBlendFactorZero, MTLBlendFactorOne, MTLBlendFactorZero, MTLColorWriteMaskAll, MTLPixelFormatRGBA8Unorm},
			{"source alpha blend", rt, 0, Blend(true, 2, 6, 7, 14, 15), 0x7, true, MTLBlendOperationReverseSubtract,
				MTLBlendFactorSourceAlpha, MTLBlendFactorOneMinusSourceAlpha, MTLBlendFactorOne, MTLBlendFactorZero,
				MTLColorWriteMaskRed | MTLColorWriteMaskGreen | MTLColorWriteMaskBlue, MTLPixelFormatRGBA8Unorm},
			{"constant and destination", rt, 0, Blend(true, 1, 12, 13, 8, 9), 0x9, true, MTLBlendOperationSubtract,
				MTLBlendFactorBlendColor, MTLBlendFactorOneMinusBlendColor, MTLBlendFactorDestinationAlpha,
				MTLBlendFactorOneMinusDestinationAlpha, MTLColorWriteMaskRed | MTLColorWriteMaskAlpha, MTLPixelFormatRGBA8Unorm},
			{"blend off", rt, 0, Blend(false, 0, 6, 7, 6, 7), 0xF, false, MTLBlendOperationAdd, MTLBlendFactorOne, MTLBlendFactorZero,
				MTLBlendFactorOne, MTLBlendFactorZero, MTLColorWriteMaskAll, MTLPixelFormatRGBA8Unorm},
			{"primitive-ID init", primid, 1, Blend(true, 0, 6, 7, 14, 15), 0xF, true, MTLBlendOperationMin, MTLBlendFactorOne,
				MTLBlendFactorOne, MTLBlendFactorOne, MTLBlendFactorZero, MTLColorWriteMaskRed, MTLPixelFormatR32Float},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			GSHWDrawConfig::PSSelector ps;
			ps.date = c.date;
			dev.BeginRenderPass("HW", c.target, MTLLoadActionLoad, nullptr, MTLLoadActionDontCare);
			jxo::mtl::takeRecordedCommands();
			dev.MRESetHWPipelineState(vs, ps, c.blend, Mask(c.mask));
			ASSERT_EQ(Pipelines().size(), 1u);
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
		dev.MRESetHWPipelineState(vs, GSHWDrawConfig::PSSelector(), Blend(false, 0, 0, 0, 0, 0), Mask(0xF));
		EXPECT_FALSE(jxo::mtl::pipelineHasVertexDescriptor(dev.GetHWPipelineForTest(dev.GetCachedPipeline())));
		delete rt;
		delete primid;
		dev.Destroy();
	}

	TEST(GSDeviceMTLAlonePipelines, AMissingPixelFunctionStopsWithItsName)
	{
		if (!HaveDevice())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		GTEST_FLAG_SET(death_test_style, "threadsafe");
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
				dev.MRESetHWPipelineState(GSHWDrawConfig::VSSelector(), GSHWDrawConfig::PSSelector(), GSHWDrawConfig::BlendState(),
					GSHWDrawConfig::ColorMaskSelector());
			},
			"Failed to load shader ps_main: ");
	}
} // namespace
