// Compressed hunk images made at test time by chdman from genisoimage images: CD images (2448-byte
// units) and DVD images (2048-byte units, no track metadata) read through the front end like their
// source, parents found beside a child (also through the cache), chains of parents, the file-access
// record of the project's CHD reader and precaching.
#include "common/Error.h"
#include "common/FileSystem.h"
#include "platform/chd/chd.h"
#include "tests/common/log_capture.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/emu/CDVD/disc_layouts.h"
#include "tests/wexlo/support/executable_fixtures.h"
#include "wexlo/emu/CDVD/Images/ChdFileReader.h"
#include "wexlo/emu/CDVD/Images/InputIsoFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace
{
	namespace chd = quorel::chd;
	namespace fs = std::filesystem;
	using testing::HasSubstr;

	constexpr const char* kChdman = "/usr/bin/chdman";

	// The images are made on one processor: the tool would otherwise start a compressor per processor in
	// every test running at once. Now and then the tool stops making progress and prints its progress line
	// without end (seen on a busy machine, where it otherwise takes a second): such a run is given up after
	// a minute and made again, up to three times.
	void Chdman(std::vector<std::string> args)
	{
		args.insert(args.end(), {"-np", "1"});
		quorel::testing::ProcessOptions options;
		options.timeout = std::chrono::minutes(1);
		quorel::testing::ProcessResult r;
		for (int attempt = 0; attempt < 3; attempt++)
		{
			r = quorel::testing::runProgram(kChdman, args, options);
			if (!r.timedOut)
				break;
		}
		ASSERT_EQ(r.exitCode, 0) << "signal " << r.signal << (r.timedOut ? ", timed out three times" : "") << "\n"
								 << r.out << r.err;
	}

	void MakeRaw(const fs::path& iso, const fs::path& out, const std::string& codec, const fs::path& parent = {})
	{
		std::vector<std::string> args = {
			"createraw", "-f", "-hs", "8192", "-us", "2048", "-c", codec, "-i", iso.string(), "-o", out.string()};
		if (!parent.empty())
			args.insert(args.end(), {"-op", parent.string()});
		Chdman(args);
	}

	// Every block through the front end, in a shuffled order so that reads jump across hunks, against
	// the user data of the source.
	void ExpectUserData(InputIsoFile& iso, const std::vector<u8>& source, u32 count)
	{
		std::vector<u32> order(count);
		for (u32 i = 0; i < count; i++)
			order[i] = i;
		std::shuffle(order.begin(), order.end(), std::mt19937(7));
		std::vector<u8> out(2352);
		for (const u32 lsn : order)
		{
			iso.BeginRead2(lsn);
			ASSERT_EQ(iso.FinishRead3(out.data(), 3), 0) << "lsn " << lsn;
			ASSERT_EQ(std::memcmp(out.data(), source.data() + static_cast<size_t>(lsn) * 2048, 2048), 0) << "lsn " << lsn;
		}
	}

	void SetHeaderBytes(const fs::path& path, size_t at, const std::vector<u8>& bytes)
	{
		std::vector<u8> file = quorel::testing::readFile(path);
		std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
		quorel::testing::writeFile(path, file);
	}

	// A file-access record over bytes in memory that counts its releases.
	struct MemoryFile
	{
		std::vector<u8> bytes;
		size_t pos = 0;
		int closes = 0;
		chd::CoreFile core;

		explicit MemoryFile(std::vector<u8> b)
			: bytes(std::move(b))
		{
			core.argp = this;
			core.fsize = [](chd::CoreFile* c) -> std::uint64_t { return Self(c)->bytes.size(); };
			core.fread = [](void* buf, size_t size, size_t count, chd::CoreFile* c) -> size_t
			{
				MemoryFile* m = Self(c);
				const size_t n = size ? std::min(count, (m->bytes.size() - std::min(m->pos, m->bytes.size())) / size) : 0;
				std::memcpy(buf, m->bytes.data() + m->pos, n * size);
				m->pos += n * size;
				return n;
			};
			core.fclose = [](chd::CoreFile* c)
			{
				Self(c)->closes++;
				return 0;
			};
			core.fseek = [](chd::CoreFile* c, std::int64_t offset, int whence)
			{
				if (whence != SEEK_SET)
					return -1;
				Self(c)->pos = static_cast<size_t>(offset);
				return 0;
			};
		}
		static MemoryFile* Self(chd::CoreFile* c) { return static_cast<MemoryFile*>(c->argp); }
	};

	// A parent image, a child that changes one sector of it, and a child that is the parent moved
	// along by one sector (so every one of its hunks is made of two of the parent's).
	class ChdImages : public quorel::testing::TempDirTest
	{
	protected:
		void SetUp() override
		{
			if (!fs::exists(kChdman))
				GTEST_SKIP() << "chdman is not installed (scripts/setup-deps installs it)";
			std::vector<u8> noise(600000);
			std::mt19937 rng(3);
			for (u8& b : noise)
				b = static_cast<u8>(rng());
			std::map<std::string, std::vector<u8>> files = cdvd_test::WideRootFiles();
			files["NOISE.BIN"] = noise;
			wexlo_test::MakeIso(tmp / "p.iso", files);
			ASSERT_FALSE(HasFatalFailure());
			m_parent = quorel::testing::readFile(tmp / "p.iso");

			m_changed = m_parent;
			std::fill_n(m_changed.begin() + 100 * 2048, 2048, u8{0x5A});
			m_shifted.assign(2048, 0);
			m_shifted.insert(m_shifted.end(), m_parent.begin(), m_parent.end() - 2048);
			// Block 16 still has to hold the volume descriptor for the front end to know the image.
			std::copy_n(m_parent.begin() + 16 * 2048, 2048 * 2, m_shifted.begin() + 16 * 2048);
			quorel::testing::writeFile(tmp / "c.iso", m_changed);
			quorel::testing::writeFile(tmp / "s.iso", m_shifted);
			fs::create_directories(tmp / "d");
			MakeRaw(tmp / "p.iso", tmp / "d" / "p.chd", "zlib");
			MakeRaw(tmp / "c.iso", tmp / "d" / "c.chd", "zlib", tmp / "d" / "p.chd");
			MakeRaw(tmp / "s.iso", tmp / "d" / "s.chd", "zlib", tmp / "d" / "p.chd");
		}

		u32 Blocks() const { return static_cast<u32>(m_parent.size() / 2048); }

		std::vector<u8> m_parent;
		std::vector<u8> m_changed;
		std::vector<u8> m_shifted;
	};

	TEST_F(ChdImages, CdAndDvdImagesReadLikeTheirSource)
	{
		const cdvd_test::Disc cd = cdvd_test::MakeDisc(tmp.path(), "cd", cdvd_test::NarrowRootFiles());
		ASSERT_FALSE(HasFatalFailure());
		const fs::path bin = tmp / "cd-2352.bin";
		quorel::testing::writeFile(tmp / "cd.cue", "FILE \"cd-2352.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
		const std::vector<u8> cd_iso = quorel::testing::readFile(cd.iso);

		struct Row
		{
			const char* name;
			bool cd;
			const char* codec;
			isoType type;
		};
		const Row rows[] = {
			{"cd-cdzl.chd", true, "cdzl", ISOTYPE_CD},
			{"cd-cdlz.chd", true, "cdlz", ISOTYPE_CD},
			{"dvd-zlib.chd", false, "zlib", ISOTYPE_DVD},
			{"dvd-lzma.CHD", false, "lzma", ISOTYPE_DVD},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			const fs::path out = tmp / row.name;
			if (row.cd)
				Chdman({"createcd", "-f", "-c", row.codec, "-i", (tmp / "cd.cue").string(), "-o", out.string()});
			else
				MakeRaw(tmp / "p.iso", out, row.codec);
			ASSERT_FALSE(HasFatalFailure());

			const quorel::testing::ChildOutput log = quorel::testing::RunWithLog(
				[&]
				{
					InputIsoFile iso;
					return iso.Open(out.string(), nullptr) ? 0 : 1;
				});
			ASSERT_EQ(log.exitCode, 0) << log.output;
			// A DVD image has no track list: its size comes from its units.
			EXPECT_EQ(log.output.find("Failed to parse CHD TOC, file size may be incorrect.") != std::string::npos, !row.cd)
				<< log.output;

			InputIsoFile iso;
			Error error;
			ASSERT_TRUE(iso.Open(out.string(), &error)) << error.GetDescription();
			EXPECT_EQ(iso.GetType(), row.type);
			if (row.cd)
			{
				// 2448-byte units of which the front end takes the 2352-byte sector.
				EXPECT_EQ(iso.GetBlockSize(), 2352u);
				EXPECT_EQ(iso.GetBlockOffset(), 0);
				EXPECT_EQ(iso.GetBlockCount(), cd.sectors);
				ExpectUserData(iso, cd_iso, cd.sectors);
				std::vector<u8> raw(2352);
				for (const u32 lsn : {0u, 7u, 8u, 17u, cd.sectors - 1})
				{
					iso.BeginRead2(lsn);
					ASSERT_EQ(iso.FinishRead3(raw.data(), 0), 0);
					EXPECT_EQ(raw, cd.frames[lsn]) << "lsn " << lsn;
				}
			}
			else
			{
				EXPECT_EQ(iso.GetBlockSize(), 2048u);
				EXPECT_EQ(iso.GetBlockOffset(), 24);
				EXPECT_EQ(iso.GetBlockCount(), Blocks());
				ExpectUserData(iso, m_parent, Blocks());
			}
		}
	}

	TEST_F(ChdImages, OnlyTheFirstTrackOfACdCounts)
	{
		const cdvd_test::Disc cd = cdvd_test::MakeDisc(tmp.path(), "cd", cdvd_test::NarrowRootFiles());
		ASSERT_FALSE(HasFatalFailure());
		std::vector<u8> audio(2352 * 300, 0x11);
		quorel::testing::writeFile(tmp / "audio.bin", audio);
		quorel::testing::writeFile(tmp / "two.cue",
			"FILE \"cd-2352.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
			"FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
		const fs::path out = tmp / "two.chd";
		Chdman({"createcd", "-f", "-i", (tmp / "two.cue").string(), "-o", out.string()});
		ASSERT_FALSE(HasFatalFailure());

		const quorel::testing::ChildOutput log = quorel::testing::RunWithLog(
			[&]
			{
				InputIsoFile iso;
				if (!iso.Open(out.string(), nullptr))
					return 1;
				return iso.GetBlockCount() == cd.sectors ? 0 : 2;
			});
		EXPECT_EQ(log.exitCode, 0) << log.output;
		EXPECT_THAT(log.output, HasSubstr("  Ignoring track 2 in CHD."));
		EXPECT_THAT(log.output, testing::Not(HasSubstr("Failed to parse CHD TOC")));

		InputIsoFile iso;
		ASSERT_TRUE(iso.Open(out.string(), nullptr));
		ExpectUserData(iso, quorel::testing::readFile(cd.iso), cd.sectors);
	}

	// A track whose frame count is negative is bad metadata: the size comes from the header's unit
	// count, never from a count wrapped round to a huge one.
	TEST_F(ChdImages, ANegativeFrameCountIsRefusedLikeOtherBadMetadata)
	{
		const cdvd_test::Disc cd = cdvd_test::MakeDisc(tmp.path(), "cd", cdvd_test::NarrowRootFiles());
		ASSERT_FALSE(HasFatalFailure());
		quorel::testing::writeFile(
			tmp / "one.cue", "FILE \"cd-2352.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
		const fs::path out = tmp / "one.chd";
		Chdman({"createcd", "-f", "-i", (tmp / "one.cue").string(), "-o", out.string()});
		ASSERT_FALSE(HasFatalFailure());

		// The metadata is stored as text: the count is overwritten in place, keeping its length.
		std::vector<u8> file = quorel::testing::readFile(out);
		const std::string count = std::to_string(cd.sectors);
		const std::string field = "FRAMES:" + count + " ";
		const auto at = std::search(file.begin(), file.end(), field.begin(), field.end());
		ASSERT_NE(at, file.end()) << "no track metadata with " << field;
		const std::string negative = "FRAMES:-" + std::string(count.size() - 1, '9') + " ";
		std::copy(negative.begin(), negative.end(), at);
		quorel::testing::writeFile(out, file);

		const quorel::testing::ChildOutput log = quorel::testing::RunWithLog(
			[&]
			{
				InputIsoFile iso;
				return iso.Open(out.string(), nullptr) ? 0 : 1;
			});
		EXPECT_EQ(log.exitCode, 0) << log.output;
		EXPECT_THAT(log.output, HasSubstr("Invalid track metadata"));
		EXPECT_THAT(log.output, HasSubstr("Failed to parse CHD TOC"));

		InputIsoFile iso;
		ASSERT_TRUE(iso.Open(out.string(), nullptr));
		// The header counts the track's frames padded to a multiple of four.
		EXPECT_GE(iso.GetBlockCount(), cd.sectors);
		EXPECT_LT(iso.GetBlockCount(), cd.sectors + 4);
	}

	TEST_F(ChdImages, ParentsAreFoundBesideTheChildAndThroughTheCache)
	{
		const std::string child = (tmp / "d" / "c.chd").string();
		const std::string shifted = (tmp / "d" / "s.chd").string();
		// The children keep only what differs from their parent.
		EXPECT_LT(fs::file_size(child) * 20, fs::file_size(tmp / "d" / "p.chd"));
		EXPECT_LT(fs::file_size(shifted) * 20, fs::file_size(tmp / "d" / "p.chd"));

		// The cache lives as long as the process: the openings run in one child process of their own.
		const quorel::testing::ChildOutput log = quorel::testing::RunWithLog(
			[&]
			{
				InputIsoFile first;
				InputIsoFile second;
				return first.Open(child, nullptr) && second.Open(shifted, nullptr) ? 0 : 1;
			});
		ASSERT_EQ(log.exitCode, 0) << log.output;
		EXPECT_THAT(log.output, HasSubstr("Using parent CHD 'p.chd' for 'c.chd'."));
		EXPECT_THAT(log.output, HasSubstr("Using parent CHD 'p.chd' from cache for 's.chd'."));

		InputIsoFile iso;
		Error error;
		ASSERT_TRUE(iso.Open(child, &error)) << error.GetDescription();
		ExpectUserData(iso, m_changed, Blocks());
		ASSERT_TRUE(iso.Open(shifted, &error)) << error.GetDescription();
		ExpectUserData(iso, m_shifted, Blocks());
	}

	TEST_F(ChdImages, ParentsThatMayNotBeUsed)
	{
		// Another image of the same size whose SHA-1 was wiped: version 5 has no MD5 to tell it apart.
		std::vector<u8> other = m_parent;
		std::reverse(other.begin() + 40 * 2048, other.end());
		quorel::testing::writeFile(tmp / "o.iso", other);
		fs::create_directories(tmp / "zero");
		MakeRaw(tmp / "o.iso", tmp / "zero" / "o.chd", "zlib");
		SetHeaderBytes(tmp / "zero" / "o.chd", 84, std::vector<u8>(20, 0));
		fs::copy_file(tmp / "d" / "c.chd", tmp / "zero" / "c.chd");

		fs::create_directories(tmp / "alone");
		fs::copy_file(tmp / "d" / "c.chd", tmp / "alone" / "c.chd");
		fs::create_directories(tmp / "alone" / "sub");
		fs::copy_file(tmp / "d" / "p.chd", tmp / "alone" / "sub" / "p.chd");

		for (const fs::path& path : {tmp / "zero" / "c.chd", tmp / "alone" / "c.chd"})
		{
			SCOPED_TRACE(path.string());
			InputIsoFile iso;
			Error error;
			EXPECT_FALSE(iso.Open(path.string(), &error));
			EXPECT_EQ(error.GetDescription(), "Failed to find parent CHD, it must be in the same directory.");
		}

		chd::Header child;
		child.parentsha1[0] = 1;
		chd::Header named = child;
		std::memcpy(named.sha1, child.parentsha1, 20);
		chd::Header zero;
		chd::Header md5_differs = named;
		md5_differs.md5[0] = 9;
		chd::Header child_md5 = child;
		child_md5.parentmd5[0] = 8;
		chd::Header orphan;
		chd::Header another;
		another.sha1[0] = 2;
		struct Row
		{
			const char* what;
			const chd::Header* child;
			const chd::Header* candidate;
			bool parent;
		};
		const Row rows[] = {
			{"the SHA-1 the child names", &child, &named, true},
			{"no SHA-1 at all", &child, &zero, false},
			{"another SHA-1", &child, &another, false},
			{"MD5s that differ", &child_md5, &md5_differs, false},
			{"MD5 only on one side", &child, &md5_differs, true},
			{"a child naming no parent", &orphan, &zero, true},
		};
		for (const Row& row : rows)
			EXPECT_EQ(ChdFileReader::IsHeaderParentCHD(*row.child, *row.candidate), row.parent) << row.what;
	}

	TEST_F(ChdImages, AChainOfThirtyTwoParentsIsTheLongestThatOpens)
	{
		// Level k changes one more sector of the level below; each names the level below as parent.
		fs::create_directories(tmp / "chain");
		std::vector<u8> data = m_parent;
		std::vector<std::vector<u8>> levels;
		for (int k = 0; k <= 33; k++)
		{
			if (k > 0)
				std::fill_n(data.begin() + (40 + k) * 2048, 2048, static_cast<u8>(k));
			levels.push_back(data);
			quorel::testing::writeFile(tmp / "level.iso", data);
			const fs::path below = tmp / "chain" / ("l" + std::to_string(k - 1) + ".chd");
			MakeRaw(tmp / "level.iso", tmp / "chain" / ("l" + std::to_string(k) + ".chd"), "zlib", k > 0 ? below : fs::path());
			ASSERT_FALSE(HasFatalFailure());
		}

		InputIsoFile iso;
		Error error;
		ASSERT_TRUE(iso.Open((tmp / "chain" / "l32.chd").string(), &error)) << error.GetDescription();
		ExpectUserData(iso, levels[32], Blocks());
		EXPECT_FALSE(iso.Open((tmp / "chain" / "l33.chd").string(), &error));
		EXPECT_EQ(error.GetDescription(), "Too many parent files");
	}

	// Files that name themselves as their parent (damage, or a folder made to stall the search) fail
	// at the bound of the chain, each tried once a level rather than once for every path through them.
	TEST_F(ChdImages, FilesThatNameThemselvesAsParentFailAtTheBound)
	{
		fs::create_directories(tmp / "loop");
		std::vector<u8> file = quorel::testing::readFile(tmp / "d" / "p.chd");
		std::copy_n(file.begin() + 84, 20, file.begin() + 104); // the parent's SHA-1 is its own
		for (const char* name : {"a.chd", "b.chd", "c.chd"})
			quorel::testing::writeFile(tmp / "loop" / name, file);
		const std::string path = (tmp / "loop" / "a.chd").string();
		const quorel::testing::ChildOutput log = quorel::testing::RunWithLog(
			[&]
			{
				InputIsoFile iso;
				Error error;
				return !iso.Open(path, &error) && error.GetDescription() == "Too many parent files" ? 0 : 1;
			});
		ASSERT_EQ(log.exitCode, 0) << log.output.substr(0, 2000);
		size_t deepest = 0;
		for (size_t at = log.output.find("Too many parent files"); at != std::string::npos;
			 at = log.output.find("Too many parent files", at + 1))
			deepest++;
		EXPECT_EQ(deepest, 3u) << "each file is tried once at the deepest level";
	}

	TEST_F(ChdImages, TheReaderOpensOverARecordWithItsParent)
	{
		MemoryFile parent_file(quorel::testing::readFile(tmp / "d" / "p.chd"));
		MemoryFile child_file(quorel::testing::readFile(tmp / "d" / "s.chd"));

		chd::Header child_header;
		ASSERT_EQ(chd::File::readHeader(child_file.core, child_header), chd::None);
		chd::Header parent_header;
		ASSERT_EQ(chd::File::readHeader(parent_file.core, parent_header), chd::None);
		EXPECT_EQ(child_file.closes + parent_file.closes, 0) << "reading a header releases nothing";
		EXPECT_EQ(std::memcmp(child_header.parentsha1, parent_header.sha1, 20), 0);
		EXPECT_TRUE(std::all_of(std::begin(child_header.md5), std::end(child_header.md5), [](u8 b) { return b == 0; }));
		EXPECT_TRUE(std::any_of(std::begin(child_header.rawsha1), std::end(child_header.rawsha1), [](u8 b) { return b != 0; }));
		EXPECT_EQ(child_header.unitbytes, 2048u);

		chd::Error err;
		EXPECT_EQ(chd::File::open(&child_file.core, nullptr, err), nullptr);
		EXPECT_EQ(err, chd::RequiresParent);
		EXPECT_EQ(child_file.closes, 1) << "a failed open releases the record";
		EXPECT_EQ(chd::File::open((tmp / "d" / "s.chd").string(), err), nullptr);
		EXPECT_EQ(err, chd::RequiresParent);

		// The wrong parent, and the right one with other units.
		std::vector<u8> other = m_parent;
		std::reverse(other.begin() + 40 * 2048, other.end());
		quorel::testing::writeFile(tmp / "o.iso", other);
		MakeRaw(tmp / "o.iso", tmp / "o.chd", "zlib");
		ASSERT_FALSE(HasFatalFailure());
		MemoryFile wrong(quorel::testing::readFile(tmp / "o.chd"));
		std::vector<u8> parent_bytes = quorel::testing::readFile(tmp / "d" / "p.chd");
		parent_bytes[60 + 2] = 0x10; // unit bytes 2048 -> 4096
		MemoryFile other_units(parent_bytes);
		for (MemoryFile* candidate : {&wrong, &other_units})
		{
			chd::Error perr;
			std::unique_ptr<chd::File> p = chd::File::open(&candidate->core, nullptr, perr);
			ASSERT_NE(p, nullptr) << chd::errorText(perr);
			EXPECT_EQ(chd::File::open(&child_file.core, std::move(p), err), nullptr);
			EXPECT_EQ(err, chd::InvalidParent);
			EXPECT_EQ(candidate->closes, 1) << "the refused parent is released with the child";
		}

		// A parent that names no hunk size holds no hunks to take units from.
		{
			std::vector<u8> no_hunks = quorel::testing::readFile(tmp / "d" / "p.chd");
			std::fill_n(no_hunks.begin() + 56, 4, u8{0}); // hunk bytes
			MemoryFile candidate(no_hunks);
			chd::Error perr;
			std::unique_ptr<chd::File> p = chd::File::open(&candidate.core, nullptr, perr);
			ASSERT_NE(p, nullptr) << chd::errorText(perr);
			EXPECT_EQ(chd::File::open(&child_file.core, std::move(p), err), nullptr);
			EXPECT_EQ(err, chd::InvalidParent);
		}

		std::unique_ptr<chd::File> parent = chd::File::open(&parent_file.core, nullptr, err);
		ASSERT_NE(parent, nullptr) << chd::errorText(err);
		std::unique_ptr<chd::File> child = chd::File::open(&child_file.core, std::move(parent), err);
		ASSERT_NE(child, nullptr) << chd::errorText(err);
		ASSERT_NE(child->parent(), nullptr);
		EXPECT_EQ(child->coreFile(), &child_file.core);
		std::vector<u8> hunk(8192);
		for (u64 h = 0; h < child->header().hunkcount; h++)
		{
			ASSERT_EQ(child->readHunk(h, hunk.data()), chd::None) << "hunk " << h;
			const size_t at = static_cast<size_t>(h) * 8192;
			ASSERT_EQ(std::memcmp(hunk.data(), m_shifted.data() + at, std::min<size_t>(8192, m_shifted.size() - at)), 0)
				<< "hunk " << h;
		}
		const int before = child_file.closes + parent_file.closes;
		child.reset();
		EXPECT_EQ(child_file.closes + parent_file.closes, before + 2) << "the child closes its parent";
	}

	TEST_F(ChdImages, PrecachingMovesTheWholeChainIntoMemory)
	{
		ChdFileReader reader;
		Error error;
		ASSERT_TRUE(reader.Open((tmp / "d" / "c.chd").string(), &error)) << error.GetDescription();
		EXPECT_TRUE(reader.HasOpenFile());
		ASSERT_TRUE(reader.Precache(nullptr, &error)) << error.GetDescription();
		EXPECT_FALSE(reader.HasOpenFile());
		reader.SetBlockSize(2048);
		std::vector<u8> out(2048);
		for (u32 lsn = 0; lsn < Blocks(); lsn += 3)
		{
			ASSERT_EQ(reader.ReadSync(out.data(), lsn, 1), 2048) << "lsn " << lsn;
			ASSERT_EQ(std::memcmp(out.data(), m_changed.data() + static_cast<size_t>(lsn) * 2048, 2048), 0) << "lsn " << lsn;
		}
		EXPECT_EQ(reader.ChunkForOffset(m_changed.size()).chunkID, -1);

		// A file standing at its start precaches (position 0 is a position), and is then read from memory.
		std::FILE* fp = std::fopen((tmp / "c.iso").c_str(), "rb");
		ASSERT_NE(fp, nullptr);
		auto* wrapper = new ChdCoreFileWrapper(fp, nullptr);
		chd::CoreFile* core = wrapper->Core();
		ASSERT_TRUE(wrapper->PrecacheInternal(nullptr, &error, 0, static_cast<s64>(m_changed.size()))) << error.GetDescription();
		EXPECT_FALSE(wrapper->HasFile());
		std::fclose(fp); // not owned: the wrapper leaves it to its opener

		u8 bytes[8] = {};
		struct Step
		{
			s64 offset;
			int whence;
			int seek_result;
			size_t size, count, read;
			size_t at; // where the bytes read come from
		};
		const s64 size = static_cast<s64>(m_changed.size());
		const Step steps[] = {
			{100 * 2048, SEEK_SET, 0, 4, 2, 2, 100 * 2048},
			{-2, SEEK_END, 0, 1, 8, 2, m_changed.size() - 2},
			{-size - 1, SEEK_END, -1, 1, 8, 0, 0},
			{0, SEEK_END + 7, -1, 1, 1, 0, 0},
			{-6, SEEK_CUR, 0, 3, 2, 2, m_changed.size() - 6},
			{5, SEEK_SET, 0, 0, 4, 0, 0},
			{size, SEEK_SET, 0, 1, 4, 0, 0},
		};
		for (const Step& s : steps)
		{
			SCOPED_TRACE(s.offset);
			EXPECT_EQ(ChdCoreFileWrapper::FSeek(core, s.offset, s.whence), s.seek_result);
			std::memset(bytes, 0xEE, sizeof bytes);
			const size_t n = ChdCoreFileWrapper::FRead(bytes, s.size, s.count, core);
			EXPECT_EQ(n, s.read);
			if (n > 0)
			{
				EXPECT_EQ(std::memcmp(bytes, m_changed.data() + s.at, n * s.size), 0);
			}
		}
		EXPECT_EQ(ChdCoreFileWrapper::FSize(core), m_changed.size());
		EXPECT_EQ(ChdCoreFileWrapper::FClose(core), 0);
	}
} // namespace
