/*
 * Gives each test a controller, card protocol and configuration in a known state and puts the
 * user-visible settings back afterwards. The emulator keeps this state in globals, so SetUp saves
 * the configuration and card folder before pointing them at the temporary folder. A test normally
 * sets its cards with UseCard, opens them, then sends commands either byte by byte or in DMA
 * blocks.
 */
#include "tests/wexlo/emu/SIO/sio_fixture.h"

#include "wexlo/config/EmuFolders.h"
#include "wexlo/emu/IOP/IopDma.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardProtocol.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/osd/HostOSD.h"

namespace sio_test
{
	namespace
	{
		// The channels' control words of a transfer into and out of the controller.
		constexpr u32 kSio2In = 0x01000201;
		constexpr u32 kSio2Out = 0x41000200;
	} // namespace

	void SioTest::SetUp()
	{
		iop.MapRam();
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
		// Cards are closed first, while the configuration and folder they were opened with are
		// still in place.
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
		// A test may close the cards itself; the flag turns the second call from TearDown into a
		// no-op.
		if (m_open)
			FileMcd_Files::Close();
		m_open = false;
	}

	void SioTest::Queue(const std::vector<u32>& entries)
	{
		// A list shorter than 16 entries is ended by a zero entry; a full list has no room for
		// one.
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
		// The descriptor's length must match the bytes that follow: five bytes for port 1 make the
		// entry 0x501.
		Queue({Entry(port, static_cast<u32>(bytes.size()))});
		WriteBytes(bytes);
		return Drain();
	}

	void SioTest::Dma11(u32 madr, u32 bcr)
	{
		quorel::testing::IopFake::SetDma(11, madr, bcr, kSio2In);
		psxDma11(madr, bcr, kSio2In);
	}

	void SioTest::Dma12(u32 madr, u32 bcr)
	{
		quorel::testing::IopFake::SetDma(12, madr, bcr, kSio2Out);
		psxDma12(madr, bcr, kSio2Out);
	}
} // namespace sio_test
