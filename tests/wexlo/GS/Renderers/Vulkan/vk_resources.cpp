// Every device test reads the shader sources where the build lays them out beside the bridge; the
// children the tests fork inherit the folder.
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

namespace
{
	class ResourcesFolder : public ::testing::Environment
	{
	public:
		void SetUp() override { EmuFolders::Resources = VK_PRODUCT_RESOURCES; }
	};

	[[maybe_unused]] ::testing::Environment* const s_resources = ::testing::AddGlobalTestEnvironment(new ResourcesFolder());
} // namespace
