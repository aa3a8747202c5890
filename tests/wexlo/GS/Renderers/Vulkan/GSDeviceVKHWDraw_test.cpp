// The Vulkan device's hardware draws on the machine's Vulkan driver (skipped without one), with the
// validation layer on: synthetic draw records, the commands they record through the loader's pointers
// and the pixels they leave in the targets.
#include "vk_device_kit.h"

#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSVertex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	using quorel::testing::ChildOutput;
	using DAM = GSHWDrawConfig::DestinationAlphaMode;
	using ColClip = GSHWDrawConfig::ColClipMode;

	class GSDeviceVKHWDrawTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			if (!vktest::HaveVulkanDevice())
				GTEST_SKIP() << "no Vulkan device on this machine (the device needs a Vulkan 1.1 driver with push descriptors)";
		}
	};

	// One recorded command and what the checks read of it.
	struct Cmd
	{
		std::string name;
		u64 handle = 0;
		u32 a = 0, b = 0, c = 0, d = 0, e = 0;
		float f[4] = {};
	};
	std::vector<Cmd> s_cmds;

	PFN_vkCmdBeginRenderPass s_begin;
	PFN_vkCmdEndRenderPass s_end;
	PFN_vkCmdClearAttachments s_clear;
	PFN_vkCmdPipelineBarrier s_barrier;
	PFN_vkCmdCopyImage s_copy;
	PFN_vkCmdDraw s_draw;
	PFN_vkCmdDrawIndexed s_draw_indexed;
	PFN_vkCmdBindPipeline s_bind;
	PFN_vkCmdPushConstants s_push;
	PFN_vkCreateImage s_create_image;
	// Image creations of this format fail (VK_FORMAT_UNDEFINED: none).
	VkFormat s_failing_format = VK_FORMAT_UNDEFINED;

	VKAPI_ATTR void VKAPI_CALL RecBegin(VkCommandBuffer cb, const VkRenderPassBeginInfo* info, VkSubpassContents c)
	{
		Cmd cmd{"begin", reinterpret_cast<u64>(info->renderPass), info->clearValueCount,
			static_cast<u32>(info->renderArea.offset.x), static_cast<u32>(info->renderArea.offset.y),
			info->renderArea.extent.width, info->renderArea.extent.height};
		if (info->clearValueCount > 0)
			std::memcpy(cmd.f, info->pClearValues[0].color.float32, sizeof(cmd.f));
		s_cmds.push_back(cmd);
		s_begin(cb, info, c);
	}
	VKAPI_ATTR void VKAPI_CALL RecEnd(VkCommandBuffer cb)
	{
		s_cmds.push_back({"end"});
		s_end(cb);
	}
	VKAPI_ATTR void VKAPI_CALL RecClear(
		VkCommandBuffer cb, uint32_t n, const VkClearAttachment* a, uint32_t rn, const VkClearRect* r)
	{
		s_cmds.push_back({"clear", a[0].aspectMask, static_cast<u32>(r[0].rect.offset.x), static_cast<u32>(r[0].rect.offset.y),
			r[0].rect.extent.width, r[0].rect.extent.height, a[0].clearValue.depthStencil.stencil});
		s_clear(cb, n, a, rn, r);
	}
	VKAPI_ATTR void VKAPI_CALL RecBarrier(VkCommandBuffer cb, VkPipelineStageFlags s, VkPipelineStageFlags d, VkDependencyFlags f,
		uint32_t mn, const VkMemoryBarrier* m, uint32_t bn, const VkBufferMemoryBarrier* b, uint32_t in,
		const VkImageMemoryBarrier* i)
	{
		s_cmds.push_back({"barrier", 0, in, in ? static_cast<u32>(i[0].oldLayout) : 0u,
			in ? static_cast<u32>(i[0].newLayout) : 0u, f, in ? i[0].dstAccessMask : 0u});
		s_barrier(cb, s, d, f, mn, m, bn, b, in, i);
	}
	VKAPI_ATTR void VKAPI_CALL RecCopy(
		VkCommandBuffer cb, VkImage s, VkImageLayout sl, VkImage d, VkImageLayout dl, uint32_t n, const VkImageCopy* r)
	{
		s_cmds.push_back({"copy", 0, static_cast<u32>(r[0].srcOffset.x), static_cast<u32>(r[0].srcOffset.y), r[0].extent.width,
			r[0].extent.height});
		s_copy(cb, s, sl, d, dl, n, r);
	}
	VKAPI_ATTR void VKAPI_CALL RecDraw(VkCommandBuffer cb, uint32_t v, uint32_t i, uint32_t fv, uint32_t fi)
	{
		s_cmds.push_back({"draw", 0, v, fv});
		s_draw(cb, v, i, fv, fi);
	}
	VKAPI_ATTR void VKAPI_CALL RecDrawIndexed(VkCommandBuffer cb, uint32_t n, uint32_t i, uint32_t fi, int32_t vo, uint32_t fin)
	{
		s_cmds.push_back({"draw_indexed", 0, n, fi, static_cast<u32>(vo)});
		s_draw_indexed(cb, n, i, fi, vo, fin);
	}
	VKAPI_ATTR void VKAPI_CALL RecBind(VkCommandBuffer cb, VkPipelineBindPoint bp, VkPipeline p)
	{
		s_cmds.push_back({"bind", reinterpret_cast<u64>(p)});
		s_bind(cb, bp, p);
	}
	VKAPI_ATTR void VKAPI_CALL RecPush(
		VkCommandBuffer cb, VkPipelineLayout l, VkShaderStageFlags st, uint32_t o, uint32_t sz, const void* v)
	{
		Cmd cmd{"push", reinterpret_cast<u64>(l), st, sz};
		if (sz >= 8)
		{
			std::memcpy(&cmd.c, v, 4);
			std::memcpy(&cmd.d, static_cast<const u8*>(v) + 4, 4);
		}
		s_cmds.push_back(cmd);
		s_push(cb, l, st, o, sz, v);
	}
	VKAPI_ATTR VkResult VKAPI_CALL FailingCreateImage(
		VkDevice d, const VkImageCreateInfo* info, const VkAllocationCallbacks* a, VkImage* out)
	{
		if (s_failing_format != VK_FORMAT_UNDEFINED && info->format == s_failing_format)
			return VK_ERROR_OUT_OF_DEVICE_MEMORY;
		return s_create_image(d, info, a, out);
	}

	void Record()
	{
		s_cmds.clear();
		if (vkCmdBeginRenderPass == RecBegin)
			return;
		s_begin = vkCmdBeginRenderPass;
		vkCmdBeginRenderPass = RecBegin;
		s_end = vkCmdEndRenderPass;
		vkCmdEndRenderPass = RecEnd;
		s_clear = vkCmdClearAttachments;
		vkCmdClearAttachments = RecClear;
		s_barrier = vkCmdPipelineBarrier;
		vkCmdPipelineBarrier = RecBarrier;
		s_copy = vkCmdCopyImage;
		vkCmdCopyImage = RecCopy;
		s_draw = vkCmdDraw;
		vkCmdDraw = RecDraw;
		s_draw_indexed = vkCmdDrawIndexed;
		vkCmdDrawIndexed = RecDrawIndexed;
		s_bind = vkCmdBindPipeline;
		vkCmdBindPipeline = RecBind;
		s_push = vkCmdPushConstants;
		vkCmdPushConstants = RecPush;
		s_create_image = vkCreateImage;
		vkCreateImage = FailingCreateImage;
	}

	std::vector<const Cmd*> All(const char* name)
	{
		std::vector<const Cmd*> found;
		for (const Cmd& c : s_cmds)
		{
			if (c.name == name)
				found.push_back(&c);
		}
		return found;
	}

	double Counter(GSPerfMon::counter_t c)
	{
		return g_perfmon.GetCounter(c);
	}

	// The draw's geometry; it outlives the record that points at it.
	struct Geometry
	{
		std::vector<GSVertex> vertices;
		std::vector<u16> indices;

		// Two triangles over `r` (target pixels) in one colour (R, G, B, A in bytes, low byte first).
		void Rect(const GSVector4i& r, u32 rgba)
		{
			const u16 base = static_cast<u16>(vertices.size());
			for (int k = 0; k < 4; k++)
				vertices.push_back(Vertex((k & 1) ? r.right : r.left, (k & 2) ? r.bottom : r.top, rgba));
			for (u16 i : {0, 1, 2, 1, 2, 3})
				indices.push_back(static_cast<u16>(base + i));
		}

		static GSVertex Vertex(int x, int y, u32 rgba)
		{
			GSVertex v;
			std::memset(static_cast<void*>(&v), 0, sizeof(v));
			v.XYZ.X = static_cast<u16>(x * 16);
			v.XYZ.Y = static_cast<u16>(y * 16);
			v.RGBAQ.R = rgba & 0xFF;
			v.RGBAQ.G = (rgba >> 8) & 0xFF;
			v.RGBAQ.B = (rgba >> 16) & 0xFF;
			v.RGBAQ.A = rgba >> 24;
			v.RGBAQ.Q = 1.0f;
			return v;
		}
	};

	// A draw of `g` into `rt` (and `ds`) without texture, blending or tests: each pixel of a primitive
	// takes its vertex colour.
	GSHWDrawConfig Config(GSTexture* rt, GSTexture* ds, const Geometry& g, const GSVector4i& drawarea)
	{
		GSHWDrawConfig c;
		c.render_target = rt;
		c.depth_stencil = ds;
		c.vertices = g.vertices.data();
		c.vertex_count = static_cast<u32>(g.vertices.size());
		c.indices = g.indices.data();
		c.index_count = static_cast<u32>(g.indices.size());
		c.indices_per_primitive = 3;
		c.topology = GSHWDrawConfig::Topology::Triangle;
		const GSVector2i size = rt ? rt->GetSize() : ds->GetSize();
		c.scissor = GSVector4i(0, 0, size.x, size.y);
		c.drawarea = drawarea;
		c.samplearea = drawarea;
		c.ps.tfx = 4;
		// Always passes, read as the GS test (1 ALWAYS) or as the renderer's (1 LEQUAL, 255).
		c.ps.atst = 1;
		c.cb_ps.FogColor_AREF = GSVector4(0.0f, 0.0f, 0.0f, 255.0f);
		c.colormask.key = 0xF;
		c.depth.ztst = 1;
		c.cb_vs.vertex_scale = GSVector2(2.0f / (16.0f * size.x), 2.0f / (16.0f * size.y));
		c.cb_vs.vertex_offset = GSVector2(1.0f, 1.0f);
		c.cb_vs.max_depth = 0xFFFFFFFFu;
		return c;
	}

	std::unique_ptr<GSTextureVK> Target(
		int w, int h, GSTexture::Format f = GSTexture::Format::RGBA8, TextureUsage u = UsageRenderTarget)
	{
		return GSTextureVK::Create(u, f, w, h, 1);
	}

	std::unique_ptr<GSTextureVK> Depth(GSDeviceVK& device, int w, int h)
	{
		return GSTextureVK::Create(device.GetDepthStencilUsage(), GSTexture::Format::D32FS8, w, h, 1);
	}

	// A target filled with one colour.
	std::unique_ptr<GSTextureVK> Filled(int w, int h, u32 rgba, TextureUsage u = UsageRenderTarget)
	{
		std::unique_ptr<GSTextureVK> t = Target(w, h, GSTexture::Format::RGBA8, u);
		const std::vector<u32> pixels(static_cast<size_t>(w) * h, rgba);
		t->Update(GSVector4i(0, 0, w, h), pixels.data(), w * 4);
		return t;
	}

	std::vector<u32> ReadBack(GSDeviceVK& device, GSTexture* tex)
	{
		const int w = tex->GetWidth(), h = tex->GetHeight();
		std::unique_ptr<GSDownloadTexture> dl = device.CreateDownloadTexture(w, h, tex->GetFormat());
		std::vector<u32> out(static_cast<size_t>(w) * h);
		if (!dl)
			return out;
		dl->CopyFromTexture(GSVector4i(0, 0, w, h), tex, GSVector4i(0, 0, w, h), 0, true);
		dl->Flush();
		dl->Map(GSVector4i(0, 0, w, h));
		for (int y = 0; y < h; y++)
			std::memcpy(&out[static_cast<size_t>(y) * w], dl->GetMapPointer() + y * dl->GetMapPitch(), w * 4);
		return out;
	}

	bool In(const GSVector4i& r, int x, int y)
	{
		return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
	}

	// Every pixel is what `expected(x, y)` says; prints the first that is not.
	template <typename F>
	bool Pixels(const std::vector<u32>& px, int w, const F& expected)
	{
		for (size_t i = 0; i < px.size(); i++)
		{
			const int x = static_cast<int>(i) % w, y = static_cast<int>(i) / w;
			const u32 want = expected(x, y);
			if (px[i] != want)
			{
				std::fprintf(stderr, "pixel (%d, %d) is %08x, not %08x\n", x, y, px[i], want);
				return false;
			}
		}
		return true;
	}

	void ExpectClean(const ChildOutput& out)
	{
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
	}

	// Validation on; no framebuffer fetch, so that the device has stencil and texture barriers as a
	// GPU without rasterization-order attachment access has.
	const auto kDebug = []
	{
		GSConfig.UseDebugDevice = true;
		GSConfig.DisableFramebufferFetch = true;
	};

	TEST_F(GSDeviceVKHWDrawTest, APlainDrawFillsItsPrimitivesInOnePass)
	{
		const ChildOutput out = vktest::OnDevice(kDebug, nullptr,
			[](GSDeviceVK& device)
			{
				std::unique_ptr<GSTextureVK> rt = Target(16, 16);
				device.ClearRenderTarget(rt.get(), 0xFF000000);
				Geometry g;
				const GSVector4i r(2, 3, 10, 7);
				g.Rect(r, 0x80326496);
				GSHWDrawConfig config = Config(rt.get(), nullptr, g, r);
				Record();
				const double draws = Counter(GSPerfMon::DrawCalls);
				device.RenderHW(config);
				// The pending clear is the pass's load operation; the draw is one indexed draw of all indices.
				const std::vector<const Cmd*> begins = All("begin");
				VK_CHECK_EQ(begins.size(), 1u);
				VK_CHECK(begins.size() == 1 && begins[0]->a == 1 && begins[0]->f[3] == 1.0f && begins[0]->d == 16 &&
					begins[0]->e == 16);
				const std::vector<const Cmd*> draws_recorded = All("draw_indexed");
				VK_CHECK(draws_recorded.size() == 1 && draws_recorded[0]->a == 6 &&
					draws_recorded[0]->b == device.GetIndexRange().start &&
					draws_recorded[0]->c == device.GetVertexRange().start);
				VK_CHECK_EQ(Counter(GSPerfMon::DrawCalls) - draws, 1.0);
				VK_CHECK(rt->GetState() == GSTexture::StateDirty);
				VK_CHECK(device.InRenderPass());
				VK_CHECK_EQ(config.colclip_mode, ColClip::NoModify);

				// A second draw into the same target stays in the pass.
				Geometry g2;
				g2.Rect(GSVector4i(12, 12, 14, 14), 0xFF00FF00);
				GSHWDrawConfig second = Config(rt.get(), nullptr, g2, GSVector4i(12, 12, 14, 14));
				Record();
				device.RenderHW(second);
				VK_CHECK(All("begin").empty() && All("end").empty());
				const std::vector<u32> px = ReadBack(device, rt.get());
				VK_CHECK(Pixels(px, 16,
					[&](int x, int y) {
						return In(r, x, y) ? 0x80326496u : In(GSVector4i(12, 12, 14, 14), x, y) ? 0xFF00FF00u : 0xFF000000u;
					}));
				rt.reset();
			});
		ExpectClean(out);
	}

	TEST_F(GSDeviceVKHWDrawTest, ExpandedPrimitivesPullTheirVerticesInTheShader)
	{
		const ChildOutput out = vktest::OnDevice(
			[]
			{
				GSConfig.UseDebugDevice = true;
				GSConfig.HWAA1 = true;
			},
			nullptr,
			[](GSDeviceVK& device)
			{
				VK_CHECK(device.Features().vs_expand && device.Features().hw_aa1);
				std::unique_ptr<GSTextureVK> rt = Filled(16, 16, 0xFF000000);

				// Sprites: two vertices each, the fixed expansion indices, vertex offset 0 and the
				// vertex start pushed.
				Geometry sprites;
				sprites.vertices = {Geometry::Vertex(1, 1, 0xFF0000FF), Geometry::Vertex(5, 4, 0xFF0000FF),
					Geometry::Vertex(8, 8, 0xFFFF0000), Geometry::Vertex(12, 10, 0xFFFF0000)};
				sprites.indices.assign(12, 0);
				GSHWDrawConfig config = Config(rt.get(), nullptr, sprites, GSVector4i(1, 1, 12, 10));
				config.vs.expand = static_cast<u8>(GSHWDrawConfig::VSExpand::Sprite);
				Record();
				device.RenderHW(config);
				const std::vector<const Cmd*> draws = All("draw_indexed");
				VK_CHECK(draws.size() == 1 && draws[0]->a == 12 && draws[0]->b == 0 && draws[0]->c == 0);
				VK_CHECK(device.GetVSPushConstants()[0] == device.GetVertexRange().start && device.GetVSPushConstants()[1] == 0);
				VK_CHECK(device.GetVertexRange().start % 2 == 0);
				const std::vector<u32> px = ReadBack(device, rt.get());
				VK_CHECK_EQ(px[1 * 16 + 1], 0xFF0000FFu);
				VK_CHECK_EQ(px[3 * 16 + 4], 0xFF0000FFu);
				VK_CHECK_EQ(px[4 * 16 + 5], 0xFF000000u);
				VK_CHECK_EQ(px[9 * 16 + 11], 0xFFFF0000u);
				VK_CHECK_EQ(px[10 * 16 + 12], 0xFF000000u);

				// AA1 triangles: unindexed, 13 vertices per index, vertex and index starts pushed.
				Geometry tri;
				tri.vertices = {
					Geometry::Vertex(2, 2, 0xFFFFFFFF), Geometry::Vertex(10, 2, 0xFFFFFFFF), Geometry::Vertex(2, 10, 0xFFFFFFFF)};
				tri.indices = {0, 1, 2, 2, 1, 0};
				GSHWDrawConfig aa1 = Config(rt.get(), nullptr, tri, GSVector4i(1, 1, 11, 11));
				aa1.vs.expand = static_cast<u8>(GSHWDrawConfig::VSExpand::TriangleAA1);
				Record();
				device.RenderHW(aa1);
				const std::vector<const Cmd*> plain = All("draw");
				VK_CHECK(plain.size() == 1 && plain[0]->a == 6 * 13);
				VK_CHECK(All("draw_indexed").empty());
				VK_CHECK(device.GetVSPushConstants()[1] == device.GetIndexRange().start);
				const std::vector<const Cmd*> pushes = All("push");
				VK_CHECK(!pushes.empty() && pushes.back()->handle == reinterpret_cast<u64>(device.GetTFXPipelineLayout()) &&
					pushes.back()->b == 16 && pushes.back()->c == device.GetVertexRange().start &&
					pushes.back()->d == device.GetIndexRange().start);
				rt.reset();
			});
		ExpectClean(out);
	}

	// Colour and depth read back by the shader (fbmask, the shader depth test).
	GSHWDrawConfig FeedbackConfig(GSTexture* rt, GSTexture* ds, const Geometry& g)
	{
		GSHWDrawConfig c = Config(rt, ds, g, GSVector4i(0, 0, 8, 8));
		c.ps.fbmask = 1;
		c.ps.ztst = 2;
		return c;
	}

	TEST_F(GSDeviceVKHWDrawTest, BarriersBetweenPrimitivesThatReadTheirTargets)
	{
		const ChildOutput out = vktest::OnDevice(kDebug, nullptr,
			[](GSDeviceVK& device)
			{
				VK_CHECK(device.Features().texture_barrier);
				std::unique_ptr<GSTextureVK> rt =
					Filled(8, 8, 0xFF000000, static_cast<TextureUsage>(UsageRenderTarget | UsageFeedback));
				std::unique_ptr<GSTextureVK> ds = Depth(device, 8, 8);
				device.ClearDepth(ds.get(), 0.0f);
				Geometry g;
				for (int i = 0; i < 6; i++)
					g.Rect(GSVector4i(i, 0, i + 1, 8), 0xFF102030);
				const std::vector<size_t> list = {2, 4, 6};
				const u32 expected_layout = device.UseFeedbackLoopLayout() ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT
																		   : VK_IMAGE_LAYOUT_GENERAL;
				const u32 expected_access =
					device.UseFeedbackLoopLayout() ? VK_ACCESS_SHADER_READ_BIT : VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;

				// Full barrier: before each draw-list entry, one barrier per target read back.
				GSHWDrawConfig full = FeedbackConfig(rt.get(), ds.get(), g);
				full.require_full_barrier = true;
				full.draw_list = &list;
				device.RenderHW(full);
				VK_CHECK_EQ(device.GetPipelineSelector().feedback_loop_flags, 5u);
				Record();
				const double barriers = Counter(GSPerfMon::Barriers);
				device.RenderHW(full);
				std::vector<const Cmd*> recorded = All("barrier");
				u32 images = 0;
				for (const Cmd* c : recorded)
				{
					images += c->a;
					VK_CHECK(c->b == expected_layout && c->c == expected_layout);
					VK_CHECK(c->d & VK_DEPENDENCY_BY_REGION_BIT);
				}
				VK_CHECK_EQ(images, 6u);
				VK_CHECK_EQ(Counter(GSPerfMon::Barriers) - barriers, 6.0);
				const std::vector<const Cmd*> draws = All("draw_indexed");
				VK_CHECK_EQ(draws.size(), 3u);
				if (draws.size() == 3)
				{
					const u32 start = device.GetIndexRange().start;
					VK_CHECK(draws[0]->a == 6 && draws[0]->b == start);
					VK_CHECK(draws[1]->a == 12 && draws[1]->b == start + 6);
					VK_CHECK(draws[2]->a == 18 && draws[2]->b == start + 18);
				}
				// Two barriers, colour then depth, before each entry's draw.
				std::string order;
				for (const Cmd& c : s_cmds)
				{
					if (c.name == "barrier")
						order += c.e == expected_access ? "b" : "?";
					else if (c.name == "draw_indexed")
						order += "d";
				}
				VK_CHECK(order == "bbdbbdbbd");

				// One barrier: once, before a single draw of everything.
				GSHWDrawConfig one = FeedbackConfig(rt.get(), ds.get(), g);
				one.require_one_barrier = true;
				Record();
				const double before_one = Counter(GSPerfMon::Barriers);
				device.RenderHW(one);
				recorded = All("barrier");
				VK_CHECK(recorded.size() == 2 && recorded[0]->a == 1 && recorded[1]->a == 1);
				VK_CHECK_EQ(Counter(GSPerfMon::Barriers) - before_one, 2.0);
				VK_CHECK(All("draw_indexed").size() == 1 && All("draw_indexed")[0]->a == 36);
				rt.reset();
				ds.reset();
			});
		ExpectClean(out);
	}

	// A draw inside an open pass takes the pass's feedback: the render-target flag whatever targets the
	// draw has, the depth flags with a depth target. A depth-only draw of the pass's size also takes
	// the pass's render target; one of another size has none.
	TEST_F(GSDeviceVKHWDrawTest, ADrawInsideAPassTakesThePassesFeedback)
	{
		const ChildOutput out = vktest::OnDevice(kDebug, nullptr,
			[](GSDeviceVK& device)
			{
				std::unique_ptr<GSTextureVK> rt =
					Filled(8, 8, 0xFF000000, static_cast<TextureUsage>(UsageRenderTarget | UsageFeedback));
				std::unique_ptr<GSTextureVK> ds = Depth(device, 8, 8);
				std::unique_ptr<GSTextureVK> other_ds = Depth(device, 16, 16);
				device.ClearDepth(ds.get(), 0.0f);
				device.ClearDepth(other_ds.get(), 0.0f);
				Geometry g;
				g.Rect(GSVector4i(0, 0, 4, 4), 0xFF102030);
				const struct
				{
					GSTextureVK* ds;
					u8 rt; // the selector's render-target bit
				} rows[] = {{ds.get(), 1}, {other_ds.get(), 0}};
				for (const auto& row : rows)
				{
					GSHWDrawConfig feedback = FeedbackConfig(rt.get(), ds.get(), g);
					feedback.require_one_barrier = true;
					device.RenderHW(feedback);
					VK_CHECK(device.InRenderPass());
					VK_CHECK_EQ(device.GetPipelineSelector().feedback_loop_flags, 5u);
					GSHWDrawConfig depth_only = Config(nullptr, row.ds, g, GSVector4i(0, 0, 4, 4));
					depth_only.ps.no_color = 1;
					depth_only.colormask.key = 0;
					device.RenderHW(depth_only);
					VK_CHECK_EQ(device.GetPipelineSelector().rt, row.rt);
					VK_CHECK_EQ(device.GetPipelineSelector().feedback_loop_flags, 5u);
				}
				device.EndRenderPass();
				rt.reset();
				ds.reset();
				other_ds.reset();
			});
		// The shared pixel function always declares its colour output; a pipeline without a colour
		// attachment draws it nowhere, which the layer reports as a warning. Nothing else may be reported.
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "Validation Error")) << out.output;
		std::istringstream lines(out.output);
		for (std::string line; std::getline(lines, line);)
			EXPECT_FALSE(vktest::Has(line, "Validation Warning") && !vktest::Has(line, "OutputNotConsumed")) << line;
	}
} // namespace

