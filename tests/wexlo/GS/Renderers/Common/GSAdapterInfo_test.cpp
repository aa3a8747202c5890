/*
 * Drives the adapter registry through asking, registering, replacing and removing. The enumerators
 * return fixed lists, and the answers of GSGetAdapterInfo are compared mostly by name. The steps
 * build on each other, and the last ones remove what was registered, so nothing stays behind for
 * other tests in the process.
 */
#include "wexlo/GS/Renderers/Common/GSAdapterInfo.h"

#include "wexlo/config/Config.h"

#include <gtest/gtest.h>

namespace
{
	std::vector<GSAdapterInfo> TwoAdapters()
	{
		GSAdapterInfo a;
		a.name = "first";
		// Read back through GSGetAdapterInfo below, so more than the name has to come through.
		a.max_texture_size = 8192;
		a.max_upscale_multiplier = 6;
		GSAdapterInfo b;
		b.name = "second";
		return {a, b};
	}

	std::vector<GSAdapterInfo> OneAdapter()
	{
		GSAdapterInfo a;
		a.name = "only";
		return {a};
	}

	std::vector<std::string> Names(GSRendererType renderer)
	{
		std::vector<std::string> names;
		for (const GSAdapterInfo& a : GSGetAdapterInfo(renderer))
			names.push_back(a.name);
		return names;
	}
} // namespace

// Each kind answers with its own enumerator's list, a kind without one with none; registering again
// replaces the kind's enumerator and null removes it.
TEST(GSAdapterInfo, EachRendererKindAnswersWithItsRegisteredEnumerator)
{
	using V = std::vector<std::string>;
	EXPECT_EQ(Names(GSRendererType::Metal), V{});

	GSSetAdapterEnumerator(GSRendererType::Metal, TwoAdapters);
	GSSetAdapterEnumerator(GSRendererType::VK, OneAdapter);
	// The parentheses keep the macro from splitting its arguments at the comma inside the braces.
	EXPECT_EQ(Names(GSRendererType::Metal), (V{"first", "second"}));
	EXPECT_EQ(Names(GSRendererType::VK), V{"only"});
	// Asked while two other kinds are registered, so a list shared between kinds would show.
	for (GSRendererType none : {GSRendererType::SW, GSRendererType::Null, GSRendererType::Auto, GSRendererType::OGL})
		EXPECT_EQ(Names(none), V{}) << static_cast<int>(none);
	const std::vector<GSAdapterInfo> metal = GSGetAdapterInfo(GSRendererType::Metal);
	EXPECT_EQ(metal.front().max_texture_size, 8192u);
	EXPECT_EQ(metal.front().max_upscale_multiplier, 6u);

	GSSetAdapterEnumerator(GSRendererType::Metal, OneAdapter);
	EXPECT_EQ(Names(GSRendererType::Metal), V{"only"});
	GSSetAdapterEnumerator(GSRendererType::Metal, nullptr);
	EXPECT_EQ(Names(GSRendererType::Metal), V{});
	EXPECT_EQ(Names(GSRendererType::VK), V{"only"}) << "removing one kind's enumerator keeps the others";
	GSSetAdapterEnumerator(GSRendererType::VK, nullptr);
	EXPECT_EQ(Names(GSRendererType::VK), V{});
}
