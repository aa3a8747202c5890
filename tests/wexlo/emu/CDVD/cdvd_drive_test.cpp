// The host optical drive over a fake device that answers with captured reply buffers (DVD physical
// format descriptors, a CD's full TOC, raw and user-data sectors), and the Disc source above it: the
// read thread with its cache and read-ahead, the medium-change watch whose callback runs on the
// emulation side, and the disc-type detection of multi-track discs.
#include "common/Error.h"
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/support/executable_fixtures.h"
#include "wexlo/emu/CDVD/CDVDdisc.h"
#include "wexlo/emu/CDVD/CDVDsources.h"
#include "wexlo/emu/CDVD/IOCtlSrc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <linux/cdrom.h>
#include <map>
#include <mutex>
#include <random>
#include <scsi/sg.h>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
	constexpr int kFd = 42;
	constexpr u32 kRaw = 2352;

	// A DVD physical format reply as a drive sends it: a 4-byte header, then the descriptor.
	std::vector<u8> DvdReply(u8 layers_less_one, bool opposite, u32 first, u32 last, u32 last_l0)
	{
		std::vector<u8> r(2052, 0);
		r[6] = static_cast<u8>((layers_less_one << 5) | (opposite ? 0x10 : 0));
		const auto put24 = [&](size_t at, u32 v)
		{
			r[at] = static_cast<u8>(v >> 16);
			r[at + 1] = static_cast<u8>(v >> 8);
			r[at + 2] = static_cast<u8>(v);
		};
		put24(9, first);
		put24(13, last);
		put24(17, last_l0);
		return r;
	}

	// A full TOC reply (format 2): a descriptor per track, then the A0, A1 and A2 points.
	std::vector<u8> FullTocReply(const std::vector<std::pair<u8, u32>>& tracks /* control, start */, u32 leadout)
	{
		std::vector<u8> r(4, 0);
		const auto add = [&](u8 control, u8 point, u32 lba)
		{
			const u32 at = lba + 150;
			const u8 d[11] = {1, static_cast<u8>(0x10 | control), 0, point, 0, 0, 0, 0, static_cast<u8>(at / 4500),
				static_cast<u8>(at / 75 % 60), static_cast<u8>(at % 75)};
			r.insert(r.end(), d, d + 11);
		};
		add(4, 0xA0, 0);
		add(4, 0xA1, 0);
		for (size_t i = 0; i < tracks.size(); i++)
			add(tracks[i].first, static_cast<u8>(i + 1), tracks[i].second);
		add(4, 0xA2, leadout);
		const size_t length = r.size() - 2;
		r[0] = static_cast<u8>(length >> 8);
		r[1] = static_cast<u8>(length);
		r[2] = 1;
		r[3] = 1;
		return r;
	}

	// The bytes of sector `lsn` of the fake disc's user data, unless an image is given.
	void PatternSector(u32 lsn, u8* out, size_t size)
	{
		for (size_t i = 0; i < size; i++)
			out[i] = static_cast<u8>(lsn * 7 + i * 13 + (lsn >> 8));
	}

	// A drive with a disc that the test describes: DVD replies and user data, or a CD's TOC and its
	// raw sectors; presence, latency and failing sectors as the test chooses. Every call is recorded.
	class FakeDrive final : public OpticalDeviceCalls
	{
	public:
		FakeDrive() { SetOpticalDeviceCalls(this); }
		~FakeDrive() override { SetOpticalDeviceCalls(nullptr); }

		int Open(const char* path, int) override
		{
			std::lock_guard lock(m_mutex);
			opens++;
			if (!openable.count(path))
			{
				errno = ENOENT;
				return -1;
			}
			return kFd;
		}
		int Close(int) override
		{
			std::lock_guard lock(m_hold_mutex);
			if (in_flight > 0)
				closed_in_use = true;
			closes++;
			m_hold_cv.notify_all();
			return 0;
		}

		ssize_t Pread(int, void* buffer, size_t size, off_t offset) override
		{
			{
				// A held read stays in the call until the device is closed or the hold runs out.
				std::unique_lock hold_lock(m_hold_mutex);
				in_flight++;
				const int closes_before = closes;
				m_hold_cv.notify_all();
				m_hold_cv.wait_for(hold_lock, hold, [&] { return closes != closes_before; });
			}
			const struct InFlight
			{
				FakeDrive* drive;
				~InFlight()
				{
					std::lock_guard lock(drive->m_hold_mutex);
					drive->in_flight--;
				}
			} in_flight_guard{this};
			Delay();
			std::lock_guard lock(m_mutex);
			preads.push_back({static_cast<u64>(offset), size});
			if (!present || media != Media::Dvd)
			{
				errno = ENOMEDIUM;
				return -1;
			}
			const u32 first = static_cast<u32>(offset / 2048);
			const u32 count = static_cast<u32>(size / 2048);
			for (u32 i = 0; i < count; i++)
			{
				if (failing.count(first + i))
				{
					errno = EIO;
					return -1;
				}
				UserSector(first + i, static_cast<u8*>(buffer) + i * 2048);
			}
			return static_cast<ssize_t>(size);
		}

		int Ioctl(int, unsigned long request, void* arg) override
		{
			std::lock_guard lock(m_mutex);
			switch (request)
			{
				case CDROM_DRIVE_STATUS: return present ? CDS_DISC_OK : CDS_NO_DISC;
				case CDROM_SELECT_SPEED: speeds.push_back(static_cast<int>(reinterpret_cast<intptr_t>(arg))); return 0;
				case DVD_READ_STRUCT: return ReadStruct(static_cast<dvd_struct*>(arg));
				case SG_IO: return Scsi(static_cast<sg_io_hdr_t*>(arg));
				case CDROMREADTOCHDR:
				{
					if (!present || media != Media::Cd)
						return Fail(ENOMEDIUM);
					auto* hdr = static_cast<cdrom_tochdr*>(arg);
					hdr->cdth_trk0 = 1;
					hdr->cdth_trk1 = static_cast<u8>(cd_tracks.size());
					return 0;
				}
				case CDROMREADTOCENTRY:
				{
					if (!present || media != Media::Cd)
						return Fail(ENOMEDIUM);
					auto* entry = static_cast<cdrom_tocentry*>(arg);
					if (entry->cdte_track == CDROM_LEADOUT)
					{
						entry->cdte_addr.lba = static_cast<int>(cd_leadout);
						return 0;
					}
					const auto& t = cd_tracks.at(entry->cdte_track - 1);
					entry->cdte_ctrl = t.first;
					entry->cdte_adr = 1;
					entry->cdte_addr.lba = static_cast<int>(t.second);
					return 0;
				}
				default: return Fail(ENOTTY);
			}
		}

		// The disc's data track sectors as 2048 bytes: an image, or the pattern.
		void UserSector(u32 lsn, u8* out) const
		{
			if (!image.empty())
			{
				std::memset(out, 0, 2048);
				if (static_cast<size_t>(lsn) * 2048 < image.size())
					std::memcpy(out, image.data() + static_cast<size_t>(lsn) * 2048,
						std::min<size_t>(2048, image.size() - static_cast<size_t>(lsn) * 2048));
			}
			else
			{
				PatternSector(lsn, out, 2048);
			}
		}

		void SetPresent(bool value)
		{
			std::lock_guard lock(m_mutex);
			present = value;
		}
		void SetFailing(std::set<u32> sectors)
		{
			std::lock_guard lock(m_mutex);
			failing = std::move(sectors);
		}
		size_t ReadsAt(u64 offset)
		{
			std::lock_guard lock(m_mutex);
			return static_cast<size_t>(
				std::count_if(preads.begin(), preads.end(), [&](const auto& r) { return r.first == offset; }));
		}
		std::vector<std::pair<u64, size_t>> Preads()
		{
			std::lock_guard lock(m_mutex);
			return preads;
		}

		enum class Media
		{
			Dvd,
			Cd,
		};
		Media media = Media::Dvd;
		std::set<std::string> openable = {"/dev/sr0"};
		std::vector<u8> layer0 = DvdReply(0, false, 0x30000, 0x30000 + 99, 0);
		std::vector<u8> layer1;
		std::vector<u8> image;
		std::vector<std::pair<u8, u32>> cd_tracks;
		u32 cd_leadout = 0;
		bool full_toc = true;
		std::chrono::microseconds latency{0};
		std::vector<int> speeds;
		int opens = 0;
		// Reads held inside Pread; whether the device was closed under one.
		std::chrono::milliseconds hold{0};
		bool closed_in_use = false;

		bool WaitForReadInFlight()
		{
			std::unique_lock lock(m_hold_mutex);
			return m_hold_cv.wait_for(lock, 5s, [&] { return in_flight > 0; });
		}
		bool ClosedInUse()
		{
			std::lock_guard lock(m_hold_mutex);
			return closed_in_use;
		}

	private:
		static int Fail(int error)
		{
			errno = error;
			return -1;
		}

		void Delay() const
		{
			if (latency.count() > 0)
				std::this_thread::sleep_for(latency);
		}

		int ReadStruct(dvd_struct* info)
		{
			if (!present || media != Media::Dvd)
				return Fail(ENOMEDIUM);
			const u8 layer = info->physical.layer_num;
			const std::vector<u8>& r = layer == 0 ? layer0 : layer1;
			if (r.empty())
				return Fail(EIO);
			// Decoded as the kernel decodes the drive's reply.
			dvd_layer& l = info->physical.layer[layer];
			l.nlayers = (r[6] >> 5) & 3;
			l.track_path = (r[6] >> 4) & 1;
			l.start_sector = (r[9] << 16) | (r[10] << 8) | r[11];
			l.end_sector = (r[13] << 16) | (r[14] << 8) | r[15];
			l.end_sector_l0 = (r[17] << 16) | (r[18] << 8) | r[19];
			return 0;
		}

		int Scsi(sg_io_hdr_t* hdr)
		{
			const u8* cdb = hdr->cmdp;
			hdr->info = SG_INFO_OK;
			if (!present || media != Media::Cd)
				return Fail(ENOMEDIUM);
			if (cdb[0] == 0x43)
			{
				if (!full_toc)
					return Fail(EIO);
				const std::vector<u8> reply = FullTocReply(cd_tracks, cd_leadout);
				std::memset(hdr->dxferp, 0, hdr->dxfer_len);
				std::memcpy(hdr->dxferp, reply.data(), std::min<size_t>(reply.size(), hdr->dxfer_len));
				return 0;
			}
			if (cdb[0] == 0xBE)
			{
				const u32 lsn = (cdb[2] << 24) | (cdb[3] << 16) | (cdb[4] << 8) | cdb[5];
				if (failing.count(lsn) || lsn >= cd_leadout)
					return Fail(EIO);
				RawSector(lsn, static_cast<u8*>(hdr->dxferp));
				return 0;
			}
			return Fail(EINVAL);
		}

		// A mode-1 sector on the data track, silence on an audio track.
		void RawSector(u32 lsn, u8* out) const
		{
			std::memset(out, 0, kRaw);
			const bool audio = cd_tracks.size() > 1 && lsn >= cd_tracks[1].second && cd_tracks[1].first < 4;
			if (audio)
				return;
			std::memset(out + 1, 0xFF, 10);
			out[15] = 1;
			UserSector(lsn, out + 16);
		}

		std::mutex m_mutex;
		std::mutex m_hold_mutex;
		std::condition_variable m_hold_cv;
		int in_flight = 0;
		int closes = 0;
		bool present = true;
		std::set<u32> failing;
		std::vector<std::pair<u64, size_t>> preads;
	};

	template <typename Pred>
	bool WaitUntil(Pred pred, std::chrono::milliseconds bound = 5000ms)
	{
		const auto deadline = std::chrono::steady_clock::now() + bound;
		while (!pred())
		{
			if (std::chrono::steady_clock::now() > deadline)
				return false;
			std::this_thread::sleep_for(1ms);
		}
		return true;
	}

	class DiscSourceTest : public quorel::testing::TempDirTest
	{
	protected:
		void TearDown() override
		{
			DoCDVDclose();
			CDVDsys_ChangeSource(CDVD_SourceType::Iso);
		}

		bool OpenDisc(Error* error = nullptr)
		{
			CDVDsys_SetFile(CDVD_SourceType::Disc, "/dev/sr0");
			CDVDsys_ChangeSource(CDVD_SourceType::Disc);
			return DoCDVDopen(error);
		}

		// Starts a read and finishes it as the drive does; -2 means not ready.
		s32 Read(u32 lsn, s32 mode, u8* out)
		{
			DoCDVDreadTrack(lsn, mode);
			return DoCDVDgetBuffer(out);
		}

		FakeDrive drive;
	};

	TEST(IOCtlSrc, DvdLayersComeFromThePhysicalFormat)
	{
		struct Row
		{
			const char* what;
			std::vector<u8> layer0;
			std::vector<u8> layer1;
			s32 media;
			u32 sectors;
			u32 layer_break;
			int speed;
		};
		const Row rows[] = {
			{"single layer", DvdReply(0, false, 0x30000, 0x30000 + 2000, 0), {}, 0, 2001, 0, 31},
			{"dual, parallel", DvdReply(1, false, 0x30000, 0x30000 + 999, 0), DvdReply(1, false, 0x30000, 0x30000 + 499, 0), 1,
				1500, 999, 31},
			// Layer 1 runs from the complement of layer 0's last sector up to the last sector.
			{"dual, opposite", DvdReply(1, true, 0x30000, 0xFFFFFF - 0x30000 - 300 + 400, 0x30000 + 300), {}, 2, 301 + 401, 300,
				31},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			FakeDrive drive;
			drive.layer0 = row.layer0;
			drive.layer1 = row.layer1;
			{
				IOCtlSrc source("/dev/sr0");
				ASSERT_TRUE(source.Reopen(nullptr));
				EXPECT_EQ(source.GetMediaType(), row.media);
				EXPECT_EQ(source.GetSectorCount(), row.sectors);
				EXPECT_EQ(source.GetLayerBreakAddress(), row.layer_break);
				EXPECT_TRUE(source.DiscReady());
			}
			// The DVD speed when opened, the drive's highest (0) when closed.
			EXPECT_EQ(drive.speeds, (std::vector<int>{row.speed, 0}));
		}

		// A descriptor that runs backwards is no DVD; with no TOC either, the disc is not ready.
		FakeDrive drive;
		drive.layer0 = DvdReply(0, false, 500, 100, 0);
		IOCtlSrc source("/dev/sr0");
		ASSERT_TRUE(source.Reopen(nullptr));
		EXPECT_EQ(source.GetSectorCount(), 0u);
		EXPECT_FALSE(source.DiscReady());
	}

	TEST(IOCtlSrc, ACdListsEachTrackOnceWithItsLeadOut)
	{
		for (const bool full_toc : {true, false})
		{
			SCOPED_TRACE(full_toc ? "full TOC" : "TOC entries");
			FakeDrive drive;
			drive.media = FakeDrive::Media::Cd;
			drive.full_toc = full_toc;
			drive.cd_tracks = {{4, 0}, {0, 1000}, {0, 1500}};
			drive.cd_leadout = 2200;
			IOCtlSrc source("/dev/sr0");
			for (int open = 0; open < 3; open++)
				ASSERT_TRUE(source.Reopen(nullptr));
			const std::vector<toc_entry> toc = source.ReadTOC();
			ASSERT_EQ(toc.size(), 3u) << "a reopened disc repeated its tracks";
			EXPECT_EQ(toc[0].lba, 0u);
			EXPECT_EQ(toc[0].control, 0x41);
			EXPECT_EQ(toc[1].lba, 1000u);
			EXPECT_EQ(toc[1].control, 0x01);
			EXPECT_EQ(toc[2].track, 3);
			EXPECT_EQ(source.GetSectorCount(), 2200u);
			EXPECT_EQ(source.GetMediaType(), -1);
			EXPECT_EQ(drive.speeds.front(), 20) << "the CD speed";
		}
	}

	TEST(IOCtlSrc, ReadsUserDataAtItsByteOffsetAndFailsWithoutADevice)
	{
		FakeDrive drive;
		drive.layer0 = DvdReply(0, false, 0, 999, 0);
		IOCtlSrc source("/dev/sr0");
		ASSERT_TRUE(source.Reopen(nullptr));
		std::vector<u8> out(16 * 2048);
		ASSERT_TRUE(source.ReadSectors2048(100, 16, out.data()));
		EXPECT_EQ(drive.Preads().back(), (std::pair<u64, size_t>{204800, 32768})) << "bytes 204800 to 237567";
		std::vector<u8> expected(2048);
		PatternSector(115, expected.data(), expected.size());
		EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 15 * 2048));

		drive.SetFailing({103});
		EXPECT_FALSE(source.ReadSectors2048(100, 16, out.data()));
		EXPECT_FALSE(source.ReadSectors2352(0, 1, out.data())) << "a DVD has no raw sectors";

		IOCtlSrc missing("/dev/sr9");
		Error error;
		EXPECT_FALSE(missing.Reopen(&error));
		EXPECT_FALSE(error.GetDescription().empty());
		EXPECT_FALSE(missing.DiscReady());
	}

	// The read thread reopens a drive whose disc came back while the keep-alive thread reads from it:
	// the old descriptor must not be closed (and its number handed out again) under a read.
	TEST(IOCtlSrc, AReopenWaitsForTheReadInFlight)
	{
		FakeDrive drive;
		drive.layer0 = DvdReply(0, false, 0, 999, 0);
		IOCtlSrc source("/dev/sr0");
		ASSERT_TRUE(source.Reopen(nullptr));
		drive.hold = 300ms;
		std::vector<u8> out(2048);
		bool read_ok = false;
		std::thread reader([&] { read_ok = source.ReadSectors2048(5, 1, out.data()); });
		ASSERT_TRUE(drive.WaitForReadInFlight());
		EXPECT_TRUE(source.Reopen(nullptr));
		reader.join();
		EXPECT_FALSE(drive.ClosedInUse()) << "the descriptor was closed while a read was using it";
		EXPECT_TRUE(read_ok);
		std::vector<u8> expected(2048);
		PatternSector(5, expected.data(), expected.size());
		EXPECT_EQ(out, expected);
	}

	TEST(IOCtlSrc, DrivesAreListedFromSysfsAndAnUnopenableOneIsReplaced)
	{
		quorel::testing::TempDir sys;
		const auto drive_dir = [&](const std::string& name, const char* removable, const char* size)
		{
			quorel::testing::writeFile(sys / "block" / name / "removable", removable);
			quorel::testing::writeFile(sys / "block" / name / "size", size);
		};
		drive_dir("sr1", "1\n", "1300000\n");
		drive_dir("sr0", "1\n", "0\n"); // no medium
		drive_dir("sr2", "1\n", "2048\n");
		drive_dir("sda", "1\n", "5000\n"); // not an optical drive
		SetOpticalDriveSysfsRoot(sys.path().string());
		EXPECT_EQ(GetOpticalDriveList(), (std::vector<std::string>{"/dev/sr1", "/dev/sr2"}));

		FakeDrive fake;
		std::string drive = "/dev/sr7";
		GetValidDrive(drive);
		EXPECT_EQ(drive, "/dev/sr1") << "an unopenable configured drive gives way to the first listed";
		drive = "/dev/sr0";
		GetValidDrive(drive);
		EXPECT_EQ(drive, "/dev/sr0") << "a configured drive that opens stays";

		// No drives: nothing listed, nothing chosen, nothing logged.
		quorel::testing::TempDir empty;
		const std::string root = empty.path().string();
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				SetOpticalDriveSysfsRoot(root);
				std::string none;
				GetValidDrive(none);
				return GetOpticalDriveList().empty() && none.empty() ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0);
		EXPECT_EQ(child.output.find("CDVD"), std::string::npos) << child.output;
	}

	TEST(CdvdTrackTable, ParsingIgnoresTrackNumbersOutOfRange)
	{
		// Track numbers 0 and 100 cannot index the track table.
		std::vector<toc_entry> toc;
		u32 sectors = 0;
		std::vector<u8> reply = FullTocReply({{4, 0}, {0, 500}}, 900);
		// Rewrite the second track's point to 100 and add a point 0.
		reply[4 + 11 * 3 + 3] = 100;
		ASSERT_TRUE(ParseFullTOC(reply.data(), reply.size(), &toc, &sectors));
		EXPECT_EQ(sectors, 900u);
		ASSERT_EQ(toc.size(), 2u);
		EXPECT_EQ(toc[1].track, 100);

		FakeDrive drive;
		drive.media = FakeDrive::Media::Cd;
		drive.cd_tracks = {{4, 0}};
		drive.cd_leadout = 900;
		src = std::make_unique<IOCtlSrc>("/dev/sr0");
		ASSERT_TRUE(src->Reopen(nullptr));
		cdvdParseTOC();
		EXPECT_EQ(strack, 1);
		EXPECT_EQ(etrack, 1);
		EXPECT_EQ(tracks[1].type, CDVD_MODE1_TRACK) << "a data track read as mode 1";
		src.reset();
	}

	TEST_F(DiscSourceTest, SectorsComeThroughTheReadThreadAndItsReadAhead)
	{
		drive.layer0 = DvdReply(0, false, 0, 99, 0); // 100 sectors: the last block holds 4
		ASSERT_TRUE(OpenDisc());
		EXPECT_EQ(DoCDVDgetTrayStatus(), 0);
		EXPECT_EQ(curDiskType.load(), CDVD_TYPE_DETCTDVDS);

		std::vector<u8> out(2352), expected(2048);
		const auto read_and_check = [&](u32 lsn)
		{
			SCOPED_TRACE(lsn);
			ASSERT_EQ(Read(lsn, CDVD_MODE_2048, out.data()), 0);
			PatternSector(lsn, expected.data(), expected.size());
			EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
		};
		read_and_check(5);
		// After the first requests the thread reads ahead to the end: the short last block is 4 sectors, and
		// nothing past it is asked for. (Waited for before any other request, which would move the
		// read-ahead elsewhere.)
		EXPECT_TRUE(WaitUntil([&] { return drive.ReadsAt(96 * 2048) > 0; }));
		for (const auto& [offset, size] : drive.Preads())
			EXPECT_LE(offset + size, 100u * 2048) << "a read past the disc's end";

		// Sectors read ahead come from the cache. (Block 0 itself may be read twice: the caller reads a
		// block that is not cached yet while its queued request is also served.)
		const auto reads_of = [&](u32 block) { return drive.ReadsAt(static_cast<u64>(block) * 2048); };
		const size_t before[] = {reads_of(16), reads_of(32), reads_of(96)};
		for (const u32 lsn : {21u, 40u, 99u})
			read_and_check(lsn);
		const size_t after[] = {reads_of(16), reads_of(32), reads_of(96)};
		EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(after)));
		EXPECT_EQ(Read(100, CDVD_MODE_2048, out.data()), 0) << "a sector past the end copies nothing";
	}

	TEST_F(DiscSourceTest, BlocksThatShareACacheEntryEvictEachOther)
	{
		// Blocks 0 and 0x10010 (0x10010 ^ 0x10 has no bits below 12) share entry 0; block 16 has its own.
		drive.layer0 = DvdReply(0, false, 0, 0x10010 + 15, 0);
		ASSERT_TRUE(OpenDisc());
		std::vector<u8> out(2048);
		const auto reads_of_block0 = [&] { return drive.ReadsAt(0); };
		ASSERT_EQ(DoCDVDreadSector(out.data(), 3, CDVD_MODE_2048), 0);
		const size_t first = reads_of_block0();
		ASSERT_EQ(DoCDVDreadSector(out.data(), 16, CDVD_MODE_2048), 0);
		ASSERT_EQ(DoCDVDreadSector(out.data(), 3, CDVD_MODE_2048), 0);
		EXPECT_EQ(reads_of_block0(), first) << "block 16 evicted block 0";
		ASSERT_EQ(DoCDVDreadSector(out.data(), 0x10010 + 2, CDVD_MODE_2048), 0);
		ASSERT_EQ(DoCDVDreadSector(out.data(), 3, CDVD_MODE_2048), 0);
		EXPECT_EQ(reads_of_block0(), first + 1) << "block 0x10010 did not evict block 0";
		std::vector<u8> expected(2048);
		PatternSector(3, expected.data(), expected.size());
		EXPECT_EQ(out, expected);
	}

	TEST_F(DiscSourceTest, AnUnreadableBlockFailsTheReadInsteadOfGivingStaleBytes)
	{
		// Past the read-ahead after block 0.
		drive.layer0 = DvdReply(0, false, 0, 999, 0);
		ASSERT_TRUE(OpenDisc());
		std::vector<u8> out(2352, 0);
		ASSERT_EQ(Read(10, CDVD_MODE_2048, out.data()), 0);

		drive.SetFailing({900});
		std::vector<u8> untouched(2352, 0xAB);
		out = untouched;
		EXPECT_EQ(Read(900, CDVD_MODE_2048, out.data()), -1);
		EXPECT_EQ(out, untouched);
		EXPECT_EQ(DoCDVDreadSector(out.data(), 901, CDVD_MODE_2048), -1);

		drive.SetFailing({});
		ASSERT_EQ(Read(900, CDVD_MODE_2048, out.data()), 0) << "the retry reads the block once it can be read";
		std::vector<u8> expected(2048);
		PatternSector(900, expected.data(), expected.size());
		EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
	}

	std::atomic<int> s_callbacks{0};
	std::vector<std::pair<s32, s32>> s_seen; // tray, disc type when the callback ran
	std::thread::id s_callback_thread;

	void RecordChange()
	{
		cdvdNewDiskCB();
		s_callbacks++;
		s_seen.push_back({DoCDVDgetTrayStatus(), CDVD->getDiskType()});
		s_callback_thread = std::this_thread::get_id();
		// Inside the callback a read is answered at once.
		u8 sector[2352];
		DoCDVDreadTrack(0, CDVD_MODE_2048);
		DoCDVDgetBuffer(sector);
	}

	TEST_F(DiscSourceTest, ARemovalAndReinsertionRunTwoCallbacksOnTheEmulationSide)
	{
		drive.layer0 = DvdReply(0, false, 0, 299, 0);
		ASSERT_TRUE(OpenDisc());
		CDVD->newDiskCB(RecordChange);
		s_callbacks = 0;
		s_seen.clear();

		drive.SetPresent(false);
		ASSERT_TRUE(WaitUntil([] { return cdvdRunPendingDiscChange(); }));
		EXPECT_EQ(s_callbacks.load(), 1);
		EXPECT_EQ(s_callback_thread, std::this_thread::get_id());
		EXPECT_EQ(DoCDVDdetectDiskType(), CDVD_TYPE_NODISC) << "no disc while the tray is open";

		drive.layer0 = DvdReply(1, false, 0, 499, 0);
		drive.layer1 = DvdReply(1, false, 0, 299, 0);
		drive.SetPresent(true);
		ASSERT_TRUE(WaitUntil([] { return cdvdRunPendingDiscChange(); }));
		std::this_thread::sleep_for(100ms);
		EXPECT_FALSE(cdvdRunPendingDiscChange()) << "more than one change was noted";
		ASSERT_EQ(s_seen.size(), 2u);
		EXPECT_EQ(s_seen[0], (std::pair<s32, s32>{1, 0}));
		EXPECT_EQ(s_seen[1], (std::pair<s32, s32>{0, CDVD_TYPE_DETCTDVDD}));
		EXPECT_FALSE(weAreInNewDiskCB.load());
		s32 dual = 0;
		u32 layer1 = 0;
		ASSERT_EQ(DoCDVDgetDualInfo(&dual, &layer1), 0);
		EXPECT_EQ(dual, 1);
		EXPECT_EQ(layer1, 500u);
	}

	TEST_F(DiscSourceTest, ReadsStayRightUnderLatencyFailuresAndDiscChanges)
	{
		drive.layer0 = DvdReply(0, false, 0, 2047, 0);
		drive.latency = 50us;
		cdvdSetKeepAliveInterval(2ms);
		ASSERT_TRUE(OpenDisc());
		CDVD->newDiskCB(RecordChange);

		std::atomic<bool> stop{false};
		std::thread changer(
			[&]
			{
				std::mt19937 rng(3);
				while (!stop.load())
				{
					std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 10));
					drive.SetFailing({static_cast<u32>(rng() % 2048), static_cast<u32>(rng() % 2048)});
					if (rng() % 4 == 0)
					{
						drive.SetPresent(false);
						std::this_thread::sleep_for(15ms);
						drive.SetPresent(true);
					}
				}
			});

		// Every read that succeeds gives its own sector: the buffer is filled with another mark first.
		std::mt19937 rng(5);
		std::vector<u8> out(2352), expected(2048);
		int good = 0;
		std::vector<u32> wrong;
		const auto until = std::chrono::steady_clock::now() + 1500ms;
		u32 lsn = 0;
		while (std::chrono::steady_clock::now() < until && wrong.empty())
		{
			lsn = rng() % 8 == 0 ? rng() % 2048 : (lsn + 1) % 2048;
			cdvdRunPendingDiscChange();
			std::fill(out.begin(), out.end(), static_cast<u8>(0xEE));
			if (Read(lsn, CDVD_MODE_2048, out.data()) != 0)
				continue;
			PatternSector(lsn, expected.data(), expected.size());
			if (!std::equal(expected.begin(), expected.end(), out.begin()))
				wrong.push_back(lsn);
			good++;
		}
		stop = true;
		changer.join();
		EXPECT_TRUE(wrong.empty()) << "lsn " << wrong.front() << " was answered with other bytes";
		EXPECT_GT(good, 0);
		cdvdSetKeepAliveInterval(30000ms);
	}

	class MultiTrackTest : public DiscSourceTest
	{
	protected:
		// A CD: a data track holding an ISO9660 image of the files, then `audio` audio tracks.
		void Insert(const std::map<std::string, std::vector<u8>>& files, int audio)
		{
			drive.media = FakeDrive::Media::Cd;
			drive.cd_tracks.clear();
			u32 next = 0;
			if (!files.empty())
			{
				wexlo_test::MakeIso(tmp / "data.iso", files);
				drive.image = quorel::testing::readFile(tmp / "data.iso");
				drive.cd_tracks.push_back({4, 0});
				next = static_cast<u32>(drive.image.size() / 2048);
			}
			for (int i = 0; i < audio; i++)
			{
				drive.cd_tracks.push_back({0, next});
				next += 300;
			}
			drive.cd_leadout = next;
		}
	};

	TEST_F(MultiTrackTest, AudioTracksMarkTheDiscType)
	{
		struct Row
		{
			const char* what;
			std::map<std::string, std::vector<u8>> files;
			int audio;
			s32 type;
		};
		const Row rows[] = {
			{"PS2 CD with audio", {{"SYSTEM.CNF", wexlo_test::Bytes("BOOT2 = cdrom0:\\SLUS_000.01;1\n")}}, 2, CDVD_TYPE_PS2CDDA},
			{"PlayStation CD with audio", {{"SYSTEM.CNF", wexlo_test::Bytes("BOOT = cdrom:\\SCUS_000.01;1\n")}}, 1,
				CDVD_TYPE_PSCDDA},
			{"data that is no game, with audio", {{"README.TXT", wexlo_test::Bytes("x")}}, 1, CDVD_TYPE_CDDA},
			{"audio only", {}, 3, CDVD_TYPE_CDDA},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			Insert(row.files, row.audio);
			ASSERT_TRUE(OpenDisc());
			EXPECT_EQ(DoCDVDdetectDiskType(), row.type);
			DoCDVDclose();
		}

		// The CD's table of contents in the drive's layout.
		Insert({{"SYSTEM.CNF", wexlo_test::Bytes("BOOT2 = cdrom0:\\A.ELF;1\n")}}, 1);
		ASSERT_TRUE(OpenDisc());
		u8 toc[1024];
		ASSERT_EQ(DoCDVDgetTOC(toc), 0);
		EXPECT_EQ(toc[2], 0xA0);
		EXPECT_EQ(toc[7], 0x01);
		EXPECT_EQ(toc[17], 0x02) << "last track";
		EXPECT_EQ(toc[30], CDVD_MODE1_TRACK);
		EXPECT_EQ(toc[40], CDVD_AUDIO_TRACK);
		EXPECT_EQ(toc[42], 0x02);
		cdvdSubQ subq;
		ASSERT_EQ(DoCDVDreadSubQ(drive.cd_tracks[1].second + 75, &subq), 0);
		EXPECT_EQ(subq.trackNum, 2) << "the track as a plain number, since the drive gives no sub-channel";
		EXPECT_EQ(subq.trackS, 0x01);
		EXPECT_EQ(subq.ctrl_adr, 0x11);

		// With the tray open there is no disc.
		DoCDVDresetDiskTypeCache();
		DoCDVDctrlTrayOpen();
		EXPECT_EQ(DoCDVDdetectDiskType(), CDVD_TYPE_NODISC);
	}

	TEST_F(DiscSourceTest, ADriveThatCannotBeFoundOrOpenedFailsToOpen)
	{
		quorel::testing::TempDir sys;
		SetOpticalDriveSysfsRoot(sys.path().string());
		drive.openable.clear();
		Error error;
		EXPECT_FALSE(OpenDisc(&error));
		EXPECT_EQ(error.GetDescription(), "Failed to get drive for /dev/sr0");
		EXPECT_FALSE(DoCDVDprecache(nullptr, &error));

		// The source stays current, closed: the drive's reads fail without a drive to read.
		u8 sector[2352];
		EXPECT_EQ(DoCDVDreadTrack(16, CDVD_MODE_2048), 0);
		EXPECT_EQ(DoCDVDgetBuffer(sector), -1);
		EXPECT_EQ(DoCDVDreadSector(sector, 16, CDVD_MODE_2048), -1);
		cdvdTD td;
		EXPECT_EQ(DoCDVDgetTD(0, &td), -1);
	}
} // namespace