namespace
{
	// An 8 x 8 target whose left half has alpha bit 7 set and whose right half has not.
	std::unique_ptr<GSTextureVK> HalfAlpha(TextureUsage usage = UsageRenderTarget)
	{
		std::unique_ptr<GSTextureVK> t = Target(8, 8, GSTexture::Format::RGBA8, usage);
		std::vector<u32> pixels(64);
		for (int i = 0; i < 64; i++)
			pixels[i] = (i % 8) < 4 ? 0x80000000u : 0x00000000u;
		t->Update(GSVector4i(0, 0, 8, 8), pixels.data(), 8 * 4);
		return t;
	}

	// Two overlapping rectangles: the first leaves alpha 0x80, which fails DATM 0 afterwards.
	constexpr u32 kFirst = 0x80112233, kSecond = 0x00445566;

	TEST_F(GSDeviceVKHWDrawTest, DestinationAlphaByStencilAndByPrimitiveID)
	{
		struct Case
		{
			const char* name;
			DAM mode;
			bool one_barrier;
			// What a pixel of rows 0 to 5 holds afterwards (rows 6 and 7 stay as they were).
			u32 left, right;
			DAM after;
		};
		const Case cases[] = {
			// The stencil passes where bit 7 is clear; both rectangles draw there.
			{"stencil", DAM::Stencil, false, 0x80000000, kSecond, DAM::Stencil},
			// Without a barrier the stencil is prepared the same way; each pixel is then drawn once.
			{"stencil one", DAM::StencilOne, false, 0x80000000, kFirst, DAM::Stencil},
			// With one: every pixel of the draw area starts at 1 and is drawn once.
			{"stencil one with barrier", DAM::StencilOne, true, kFirst, kFirst, DAM::StencilOne},
			// The first primitive that fails the test closes the pixel for those after it.
			{"primitive id", DAM::PrimIDTracking, false, 0x80000000, kFirst, DAM::PrimIDTracking},
		};
		for (const Case& tc : cases)
		{
			SCOPED_TRACE(tc.name);
			const ChildOutput out = vktest::OnDevice(kDebug, nullptr,
				[&tc](GSDeviceVK& device)
				{
					VK_CHECK(
						device.Features().has_stencil && device.Features().texture_barrier && device.Features().primitive_id);
					std::unique_ptr<GSTextureVK> rt = HalfAlpha();
					std::unique_ptr<GSTextureVK> ds = Depth(device, 8, 8);
					device.ClearDepth(ds.get(), 0.0f);
					Geometry g;
					const GSVector4i area(0, 0, 8, 6);
					g.Rect(area, kFirst);
					g.Rect(area, kSecond);
					GSHWDrawConfig config = Config(rt.get(), tc.mode == DAM::PrimIDTracking ? nullptr : ds.get(), g, area);
					config.destination_alpha = tc.mode;
					config.datm = GSHWDrawConfig::SetDATM::DATM0;
					config.require_one_barrier = tc.one_barrier;
					if (tc.mode == DAM::PrimIDTracking)
					{
						config.ps.date = 1;
					}
					else
					{
						config.depth.date = 1;
						config.depth.date_one = tc.mode == DAM::StencilOne;
					}
					config.alpha_second_pass.ps = config.ps;
					Record();
					device.RenderHW(config);

					VK_CHECK_EQ(config.destination_alpha, tc.after);
					VK_CHECK(config.render_target == rt.get());
					bool setup_pass = false;
					for (const Cmd* c : All("begin"))
						setup_pass |= c->handle == reinterpret_cast<u64>(device.GetDATESetupRenderPass());
					VK_CHECK_EQ(setup_pass, tc.mode == DAM::Stencil || (tc.mode == DAM::StencilOne && !tc.one_barrier));
					const std::vector<const Cmd*> clears = All("clear");
					const bool stencil_cleared = clears.size() == 1 && clears[0]->handle == VK_IMAGE_ASPECT_STENCIL_BIT &&
						clears[0]->a == 0 && clears[0]->b == 0 && clears[0]->c == 8 && clears[0]->d == 6 && clears[0]->e == 1;
					VK_CHECK_EQ(stencil_cleared, tc.mode == DAM::StencilOne && tc.one_barrier);
					if (tc.mode == DAM::PrimIDTracking)
					{
						VK_CHECK_EQ(config.ps.date, 3u);
						VK_CHECK_EQ(config.alpha_second_pass.ps.date, 3u);
					}

					const std::vector<u32> px = ReadBack(device, rt.get());
					VK_CHECK(Pixels(px, 8,
						[&](int x, int y)
						{
							if (y >= 6)
								return x < 4 ? 0x80000000u : 0u;
							return x < 4 ? tc.left : tc.right;
						}));
					rt.reset();
					ds.reset();
				});
			ExpectClean(out);
		}
	}

