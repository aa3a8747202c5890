// Swapping the two ports' memory cards: the configuration and the base settings trade places, and a
// card being written or a slot without a card refuses the swap with its message.
#include "common/MemorySettingsInterface.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/config/Config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{
	const char* const ICON_MEMORY_CARD = "\xe2\x8d\xa4"; // U+2364

	// The base layer is installed once per process, as the bridge does; each test starts it empty.
	MemorySettingsInterface& Base()
	{
		static MemorySettingsInterface base;
		if (!Host::Internal::GetBaseSettingsLayer())
			Host::Internal::SetBaseSettingsLayer(&base);
		return base;
	}

	class MemoryCardSwapTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved = EmuConfig;
			Prepare();
		}
		// A file card in slot 1, a folder card in slot 2, nothing being written and no messages.
		static void Prepare()
		{
			Base().Clear();
			Host::ClearOSDMessages();
			MemcardBusy::ClearBusy();
			SetSlot(0, "A.ps2", true, MemoryCardType_File);
			SetSlot(1, "B", true, MemoryCardType_Folder);
		}
		void TearDown() override
		{
			MemcardBusy::ClearBusy();
			Host::ClearOSDMessages();
			EmuConfig = m_saved;
		}

		static void SetSlot(u32 slot, const char* name, bool enabled, MemoryCardType type)
		{
			EmuConfig.Mcd[slot] = {name, enabled, type};
			Base().SetStringValue("MemoryCards", slot == 0 ? "Slot1_Filename" : "Slot2_Filename", name);
		}

		static std::optional<Host::OSDMessage> OnlyMessage()
		{
			const std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
			EXPECT_LE(messages.size(), 1u);
			if (messages.empty())
				return std::nullopt;
			return messages.front();
		}

	private:
		WexloConfig m_saved;
	};

	TEST_F(MemoryCardSwapTest, TheTwoSlotsTradeTheirCards)
	{
		FileMcd_Swap();
		EXPECT_EQ(EmuConfig.Mcd[0].Filename, "B");
		EXPECT_EQ(EmuConfig.Mcd[0].Type, MemoryCardType_Folder);
		EXPECT_EQ(EmuConfig.Mcd[1].Filename, "A.ps2");
		EXPECT_EQ(EmuConfig.Mcd[1].Type, MemoryCardType_File);
		EXPECT_EQ(Host::GetBaseStringSettingValue("MemoryCards", "Slot1_Filename"), "B");
		EXPECT_EQ(Host::GetBaseStringSettingValue("MemoryCards", "Slot2_Filename"), "A.ps2");
		const std::optional<Host::OSDMessage> m = OnlyMessage();
		ASSERT_TRUE(m.has_value());
		EXPECT_EQ(m->key, "MemoryCardSwap");
		EXPECT_EQ(m->text, "Memory Cards have been swapped.\nSlot 1: B\nSlot 2: A.ps2");
		EXPECT_EQ(m->icon, ICON_MEMORY_CARD);
		EXPECT_FLOAT_EQ(m->duration, 5.0f);

		// A second swap puts them back.
		FileMcd_Swap();
		EXPECT_EQ(EmuConfig.Mcd[0].Filename, "A.ps2");
		EXPECT_EQ(Host::GetBaseStringSettingValue("MemoryCards", "Slot1_Filename"), "A.ps2");
	}

	TEST_F(MemoryCardSwapTest, RefusalsLeaveBothSlotsAsTheyWere)
	{
		struct Case
		{
			const char* what;
			void (*script)();
			const char* key;
			const char* text;
		};
		const Case cases[] = {
			{"a card being written", [] { MemcardBusy::SetBusy(); }, "MemoryCardSwap_Busy", "Memory cards are busy. Can't swap right now."},
			{"slot 2 disabled", [] { EmuConfig.Mcd[1].Enabled = false; }, "MemoryCardSwap_EmptySlot",
				"Both slots must have a card selected to swap."},
			{"slot 1 without a card", [] { SetSlot(0, "", true, MemoryCardType_File); }, "MemoryCardSwap_EmptySlot",
				"Both slots must have a card selected to swap."},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			Prepare();
			c.script();
			const WexloConfig::McdOptions slot1 = EmuConfig.Mcd[0];
			FileMcd_Swap();
			EXPECT_EQ(EmuConfig.Mcd[0].Filename, slot1.Filename);
			EXPECT_EQ(EmuConfig.Mcd[1].Filename, "B");
			EXPECT_EQ(Host::GetBaseStringSettingValue("MemoryCards", "Slot2_Filename"), "B");
			const std::optional<Host::OSDMessage> m = OnlyMessage();
			ASSERT_TRUE(m.has_value());
			EXPECT_EQ(m->key, c.key);
			EXPECT_EQ(m->text, c.text);
			EXPECT_EQ(m->icon, ICON_MEMORY_CARD);
			EXPECT_FLOAT_EQ(m->duration, 2.0f);
		}
	}
} // namespace
