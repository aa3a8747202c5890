// The Vulkan device's layouts, persistent set, null texture and samplers on the machine's Vulkan driver
// (skipped without one), the layouts as the driver is asked for them through the wrapping library.
#include "vk_device_kit.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace
{
	using quorel::testing::ChildOutput;

	// A skip raised in SetUp keeps the test body from running, so the bodies below can assume a
	// usable device and don't repeat the check.
	class GSDeviceVKLayoutsTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			if (!vktest::HaveVulkanDevice())
				GTEST_SKIP() << "no Vulkan device on this machine (the device needs a Vulkan 1.1 driver with push descriptors)";
		}
	};

	// Keeps the lines in the order they were printed, which the callers rely on: they compare by
	// position, not by searching for a match.
	std::vector<std::string> Lines(const std::string& output, const std::string& prefix)
	{
		std::vector<std::string> found;
		std::istringstream in(output);
		for (std::string line; std::getline(in, line);)
		{
			// With a start position of 0, rfind can match only at the beginning of the line, so
			// this is a prefix test. A line with the prefix further in is not taken.
			if (line.rfind(prefix, 0) == 0)
				found.push_back(line);
		}
		return found;
	}

	// Descriptor types and stages as the wrapping library prints them.
	constexpr int CIS = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, SI = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
				  STI = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, SB = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
				  UBD = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, IA = VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;

	// One binding as binding:type:stages, with the stages in hex. B(0, CIS, F) gives " b=0:1:10",
	// as the combined image sampler type is 1 and the fragment bit is 0x10. The leading space lets
	// the pieces be joined with + straight after the "push=" field.
	std::string B(int binding, int type, unsigned stages)
	{
		char text[64];
		std::snprintf(text, sizeof(text), " b=%d:%d:%x", binding, type, stages);
		return text;
	}

	TEST_F(GSDeviceVKLayoutsTest, TheLayoutsFollowTheFeatures)
	{
		constexpr unsigned V = VK_SHADER_STAGE_VERTEX_BIT, F = VK_SHADER_STAGE_FRAGMENT_BIT, G = VK_SHADER_STAGE_GEOMETRY_BIT,
						   C = VK_SHADER_STAGE_COMPUTE_BIT;
		struct Case
		{
			const char* name;
			// May be empty, which leaves the configuration at its defaults; the caller tests it
			// before calling, since calling an empty std::function throws.
			std::function<void()> settings;
			std::string tfx_ubo;
			std::string target_read; // the type of bindings 2 and 4
			// Empty when the pipeline layout has no push constant range; otherwise it starts with
			// a space, as it is appended directly to "sets=2".
			std::string tfx_push;
			u32 storage_size;
		};
		// The two uniform buffers present in every case, " b=0:8:9 b=1:8:10": the first is seen by
		// vertex (1) and geometry (8) stages, the second by fragment only.
		const std::string ubo = B(0, UBD, V | G) + B(1, UBD, F);
		const Case cases[] = {
			{"defaults: expansion, no AA1, input attachments", nullptr, ubo + B(2, SB, V), "IA", " push=1:0:16", 4},
			{"AA1", [] { GSConfig.HWAA1 = true; }, ubo + B(2, SB, V) + B(3, SB, V), "IA", " push=1:0:16", 16 * 1024 * 1024},
			{"no vertex expansion", [] { GSConfig.DisableVertexShaderExpand = true; }, ubo, "IA", "", 4},
			{"no texture barriers", [] { GSConfig.OverrideTextureBarriers = 0; }, ubo + B(2, SB, V), "SI", " push=1:0:16", 4},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const ChildOutput out = vktest::OnDevice(
				[&c]
				{
					GSConfig.UseDebugDevice = true;
					if (c.settings)
						c.settings();
				},
				[](VkWrapControl& control) { control.print_layouts = true; },
				[&c](GSDeviceVK& device)
				{
					VK_CHECK(device.GetNullTexture() != nullptr);
					// VK_CHECK doesn't leave the callback on failure, so the pointer is tested
					// again before it is dereferenced.
					if (device.GetNullTexture())
						VK_CHECK(device.GetNullTexture()->GetLayout() == GSTextureVK::Layout::General);
					// With nothing bound yet, all seven texture slots hold the null texture rather
					// than a null pointer.
					for (u32 i = 0; i < 7; i++)
						VK_CHECK(device.GetTFXTexture(i) == device.GetNullTexture());
					VK_CHECK(device.GetUtilityTexture() == device.GetNullTexture());
					VK_CHECK(device.GetTFXUBODescriptorSet() != VK_NULL_HANDLE);
					VK_CHECK_EQ(device.GetVertexStorageBufferSize(), c.storage_size);
				});
			// An ASSERT returns from the whole test, so a failure here also ends the loop and the
			// remaining cases don't run.
			ASSERT_EQ(out.exitCode, 0) << out.output;
			EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
			EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;

			const int target = c.target_read == "IA" ? IA : SI;
			// In order of creation. The set with push=0 holds dynamic uniform buffers, which
			// Vulkan forbids in a push descriptor layout, so it is the one that needs an allocated
			// descriptor set.
			const std::vector<std::string> expected_sets = {
				"WRAP SET LAYOUT push=1" + B(0, CIS, F),
				"WRAP SET LAYOUT push=0" + c.tfx_ubo,
				"WRAP SET LAYOUT push=1" + B(0, CIS, F) + B(1, SI, F) + B(2, target, F) + B(3, SI, F) + B(4, target, F) +
					B(5, STI, F) + B(6, STI, F),
				"WRAP SET LAYOUT push=1" + B(0, SI, C) + B(1, STI, C),
			};
			std::vector<std::string> sets = Lines(out.output, "WRAP SET LAYOUT");
			// The spin's own layout comes after these.
			ASSERT_GE(sets.size(), expected_sets.size()) << out.output;
			// The size check above means this only ever cuts the list; on a shorter one it would
			// pad with empty strings and blur the failure.
			sets.resize(expected_sets.size());
			EXPECT_EQ(sets, expected_sets);
			std::vector<std::string> pipelines = Lines(out.output, "WRAP PIPELINE LAYOUT");
			// Push ranges read stages:offset:size with hex stages: 11 is vertex plus fragment, 20
			// is compute, and the 1 in tfx_push is vertex alone.
			const std::vector<std::string> expected_pipelines = {
				"WRAP PIPELINE LAYOUT sets=1 push=11:0:96",
				"WRAP PIPELINE LAYOUT sets=2" + c.tfx_push,
				"WRAP PIPELINE LAYOUT sets=1 push=20:0:48",
			};
			ASSERT_GE(pipelines.size(), expected_pipelines.size()) << out.output;
			pipelines.resize(expected_pipelines.size());
			EXPECT_EQ(pipelines, expected_pipelines);
		}
	}

	// These sit at namespace scope because Vulkan calls through a plain function pointer, so the
	// recorder below can't capture state.
	PFN_vkCreateSampler s_real_sampler;
	std::vector<VkSamplerCreateInfo> s_samplers;
	// Stands in for vkCreateSampler: it copies the create info, which need not outlive the call,
	// then forwards to the real function so that the device still gets a working sampler.
	VKAPI_ATTR VkResult VKAPI_CALL RecordSampler(
		VkDevice d, const VkSamplerCreateInfo* ci, const VkAllocationCallbacks* a, VkSampler* s)
	{
		s_samplers.push_back(*ci);
		return s_real_sampler(d, ci, a, s);
	}

	GSHWDrawConfig::SamplerSelector Sel(u8 key)
	{
		GSHWDrawConfig::SamplerSelector s;
		s.key = key;
		return s;
	}

	TEST_F(GSDeviceVKLayoutsTest, SamplersFromTheirSelectors)
	{
		const ChildOutput out = vktest::OnDevice([] { GSConfig.UseDebugDevice = true; }, nullptr,
			[](GSDeviceVK& device)
			{
				VK_CHECK(device.GetPointSampler() != VK_NULL_HANDLE && device.GetLinearSampler() != VK_NULL_HANDLE);
				VK_CHECK(device.GetPointSampler() != device.GetLinearSampler());
				VK_CHECK(device.GetSampler(Sel(0)) == device.GetPointSampler());
				VK_CHECK(device.GetSampler(Sel(4)) == device.GetLinearSampler());
				VK_CHECK(
					device.GetTFXSampler() == device.GetPointSampler() && device.GetUtilitySampler() == device.GetPointSampler());

				// The real pointer must be saved before it is replaced, or RecordSampler would
				// have nothing to forward to.
				s_real_sampler = vkCreateSampler;
				vkCreateSampler = RecordSampler;
				// From the results, bit 0 repeats U, bit 1 repeats V, bit 2 is linear
				// magnification, bits 3 to 5 are triln and bit 6 limits the lod. So 0x2C is 5 * 8
				// + 4, triln 5 with linear, and 0x6C adds only the 0.25 limit. With nearest
				// mipmaps a lod of up to 0.25 still picks level 0.
				const struct
				{
					u8 key;
					VkFilter mag, min;
					VkSamplerMipmapMode mip;
					float max_lod;
					VkSamplerAddressMode u, v;
				} cases[] = {
					{0x2C, VK_FILTER_LINEAR, VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, 1000.0f,
						VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE},
					{0x6C, VK_FILTER_LINEAR, VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, 0.25f,
						VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE},
					{0x05, VK_FILTER_LINEAR, VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST, 0.25f,
						VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE},
					{0x02, VK_FILTER_NEAREST, VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST, 0.25f,
						VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_ADDRESS_MODE_REPEAT},
					{0x14, VK_FILTER_LINEAR, VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST, 1000.0f,
						VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE}, // triln 2: nearest mipmaps
					{0x18, VK_FILTER_NEAREST, VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_LINEAR, 1000.0f,
						VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE}, // triln 3
					{0x20, VK_FILTER_NEAREST, VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST, 1000.0f,
						VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE}, // triln 4
				};
				for (const auto& c : cases)
				{
					s_samplers.clear();
					const VkSampler a = device.GetSampler(Sel(c.key));
					// The second request must return the same handle, and the count of one below
					// shows that it came from the cache. A key already requested earlier would
					// record nothing and fail that count.
					VK_CHECK(a != VK_NULL_HANDLE && device.GetSampler(Sel(c.key)) == a);
					VK_CHECK_EQ(s_samplers.size(), 1u);
					if (s_samplers.size() != 1)
						continue;
					const VkSamplerCreateInfo& ci = s_samplers[0];
					if (ci.magFilter != c.mag || ci.minFilter != c.min || ci.mipmapMode != c.mip || ci.maxLod != c.max_lod ||
						ci.addressModeU != c.u || ci.addressModeV != c.v ||
						ci.addressModeW != VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE || ci.minLod != 0.0f ||
						ci.maxAnisotropy != 1.0f || ci.compareOp != VK_COMPARE_OP_ALWAYS ||
						ci.borderColor != VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK || ci.unnormalizedCoordinates)
					{
						std::fprintf(stderr, "FAIL sampler 0x%02X: mag %d min %d mip %d lod %g u %d v %d\n", c.key, ci.magFilter,
							ci.minFilter, ci.mipmapMode, ci.maxLod, ci.addressModeU, ci.addressModeV);
						// Counts the mismatch by hand, as VK_CHECK would; the printed "FAIL " is
						// also what the test looks for in the output.
						vktest::s_failures++;
					}
				}

				// After clearing, selector 4 is the linear sampler again, made anew.
				s_samplers.clear();
				// Clearing rebuilds the point and linear samplers at once, in that order, hence
				// two records with the linear one at index 1. The GetSampler(4) call that follows
				// must add no third.
				device.ClearSamplerCache();
				VK_CHECK_EQ(s_samplers.size(), 2u);
				VK_CHECK(device.GetSampler(Sel(4)) == device.GetLinearSampler() && device.GetLinearSampler() != VK_NULL_HANDLE);
				VK_CHECK(s_samplers.size() == 2 && s_samplers[1].magFilter == VK_FILTER_LINEAR);
				// The samplers in use must follow to the new point sampler, as the old handles
				// went with the cache.
				VK_CHECK(
					device.GetTFXSampler() == device.GetPointSampler() && device.GetUtilitySampler() == device.GetPointSampler());
				VK_CHECK_EQ(device.GetTFXSamplerSelector(), 0u);
				vkCreateSampler = s_real_sampler;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
	}
} // namespace

namespace
{
	// The null texture's clear reaches the shaders that read the empty slots: the move from the clear's
	// layout to General makes the transfer write visible to shader reads.
	TEST_F(GSDeviceVKLayoutsTest, TheNullTexturesClearIsVisibleToShaders)
	{
		// No device callback is given: the barriers looked at come from creating the device.
		const ChildOutput out = vktest::OnDevice(
			[] { GSConfig.UseDebugDevice = true; }, [](VkWrapControl& control) { control.print_image_barriers = true; }, nullptr);
		ASSERT_EQ(out.exitCode, 0) << out.output;
		char expected[96];
		// Comes to "old=7 new=1 src=1000 dst=20", with the layouts in decimal and the access masks
		// in hex.
		std::snprintf(expected, sizeof(expected), "WRAP IMAGE BARRIER old=%d new=%d src=%x dst=%x",
			VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
			VK_ACCESS_SHADER_READ_BIT);
		const std::vector<std::string> barriers = Lines(out.output, "WRAP IMAGE BARRIER");
		// Guards the index below, which needs at least two entries.
		ASSERT_GE(barriers.size(), 2u) << out.output;
		// The first two are the null texture's: into the clear's layout, then out of it.
		EXPECT_EQ(barriers[1], expected) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
	}
} // namespace
