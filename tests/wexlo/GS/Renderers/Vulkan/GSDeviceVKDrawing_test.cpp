// The Vulkan device's draw state and utility drawing on the machine's Vulkan driver (skipped without
// one): the commands recorded through the loader's pointers, and pixels read back against what the
// operation computes on the CPU.
#include "vk_device_kit.h"

#include "wexlo/GS/GSPCRTCRegs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
	using quorel::testing::ChildOutput;

	class GSDeviceVKDrawingTest : public ::testing::Test
	{
	protected:
		// GTEST_SKIP in SetUp keeps the test body from running, so the bodies below can take for
		// granted that a device can be made.
		void SetUp() override
		{
			if (!vktest::HaveVulkanDevice())
				GTEST_SKIP() << "no Vulkan device on this machine (the device needs a Vulkan 1.1 driver with push descriptors)";
		}
	};

	// One recorded command: its name and what the checks read of it.
	struct Cmd
	{
		// The meaning of handle, a to d and f depends on the command; each Rec function below
		// decides what it stores. Members left out of the braces keep their zero defaults, so a
		// check on a field its hook does not fill compares against 0.
		std::string name;
		u64 handle = 0;
		u32 a = 0, b = 0, c = 0, d = 0;
		float f = 0.0f;
	};
	// Shared by the hooks and the checks. Commands are appended in call order, which lets a test
	// reason about what came before or after a submission.
	std::vector<Cmd> s_cmds;

	// The real entry points, saved by Record() and called by the hooks so that the driver still
	// does the work. They are null until Record() has run once.
	PFN_vkCmdBeginRenderPass s_begin;
	PFN_vkCmdEndRenderPass s_end;
	PFN_vkCmdClearAttachments s_clear;
	PFN_vkCmdPipelineBarrier s_barrier;
	PFN_vkCmdCopyImage s_copy;
	PFN_vkCmdDraw s_draw;
	PFN_vkCmdDrawIndexed s_draw_indexed;
	PFN_vkCmdBindPipeline s_bind;
	PFN_vkCmdSetBlendConstants s_blend;
	PFN_vkCmdDispatch s_dispatch;
	PFN_vkQueueSubmit s_submit;

	VKAPI_ATTR void VKAPI_CALL RecBegin(VkCommandBuffer cb, const VkRenderPassBeginInfo* info, VkSubpassContents c)
	{
		// Stores the render pass in handle, the clear value count in a, the area's x offset in b,
		// and its width and height in c and d. The clear value count tells a clearing pass (1)
		// from a loading one (0).
		s_cmds.push_back(
			{"begin", reinterpret_cast<u64>(info->renderPass), info->clearValueCount, static_cast<u32>(info->renderArea.offset.x),
				static_cast<u32>(info->renderArea.extent.width), static_cast<u32>(info->renderArea.extent.height)});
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
		// Keeps the attachment count in a, the first rectangle's x, y and width in b, c and d, and
		// the red component of the first clear colour in f. It reads element 0 of both arrays
		// unconditionally, which relies on Vulkan's rule that neither count is zero.
		s_cmds.push_back({"clear", 0, n, static_cast<u32>(r[0].rect.offset.x), static_cast<u32>(r[0].rect.offset.y),
			r[0].rect.extent.width, a[0].clearValue.color.float32[0]});
		s_clear(cb, n, a, rn, r);
	}
	VKAPI_ATTR void VKAPI_CALL RecBarrier(VkCommandBuffer cb, VkPipelineStageFlags s, VkPipelineStageFlags d, VkDependencyFlags f,
		uint32_t mn, const VkMemoryBarrier* m, uint32_t bn, const VkBufferMemoryBarrier* b, uint32_t in,
		const VkImageMemoryBarrier* i)
	{
		// Counts image barriers alone in a, and takes the old and new layout of the first one. A
		// barrier call with just memory or buffer barriers has no image array to read, hence the
		// tests on in.
		s_cmds.push_back(
			{"barrier", 0, in, in ? static_cast<u32>(i[0].oldLayout) : 0u, in ? static_cast<u32>(i[0].newLayout) : 0u});
		s_barrier(cb, s, d, f, mn, m, bn, b, in, i);
	}
	VKAPI_ATTR void VKAPI_CALL RecCopy(
		VkCommandBuffer cb, VkImage s, VkImageLayout sl, VkImage d, VkImageLayout dl, uint32_t n, const VkImageCopy* r)
	{
		// Source layout in a, destination layout in b; the copy within one texture is checked
		// through these two.
		s_cmds.push_back({"copy", 0, static_cast<u32>(sl), static_cast<u32>(dl)});
		s_copy(cb, s, sl, d, dl, n, r);
	}
	VKAPI_ATTR void VKAPI_CALL RecDraw(VkCommandBuffer cb, uint32_t v, uint32_t i, uint32_t fv, uint32_t fi)
	{
		s_cmds.push_back({"draw", 0, v});
		s_draw(cb, v, i, fv, fi);
	}
	VKAPI_ATTR void VKAPI_CALL RecDrawIndexed(VkCommandBuffer cb, uint32_t n, uint32_t i, uint32_t fi, int32_t vo, uint32_t fin)
	{
		s_cmds.push_back({"draw_indexed", 0, n});
		s_draw_indexed(cb, n, i, fi, vo, fin);
	}
	VKAPI_ATTR void VKAPI_CALL RecBind(VkCommandBuffer cb, VkPipelineBindPoint bp, VkPipeline p)
	{
		s_cmds.push_back({"bind", reinterpret_cast<u64>(p)});
		s_bind(cb, bp, p);
	}
	VKAPI_ATTR void VKAPI_CALL RecBlend(VkCommandBuffer cb, const float c[4])
	{
		// The five zeros fill handle and a to d, so that the first blend constant lands in f.
		s_cmds.push_back({"blend_constants", 0, 0, 0, 0, 0, c[0]});
		s_blend(cb, c);
	}
	VKAPI_ATTR void VKAPI_CALL RecDispatch(VkCommandBuffer cb, uint32_t x, uint32_t y, uint32_t z)
	{
		s_cmds.push_back({"dispatch", 0, x, y, z});
		s_dispatch(cb, x, y, z);
	}
	VKAPI_ATTR VkResult VKAPI_CALL RecSubmit(VkQueue q, uint32_t n, const VkSubmitInfo* s, VkFence f)
	{
		// Recorded before the real call like the other commands, while the driver's result goes
		// back to the caller unchanged.
		s_cmds.push_back({"submit"});
		return s_submit(q, n, s, f);
	}

	// Starts a fresh recording. The first call swaps the global Vulkan function pointers for the
	// hooks, so it has to run after the device has loaded them; later calls just empty the list.
	// Nothing here puts the pointers back, so recording continues until the process ends.
	void Record()
	{
		s_cmds.clear();
		// Without this return a second call would save RecBegin as the "real" function, and the
		// hook would then call itself without end.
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
		s_blend = vkCmdSetBlendConstants;
		vkCmdSetBlendConstants = RecBlend;
		s_dispatch = vkCmdDispatch;
		vkCmdDispatch = RecDispatch;
		s_submit = vkQueueSubmit;
		vkQueueSubmit = RecSubmit;
	}

	// Adds the comparison's bool, 1 for a match and 0 otherwise.
	size_t CountOf(const char* name)
	{
		size_t n = 0;
		for (const Cmd& c : s_cmds)
			n += c.name == name;
		return n;
	}

	// Gives the earliest match since the list was last emptied, or null. The pointer goes into
	// s_cmds, so it must be used before another command is recorded or the list is cleared, as
	// either can invalidate it.
	const Cmd* First(const char* name)
	{
		for (const Cmd& c : s_cmds)
		{
			if (c.name == name)
				return &c;
		}
		return nullptr;
	}

	// Turns a handle into the form Cmd::handle stores, so that recorded and expected objects can
	// be compared directly.
	u64 H(VkRenderPass rp)
	{
		return reinterpret_cast<u64>(rp);
	}
	u64 H(VkPipeline p)
	{
		return reinterpret_cast<u64>(p);
	}

	std::unique_ptr<GSTextureVK> Target(int w, int h, GSTexture::Format f = GSTexture::Format::RGBA8)
	{
		return GSTextureVK::Create(UsageRenderTarget, f, w, h, 1);
	}

	// A texture filled with `pixels` (RGBA8, w x h).
	std::unique_ptr<GSTextureVK> Source(int w, int h, const std::vector<u32>& pixels)
	{
		std::unique_ptr<GSTextureVK> t = GSTextureVK::Create(UsageRenderTarget, GSTexture::Format::RGBA8, w, h, 1);
		// The pitch of w * 4 bytes means tightly packed rows, so pixels must hold at least w * h
		// values.
		t->Update(GSVector4i(0, 0, w, h), pixels.data(), w * 4);
		return t;
	}

	// Returns the whole texture as tightly packed 32-bit pixels, indexed y * w + x. It moves four
	// bytes a pixel, so it does not suit R8 targets; the palette test reads its R8 target with a
	// download texture of its own.
	std::vector<u32> ReadBack(GSDeviceVK& device, GSTexture* tex)
	{
		const int w = tex->GetWidth(), h = tex->GetHeight();
		std::unique_ptr<GSDownloadTexture> dl = device.CreateDownloadTexture(w, h, tex->GetFormat());
		std::vector<u32> out(static_cast<size_t>(w) * h);
		// On failure the caller still gets w * h zeros, so indexing stays in range and the pixel
		// comparison is what reports the problem.
		if (!dl)
			return out;
		dl->CopyFromTexture(GSVector4i(0, 0, w, h), tex, GSVector4i(0, 0, w, h), 0, true);
		dl->Flush();
		dl->Map(GSVector4i(0, 0, w, h));
		// Copied row by row because the mapped pitch can be larger than w * 4 bytes.
		for (int y = 0; y < h; y++)
			std::memcpy(&out[static_cast<size_t>(y) * w], dl->GetMapPointer() + y * dl->GetMapPitch(), w * 4);
		return out;
	}

	// A repeatable image whose neighbouring texels differ, so a shift by one texel or a swapped
	// axis shows up. Texel (1, 0) has red 37, green 5, blue 9 and alpha 0x81, which packs to
	// 0x81090525. Alpha varies by column so that it is tested along with the colour.
	std::vector<u32> Pattern(int w, int h)
	{
		std::vector<u32> p(static_cast<size_t>(w) * h);
		for (int y = 0; y < h; y++)
			for (int x = 0; x < w; x++)
				p[y * w + x] = static_cast<u32>((x * 37 + y * 11) & 0xFF) | (static_cast<u32>((x * 5 + y * 71) & 0xFF) << 8) |
					(static_cast<u32>((x ^ y) * 9 & 0xFF) << 16) | (static_cast<u32>(0x80 + x) & 0xFF) << 24;
		return p;
	}

	// Compares byte by byte, since plain subtraction would mix channels: 0x0100 and 0x00FF are 1
	// apart as integers, but their low channels differ by 255.
	int MaxChannelDifference(u32 a, u32 b)
	{
		int d = 0;
		for (int i = 0; i < 4; i++)
			d = std::max(d, std::abs(static_cast<int>((a >> (8 * i)) & 0xFF) - static_cast<int>((b >> (8 * i)) & 0xFF)));
		return d;
	}

	// Binding the target that is already bound must not disturb an open pass. A clear that is
	// pending on it is either recorded inside the pass or, for vendor 0x10DE, left pending while
	// the pass is ended.
	TEST_F(GSDeviceVKDrawingTest, TargetsInsideAnOpenPass)
	{
		for (const bool nvidia : {false, true})
		{
			SCOPED_TRACE(nvidia ? "0x10DE" : "other vendor");
			const ChildOutput out = vktest::OnDevice([] { GSConfig.UseDebugDevice = true; }, nullptr,
				[nvidia](GSDeviceVK& device)
				{
					if (nvidia)
						device.OverrideVendorIDForTest(0x10DE);
					std::unique_ptr<GSTextureVK> rt = Target(16, 8);
					const GSVector4i whole(0, 0, 16, 8);
					device.OMSetRenderTargets(rt.get(), nullptr, whole);
					// The pass is opened before Record(), so any begin, end or barrier found later
					// comes from the calls under test.
					device.BeginRenderPass(device.GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD), whole);
					Record();
					// The same targets again: nothing.
					device.OMSetRenderTargets(rt.get(), nullptr, whole);
					VK_CHECK(s_cmds.empty());
					VK_CHECK(device.InRenderPass());

					// A clear pending on the attached target.
					device.ClearRenderTarget(rt.get(), 0x40302010);
					device.OMSetRenderTargets(rt.get(), nullptr, whole);
					if (!nvidia)
					{
						VK_CHECK_EQ(CountOf("clear"), 1u);
						VK_CHECK(device.InRenderPass() && CountOf("end") == 0);
						const Cmd* c = First("clear");
						// One attachment, origin (0, 0), width 16. Red sits in the lowest byte of
						// the colour, so 0x40302010 gives 0x10 / 255, about 0.063.
						VK_CHECK(
							c && c->a == 1 && c->b == 0 && c->c == 0 && c->d == 16 && std::abs(c->f - 0x10 / 255.0f) < 1e-6f);
						// The clear has been carried out, so the state has to leave StateCleared;
						// otherwise a later pass would clear the target a second time.
						VK_CHECK(rt->GetState() == GSTexture::StateDirty);
					}
					else
					{
						VK_CHECK_EQ(CountOf("clear"), 0u);
						VK_CHECK_EQ(CountOf("end"), 1u);
						VK_CHECK(!device.InRenderPass());
						VK_CHECK(CountOf("barrier") >= 1);
						// The clear is still pending for the next pass's load operation.
						VK_CHECK(rt->GetState() == GSTexture::StateCleared);
					}
					rt.reset();
				});
			// The callback's outcome comes back as an exit code and the text it printed. Tests
			// that also look for validation messages are the ones that turn on UseDebugDevice
			// before the device is made.
			EXPECT_EQ(out.exitCode, 0) << out.output;
			EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
			EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
		}
	}

	// Runs the same shortage twice: ApplyTFXState(true) has to fail without submitting, while
	// ApplyTFXState(false) has to submit, retry and carry the bound state over to the new command
	// buffer.
	TEST_F(GSDeviceVKDrawingTest, UniformSpaceRunsOutOnceThenFails)
	{
		const ChildOutput out = vktest::OnDevice(nullptr, nullptr,
			[](GSDeviceVK& device)
			{
				GSHWDrawConfig::PSConstantBuffer cb;
				// Fill the pixel uniform stream within one command buffer.
				bool failed = false;
				Record();
				// The bound stops the loop if the stream never fills up, in which case the check
				// on failed reports it.
				for (int i = 0; i < 200000 && !failed; i++)
				{
					// A new value each round makes the constants differ from the previous ones, so
					// each round has something new to upload. Integers of this size convert to
					// float exactly.
					cb.WH.x = static_cast<float>(i);
					device.SetPSConstantBuffer(cb);
					failed = !device.ApplyTFXState(true);
				}
				VK_CHECK(failed);
				VK_CHECK_EQ(CountOf("submit"), 0u);
				// Splits the output in two, so that the parent side can tell which of the two
				// calls printed which message.
				std::fprintf(stderr, "MARK without\n");
				// Without the flag: one submission, then the retry finds room in the next frame resource and
				// binds the pipeline chosen before it again on the new command buffer.
				const VkPipeline pipeline = device.GetConvertPipelines()[0];
				device.SetPipeline(pipeline);
				std::unique_ptr<GSTextureVK> tex = Source(4, 4, Pattern(4, 4));
				device.PSSetShaderResource(0, tex.get(), true);
				device.SetUtilityTexture(tex.get(), device.GetPointSampler());
				// The loop used values from 0 upwards, so -1 is sure to differ from the last
				// constants and to need space in the full stream.
				cb.WH.x = -1.0f;
				device.SetPSConstantBuffer(cb);
				// Empties the list after the texture and pipeline setup, so the counts below cover
				// the one ApplyTFXState call.
				s_cmds.clear();
				VK_CHECK(device.ApplyTFXState(false));
				VK_CHECK_EQ(CountOf("submit"), 1u);
				// Position of the submission. A bind before it belongs to the command buffer
				// already handed over, so it does not count as binding the pipeline again.
				size_t submit_at = 0;
				while (s_cmds[submit_at].name != "submit")
					submit_at++;
				bool rebound = false;
				for (size_t i = submit_at + 1; i < s_cmds.size(); i++)
					rebound |= s_cmds[i].name == "bind" && s_cmds[i].handle == H(pipeline);
				VK_CHECK(rebound);
				VK_CHECK(device.GetTFXTexture(0) == tex.get());
				VK_CHECK(device.GetUtilityTexture() == tex.get());
				// Drops the device's references to the texture before it is destroyed.
				device.UnbindTexture(tex.get());
				tex.reset();
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		const size_t mark = out.output.find("MARK without");
		ASSERT_NE(mark, std::string::npos) << out.output;
		// The refusal message must appear before the mark and the submission message after it;
		// finding both anywhere in the text would not show which mode printed them.
		EXPECT_TRUE(vktest::Has(out.output.substr(0, mark), "VK: Failed to reserve pixel uniform space")) << out.output;
		EXPECT_TRUE(vktest::Has(out.output.substr(mark), "VK: Executing command buffer due to 'Ran out of pixel uniform space'"))
			<< out.output;
	}

	// The texture is at once a shader input in slot 2 and the target of an open pass. One
	// UnbindTexture call has to undo all of that.
	TEST_F(GSDeviceVKDrawingTest, UnbindingTheTargetInSlotTwoEndsThePass)
	{
		const ChildOutput out = vktest::OnDevice(nullptr, nullptr,
			[](GSDeviceVK& device)
			{
				std::unique_ptr<GSTextureVK> rt = Target(8, 8);
				const GSVector4i whole(0, 0, 8, 8);
				device.PSSetShaderResource(2, rt.get(), false);
				device.OMSetRenderTargets(rt.get(), nullptr, whole);
				device.BeginRenderPass(device.GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD), whole);
				VK_CHECK(device.GetTFXTexture(2) == rt.get());
				device.UnbindTexture(rt.get());
				// The slot falls back to the null texture instead of a null pointer.
				VK_CHECK(device.GetTFXTexture(2) == device.GetNullTexture());
				VK_CHECK(!device.InRenderPass());
				VK_CHECK(device.GetCurrentRenderTarget() == nullptr);
				VK_CHECK((device.GetDirtyFlags() & 0x4) != 0);
				rt.reset();
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
	}

	// A submission in the middle of a clearing pass must resume with a loading pass; clearing
	// again would wipe what had been drawn before the split.
	TEST_F(GSDeviceVKDrawingTest, ARestartedPassLoadsWhatTheFirstCleared)
	{
		const ChildOutput out = vktest::OnDevice([] { GSConfig.UseDebugDevice = true; }, nullptr,
			[](GSDeviceVK& device)
			{
				std::unique_ptr<GSTextureVK> rt = Target(8, 8);
				const GSVector4i whole(0, 0, 8, 8);
				device.OMSetRenderTargets(rt.get(), nullptr, whole);
				const VkRenderPass clear_pass = device.GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_CLEAR);
				device.BeginClearRenderPass(clear_pass, whole, 0xFF0000FFu);
				// Recording starts after the clearing pass has begun, so the first "begin" in the
				// list is the restarted one.
				Record();
				device.ExecuteCommandBufferAndRestartRenderPass(false, "test");
				VK_CHECK_EQ(CountOf("submit"), 1u);
				const Cmd* begin = First("begin");
				// The resumed pass must be the counterpart the device names for clear_pass, a
				// different object, and take no clear values.
				VK_CHECK(begin && begin->handle == H(device.GetRenderPassForRestarting(clear_pass)) &&
					begin->handle != H(clear_pass) && begin->a == 0);
				VK_CHECK(device.InRenderPass() && device.GetCurrentRenderTarget() == rt.get());
				device.EndRenderPass();
				const std::vector<u32> px = ReadBack(device, rt.get());
				// Pixels 0 and 63 are the first and last of the 8 x 8 target; the colour there
				// must have survived the store, the submission and the reload.
				VK_CHECK_EQ(px[0], 0xFF0000FFu);
				VK_CHECK_EQ(px[63], 0xFF0000FFu);
				rt.reset();
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
	}

	TEST_F(GSDeviceVKDrawingTest, AnUploadLargerThanItsBufferIsRefused)
	{
		const ChildOutput out = vktest::OnDevice(nullptr, nullptr,
			[](GSDeviceVK& device)
			{
				Record();
				// One vertex more than fits at 32 bytes each. Integer division rounds down, so
				// count * 32 exceeds the buffer whatever its size.
				const size_t count = GSDeviceVK::VERTEX_BUFFER_SIZE / 32 + 1;
				std::vector<u8> data(32);
				// The data pointer is never read: the size alone refuses the upload.
				VK_CHECK(!device.IASetVertexBuffer(data.data(), 32, count));
				// The same overflow for indices of two bytes each.
				VK_CHECK(!device.IASetIndexBuffer(data.data(), GSDeviceVK::INDEX_BUFFER_SIZE / 2 + 1));
				// Submitting frees space but cannot enlarge the buffer, so a request like this has
				// to be refused without one.
				VK_CHECK_EQ(CountOf("submit"), 0u);
				// A refusal must leave the buffer usable. This upload reads exactly the 32 bytes
				// that data holds.
				VK_CHECK(device.IASetVertexBuffer(data.data(), 32, 1));
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		EXPECT_TRUE(vktest::Has(out.output, "Failed to reserve space for vertices")) << out.output;
	}

	TEST_F(GSDeviceVKDrawingTest, StretchesCopyAndFilter)
	{
		const ChildOutput out = vktest::OnDevice([] { GSConfig.UseDebugDevice = true; }, nullptr,
			[](GSDeviceVK& device)
			{
				const std::vector<u32> src_px = Pattern(8, 8);
				std::unique_ptr<GSTextureVK> src = Source(8, 8, src_px);
				// A copy, nearest, 1:1.
				std::unique_ptr<GSTextureVK> dst = Target(8, 8);
				// The source rectangle is in normalised coordinates, the destination in pixels. At
				// 1:1 with nearest filtering each pixel centre falls on a texel centre, so the
				// result must match exactly, alpha included.
				device.StretchRect(src.get(), GSVector4(0.0f, 0.0f, 1.0f, 1.0f), dst.get(), GSVector4(0.0f, 0.0f, 8.0f, 8.0f),
					ShaderConvertSelector(ShaderConvert::COPY, 0xF), Filter::Nearest);
				VK_CHECK(ReadBack(device, dst.get()) == src_px);

				// Nearest two times larger: each texel covers 2 x 2.
				std::unique_ptr<GSTextureVK> big = Target(16, 16);
				device.StretchRect(src.get(), GSVector4(0.0f, 0.0f, 1.0f, 1.0f), big.get(), GSVector4(0.0f, 0.0f, 16.0f, 16.0f),
					ShaderConvertSelector(ShaderConvert::COPY, 0xF), Filter::Nearest);
				const std::vector<u32> big_px = ReadBack(device, big.get());
				int wrong = 0;
				// Halving the coordinates gives the source texel: pixel (5, 3) must equal texel
				// (2, 1).
				for (int y = 0; y < 16; y++)
					for (int x = 0; x < 16; x++)
						wrong += big_px[y * 16 + x] != src_px[(y / 2) * 8 + x / 2];
				VK_CHECK_EQ(wrong, 0);

				// Linear two times larger: the bilinear mix of the four nearest texels, within 1.
				device.StretchRect(src.get(), GSVector4(0.0f, 0.0f, 1.0f, 1.0f), big.get(), GSVector4(0.0f, 0.0f, 16.0f, 16.0f),
					ShaderConvertSelector(ShaderConvert::COPY, 0xF), Filter::Linear);
				const std::vector<u32> lin = ReadBack(device, big.get());
				int worst = 0;
				for (int y = 0; y < 16; y++)
				{
					for (int x = 0; x < 16; x++)
					{
						// Maps the pixel centre to source space and shifts by half a texel, so
						// that whole numbers are texel centres. For x = 3, u is 1.25: texel 1
						// weighs 0.75 and texel 2 weighs 0.25.
						const float u = (x + 0.5f) / 2.0f - 0.5f, v = (y + 0.5f) / 2.0f - 0.5f;
						// floor, not a plain cast, because u is negative at the left edge. For x =
						// 0, u is -0.25; floor gives -1 with fx 0.75, while a cast would give 0
						// and a negative weight.
						const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
						const float fx = u - x0, fy = v - y0;
						u32 expect = 0;
						for (int ch = 0; ch < 4; ch++)
						{
							const auto at = [&](int xx, int yy)
							{
								// Repeats the border texels as clamp-to-edge sampling does, so
								// texel -1 reads texel 0 and texel 8 reads texel 7.
								xx = std::clamp(xx, 0, 7);
								yy = std::clamp(yy, 0, 7);
								return static_cast<float>((src_px[yy * 8 + xx] >> (8 * ch)) & 0xFF);
							};
							const float top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
							const float bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
							expect |= static_cast<u32>(std::lround(top * (1 - fy) + bottom * fy)) << (8 * ch);
						}
						worst = std::max(worst, MaxChannelDifference(lin[y * 16 + x], expect));
					}
				}
				// One step of slack covers the limited precision of the filter weights in hardware
				// and the rounding to 8 bits.
				VK_CHECK(worst <= 1);
				if (worst > 1)
					std::fprintf(stderr, "linear worst %d\n", worst);
				src.reset();
				dst.reset();
				big.reset();
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
	}

	TEST_F(GSDeviceVKDrawingTest, AFullUnmaskedStretchDiscardsAPendingClear)
	{
		const ChildOutput out = vktest::OnDevice([] { GSConfig.UseDebugDevice = true; }, nullptr,
			[](GSDeviceVK& device)
			{
				const std::vector<u32> src_px = Pattern(8, 8);
				std::unique_ptr<GSTextureVK> src = Source(8, 8, src_px);
				std::unique_ptr<GSTextureVK> dst = Target(8, 8);
				// With 0xF every channel of every pixel is overwritten, so the cleared contents
				// need not be produced. With 0x7 alpha is not written, so the pending clear has to
				// happen.
				for (const u32 mask : {0xFu, 0x7u})
				{
					// Makes the clear pending again for each mask, as the previous round has
					// already consumed it.
					device.ClearRenderTarget(dst.get(), 0xAA000000u);
					Record();
					device.StretchRect(src.get(), GSVector4(0.0f, 0.0f, 1.0f, 1.0f), dst.get(), GSVector4(0.0f, 0.0f, 8.0f, 8.0f),
						ShaderConvertSelector(ShaderConvert::COPY, mask), Filter::Nearest);
					const Cmd* begin = First("begin");
					const VkAttachmentLoadOp op = mask == 0xF ? VK_ATTACHMENT_LOAD_OP_DONT_CARE : VK_ATTACHMENT_LOAD_OP_CLEAR;
					VK_CHECK(
						begin && begin->handle == H(device.GetUtilityColorRenderPass(op)) && begin->a == (mask == 0xF ? 0u : 1u));
					const std::vector<u32> px = ReadBack(device, dst.get());
					// Mask 0x7 keeps the cleared alpha.
					VK_CHECK_EQ(px[9], mask == 0xF ? src_px[9] : ((src_px[9] & 0xFFFFFFu) | 0xAA000000u));
				}
				src.reset();
				dst.reset();
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
	}

	TEST_F(GSDeviceVKDrawingTest, CopiesOfClearedSourcesAndWithinOneTexture)
	{
		const ChildOutput out = vktest::OnDevice([] { GSConfig.UseDebugDevice = true; }, nullptr,
			[](GSDeviceVK& device)
			{
				std::unique_ptr<GSTextureVK> src = Target(8, 8);
				std::unique_ptr<GSTextureVK> dst = Source(32, 16, std::vector<u32>(32 * 16, 0x11223344u));
				device.ClearRenderTarget(src.get(), 0xFF00FF00u);
				Record();
				// The source holds nothing but a pending clear, so the copy can become a clear of
				// the 4 x 2 area at (8, 4) in the destination, with no image copy at all.
				device.CopyRect(src.get(), dst.get(), GSVector4i(0, 0, 4, 2), 8, 4);
				VK_CHECK_EQ(CountOf("copy"), 0u);
				VK_CHECK_EQ(CountOf("clear"), 1u);
				const Cmd* c = First("clear");
				VK_CHECK(c && c->b == 8 && c->c == 4 && c->d == 4);
				device.EndRenderPass();
				const std::vector<u32> px = ReadBack(device, dst.get());
				int wrong = 0;
				// Pixels outside the rectangle must keep their old colour, which shows that the
				// pass loaded the destination instead of discarding it.
				for (int y = 0; y < 16; y++)
					for (int x = 0; x < 32; x++)
						wrong += px[y * 32 + x] != ((x >= 8 && x < 12 && y >= 4 && y < 6) ? 0xFF00FF00u : 0x11223344u);
				VK_CHECK_EQ(wrong, 0);

				// Within one texture: both ends in TransferReadWrite.
				const std::vector<u32> pat = Pattern(16, 16);
				std::unique_ptr<GSTextureVK> one = Source(16, 16, pat);
				s_cmds.clear();
				device.CopyRect(one.get(), one.get(), GSVector4i(0, 0, 4, 4), 8, 8);
				const Cmd* copy = First("copy");
				// A single image is read and written by the same command, so one layout has to
				// serve both ends.
				VK_CHECK(copy && copy->a == VK_IMAGE_LAYOUT_GENERAL && copy->b == VK_IMAGE_LAYOUT_GENERAL);
				VK_CHECK(one->GetLayout() == GSTextureVK::Layout::TransferReadWrite);
				const std::vector<u32> after = ReadBack(device, one.get());
				// The block moves by (8, 8), so pixel (9, 9) receives what was at (1, 1). The
				// source corner must stay as it was.
				VK_CHECK_EQ(after[9 * 16 + 9], pat[1 * 16 + 1]);
				VK_CHECK_EQ(after[0], pat[0]);
				src.reset();
				dst.reset();
				one.reset();
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
	}

	TEST_F(GSDeviceVKDrawingTest, MultiStretchBatchesBySource)
	{
		const ChildOutput out = vktest::OnDevice([] { GSConfig.UseDebugDevice = true; }, nullptr,
			[](GSDeviceVK& device)
			{
				std::unique_ptr<GSTextureVK> a = Source(4, 4, std::vector<u32>(16, 0xFF0000FFu));
				std::unique_ptr<GSTextureVK> b = Source(4, 4, std::vector<u32>(16, 0xFF00FF00u));
				std::unique_ptr<GSTextureVK> dst = Target(16, 4);
				GSDevice::MultiStretchRect rects[4];
				// The order a, a, b, a forms three runs. The last a cannot join the first two
				// without changing the drawing order, so three draws are expected.
				GSTexture* sources[4] = {a.get(), a.get(), b.get(), a.get()};
				for (int i = 0; i < 4; i++)
				{
					rects[i].src_rect = GSVector4(0.0f, 0.0f, 1.0f, 1.0f);
					rects[i].dst_rect = GSVector4(i * 4.0f, 0.0f, i * 4.0f + 4.0f, 4.0f);
					rects[i].src = sources[i];
					rects[i].linear = 0;
					rects[i].wmask = 0xF;
				}
				Record();
				device.DrawMultiStretchRects(rects, 4, dst.get(), ShaderConvertSelector(ShaderConvert::COPY, 0xF));
				VK_CHECK_EQ(CountOf("draw_indexed"), 3u);
				const Cmd* first = First("draw_indexed");
				// The first draw covers two rectangles, the opening run of a, with 11 indices for
				// the pair.
				VK_CHECK(first && first->a == 11);
				device.EndRenderPass();
				const std::vector<u32> px = ReadBack(device, dst.get());
				for (int i = 0; i < 4; i++)
					VK_CHECK_EQ(px[1 * 16 + i * 4 + 1], i == 2 ? 0xFF00FF00u : 0xFF0000FFu);
				s_cmds.clear();
				// An empty batch has to return before recording anything, a render pass included.
				device.DrawMultiStretchRects(rects, 0, dst.get(), ShaderConvertSelector(ShaderConvert::COPY, 0xF));
				VK_CHECK(s_cmds.empty());
				a.reset();
				b.reset();
				dst.reset();
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
	}

	// More rectangles in one batch than 16-bit indices reach from one vertex base: every one still
	// lands where it was sent. Each rectangle copies one texel to the same place.
	TEST_F(GSDeviceVKDrawingTest, AMultiStretchBatchBeyondSixteenBitIndicesDrawsEveryRectangle)
	{
		const ChildOutput out = vktest::OnDevice(nullptr, nullptr,
			[](GSDeviceVK& device)
			{
				// With four corners each, the rectangles need 81,920 vertices, more than the
				// 65,536 a 16-bit index can tell apart. H here is the height and hides the handle
				// helper of that name.
				constexpr int W = 160, H = 128; // 20,480 rectangles
				std::unique_ptr<GSTextureVK> src = Source(W, H, Pattern(W, H));
				std::unique_ptr<GSTextureVK> dst = Target(W, H);
				std::vector<GSDevice::MultiStretchRect> rects(W * H);
				for (int y = 0; y < H; y++)
					for (int x = 0; x < W; x++)
					{
						GSDevice::MultiStretchRect& r = rects[y * W + x];
						// Each source rectangle spans exactly one texel, so its pixel samples that
						// texel's centre. A rectangle that is lost or misplaced leaves a wrong
						// pixel.
						r.src_rect = GSVector4(static_cast<float>(x) / W, static_cast<float>(y) / H,
							static_cast<float>(x + 1) / W, static_cast<float>(y + 1) / H);
						r.dst_rect = GSVector4(x, y, x + 1, y + 1);
						r.src = src.get();
						r.linear = 0;
						r.wmask = 0xF;
					}
				device.DrawMultiStretchRects(
					rects.data(), static_cast<u32>(rects.size()), dst.get(), ShaderConvertSelector(ShaderConvert::COPY, 0xF));
				device.EndRenderPass();
				const std::vector<u32> px = ReadBack(device, dst.get());
				// Pattern() depends on nothing but its arguments, so a second call gives the
				// expected image.
				const std::vector<u32> want = Pattern(W, H);
				int wrong = 0;
				for (size_t i = 0; i < px.size(); i++)
					wrong += px[i] != want[i];
				VK_CHECK_EQ(wrong, 0);
				src.reset();
				dst.reset();
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
	}

	// A draw whose vertices force a submission keeps the constants pushed for it before.
	TEST_F(GSDeviceVKDrawingTest, PushConstantsOutliveASubmissionForVertexSpace)
	{
		const ChildOutput out = vktest::OnDevice(nullptr, nullptr,
			[](GSDeviceVK& device)
			{
				std::unique_ptr<GSTextureVK> src = Source(8, 8, Pattern(8, 8));
				std::unique_ptr<GSTextureVK> ref = Target(8, 8), dst = Target(8, 8);
				// Values away from 1 change the picture, so constants lost on the way would show
				// in the pixels.
				const float params[4] = {1.25f, 0.8f, 1.1f, 0.0f};
				// Draws the reference with room to spare in the vertex buffer; the second run
				// differs from it in the submission that comes midway.
				device.DoShadeBoost(src.get(), ref.get(), params);
				device.ExecuteCommandBuffer(true);
				const std::vector<u32> want = ReadBack(device, ref.get());

				// The vertex ring is left with too little room for one quad before the next submission.
				const std::vector<u8> filler(GSDeviceVK::VERTEX_BUFFER_SIZE - 16);
				VK_CHECK(device.IASetVertexBuffer(filler.data(), 1, filler.size()));
				const u64 counter = device.GetCurrentFenceCounter();
				device.DoShadeBoost(src.get(), dst.get(), params);
				// Proves that the submission took place inside DoShadeBoost; without it, equal
				// images would say nothing about the constants.
				VK_CHECK(device.GetCurrentFenceCounter() > counter);
				const std::vector<u32> got = ReadBack(device, dst.get());
				for (size_t i = 0; i < want.size(); i++)
					VK_CHECK_EQ(got[i], want[i]);
				src.reset();
				ref.reset();
				dst.reset();
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_TRUE(vktest::Has(out.output, "VK: Executing command buffer due to 'Uploading bytes to vertex buffer'"))
			<< out.output;
	}

	TEST_F(GSDeviceVKDrawingTest, PaletteIndexAndDownsampleUseTheirPipelines)
	{
		const ChildOutput out = vktest::OnDevice([] { GSConfig.UseDebugDevice = true; }, nullptr,
			[](GSDeviceVK& device)
			{
				// Gives the handle expected for a conversion shader with all four channels
				// written, in the form the recorder stores.
				const auto pipeline = [&device](ShaderConvert s)
				{ return H(device.GetConvertPipelines()[ShaderConvertSelector(s, 0xF).PipelineIndex()]); };
				std::unique_ptr<GSTextureVK> src = Source(16, 16, Pattern(16, 16));
				std::unique_ptr<GSTextureVK> clut = Target(256, 1);
				for (const u32 size : {16u, 256u})
				{
					Record();
					device.UpdateCLUTTexture(src.get(), 1.0f, 0, 0, clut.get(), 0, size);
					const Cmd* bind = First("bind");
					// The palette size picks the shader: 16 entries use CLUT_4 and 256 use CLUT_8.
					VK_CHECK(bind && bind->handle == pipeline(size == 16 ? ShaderConvert::CLUT_4 : ShaderConvert::CLUT_8));
					VK_CHECK_EQ(CountOf("draw"), 1u);
				}
				// The indices go into a single-channel target, as the texture cache makes for palette draws. A
				// source whose bytes are all 0x5A gives index 0x5A wherever each lands.
				std::unique_ptr<GSTextureVK> uniform = Source(16, 16, std::vector<u32>(16 * 16, 0x5A5A5A5Au));
				std::unique_ptr<GSTextureVK> indexed = Target(16, 16, GSTexture::Format::R8);
				for (const u32 spsm : {0u, 2u})
				{
					// Emptied each round so that First("bind") is the bind of this conversion and
					// not of the one before.
					Record();
					device.ConvertToIndexedTexture(
						spsm == 0 ? uniform.get() : src.get(), 1.0f, 0, 0, 1, spsm, indexed.get(), 1, 0x13);
					const Cmd* bind = First("bind");
					VK_CHECK(
						bind && bind->handle == pipeline(spsm == 0 ? ShaderConvert::RGBA_TO_8I : ShaderConvert::RGB5A1_TO_8I));
					// For format 2 the pipeline choice is all that is checked; the known index
					// value holds for the uniform source, which is used with format 0.
					if (spsm != 0)
						continue;
					// ReadBack() copies four bytes a pixel, so the one-byte indices are fetched
					// through an R8 download texture here.
					std::unique_ptr<GSDownloadTexture> dl = device.CreateDownloadTexture(16, 16, GSTexture::Format::R8);
					VK_CHECK(dl != nullptr);
					if (!dl)
						continue;
					dl->CopyFromTexture(GSVector4i(0, 0, 16, 16), indexed.get(), GSVector4i(0, 0, 16, 16), 0, true);
					dl->Flush();
					VK_CHECK(dl->Map(GSVector4i(0, 0, 16, 16)));
					int wrong = 0;
					for (int y = 0; y < 16; y++)
						for (int x = 0; x < 16; x++)
							wrong += dl->GetMapPointer()[y * dl->GetMapPitch() + x] != 0x5A;
					VK_CHECK_EQ(wrong, 0);
					dl->Unmap();
				}
				uniform.reset();
				Record();
				std::unique_ptr<GSTextureVK> small = Target(8, 8);
				device.FilteredDownsampleTexture(src.get(), small.get(), 2, GSVector2i(0, 0), GSVector4(0.0f, 0.0f, 8.0f, 8.0f));
				const Cmd* bind = First("bind");
				VK_CHECK(bind && bind->handle == pipeline(ShaderConvert::DOWNSAMPLE_COPY));
				VK_CHECK_EQ(CountOf("draw"), 1u);
				device.EndRenderPass();
				src.reset();
				clut.reset();
				indexed.reset();
				small.reset();
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
	}

	TEST_F(GSDeviceVKDrawingTest, DisplayPassesAndSharpening)
	{
		const ChildOutput out = vktest::OnDevice([] { GSConfig.UseDebugDevice = true; }, nullptr,
			[](GSDeviceVK& device)
			{
				const std::vector<u32> pat = Pattern(32, 32);
				std::unique_ptr<GSTextureVK> src = Source(32, 32, pat);
				std::unique_ptr<GSTextureVK> dst = Target(32, 32);

				// Shade boost at (1, 1, 1, 1) leaves the image as it is, within 1.
				const float identity[4] = {1.0f, 1.0f, 1.0f, 1.0f};
				device.DoShadeBoost(src.get(), dst.get(), identity);
				std::vector<u32> px = ReadBack(device, dst.get());
				int worst = 0;
				for (size_t i = 0; i < px.size(); i++)
					worst = std::max(worst, MaxChannelDifference(px[i] | 0xFF000000u, pat[i] | 0xFF000000u));
				VK_CHECK(worst <= 1);

				// FXAA keeps a flat image flat.
				std::unique_ptr<GSTextureVK> flat = Source(32, 32, std::vector<u32>(32 * 32, 0xFF406080u));
				device.DoFXAA(flat.get(), dst.get());
				px = ReadBack(device, dst.get());
				VK_CHECK_EQ(px[17 * 32 + 5], 0xFF406080u);

				// The five deinterlace passes each bind their pipeline and draw once.
				for (u32 i = 0; i < 5; i++)
				{
					// A fresh list for each shader, so the bind and the single draw are known to
					// belong to this pass.
					Record();
					InterlaceConstantBuffer cb;
					cb.ZrH = GSVector4(0.0f, 1.0f / 32.0f, 0.0f, 0.0f);
					device.DoInterlace(src.get(), GSVector4(0.0f, 0.0f, 1.0f, 1.0f), dst.get(),
						GSVector4(0.0f, 0.0f, 32.0f, 32.0f), static_cast<ShaderInterlace>(i), Filter::Nearest, cb);
					const Cmd* bind = First("bind");
					VK_CHECK(bind && bind->handle == H(device.GetInterlacePipeline(i)));
					VK_CHECK_EQ(CountOf("draw"), 1u);
				}

				// Sharpening: ceil(w / 16) x ceil(h / 16) groups, and the destination written.
				std::unique_ptr<GSTextureVK> cas_dst = GSTextureVK::Create(
					static_cast<TextureUsage>(UsageRenderTarget | UsageShaderWrite), GSTexture::Format::RGBA8, 40, 20, 1);
				// Sets alpha to 0 beforehand, so the opaque alpha found at the end must come from
				// the dispatch.
				device.ClearRenderTarget(cas_dst.get(), 0);
				Record();
				std::array<u32, 12> constants{};
				const float one = 1.0f, peak = -0.125f;
				// The constants travel as raw 32-bit words, so the floats' bit patterns are copied
				// in instead of being converted to integers.
				std::memcpy(&constants[0], &one, 4);
				std::memcpy(&constants[1], &one, 4);
				std::memcpy(&constants[4], &peak, 4);
				VK_CHECK(device.DoCAS(src.get(), cas_dst.get(), true, constants));
				const Cmd* d = First("dispatch");
				// 40 / 16 rounds up to 3 and 20 / 16 rounds up to 2. Rounding down would leave the
				// right and bottom edges unwritten.
				VK_CHECK(d && d->a == 3 && d->b == 2 && d->c == 1);
				px = ReadBack(device, cas_dst.get());
				// The source's alpha lies between 0x80 and 0x9F and the clear's is 0, so 0xFF can
				// come from neither.
				VK_CHECK((px[5 * 40 + 5] & 0xFF000000u) == 0xFF000000u);
				src.reset();
				dst.reset();
				flat.reset();
				cas_dst.reset();
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
	}

	TEST_F(GSDeviceVKDrawingTest, MergeOfTheFirstCircuitAlone)
	{
		const ChildOutput out = vktest::OnDevice([] { GSConfig.UseDebugDevice = true; }, nullptr,
			[](GSDeviceVK& device)
			{
				// Circuit 1 opaque (GS alpha 128) over the background.
				std::unique_ptr<GSTextureVK> c1 = Source(16, 16, std::vector<u32>(16 * 16, 0x80204060u));
				std::unique_ptr<GSTextureVK> dst = Target(16, 16);
				// Circuit 2 and the third input are absent, and their rectangles are zero to
				// match.
				GSTexture* tex[3] = {c1.get(), nullptr, nullptr};
				GSVector4 sRect[3] = {GSVector4(0.0f, 0.0f, 1.0f, 1.0f), GSVector4::zero(), GSVector4::zero()};
				// The circuit covers the left half.
				GSVector4 dRect[3] = {GSVector4(0.0f, 0.0f, 8.0f, 16.0f), GSVector4::zero(), GSVector4::zero()};
				// Zeroed first, so that EN1 is the one bit set and the rest of the merge settings
				// are off.
				GSRegPMODE pmode{};
				pmode.EN1 = 1;
				GSRegEXTBUF extbuf{};
				Record();
				device.DoMerge(tex, sRect, dst.get(), dRect, pmode, extbuf, 0x00102030u, Filter::Nearest);
				VK_CHECK_EQ(CountOf("draw"), 1u);
				const Cmd* begin = First("begin");
				// The background is laid down by the pass's clear and takes no draw of its own,
				// which is why a single draw is expected above.
				VK_CHECK(
					begin && begin->handle == H(device.GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_CLEAR)) && begin->a == 1);
				VK_CHECK(First("bind") && First("bind")->handle == H(device.GetMergePipeline(0)));
				const std::vector<u32> px = ReadBack(device, dst.get());
				// Right half: the background; left half: the circuit's colour.
				VK_CHECK_EQ(px[3 * 16 + 12], 0x00102030u);
				// Alpha 0x80 must count as fully opaque. Read as 128 / 255 instead, red would come
				// out near 0x48, halfway between 0x60 and the background's 0x30. Alpha is masked
				// off, so only colour is compared.
				VK_CHECK(MaxChannelDifference(px[3 * 16 + 2] & 0xFFFFFFu, 0x204060u) <= 1);
				c1.reset();
				dst.reset();
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
	}
} // namespace