	// Additive blending, which the colour-clip target lets run past 255.
	void AddBlend(GSHWDrawConfig& c)
	{
		c.blend.enable = 1;
		c.blend.src_factor = 14; // one
		c.blend.dst_factor = 14;
		c.blend.src_factor_alpha = 14;
		c.blend.dst_factor_alpha = 15; // zero
	}

	GSHWDrawConfig ColClipDraw(GSTexture* rt, Geometry& g, const GSVector4i& r, u32 rgba, ColClip mode, bool colclip_hw)
	{
		g.Rect(r, rgba);
		GSHWDrawConfig c = Config(rt, nullptr, g, r);
		AddBlend(c);
		c.colclip_mode = mode;
		c.ps.colclip_hw = colclip_hw;
		return c;
	}

	u32 Red(u32 value)
	{
		return 0xFF000000u | (value & 0xFF);
	}

	TEST_F(GSDeviceVKHWDrawTest, ColourClipTargetWrapsFromItsFirstDrawToItsResolve)
	{
		const ChildOutput out = vktest::OnDevice(kDebug, nullptr,
			[](GSDeviceVK& device)
			{
				// Convert and resolve in one draw: 200 + 100 wraps to 44; the same draw without colour clip stops at 255.
				{
					std::unique_ptr<GSTextureVK> rt = Filled(8, 8, Red(200));
					Geometry g1, g2;
					GSHWDrawConfig wrap =
						ColClipDraw(rt.get(), g1, GSVector4i(2, 2, 6, 6), Red(100), ColClip::ConvertAndResolve, true);
					device.RenderHW(wrap);
					VK_CHECK(device.ColclipTarget() == nullptr);
					VK_CHECK_EQ(wrap.colclip_mode, ColClip::NoModify);
					VK_CHECK(wrap.colclip_update_area.eq(GSVector4i(2, 2, 6, 6)));
					GSHWDrawConfig clamp = ColClipDraw(rt.get(), g2, GSVector4i(0, 0, 2, 2), Red(100), ColClip::NoModify, false);
					device.RenderHW(clamp);
					const std::vector<u32> px = ReadBack(device, rt.get());
					VK_CHECK(Pixels(px, 8,
						[](int x, int y) {
							return In(GSVector4i(2, 2, 6, 6), x, y) ? Red(44)
								: In(GSVector4i(0, 0, 2, 2), x, y)  ? Red(255)
																	: Red(200);
						}));
					rt.reset();
				}
				// Convert only, then resolve only: the target keeps its content until the resolve, which
				// brings back the union of both draw areas.
				{
					std::unique_ptr<GSTextureVK> rt = Filled(8, 8, Red(200));
					Geometry g1, g2;
					GSHWDrawConfig first =
						ColClipDraw(rt.get(), g1, GSVector4i(0, 0, 4, 4), Red(100), ColClip::ConvertOnly, true);
					device.RenderHW(first);
					VK_CHECK(device.ColclipTarget() != nullptr);
					VK_CHECK(Pixels(ReadBack(device, rt.get()), 8, [](int, int) { return Red(200); }));
					GSHWDrawConfig second =
						ColClipDraw(rt.get(), g2, GSVector4i(2, 2, 6, 6), Red(100), ColClip::ResolveOnly, false);
					second.colclip_update_area = first.colclip_update_area;
					device.RenderHW(second);
					VK_CHECK(device.ColclipTarget() == nullptr);
					VK_CHECK(second.colclip_update_area.eq(GSVector4i(0, 0, 6, 6)));
					VK_CHECK(Pixels(ReadBack(device, rt.get()), 8,
						[](int x, int y)
						{
							const int n = In(GSVector4i(0, 0, 4, 4), x, y) + In(GSVector4i(2, 2, 6, 6), x, y);
							return Red(200 + 100 * n);
						}));
					rt.reset();
				}
				// Early resolve: the earlier content goes back first, and this draw goes to the render
				// target itself (255 where it adds to 200, where the colour-clip target would wrap to 44).
				{
					std::unique_ptr<GSTextureVK> rt = Filled(8, 8, Red(200));
					Geometry g1, g2;
					GSHWDrawConfig first =
						ColClipDraw(rt.get(), g1, GSVector4i(0, 0, 4, 4), Red(100), ColClip::ConvertOnly, true);
					device.RenderHW(first);
					GSHWDrawConfig early =
						ColClipDraw(rt.get(), g2, GSVector4i(2, 2, 6, 6), Red(100), ColClip::EarlyResolve, false);
					early.colclip_update_area = first.colclip_update_area;
					device.RenderHW(early);
					VK_CHECK(device.ColclipTarget() == nullptr);
					VK_CHECK_EQ(device.GetPipelineSelector().ps.colclip_hw, 0u);
					VK_CHECK(Pixels(ReadBack(device, rt.get()), 8,
						[](int x, int y)
						{
							const bool a = In(GSVector4i(0, 0, 4, 4), x, y), b = In(GSVector4i(2, 2, 6, 6), x, y);
							return a && b ? Red(144) : a ? Red(44) : b ? Red(255) : Red(200);
						}));
					rt.reset();
				}
			});
		ExpectClean(out);
	}

