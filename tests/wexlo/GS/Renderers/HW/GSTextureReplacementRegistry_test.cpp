// Texture replacement names and the game's folders: file names read back as names, dump names, the
// registry built from a folder tree, lookups that load now or on the worker and hand the image to the
// hash cache, dumps written by the worker, and the lifecycle, all on the CPU test device. The module's
// state is process-wide, so these tests have a process of their own.

// operator new is replaced below (with malloc and free); the compiler cannot pair the two through it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "wexlo/GS/Renderers/HW/GSTextureReplacements.h"

#include "ReplacementFixtures.h"
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/GS/Renderers/HW/GSTextureCacheAccess.h"
#include "wexlo/Host.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <new>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// The renderer base reaches the host; nothing here presents, captures or reports.
std::optional<WindowInfo> Host::AcquireRenderWindow(bool)
{
	return WindowInfo{};
}
void Host::ReportErrorAsync(std::string_view, std::string_view) {}

namespace
{
	// Armed with a size, the next allocation of at least that size, on whichever thread, throws
	// std::bad_alloc as an exhausted heap would; 0 when none is armed.
	std::atomic<size_t> g_fail_allocation_from{0};
} // namespace

void* operator new(size_t size)
{
	size_t armed = g_fail_allocation_from.load(std::memory_order_relaxed);
	if (armed != 0 && size >= armed && g_fail_allocation_from.compare_exchange_strong(armed, 0))
		throw std::bad_alloc();
	if (void* p = std::malloc(size ? size : 1))
		return p;
	throw std::bad_alloc();
}
// Out of line, so that the compiler does not pair an inlined free with a new of its own view.
[[gnu::noinline]] static void ReleaseBlock(void* p) noexcept
{
	std::free(p);
}
void operator delete(void* p) noexcept
{
	ReleaseBlock(p);
}
void operator delete(void* p, size_t) noexcept
{
	ReleaseBlock(p);
}

namespace
{

	using namespace GSTextureReplacements;
	namespace fs = std::filesystem;

	constexpr u32 PSMCT32 = 0x00, PSMT8 = 0x13;

	TextureName Name(u64 tex0, u64 clut, u32 rw, u32 rh, u32 bits, u32 level = 0)
	{
		TextureName n;
		std::memset(&n, 0, sizeof(n));
		n.tex0_hash = tex0;
		n.clut_hash = clut;
		n.region_width = rw;
		n.region_height = rh;
		n.tex_bits = bits;
		n.mip_level = level;
		return n;
	}

	std::string Describe(const std::optional<TextureName>& n)
	{
		if (!n)
			return "nothing";
		return fmt::format("{:x} {:x} r{}x{} bits {:08x} mip {}", n->tex0_hash, n->clut_hash, n->region_width, n->region_height,
			n->tex_bits, n->mip_level);
	}

