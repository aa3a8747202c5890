/*
 * Checks the table that maps a 64-bit scanline selector to a specialised set-up, scanline and edge
 * function, and the functions it holds. Lookup shows which functions a key gets, the order check
 * is fed small hand-made tables, and the fuzz tests run a specialised function and its generic
 * twin on the same random input and compare the bytes written. The last tests have a child process
 * note selectors and then read the key dump it leaves. Parent and child share only the environment
 * and the file system, so DumpPath has to run in the parent before the child starts.
 */
#include "ScanlineFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace scanline_model;

namespace
{
	struct Functions
	{
		SetupPrimFunction setup;
		DrawScanlineFunction scanline;
		DrawScanlineFunction edge;
	};

	Functions Lookup(u64 key)
	{
		// Zeroed first, so that an edge function the lookup does not supply reads as null.
		Functions f{};
		GSDrawScanline::GetStaticFunctions(GSScanlineSelector(key), f.setup, f.scanline, f.edge);
		return f;
	}

	constexpr u64 kKey1 = 0x000110013FC0404Cull;
	// The part of kKey1 that selects the set-up: bits 48, 32 and 14 stay, while 44, 29 to 22, 6, 3
	// and 2 drop out. Scanline keys that differ only in dropped bits share one set-up function.
	constexpr u64 kSetupKey1 = 0x0001000100004000ull;
} // namespace