	TEST_F(GSDeviceVKHWDrawTest, AClearedTargetClearsItsColourClipTargetIn16BitBytes)
	{
		const ChildOutput out = vktest::OnDevice(kDebug, nullptr,
			[](GSDeviceVK& device)
			{
				std::unique_ptr<GSTextureVK> rt = Target(8, 8);
				device.ClearRenderTarget(rt.get(), 0xFF0000FF);
				Geometry g;
				const GSVector4i area(2, 2, 6, 6);
				GSHWDrawConfig config = ColClipDraw(rt.get(), g, area, Red(16), ColClip::ConvertAndResolve, true);
				Record();
				device.RenderHW(config);
				const std::vector<const Cmd*> begins = All("begin");
				VK_CHECK_EQ(begins.size(), 2u);
				if (begins.size() == 2)
				{
					// The draw's pass clears the colour-clip target over the draw area: red byte 255 is 255 / 65535.
					VK_CHECK(begins[0]->a == 1 && std::abs(begins[0]->f[0] - 1.0f / 257.0f) < 1e-7f && begins[0]->f[1] == 0.0f &&
						begins[0]->f[2] == 0.0f && begins[0]->f[3] == 1.0f);
					VK_CHECK(begins[0]->b == 2 && begins[0]->c == 2 && begins[0]->d == 4 && begins[0]->e == 4);
					// The resolve clears the render target itself to its own colour.
					VK_CHECK(begins[1]->a == 1 && begins[1]->f[0] == 1.0f && begins[1]->f[3] == 1.0f && begins[1]->d == 8 &&
						begins[1]->e == 8);
				}
				// 255 + 16 wraps to 15 inside; the rest keeps the clear colour.
				VK_CHECK(
					Pixels(ReadBack(device, rt.get()), 8, [&](int x, int y) { return In(area, x, y) ? Red(15) : Red(255); }));
				rt.reset();
			});
		ExpectClean(out);
	}