	// Waits, a few seconds at most, for what the worker does.
	bool Eventually(const std::function<bool()>& done)
	{
		for (int i = 0; i < 500; i++)
		{
			if (done())
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return done();
	}

	TEST(GSTextureReplacementNames, FileNamesReadBackAsTheNamesTheyCarry)
	{
		constexpr u64 A = 0x0123456789abcdefull, B = 0xfedcba9876543210ull;
		struct Case
		{
			const char* file;
			std::optional<TextureName> name;
		};
		const Case cases[] = {
			{"0123456789abcdef-fedcba9876543210-r64x32-00000e94.png", Name(A, B, 64, 32, 0xe94)},
			{"0123456789abcdef-fedcba9876543210-r64x32-00004e94.png", Name(A, B, 64, 32, 0xe94)}, // bit 14 dropped
			{"0123456789abcdef-r64x32-00000e94.png", Name(A, 0, 64, 32, 0xe94)},
			{"0123456789abcdef-fedcba9876543210-r20000000500010-00000e94.png", Name(A, B, 64, 32, 0xe94)},
			{"0123456789abcdef-r20000000500010-00000e94.png", Name(A, 0, 64, 32, 0xe94)},
			{"0123456789abcdef-fedcba9876543210-00000e94.png", Name(A, B, 0, 0, 0xe94)},
			{"0123456789abcdef-00000e94.dds", Name(A, 0, 0, 0, 0xe94)},
			{"0123456789abcdef-e94.dds", Name(A, 0, 0, 0, 0xe94)},
			{"0x0123456789abcdef-00000e94.png", Name(A, 0, 0, 0, 0xe94)},
			{"0123456789abcdef-00000e94-mip1.png", std::nullopt},
			{"0123456789abcdef-0000000e94.png", std::nullopt},
			{"0123456789abcdef-00000e94png", std::nullopt},
			{"replacement.png", std::nullopt},
		};
		for (const Case& c : cases)
		{
			const std::optional<TextureName> got = ParseReplacementFileName(c.file);
			EXPECT_EQ(Describe(got), Describe(c.name)) << c.file;
		}
	}

	TEST(GSTextureReplacementNames, DumpNamesReadBackAtLevelZeroOnly)
	{
		const GSLocalMemory formats; // fills the format table the names consult
		struct Case
		{
			bool region, palette;
			u32 level;
			const char* file;
		};
		// PSMT8 has a palette, PSMCT32 none; TW 6 and TH 5 in the bits.
		const Case cases[] = {
			{true, true, 2, "abc-def-r64x32-00001593-mip2.png"},
			{true, true, 0, "abc-def-r64x32-00001593.png"},
			{true, false, 2, "abc-r64x32-00001580-mip2.png"},
			{true, false, 0, "abc-r64x32-00001580.png"},
			{false, true, 2, "abc-def-00001593-mip2.png"},
			{false, true, 0, "abc-def-00001593.png"},
			{false, false, 2, "abc-00001580-mip2.png"},
			{false, false, 0, "abc-00001580.png"},
		};
		for (const Case& c : cases)
		{
			const u32 bits = (c.palette ? PSMT8 : PSMCT32) | (6u << 6) | (5u << 10);
			const TextureName name = Name(0xabc, c.palette ? 0xdef : 0, c.region ? 64 : 0, c.region ? 32 : 0, bits, c.level);
			const std::string file = GetDumpFileName(name);
			EXPECT_EQ(file, c.file);
			const std::optional<TextureName> back = ParseReplacementFileName(file);
			EXPECT_EQ(Describe(back), c.level == 0 ? Describe(name) : "nothing") << file;
		}
		// A key's name and the key rebuilt from it agree, TEXA kept only for the formats it expands.
		GSTextureCache::HashCacheKey key;
		key.tex0_hash = 0x1111;
		key.clut_hash = 0x2222;
		key.tex0 = (0x01ull << 20) | (6ull << 26) | (5ull << 30); // PSMCT24
		key.texa = 0x80 | (1ull << 15) | (0x40ull << 32);
		key.region_width = 64;
		const TextureName n = CreateTextureName(key, 0);
		EXPECT_EQ(n.clut_hash, 0u);
		EXPECT_EQ(n.tex_bits, 0x01u | (6u << 6) | (5u << 10) | (0x80u << 15) | (1u << 23) | (0x40u << 24));
		GSTextureCache::HashCacheKey plain = key;
		plain.clut_hash = 0;
		EXPECT_TRUE(CreateHashCacheKey(n) == plain);
		TextureName direct = n;
		direct.tex_bits = (direct.tex_bits & ~63u) | PSMCT32;
		EXPECT_EQ(CreateHashCacheKey(direct).texa, 0u);
	}

	class GSTextureReplacementGame : public quorel::testing::TempDirTest
	{
	protected:
		GSDeviceCPU* device = nullptr;

		void SetUp() override
		{
			device = OpenTestTextureCache();
			std::mt19937 rng(3);
			for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
				g_gs_renderer->GetLocalMemory().vm32()[i] = rng();
			EmuFolders::Textures = (tmp / "textures").string();
			fs::create_directories(EmuFolders::Textures);
			GSConfig.LoadTextureReplacements = true;
			GSConfig.LoadTextureReplacementsAsync = false;
			GSConfig.PrecacheTextureReplacements = false;
			GSConfig.DumpReplaceableTextures = false;
		}
		void TearDown() override
		{
			Shutdown();
			EXPECT_EQ(GetLoadedTextureCount(), 0u);
			EXPECT_EQ(GetDumpedTextureCount(), 0u);
			CloseTestTextureCache();
			EmuFolders::Textures.clear();
		}
		fs::path Replacements(const std::string& serial = "SLUS-12345") const
		{
			return tmp / "textures" / serial / "replacements";
		}
		fs::path Dumps(const std::string& serial = "SLUS-12345") const { return tmp / "textures" / serial / "dumps"; }
		static void Touch(const fs::path& p) { quorel::testing::writeFile(p, std::string_view("x")); }
		// A 4 x 4 RGB picture (GS alpha 1.0 once loaded).
		static void Picture(const fs::path& p, u8 shade)
		{
			fs::create_directories(p.parent_path());
			ASSERT_TRUE(replacement_fixtures::WritePNG(
				p.string(), 4, 4, PNG_COLOR_TYPE_RGB, 8, false, std::vector<u8>(4 * 4 * 3, shade)));
		}
		static GSTextureCache::HashCacheKey Key(u64 tex0_hash, u32 psm = PSMCT32, u64 clut = 0)
		{
			return CreateHashCacheKey(Name(tex0_hash, clut, 0, 0, psm | (2u << 6) | (2u << 10)));
		}
		static std::string FileFor(u64 tex0_hash, u32 psm = PSMCT32, u64 clut = 0)
		{
			return GetDumpFileName(Name(tex0_hash, clut, 0, 0, psm | (2u << 6) | (2u << 10)));
		}
		// Every file below the temporary folder, as paths relative to it.
		std::vector<std::string> AllFiles() const
		{
			std::vector<std::string> out;
			for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
				if (e.is_regular_file())
					out.push_back(fs::relative(e.path(), tmp.path()).string());
			return out;
		}
		OpenTextureCache& Cache() { return OpenedTextureCache(); }
	};

	TEST_F(GSTextureReplacementGame, TheRegistryTakesTheFirstFileOfEachNameInSortedOrder)
	{
		const fs::path dir = Replacements();
		Touch(dir / "b" / "aaaa-00000000.png");
		Touch(dir / "a" / "aaaa-00000000.png");
		Touch(dir / "c" / "bbbb-00000000.png");
		Touch(dir / "c" / "bbbb-00000000.dds");
		Touch(dir / "cccc-00000000.bmp");
		Touch(dir / ".hidden" / "dddd-00000000.png");
		Touch(dir / "eeee-00000000-mip1.png");
		Touch(dir / "abcd-1234-00000013.png"); // PSMT8 with a palette
		InitializeForGame("SLUS-12345");

		EXPECT_TRUE(HasAnyReplacementTextures());
		EXPECT_EQ(GetReplacementFilePath(Name(0xaaaa, 0, 0, 0, 0)), (dir / "a" / "aaaa-00000000.png").string());
		EXPECT_EQ(GetReplacementFilePath(Name(0xbbbb, 0, 0, 0, 0)), (dir / "c" / "bbbb-00000000.dds").string());
		EXPECT_EQ(GetReplacementFilePath(Name(0xcccc, 0, 0, 0, 0)), "");
		EXPECT_EQ(GetReplacementFilePath(Name(0xdddd, 0, 0, 0, 0)), (dir / ".hidden" / "dddd-00000000.png").string());
		EXPECT_EQ(GetReplacementFilePath(Name(0xeeee, 0, 0, 0, 0)), "");

		// Any palette of a paletted texture with a replacement, and a direct texture with one.
		EXPECT_TRUE(HasReplacementTextureWithOtherPalette(CreateHashCacheKey(Name(0xabcd, 0x9999, 0, 0, PSMT8))));
		EXPECT_TRUE(HasReplacementTextureWithOtherPalette(CreateHashCacheKey(Name(0xaaaa, 0, 0, 0, PSMCT32))));
		EXPECT_FALSE(HasReplacementTextureWithOtherPalette(CreateHashCacheKey(Name(0xffff, 0x9999, 0, 0, PSMT8))));

		// The same serial again keeps everything; another one has its own (empty) folder.
		ChangeGame("SLUS-12345");
		EXPECT_TRUE(HasAnyReplacementTextures());
		ChangeGame("SLUS-99999");
		EXPECT_FALSE(HasAnyReplacementTextures());
	}

	// A link inside the replacements folder: one to a file of the folder is taken, one to a file elsewhere
	// is not, and no link to a folder is entered, whether it leads out of the folder, back into it, or to
	// a folder above it (whose whole tree the listing would otherwise walk: no folder outside is opened).
	TEST_F(GSTextureReplacementGame, LinksLeadingOutOfTheReplacementsFolderAreNotFollowed)
	{
		const fs::path dir = Replacements();
		const fs::path outside = tmp / "outside";
		Touch(outside / "ffff-00000000.png");
		Touch(outside / "deep" / "eeee-00000000.png");
		Touch(outside / "1111-00000000.png");
		Touch(dir / "sub" / "7777-00000000.png");
		Touch(dir / "sub" / "deeper" / "6666-00000000.png");
		fs::create_directory_symlink(outside, dir / "linked");
		fs::create_directory_symlink("../../../outside", dir / "relative");
		fs::create_symlink(outside / "1111-00000000.png", dir / "2222-00000000.png");
		fs::create_symlink("sub/7777-00000000.png", dir / "8888-00000000.png");
		fs::create_directory_symlink(dir / "sub", dir / "again");
		fs::create_directory_symlink(tmp.path(), dir / "up");
		fs::create_directory_symlink("..", dir / "sub" / "parent");

		const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		ASSERT_GE(watch, 0);
		for (const fs::path& folder : {outside, outside / "deep"})
			ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_OPEN), 0) << folder;
		InitializeForGame("SLUS-12345");
		std::string opened;
		alignas(inotify_event) char events[4096];
		for (ssize_t got; (got = ::read(watch, events, sizeof(events))) > 0;)
		{
			for (ssize_t at = 0; at < got;)
			{
				const auto* e = reinterpret_cast<const inotify_event*>(events + at);
				opened += fmt::format(" [watch {} {}]", e->wd, e->len ? e->name : "the folder");
				at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
			}
		}
		::close(watch);
		EXPECT_EQ(opened, "") << "folders outside the replacements folder were opened";