TEST(GSDrawScanlineTablesTest, LookupFindsTableKeysAndFallsBackToTheGenericFunctions)
{
	// Capturing starts ahead of the first lookup here, so that a complaint about the table order
	// made during any of them reaches the check at the end.
	testing::internal::CaptureStderr();
	const Functions table = Lookup(kKey1);
	EXPECT_EQ(GSDrawScanline::s_jxo_static_ds[1].function, table.scanline);
	EXPECT_EQ((&GSDrawScanline::CDrawScanlineT<kKey1>), table.scanline);
	EXPECT_EQ((&GSDrawScanline::CSetupPrimT<kSetupKey1>), table.setup);
	EXPECT_EQ(nullptr, table.edge);

	// Bilinear filtering is not a set-up field: the scanline is generic, the set-up still specialised.
	const Functions near = Lookup(kKey1 | (1ull << 17));
	EXPECT_EQ(&GSDrawScanline::CDrawScanline, near.scanline);
	EXPECT_EQ((&GSDrawScanline::CSetupPrimT<kSetupKey1>), near.setup);

	// Bit 31 asks for an edge function; kKey1 alone leaves it null.
	const Functions aa = Lookup(kKey1 | (1ull << 31));
	EXPECT_EQ(&GSDrawScanline::CDrawEdge, aa.edge);

	// All ones is also the key of the closing entry in the tables of the next test, whose function
	// is null. A lookup must answer it with the generic functions and not with such a null.
	const Functions ones = Lookup(~0ull);
	EXPECT_EQ(&GSDrawScanline::CDrawScanline, ones.scanline);
	EXPECT_EQ(&GSDrawScanline::CSetupPrim, ones.setup);
	EXPECT_EQ(&GSDrawScanline::CDrawEdge, ones.edge);

	// Every table key finds its own function and the function of its set-up key.
	for (size_t i = 0; i < GSDrawScanline::kStaticScanlineCount; i++)
	{
		const u64 key = GSDrawScanline::s_jxo_static_ds[i].key;
		const Functions f = Lookup(key);
		ASSERT_EQ(GSDrawScanline::s_jxo_static_ds[i].function, f.scanline) << i;
		ASSERT_NE(&GSDrawScanline::CSetupPrim, f.setup) << i;
	}
	// The tables are in order: nothing was reported.
	EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST(GSDrawScanlineTablesTest, TheOrderCheckRejectsUnsortedAndDuplicateTables)
{
	using DS = GSDrawScanline::ScanlineEntry;
	using SP = GSDrawScanline::SetupEntry;
	// The check is about keys, so one function serves for all the entries.
	const DrawScanlineFunction f = &GSDrawScanline::CDrawScanline;
	const SetupPrimFunction s = &GSDrawScanline::CSetupPrim;
	const DS sorted_ds[] = {{1, f}, {5, f}, {~0ull, nullptr}};
	const DS unsorted_ds[] = {{5, f}, {1, f}, {~0ull, nullptr}};
	// Keys must rise strictly: two equal neighbours are refused just as a falling pair is.
	const DS duplicate_ds[] = {{1, f}, {1, f}, {~0ull, nullptr}};
	const SP sorted_sp[] = {{1, s}, {~0ull, nullptr}};
	// The closing entry takes part in the comparison, so a real entry with the key ~0 counts as a
	// duplicate of it.
	const SP duplicate_sp[] = {{~0ull, s}, {~0ull, nullptr}};
	const std::string message = "[wexlo-sw] static rasterizer table is not sorted; using generic C functions only\n";

	const struct
	{
		const DS* ds;
		const SP* sp;
		size_t sp_count;
		bool ok;
	} cases[] = {
		{sorted_ds, sorted_sp, 2, true},
		{unsorted_ds, sorted_sp, 2, false},
		{duplicate_ds, sorted_sp, 2, false},
		{sorted_ds, duplicate_sp, 2, false},
	};
	for (const auto& c : cases)
	{
		testing::internal::CaptureStderr();
		EXPECT_EQ(c.ok, GSDrawScanline::JxoCheckTableOrder(c.ds, 3, c.sp, c.sp_count));
		EXPECT_EQ(c.ok ? "" : message, testing::internal::GetCapturedStderr());
	}
	// These counts include the closing entry, 103 + 1 and 40 + 1; the lookup below is given 103
	// and 40, without it.
	EXPECT_TRUE(GSDrawScanline::JxoCheckTableOrder(GSDrawScanline::s_jxo_static_ds, 104, GSDrawScanline::s_jxo_static_sp, 41));

	// With the flag clear every draw gets the generic functions, table keys included.
	Functions g{};
	// Bit 31 makes the lookup supply an edge function but is no part of the set-up key, which is
	// still kSetupKey1. The specialised set-up exists for it, so getting CSetupPrim shows the flag
	// at work.
	GSDrawScanline::JxoLookup(GSDrawScanline::s_jxo_static_ds, 103, GSDrawScanline::s_jxo_static_sp, 40, false,
		GSScanlineSelector(kKey1 | (1ull << 31)), g.setup, g.scanline, g.edge);
	EXPECT_EQ(&GSDrawScanline::CDrawScanline, g.scanline);
	EXPECT_EQ(&GSDrawScanline::CSetupPrim, g.setup);
	EXPECT_EQ(&GSDrawScanline::CDrawEdge, g.edge);
}

namespace
{
	class GSDrawScanlineFuzz : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite() { s_mem = new GSLocalMemory(); }
		static void TearDownTestSuite()
		{
			delete s_mem;
			s_mem = nullptr;
		}
		// One memory for the whole suite, created before its first test and deleted after its
		// last.
		static GSLocalMemory* s_mem;
	};
	GSLocalMemory* GSDrawScanlineFuzz::s_mem = nullptr;
} // namespace

