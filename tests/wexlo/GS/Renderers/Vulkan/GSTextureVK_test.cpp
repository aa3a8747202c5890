// The Vulkan device's textures and download textures on the machine's Vulkan driver (skipped without
// one): data through the image and back, the barriers of every layout, memory, uploads, clears,
// mipmaps, framebuffers and flushes. Commands are seen through wrappers over the loader's pointers.
#include "vk_device_kit.h"

#include "common/Error.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/Renderers/Vulkan/GSTextureVK.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
	using quorel::testing::ChildOutput;
	using Layout = GSTextureVK::Layout;
	using Format = GSTexture::Format;

	// GTEST_SKIP returns from SetUp and marks the test skipped, so gtest doesn't run the body and
	// no child device is started on a machine that cannot make one.
	class GSTextureVKTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			if (!vktest::HaveVulkanDevice())
				GTEST_SKIP() << "no Vulkan device on this machine (the device needs a Vulkan 1.1 driver with push descriptors)";
		}
	};

	// Judges a finished child run by its exit code, by the "FAIL " lines its checks print and by
	// the validation messages in its output. These are EXPECTs, so one failing doesn't hide the
	// others, and each carries the child's full output.
	void ExpectClean(const ChildOutput& out)
	{
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
	}

	// The standard fixes the sequence of mt19937 for a seed, so a seed gives the same bytes on
	// every run and platform. The low 8 bits of each 32-bit draw are kept.
	std::vector<u8> RandomBytes(size_t n, u32 seed)
	{
		std::mt19937 rng(seed);
		std::vector<u8> bytes(n);
		for (u8& b : bytes)
			b = static_cast<u8>(rng());
		return bytes;
	}

	// Copies `rect` of level 0 of `tex` into a download texture of the rectangle's size and returns its
	// rows packed, `row_bytes` each.
	std::vector<u8> ReadBack(GSDeviceVK& device, GSTexture* tex, const GSVector4i& rect, u32 row_bytes, u32 rows)
	{
		// Without a download texture the result is an empty vector, which is why callers compare
		// the size before they index into it.
		std::unique_ptr<GSDownloadTexture> dl = device.CreateDownloadTexture(rect.width(), rect.height(), tex->GetFormat());
		if (!dl)
			return {};
		dl->CopyFromTexture(GSVector4i(0, 0, rect.width(), rect.height()), tex, rect, 0, true);
		// The copy is only recorded so far. It has to be flushed before the mapped memory is read,
		// or the rows could still hold what was there before.
		dl->Flush();
		dl->Map(GSVector4i(0, 0, rect.width(), rect.height()));
		std::vector<u8> out(static_cast<size_t>(row_bytes) * rows);
		// The map pitch can be wider than a row, so rows are copied one at a time and the padding
		// is dropped. For block-compressed formats `rows` counts rows of blocks: a rectangle 8
		// texels high is read as 2 rows.
		for (u32 y = 0; y < rows; y++)
			std::memcpy(&out[y * row_bytes], dl->GetMapPointer() + y * dl->GetMapPitch(), row_bytes);
		return out;
	}

	std::unique_ptr<GSTextureVK> Make(TextureUsage usage, Format format, int w, int h, int levels = 1)
	{
		return GSTextureVK::Create(usage, format, w, h, levels);
	}

	// Recorded commands. Each wrapper forwards to the driver unless `forward` is false.
	struct Recorded
	{
		// One entry stands for one image barrier, not for one call: a call with three image
		// barriers gives three entries with the same stages. The barrier is stored by value
		// because the caller's array need not outlive the call.
		struct Barrier
		{
			VkCommandBuffer cmdbuf;
			VkPipelineStageFlags src_stage, dst_stage;
			VkImageMemoryBarrier image;
		};
		std::vector<Barrier> barriers;
		std::vector<std::pair<VkCommandBuffer, VkBuffer>> buffer_to_image; // command buffer, source
		std::vector<VkImageBlit> blits;
		std::vector<VkClearColorValue> colour_clears;
		int depth_clears = 0;
		int submits = 0;
		int waits = 0;
		int dedicated_allocations = 0;
		int allocations = 0;
		// Read by RecBarrier alone; the other wrappers call the driver whatever it holds. Turning
		// it off lets barriers be inspected that would be invalid to run.
		bool forward = true;
	};
	// Global because Vulkan's function pointers carry no user data, so the wrappers have no other
	// way to reach the record. The s_real_ pointers below hold the loader's functions once
	// Record() has run.
	Recorded s_rec;
	PFN_vkCmdPipelineBarrier s_real_barrier;
	PFN_vkCmdCopyBufferToImage s_real_copy;
	PFN_vkCmdBlitImage s_real_blit;
	PFN_vkCmdClearColorImage s_real_clear;
	PFN_vkCmdClearDepthStencilImage s_real_clear_depth;
	PFN_vkQueueSubmit s_real_submit;
	PFN_vkWaitForFences s_real_wait;
	PFN_vkAllocateMemory s_real_allocate;

	VKAPI_ATTR void VKAPI_CALL RecBarrier(VkCommandBuffer cb, VkPipelineStageFlags src, VkPipelineStageFlags dst,
		VkDependencyFlags flags, uint32_t nm, const VkMemoryBarrier* m, uint32_t nb, const VkBufferMemoryBarrier* b, uint32_t ni,
		const VkImageMemoryBarrier* i)
	{
		// Memory and buffer barriers are passed on but not recorded, so a call without image
		// barriers leaves no trace here.
		for (uint32_t k = 0; k < ni; k++)
			s_rec.barriers.push_back({cb, src, dst, i[k]});
		if (s_rec.forward)
			s_real_barrier(cb, src, dst, flags, nm, m, nb, b, ni, i);
	}
	VKAPI_ATTR void VKAPI_CALL RecCopy(
		VkCommandBuffer cb, VkBuffer src, VkImage dst, VkImageLayout layout, uint32_t n, const VkBufferImageCopy* regions)
	{
		// One entry for each call, however many regions it copies.
		s_rec.buffer_to_image.emplace_back(cb, src);
		s_real_copy(cb, src, dst, layout, n, regions);
	}
	VKAPI_ATTR void VKAPI_CALL RecBlit(VkCommandBuffer cb, VkImage s, VkImageLayout sl, VkImage d, VkImageLayout dl, uint32_t n,
		const VkImageBlit* regions, VkFilter filter)
	{
		// One entry for each region, unlike the copies above, so the number of blits doesn't
		// depend on how the regions are grouped into calls.
		s_rec.blits.insert(s_rec.blits.end(), regions, regions + n);
		s_real_blit(cb, s, sl, d, dl, n, regions, filter);
	}
	VKAPI_ATTR void VKAPI_CALL RecClear(VkCommandBuffer cb, VkImage image, VkImageLayout layout, const VkClearColorValue* value,
		uint32_t n, const VkImageSubresourceRange* r)
	{
		// The value is copied since the caller's pointer is good only during the call.
		s_rec.colour_clears.push_back(*value);
		s_real_clear(cb, image, layout, value, n, r);
	}
	VKAPI_ATTR void VKAPI_CALL RecClearDepth(VkCommandBuffer cb, VkImage image, VkImageLayout layout,
		const VkClearDepthStencilValue* value, uint32_t n, const VkImageSubresourceRange* r)
	{
		s_rec.depth_clears++;
		s_real_clear_depth(cb, image, layout, value, n, r);
	}
	VKAPI_ATTR VkResult VKAPI_CALL RecSubmit(VkQueue q, uint32_t n, const VkSubmitInfo* s, VkFence f)
	{
		s_rec.submits++;
		return s_real_submit(q, n, s, f);
	}
	VKAPI_ATTR VkResult VKAPI_CALL RecWait(VkDevice d, uint32_t n, const VkFence* f, VkBool32 all, uint64_t t)
	{
		s_rec.waits++;
		return s_real_wait(d, n, f, all, t);
	}
	VKAPI_ATTR VkResult VKAPI_CALL RecAllocate(
		VkDevice d, const VkMemoryAllocateInfo* info, const VkAllocationCallbacks* a, VkDeviceMemory* m)
	{
		s_rec.allocations++;
		// Walks the pNext chain. Vulkan's extensible structures begin with sType and pNext, so
		// each link can be read as a VkBaseInStructure before its real type is known, and the
		// dedicated-allocation info is found wherever it sits in the chain.
		for (auto* s = static_cast<const VkBaseInStructure*>(info->pNext); s; s = s->pNext)
		{
			if (s->sType == VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO)
				s_rec.dedicated_allocations++;
		}
		return s_real_allocate(d, info, a, m);
	}

	// Puts the wrappers in place (after creation: creation loads the pointers) and clears the record.
	void Record()
	{
		// This also sets `forward` back to true, so a caller that wants barriers held back must
		// clear the flag after Record(), not before.
		s_rec = Recorded();
		// Record() is called many times on one device. Without this test a second call would save
		// the wrappers as the real functions, and each wrapper would then call itself without end.
		// The eight pointers are swapped together, so looking at one is enough.
		if (vkCmdPipelineBarrier != RecBarrier)
		{
			s_real_barrier = vkCmdPipelineBarrier;
			s_real_copy = vkCmdCopyBufferToImage;
			s_real_blit = vkCmdBlitImage;
			s_real_clear = vkCmdClearColorImage;
			s_real_clear_depth = vkCmdClearDepthStencilImage;
			s_real_submit = vkQueueSubmit;
			s_real_wait = vkWaitForFences;
			s_real_allocate = vkAllocateMemory;
			vkCmdPipelineBarrier = RecBarrier;
			vkCmdCopyBufferToImage = RecCopy;
			vkCmdBlitImage = RecBlit;
			vkCmdClearColorImage = RecClear;
			vkCmdClearDepthStencilImage = RecClearDepth;
			vkQueueSubmit = RecSubmit;
			vkWaitForFences = RecWait;
			vkAllocateMemory = RecAllocate;
		}
	}

	TEST_F(GSTextureVKTest, UploadsComeBackByteForByteInEveryFormat)
	{
		// The last callback runs in the child against a live device. Its checks reach the parent
		// through the exit code and the printed text, which is why the parent ends with
		// ExpectClean.
		const ChildOutput out = vktest::OnDevice([] { GSConfig.UseDebugDevice = true; }, nullptr,
			[](GSDeviceVK& device)
			{
				const u32 align = static_cast<u32>(device.GetDeviceLimits().optimalBufferCopyRowPitchAlignment);
				std::fprintf(stderr, "ROW PITCH ALIGNMENT %u\n", align);
				// Odd widths whose rows are not a multiple of the row alignment, given with a pitch wider than the row.
				for (const Format format : {Format::RGBA8, Format::RGB10A2, Format::RGBA16F, Format::RGBA16, Format::R32F,
						 Format::R8, Format::R16UI, Format::R32UI, Format::PrimIDR32F})
				{
					const int w = 13, h = 7;
					// For an uncompressed format a block is a single texel, so this is the number
					// of bytes per texel.
					const u32 bpp = GSTexture::GetCompressedBytesPerBlock(format);
					const u32 row = bpp * w;
					// For RGBA8 a row is 52 bytes and the pitch 57, which is not a whole number of
					// 4-byte texels. Vulkan gives a buffer's row length in texels, so the upload
					// cannot hand these rows over as they lie and has to repack them.
					const u32 pitch = row + 5;
					// The five padding bytes of each row are random too, so padding that leaks
					// into the image shows up as a mismatch. The format's value is the seed, which
					// gives each format its own data.
					const std::vector<u8> data = RandomBytes(pitch * h, static_cast<u32>(format));
					std::unique_ptr<GSTextureVK> tex = Make(UsageTexture, format, w, h);
					VK_CHECK(tex != nullptr);
					if (!tex)
						continue;
					VK_CHECK(tex->Update(GSVector4i(0, 0, w, h), data.data(), static_cast<int>(pitch)));
					VK_CHECK(tex->GetLayout() == Layout::ShaderReadOnly);
					const std::vector<u8> back = ReadBack(device, tex.get(), GSVector4i(0, 0, w, h), row, h);
					bool same = back.size() == static_cast<size_t>(row) * h;
					// The source is spaced by `pitch` and the read-back is packed, so only the
					// first `row` bytes of each line are compared. Starting from the size check
					// keeps the loop off an empty result.
					for (int y = 0; same && y < h; y++)
						same = std::memcmp(&back[y * row], &data[y * pitch], row) == 0;
					if (!same)
						std::fprintf(stderr, "FAIL format %u did not come back\n", static_cast<u32>(format));
					// A hand-written check has to raise the failure count itself, besides printing
					// its "FAIL " line.
					vktest::s_failures += same ? 0 : 1;

					// A sub-rectangle lands where it was put.
					const std::vector<u8> patch = RandomBytes(bpp * 3 * 2, 99);
					// Rectangles are left, top, right, bottom with the last two exclusive: 5, 3,
					// 8, 5 is three texels wide and two high, which matches the size of the patch.
					VK_CHECK(tex->Update(GSVector4i(5, 3, 8, 5), patch.data(), static_cast<int>(bpp * 3)));
					const std::vector<u8> back2 = ReadBack(device, tex.get(), GSVector4i(5, 3, 8, 5), bpp * 3, 2);
					VK_CHECK(back2 == patch);
				}

				// Block-compressed textures: whole 4 x 4 blocks through the image.
				for (const Format format : {Format::BC1, Format::BC2, Format::BC3, Format::BC7})
				{
					const int w = 12, h = 8;
					// 12 x 8 texels are 3 x 2 blocks. BC1 has 8 bytes in a block, so a row of
					// blocks is 24 bytes and the whole image 48.
					const u32 row = GSTexture::GetCompressedBytesPerBlock(format) * (w / 4);
					const std::vector<u8> data = RandomBytes(row * (h / 4), static_cast<u32>(format));
					std::unique_ptr<GSTextureVK> tex = Make(UsageTexture, format, w, h);
					VK_CHECK(tex != nullptr);
					if (!tex)
						continue;
					VK_CHECK(tex->Update(GSVector4i(0, 0, w, h), data.data(), static_cast<int>(row)));
					const std::vector<u8> back = ReadBack(device, tex.get(), GSVector4i(0, 0, w, h), row, h / 4);
					if (back != data)
						std::fprintf(stderr, "FAIL block format %u did not come back\n", static_cast<u32>(format));
					vktest::s_failures += back == data ? 0 : 1;
					GSTexture::GSMap map;
					// Mapping a block-compressed texture is expected to be refused; its data goes
					// in through Update.
					VK_CHECK(!tex->Map(map));
				}

				// A pending depth clear is carried out by the read-back.
				std::unique_ptr<GSTextureVK> depth = Make(UsageDepthStencil, Format::D32FS8, 9, 5);
				VK_CHECK(depth != nullptr);
				if (depth)
				{
					// The value and the state together describe a clear that has not been recorded
					// yet. Nothing is cleared on the GPU until something needs the contents.
					depth->SetClearDepth(0.625f);
					depth->SetState(GSTexture::StateCleared);
					const std::vector<u8> back = ReadBack(device, depth.get(), GSVector4i(0, 0, 9, 5), 9 * 4, 5);
					bool all = back.size() == 9 * 5 * 4;
					// Puts each float together from its bytes, lowest first. The top byte is
					// widened to u32 before the shift, as shifting it into the sign bit of an int
					// could overflow. The exact compare is sound because 0.625 is 5/8, which a
					// float holds without rounding. Four bytes per texel come back: depth without
					// stencil.
					for (size_t i = 0; all && i < back.size(); i += 4)
						all = std::bit_cast<float>(
								  u32(back[i] | back[i + 1] << 8 | back[i + 2] << 16 | u32(back[i + 3]) << 24)) == 0.625f;
					VK_CHECK(all);
					// The state has to leave StateCleared once the clear has run, or the next use
					// would clear the texture again.
					VK_CHECK(depth->GetState() == GSTexture::StateDirty);
				}
			});
		ExpectClean(out);
		// Shows that the callback really ran, which an exit code of 0 does not prove by itself.
		EXPECT_TRUE(vktest::Has(out.output, "ROW PITCH ALIGNMENT ")) << out.output;
	}

	TEST_F(GSTextureVKTest, DepthClearsReadBackWithAndWithoutStencil)
	{
		// With framebuffer fetch off the depth format carries stencil (D32_SFLOAT_S8_UINT), else it does not.
		for (const bool stencil : {false, true})
		{
			SCOPED_TRACE(stencil);
			const ChildOutput out = vktest::OnDevice([stencil] { GSConfig.DisableFramebufferFetch = stencil; }, nullptr,
				[stencil](GSDeviceVK& device)
				{
					VK_CHECK_EQ(device.Features().has_stencil, stencil);
					VK_CHECK(device.LookupNativeFormat(Format::D32FS8) ==
						(stencil ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_D32_SFLOAT));
					std::unique_ptr<GSTextureVK> depth = Make(UsageDepthStencil, Format::D32FS8, 4, 4);
					Record();
					depth->SetClearDepth(0.25f);
					depth->SetState(GSTexture::StateCleared);
					// Carries the pending clear out directly, where the test above lets a
					// read-back do it. The record starts just before, so exactly one depth clear
					// is expected.
					depth->CommitClear();
					VK_CHECK_EQ(s_rec.depth_clears, 1);
					// A barrier on a combined depth and stencil image has to name both aspects,
					// and one on a depth-only image must not name stencil, so the mask has to
					// follow the format the device chose.
					VK_CHECK(!s_rec.barriers.empty() &&
						s_rec.barriers[0].image.subresourceRange.aspectMask ==
							(stencil ? (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT) : VK_IMAGE_ASPECT_DEPTH_BIT));
					const std::vector<u8> back = ReadBack(device, depth.get(), GSVector4i(0, 0, 4, 4), 16, 4);
					float first = 0;
					if (back.size() >= 4)
						std::memcpy(&first, back.data(), 4);
					VK_CHECK(first == 0.25f);
				});
			ExpectClean(out);
		}
	}

	// One layout's Vulkan side, written out from the layout table.
	struct Expected
	{
		Layout layout;
		VkImageLayout vk;
		// The src pair applies when the layout is being left, the dst pair when it is being
		// entered. A transition's expected barrier is thus put together from two rows.
		VkAccessFlags src_access;
		VkPipelineStageFlags src_stage;
		VkAccessFlags dst_access;
		VkPipelineStageFlags dst_stage;
	};

	// `feedback_layout` affects the FeedbackLoop row alone: it picks between the extension's
	// layout with shader reads and GENERAL with input-attachment reads.
	std::vector<Expected> ColourTable(bool feedback_layout)
	{
		constexpr VkAccessFlags CA = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
		constexpr VkPipelineStageFlags CAO = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
		constexpr VkPipelineStageFlags DS =
			VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
		constexpr VkAccessFlags DSA = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
		constexpr VkPipelineStageFlags FS = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
		constexpr VkPipelineStageFlags TR = VK_PIPELINE_STAGE_TRANSFER_BIT;
		constexpr VkPipelineStageFlags BOP = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
		const VkAccessFlags fb_read = feedback_layout ? VK_ACCESS_SHADER_READ_BIT : VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
		const VkImageLayout fb_layout =
			feedback_layout ? VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT : VK_IMAGE_LAYOUT_GENERAL;
		// Several rows share VK_IMAGE_LAYOUT_GENERAL, so for those only the access masks and
		// stages tell one use from another. ClearDestination and TransferDestination agree in
		// every field. General is not symmetric: it is left at the bottom of the pipe and entered
		// at the top.
		return {
			{Layout::Undefined, VK_IMAGE_LAYOUT_UNDEFINED, 0, BOP, 0, BOP},
			{Layout::Preinitialized, VK_IMAGE_LAYOUT_PREINITIALIZED, VK_ACCESS_HOST_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
				VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT},
			{Layout::ColorAttachment, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, CA, CAO, CA, CAO},
			{Layout::DepthStencilAttachment, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, DSA, DS, DSA, DS},
			{Layout::ShaderReadOnly, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT, FS,
				VK_ACCESS_SHADER_READ_BIT, FS},
			{Layout::ClearDestination, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, TR,
				VK_ACCESS_TRANSFER_WRITE_BIT, TR},
			{Layout::TransferSource, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT, TR,
				VK_ACCESS_TRANSFER_READ_BIT, TR},
			{Layout::TransferDestination, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, TR,
				VK_ACCESS_TRANSFER_WRITE_BIT, TR},
			{Layout::TransferReadWrite, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT, TR,
				VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT, TR},
			{Layout::Present, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0, BOP, 0, BOP},
			{Layout::FeedbackLoop, fb_layout, fb_read | CA, CAO | FS, fb_read | CA, CAO | FS},
			{Layout::FragmentReadWrite, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, FS,
				VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, FS},
			{Layout::ComputeReadWrite, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
				VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
				VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT},
			{Layout::General, VK_IMAGE_LAYOUT_GENERAL, 0, BOP, 0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT},
		};
	}

	// The barriers of every pair of layouts on a colour texture, recorded and not run: many pairs are
	// not meant to follow each other.
	void CheckBarrierTable(GSDeviceVK& device, bool feedback_layout)
	{
		// Confirms that the device is in the profile the caller meant; otherwise the table would
		// be the wrong yardstick for the FeedbackLoop row.
		VK_CHECK_EQ(device.UseFeedbackLoopLayout(), feedback_layout);
		const std::vector<Expected> table = ColourTable(feedback_layout);
		// Two levels, so that a transition of level 1 alone can be told from one of the whole
		// image.
		std::unique_ptr<GSTextureVK> tex = Make(UsageRenderTarget, Format::RGBA8, 8, 8, 2);
		VkCommandBuffer cb = device.GetCurrentCommandBuffer();
		Record();
		// Has to come after Record(), which turns forwarding back on.
		s_rec.forward = false;
		for (const Expected& from : table)
		{
			for (const Expected& to : table)
			{
				// Fourteen layouts make 196 pairs. This drops the twelve that leave
				// FragmentReadWrite for something other than ColorAttachment or itself, since they
				// take two barriers, and 184 remain.
				if (from.layout == Layout::FragmentReadWrite && to.layout != Layout::ColorAttachment &&
					to.layout != Layout::FragmentReadWrite)
					continue; // goes through ColorAttachment, below
				s_rec.barriers.clear();
				// Both layouts are given here, so the expected old layout is `from`, whatever the
				// texture was in before. A pair of equal layouts is expected to record a barrier
				// as well, unlike TransitionToLayout further down.
				tex->TransitionSubresourcesToLayout(cb, 1, 1, from.layout, to.layout);
				if (s_rec.barriers.size() != 1)
				{
					std::fprintf(stderr, "FAIL %u -> %u: %zu barriers\n", static_cast<u32>(from.layout),
						static_cast<u32>(to.layout), s_rec.barriers.size());
					vktest::s_failures++;
					continue;
				}
				const Recorded::Barrier& b = s_rec.barriers[0];
				// Present is the exception to the two-row rule: entering it waits on all commands
				// instead of the old layout's own stage. The access masks still come from the
				// table.
				const VkPipelineStageFlags src_stage = to.layout == Layout::Present
					? static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT)
					: from.src_stage;
				const bool ok = b.image.oldLayout == from.vk && b.image.newLayout == to.vk &&
					b.image.srcAccessMask == from.src_access && b.image.dstAccessMask == to.dst_access &&
					b.src_stage == src_stage && b.dst_stage == to.dst_stage &&
					b.image.subresourceRange.aspectMask == VK_IMAGE_ASPECT_COLOR_BIT &&
					b.image.subresourceRange.baseMipLevel == 1 && b.image.subresourceRange.levelCount == 1 &&
					b.image.subresourceRange.layerCount == 1 && b.image.srcQueueFamilyIndex == VK_QUEUE_FAMILY_IGNORED &&
					b.image.image == tex->GetImage();
				if (!ok)
				{
					std::fprintf(stderr, "FAIL %u -> %u: layouts %d %d access %x %x stages %x %x\n",
						static_cast<u32>(from.layout), static_cast<u32>(to.layout), b.image.oldLayout, b.image.newLayout,
						b.image.srcAccessMask, b.image.dstAccessMask, b.src_stage, b.dst_stage);
					vktest::s_failures++;
				}
			}
		}

		// The current layout records nothing; leaving FragmentReadWrite goes through ColorAttachment and
		// counts one barrier of each kind.
		s_rec.barriers.clear();
		// Puts the texture's tracked layout into FragmentReadWrite. What this records is thrown
		// away, so that the second, identical call can be shown to record nothing.
		tex->TransitionToLayout(cb, Layout::FragmentReadWrite);
		s_rec.barriers.clear();
		tex->TransitionToLayout(cb, Layout::FragmentReadWrite);
		VK_CHECK(s_rec.barriers.empty());
		// Read after the texture has entered FragmentReadWrite, so the differences below cover
		// only the way out of it.
		const double barriers = g_perfmon.GetCounter(GSPerfMon::Barriers);
		const double rov = g_perfmon.GetCounter(GSPerfMon::BarriersROV);
		tex->TransitionToLayout(cb, Layout::ShaderReadOnly);
		VK_CHECK_EQ(s_rec.barriers.size(), 2u);
		if (s_rec.barriers.size() == 2)
		{
			VK_CHECK(s_rec.barriers[0].image.oldLayout == VK_IMAGE_LAYOUT_GENERAL &&
				s_rec.barriers[0].image.newLayout == VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
			VK_CHECK(s_rec.barriers[1].image.oldLayout == VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL &&
				s_rec.barriers[1].image.newLayout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
			// TransitionToLayout moves the whole image, so both levels are in the barrier.
			VK_CHECK(s_rec.barriers[0].image.subresourceRange.levelCount == 2);
		}
		// Two barriers were recorded, yet this counter rises by one; the other is counted under
		// BarriersROV.
		VK_CHECK(g_perfmon.GetCounter(GSPerfMon::Barriers) == barriers + 1);
		VK_CHECK(g_perfmon.GetCounter(GSPerfMon::BarriersROV) == rov + 1);
		VK_CHECK(tex->GetLayout() == Layout::ShaderReadOnly);

		// A plain texture counts nothing.
		std::unique_ptr<GSTextureVK> plain = Make(UsageTexture, Format::RGBA8, 4, 4);
		plain->TransitionToLayout(cb, Layout::FragmentReadWrite);
		plain->TransitionToLayout(cb, Layout::ShaderReadOnly);
		VK_CHECK(g_perfmon.GetCounter(GSPerfMon::Barriers) == barriers + 1);

		// A depth texture's feedback masks and aspect.
		std::unique_ptr<GSTextureVK> depth = Make(UsageDepthStencil, Format::D32FS8, 4, 4);
		s_rec.barriers.clear();
		// The same feedback layout on a depth texture swaps the colour-attachment access and stage
		// for the depth-stencil ones, while the shader side stays as in the colour table.
		depth->TransitionSubresourcesToLayout(cb, 0, 1, Layout::Undefined, Layout::FeedbackLoop);
		const VkAccessFlags read = feedback_layout ? VK_ACCESS_SHADER_READ_BIT : VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
		VK_CHECK(s_rec.barriers.size() == 1 &&
			s_rec.barriers[0].image.dstAccessMask ==
				(read | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT) &&
			s_rec.barriers[0].dst_stage ==
				(VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
					VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT) &&
			s_rec.barriers[0].image.subresourceRange.aspectMask ==
				(device.Features().has_stencil ? (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)
											   : VK_IMAGE_ASPECT_DEPTH_BIT));
		// The layouts were only recorded: the images are really still undefined.
		tex->OverrideImageLayout(Layout::Undefined);
		plain->OverrideImageLayout(Layout::Undefined);
		// Later barriers on this device have to reach the driver again.
		s_rec.forward = true;
	}

	TEST_F(GSTextureVKTest, BarriersFollowTheLayoutTableInBothDeviceProfiles)
	{
		// The driver has rasterization-order access: feedback reads through input attachments in GENERAL.
		const ChildOutput with_order = vktest::OnDevice(nullptr, nullptr,
			[](GSDeviceVK& device)
			{
				VK_CHECK(device.GetOptionalExtensions().vk_ext_rasterization_order_attachment_access);
				CheckBarrierTable(device, false);
			});
		ExpectClean(with_order);

		// Without it the feedback-loop layout serves.
		const ChildOutput without = vktest::OnDevice(
			nullptr,
			[](VkWrapControl& control)
			{
				// The extension named here is hidden from the device, which then has to come up as
				// if the driver did not offer it.
				std::snprintf(control.hidden_device_extension, sizeof(control.hidden_device_extension), "%s",
					VK_EXT_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_EXTENSION_NAME);
			},
			[](GSDeviceVK& device)
			{
				if (!device.GetOptionalExtensions().vk_ext_attachment_feedback_loop_layout)
				{
					// The word is SKIP and not "FAIL ", so a driver without the extension still
					// passes ExpectClean.
					std::fprintf(stderr, "SKIP the driver lacks the feedback-loop layout\n");
					return;
				}
				CheckBarrierTable(device, true);
			});
		ExpectClean(without);
	}

	TEST_F(GSTextureVKTest, LargeTargetsGetDedicatedMemory)
	{
		const ChildOutput out = vktest::OnDevice(nullptr, nullptr,
			[](GSDeviceVK&)
			{
				// A target needs both a width of at least 512 and a height of at least 448. The
				// third and fourth cases each fall one texel short on one side, and the last shows
				// that size alone does not count without a target usage.
				const struct
				{
					TextureUsage usage;
					int w, h;
					bool dedicated;
				} cases[] = {
					{UsageRenderTarget, 512, 448, true},
					{UsageDepthStencil, 640, 480, true},
					{UsageRenderTarget, 511, 448, false},
					{UsageRenderTarget, 512, 447, false},
					{UsageTexture, 1024, 1024, false},
				};
				for (const auto& c : cases)
				{
					// Starts the count afresh for each case, and before Make, because the memory
					// is allocated during creation.
					Record();
					std::unique_ptr<GSTextureVK> tex =
						Make(c.usage, (c.usage & UsageDepthStencil) ? Format::D32FS8 : Format::RGBA8, c.w, c.h);
					VK_CHECK(tex != nullptr);
					if ((s_rec.dedicated_allocations == 1) != c.dedicated)
					{
						std::fprintf(stderr, "FAIL %d x %d usage %u: %d dedicated allocations\n", c.w, c.h, c.usage,
							s_rec.dedicated_allocations);
						vktest::s_failures++;
					}
				}
			});
		ExpectClean(out);
	}

	TEST_F(GSTextureVKTest, UploadsTakeTheRightBufferAndCommandBuffer)
	{
		const ChildOutput out = vktest::OnDevice(nullptr, nullptr,
			[](GSDeviceVK& device)
			{
				const VkBuffer ring = device.GetTextureUploadBuffer().GetBuffer();
				VK_CHECK_EQ(device.GetTextureUploadBuffer().GetCurrentSize(), 64u * 1024 * 1024);

				// More than half the ring: a staging buffer of its own.
				const int w = 4096, h = 2049;
				std::vector<u8> big(static_cast<size_t>(w) * 4 * h);
				// i >> 14 is the row number, as a row is 16384 bytes. The i * 7 part repeats every
				// 256 bytes and would make all rows alike, so without the second term a misplaced
				// row would go unnoticed.
				for (size_t i = 0; i < big.size(); i++)
					big[i] = static_cast<u8>(i * 7 + (i >> 14));
				std::unique_ptr<GSTextureVK> large = Make(UsageTexture, Format::RGBA8, w, h);
				Record();
				VK_CHECK(large->Update(GSVector4i(0, 0, w, h), big.data(), w * 4));
				VK_CHECK(s_rec.buffer_to_image.size() == 1 && s_rec.buffer_to_image[0].second != ring);
				GSTexture::GSMap map;
				// A texture too big for the ring cannot be mapped either, although Update just
				// took the same rectangle.
				VK_CHECK(!large->Map(map, nullptr));
				// The bottom right corner, 16 texels wide and 3 rows high, is the end of the
				// staging data. It starts at column 4080 of row 2046, which is what the index in
				// the compare works out to for y = 0.
				const std::vector<u8> corner = ReadBack(device, large.get(), GSVector4i(w - 16, h - 3, w, h), 64, 3);
				bool same = corner.size() == 64 * 3;
				for (int y = 0; same && y < 3; y++)
					same = std::memcmp(&corner[y * 64], &big[(static_cast<size_t>(h - 3 + y) * w + w - 16) * 4], 64) == 0;
				VK_CHECK(same);
				large.reset();

				// A plain texture the frame has not used is written in the upload buffer; one it has used, and
				// any target, in the draw buffer.
				std::unique_ptr<GSTextureVK> plain = Make(UsageTexture, Format::RGBA8, 8, 8);
				std::unique_ptr<GSTextureVK> rt = Make(UsageRenderTarget, Format::RGBA8, 8, 8);
				const std::vector<u8> texels = RandomBytes(8 * 8 * 4, 5);
				Record();
				VK_CHECK(plain->Update(GSVector4i(0, 0, 8, 8), texels.data(), 32));
				// Stamping the texture with the current fence counter is what marks it as used by
				// this frame. The second Update has the same arguments as the first, so the stamp
				// alone makes it change command buffers.
				plain->SetUseFenceCounter(device.GetCurrentFenceCounter());
				VK_CHECK(plain->Update(GSVector4i(0, 0, 8, 8), texels.data(), 32));
				VK_CHECK(rt->Update(GSVector4i(0, 0, 8, 8), texels.data(), 32));
				VK_CHECK_EQ(s_rec.buffer_to_image.size(), 3u);
				if (s_rec.buffer_to_image.size() == 3)
				{
					// The device is asked for its buffers after the uploads. That works because
					// nothing in between submits them and moves on to others.
					VK_CHECK(s_rec.buffer_to_image[0].first == device.GetCurrentInitCommandBuffer());
					VK_CHECK(s_rec.buffer_to_image[1].first == device.GetCurrentCommandBuffer());
					VK_CHECK(s_rec.buffer_to_image[2].first == device.GetCurrentCommandBuffer());
					VK_CHECK(s_rec.buffer_to_image[0].second == ring);
				}

				// Map, write, unmap: the rows arrive.
				VK_CHECK(plain->Map(map, nullptr));
				// Rows are written bottom up, row 7 of the source first. The texture already holds
				// the same texels the right way up, so a Map that wrote nothing would fail the
				// compare.
				for (int y = 0; y < 8; y++)
					std::memcpy(map.bits + y * map.pitch, &texels[(7 - y) * 32], 32);
				// The written rows must be unmapped before the read-back records its copy.
				plain->Unmap();
				const std::vector<u8> back = ReadBack(device, plain.get(), GSVector4i(0, 0, 8, 8), 32, 8);
				same = back.size() == texels.size();
				for (int y = 0; same && y < 8; y++)
					same = std::memcmp(&back[y * 32], &texels[(7 - y) * 32], 32) == 0;
				VK_CHECK(same);
				VK_CHECK(!plain->Update(GSVector4i(0, 0, 8, 8), texels.data(), 32, 1)) /* no such level */;
			});
		ExpectClean(out);
	}

	TEST_F(GSTextureVKTest, UploadsIntoClearedTargets)
	{
		const ChildOutput out = vktest::OnDevice(nullptr, nullptr,
			[](GSDeviceVK& device)
			{
				const std::vector<u8> texels = RandomBytes(8 * 8 * 4, 6);
				const u32 clear = 0xFF000080; // red 128, alpha 255

				// The whole target: the clear is dropped.
				std::unique_ptr<GSTextureVK> whole = Make(UsageRenderTarget, Format::RGBA8, 8, 8);
				whole->SetClearColor(clear);
				whole->SetState(GSTexture::StateCleared);
				// Recording starts once the clear is pending, so the lists hold just what Update
				// does.
				Record();
				VK_CHECK(whole->Update(GSVector4i(0, 0, 8, 8), texels.data(), 32));
				VK_CHECK(s_rec.colour_clears.empty());
				// Had the state stayed StateCleared, the dropped clear would run at the next use
				// and wipe the upload.
				VK_CHECK(whole->GetState() == GSTexture::StateDirty);
				VK_CHECK(ReadBack(device, whole.get(), GSVector4i(0, 0, 8, 8), 32, 8) == texels);

				// Part of it: cleared first, then the rows.
				std::unique_ptr<GSTextureVK> part = Make(UsageRenderTarget, Format::RGBA8, 8, 8);
				part->SetClearColor(clear);
				part->SetState(GSTexture::StateCleared);
				Record();
				// Two rows of two texels at a pitch of 8 bytes, so just the first 16 bytes of
				// `texels` are used.
				VK_CHECK(part->Update(GSVector4i(2, 2, 4, 4), texels.data(), 8));
				VK_CHECK_EQ(s_rec.colour_clears.size(), 1u);
				if (!s_rec.colour_clears.empty())
				{
					const VkClearColorValue& v = s_rec.colour_clears[0];
					// The compare is exact: the low byte 0x80 has to become the very float 128 /
					// 255, and the channels must come out in the order red, green, blue, alpha.
					VK_CHECK(
						v.float32[0] == 128.0f / 255.0f && v.float32[1] == 0.0f && v.float32[2] == 0.0f && v.float32[3] == 1.0f);
				}
				const std::vector<u8> back = ReadBack(device, part.get(), GSVector4i(0, 0, 8, 8), 32, 8);
				bool ok = back.size() == 256;
				for (int y = 0; ok && y < 8; y++)
				{
					for (int x = 0; ok && x < 8; x++)
					{
						const u8* p = &back[y * 32 + x * 4];
						// Inside the patch the source is indexed by its own pitch of 8: texel (3,
						// 2) is found at byte 4 and texel (3, 3) at byte 12. Everything around it
						// must still show the clear colour.
						if (x >= 2 && x < 4 && y >= 2 && y < 4)
							ok = std::memcmp(p, &texels[(y - 2) * 8 + (x - 2) * 4], 4) == 0;
						else
							ok = p[0] == 128 && p[1] == 0 && p[2] == 0 && p[3] == 255;
					}
				}
				VK_CHECK(ok);

				// A single-channel float target clears to the value's bits.
				std::unique_ptr<GSTextureVK> r32 = Make(UsageRenderTarget, Format::R32F, 2, 2);
				// The clear value is passed as raw bits, 0x40600000 for 3.5. For this format they
				// must be taken as one float and not split into four colour bytes.
				r32->SetClearValue(std::bit_cast<u32>(3.5f));
				r32->SetState(GSTexture::StateCleared);
				Record();
				r32->CommitClear();
				VK_CHECK(s_rec.colour_clears.size() == 1 && s_rec.colour_clears[0].float32[0] == 3.5f &&
					s_rec.colour_clears[0].float32[3] == 0.0f);
			});
		ExpectClean(out);
	}

	TEST_F(GSTextureVKTest, MipmapsAreBlittedLevelByLevel)
	{
		const ChildOutput out = vktest::OnDevice([] { GSConfig.UseDebugDevice = true; }, nullptr,
			[](GSDeviceVK&)
			{
				std::unique_ptr<GSTextureVK> one = Make(UsageTexture, Format::RGBA8, 4, 4, 1);
				Record();
				// With a single level there is nothing to blit, but the texture is still moved,
				// and it stays in TransferSource. The old layout is undefined because nothing was
				// uploaded before.
				one->GenerateMipmap();
				VK_CHECK(s_rec.blits.empty());
				VK_CHECK(s_rec.barriers.size() == 1 && s_rec.barriers[0].image.oldLayout == VK_IMAGE_LAYOUT_UNDEFINED &&
					s_rec.barriers[0].image.newLayout == VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
				VK_CHECK(one->GetLayout() == Layout::TransferSource);

				// Each level halves the one before, rounding down but never below 1: 5 x 3 becomes
				// 2 x 1 and then 1 x 1. Three levels therefore need two blits.
				std::unique_ptr<GSTextureVK> tex = Make(UsageTexture, Format::RGBA8, 5, 3, 3);
				const std::vector<u8> texels = RandomBytes(5 * 3 * 4, 8);
				VK_CHECK(tex->Update(GSVector4i(0, 0, 5, 3), texels.data(), 20));
				Record();
				tex->GenerateMipmap();
				VK_CHECK_EQ(s_rec.blits.size(), 2u);
				if (s_rec.blits.size() == 2)
				{
					const VkImageBlit& a = s_rec.blits[0];
					const VkImageBlit& b = s_rec.blits[1];
					// The second offset of a blit region is its exclusive end, so with a region
					// that starts at zero it equals the size of the level.
					VK_CHECK(
						a.srcOffsets[1].x == 5 && a.srcOffsets[1].y == 3 && a.dstOffsets[1].x == 2 && a.dstOffsets[1].y == 1);
					VK_CHECK(
						b.srcOffsets[1].x == 2 && b.srcOffsets[1].y == 1 && b.dstOffsets[1].x == 1 && b.dstOffsets[1].y == 1);
					VK_CHECK(a.srcSubresource.mipLevel == 0 && a.dstSubresource.mipLevel == 1 && b.dstSubresource.mipLevel == 2);
				}
				// With more than one level the texture ends ready for sampling, unlike the
				// one-level case above.
				VK_CHECK(tex->GetLayout() == Layout::ShaderReadOnly);
			});
		ExpectClean(out);
	}

	TEST_F(GSTextureVKTest, LinkedFramebuffersAreSharedUntilOneSideGoes)
	{
		const ChildOutput out = vktest::OnDevice([] { GSConfig.UseDebugDevice = true; }, nullptr,
			[](GSDeviceVK& device)
			{
				VK_CHECK(device.GetNullFramebuffer() != VK_NULL_HANDLE);
				std::unique_ptr<GSTextureVK> rt = Make(UsageRenderTarget, Format::RGBA8, 16, 16);
				std::unique_ptr<GSTextureVK> ds = Make(UsageDepthStencil, Format::D32FS8, 16, 16);
				// The first request creates the framebuffer, and the same request on the next line
				// must return that handle instead of making another.
				const VkFramebuffer a = rt->GetLinkedFramebuffer(ds.get(), false, false);
				VK_CHECK(a != VK_NULL_HANDLE);
				VK_CHECK(rt->GetLinkedFramebuffer(ds.get(), false, false) == a);
				VK_CHECK(rt->GetFramebuffer(false) != a);
				// One entry is shared with the depth texture, the other was added by the unlinked
				// GetFramebuffer just above. The depth side has a single entry, which points back
				// to the colour texture.
				VK_CHECK_EQ(rt->GetFramebuffers().size(), 2u);
				VK_CHECK(ds->GetFramebuffers().size() == 1 && ds->GetFramebuffers()[0].linked == rt.get());

				// Kept just to compare addresses after the texture is gone; it is not
				// dereferenced.
				GSTextureVK* const old_ds = ds.get();
				ds.reset();
				bool names_old = false;
				for (const GSTextureVK::FramebufferEntry& e : rt->GetFramebuffers())
					names_old |= e.linked == old_ds;
				VK_CHECK(!names_old);
				VK_CHECK_EQ(rt->GetFramebuffers().size(), 1u);

				std::unique_ptr<GSTextureVK> ds2 = Make(UsageDepthStencil, Format::D32FS8, 16, 16);
				// The new depth texture may be given the address of the old one. An entry left
				// behind under that address would match and hand back `a`, a framebuffer built on
				// views of a destroyed image.
				const VkFramebuffer b = rt->GetLinkedFramebuffer(ds2.get(), false, false);
				VK_CHECK(b != VK_NULL_HANDLE && b != a);
				VK_CHECK_EQ(rt->GetFramebuffers().size(), 2u);
				// Destroying the colour side empties the depth side's list too.
				rt.reset();
				VK_CHECK(ds2->GetFramebuffers().empty());
			});
		ExpectClean(out);
	}

	TEST_F(GSTextureVKTest, AFramebufferOfAPlainTextureIsFatal)
	{
		const ChildOutput out = vktest::OnDevice(nullptr, nullptr,
			[](GSDeviceVK&)
			{
				std::unique_ptr<GSTextureVK> plain = Make(UsageTexture, Format::RGBA8, 4, 4);
				plain->GetFramebuffer(false);
				// Reached only if the call above returns. The parent looks for this text to make
				// sure that it did not.
				std::fprintf(stderr, "STILL RUNNING\n");
			});
		// ExpectClean doesn't fit here, as a failing exit is the wanted result. The message is
		// checked too, since a nonzero code by itself could come from some other failure.
		EXPECT_NE(out.exitCode, 0) << out.output;
		EXPECT_TRUE(vktest::Has(out.output, "Texture is a render target")) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "STILL RUNNING")) << out.output;
	}

	TEST_F(GSTextureVKTest, FlushSubmitsAPendingCopyOnce)
	{
		const ChildOutput out = vktest::OnDevice(nullptr, nullptr,
			[](GSDeviceVK& device)
			{
				std::unique_ptr<GSTextureVK> rt = Make(UsageRenderTarget, Format::RGBA8, 4, 4);
				rt->SetClearColor(0x11223344);
				rt->SetState(GSTexture::StateCleared);
				std::unique_ptr<GSDownloadTexture> dl = device.CreateDownloadTexture(4, 4, Format::RGBA8);
				VK_CHECK(dl != nullptr);
				const double readbacks = g_perfmon.GetCounter(GSPerfMon::Readbacks);
				dl->CopyFromTexture(GSVector4i(0, 0, 4, 4), rt.get(), GSVector4i(0, 0, 4, 4), 0, true);
				// The read-back is counted when the copy is recorded, before any flush.
				VK_CHECK(g_perfmon.GetCounter(GSPerfMon::Readbacks) == readbacks + 1);
				VK_CHECK(dl->NeedsFlush());
				// The number of the command buffer that holds the copy. Flush has to submit that
				// buffer, which moves the current counter on by one, and wait until the completed
				// counter has reached it.
				const u64 counter = device.GetCurrentFenceCounter();
				Record();
				dl->Flush();
				VK_CHECK_EQ(s_rec.submits, 1);
				VK_CHECK(device.GetCurrentFenceCounter() == counter + 1);
				VK_CHECK(device.GetCompletedFenceCounter() >= counter);
				// Nothing is pending any more, so a second Flush must not submit again.
				dl->Flush();
				VK_CHECK_EQ(s_rec.submits, 1);
				VK_CHECK(dl->Map(GSVector4i(0, 0, 4, 4)));
				u32 first = 0;
				std::memcpy(&first, dl->GetMapPointer(), 4);
				VK_CHECK_EQ(first, 0x11223344u);

				// A copy already submitted is waited for, not submitted again.
				dl->CopyFromTexture(GSVector4i(0, 0, 4, 4), rt.get(), GSVector4i(0, 0, 4, 4), 0, true);
				device.ExecuteCommandBuffer(GSDeviceVK::WaitType::None);
				// Started after the submission above, so that a count of zero speaks for Flush
				// alone.
				Record();
				dl->Flush();
				VK_CHECK_EQ(s_rec.submits, 0);
				// The second copy was recorded under counter + 1, since the first Flush had moved
				// the counter on. Reaching that number shows that Flush waited for it.
				VK_CHECK(device.GetCompletedFenceCounter() >= counter + 1);
			});
		ExpectClean(out);
	}
} // namespace