	TEST_F(GSDeviceVKHWDrawTest, PrimitiveIDsOfAColourClipDrawComeFromTheColourClipTarget)
	{
		const ChildOutput out = vktest::OnDevice(kDebug, nullptr,
			[](GSDeviceVK& device)
			{
				std::unique_ptr<GSTextureVK> rt = Filled(8, 8, 0x00000000);
				Geometry g1, g2;
				// The left half gets alpha 0x80 in the colour-clip target only.
				g1.Rect(GSVector4i(0, 0, 4, 8), 0x80204060);
				GSHWDrawConfig first = Config(rt.get(), nullptr, g1, GSVector4i(0, 0, 4, 8));
				first.colclip_mode = ColClip::ConvertOnly;
				first.ps.colclip_hw = 1;
				device.RenderHW(first);
				VK_CHECK(device.ColclipTarget() != nullptr);

				g2.Rect(GSVector4i(0, 0, 8, 8), 0x00A0A0A0);
				GSHWDrawConfig second = Config(rt.get(), nullptr, g2, GSVector4i(0, 0, 8, 8));
				second.destination_alpha = DAM::PrimIDTracking;
				second.datm = GSHWDrawConfig::SetDATM::DATM0;
				second.ps.date = 1;
				second.colclip_mode = ColClip::ResolveOnly;
				second.colclip_update_area = first.colclip_update_area;
				device.RenderHW(second);
				VK_CHECK(second.render_target == rt.get());
				VK_CHECK_EQ(second.ps.date, 3u);
				VK_CHECK(device.ColclipTarget() == nullptr);
				// Read from the render target, whose alpha is 0 everywhere, the marks would let the second
				// draw cover all of it.
				VK_CHECK(Pixels(ReadBack(device, rt.get()), 8, [](int x, int) { return x < 4 ? 0x80204060u : 0x00A0A0A0u; }));
				rt.reset();
			});
		ExpectClean(out);
	}
} // namespace