// Each specialised function against the generic one on the same draws (fixed seed; 40 spans a key).
TEST_F(GSDrawScanlineFuzz, SpecialisedScanlinesWriteWhatTheGenericOneWrites)
{
	std::mt19937 rng(4242);
	u32* vm = s_mem->vm32();
	for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
		vm[i] = rng();
	std::vector<u8> start(GSLocalMemory::m_vmsize), special(GSLocalMemory::m_vmsize);
	for (size_t n = 0; n < GSDrawScanline::kStaticScanlineCount; n++)
	{
		const auto& e = GSDrawScanline::s_jxo_static_ds[n];
		for (int i = 0; i < 40; i++)
		{
			Draw d(s_mem, e.key, rng);
			int pixels, left, top;
			RandomSpan(rng, e.key, pixels, left, top);
			// Both functions must start from the same state: memory and local data are saved, the
			// specialised function runs, its results are kept, and the saved state is put back
			// before the generic run. Without the restore the generic function would work on
			// pixels already drawn. The generic result then stays as the memory for the next span.
			std::memcpy(start.data(), s_mem->vm8(), start.size());
			const GSScanlineLocalData local = d.local;
			e.function(pixels, left, top, d.scan, d.local);
			std::memcpy(special.data(), s_mem->vm8(), special.size());
			const GSScanlineLocalData local_special = d.local;
			std::memcpy(s_mem->vm8(), start.data(), start.size());
			d.local = local;
			GSDrawScanline::CDrawScanline(pixels, left, top, d.scan, d.local);
			ASSERT_EQ(0, std::memcmp(special.data(), s_mem->vm8(), special.size()))
				<< "key No. " << n << " " << GSScanlineSelector(e.key).to_string() << " span " << pixels << "@" << left << ","
				<< top;
			ASSERT_EQ(0, std::memcmp(&local_special, &d.local, sizeof(local)));
		}
	}
}

TEST(GSDrawScanlineFuzzSetup, SpecialisedSetUpsWriteWhatTheGenericOneWrites)
{
	std::mt19937 rng(777);
	std::uniform_real_distribution<float> r(-50000.0f, 50000.0f);
	for (size_t n = 0; n < GSDrawScanline::kStaticSetupCount; n++)
	{
		const auto& e = GSDrawScanline::s_jxo_static_sp[n];
		for (int i = 0; i < 50; i++)
		{
			GSRasterizerData draw;
			// Random bits outside the set-up mask and below bit 58. A specialised set-up must give
			// the same result whatever they are, since its table key does not hold them.
			const u64 other = ((static_cast<u64>(rng()) << 32) | rng()) & ~GSDrawScanline::kSetupKeyMask & ((1ull << 58) - 1);
			draw.constants.selector = GSScanlineSelector(e.key | other);
			GSVertexSW v[4], dscan;
			for (GSVertexSW* p : {&v[0], &v[1], &v[2], &v[3], &dscan})
				for (int k = 0; k < 4; k++)
				{
					p->position.F32[k] = r(rng);
					p->texCoord.F32[k] = r(rng);
					p->colour.F32[k] = r(rng);
				}
			// Out of order and without vertex 0, so a set-up that took the vertices directly
			// instead of through the index would read other values.
			const u16 index[3] = {3, 1, 2};
			GSScanlineLocalData a, b;
			// The same fill in both blocks lets memcmp cover them whole: fields neither function
			// writes stay equal, and a field only one of them writes shows up. The constants
			// pointer is set before the copy, so it matches too.
			std::memset(static_cast<void*>(&a), 0x3C, sizeof(a));
			a.constants = &draw.constants;
			std::memcpy(static_cast<void*>(&b), &a, sizeof(a));
			e.function(v, index, dscan, a);
			GSDrawScanline::CSetupPrim(v, index, dscan, b);
			ASSERT_EQ(0, std::memcmp(&a, &b, sizeof(a))) << "set-up No. " << n << " " << draw.constants.selector.to_string();
		}
	}
}

namespace
{
	// The children re-run the test from its start in a new process: the folder name travels in the
	// environment so that parent and child agree on it.
	std::string DumpPath(const char* name)
	{
		// Only the first process to get here picks the name. With process id 812 and no TMPDIR,
		// "one" becomes /tmp/sw-keys-812-one; the child has another id but finds the variable
		// already set.
		if (!std::getenv("SW_KEYS_TEST_BASE"))
		{
			const char* tmp = std::getenv("TMPDIR");
			const std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/sw-keys-" + std::to_string(getpid());
			setenv("SW_KEYS_TEST_BASE", base.c_str(), 1);
		}
		return std::string(std::getenv("SW_KEYS_TEST_BASE")) + "-" + name;
	}