		EXPECT_EQ(GetReplacementFilePath(Name(0xffff, 0, 0, 0, 0)), "");
		EXPECT_EQ(GetReplacementFilePath(Name(0xeeee, 0, 0, 0, 0)), "");
		EXPECT_EQ(GetReplacementFilePath(Name(0x2222, 0, 0, 0, 0)), "");
		EXPECT_EQ(GetReplacementFilePath(Name(0x7777, 0, 0, 0, 0)), (dir / "sub" / "7777-00000000.png").string());
		EXPECT_EQ(GetReplacementFilePath(Name(0x6666, 0, 0, 0, 0)), (dir / "sub" / "deeper" / "6666-00000000.png").string());
		EXPECT_EQ(GetReplacementFilePath(Name(0x8888, 0, 0, 0, 0)), (dir / "8888-00000000.png").string());
	}

	TEST_F(GSTextureReplacementGame, SerialsThatAreNotPlainFolderNamesTurnReplacementAndDumpingOff)
	{
		GSConfig.DumpReplaceableTextures = true;
		// Files that a serial leading out of the textures folder would reach.
		Touch(tmp / "x" / "replacements" / "aaaa-00000000.png");
		Touch(tmp / "textures" / "a" / "b" / "replacements" / "aaaa-00000000.png");
		Touch(tmp / "textures" / "replacements" / "aaaa-00000000.png");
		const std::vector<std::string> before = AllFiles();
		InitializeForGame(""); // the worker that would write dumps
		u32 dumped = 0;
		for (const char* serial : {"", "../x", "a/b", "..", "."})
		{
			SCOPED_TRACE(testing::Message() << "serial '" << serial << "'");
			ChangeGame(serial);
			EXPECT_TRUE(GetGameTextureDirectory().empty());
			EXPECT_FALSE(HasAnyReplacementTextures());
			GIFRegTEX0 TEX0 = {};
			TEX0.TBW = 1;
			TEX0.TW = TEX0.TH = 2;
			DumpTexture(Key(0x100 + dumped), TEX0, {}, {}, g_gs_renderer->GetLocalMemory(), 0);
			// Considered, so counted, but nothing written.
			EXPECT_EQ(GetDumpedTextureCount(), 1u);
			ChangeGame("SLUS-12345");
			ChangeGame("");
			dumped++;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		EXPECT_EQ(AllFiles(), before);
		for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
			EXPECT_NE(e.path().filename(), "dumps") << e.path();
	}

	TEST_F(GSTextureReplacementGame, ASynchronousLookupLoadsTheImageOnce)
	{
		GSConfig.LoadTextureReplacementsAsync = false;
		Picture(Replacements() / FileFor(0xaaaa), 0x40);
		Picture(Replacements() / FileFor(0xbbbb), 0x40);
		InitializeForGame("SLUS-12345");
		bool pending = true;
		std::pair<u8, u8> alpha{0, 0};
		GSTexture* t = LookupReplacementTexture(Key(0xaaaa), false, &pending, &alpha);
		ASSERT_NE(t, nullptr);
		EXPECT_FALSE(pending);
		EXPECT_EQ(t->GetWidth(), 4);
		EXPECT_EQ(alpha, (std::pair<u8, u8>(0x80, 0x80)));
		EXPECT_EQ(GetLoadedTextureCount(), 1u);
		g_gs_device->Recycle(t);
		// Found in memory the next time, even when the file is gone.
		fs::remove(Replacements() / FileFor(0xaaaa));
		GSTexture* again = LookupReplacementTexture(Key(0xaaaa), false, &pending, &alpha);
		ASSERT_NE(again, nullptr);
		EXPECT_EQ(GetLoadedTextureCount(), 1u);
		g_gs_device->Recycle(again);
		EXPECT_EQ(LookupReplacementTexture(Key(0xcccc), false, &pending, &alpha), nullptr);
	}

	TEST_F(GSTextureReplacementGame, AnAsynchronousLookupIsHandedToTheHashCacheAtTheNextVSync)
	{
		GSConfig.LoadTextureReplacementsAsync = true;
		Picture(Replacements() / FileFor(0xaaaa), 0x40);
		InitializeForGame("SLUS-12345");
		bool pending = false;
		std::pair<u8, u8> alpha{0, 0};
		EXPECT_EQ(LookupReplacementTexture(Key(0xaaaa), false, &pending, &alpha), nullptr);
		EXPECT_TRUE(pending);
		ASSERT_TRUE(Eventually([] { return GetLoadedTextureCount() == 1; }));
		ProcessAsyncLoadedTextures();
		const auto entry = Cache().m_hash_cache.find(Key(0xaaaa));
		ASSERT_NE(entry, Cache().m_hash_cache.end());
		EXPECT_TRUE(entry->second.is_replacement);
		EXPECT_EQ(entry->second.alpha_bounds, (std::pair<u8, u8>(0x80, 0x80)));
		// In memory now: the next lookup has it at once.
		GSTexture* t = LookupReplacementTexture(Key(0xaaaa), false, &pending, &alpha);
		ASSERT_NE(t, nullptr);
		EXPECT_FALSE(pending);
		g_gs_device->Recycle(t);
	}

	// The image of the first load does not fit in the heap: the worker reports it and stays, the loads
	// queued behind it are done, and the texture is no longer pending, so the next draw loads it.
	TEST_F(GSTextureReplacementGame, AWorkerTaskThatThrowsIsReportedAndTheWorkerGoesOn)
	{
		GSConfig.LoadTextureReplacementsAsync = true;
		constexpr u32 SIZE = 256;
		fs::create_directories(Replacements());
		ASSERT_TRUE(replacement_fixtures::WritePNG((Replacements() / FileFor(0xaaaa)).string(), SIZE, SIZE, PNG_COLOR_TYPE_RGB, 8,
			false, std::vector<u8>(SIZE * SIZE * 3, 0x40)));
		Picture(Replacements() / FileFor(0xbbbb), 0x40);
		const auto child = quorel::testing::RunWithLog(
			[&]
			{
				InitializeForGame("SLUS-12345");
				g_fail_allocation_from = SIZE * SIZE * 4;
				bool pending = false;
				std::pair<u8, u8> alpha;
				if (LookupReplacementTexture(Key(0xaaaa), false, &pending, &alpha) || !pending)
					return 2;
				if (LookupReplacementTexture(Key(0xbbbb), false, &pending, &alpha) || !pending)
					return 3;
				if (!Eventually([] { return GetLoadedTextureCount() == 1; }) || g_fail_allocation_from != 0)
					return 4;
				const bool loaded = Eventually(
					[&]
					{
						if (GSTexture* t = LookupReplacementTexture(Key(0xaaaa), false, &pending, &alpha))
						{
							g_gs_device->Recycle(t);
							return true;
						}
						return false;
					});
				Shutdown();
				return loaded ? 0 : 5;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("Texture replacement worker: a task failed: std::bad_alloc"), std::string::npos)
			<< child.output;
	}

	TEST_F(GSTextureReplacementGame, APrecacheThatADrawAsksForIsHandedOverAndOneNobodyAskedForIsNot)
	{
		GSConfig.LoadTextureReplacementsAsync = true;
		GSConfig.PrecacheTextureReplacements = true;
		Picture(Replacements() / FileFor(0xaaaa), 0x40);
		Picture(Replacements() / FileFor(0xbbbb), 0x40);
		InitializeForGame("SLUS-12345");
		// The draw asks for one of the two while (or after) the precache loads them.
		bool pending = false;
		std::pair<u8, u8> alpha{0, 0};
		GSTexture* early = LookupReplacementTexture(Key(0xaaaa), false, &pending, &alpha);
		if (early)
			g_gs_device->Recycle(early); // the precache was quicker: found in memory
		ASSERT_TRUE(Eventually([] { return GetLoadedTextureCount() == 2; }));
		// The second queue entry of the one the draw asked for finds the work done; then hand over.
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		ProcessAsyncLoadedTextures();
		EXPECT_EQ(Cache().m_hash_cache.count(Key(0xaaaa)) != 0, early == nullptr);
		EXPECT_EQ(Cache().m_hash_cache.count(Key(0xbbbb)), 0u);
		GSTexture* t = LookupReplacementTexture(Key(0xbbbb), false, &pending, &alpha);
		ASSERT_NE(t, nullptr);
		EXPECT_FALSE(pending);
		g_gs_device->Recycle(t);
	}

	TEST_F(GSTextureReplacementGame, DumpsAreWrittenOnceAsPNGsOfTheDecodedTexture)
	{
		GSConfig.DumpReplaceableTextures = true;
		Picture(Replacements() / FileFor(0xaaaa), 0x40);
		InitializeForGame("SLUS-12345");
		GSLocalMemory& mem = g_gs_renderer->GetLocalMemory();
		GIFRegTEX0 TEX0 = {};
		TEX0.TBP0 = 0x800;
		TEX0.TBW = 1;
		TEX0.PSM = PSMCT32;
		TEX0.TW = TEX0.TH = 2;
		GIFRegTEXA TEXA = {};

		// A texture with a registered replacement is not dumped at level 0, its level 1 is.
		DumpTexture(Key(0xaaaa), TEX0, TEXA, {}, mem, 0);
		EXPECT_EQ(GetDumpedTextureCount(), 0u);
		DumpTexture(Key(0xaaaa), TEX0, TEXA, {}, mem, 1);
		DumpTexture(Key(0xbbbb), TEX0, TEXA, {}, mem, 0);
		DumpTexture(Key(0xbbbb), TEX0, TEXA, {}, mem, 0);
		EXPECT_EQ(GetDumpedTextureCount(), 2u);
		const fs::path file = Dumps() / FileFor(0xbbbb);
		ASSERT_TRUE(Eventually([&] { return fs::exists(file) && fs::exists(Dumps() / "aaaa-00000880-mip1.png"); }));
		EXPECT_TRUE(fs::is_directory(Replacements()));

		const std::optional<ReplacementTexture> image = LoadReplacementTexture(file.string(), true, {});
		ASSERT_TRUE(image.has_value());
		ASSERT_EQ(image->width, 4u);
		ASSERT_EQ(image->height, 4u);
		alignas(32) u32 want[8 * 8];
		mem.ReadTexture(
			GSLocalMemory::GetOffset(0x800, 1, PSMCT32), GSVector4i(0, 0, 8, 8), reinterpret_cast<u8*>(want), 32, TEXA);
		int bad = 0;
		for (u32 y = 0; y < 4; y++)
			for (u32 x = 0; x < 4; x++)
			{
				u32 got;
				std::memcpy(&got, image->data.data() + y * image->pitch + x * 4, 4);
				bad += got != want[y * 8 + x];
			}
		EXPECT_EQ(bad, 0);
		for (const std::string& f : AllFiles())
			EXPECT_EQ(f.find(".part"), std::string::npos) << f;

		// Dumping switched off while loading stays on: the names are forgotten, loading goes on.
		WexloConfig::GSOptions old = GSConfig;
		GSConfig.DumpReplaceableTextures = false;
		UpdateConfig(old);
		EXPECT_EQ(GetDumpedTextureCount(), 0u);
		EXPECT_TRUE(HasAnyReplacementTextures());
		GSConfig.LoadTextureReplacementsAsync = true;
		bool pending = false;
		std::pair<u8, u8> alpha;
		EXPECT_EQ(LookupReplacementTexture(Key(0xaaaa), false, &pending, &alpha), nullptr);
		EXPECT_TRUE(pending); // the worker is still there to load it
		ASSERT_TRUE(Eventually([] { return GetLoadedTextureCount() == 1; }));
	}

	TEST_F(GSTextureReplacementGame, ShutdownDuringALongQueueFinishesOnlyTheRunningDump)
	{
		GSConfig.DumpReplaceableTextures = true;
		InitializeForGame("SLUS-12345");
		GIFRegTEX0 TEX0 = {};
		TEX0.TBW = 16;
		TEX0.PSM = PSMCT32;
		TEX0.TW = TEX0.TH = 10;
		constexpr u32 QUEUED = 40;
		for (u32 i = 0; i < QUEUED; i++)
		{
			GSTextureCache::HashCacheKey key = Key(0x5000 + i);
			key.tex0 = (10ull << 26) | (10ull << 30);
			DumpTexture(key, TEX0, {}, {}, g_gs_renderer->GetLocalMemory(), 0);
		}
		Shutdown();
		// What was written is whole; what was left in the queue was dropped with its pixels.
		size_t written = 0;
		for (const std::string& f : AllFiles())
		{
			EXPECT_EQ(f.find(".part"), std::string::npos) << f;
			written += f.find("dumps") != std::string::npos;
		}
		EXPECT_LT(written, QUEUED);
		for (const auto& e : fs::directory_iterator(Dumps()))
		{
			const std::optional<ReplacementTexture> image = LoadReplacementTexture(e.path().string(), true, {});
			ASSERT_TRUE(image.has_value()) << e.path();
			EXPECT_EQ(image->width, 1024u);
		}
	}

	TEST_F(GSTextureReplacementGame, ADumpCutShortLeavesNoFileUnderItsName)
	{
		GSConfig.DumpReplaceableTextures = true;
		GSConfig.png_compression_level = 9;
		GSTextureCache::HashCacheKey key = Key(0x7777);
		key.tex0 = (10ull << 26) | (10ull << 30);
		const fs::path final_name = Dumps() / GetDumpFileName(CreateTextureName(key, 0));
		const fs::path partial = final_name.string() + ".part";
		// The process dies while the worker writes the file.
		const auto child = quorel::testing::RunWithLog(
			[&]
			{
				InitializeForGame("SLUS-12345");
				GIFRegTEX0 TEX0 = {};
				TEX0.TBW = 16;
				TEX0.TW = TEX0.TH = 10;
				DumpTexture(key, TEX0, {}, {}, g_gs_renderer->GetLocalMemory(), 0);
				if (Eventually([&] { return fs::exists(partial) && fs::file_size(partial) > 0; }))
					::kill(::getpid(), SIGKILL);
				return 1;
			});
		EXPECT_EQ(child.exitCode, -1) << child.output;
		if (fs::exists(partial))
		{
			EXPECT_FALSE(fs::exists(final_name));
		}
		else
		{
			// Finished before the kill: then it is whole.
			const std::optional<ReplacementTexture> image = LoadReplacementTexture(final_name.string(), true, {});
			ASSERT_TRUE(image.has_value());
			EXPECT_EQ(image->width, 1024u);
		}
		// A later dump of the same texture is not kept from writing it.
		InitializeForGame("SLUS-12345");
		GIFRegTEX0 TEX0 = {};
		TEX0.TBW = 16;
		TEX0.TW = TEX0.TH = 10;
		GSConfig.png_compression_level = 1;
		DumpTexture(key, TEX0, {}, {}, g_gs_renderer->GetLocalMemory(), 0);
		ASSERT_TRUE(Eventually([&] { return fs::exists(final_name); }));
		Shutdown();
		const std::optional<ReplacementTexture> image = LoadReplacementTexture(final_name.string(), true, {});
		ASSERT_TRUE(image.has_value());
		EXPECT_EQ(image->height, 1024u);
	}

	// Dumps whose files are pipes: the worker waits in such a dump until the test reads the pipe, so the
	// test sees which task the worker runs.
	class PipedDumps : public GSTextureReplacementGame
	{
	protected:
		void PipeDump(u64 tex0_hash)
		{
			fs::create_directories(Dumps());
			ASSERT_EQ(::mkfifo((Dumps() / (FileFor(tex0_hash) + ".part")).c_str(), 0600), 0);
		}
		// Waits (a few seconds at most) until the worker writes into the dump's pipe, and returns the
		// reading end; -1 when it never does.
		int WorkerWritesInto(u64 tex0_hash)
		{
			const int fd = ::open((Dumps() / (FileFor(tex0_hash) + ".part")).c_str(), O_RDONLY | O_NONBLOCK);
			if (fd < 0)
				return -1;
			pollfd p = {fd, POLLIN, 0};
			if (::poll(&p, 1, 5000) != 1 || !(p.revents & POLLIN))
			{
				::close(fd);
				return -1;
			}
			return fd;
		}
		// Lets the dump finish: reads what it writes until it closes the file.
		static void Drain(int fd)
		{
			::fcntl(fd, F_SETFL, 0);
			char buf[4096];
			while (::read(fd, buf, sizeof(buf)) > 0)
			{
			}
			::close(fd);
		}
		// A 4 x 4 texture, or a 1024 x 1024 one, whose file is larger than a pipe holds: the worker then
		// waits in its writing until the test reads.
		void Dump(u64 tex0_hash, bool large = false)
		{
			GIFRegTEX0 TEX0 = {};
			TEX0.TBW = large ? 16 : 1;
			TEX0.TW = TEX0.TH = large ? 10 : 2;
			DumpTexture(Key(tex0_hash), TEX0, {}, {}, g_gs_renderer->GetLocalMemory(), 0);
		}
		static void Ask(u64 tex0_hash)
		{
			bool pending = false;
			std::pair<u8, u8> alpha;
			EXPECT_EQ(LookupReplacementTexture(Key(tex0_hash), false, &pending, &alpha), nullptr);
			EXPECT_TRUE(pending);
		}
	};

	TEST_F(PipedDumps, LoadsADrawWaitsForRunInTheirOrderBeforeQueuedDumps)
	{
		GSConfig.LoadTextureReplacementsAsync = true;
		GSConfig.DumpReplaceableTextures = true;
		for (const u64 h : {0xb1, 0xb2, 0xb3})
			Picture(Replacements() / FileFor(h), 0x40);
		PipeDump(0xd0);
		PipeDump(0xd1);
		InitializeForGame("SLUS-12345");

		Dump(0xd0, true); // the worker waits in this one meanwhile
		const int first = WorkerWritesInto(0xd0);
		ASSERT_GE(first, 0);
		// Larger than a pipe holds as well: the worker stays in it until the test reads, so the dump
		// queued behind it cannot have started when the test looks.
		Dump(0xd1, true);
		Dump(0xd2);
		Ask(0xb1);
		Ask(0xb2);
		Ask(0xb3);
		EXPECT_EQ(GetLoadedTextureCount(), 0u);
		Drain(first);
		// The next dump starts only once every load is done.
		const int second = WorkerWritesInto(0xd1);
		ASSERT_GE(second, 0);
		EXPECT_EQ(GetLoadedTextureCount(), 3u);
		EXPECT_FALSE(fs::exists(Dumps() / FileFor(0xd2)));
		Drain(second);
		EXPECT_TRUE(Eventually([&] { return fs::exists(Dumps() / FileFor(0xd2)); }));
	}

} // namespace