namespace
{
	std::vector<u32> Pattern(int w, int h)
	{
		std::vector<u32> p(static_cast<size_t>(w) * h);
		for (int y = 0; y < h; y++)
			for (int x = 0; x < w; x++)
				p[y * w + x] = 0xFF000000u | static_cast<u32>((x * 29 + y * 7) & 0xFF) | (static_cast<u32>((y * 31) & 0xFF) << 8);
		return p;
	}

	const auto kNoBarriers = []
	{
		GSConfig.UseDebugDevice = true;
		GSConfig.DisableFramebufferFetch = true;
		GSConfig.OverrideTextureBarriers = 0;
	};

	TEST_F(GSDeviceVKHWDrawTest, WithoutTextureBarriersADrawReadsACopyOfItsTarget)
	{
		struct Case
		{
			const char* name;
			GSVector4i draw, sample;
			GSHWDrawConfig::TextureHazard hazard;
			std::vector<GSVector4i> copies;
		};
		using Hazard = GSHWDrawConfig::TextureHazard;
		const Case cases[] = {
			// The union covers exactly both: the union.
			{"tie", GSVector4i(8, 0, 16, 8), GSVector4i(0, 0, 8, 8), Hazard::RT, {GSVector4i(0, 0, 16, 8)}},
			{"overlapping", GSVector4i(0, 0, 6, 6), GSVector4i(2, 2, 8, 8), Hazard::RT, {GSVector4i(0, 0, 8, 8)}},
			// Far apart: each area alone, widened to whole 4-pixel blocks.
			{"apart", GSVector4i(0, 0, 2, 2), GSVector4i(12, 12, 14, 14), Hazard::RT,
				{GSVector4i(0, 0, 4, 4), GSVector4i(12, 12, 16, 16)}},
			// A draw that reads its target through a barrier it cannot have: the draw area.
			{"barrier", GSVector4i(4, 4, 12, 10), GSVector4i(0, 0, 16, 16), Hazard::NONE, {GSVector4i(4, 4, 12, 10)}},
		};
		for (const Case& tc : cases)
		{
			SCOPED_TRACE(tc.name);
			const ChildOutput out = vktest::OnDevice(kNoBarriers, nullptr,
				[&tc](GSDeviceVK& device)
				{
					VK_CHECK(!device.Features().texture_barrier);
					std::unique_ptr<GSTextureVK> rt = Target(16, 16);
					const std::vector<u32> pattern = Pattern(16, 16);
					rt->Update(GSVector4i(0, 0, 16, 16), pattern.data(), 16 * 4);

					// Rectangle at the draw area, textured from the sample area of the same target.
					Geometry g;
					g.Rect(tc.draw, 0xFFFFFFFF);
					for (int k = 0; k < 4; k++)
					{
						g.vertices[k].UV.U = static_cast<u16>(((k & 1) ? tc.sample.right : tc.sample.left) * 16);
						g.vertices[k].UV.V = static_cast<u16>(((k & 2) ? tc.sample.bottom : tc.sample.top) * 16);
					}
					GSHWDrawConfig config = Config(rt.get(), nullptr, g, tc.draw);
					config.samplearea = tc.sample;
					config.tex_hazard = tc.hazard;
					if (tc.hazard == Hazard::RT)
					{
						config.texture = rt.get();
						config.vs.tme = 1;
						config.vs.fst = 1;
						config.ps.fst = 1;
						config.ps.tfx = 1;
						config.ps.tcc = 1;
						config.cb_vs.texture_scale = GSVector2(1.0f / (16.0f * 16.0f), 1.0f / (16.0f * 16.0f));
						// The bound texture is the GS texture itself, as the renderer gives it.
						config.cb_ps.STScale = GSVector2(1.0f, 1.0f);
					}
					else
					{
						config.require_one_barrier = true;
						config.ps.fbmask = 1;
					}
					Record();
					device.RenderHW(config);
					const std::vector<const Cmd*> copies = All("copy");
					VK_CHECK_EQ(copies.size(), tc.copies.size());
					for (size_t i = 0; i < std::min(copies.size(), tc.copies.size()); i++)
					{
						const GSVector4i& r = tc.copies[i];
						VK_CHECK(copies[i]->a == static_cast<u32>(r.left) && copies[i]->b == static_cast<u32>(r.top) &&
							copies[i]->c == static_cast<u32>(r.width()) && copies[i]->d == static_cast<u32>(r.height()));
					}
					VK_CHECK_EQ(All("draw_indexed").size(), 1u);
					// The copy is what the shader reads: as the texture, or as the target read back.
					GSTextureVK* const read = device.GetTFXTexture(tc.hazard == Hazard::RT ? 0 : 2);
					VK_CHECK(read != rt.get() && read != device.GetNullTexture());
					if (tc.hazard == Hazard::RT && tc.name == std::string("tie"))
					{
						const std::vector<u32> px = ReadBack(device, rt.get());
						VK_CHECK(Pixels(px, 16,
							[&](int x, int y) { return In(tc.draw, x, y) ? pattern[y * 16 + x - 8] : pattern[y * 16 + x]; }));
					}
					rt.reset();
				});
			ExpectClean(out);
		}
	}

