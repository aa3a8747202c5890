// The card slots as a whole over a temporary memory-card folder with the base settings in memory: the
// cards the folder lists and describes, making new ones, opening all cards with the game's serial as
// the folder cards' filter, swapping the two ports' cards, and the folder cards behind the card
// interface with their size answer, save notice and write-back a second after their last access.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/SIO/memcard_fs_tool.h"
#include "tests/wexlo/emu/SIO/sio_fixture.h"
#include "common/MemorySettingsInterface.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/SIO/Memcard/FolderMemoryCardAggregator.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardProtocol.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/osd/HostOSD.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace sio_test
{
	namespace
	{
		namespace fs = std::filesystem;
		using ::testing::ElementsAre;
		using ::testing::HasSubstr;

		// The save notice and the swap refusals both carry this icon, so the tests compare it as
		// raw UTF-8 bytes.
		constexpr const char* kIcon = "\xe2\x8d\xa4";

		// The base settings layer the tests write to. It is static because Host keeps the pointer
		// it is given, and it is installed only while no base layer is set, so later calls just
		// return the same object.
		MemorySettingsInterface& Base()
		{
			static MemorySettingsInterface base;
			if (!Host::Internal::GetBaseSettingsLayer())
				Host::Internal::SetBaseSettingsLayer(&base);
			return base;
		}

		// The time in microseconds that the card code sees through Now(). Only the tests move it,
		// and only forward, so waits of five seconds cost nothing.
		u64 s_now_us = 0;
		u64 Now()
		{
			return s_now_us;
		}

		class CatalogueTest : public SioTest
		{
		protected:
			void SetUp() override
			{
				SioTest::SetUp();
				// The layer outlives each test, so names left by an earlier one have to go before
				// a test sets its own.
				Base().Clear();
				// Each test well past the notices of the one before.
				s_now_us += 1'000'000'000;
				FileMcd_Internal::SetClockForTest(&Now);
			}
			void TearDown() override
			{
				// Closing comes first, while the slots, the settings and the temporary folder are
				// still those the cards were opened with.
				FileMcd_EmuClose();
				AutoEject::ClearAll();
				// Hands the folder card of slot 0 an empty filter, so that a serial such as
				// TEST-00001 does not remain the last known filter when the next test begins.
				FolderMcd_Aggregator().ReIndex(0, true, "");
				Base().Clear();
				SioTest::TearDown();
			}

			// A file of `size` bytes, erased, beginning with `head`.
			void File(const std::string& name, u64 size, const std::string& head = {})
			{
				{
					std::ofstream create(tmp / name);
				}
				// Growing the empty file fills it with zero bytes, which gives even the
				// 0x4200000-byte card its length without a buffer of that size.
				fs::resize_file(tmp / name, size);
				if (!head.empty())
				{
					// Opening for both input and output keeps the contents. Output alone would
					// truncate the file, and the size just set would be lost.
					std::fstream f(tmp / name, std::ios::in | std::ios::out | std::ios::binary);
					f.write(head.data(), static_cast<std::streamsize>(head.size()));
				}
			}
			// A folder card: its folder with a superblock (a formatted card's, or empty).
			void Folder(const std::string& name, bool superblock, bool formatted = false)
			{
				fs::create_directories(tmp / name);
				// The superblock is what makes a folder count as a card. An empty one is enough
				// for that, though the listing then shows the card as unformatted.
				if (superblock)
					writeFile(
						tmp / name / FOLDER_MEMORY_CARD_SUPERBLOCK_NAME, formatted ? McFsTool::StandardSuperblock() : Bytes{});
			}
			static void Slot(u32 slot, const std::string& name, bool enabled = true)
			{
				// The type starts as a file even when the name is a folder's. FileMcd_SetType and
				// FileMcd_Reopen work out the real one, so a test that finds MemoryCardType_Folder
				// knows it was detected.
				EmuConfig.Mcd[slot] = {name, enabled, MemoryCardType_File};
				// Only the first two slots are copied to the base settings, because those two
				// names are what FileMcd_Swap reads and trades. The multitap slots exist in
				// EmuConfig alone.
				if (slot < 2)
					Base().SetStringValue("MemoryCards", slot == 0 ? "Slot1_Filename" : "Slot2_Filename", name.c_str());
			}
			// Gives the first message with the key, or nothing if none is showing, so a test can
			// assert absence as well as content.
			static std::optional<Host::OSDMessage> Message(const std::string& key)
			{
				for (const Host::OSDMessage& m : Host::GetOSDMessages())
					if (m.key == key)
						return m;
				return std::nullopt;
			}
			// The card in port 0's first slot through the card interface.
			McFsTool Tool()
			{
				// All access goes through FileMcd_Read and FileMcd_Save, so the tool sees the file
				// system the folder card presents, filter included, and not the host folder. Its
				// writes land in the card's cache first.
				return McFsTool([](u8* d, u32 a, u32 s) { FileMcd_Read(0, 0, d, a, static_cast<int>(s)); },
					[](const u8* d, u32 a, u32 s) { FileMcd_Save(0, 0, d, a, static_cast<int>(s)); });
			}
			// The names directly under the root, without descending. Sorting makes the result
			// independent of the order of the directory entries.
			static std::vector<std::string> Names(const McNode& root)
			{
				std::vector<std::string> names;
				for (const McNode& c : root.children)
					names.push_back(c.name);
				std::sort(names.begin(), names.end());
				return names;
			}
		};

		// The part of AvailableMcdInfo that can be written down as a constant. The path is left
		// out because it depends on the temporary folder.
		struct Listed
		{
			std::string name;
			MemoryCardType type;
			MemoryCardFileType fileType;
			u32 size;
			bool formatted;
			bool operator==(const Listed&) const = default;
		};

		// Keeps the order in which the cards were returned, so comparing two listings also checks
		// the sorting.
		std::vector<Listed> Listing(bool includeInUse)
		{
			std::vector<Listed> out;
			for (const AvailableMcdInfo& i : FileMcd_GetAvailableCards(includeInUse))
				out.push_back({i.name, i.type, i.file_type, i.size, i.formatted});
			return out;
		}

		// GoogleTest finds this by argument-dependent lookup, as it shares the namespace of
		// Listed. Without it a failed comparison would print raw bytes.
		void PrintTo(const Listed& l, std::ostream* os)
		{
			*os << l.name << " type " << l.type << " class " << l.fileType << " size " << l.size
				<< (l.formatted ? " formatted" : "");
		}

		TEST_F(CatalogueTest, TheFolderListsItsCardsByNameAndLeavesOutWhatIsNoCard)
		{
			Folder("Mcd003.ps2", true);
			Folder("Mcd004.ps2", false);
			Folder("Formatted.ps2", true, true);
			// Has a superblock but no card extension, so it is left out.
			Folder("Saves", true);
			// 0x800000 is 16384 pages of 512 bytes without spare areas, while the 0x840000 of the
			// next card is 16384 pages of 528 bytes with them. Both are classed as 8 MB cards.
			File("card.mcd", 0x800000);
			File("spare.ps2", 0x840000, "Sony PS2 Memory Card Format");
			// One byte below 0x20000, the smallest card, so it is not listed. The next file is
			// above that limit but fits no size class, and is listed with an unknown one.
			File("short.ps2", 0x1FFFF);
			File("odd.ps2", 0x30000);
			File("old.mcr", 0x20000, "MC");
			// The size is right but the extension is in capitals, and the match is case-sensitive,
			// so this file is missing from the expected list.
			File("upper.PS2", 0x20000);
			File("big.bin", 0x4200000);
			// Two names that differ only in case need a host file system that tells them apart.
			// They also show that sorting goes by byte value.
			for (const char* name : {"b.ps2", "B.ps2", "a.ps2"})
				File(name, 0x20000);
			// In use: a port's slot and a multitap slot whose multitap is off.
			Slot(0, "a.ps2");
			// A disabled slot still counts as using its card, so odd.ps2 drops out of the listing
			// of unused cards.
			Slot(6, "odd.ps2", false);

			// In byte order capitals come before small letters, so B.ps2 precedes a.ps2, and b.ps2
			// precedes big.bin because a full stop sorts before a letter.
			const std::vector<Listed> all = {
				{"B.ps2", MemoryCardType_File, MemoryCardFileType_PS1, 0x20000, false},
				{"Formatted.ps2", MemoryCardType_Folder, MemoryCardFileType_Unknown, 0, true},
				{"Mcd003.ps2", MemoryCardType_Folder, MemoryCardFileType_Unknown, 0, false},
				{"a.ps2", MemoryCardType_File, MemoryCardFileType_PS1, 0x20000, false},
				{"b.ps2", MemoryCardType_File, MemoryCardFileType_PS1, 0x20000, false},
				{"big.bin", MemoryCardType_File, MemoryCardFileType_PS2_64MB, 0x4200000, false},
				{"card.mcd", MemoryCardType_File, MemoryCardFileType_PS2_8MB, 0x800000, false},
				{"odd.ps2", MemoryCardType_File, MemoryCardFileType_Unknown, 0x30000, false},
				{"old.mcr", MemoryCardType_File, MemoryCardFileType_PS1, 0x20000, true},
				{"spare.ps2", MemoryCardType_File, MemoryCardFileType_PS2_8MB, 0x840000, true},
			};
			EXPECT_EQ(Listing(true), all);
			std::vector<Listed> unused = all;
			std::erase_if(unused, [](const Listed& l) { return l.name == "a.ps2" || l.name == "odd.ps2"; });
			EXPECT_EQ(Listing(false), unused);
			EXPECT_FALSE(fs::exists(tmp / "Mcd003.ps2" / "_wexlo_index")) << "listing writes nothing into a folder card";
		}

		TEST_F(CatalogueTest, CardInfoDescribesOneCard)
		{
			Folder("Mcd003.ps2", true);
			Folder("Plain.ps2", false);
			File("spare.ps2", 0x840000, "Sony PS2 Memory Card Format");
			File("short.ps2", 0x1FFFF);

			// The lookup by name and the listing differ here: a folder with an empty superblock is
			// formatted for FileMcd_GetCardInfo and unformatted for FileMcd_GetAvailableCards.
			const std::optional<AvailableMcdInfo> folder = FileMcd_GetCardInfo("Mcd003.ps2");
			ASSERT_TRUE(folder);
			EXPECT_EQ(folder->type, MemoryCardType_Folder);
			EXPECT_TRUE(folder->formatted) << "an empty superblock still counts as formatted";
			EXPECT_EQ(folder->path, (tmp / "Mcd003.ps2").string());

			const std::optional<AvailableMcdInfo> file = FileMcd_GetCardInfo("spare.ps2");
			ASSERT_TRUE(file);
			EXPECT_EQ(file->file_type, MemoryCardFileType_PS2_8MB);
			EXPECT_EQ(file->size, 0x840000u);
			EXPECT_TRUE(file->formatted);

			// A folder without a superblock, a file one byte too short, a name that does not exist
			// and an empty name all give no card.
			for (const char* none : {"Plain.ps2", "short.ps2", "missing.ps2", ""})
				EXPECT_FALSE(FileMcd_GetCardInfo(none)) << none;
		}

		// A disk that fills while a card is made: the cut-short image goes, and the name stays free.
		TEST_F(CatalogueTest, ACardCutShortByAFullDiskIsRemoved)
		{
			const auto child = quorel::testing::RunWithLog(
				[]
				{
					// Passing the file size limit raises SIGXFSZ, which ends the process by
					// default. With the signal ignored the write fails with an error instead, much
					// as it does on a full disk.
					std::signal(SIGXFSZ, SIG_IGN);
					struct rlimit old
					{
					};
					::getrlimit(RLIMIT_FSIZE, &old);
					struct rlimit small = old;
					// One MiB lets an image of 0x840000 bytes begin but not finish. Only the soft
					// limit is lowered, so the process may raise it again afterwards.
					small.rlim_cur = 0x100000;
					::setrlimit(RLIMIT_FSIZE, &small);
					const bool made_full = FileMcd_CreateNewCard("Full.ps2", MemoryCardType_File, MemoryCardFileType_PS2_8MB);
					::setrlimit(RLIMIT_FSIZE, &old);
					// A name already taken is refused, so this second attempt can succeed only if
					// the failed one left no file behind.
					const bool made_after = FileMcd_CreateNewCard("Full.ps2", MemoryCardType_File, MemoryCardFileType_PS2_8MB);
					return !made_full && made_after ? 0 : 1;
				});
			EXPECT_EQ(child.exitCode, 0) << child.output;
			EXPECT_THAT(child.output, HasSubstr("Failed to write memory card file:"));
			EXPECT_EQ(readFile(tmp / "Full.ps2").size(), 0x840000u);
		}

		TEST_F(CatalogueTest, NewCardsAreErasedImagesOrFoldersWithAnEmptySuperblock)
		{
			const auto child = quorel::testing::RunWithLog(
				[]
				{
					const bool made = FileMcd_CreateNewCard("New16.ps2", MemoryCardType_File, MemoryCardFileType_PS2_16MB) &&
						FileMcd_CreateNewCard("New.mcr", MemoryCardType_File, MemoryCardFileType_PS1) &&
						FileMcd_CreateNewCard("Dir.ps2", MemoryCardType_Folder, MemoryCardFileType_Unknown);
					// The chain stops at the first card that is made by mistake, so reaching the
					// end means all five were refused: an empty type, two file types without a
					// size, and two names in use, one of them asked for with another size.
					const bool refused = !FileMcd_CreateNewCard("Empty.ps2", MemoryCardType_Empty, MemoryCardFileType_PS2_8MB) &&
						!FileMcd_CreateNewCard("Unknown.ps2", MemoryCardType_File, MemoryCardFileType_Unknown) &&
						!FileMcd_CreateNewCard("Max.ps2", MemoryCardType_File, MemoryCardFileType_MaxCount) &&
						!FileMcd_CreateNewCard("Dir.ps2", MemoryCardType_Folder, MemoryCardFileType_Unknown) &&
						!FileMcd_CreateNewCard("New.mcr", MemoryCardType_File, MemoryCardFileType_PS2_8MB);
					return made && refused ? 0 : 1;
				});
			EXPECT_EQ(child.exitCode, 0) << child.output;
			EXPECT_THAT(child.output, HasSubstr("(FileMcd) Creating new PS2 16MB memory card: '"));
			EXPECT_THAT(child.output, HasSubstr("(FileMcd) Creating new PSX 128 KiB memory card: '"));
			EXPECT_THAT(child.output, HasSubstr("(FileMcd) Creating new PS2 folder memory card: '"));
			// A card of the name is never written over.
			EXPECT_THAT(child.output, HasSubstr("Failed to create directory. The error was:"));
			EXPECT_THAT(child.output, HasSubstr("Failed to create memory card. The error was:"));

			const Bytes card16 = readFile(tmp / "New16.ps2");
			// A 16 MB card has 32768 pages of 528 bytes, which is 0x1080000.
			EXPECT_EQ(card16.size(), 0x1080000u);
			EXPECT_TRUE(std::all_of(card16.begin(), card16.end(), [](u8 b) { return b == 0xFF; }));
			// Still the PS1 size, so the refused 8 MB request for the same name did not touch the
			// file.
			EXPECT_EQ(readFile(tmp / "New.mcr"), Bytes(0x20000, 0xFF));
			EXPECT_EQ(fs::file_size(tmp / "Dir.ps2" / FOLDER_MEMORY_CARD_SUPERBLOCK_NAME), 0u);
			for (const char* none : {"Empty.ps2", "Unknown.ps2", "Max.ps2"})
				EXPECT_FALSE(fs::exists(tmp / none)) << none;
		}

		TEST_F(CatalogueTest, SlotsAreTypedByWhatTheirNameHolds)
		{
			Folder("Dir.ps2", true);
			// Slot marks every slot it fills as a file, so a different type found below is the
			// work of FileMcd_SetType.
			Slot(0, "Dir.ps2");
			Slot(1, "Missing.ps2");
			Slot(2, "");
			EmuConfig.Mcd[3] = {"Dir.ps2", false, MemoryCardType_File};
			FileMcd_SetType();
			EXPECT_EQ(EmuConfig.Mcd[0].Type, MemoryCardType_Folder);
			EXPECT_EQ(EmuConfig.Mcd[1].Type, MemoryCardType_File) << "the file back end makes a missing card";
			EXPECT_EQ(EmuConfig.Mcd[2].Type, MemoryCardType_Empty);
			EXPECT_EQ(EmuConfig.Mcd[3].Type, MemoryCardType_File) << "a disabled slot keeps its type";
		}

		TEST_F(CatalogueTest, AReopenIndexesFolderCardsForTheGameAndAGameChangeEjectsThem)
		{
			Folder("Mcd001.ps2", true, true);
			// Two saves that differ only in the serial inside their names. The filter shows the
			// one and hides the other.
			for (const char* save : {"BATEST-00001GAME", "BATEST-00002GAME"})
				fs::create_directories(tmp / "Mcd001.ps2" / save);
			Slot(0, "Mcd001.ps2");

			FileMcd_Reopen("TEST-00001");
			EXPECT_TRUE(FileMcd_Internal::AreCardsOpen());
			EXPECT_EQ(EmuConfig.Mcd[0].Type, MemoryCardType_Folder);
			EXPECT_TRUE(FileMcd_IsPresent(0, 0));
			EXPECT_EQ(FolderMcd_Aggregator().GetLastKnownFilter(), "TEST-00001");
			EXPECT_THAT(Names(Tool().Parse()), ElementsAre("BATEST-00001GAME"));
			EXPECT_EQ(mcds[0][0].ejectCountdown, 0u) << "closed cards re-index nothing";

			// Open cards re-index for another game, and only the folder card is ejected.
			UseCard(1, "File.ps2", Bytes(kPs1CardBytes, 0xFF));
			// Port 1's file card was added after the first open, so the cards are reopened to
			// bring it in. The serial is unchanged, which leaves the later game change as the only
			// cause for an ejection.
			FileMcd_Reopen("TEST-00001");
			sioSetGameSerial("TEST-00002");
			EXPECT_THAT(Names(Tool().Parse()), ElementsAre("BATEST-00002GAME"));
			EXPECT_EQ(mcds[0][0].ejectCountdown, 60u);
			EXPECT_EQ(mcds[1][0].ejectCountdown, 0u);
			EXPECT_EQ(FileMcd_ReIndex(1, 0, "TEST-00003"), -1) << "a file card does not re-index";
			EXPECT_EQ(FileMcd_ReIndex(0, 0, "TEST-00002"), -1) << "the same filter again changes nothing";
			// 0 reports that the card was indexed anew, which takes a folder card and a filter
			// other than its current one. The two calls above each miss one of these and give -1.
			EXPECT_EQ(FileMcd_ReIndex(0, 0, "TEST-00001"), 0);

			FileMcd_EmuClose();
			EXPECT_FALSE(FileMcd_Internal::AreCardsOpen());
			EXPECT_FALSE(FileMcd_IsPresent(0, 0));
			// Closing cards that are already closed is allowed.
			FileMcd_EmuClose();
		}

		TEST_F(CatalogueTest, AFolderCardWritesBackOnTheSecondTickAfterItsLastAccess)
		{
			Folder("Mcd001.ps2", true, true);
			Slot(0, "Mcd001.ps2");
			FileMcd_Reopen("");
			McFsTool tool = Tool();
			// The new directory exists only in the card's page cache after this call. The host
			// folder gets it when the cache is flushed.
			tool.MakeDir("", "BWNEW", McTime{}, McTime{});
			const FolderMemoryCard& card = FolderMcd_Aggregator().Card(0);
			ASSERT_GT(card.GetCachedPageCount(), 0u);
			// A folder card answers the checksum query with the time of its last write, not with a
			// sum over its contents.
			EXPECT_EQ(FileMcd_GetCRC(0, 0), static_cast<u64>(card.GetLastWriteTime()));

			sioNextFrame();
			EXPECT_GT(card.GetCachedPageCount(), 0u) << "one tick after the write";
			EXPECT_FALSE(fs::exists(tmp / "Mcd001.ps2" / "BWNEW"));
			sioNextFrame();
			EXPECT_EQ(card.GetCachedPageCount(), 0u);
			EXPECT_TRUE(fs::is_directory(tmp / "Mcd001.ps2" / "BWNEW"));
			sioNextFrame();
			// A tick after the flush leaves the counter at zero instead of taking it below, so an
			// idle card does not flush again.
			EXPECT_EQ(card.GetFramesUntilFlush(), 0);
		}

		TEST_F(CatalogueTest, FolderCardsAnswerTheirSizeAndShowTheirOwnSaveNotice)
		{
			Folder("Mcd001.ps2", true, true);
			Slot(0, "Mcd001.ps2");
			UseCard(1, "File.ps2", Bytes(kCardBytes, 0xFF));
			FileMcd_Reopen("");

			McdSizeInfo info{};
			FileMcd_GetSizeInfo(0, 0, &info);
			EXPECT_EQ(info.SectorSize, 512);
			EXPECT_EQ(info.EraseBlockSizeInSectors, 16);
			EXPECT_EQ(info.McdSizeInSectors, 0x4000u);
			// The xor of the bytes of the three sizes: 512 gives 0x02 and 16 gives 0x10, together
			// 0x12, and the 0x40 of 0x4000 sectors makes 0x52.
			EXPECT_EQ(info.Xor, 0x52);
			EXPECT_FALSE(FileMcd_IsPSX(0, 0));

			const u8 page[16] = {};
			ASSERT_TRUE(FileMcd_Save(0, 0, page, 0x2000 * 528, 16));
			const std::optional<Host::OSDMessage> notice = Message("MemoryCardSave0");
			ASSERT_TRUE(notice);
			EXPECT_EQ(notice->text, "Memory Card 'Mcd001.ps2' was saved to storage.");
			EXPECT_EQ(notice->icon, kIcon);

			Host::ClearOSDMessages();
			// Exactly five seconds after the notice. The comparison is strict, so the next save
			// stays silent.
			s_now_us += 5'000'000;
			FileMcd_Save(0, 0, page, 0x2000 * 528, 16);
			EXPECT_FALSE(Message("MemoryCardSave0")) << "five seconds are not more than five";
			// The file cards keep a time of their own.
			FileMcd_Save(1, 0, page, 0x2000 * 528, 16);
			EXPECT_TRUE(Message("MemoryCardSave1"));
			// One microsecond more is enough, because the time runs from the last notice shown.
			// The silent save in between did not restart it.
			s_now_us += 1;
			FileMcd_Save(0, 0, page, 0x2000 * 528, 16);
			EXPECT_TRUE(Message("MemoryCardSave0"));
		}

		TEST_F(CatalogueTest, TheSizeChecksumTakesAllFourBytesOfTheSize)
		{
			// A superblock claiming 2^23 clusters: 2^24 sectors, whose only set byte is the top one.
			Folder("Mcd001.ps2", true, true);
			Bytes sb = McFsTool::StandardSuperblock();
			// A cluster is two sectors, so 0x800000 clusters become 0x1000000 sectors. The three
			// lower bytes are zero, and a checksum that skipped the top byte would come out as
			// 0x12.
			const u32 clusters = 0x800000;
			std::memcpy(sb.data() + 0x30, &clusters, 4);
			writeFile(tmp / "Mcd001.ps2" / FOLDER_MEMORY_CARD_SUPERBLOCK_NAME, sb);
			Slot(0, "Mcd001.ps2");
			FileMcd_Reopen("");
			McdSizeInfo info{};
			FileMcd_GetSizeInfo(0, 0, &info);
			EXPECT_EQ(info.McdSizeInSectors, 0x1000000u);
			EXPECT_EQ(info.Xor, 0x12 ^ 0x01);
		}

		// What the swap's reload saw: the first slot's base setting at each call.
		std::vector<std::string> g_applied;

		// Two PS1-sized cards that differ in their third byte, 'a' against 'b', so a read through
		// the card interface tells which card a port really holds, whatever the settings say.
		class SwapTest : public CatalogueTest
		{
		protected:
			void SetUp() override
			{
				CatalogueTest::SetUp();
				g_applied.clear();
				// Stands in for the settings reload. Recording the base setting at the moment of
				// the call shows whether the names were already swapped by then.
				FileMcd_Internal::SetApplySettings(
					[] { g_applied.push_back(Host::GetBaseStringSettingValue("MemoryCards", "Slot1_Filename")); });
				File("A.mcr", 0x20000, "MCa");
				File("B.mcr", 0x20000, "MCb");
				Slot(0, "A.mcr");
				Slot(1, "B.mcr");
				FileMcd_Reopen("");
				Host::ClearOSDMessages();
			}
			void TearDown() override
			{
				// The hook goes before the parent's teardown, so nothing done there is recorded.
				FileMcd_Internal::SetApplySettings(nullptr);
				CatalogueTest::TearDown();
			}
			static u8 ThirdByte(u32 port)
			{
				// Zero is neither card's letter, so a read that delivers nothing cannot pass for a
				// card.
				u8 b = 0;
				FileMcd_Read(port, 0, &b, 2, 1);
				return b;
			}
		};

		TEST_F(SwapTest, RefusalsChangeNothing)
		{
			// One reason for refusing a swap: the script brings it about, and the key and text
			// belong to the one message expected.
			struct Case
			{
				const char* what;
				void (*script)();
				const char* key;
				const char* text;
			};
			const Case cases[] = {
				{"a card being written", [] { MemcardBusy::SetBusy(); }, "MemoryCardSwap_Busy",
					"Memory cards are busy. Can't swap right now."},
				{"an ejection running", [] { AutoEject::Set(1, 3); }, "MemoryCardSwap_AutoEject",
					"Memory cards are being auto-ejected. Can't swap right now."},
				{"slot 1 disabled", [] { EmuConfig.Mcd[0].Enabled = false; }, "MemoryCardSwap_EmptySlot",
					"Both slots must have a card selected to swap."},
				{"no base card in slot 2", [] { Base().SetStringValue("MemoryCards", "Slot2_Filename", ""); },
					"MemoryCardSwap_EmptySlot", "Both slots must have a card selected to swap."},
			};
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.what);
				// Undoes what the previous script left behind, a busy flag, an ejection, a
				// disabled slot or an emptied setting, so that each case is refused for its own
				// reason alone.
				MemcardBusy::ClearBusy();
				AutoEject::ClearAll();
				Slot(0, "A.mcr");
				Slot(1, "B.mcr");
				Host::ClearOSDMessages();
				c.script();
				g_applied.clear();
				FileMcd_Swap();
				EXPECT_EQ(EmuConfig.Mcd[0].Filename, "A.mcr");
				EXPECT_EQ(EmuConfig.Mcd[1].Filename, "B.mcr");
				// Only the first slot's setting is compared, since the last script empties the
				// second one itself.
				EXPECT_EQ(Host::GetBaseStringSettingValue("MemoryCards", "Slot1_Filename"), "A.mcr");
				EXPECT_EQ(ThirdByte(0), 'a') << "the cards stay where they were";
				EXPECT_EQ(mcds[0][0].ejectCountdown, 0u);
				EXPECT_TRUE(g_applied.empty()) << "nothing to reload";
				const std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
				// Must stop the test on failure, because the lines after it index the first
				// message.
				ASSERT_EQ(messages.size(), 1u);
				EXPECT_EQ(messages[0].key, c.key);
				EXPECT_EQ(messages[0].text, c.text);
				EXPECT_EQ(messages[0].icon, kIcon);
				EXPECT_FLOAT_EQ(messages[0].duration, 2.0f);
			}
		}

		TEST_F(SwapTest, TheCardsTradePortsAndAreReinsertedForTheGame)
		{
			FileMcd_Swap();
			EXPECT_EQ(EmuConfig.Mcd[0].Filename, "B.mcr");
			EXPECT_EQ(EmuConfig.Mcd[1].Filename, "A.mcr");
			EXPECT_EQ(Host::GetBaseStringSettingValue("MemoryCards", "Slot1_Filename"), "B.mcr");
			EXPECT_EQ(Host::GetBaseStringSettingValue("MemoryCards", "Slot2_Filename"), "A.mcr");
			EXPECT_EQ(g_applied, (std::vector<std::string>{"B.mcr"})) << "one reload, after the swapped names are committed";
			EXPECT_EQ(ThirdByte(0), 'b');
			EXPECT_EQ(ThirdByte(1), 'a');
			// Every slot of both ports is ejected, the multitap slots included, and not just the
			// two whose cards changed.
			for (const auto& port : mcds)
				for (const McdSlotState& card : port)
					EXPECT_EQ(card.ejectCountdown, 60u);

			const std::optional<Host::OSDMessage> swapped = Message("MemoryCardSwap");
			ASSERT_TRUE(swapped);
			EXPECT_EQ(swapped->text, "Memory Cards have been swapped.\nSlot 1: B.mcr\nSlot 2: A.mcr");
			EXPECT_FLOAT_EQ(swapped->duration, 5.0f);
			EXPECT_TRUE(Message("AutoEjectAllSet"));

			// While the ejection runs the cards cannot be swapped back; afterwards they can.
			FileMcd_Swap();
			EXPECT_EQ(EmuConfig.Mcd[0].Filename, "B.mcr");
			// Ends the running ejection, which is what had the previous swap refused.
			FileMcd_CancelEject();
			FileMcd_Swap();
			EXPECT_EQ(EmuConfig.Mcd[0].Filename, "A.mcr");
			EXPECT_EQ(ThirdByte(0), 'a');
		}
	} // namespace
} // namespace sio_test
