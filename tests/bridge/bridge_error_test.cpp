#include "bridge/BridgeHandle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(BridgeError, MessagesAreCutToTheBufferAndTerminated)
{
	struct Case
	{
		uint32_t size;
		std::string expected;
	};
	const Case cases[] = {
		{64, "bridge config is too small (79, expected 80)"},
		{45, "bridge config is too small (79, expected 80)"},
		{44, "bridge config is too small (79, expected 80"},
		{8, "bridge "},
		{1, ""},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.size);
		char buffer[80];
		std::memset(buffer, '#', sizeof(buffer));
		SetError(buffer, c.size, "bridge config is too small (%u, expected %zu)", 79u, sizeof(JxoWexloGsBridgeConfig));
		EXPECT_EQ(std::string(buffer), c.expected);
		// Nothing beyond the caller's size is touched.
		EXPECT_EQ(buffer[c.size], '#');
	}
}

TEST(BridgeError, NullOrEmptyBuffersReceiveNothing)
{
	char buffer[4] = {'a', 'b', 'c', 'd'};
	SetError(buffer, 0, "%s", "ignored");
	EXPECT_EQ(std::string(buffer, 4), "abcd");
	SetError(nullptr, 16, "%s", "ignored");
}

TEST(BridgeHandle, BeginsWithTheZeroFilledRegisterBlock)
{
	auto* handle = new JxoWexloGsBridge{};
	EXPECT_EQ(static_cast<void*>(handle), static_cast<void*>(&handle->regs));
	const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&handle->regs);
	size_t nonzero = 0;
	for (size_t i = 0; i < sizeof(GSPrivRegSet); i++)
		nonzero += bytes[i] != 0;
	EXPECT_EQ(nonzero, 0u);
	EXPECT_FALSE(handle->open);
	delete handle;
}