	TEST_F(GSDeviceVKHWDrawTest, AllocationFailuresEndOrDegradeTheDrawWithAWarning)
	{
		struct Case
		{
			const char* name;
			VkFormat failing;
			const char* warning;
			bool draws;
		};
		const Case cases[] = {
			{"primitive-id image", VK_FORMAT_R32_SFLOAT, "VK: Failed to allocate DATE image, aborting draw.", false},
			{"colour-clip target", VK_FORMAT_R16G16B16A16_UNORM, "VK: Failed to allocate ColorClip render target, aborting draw.",
				false},
			{"target copy", VK_FORMAT_R8G8B8A8_UNORM, "VK: Failed to allocate temp texture for RT copy.", true},
		};
		for (const Case& tc : cases)
		{
			SCOPED_TRACE(tc.name);
			const bool copy = tc.failing == VK_FORMAT_R8G8B8A8_UNORM;
			const ChildOutput out = vktest::OnDevice(copy ? +kNoBarriers : +kDebug, nullptr,
				[&tc, copy](GSDeviceVK& device)
				{
					std::unique_ptr<GSTextureVK> rt = Filled(8, 8, 0xFF000000);
					Geometry g;
					g.Rect(GSVector4i(0, 0, 8, 8), 0xFFFFFFFF);
					GSHWDrawConfig config = Config(rt.get(), nullptr, g, GSVector4i(0, 0, 8, 8));
					if (tc.failing == VK_FORMAT_R32_SFLOAT)
					{
						config.destination_alpha = DAM::PrimIDTracking;
						config.ps.date = 1;
					}
					else if (!copy)
					{
						config.ps.colclip_hw = 1;
						config.colclip_mode = ColClip::ConvertAndResolve;
					}
					else
					{
						config.require_one_barrier = true;
						config.ps.fbmask = 1;
					}
					Record();
					s_failing_format = tc.failing;
					device.RenderHW(config);
					s_failing_format = VK_FORMAT_UNDEFINED;
					VK_CHECK_EQ(All("draw_indexed").size(), tc.draws ? 1u : 0u);
					VK_CHECK(device.ColclipTarget() == nullptr);
					if (copy)
						VK_CHECK(device.GetTFXTexture(2) == device.GetNullTexture());
					const std::vector<u32> px = ReadBack(device, rt.get());
					VK_CHECK(Pixels(px, 8, [&](int, int) { return tc.draws ? 0xFFFFFFFFu : 0xFF000000u; }));
					rt.reset();
				});
			ExpectClean(out);
			EXPECT_TRUE(vktest::Has(out.output, tc.warning)) << out.output;
			// The pool was purged and the work so far submitted before the second try.
			EXPECT_TRUE(vktest::Has(out.output, "VK: Executing command buffer due to 'Couldn't allocate texture.'"))
				<< out.output;
		}
	}

