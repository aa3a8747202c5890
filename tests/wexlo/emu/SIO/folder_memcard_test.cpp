// The folder card: a host folder opened as a raw card and read back with the tests' own card file
// system, raw writes written back to host folders, files, metadata and index files, the card's
// geometry and filters, and every host path kept inside the card's folder.
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/emu/SIO/memcard_fs_tool.h"
#include "common/FileSystem.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/emu/SIO/Memcard/FolderMemoryCard.h"
#include "common/Fnv1a.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <yaml-cpp/yaml.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace sio_test
{
	namespace
	{
		namespace fs = std::filesystem;
		using quorel::testing::readFile;
		using quorel::testing::writeFile;
		using Bytes = std::vector<u8>;

		// Xorshift bytes fixed by size and seed, so a test can rebuild the expected content
		// instead of keeping it, and a shorter pattern is a prefix of a longer one with the same
		// seed. The added 1 gives seed 0 the state 1; a zero state would stay zero and yield only
		// zero bytes.
		Bytes Pattern(size_t size, u32 seed)
		{
			Bytes b(size);
			u32 x = seed * 2654435761u + 1;
			for (u8& v : b)
			{
				x ^= x << 13;
				x ^= x >> 17;
				x ^= x << 5;
				v = static_cast<u8>(x);
			}
			return b;
		}

		McTime T(s64 unix)
		{
			return McTime::FromUnix(unix);
		}

		u64 Hash(const Bytes& data)
		{
			// Empty data prints as 0, so directories and empty files show data=0 in Describe.
			return data.empty() ? 0 : Fnv1a::Hash64(data.data(), data.size(), 1469598103934665603ull);
		}

		// A tree as text: one line per entry, with its mode, attributes, times, length and bytes.
		void Describe(const McNode& node, const std::string& indent, std::string& out, bool sortChildren)
		{
			// Pointers are sorted rather than nodes, so the parsed tree keeps its card order.
			std::vector<const McNode*> children;
			for (const McNode& c : node.children)
				children.push_back(&c);
			// Only the top level is sorted, because the order of the saves in the root is not part
			// of what is compared. The recursion passes false, so the order of files within a save
			// stays visible and a wrong index order changes the text.
			if (sortChildren)
				std::sort(children.begin(), children.end(), [](const McNode* a, const McNode* b) { return a->name < b->name; });
			for (const McNode* c : children)
			{
				out += fmt::format("{}{} mode={:x} attr={:x} c={} m={} len={} data={:x}\n", indent, c->name, c->mode, c->attr,
					c->created.ToUnix(), c->modified.ToUnix(), c->length, Hash(c->data));
				Describe(*c, indent + "  ", out, false);
			}
		}

		std::string Describe(const McNode& root)
		{
			std::string out;
			Describe(root, "", out, true);
			return out;
		}

		// Everything under a folder, links as links: relative path -> content, "<dir>" or "-> target".
		std::map<std::string, std::string> Snapshot(const fs::path& root)
		{
			std::map<std::string, std::string> tree;
			// symlink_status looks at the link itself, so a root that is a dangling link is not
			// taken for a missing one.
			if (!fs::exists(fs::symlink_status(root)))
				return tree;
			// The iterator does not descend into linked directories by default, so a link to a
			// folder outside appears as one entry without that folder's content.
			for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
			{
				const std::string rel = fs::relative(it->path(), root).string();
				// The link test comes first because is_directory follows links and would report a
				// link to a folder as "<dir>".
				if (it->is_symlink())
					tree[rel] = "-> " + fs::read_symlink(it->path()).string();
				else if (it->is_directory())
					tree[rel] = "<dir>";
				else
				{
					const Bytes b = readFile(it->path());
					tree[rel] = std::string(b.begin(), b.end());
				}
			}
			return tree;
		}

		YAML::Node Index(const fs::path& folder)
		{
			// LoadFile throws when the index is missing, which fails the calling test.
			return YAML::LoadFile((folder / "_wexlo_index").string());
		}

		// Fixture with one card over a folder inside the test's temporary directory. Nothing is
		// opened at construction: a test first lays out the host folder, then calls Open, drives
		// the card through the tool and calls Flush before it looks at host files.
		class FolderCardTest : public quorel::testing::TempDirTest
		{
		protected:
			fs::path cardDir = tmp / "card";
			std::unique_ptr<FolderMemoryCard> card = std::make_unique<FolderMemoryCard>();
			// The callbacks look up the card through this at each call, so the tool keeps working
			// after a test or Reopen puts a new card into the pointer.
			McFsTool tool{[this](u8* d, u32 a, u32 s) { card->Read(d, a, static_cast<int>(s)); },
				[this](const u8* d, u32 a, u32 s) { card->Save(d, a, static_cast<int>(s)); }};

			void TearDown() override { card->Close(false); }

			static WexloConfig::McdOptions Options()
			{
				WexloConfig::McdOptions o;
				o.Enabled = true;
				o.Type = MemoryCardType_Folder;
				return o;
			}

			// A superblock file in the host folder is what makes the card open as formatted. Call
			// it before Open; without it the pages read as erased.
			void Formatted()
			{
				const Bytes sb = McFsTool::StandardSuperblock();
				writeFile(cardDir / "_wexlo_superblock", sb);
			}

			// The size counts clusters; with 0 the tests get the standard card of 8192. A failed
			// ASSERT here leaves only this helper, and the calling test goes on.
			void Open(bool simulate = false, bool filter = false, std::string filterText = {}, u32 size = 0)
			{
				card->Open(cardDir.string(), Options(), size, filter, filterText, simulate);
				ASSERT_TRUE(card->IsEnabled());
			}

			// The new object has no pages cached from the old one, so what is read afterwards was
			// rebuilt from the host folder. It opens with the default arguments, without filter or
			// simulation.
			void Reopen()
			{
				card->Close(true);
				card = std::make_unique<FolderMemoryCard>();
				Open();
			}

			std::vector<std::string> Names(const McNode& node)
			{
				std::vector<std::string> names;
				for (const McNode& c : node.children)
					names.push_back(c.name);
				return names;
			}
		};

		TEST_F(FolderCardTest, HostFolderRoundTripsThroughRawPages)
		{
			Formatted();
			// The sizes take one, three and two clusters of 1024 bytes; 1025 is the smallest size
			// that needs a second cluster.
			const Bytes icon = Pattern(100, 1), data = Pattern(3000, 2), ab = Pattern(1025, 3);
			writeFile(cardDir / "SAVE-A" / "icon.sys", icon);
			writeFile(cardDir / "SAVE-A" / "data.bin", data);
			writeFile(cardDir / "SAVE-A" / "_wexlo_index",
				"$ROOT: {timeCreated: 1000000000, timeModified: 1000000100}\n"
				"icon.sys: {order: 2, timeCreated: 1100000000, timeModified: 1100000001}\n"
				"data.bin: {order: 1, timeCreated: 1200000000, timeModified: 1200000001}\n");
			writeFile(cardDir / "SAVE-B" / "A_B", ab);
			// The index is keyed by the host name A_B, while the card shows A:B, the name stored
			// in the metadata entry.
			writeFile(cardDir / "SAVE-B" / "_wexlo_index",
				"$ROOT: {timeCreated: 1300000000, timeModified: 1300000001}\n"
				"A_B: {order: 1, timeCreated: 1300000002, timeModified: 1300000003}\n");
			// The entry's name A:B and attribute 0x40 reappear in the parsed tree, but the length
			// there is 1025, taken from the host file.
			writeFile(
				cardDir / "SAVE-B" / "_wexlo_meta" / "A_B", McEntry(0x8497, 0, 0, "A:B", T(1300000002), T(1300000003), 0x40));
			writeFile(cardDir / "SAVE-B" / "_wexlo_meta_directory",
				McEntry(0x8427, 0, 0, "SAVE-B", T(1300000000), T(1300000001), 0x20));
			writeFile(cardDir / "loose.txt", "not on the card");
			Open();
			ASSERT_TRUE(card->IsFormatted());

			const McNode root = tool.Parse();
			// A directory's length counts its entries, "." and ".." included: SAVE-A with two
			// files has len=4, SAVE-B with one file has len=3.
			EXPECT_EQ(Describe(root),
				fmt::format("SAVE-A mode=8427 attr=0 c=1000000000 m=1000000100 len=4 data=0\n"
							"  data.bin mode=8497 attr=0 c=1200000000 m=1200000001 len=3000 data={:x}\n"
							"  icon.sys mode=8497 attr=0 c=1100000000 m=1100000001 len=100 data={:x}\n"
							"SAVE-B mode=8427 attr=20 c=1300000000 m=1300000001 len=3 data=0\n"
							"  A:B mode=8497 attr=40 c=1300000002 m=1300000003 len=1025 data={:x}\n",
					Hash(data), Hash(icon), Hash(ab)));
			EXPECT_EQ(root.Child("SAVE-A")->Child("data.bin")->data, data);
			EXPECT_EQ(root.Child("SAVE-B")->Child("A:B")->data, ab);

			// A raw page is 512 data bytes followed by 16 spare bytes, and the spare part must
			// match the ECC computed from the data for the whole card, not just for pages that
			// hold files.
			for (u32 page = 0; page < McFsTool::PAGES; page++)
			{
				const Bytes raw = tool.ReadRawPage(page);
				ASSERT_EQ(Bytes(raw.begin() + 512, raw.end()), McFsTool::Ecc(raw.data())) << "page " << page;
			}

			// A new save, a changed file and a deleted save, then the write-back.
			const Bytes game = Pattern(2500, 4), data2 = Pattern(3000, 5);
			// These calls only write raw pages to the card. The host folder is compared after
			// Flush, which turns the changed pages back into files.
			tool.MakeDir("", "SAVE-C", T(1400000000), T(1400000001));
			tool.MakeFile("SAVE-C", "game.dat", game, T(1400000002), T(1400000003));
			tool.Overwrite("SAVE-A/data.bin", data2, T(1400000009));
			tool.Remove("SAVE-B");
			// The writes have started the delayed flush; the test calls Flush itself instead of
			// counting the frames down.
			EXPECT_EQ(card->GetFramesUntilFlush(), 2);
			card->Flush();

			EXPECT_EQ(readFile(cardDir / "SAVE-C" / "game.dat"), game);
			EXPECT_EQ(readFile(cardDir / "SAVE-A" / "data.bin"), data2);
			EXPECT_EQ(readFile(cardDir / "SAVE-A" / "icon.sys"), icon);
			const YAML::Node indexC = Index(cardDir / "SAVE-C");
			EXPECT_EQ(indexC["$ROOT"]["timeCreated"].as<s64>(), 1400000000);
			EXPECT_EQ(indexC["$ROOT"]["timeModified"].as<s64>(), 1400000001);
			EXPECT_EQ(indexC["game.dat"]["order"].as<s64>(), 1);
			EXPECT_EQ(indexC["game.dat"]["timeCreated"].as<s64>(), 1400000002);
			EXPECT_EQ(indexC["game.dat"]["timeModified"].as<s64>(), 1400000003);
			// Rewriting data.bin updates its time but keeps its order, and icon.sys keeps its
			// record although it was not touched.
			const YAML::Node indexA = Index(cardDir / "SAVE-A");
			EXPECT_EQ(indexA["data.bin"]["order"].as<s64>(), 1);
			EXPECT_EQ(indexA["data.bin"]["timeModified"].as<s64>(), 1400000009);
			EXPECT_EQ(indexA["icon.sys"]["order"].as<s64>(), 2);
			// Entries with the usual mode, no attributes and a name the host can hold need no
			// metadata, so none may be left behind.
			EXPECT_FALSE(fs::exists(cardDir / "SAVE-C" / "_wexlo_meta"));
			EXPECT_FALSE(fs::exists(cardDir / "SAVE-C" / "_wexlo_meta_directory"));
			// A deleted save is renamed, not erased: its files and its metadata move along under
			// the prefixed name.
			EXPECT_FALSE(fs::exists(cardDir / "SAVE-B"));
			EXPECT_EQ(readFile(cardDir / "_wexlo_deleted_SAVE-B" / "A_B"), ab);
			EXPECT_TRUE(fs::exists(cardDir / "_wexlo_deleted_SAVE-B" / "_wexlo_meta" / "A_B"));

			// The tree is taken before reopening and compared with the one a new card builds. A
			// mode, attribute, time or order that never reached the host would show up as a
			// difference.
			const std::string before = Describe(tool.Parse());
			EXPECT_THAT(before, ::testing::HasSubstr("SAVE-C mode=8427 attr=0 c=1400000000 m=1400000001 len=3"));
			Reopen();
			EXPECT_EQ(Describe(tool.Parse()), before);
		}

		TEST_F(FolderCardTest, UnformattedFolderIsFormattedThroughRawWrites)
		{
			fs::create_directories(cardDir);
			Open();
			EXPECT_FALSE(card->IsFormatted());
			// Without a superblock the card reads as erased flash, which is all 0xFF.
			EXPECT_EQ(tool.ReadPage(0), Bytes(512, 0xFF));
			tool.Format();
			card->Flush();
			ASSERT_TRUE(fs::exists(cardDir / "_wexlo_superblock"));
			EXPECT_EQ(readFile(cardDir / "_wexlo_superblock"), McFsTool::StandardSuperblock());

			Reopen();
			EXPECT_TRUE(card->IsFormatted());
			const McNode root = tool.Parse();
			EXPECT_EQ(root.mode, 0x8427u);
			// An empty root holds only its "." and ".." entries. They share one cluster, which is
			// not among the 7998 free ones.
			EXPECT_EQ(root.length, 2u);
			EXPECT_TRUE(root.children.empty());
			EXPECT_EQ(tool.FreeClusters(), 7998u);
		}

		// The cluster count passed to Open decides the layout, whatever the stored superblock
		// says.
		TEST_F(FolderCardTest, CardSizeSetsTheGeometry)
		{
			struct Case
			{
				// With 1024-byte clusters and 4-byte FAT entries, 8192 clusters need 32 FAT
				// clusters, so data starts at 9 + 32 = 41; 16384 need 64, giving 73. The end is
				// relative to that start and leaves out the last two blocks of 8 clusters: 8192 -
				// 41 - 16 = 8135. Those two blocks are the backups, 1023 and 1022 of 1024.
				u32 clusters, allocOffset, allocEnd, backup1, backup2;
			};
			for (const Case c : {Case{8192, 41, 8135, 1023, 1022}, Case{16384, 73, 16295, 2047, 2046}})
			{
				Bytes sb = McFsTool::StandardSuperblock();
				// The stored superblock gets the other size on purpose, so the case passes only if
				// the size given to Open replaces it.
				const u32 other = c.clusters == 8192 ? 16384 : 8192;
				std::memcpy(&sb[48], &other, 4);
				writeFile(cardDir / "_wexlo_superblock", sb);
				card = std::make_unique<FolderMemoryCard>();
				Open(false, false, {}, c.clusters);
				const Bytes page = tool.ReadPage(0);
				// Six consecutive 32-bit fields starting at byte 48 of the superblock; v[3] is not
				// checked.
				u32 v[6];
				std::memcpy(v, &page[48], sizeof(v));
				EXPECT_EQ(v[0], c.clusters);
				EXPECT_EQ(v[1], c.allocOffset);
				EXPECT_EQ(v[2], c.allocEnd);
				EXPECT_EQ(v[4], c.backup1);
				EXPECT_EQ(v[5], c.backup2);
				card->Close(false);
			}
		}

		TEST_F(FolderCardTest, StandardCardHasItsFatAfterTheIndirectFat)
		{
			Formatted();
			Open();
			// Page 16 is the first page of cluster 8, since a cluster has two pages. Its 4-byte
			// entries list the FAT clusters 9 to 40, directly before the data area at 41.
			const Bytes ifat = tool.ReadPage(16);
			for (u32 i = 0; i < 32; i++)
			{
				u32 v;
				std::memcpy(&v, &ifat[i * 4], 4);
				EXPECT_EQ(v, 9 + i);
			}
			u32 next;
			// The entry after the 32 used ones stays erased, as the standard card has no more FAT
			// clusters.
			std::memcpy(&next, &ifat[32 * 4], 4);
			EXPECT_EQ(next, 0xFFFFFFFFu);
			// The root's single cluster ends its chain with 0xFFFFFFFF. A free cluster has the top
			// bit clear and reads 0x7FFFFFFF.
			EXPECT_EQ(tool.Fat(0), 0xFFFFFFFFu);
			EXPECT_EQ(tool.Fat(1), 0x7FFFFFFFu);
			EXPECT_EQ(tool.FreeClusters(), 7998u);
		}

		// A save that does not fit is left out whole, not cut short. With 7995 file clusters and
		// the three for entries the card is exactly full at 7998; one more cluster drops the save.
		TEST_F(FolderCardTest, SaveFitsOnlyWhileTheCountedClustersLast)
		{
			// 7998 free data clusters: the folder's two entry clusters and the root's new cluster take three.
			for (const auto& [clusters, fits] : {std::pair{7995u, true}, std::pair{7996u, false}})
			{
				fs::remove_all(cardDir);
				Formatted();
				// An entry takes 512 bytes, two to a cluster. The folder's ".", ".." and "f"
				// therefore need two clusters, and BIG's own entry opens a second cluster in the
				// root behind "." and "..".
				fs::create_directories(cardDir / "BIG");
				std::ofstream((cardDir / "BIG" / "f").string()).close();
				// resize_file sets the length without writing almost 8 MB of content.
				fs::resize_file(cardDir / "BIG" / "f", u64{clusters} * 1024);
				card = std::make_unique<FolderMemoryCard>();
				Open();
				EXPECT_EQ(tool.Parse().Child("BIG") != nullptr, fits) << clusters;
				card->Close(false);
			}
		}

		// Clusters in use are the file's size rounded up to 1024 plus the three for entries: 1024
		// bytes give 1 + 3 = 4, 1025 give 2 + 3 = 5 and 3000 give 3 + 3 = 6.
		TEST_F(FolderCardTest, FileSizesTakeWholeClusters)
		{
			struct Case
			{
				size_t size;
				u32 usedClusters; // the root's new entry cluster and the folder's two included
			};
			for (const Case c : {Case{0, 3}, Case{1, 4}, Case{1024, 4}, Case{1025, 5}, Case{3000, 6}})
			{
				fs::remove_all(cardDir);
				Formatted();
				writeFile(cardDir / "S" / "f", Pattern(c.size, 7));
				card = std::make_unique<FolderMemoryCard>();
				Open();
				const McNode root = tool.Parse();
				const McNode* f = root.Child("S")->Child("f");
				ASSERT_NE(f, nullptr);
				EXPECT_EQ(f->length, c.size);
				EXPECT_EQ(f->data, Pattern(c.size, 7));
				if (c.size == 0)
				{
					// An empty file owns no cluster, and its entry says so with 0xFFFFFFFF rather
					// than a number that could name a real one.
					EXPECT_EQ(f->cluster, 0xFFFFFFFFu);
				}
				EXPECT_EQ(7998u - tool.FreeClusters(), c.usedClusters) << c.size;
				card->Close(false);
			}
		}

		// The filter text is looked for inside the folder name: TEST-00001 keeps BATEST-00001GAME
		// and drops BATEST-00002GAME. BWNETCNF and the DATA-SYSTEM save stay under any of these
		// filters. An empty text with filtering on matches no game save, although an empty string
		// is part of every name.
		TEST_F(FolderCardTest, FilterKeepsTheGamesSaves)
		{
			struct Case
			{
				bool filtering;
				std::string filter;
				std::vector<std::string> expected;
			};
			Formatted();
			for (const char* name : {"BATEST-00001GAME", "BWNETCNF", "BATEST-00002GAME", "XDATA-SYSTEMX"})
				fs::create_directories(cardDir / name);
			for (const Case& c : {Case{true, "TEST-00001", {"BATEST-00001GAME", "BWNETCNF", "XDATA-SYSTEMX"}},
					 Case{true, "", {"BWNETCNF", "XDATA-SYSTEMX"}},
					 Case{false, "", {"BATEST-00001GAME", "BATEST-00002GAME", "BWNETCNF", "XDATA-SYSTEMX"}}})
			{
				card = std::make_unique<FolderMemoryCard>();
				Open(false, c.filtering, c.filter);
				std::vector<std::string> names = Names(tool.Parse());
				std::sort(names.begin(), names.end());
				EXPECT_EQ(names, c.expected) << c.filter;
				card->Close(false);
			}
		}

		TEST_F(FolderCardTest, ReIndexOpensAgainWithTheNewFilter)
		{
			// ReIndex gets no path, so the global folder and the options of slot 0 must lead to
			// the same card folder that Open is given. Both are put back at the end; the checks
			// between are EXPECTs, so a failing one still reaches the restoring lines.
			const std::string oldFolder = EmuFolders::MemoryCards;
			const WexloConfig::McdOptions oldOptions = EmuConfig.Mcd[0];
			EmuFolders::MemoryCards = tmp.path().string();
			EmuConfig.Mcd[0] = Options();
			EmuConfig.Mcd[0].Filename = "card";
			Formatted();
			fs::create_directories(cardDir / "BAONE");
			fs::create_directories(cardDir / "BATWO");
			card->SetSlot(0);
			Open(false, true, "ONE");
			EXPECT_EQ(Names(tool.Parse()), std::vector<std::string>{"BAONE"});
			// The same filter again changes nothing and returns false; only a different one makes
			// the card reopen.
			EXPECT_FALSE(card->ReIndex(true, "ONE"));
			EXPECT_TRUE(card->ReIndex(true, "TWO"));
			EXPECT_EQ(Names(tool.Parse()), std::vector<std::string>{"BATWO"});
			EmuFolders::MemoryCards = oldFolder;
			EmuConfig.Mcd[0] = oldOptions;
		}

		TEST_F(FolderCardTest, FilesAreOrderedByTheirIndex)
		{
			Formatted();
			for (const char* name : {"a", "b", "c", "d"})
				writeFile(cardDir / "S" / name, std::string(name));
			// d has no record; b and c share an order, so only one of them is on the card.
			writeFile(cardDir / "S" / "_wexlo_index",
				"$ROOT: {timeCreated: 1, timeModified: 2}\n"
				"a: {order: 7, timeCreated: 10, timeModified: 11}\n"
				"b: {order: 3}\n"
				"c: {order: 3}\n");
			Open();
			const std::vector<std::string> names = Names(*tool.Parse().Child("S"));
			ASSERT_EQ(names.size(), 3u);
			// A file without a record comes before those with an order, then 3, then 7. Which of b
			// and c survives is not fixed, so either is accepted.
			EXPECT_EQ(names[0], "d");
			EXPECT_TRUE(names[1] == "b" || names[1] == "c");
			EXPECT_EQ(names[2], "a");
			EXPECT_EQ(tool.Parse().Child("S")->Child("a")->created.ToUnix(), 10);
		}

		// A bad value is dropped by itself and does not spoil its record or the rest of the index:
		// a loses its order and creation time but keeps timeModified 11.
		TEST_F(FolderCardTest, ValuesThatAreNotIntegersCountAsAbsent)
		{
			Formatted();
			writeFile(cardDir / "S" / "a", "a");
			writeFile(cardDir / "S" / "b", "b");
			writeFile(cardDir / "S" / "_wexlo_index",
				"$ROOT: {timeCreated: soon, timeModified: 2}\n"
				"a: {order: first, timeCreated: [1], timeModified: 11}\n"
				"b: {order: 3, timeCreated: 20, timeModified: 21}\n");
			Open();
			const McNode root = tool.Parse();
			const McNode* s = root.Child("S");
			ASSERT_NE(s, nullptr);
			// With its order unusable, a is treated like a file without one and precedes b with
			// its order 3.
			EXPECT_EQ(Names(*s), (std::vector<std::string>{"a", "b"}));
			EXPECT_EQ(s->Child("a")->modified.ToUnix(), 11);
			EXPECT_GT(s->Child("a")->created.ToUnix(), 1000000000); // the host's time
			EXPECT_EQ(s->modified.ToUnix(), 2);

			// A new file's order is one more than the largest integer order.
			tool.MakeFile("S", "n", Pattern(10, 1), T(30), T(31));
			card->Flush();
			// The orders in the index are "first", which does not count, and 3, so the new file
			// gets 4.
			EXPECT_EQ(Index(cardDir / "S")["n"]["order"].as<s64>(), 4);
		}

		TEST_F(FolderCardTest, SpareAreaReadsAsTheDataEcc)
		{
			Formatted();
			writeFile(cardDir / "S" / "f", Pattern(1024, 9));
			Open();
			const McNode root = tool.Parse();
			// A file's cluster number is relative to the data area, which starts at cluster 41
			// with two pages to a cluster. Relative cluster 3, for example, would begin at page
			// (41 + 3) * 2 = 88.
			const u32 page = (41 + root.Child("S")->Child("f")->cluster) * 2;
			const Bytes data = tool.ReadPage(page);
			const Bytes ecc = McFsTool::Ecc(data.data());
			const Bytes content = Pattern(1024, 9);
			EXPECT_EQ(data, Bytes(content.begin(), content.begin() + 512));

			Bytes raw(528);
			// Raw addresses count the spare area too, so a page starts at a multiple of 528.
			card->Read(raw.data(), page * 528, 528);
			EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 512), data);
			EXPECT_EQ(Bytes(raw.begin() + 512, raw.begin() + 524), Bytes(ecc.begin(), ecc.begin() + 12));
			// Of the 16 spare bytes the first 12 are ECC and the last 4 stay 0xFF.
			EXPECT_EQ(Bytes(raw.begin() + 524, raw.end()), Bytes(4, 0xFF));

			// Reads may start anywhere in a page. From 500 to 511 they run from data into the
			// spare area; from 512 on they lie within it. A read at 520 returns the last 4 ECC
			// bytes and then four of 0xFF.
			for (u32 offset = 500; offset < 528; offset++)
			{
				Bytes part(528 - offset, 0);
				card->Read(part.data(), page * 528 + offset, static_cast<int>(part.size()));
				EXPECT_EQ(part, Bytes(raw.begin() + offset, raw.end())) << offset;
			}

			// Spare bytes are never stored.
			const Bytes junk(16, 0x5A);
			card->Save(junk.data(), page * 528 + 512, 16);
			// A write to the spare area alone must not create a cached page, and the next read
			// must return the computed ECC instead of the junk.
			EXPECT_EQ(card->GetCachedPageCount(), 0u);
			card->Read(raw.data(), page * 528, 528);
			EXPECT_EQ(Bytes(raw.begin() + 512, raw.begin() + 524), Bytes(ecc.begin(), ecc.begin() + 12));
		}

		TEST_F(FolderCardTest, IdenticalRewriteLeavesTheHostFileAlone)
		{
			Formatted();
			const Bytes content = Pattern(2048, 11);
			writeFile(cardDir / "S" / "f", content);
			writeFile(cardDir / "S" / "_wexlo_index",
				"$ROOT: {timeCreated: 1, timeModified: 2}\nf: {order: 1, timeCreated: 3, timeModified: 4}\n");
			Open();
			// The host file changes behind the card's back: a write-back would overwrite the change.
			const Bytes changed = Pattern(2048, 12);
			// The rewrite comes before the host change, so its bytes equal the file's content at
			// that moment and count as no change.
			tool.Overwrite("S/f", content);
			{
				// Mode r+b overwrites in place without truncating, so the file keeps its 2048
				// bytes throughout.
				std::FILE* fp = std::fopen((cardDir / "S" / "f").c_str(), "r+b");
				std::fwrite(changed.data(), 1, changed.size(), fp);
				std::fclose(fp);
			}
			card->Flush();
			EXPECT_EQ(readFile(cardDir / "S" / "f"), changed);

			// With a new modification time the same bytes are written.
			tool.Overwrite("S/f", content, T(5000));
			card->Flush();
			EXPECT_EQ(readFile(cardDir / "S" / "f"), content);
			EXPECT_EQ(Index(cardDir / "S")["f"]["timeModified"].as<s64>(), 5000);
		}

		TEST_F(FolderCardTest, FlushWaitsWhileABlockIsBeingRewritten)
		{
			Formatted();
			Open();
			// The host's superblock is removed while the card is open, so its return shows that
			// the flush wrote it.
			fs::remove(cardDir / "_wexlo_superblock");
			tool.MakeDir("", "HELD", T(100), T(101));
			// Block 1022 is the second backup block, and page 1022 * 16 is its first page. The
			// first four bytes form the little-endian number 3 in place of the erased 0xFFFFFFFF,
			// which marks a block rewrite as under way.
			Bytes busy(512, 0xFF);
			busy[0] = 3;
			busy[1] = busy[2] = busy[3] = 0;
			tool.WritePage(1022 * 16, busy.data());
			tool.WritePage(0, McFsTool::StandardSuperblock().data());
			card->Flush();
			// The superblock is written even during the hold. The new folder is not, and its pages
			// must stay cached, or the save would be lost.
			EXPECT_TRUE(fs::exists(cardDir / "_wexlo_superblock"));
			EXPECT_FALSE(fs::exists(cardDir / "HELD"));
			EXPECT_GT(card->GetCachedPageCount(), 0u);

			const Bytes erased(512, 0xFF);
			// Erasing the marker ends the hold, and the next flush writes the folder from the
			// pages kept until then.
			tool.WritePage(1022 * 16, erased.data());
			card->Flush();
			EXPECT_TRUE(fs::is_directory(cardDir / "HELD"));
			EXPECT_EQ(Index(cardDir / "HELD")["$ROOT"]["timeCreated"].as<s64>(), 100);
		}

		TEST_F(FolderCardTest, EntryRewrittenWithBytesAfterItsNameIsTheSameEntry)
		{
			Formatted();
			writeFile(cardDir / "S" / "f", Pattern(100, 1));
			Open();
			// The console may leave bytes after a name's NUL; the entry still names the same file.
			const McNode root = tool.Parse();
			// The four pages are the folder's two entry clusters, one entry to a page. This relies
			// on the freshly opened card placing them next to each other; the check on cached
			// pages below fails if the entry was not found.
			const u32 dirPage = (41 + root.Child("S")->cluster) * 2;
			for (u32 page = dirPage; page < dirPage + 4; page++)
			{
				Bytes entry = tool.ReadPage(page);
				if (std::string(reinterpret_cast<const char*>(&entry[64])) == "f")
				{
					// The name starts at byte 64: "f" is at 64 and its NUL at 65, so the junk
					// begins right after the terminator.
					std::memcpy(&entry[66], "JUNK", 4);
					tool.WritePage(page, entry.data());
				}
			}
			ASSERT_GT(card->GetCachedPageCount(), 0u);
			card->Flush();
			EXPECT_EQ(readFile(cardDir / "S" / "f"), Pattern(100, 1));
			// Had the bytes after the NUL counted as part of the name, the old file would have
			// been moved aside as deleted.
			EXPECT_FALSE(fs::exists(cardDir / "S" / "_wexlo_deleted_f"));
		}

		TEST_F(FolderCardTest, LoopingChainsAndDirectoriesEndEveryWalk)
		{
			Formatted();
			writeFile(cardDir / "S" / "f", Pattern(100, 1));
			// The work runs in a child with a time limit, so a walk that never ends fails this
			// test rather than hanging the whole run. The child uses the same host folder, which
			// is checked afterwards.
			const auto child = quorel::testing::RunWithLog(
				[this]
				{
					Open();
					const McNode root = tool.Parse();
					const u32 saveCluster = root.Child("S")->cluster;
					// The root's chain and the save's chain lead back to themselves, and the save's entry
					// names the root as its first cluster.
					Bytes fat = tool.ReadPage(9 * 2);
					// A FAT entry has the top bit set when in use and the next cluster in the bits
					// below. 0x80000000 thus sends root cluster 0 to itself, and the second value
					// does the same for the save's first cluster.
					const u32 loops[] = {0x80000000u, 0x80000000u | saveCluster};
					std::memcpy(&fat[0], &loops[0], 4);
					std::memcpy(&fat[saveCluster * 4], &loops[1], 4);
					tool.WritePage(9 * 2, fat.data());
					// These are the two pages of data cluster 1, where the root continues after
					// "." and "..", so the save's entry is expected here.
					for (u32 page = 41 * 2 + 2; page < 41 * 2 + 4; page++)
					{
						Bytes entry = tool.ReadPage(page);
						if (std::string(reinterpret_cast<const char*>(&entry[64])) == "S")
						{
							// Bytes 16 to 19 of an entry are its first cluster; zero is the root's
							// own.
							std::memset(&entry[16], 0, 4);
							tool.WritePage(page, entry.data());
						}
					}
					card->Flush();
					Bytes raw(528);
					// Reading all pages once more, and flushing again, also covers the lookups
					// made while serving reads from the damaged tables.
					for (u32 page = 0; page < McFsTool::PAGES; page++)
						card->Read(raw.data(), page * 528, 528);
					card->Flush();
					return 0;
				},
				120);
			EXPECT_EQ(child.exitCode, 0) << child.output;
			// The root's looping chain no longer reaches the save's entry, so the save counts as deleted: it
			// is moved aside with its bytes, not lost.
			EXPECT_EQ(readFile(cardDir / "_wexlo_deleted_S" / "f"), Pattern(100, 1));
		}

		TEST_F(FolderCardTest, PipesAreLeftOffTheCard)
		{
			Formatted();
			writeFile(cardDir / "S" / "f", Pattern(100, 1));
			// Opening a pipe for reading blocks until a writer appears. One poses as a save's file
			// and two as the card's own index and metadata, so each way of reading the folder
			// would hang if it opened them.
			ASSERT_EQ(::mkfifo((cardDir / "S" / "pipe").c_str(), 0600), 0);
			ASSERT_EQ(::mkfifo((cardDir / "S" / "_wexlo_index").c_str(), 0600), 0);
			ASSERT_EQ(::mkfifo((cardDir / "S" / "_wexlo_meta_directory").c_str(), 0600), 0);
			const auto child = quorel::testing::RunWithLog(
				[this]
				{
					Open();
					const McNode root = tool.Parse();
					// Code 1 tells a wrong listing apart from a clean run in the parent's check.
					if (root.Child("S") == nullptr || Names(*root.Child("S")) != std::vector<std::string>{"f"})
						return 1;
					tool.Overwrite("S/f", Pattern(100, 2));
					card->Flush();
					return 0;
				},
				60);
			EXPECT_EQ(child.exitCode, 0) << child.output;
			EXPECT_EQ(readFile(cardDir / "S" / "f"), Pattern(100, 2));
		}

		// Characters the host cannot hold become "_", as do dots and spaces at the end, while
		// inner and leading dots stay: "../x" becomes ".._x". The bookkeeping prefix is tested
		// after that step, which is why "/wexlo_meta" first turns into "_wexlo_meta" and then into
		// "-wexlo_meta". The return value says whether anything changed.
		TEST(FolderCardNames, CleaningKeepsEachNameOneHostComponent)
		{
			struct Case
			{
				std::string name, cleaned;
				bool changed;
			};
			for (const Case& c :
				{Case{"SAVE", "SAVE", false}, Case{"A:B", "A_B", true}, Case{"SAVE. ", "SAVE__", true}, Case{"...", "___", true},
					Case{"a.b", "a.b", false}, Case{"x\\%|\"<>", "x______", true}, Case{"../x", ".._x", true},
					Case{"/abs", "_abs", true}, Case{"a/b", "a_b", true}, Case{".", "_", true}, Case{"..", "__", true},
					Case{"", "", false}, Case{"_wexlo_index", "-wexlo_index", true}, Case{"/wexlo_meta", "-wexlo_meta", true},
					Case{"_wexlo_", "-wexlo_", true}, Case{"_wexlo", "_wexlo", false}, Case{"x_wexlo_", "x_wexlo_", false}})
			{
				// The buffer is zeroed and the names are shorter than 32 bytes, so they stay
				// NUL-terminated.
				char name[32] = {};
				std::memcpy(name, c.name.data(), c.name.size());
				EXPECT_EQ(FileAccessHelper::CleanMemcardFilename(name), c.changed) << c.name;
				EXPECT_EQ(std::string(name), c.cleaned) << c.name;
			}
			// A full 32-byte name has no NUL: cleaning stays inside it.
			char full[33];
			std::memset(full, '.', 32);
			// The byte behind the name is a guard: it must still be X after cleaning.
			full[32] = 'X';
			EXPECT_TRUE(FileAccessHelper::CleanMemcardFilename(full));
			EXPECT_EQ(std::string(full, 32), std::string(32, '_'));
			EXPECT_EQ(full[32], 'X');
		}

		TEST_F(FolderCardTest, NameTheHostCannotHoldKeepsItsCardNameInTheMetadata)
		{
			Formatted();
			Open();
			const Bytes content = Pattern(700, 3);
			tool.MakeDir("", "SAVE", T(100), T(101));
			tool.MakeFile("SAVE", "A:B", content, T(102), T(103));
			card->Flush();
			EXPECT_EQ(readFile(cardDir / "SAVE" / "A_B"), content);
			const Bytes meta = readFile(cardDir / "SAVE" / "_wexlo_meta" / "A_B");
			// The metadata file is one whole 512-byte card entry, with the name at byte 64.
			ASSERT_EQ(meta.size(), 512u);
			EXPECT_STREQ(reinterpret_cast<const char*>(&meta[64]), "A:B");
			// The index uses the host name, so the record, the file and its metadata all go by
			// A_B.
			EXPECT_EQ(Index(cardDir / "SAVE")["A_B"]["order"].as<s64>(), 1);

			Reopen();
			EXPECT_EQ(tool.Parse().Child("SAVE")->Child("A:B")->data, content);
		}

		// A guest may use the very names the card keeps its own files under. Such entries go to
		// the host with "-" in place of the first "_", and their real names come back from the
		// metadata on reopening.
		TEST_F(FolderCardTest, GuestNamesWithTheBookkeepingPrefixLeaveTheCardsOwnFilesAlone)
		{
			Formatted();
			Open();
			const Bytes real = Pattern(600, 1), index = Pattern(600, 2), meta = Pattern(700, 4);
			tool.MakeDir("", "SAVE", T(100), T(101));
			tool.MakeFile("SAVE", "real.dat", real, T(102), T(103));
			tool.MakeFile("SAVE", "_wexlo_index", index, T(104), T(105));
			tool.MakeFile("", "_wexlo_superblock", Pattern(600, 3), T(106), T(107));
			tool.MakeDir("SAVE", "_wexlo_meta", T(108), T(109));
			tool.MakeFile("SAVE/_wexlo_meta", "f", meta, T(110), T(111));
			card->Flush();
			// Removing the guest's file must not move the real superblock aside, or the card would
			// open unformatted.
			tool.Remove("_wexlo_superblock");
			card->Flush();
			EXPECT_EQ(readFile(cardDir / "_wexlo_superblock"), McFsTool::StandardSuperblock());
			EXPECT_EQ(Index(cardDir / "SAVE")["real.dat"]["order"].as<s64>(), 1);

			Reopen();
			ASSERT_TRUE(card->IsFormatted());
			const McNode root = tool.Parse();
			ASSERT_NE(root.Child("SAVE"), nullptr);
			const McNode& save = *root.Child("SAVE");
			EXPECT_EQ(save.Child("real.dat")->data, real);
			ASSERT_NE(save.Child("_wexlo_index"), nullptr);
			EXPECT_EQ(save.Child("_wexlo_index")->data, index);
			ASSERT_NE(save.Child("_wexlo_meta"), nullptr);
			EXPECT_EQ(save.Child("_wexlo_meta")->Child("f")->data, meta);

			// Deleting one on the card moves its own host file aside, not the folder's index.
			tool.Remove("SAVE/_wexlo_index");
			card->Flush();
			EXPECT_EQ(Index(cardDir / "SAVE")["real.dat"]["order"].as<s64>(), 1);
			Reopen();
			ASSERT_TRUE(card->IsFormatted());
			const McNode after = tool.Parse();
			EXPECT_EQ(after.Child("SAVE")->Child("_wexlo_index"), nullptr);
			EXPECT_EQ(after.Child("SAVE")->Child("real.dat")->data, real);
		}

		TEST_F(FolderCardTest, MetadataFileFollowsTheAttributes)
		{
			Formatted();
			writeFile(cardDir / "S" / "f", Pattern(100, 1));
			Open();
			tool.SetAttributes("S/f", 0x10);
			// New content accompanies each attribute change, so the file itself is rewritten along
			// with its metadata.
			tool.Overwrite("S/f", Pattern(100, 2));
			card->Flush();
			const Bytes meta = readFile(cardDir / "S" / "_wexlo_meta" / "f");
			ASSERT_EQ(meta.size(), 512u);
			u32 attr;
			// The attributes are the 32-bit value at byte 32 of the entry.
			std::memcpy(&attr, &meta[32], 4);
			EXPECT_EQ(attr, 0x10u);

			tool.SetAttributes("S/f", 0);
			tool.Overwrite("S/f", Pattern(100, 3));
			card->Flush();
			// With the attributes back at zero the metadata file goes, and its folder goes with it
			// once empty.
			EXPECT_FALSE(fs::exists(cardDir / "S" / "_wexlo_meta"));
			EXPECT_EQ(readFile(cardDir / "S" / "f"), Pattern(100, 3));
		}

		TEST_F(FolderCardTest, OldRootKeyIsReadAndRewritten)
		{
			Formatted();
			writeFile(cardDir / "S" / "f", Pattern(100, 1));
			// The key is quoted because a plain YAML scalar cannot start with "%".
			writeFile(cardDir / "S" / "_wexlo_index",
				"'%ROOT': {timeCreated: 1000, timeModified: 2000}\nf: {order: 1, timeCreated: 3, timeModified: 4}\n");
			Open();
			EXPECT_EQ(tool.Parse().Child("S")->created.ToUnix(), 1000);
			tool.Overwrite("S/f", Pattern(100, 2));
			card->Flush();
			const YAML::Node index = Index(cardDir / "S");
			// The index is const, so looking up a missing key yields a node that tests false and
			// adds nothing.
			EXPECT_FALSE(index["%ROOT"]);
			EXPECT_EQ(index["$ROOT"]["timeCreated"].as<s64>(), 1000);
			EXPECT_EQ(index["$ROOT"]["timeModified"].as<s64>(), 2000);
			EXPECT_EQ(index["f"]["order"].as<s64>(), 1);
		}

		// The second round finds the first round's folder already under the deleted name. The
		// pattern's seed is the round number, so the last check tells the newer content from the
		// older.
		TEST_F(FolderCardTest, DeletedSaveReplacesAnEarlierOneOfItsName)
		{
			Formatted();
			Open();
			for (u32 round = 1; round <= 2; round++)
			{
				tool.MakeDir("", "GONE", T(100), T(101));
				tool.MakeFile("GONE", "f", Pattern(50, round), T(102), T(103));
				card->Flush();
				ASSERT_TRUE(fs::exists(cardDir / "GONE" / "f"));
				tool.Remove("GONE");
				card->Flush();
				EXPECT_FALSE(fs::exists(cardDir / "GONE"));
				EXPECT_EQ(readFile(cardDir / "_wexlo_deleted_GONE" / "f"), Pattern(50, round));
			}
		}

		TEST_F(FolderCardTest, DeletedFileLeavesItsIndex)
		{
			Formatted();
			writeFile(cardDir / "S" / "f", "f");
			writeFile(cardDir / "S" / "g", "g");
			writeFile(cardDir / "S" / "_wexlo_index", "$ROOT: {timeCreated: 1, timeModified: 2}\nf: {order: 1}\ng: {order: 2}\n");
			Open();
			tool.Remove("S/f");
			card->Flush();
			// A deleted file is renamed within its own save folder, and only its record leaves the
			// index; g keeps its own.
			EXPECT_EQ(readFile(cardDir / "S" / "_wexlo_deleted_f"), Bytes{'f'});
			EXPECT_FALSE(Index(cardDir / "S")["f"]);
			EXPECT_TRUE(Index(cardDir / "S")["g"]);
		}

		TEST_F(FolderCardTest, EmptyIndexIsBackedUpAndRecreatedInListingOrder)
		{
			Formatted();
			for (const char* name : {"x", "y", "z"})
				writeFile(cardDir / "S" / name, std::string(name));
			// This is valid YAML but holds no records. Opening the card keeps the old text as a
			// backup and writes a new index at once, without a flush.
			writeFile(cardDir / "S" / "_wexlo_index", "---\n");
			Open();
			EXPECT_EQ(readFile(cardDir / "S" / "_wexlo_index.invalid.bak"), (Bytes{'-', '-', '-', '\n'}));
			// The host lists files in no fixed order, so the expected order comes from the same
			// kind of listing: if it gives z, x, y, they must get 1, 2, 3.
			FileSystem::FindResultsArray listing;
			FileSystem::FindFiles(
				(cardDir / "S").c_str(), "*", FINDFILES_FILES | FINDFILES_RELATIVE_NAMES | FINDFILES_HIDDEN, &listing);
			std::vector<std::string> listed;
			for (const auto& f : listing)
			{
				// The folder now also contains the new index and the backup, which are not files
				// of the save.
				if (!f.file_name.starts_with("_wexlo_"))
					listed.push_back(f.file_name);
			}
			ASSERT_EQ(listed.size(), 3u);
			const YAML::Node index = Index(cardDir / "S");
			for (size_t i = 0; i < listed.size(); i++)
				EXPECT_EQ(index[listed[i]]["order"].as<s64>(), static_cast<s64>(i + 1)) << listed[i];
			EXPECT_EQ(Names(*tool.Parse().Child("S")), listed);
		}

		// New orders continue from the largest one, 5, not from the number of files, 2: c gets 6
		// and d gets 7. Counting files would place c before b.
		TEST_F(FolderCardTest, NewFilesFollowTheLargestOrder)
		{
			Formatted();
			writeFile(cardDir / "S" / "a", "a");
			writeFile(cardDir / "S" / "b", "b");
			writeFile(cardDir / "S" / "_wexlo_index", "$ROOT: {timeCreated: 1, timeModified: 2}\na: {order: 1}\nb: {order: 5}\n");
			Open();
			tool.MakeFile("S", "c", Pattern(10, 1), T(10), T(11));
			tool.MakeFile("S", "d", Pattern(10, 2), T(12), T(13));
			card->Flush();
			const YAML::Node index = Index(cardDir / "S");
			EXPECT_EQ(index["c"]["order"].as<s64>(), 6);
			EXPECT_EQ(index["d"]["order"].as<s64>(), 7);
			Reopen();
			EXPECT_EQ(Names(*tool.Parse().Child("S")), (std::vector<std::string>{"a", "b", "c", "d"}));
		}

		TEST_F(FolderCardTest, GuestNamesAndHostLinksStayInsideTheCardFolder)
		{
			// The sentinel lies beside the card folder and is the target of the links, so a path
			// that escapes or a link that is followed changes its snapshot.
			const fs::path sentinel = tmp / "sentinel";
			writeFile(sentinel / "keep.txt", "sentinel");
			writeFile(sentinel / "sub" / "x", "x");
			writeFile(sentinel / "sub" / "_wexlo_index", "$ROOT: {timeCreated: 1, timeModified: 2}\n");
			Formatted();
			writeFile(cardDir / "SAVE" / "real.dat", "real");
			writeFile(cardDir / "SAVE" / "_wexlo_index", "$ROOT: {timeCreated: 1, timeModified: 2}\nreal.dat: {order: 1}\n");
			fs::create_symlink(sentinel / "keep.txt", cardDir / "SAVE" / "link.dat");
			fs::create_symlink(sentinel, cardDir / "LINKDIR");
			fs::create_symlink(sentinel / "sub", cardDir / "SAVE" / "SUBLINK");
			const auto sentinelBefore = Snapshot(sentinel);

			Open();
			const McNode root = tool.Parse();
			// Links are not taken onto the card, neither at the top level nor inside a save.
			EXPECT_EQ(Names(root), std::vector<std::string>{"SAVE"});
			EXPECT_EQ(Names(*root.Child("SAVE")), std::vector<std::string>{"real.dat"});

			// Directories named "." and ".." are taken for a directory's own entries and left alone.
			const std::vector<std::string> bad = {"../x", "/abs", "a/b", ".", "..", "", "LINKDIR"};
			const std::vector<std::string> badDirs = {"../x", "/abs", "a/b", "", "LINKDIR"};
			// The seed is the position in the list, which identifies the file later: "a/b" is at
			// index 2, hence Pattern(600, 2).
			for (size_t i = 0; i < bad.size(); i++)
				tool.MakeFile("SAVE", bad[i], Pattern(600, static_cast<u32>(i)), T(102), T(103));
			for (const std::string& name : badDirs)
				tool.MakeDir("", name, T(100), T(101));
			// These guest entries have the names of links on the host. Writing through the links
			// would change the sentinel.
			tool.MakeFile("SAVE", "link.dat", Pattern(600, 50), T(102), T(103));
			tool.MakeDir("SAVE", "SUBLINK", T(100), T(101));
			tool.MakeFile("SAVE/SUBLINK", "x", Pattern(600, 51), T(102), T(103));
			tool.MakeFile("LINKDIR", "keep.txt", Pattern(600, 52), T(102), T(103));
			card->Flush();

			EXPECT_EQ(Snapshot(sentinel), sentinelBefore);
			for (const char* cleaned : {".._x", "_abs", "a_b"})
				EXPECT_TRUE(fs::is_directory(cardDir / cleaned)) << cleaned;
			// "." and ".." are ordinary file names here and become "_" and "__".
			for (const char* cleaned : {".._x", "_abs", "a_b", "_", "__"})
				EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cardDir / "SAVE" / cleaned))) << cleaned;
			EXPECT_EQ(readFile(cardDir / "SAVE" / "a_b"), Pattern(600, 2));

			// Deleting every one of them, the links included, moves links as links.
			for (const std::string& name : bad)
				tool.RemoveIn("SAVE", name);
			for (const std::string& name : badDirs)
				tool.RemoveIn("", name);
			tool.Remove("SAVE/link.dat");
			tool.Remove("SAVE/SUBLINK");
			card->Flush();
			EXPECT_EQ(Snapshot(sentinel), sentinelBefore);
			EXPECT_TRUE(fs::is_symlink(cardDir / "_wexlo_deleted_LINKDIR"));
			EXPECT_TRUE(fs::is_symlink(cardDir / "SAVE" / "_wexlo_deleted_link.dat"));
			EXPECT_TRUE(fs::is_symlink(cardDir / "SAVE" / "_wexlo_deleted_SUBLINK"));
			EXPECT_TRUE(fs::is_directory(cardDir / "_wexlo_deleted_a_b"));
			EXPECT_TRUE(fs::is_regular_file(cardDir / "SAVE" / "_wexlo_deleted_.._x"));

			// A second round replaces what the first moved aside: the links are removed, not followed.
			tool.MakeDir("", "LINKDIR", T(100), T(101));
			tool.MakeFile("LINKDIR", "f", Pattern(10, 1), T(100), T(101));
			card->Flush();
			// The link was moved aside by the first round, so the new LINKDIR is a real directory.
			ASSERT_TRUE(fs::is_directory(fs::symlink_status(cardDir / "LINKDIR")));
			tool.Remove("LINKDIR");
			card->Flush();
			EXPECT_EQ(Snapshot(sentinel), sentinelBefore);
			// The earlier link of this name has given way to the directory. Clearing it by
			// following the link would have emptied the sentinel.
			EXPECT_TRUE(fs::is_directory(fs::symlink_status(cardDir / "_wexlo_deleted_LINKDIR")));
			EXPECT_EQ(readFile(cardDir / "_wexlo_deleted_LINKDIR" / "f"), Pattern(10, 1));

			std::vector<std::string> beside;
			for (const auto& e : fs::directory_iterator(tmp.path()))
				beside.push_back(e.path().filename().string());
			std::sort(beside.begin(), beside.end());
			// An unclean "../x" would have landed here, next to the card folder.
			EXPECT_EQ(beside, (std::vector<std::string>{"card", "sentinel"}));
		}

		TEST_F(FolderCardTest, WritesBeyondTheCardAreDroppedAndLoggedOnce)
		{
			Formatted();
			const auto child = quorel::testing::RunWithLog(
				[this]
				{
					Open();
					const Bytes page(512, 0x11);
					// The standard card has 8192 * 2 = 16384 pages, so page 16384 is the first one
					// past its end.
					for (u32 p = 16384; p < 16384 + 4000; p++)
						card->Save(page.data(), p * 528, 512);
					// Here address plus size overflows 32 bits: 0xFFFFFF00 + 512 wraps to 0x100,
					// which would look like an address inside the card.
					card->Save(page.data(), 0xFFFFFF00u, 512);
					const bool flat = card->GetCachedPageCount() == 0;
					card->Flush();
					return flat ? 0 : 1;
				});
			EXPECT_EQ(child.exitCode, 0);
			size_t count = 0;
			for (size_t at = child.output.find("beyond the end of the card"); at != std::string::npos;
				 at = child.output.find("beyond the end of the card", at + 1))
				count++;
			// All 4001 dropped writes share a single message, so a faulty guest cannot flood the
			// log.
			EXPECT_EQ(count, 1u) << child.output;
		}

		TEST_F(FolderCardTest, SimulatedWritesTouchNoHostEntry)
		{
			Formatted();
			writeFile(cardDir / "S" / "f", "f");
			Open(true);
			// The snapshot is taken after opening, so the comparison covers the removal, the new
			// save and the flush.
			const auto before = Snapshot(cardDir);
			tool.Remove("S");
			tool.MakeDir("", "NEW", T(1), T(2));
			tool.MakeFile("NEW", "g", Pattern(100, 1), T(3), T(4));
			card->Flush();
			EXPECT_EQ(Snapshot(cardDir), before);
		}

	} // namespace
} // namespace sio_test
