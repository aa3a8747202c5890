#include "tests/wexlo/emu/SIO/sio_fixture.h"

#include "wexlo/config/EmuFolders.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardProtocol.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/osd/HostOSD.h"


namespace sio_test
{
	void SioTest::SetUp()
	{
		m_saved = EmuConfig;
		m_saved_folder = EmuFolders::MemoryCards;
		EmuFolders::MemoryCards = tmp.path().string();
		for (WexloConfig::McdOptions& mcd : EmuConfig.Mcd)
			mcd = {"", false, MemoryCardType_Empty};
		EmuConfig.Pad.MultitapPort1 = EmuConfig.Pad.MultitapPort2 = false;
		g_MultitapArr[0] = g_MultitapArr[1] = MultitapProtocol();
		g_FrameCount = 0;
		MemcardBusy::ClearBusy();
		g_Sio0 = Sio0();
		g_MemoryCardProtocol = MemoryCardProtocol();
		ASSERT_TRUE(g_Sio2.Initialize());
		Host::ClearOSDMessages();
	}

	void SioTest::TearDown()
	{
		CloseCards();
		FileMcd_Internal::SetClockForTest(nullptr);
		MemcardBusy::ClearBusy();
		Host::ClearOSDMessages();
		EmuConfig = m_saved;
		EmuFolders::MemoryCards = m_saved_folder;
	}

	void SioTest::UseCard(u32 slot, const std::string& name, const Bytes& content)
	{
		EmuConfig.Mcd[slot] = {name, true, MemoryCardType_File};
		if (!content.empty())
			writeFile(CardPath(name), content);
	}

	void SioTest::OpenCards()
	{
		FileMcd_Files::Open();
		m_open = true;
	}

	void SioTest::CloseCards()
	{
		if (m_open)
			FileMcd_Files::Close();
		m_open = false;
	}

	void SioTest::Queue(const std::vector<u32>& entries)
	{
		for (u32 i = 0; i < entries.size(); i++)
			g_Sio2.SetCmd(i, entries[i]);
		if (entries.size() < 16)
			g_Sio2.SetCmd(static_cast<u32>(entries.size()), 0);
	}

	void SioTest::WriteBytes(const Bytes& bytes)
	{
		for (u8 b : bytes)
			g_Sio2.Write(b);
	}

	Bytes SioTest::Drain()
	{
		Bytes out;
		while (!g_Sio2FifoOut.empty())
			out.push_back(g_Sio2.Read());
		return out;
	}

	Bytes SioTest::Command(u32 port, const Bytes& bytes)
	{
		Queue({Entry(port, static_cast<u32>(bytes.size()))});
		WriteBytes(bytes);
		return Drain();
	}

	void SioTest::Dma11(u32 madr, u32 bcr)
	{
		const u32 block = 4 * (bcr & 0xFFFF);
		g_Sio2.dmaBlockBytes = block;
		for (u32 i = 0; i < block * (bcr >> 16); i++)
			g_Sio2.Write(iop.Ram()[(madr + i) & (quorel::testing::IopFake::kRamSize - 1)]);
	}

	void SioTest::Dma12(u32 madr, u32 bcr)
	{
		for (u32 i = 0; i < 4 * (bcr & 0xFFFF) * (bcr >> 16); i++)
			iop.Ram()[(madr + i) & (quorel::testing::IopFake::kRamSize - 1)] = g_Sio2.Read();
	}
} // namespace sio_test