	TEST_F(GSDeviceVKHWDrawTest, RasterOrderViewsTakeTheirTargetsAsStorageImages)
	{
		// No GPU here has fragment-shader interlock: the draws are shown by what they record.
		const ChildOutput out = vktest::OnDevice(
			[]
			{
				kDebug();
				GSConfig.HWROVBarriersVK = true;
			},
			nullptr,
			[](GSDeviceVK& device)
			{
				VK_CHECK(!device.Features().raster_order_views);
				const TextureUsage storage = static_cast<TextureUsage>(UsageRenderTarget | UsageShaderWrite);
				std::unique_ptr<GSTextureVK> rt = Filled(8, 8, 0xFF000000);
				for (const u32 mode : {2u, 1u})
				{
					std::unique_ptr<GSTextureVK> depth = Target(8, 8, GSTexture::Format::R32F, storage);
					device.InvalidateRenderTarget(depth.get());
					Geometry g;
					g.Rect(GSVector4i(0, 0, 8, 8), 0xFFFFFFFF);
					GSHWDrawConfig config = Config(rt.get(), depth.get(), g, GSVector4i(0, 0, 8, 8));
					config.ps.rov_depth = mode;
					config.depth.ztst = 3;
					config.depth.zwe = 1;
					Record();
					const double rov_draws = Counter(GSPerfMon::DrawCallsROV);
					device.RenderHW(config);
					VK_CHECK(device.GetTFXTexture(6) == depth.get());
					VK_CHECK(device.GetTFXTexture(4) == device.GetNullTexture());
					VK_CHECK(depth->GetLayout() == GSTextureVK::Layout::FragmentReadWrite);
					// Read-only: the test always passes, nothing is written, the target keeps its state.
					VK_CHECK_EQ(depth->GetState(), mode == 2 ? GSTexture::StateInvalidated : GSTexture::StateDirty);
					VK_CHECK_EQ(device.GetPipelineSelector().dss.key, 1u);
					VK_CHECK_EQ(device.GetPipelineSelector().ds, 0u);
					VK_CHECK_EQ(Counter(GSPerfMon::DrawCallsROV) - rov_draws, 1.0);
					// The pass with the colour alone, after a barrier on the storage image that makes
					// earlier draws' writes visible.
					std::string order;
					for (const Cmd& c : s_cmds)
					{
						if (c.name == "barrier" && c.b == VK_IMAGE_LAYOUT_GENERAL && c.c == VK_IMAGE_LAYOUT_GENERAL)
							order += "r";
						else if (c.name == "begin" || c.name == "draw_indexed")
							order += c.name[0];
					}
					VK_CHECK(order.find("rbd") != std::string::npos);
					depth.reset();
				}

				// A colour view: the render target leaves the pass's attachments and the read-back slot.
				std::unique_ptr<GSTextureVK> colour = Filled(8, 8, 0xFF000000, storage);
				Geometry g;
				g.Rect(GSVector4i(0, 0, 8, 8), 0xFFFFFFFF);
				GSHWDrawConfig config = Config(colour.get(), nullptr, g, GSVector4i(0, 0, 8, 8));
				config.ps.rov_color = 1;
				device.RenderHW(config);
				VK_CHECK(device.GetTFXTexture(5) == colour.get());
				VK_CHECK(device.GetTFXTexture(2) == device.GetNullTexture());
				VK_CHECK(device.GetCurrentRenderTarget() == nullptr);
				VK_CHECK_EQ(device.GetPipelineSelector().rt, 0u);
				VK_CHECK_EQ(device.GetPipelineSelector().cms.key, 0xFu);
				VK_CHECK(colour->GetState() == GSTexture::StateDirty);
				device.ExecuteCommandBuffer(true);
				rt.reset();
				colour.reset();
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		// The pixel function has no interlocked path on this machine, so under a colour view it still
		// writes the colour output that no attachment takes; the layer's warning for that is the only
		// message allowed.
		std::string rest = out.output;
		for (size_t at; (at = rest.find("Shader-OutputNotConsumed")) != std::string::npos;)
		{
			const size_t line = rest.rfind('\n', at);
			const size_t end = rest.find('\n', at);
			rest.erase(line == std::string::npos ? 0 : line, end == std::string::npos ? std::string::npos : end - line);
		}
		EXPECT_FALSE(vktest::ValidationComplained(rest)) << out.output;
	}
} // namespace

namespace
{
	TEST_F(GSDeviceVKHWDrawTest, TheTwoExtraPassesDrawThePrimitivesAgain)
	{
		const ChildOutput out = vktest::OnDevice(kDebug, nullptr,
			[](GSDeviceVK& device)
			{
				// Blend multi-pass: the colour again, blended by its own state and constant (0x40 / 128 = half).
				{
					std::unique_ptr<GSTextureVK> rt = Filled(8, 8, 0xFF000000);
					Geometry g;
					g.Rect(GSVector4i(0, 0, 8, 8), 0xFF303030);
					GSHWDrawConfig config = Config(rt.get(), nullptr, g, GSVector4i(0, 0, 8, 8));
					GSHWDrawConfig::BlendState& b = config.blend_multi_pass.blend;
					b.enable = 1;
					b.constant_enable = 1;
					b.constant = 0x40;
					b.src_factor = 12; // constant colour
					b.dst_factor = 14; // one
					b.src_factor_alpha = 14;
					b.dst_factor_alpha = 15;
					config.blend_multi_pass.enable = 1;
					Record();
					device.RenderHW(config);
					const std::vector<const Cmd*> draws = All("draw_indexed");
					const std::vector<const Cmd*> binds = All("bind");
					VK_CHECK(draws.size() == 2 && binds.size() >= 2 &&
						binds[binds.size() - 1]->handle != binds[binds.size() - 2]->handle);
					VK_CHECK(device.GetPipelineSelector().bs.key == b.key);
					VK_CHECK(Pixels(ReadBack(device, rt.get()), 8, [](int, int) { return 0xFF484848u; }));
					rt.reset();
				}
				// Alpha second pass: its own selector, mask and alpha reference; red from the first pass,
				// green from the second.
				{
					std::unique_ptr<GSTextureVK> rt = Filled(8, 8, 0xFF000000);
					Geometry g;
					g.Rect(GSVector4i(0, 0, 8, 8), 0xFF302010);
					GSHWDrawConfig config = Config(rt.get(), nullptr, g, GSVector4i(0, 0, 8, 8));
					config.colormask.key = 0x1;
					config.alpha_second_pass.enable = 1;
					config.alpha_second_pass.ps = config.ps;
					config.alpha_second_pass.colormask.key = 0x2;
					config.alpha_second_pass.depth = config.depth;
					config.alpha_second_pass.ps_aref = 300.0f;
					Record();
					device.RenderHW(config);
					VK_CHECK_EQ(config.cb_ps.FogColor_AREF.w, 300.0f);
					VK_CHECK_EQ(All("draw_indexed").size(), 2u);
					VK_CHECK_EQ(device.GetPipelineSelector().cms.key, 0x2u);
					VK_CHECK(Pixels(ReadBack(device, rt.get()), 8, [](int, int) { return 0xFF002010u; }));
					rt.reset();
				}
			});
		ExpectClean(out);
	}
} // namespace
