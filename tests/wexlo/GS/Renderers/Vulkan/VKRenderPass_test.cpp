// The Vulkan device's render passes on the machine's Vulkan driver (skipped without one): the keys of
// the fixed set in both stencil profiles, the cache, restarting, self-dependencies.
#include "vk_device_kit.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace
{
	using quorel::testing::ChildOutput;

	// A skip raised in SetUp keeps the test body from running, so the bodies below use a device
	// without checking for one.
	class VKRenderPassTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			if (!vktest::HaveVulkanDevice())
				GTEST_SKIP() << "no Vulkan device on this machine (the device needs a Vulkan 1.1 driver with push descriptors)";
		}
	};

	// Searches the cache backwards, from handle to key, by walking every entry until one matches.
	// A pass the cache does not hold gives 0xFFFFFFFF, which equals none of the keys expected
	// here, so a missing pass fails the comparison instead of passing unnoticed.
	u32 KeyOf(const GSDeviceVK& device, VkRenderPass pass)
	{
		for (const auto& [key, p] : device.GetRenderPassCache())
		{
			if (p == pass)
				return key;
		}
		return 0xFFFFFFFFu;
	}

	// A key packs the colour format in bits 0-7, the depth format in 8-15, colour load and store
	// in 16-17 and 18, depth load and store in 19-20 and 21, stencil load and store in 22-23 and
	// 24, and colour feedback in 25. Load ops count load 0, clear 1, don't care 2; store ops count
	// store 0, don't care 1.
	TEST_F(VKRenderPassTest, TheFixedSetHasItsKeysInBothStencilProfiles)
	{
		const bool validation = vktest::ValidationLayerInstalled();
		for (const bool stencil : {false, true})
		{
			SCOPED_TRACE(stencil);
			const ChildOutput out = vktest::OnDevice(
				[stencil]
				{
					// Turning framebuffer fetch off is what gives the device its stencil buffer,
					// so this one flag picks the profile; the body's first check holds the two
					// together.
					GSConfig.DisableFramebufferFetch = stencil;
					GSConfig.UseDebugDevice = true;
				},
				nullptr,
				[stencil](GSDeviceVK& device)
				{
					VK_CHECK_EQ(device.Features().has_stencil, stencil);
					// 0x25 is 37, VK_FORMAT_R8G8B8A8_UNORM. The high part 0x1B00000 sets bits 20,
					// 21, 23 and 24: depth and stencil are neither loaded nor stored. Only bits
					// 16-17 differ in the next two keys, 0x10000 for clear and 0x20000 for don't
					// care.
					VK_CHECK_EQ(KeyOf(device, device.GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD)), 0x1B00025u);
					VK_CHECK_EQ(KeyOf(device, device.GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_CLEAR)), 0x1B10025u);
					VK_CHECK_EQ(KeyOf(device, device.GetUtilityColorRenderPass(VK_ATTACHMENT_LOAD_OP_DONT_CARE)), 0x1B20025u);
					// The format byte is 0x82 (130, D32_SFLOAT_S8_UINT) with stencil and 0x7E
					// (126, D32_SFLOAT) without. Bits 17, 18, 23 and 24 mark colour and stencil as
					// don't care; the depth load op adds 0x80000 for clear or 0x100000 for don't
					// care.
					VK_CHECK_EQ(KeyOf(device, device.GetUtilityDepthRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD)),
						stencil ? 0x1868200u : 0x1867E00u);
					VK_CHECK_EQ(KeyOf(device, device.GetUtilityDepthRenderPass(VK_ATTACHMENT_LOAD_OP_CLEAR)),
						stencil ? 0x18E8200u : 0x18E7E00u);
					VK_CHECK_EQ(KeyOf(device, device.GetUtilityDepthRenderPass(VK_ATTACHMENT_LOAD_OP_DONT_CARE)),
						stencil ? 0x1968200u : 0x1967E00u);
					// With stencil, bit 22 alone is set above the format: stencil is cleared and
					// stored, depth loaded and stored. Without it, bits 23 and 24 make both
					// stencil ops don't care.
					VK_CHECK_EQ(KeyOf(device, device.GetDATESetupRenderPass()), stencil ? 0x408200u : 0x1807E00u);

					// Every entry of stencil modes 0 and 1 exists; mode 2 stays empty. Entries that differ only
					// in what the key ignores share one pass.
					std::set<VkRenderPass> distinct;
					// Five two-way flags, three colour and three depth load ops and two stencil
					// modes: 32 * 9 * 2 = 576 lookups.
					int lookups = 0;
					bool mode2_empty = true;
					bool stencil_modes_same = true;
					bool no_colour_shares = true;
					for (int rt = 0; rt < 2; rt++)
						for (int ds = 0; ds < 2; ds++)
							for (int cc = 0; cc < 2; cc++)
								for (int fb = 0; fb < 2; fb++)
									for (int smp = 0; smp < 2; smp++)
										for (int rto = 0; rto < 3; rto++)
											for (int dso = 0; dso < 3; dso++)
											{
												const auto rt_op = static_cast<VkAttachmentLoadOp>(rto);
												const auto ds_op = static_cast<VkAttachmentLoadOp>(dso);
												for (u32 sm = 0; sm < 2; sm++)
												{
													const VkRenderPass p =
														device.GetTFXRenderPass(rt, ds, cc, sm, fb, smp, rt_op, ds_op);
													VK_CHECK(p != VK_NULL_HANDLE);
													distinct.insert(p);
													lookups++;
												}
												mode2_empty &= device.GetTFXRenderPass(rt, ds, cc, 2, fb, smp, rt_op, ds_op) ==
													VK_NULL_HANDLE;
												const bool modes_same =
													device.GetTFXRenderPass(rt, ds, cc, 0, fb, smp, rt_op, ds_op) ==
													device.GetTFXRenderPass(rt, ds, cc, 1, fb, smp, rt_op, ds_op);
												// Only a kept stencil (mode 1 with a stencil buffer and a depth target) differs.
												if (modes_same != (!stencil || !ds))
													stencil_modes_same = false;
												// With no colour target the colour load op must not
												// reach the key, so every op has to give the very
												// pass that LOAD gives.
												if (!rt)
													no_colour_shares &=
														device.GetTFXRenderPass(rt, ds, cc, 0, fb, smp, rt_op, ds_op) ==
														device.GetTFXRenderPass(
															rt, ds, cc, 0, fb, smp, VK_ATTACHMENT_LOAD_OP_LOAD, ds_op);
											}
					VK_CHECK_EQ(lookups, 576);
					VK_CHECK(mode2_empty);
					VK_CHECK(stencil_modes_same);
					VK_CHECK(no_colour_shares);

					// An entry's key, field by field: colour with clip, clear; depth loaded with stencil kept.
					const u32 key = KeyOf(device,
						device.GetTFXRenderPass(1, 1, 1, 1, 1, 0, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_LOAD_OP_LOAD));
					const u32 depth = stencil ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_D32_SFLOAT;
					// With stencil this comes to 0x301825B, without it to 0x3817E5B. Bit 24 is set
					// in both: a kept stencil is loaded by the pass but not stored again.
					VK_CHECK_EQ(key,
						VK_FORMAT_R16G16B16A16_UNORM | (depth << 8) | (1u << 16) | (0u << 18) | (0u << 19) | (0u << 21) |
							((stencil ? 0u : 2u) << 22) | (1u << 24) | (1u << 25));
					// The number of distinct passes is only logged; the checks above test the
					// sharing itself.
					std::fprintf(stderr, "DISTINCT %zu CACHED %zu\n", distinct.size(), device.GetRenderPassCache().size());
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
			if (validation)
			{
				EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
			}
		}
	}

	// The hooks below stand in for a plain Vulkan function pointer, which carries no user data, so
	// what they record and the real entry point have to live at file scope.
	PFN_vkCreateRenderPass s_real_create;
	std::vector<u32> s_dependency_counts;
	std::vector<VkSubpassDescriptionFlags> s_subpass_flags;
	std::vector<u32> s_input_counts;
	// Notes the first subpass's shape and then forwards the call, so the device still gets a real
	// pass. The vectors grow by one entry per call, which makes their size a count of creations.
	VKAPI_ATTR VkResult VKAPI_CALL RecordCreate(
		VkDevice d, const VkRenderPassCreateInfo* ci, const VkAllocationCallbacks* a, VkRenderPass* p)
	{
		s_dependency_counts.push_back(ci->dependencyCount);
		s_subpass_flags.push_back(ci->pSubpasses[0].flags);
		s_input_counts.push_back(ci->pSubpasses[0].inputAttachmentCount);
		return s_real_create(d, ci, a, p);
	}
	// Reports failure without writing the output handle, so the caller must go by the result code.
	VKAPI_ATTR VkResult VKAPI_CALL FailCreate(
		VkDevice, const VkRenderPassCreateInfo*, const VkAllocationCallbacks*, VkRenderPass*)
	{
		return VK_ERROR_OUT_OF_HOST_MEMORY;
	}

	TEST_F(VKRenderPassTest, TheCacheRestartingAndFeedbackDependencies)
	{
		struct Profile
		{
			const char* name;
			bool disable_fetch;
			// Hides the rasterization-order extension from the device, which makes it choose
			// another way to read its own attachments.
			bool hide_order;
		};
		// Framebuffer fetch needs rasterization-order access; the feedback-loop layout serves only without it.
		const Profile profiles[] = {{"framebuffer fetch", false, false}, {"no fetch, rasterization order", true, false},
			{"no fetch, feedback-loop layout", true, true}};
		for (const Profile& profile : profiles)
		{
			SCOPED_TRACE(profile.name);
			const ChildOutput out = vktest::OnDevice(
				[&profile]
				{
					GSConfig.DisableFramebufferFetch = profile.disable_fetch;
					GSConfig.UseDebugDevice = true;
				},
				profile.hide_order ? std::function<void(VkWrapControl&)>(
										 [](VkWrapControl& control)
										 {
											 std::snprintf(control.hidden_device_extension,
												 sizeof(control.hidden_device_extension), "%s",
												 VK_EXT_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_EXTENSION_NAME);
										 })
								   : nullptr,
				[&profile](GSDeviceVK& device)
				{
					const bool fetch = device.Features().framebuffer_fetch;
					VK_CHECK_EQ(fetch, !profile.disable_fetch);
					const bool feedback_mode = device.UseFeedbackLoopLayout();
					// The hidden extension alone is not enough: a driver lacking the feedback-loop
					// extension as well must leave this mode off.
					VK_CHECK_EQ(feedback_mode,
						profile.hide_order && device.GetOptionalExtensions().vk_ext_attachment_feedback_loop_layout);

					// A combination no fixed pass has: made once, then served from the cache.
					s_real_create = vkCreateRenderPass;
					// Swapped in only now that the device exists, so the fixed passes made at its
					// creation are not counted.
					vkCreateRenderPass = RecordCreate;
					s_dependency_counts.clear();
					s_subpass_flags.clear();
					s_input_counts.clear();
					const VkRenderPass a =
						device.GetRenderPass(VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_CLEAR,
							VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
							VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, true, false);
					// Every argument repeats the request above; a single recorded creation then
					// proves that this one came from the cache.
					const VkRenderPass b =
						device.GetRenderPass(VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_CLEAR,
							VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
							VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, true, false);
					VK_CHECK(a != VK_NULL_HANDLE && a == b);
					VK_CHECK_EQ(s_dependency_counts.size(), 1u);
					// A failed size check does not stop the body, so the indexing below needs its
					// own guard.
					if (!s_dependency_counts.empty())
					{
						// With framebuffer fetch, reading the colour target needs no
						// self-dependency; otherwise the pass declares exactly one.
						VK_CHECK_EQ(s_dependency_counts[0], fetch ? 0u : 1u);
						// In feedback-loop mode the target is not an input attachment of the
						// subpass; in both other ways of reading it is.
						VK_CHECK_EQ(s_input_counts[0], feedback_mode ? 0u : 1u);
						// The flag follows the extension and not framebuffer fetch, so the second
						// profile expects it although fetch is off there.
						VK_CHECK_EQ((s_subpass_flags[0] &
										VK_SUBPASS_DESCRIPTION_RASTERIZATION_ORDER_ATTACHMENT_COLOR_ACCESS_BIT_EXT) != 0,
							device.GetOptionalExtensions().vk_ext_rasterization_order_attachment_access);
					}

					// Restarting turns the clear into a load; a pass without clears, or one the cache does not
					// hold, restarts as itself.
					const VkRenderPass restarted = device.GetRenderPassForRestarting(a);
					VK_CHECK(restarted != a && restarted != VK_NULL_HANDLE);
					// Clearing bits 16-17 turns the colour op into load, which is 0, and leaves
					// all other fields: 0x3B10061 becomes 0x3B00061.
					VK_CHECK_EQ(KeyOf(device, restarted), KeyOf(device, a) & ~(3u << 16));
					VK_CHECK(device.GetRenderPassForRestarting(restarted) == restarted);
					// The same rule for depth: the clear in bits 19-20 goes, and the result is the
					// existing utility pass, not a second one.
					const VkRenderPass depth_clear = device.GetUtilityDepthRenderPass(VK_ATTACHMENT_LOAD_OP_CLEAR);
					VK_CHECK(device.GetRenderPassForRestarting(depth_clear) ==
						device.GetUtilityDepthRenderPass(VK_ATTACHMENT_LOAD_OP_LOAD));
					VkRenderPass foreign = VK_NULL_HANDLE;
					{
						// This pass clears, so handing it back unchanged can only come from the
						// cache not knowing it.
						VkAttachmentDescription att{0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT,
							VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
							VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
							VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
						VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
						VkSubpassDescription sp{};
						sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
						sp.colorAttachmentCount = 1;
						sp.pColorAttachments = &ref;
						VkRenderPassCreateInfo ci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
						ci.attachmentCount = 1;
						ci.pAttachments = &att;
						ci.subpassCount = 1;
						ci.pSubpasses = &sp;
						// Made through the real entry point, past both the cache and the recording
						// hook; the test owns the handle and destroys it below.
						s_real_create(device.GetDevice(), &ci, nullptr, &foreign);
					}
					VK_CHECK(device.GetRenderPassForRestarting(foreign) == foreign);
					vkDestroyRenderPass(device.GetDevice(), foreign, nullptr);

					// Depth sampling: the same rule for its dependency and input attachment.
					s_dependency_counts.clear();
					s_input_counts.clear();
					device.GetRenderPass(VK_FORMAT_R16G16B16A16_SFLOAT, device.LookupNativeFormat(GSTexture::Format::D32FS8),
						VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD,
						VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, true,
						true);
					// Colour feedback and depth sampling are both on, and each brings its own
					// dependency and input attachment: 2 of each where they apply.
					VK_CHECK(s_dependency_counts.size() == 1 && s_dependency_counts[0] == (fetch ? 0u : 2u));
					VK_CHECK(s_input_counts.size() == 1 && s_input_counts[0] == (feedback_mode ? 0u : 2u));

					// A failed creation caches nothing, so the next request tries again.
					const size_t cached = device.GetRenderPassCache().size();
					// The failure shows only if the request reaches Vulkan, so it uses a
					// combination not asked for before: colour loaded but not stored, with no
					// feedback.
					vkCreateRenderPass = FailCreate;
					VK_CHECK(
						device.GetRenderPass(VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_LOAD,
							VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
							VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, false, false) == VK_NULL_HANDLE);
					VK_CHECK_EQ(device.GetRenderPassCache().size(), cached);
					// Puts back the driver's function and not the recorder, as no counts are read
					// after this point.
					vkCreateRenderPass = s_real_create;
					VK_CHECK(
						device.GetRenderPass(VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_LOAD,
							VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
							VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, false, false) != VK_NULL_HANDLE);
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
			// The refused creation above must also be logged, so each profile's output has to hold
			// this line.
			EXPECT_TRUE(vktest::Has(out.output, "(CreateCachedRenderPass) vkCreateRenderPass failed: ")) << out.output;
			EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
		}
	}
} // namespace