	// A file that cannot be opened reads as an empty string.
	std::string ReadFile(const std::string& path)
	{
		std::ifstream in(path);
		std::stringstream ss;
		ss << in.rdbuf();
		return ss.str();
	}

	bool Exists(const std::string& path)
	{
		return access(path.c_str(), F_OK) == 0;
	}

	// Runs `draws` notes of `key` in a child process with the switch set to `value` (null: unset).
	void NoteInChild(const char* value, u64 key, int draws)
	{
		if (value)
			setenv("JXO_WEXLO_GS_SW_KEYS", value, 1);
		else
			unsetenv("JXO_WEXLO_GS_SW_KEYS");
		for (int i = 0; i < draws; i++)
			GSDrawScanline::JxoNoteSelector(GSScanlineSelector(key));
		// Unlike std::_Exit, this runs exit handlers and static destructors before the process
		// ends.
		std::exit(0);
	}
} // namespace

TEST(GSDrawScanlineKeysDeathTest, DumpListsKeysCountsAndTheirFunctions)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const std::string path = DumpPath("one");
	std::remove(path.c_str());
	const u64 aa = kKey1 | (1ull << 31) | (1ull << 35);
	// The pattern "^$" also requires that the child prints nothing to stderr.
	EXPECT_EXIT(NoteInChild(path.c_str(), aa, 1), testing::ExitedWithCode(0), "^$");
	// One draw with bit 31 is listed under two scanline keys, its own and one for the edge with
	// bit 35 cleared and bit 49 set: 00011009BFC0404C and 00031001BFC0404C.
	const u64 edge = (aa & ~(1ull << 35)) | (1ull << 49);
	char line[256];
	std::string expected = "# jxo wexlo sw rasterizer selectors: draws=1 static_table=103\n";
	for (u64 k : {aa, edge})
	{
		std::snprintf(line, sizeof(line), "ds %016llX 1 generic ", static_cast<unsigned long long>(k));
		expected += line + GSScanlineSelector(k).to_string() + "\n";
	}
	// Bit 35 belongs to the set-up key, hence the 9; the edge key adds no set-up line of its own.
	expected += "sp 0001000900004000 1 generic\n";
	EXPECT_EQ(expected, ReadFile(path));
	EXPECT_FALSE(Exists(path + ".tmp"));
	std::remove(path.c_str());

	const std::string many = DumpPath("many");
	std::remove(many.c_str());
	// Repeats of a key add to its count: 4096 notes give one ds line and one sp line.
	EXPECT_EXIT(NoteInChild(many.c_str(), kKey1, 4096), testing::ExitedWithCode(0), "^$");
	EXPECT_EQ("# jxo wexlo sw rasterizer selectors: draws=4096 static_table=103\n"
			  "ds 000110013FC0404C 4096 static " +
			GSScanlineSelector(kKey1).to_string() +
			"\n"
			"sp 0001000100004000 4096 static\n",
		ReadFile(many));
	std::remove(many.c_str());
}

TEST(GSDrawScanlineKeysDeathTest, NoDumpWhenUnsetEmptyOrUnwritable)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const std::string path = DumpPath("none");
	std::remove(path.c_str());
	EXPECT_EXIT(NoteInChild(nullptr, kKey1, 3), testing::ExitedWithCode(0), "^$");
	// An empty value counts as unset.
	EXPECT_EXIT(NoteInChild("", kKey1, 3), testing::ExitedWithCode(0), "^$");
	EXPECT_FALSE(Exists(path));
	// The folder does not exist, so the dump cannot be written; the child must still exit with 0
	// and stay silent.
	const std::string missing = DumpPath("no-such-folder") + "/keys.txt";
	EXPECT_EXIT(NoteInChild(missing.c_str(), kKey1, 3), testing::ExitedWithCode(0), "^$");
	EXPECT_FALSE(Exists(missing));
	EXPECT_FALSE(Exists(missing + ".tmp"));
}
