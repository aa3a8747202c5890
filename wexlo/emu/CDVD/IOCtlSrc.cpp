// The host optical drive on Linux: /dev/sr* nodes found through sysfs, the DVD physical format by
// DVD_READ_STRUCT, the full TOC by an SG_IO READ TOC (else the TOC header and entry requests), user data
// by pread and raw sectors by SG_IO READ CD (else CDROMREADRAW).
#include "wexlo/emu/CDVD/IOCtlSrc.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "wexlo/emu/CDVD/CDVDsources.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace
{
	constexpr u32 kUserSector = 2048;
	constexpr u32 kRawSector = 2352;
	// The drive's speeds in kilobytes a second; Linux takes them as multiples of a single-speed CD.
	constexpr int kCdSpeedKBs = 3600;
	constexpr int kDvdSpeedKBs = 5540;
	constexpr int kSingleSpeedKBs = 176;

	// Plain forwarding that leaves errno as the system call set it, since the callers build their
	// messages from it.
	class HostCalls final : public OpticalDeviceCalls
	{
	public:
		int Open(const char* path, int flags) override { return ::open(path, flags); }
		int Close(int fd) override { return ::close(fd); }
		ssize_t Pread(int fd, void* buffer, size_t size, off_t offset) override { return ::pread(fd, buffer, size, offset); }
		int Ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
	};

	HostCalls s_host_calls;
	OpticalDeviceCalls* s_calls = &s_host_calls;
	std::string s_sysfs_root = "/sys";

	// One SCSI command with a reply of `size` bytes.
	bool SendCommand(int fd, const u8* cdb, u8 cdb_size, u8* reply, u32 size)
	{
		// Must outlive the ioctl: the header below carries only its address.
		u8 sense[32] = {};
		sg_io_hdr_t hdr = {};
		hdr.interface_id = 'S';
		hdr.dxfer_direction = SG_DXFER_FROM_DEV;
		hdr.cmd_len = cdb_size;
		hdr.mx_sb_len = sizeof(sense);
		hdr.dxfer_len = size;
		hdr.dxferp = reply;
		hdr.cmdp = const_cast<u8*>(cdb);
		hdr.sbp = sense;
		// In milliseconds, so a drive that is still spinning up gets 20 seconds to answer.
		hdr.timeout = 20000;
		if (GetOpticalDeviceCalls().Ioctl(fd, SG_IO, &hdr) < 0)
			return false;
		// The ioctl returns 0 once the command was carried out at all, even if the drive refused
		// it; the refusal shows up only in the info bits.
		return (hdr.info & SG_INFO_OK_MASK) == SG_INFO_OK;
	}

	u32 ReadSysfsNumber(const std::string& path)
	{
		std::ifstream in(path);
		unsigned long long value = 0;
		// A missing file and one that doesn't start with a number both read as 0, which the drive
		// list takes as "not removable" or "no medium".
		if (!(in >> value))
			return 0;
		// Clamped rather than cut: a value of 0x100000000 cast straight to u32 would become 0 and
		// look like an empty drive.
		return value > 0 ? static_cast<u32>(std::min<unsigned long long>(value, 0xFFFFFFFFu)) : 0;
	}
} // namespace

OpticalDeviceCalls::~OpticalDeviceCalls() = default;

OpticalDeviceCalls& GetOpticalDeviceCalls()
{
	return *s_calls;
}

// The pointer is kept, not owned, so the object must live until another one or null is set. No
// lock guards it, so set it while no drive is in use.
void SetOpticalDeviceCalls(OpticalDeviceCalls* calls)
{
	s_calls = calls ? calls : &s_host_calls;
}

void SetOpticalDriveSysfsRoot(std::string root)
{
	s_sysfs_root = std::move(root);
}

IOCtlSrc::IOCtlSrc(std::string filename)
	: m_filename(std::move(filename))
{
}

IOCtlSrc::~IOCtlSrc()
{
	// Waits for the reads that hold the lock shared before the descriptor goes away.
	std::unique_lock lock(m_device_mutex);
	const int device = std::exchange(m_device, -1);
	if (device != -1)
	{
		// Needs the descriptor still open, so it comes before Close.
		SetSpindleSpeed(device, true);
		GetOpticalDeviceCalls().Close(device);
	}
}

bool IOCtlSrc::Reopen(Error* error)
{
	std::unique_lock lock(m_device_mutex);
	// Cleared before the open, so that a failed open leaves -1 behind and not the number of a
	// closed descriptor.
	const int old_device = std::exchange(m_device, -1);
	if (old_device != -1)
		GetOpticalDeviceCalls().Close(old_device);

	// O_NONBLOCK lets the node open with no disc in the drive, so that DiscReady can go on asking
	// for its status.
	const int device = GetOpticalDeviceCalls().Open(m_filename.c_str(), O_RDONLY | O_NONBLOCK);
	if (device == -1)
	{
		Error::SetErrno(error, errno);
		return false;
	}
	m_device = device;

	// The DVD query comes first and the CD one runs only if it fails. Whichever succeeds has
	// stored the media type by which SetSpindleSpeed picks its speed. If neither does, the device
	// stays open and the result is still true.
	if (ReadDVDInfo(device) || ReadCDInfo(device))
		SetSpindleSpeed(device, false);
	return true;
}

// The division rounds down: a DVD gets 5540 / 176 = 31 and a CD 3600 / 176 = 20. A failure is only
// logged, as reading works at whatever speed the drive keeps.
void IOCtlSrc::SetSpindleSpeed(int device, bool restore_defaults) const
{
	// 0 asks the drive for its highest speed.
	const int speed = restore_defaults ? 0 : (m_media_type >= 0 ? kDvdSpeedKBs : kCdSpeedKBs) / kSingleSpeedKBs;
	if (GetOpticalDeviceCalls().Ioctl(device, CDROM_SELECT_SPEED, reinterpret_cast<void*>(static_cast<intptr_t>(speed))) == -1)
		DevCon.Warning("CDVD: Failed to set spindle speed: %s", std::strerror(errno));
	else if (!restore_defaults)
		DevCon.WriteLn("CDVD: Spindle speed set to %d", speed);
}

// Works on plain values without touching a device. The outputs are written only after every check
// has passed, so a false result leaves them as they were.
bool ParseDVDLayers(
	const DvdPhysicalLayer& layer0, const DvdPhysicalLayer* layer1, s32* media_type, u32* sectors, u32* layer_break)
{
	// Counted wide, so that no descriptor can wrap the count round to a small disc.
	const auto span = [](u64 first, u64 last) { return last - first + 1; };
	u64 count;
	u64 brk = 0;
	s32 media;
	if (layer0.end_sector < layer0.start_sector)
		return false;
	// A single layer has no break, so `brk` stays 0.
	if (layer0.nlayers == 0)
	{
		media = 0;
		count = span(layer0.start_sector, layer0.end_sector);
	}
	else if (layer0.track_path)
	{
		// The second layer runs back from the complement of layer 0's last sector.
		const u32 layer1_start = 0xFFFFFF - (layer0.end_sector_l0 & 0xFFFFFF);
		// Both spans must run forwards, as the unsigned subtraction in `span` would otherwise wrap
		// to a huge count.
		if (layer0.end_sector_l0 < layer0.start_sector || layer0.end_sector < layer1_start)
			return false;
		media = 2;
		// The break is the last sector of layer 0, counted from the disc's first. With start
		// 0x30000, end_sector_l0 0x22FFFF and end_sector 0xFCFFFF, layer 1 starts at 0xDD0000,
		// each layer spans 0x200000 sectors, the break is 0x1FFFFF and the count 0x400000.
		brk = layer0.end_sector_l0 - layer0.start_sector;
		count = span(layer0.start_sector, layer0.end_sector_l0) + span(layer1_start, layer0.end_sector);
	}
	else
	{
		if (!layer1 || layer1->end_sector < layer1->start_sector)
			return false;
		media = 1;
		// On a parallel path end_sector belongs to layer 0 alone, and layer 1 brings its own start
		// and end.
		brk = layer0.end_sector - layer0.start_sector;
		count = span(layer0.start_sector, layer0.end_sector) + span(layer1->start_sector, layer1->end_sector);
	}
	// Two layers together can pass 32 bits even though each end fits in them.
	if (count > 0xFFFFFFFFu)
		return false;
	*media_type = media;
	*sectors = static_cast<u32>(count);
	*layer_break = static_cast<u32>(brk);
	return true;
}

bool IOCtlSrc::ReadDVDInfo()
{
	// Only the public overloads lock. Reopen calls the private ones while it holds the mutex
	// exclusively, and std::shared_mutex can't be taken twice by one thread.
	std::shared_lock lock(m_device_mutex);
	return ReadDVDInfo(m_device);
}

bool IOCtlSrc::ReadDVDInfo(int device)
{
	const auto read_layer = [device](u8 layer, DvdPhysicalLayer* out)
	{
		dvd_struct info = {};
		info.type = DVD_STRUCT_PHYSICAL;
		info.physical.layer_num = layer;
		// This is also how a CD is told apart: the request fails and Reopen turns to ReadCDInfo.
		if (GetOpticalDeviceCalls().Ioctl(device, DVD_READ_STRUCT, &info) == -1)
			return false;
		const dvd_layer& l = info.physical.layer[layer];
		out->nlayers = l.nlayers;
		out->track_path = l.track_path;
		out->start_sector = l.start_sector;
		out->end_sector = l.end_sector;
		out->end_sector_l0 = l.end_sector_l0;
		return true;
	};

	DvdPhysicalLayer layer0;
	if (!read_layer(0, &layer0))
		return false;
	DvdPhysicalLayer layer1;
	// Layer 1 is asked for only here, because the opposite path is worked out from layer 0's
	// descriptor alone.
	const bool parallel = layer0.nlayers != 0 && !layer0.track_path;
	if (parallel && !read_layer(1, &layer1))
		return false;
	s32 media_type;
	u32 sectors;
	u32 layer_break;
	if (!ParseDVDLayers(layer0, parallel ? &layer1 : nullptr, &media_type, &sectors, &layer_break))
		return false;
	// Stored only once everything was read and parsed, so a failed attempt leaves the earlier
	// values in place.
	m_media_type.store(media_type);
	m_sectors.store(sectors);
	m_layer_break.store(layer_break);
	return true;
}

// Tracks are appended in the order of the reply, and `sectors` keeps the caller's value if no 0xA2
// descriptor turns up.
bool ParseFullTOC(const u8* reply, size_t size, std::vector<toc_entry>* toc, u32* sectors)
{
	if (size < 4)
		return false;
	const size_t length = (static_cast<size_t>(reply[0]) << 8) | reply[1];
	// The length leaves out its own two bytes but counts the two that follow, before the 11-byte
	// descriptors: 46 gives (46 - 2) / 11 = 4.
	const size_t descriptors = length >= 2 ? (length - 2) / 11 : 0;
	// The reply's length is not bounded by the buffer, hence the second condition: 2048 bytes hold
	// at most 185 whole descriptors.
	for (size_t i = 0; i < descriptors && 4 + (i + 1) * 11 <= size; i++)
	{
		const u8* d = reply + 4 + i * 11;
		const u8 adr = d[1] >> 4;
		const u8 control = d[1] & 0x0F;
		const u8 point = d[3];
		// Sector 0 lies at 00:02:00, which is 150 frames in. A lead-out at 74:30:00 gives 333000 +
		// 2250 - 150 = 335100.
		const u32 lba = static_cast<u32>(d[8]) * 4500 + static_cast<u32>(d[9]) * 75 + d[10] - 150;
		if (point < 0xA0 && adr == 1)
			toc->push_back({lba, point, static_cast<u8>((control << 4) | 1)});
		else if (point == 0xA2)
			*sectors = lba;
	}
	return true;
}

// Reports only whether the command succeeded; ParseFullTOC takes the extent of the data from the
// reply itself.
bool IOCtlSrc::ReadFullTOC(int device, u8* buffer, size_t size) const
{
	// READ TOC/PMA/ATIP, format 2 (the full TOC), times as minute, second and frame.
	const u8 cdb[10] = {0x43, 0x02, 0x02, 0, 0, 0, 0, static_cast<u8>(size >> 8), static_cast<u8>(size), 0};
	return SendCommand(device, cdb, sizeof(cdb), buffer, static_cast<u32>(size));
}

bool IOCtlSrc::ReadTOCEntries(int device, std::vector<toc_entry>* toc, u32* sectors) const
{
	cdrom_tochdr header = {};
	if (GetOpticalDeviceCalls().Ioctl(device, CDROMREADTOCHDR, &header) == -1)
		return false;
	// An int counter, since a u8 could never pass a last track of 255 and the loop would not end.
	for (int track = header.cdth_trk0; track <= header.cdth_trk1; track++)
	{
		cdrom_tocentry entry = {};
		entry.cdte_track = static_cast<u8>(track);
		entry.cdte_format = CDROM_LBA;
		if (GetOpticalDeviceCalls().Ioctl(device, CDROMREADTOCENTRY, &entry) == -1)
			return false;
		toc->push_back(
			{static_cast<u32>(entry.cdte_addr.lba), static_cast<u8>(track), static_cast<u8>((entry.cdte_ctrl << 4) | 1)});
	}
	// Sectors count from 0, so the lead-out's address is also the number of sectors before it.
	cdrom_tocentry leadout = {};
	leadout.cdte_track = CDROM_LEADOUT;
	leadout.cdte_format = CDROM_LBA;
	if (GetOpticalDeviceCalls().Ioctl(device, CDROMREADTOCENTRY, &leadout) == -1)
		return false;
	*sectors = static_cast<u32>(leadout.cdte_addr.lba);
	return true;
}

bool IOCtlSrc::ReadCDInfo()
{
	std::shared_lock lock(m_device_mutex);
	return ReadCDInfo(m_device);
}

bool IOCtlSrc::ReadCDInfo(int device)
{
	// Built afresh, so that a reopened disc lists each track once.
	std::vector<toc_entry> toc;
	u32 sectors = m_sectors.load();
	u8 buffer[2048] = {};
	// The entry requests are used only when the command itself fails, so `toc` is still empty when
	// they start to append.
	const bool ok = ReadFullTOC(device, buffer, sizeof(buffer)) ? ParseFullTOC(buffer, sizeof(buffer), &toc, &sectors)
																: ReadTOCEntries(device, &toc, &sectors);
	if (!ok)
	{
		DevCon.Warning("CDVD: DKIOCCDREADTOC failed: %s\n", std::strerror(errno));
		return false;
	}
	{
		// The tracks are replaced before the count is stored, so a thread that sees the new count
		// finds the new tracks in ReadTOC.
		std::lock_guard lock(m_toc_mutex);
		m_toc = std::move(toc);
	}
	m_sectors.store(sectors);
	m_media_type.store(-1);
	return true;
}

std::vector<toc_entry> IOCtlSrc::ReadTOC() const
{
	// The copy is made while the lock is held, so callers can keep the list across a disc change.
	std::lock_guard lock(m_toc_mutex);
	return m_toc;
}

bool IOCtlSrc::ReadSectors2048(u32 sector, u32 count, u8* buffer) const
{
	// Size and offset are widened before multiplying: sector 3000000 starts at byte 6144000000,
	// beyond 32 bits.
	const size_t bytes = static_cast<size_t>(count) * kUserSector;
	std::shared_lock lock(m_device_mutex);
	const ssize_t got =
		GetOpticalDeviceCalls().Pread(m_device, buffer, bytes, static_cast<off_t>(static_cast<u64>(sector) * kUserSector));
	// A short read counts as a failure too, though the buffer may then be partly filled.
	if (got == static_cast<ssize_t>(bytes))
		return true;
	if (got == -1)
		DevCon.Warning("CDVD: read sectors %u-%u failed: %s", sector, sector + count - 1, std::strerror(errno));
	else
		DevCon.Warning("CDVD: read sectors %u-%u: %zd bytes read, %zd bytes expected", sector, sector + count - 1, got,
			static_cast<ssize_t>(bytes));
	return false;
}

bool IOCtlSrc::ReadRawSector(int device, u32 sector, u8* buffer) const
{
	// READ CD of one sector of any type: sync, header, subheader, user data and auxiliary data.
	const u8 cdb[12] = {0xBE, 0, static_cast<u8>(sector >> 24), static_cast<u8>(sector >> 16), static_cast<u8>(sector >> 8),
		static_cast<u8>(sector), 0, 0, 1, 0xF8, 0, 0};
	if (SendCommand(device, cdb, sizeof(cdb), buffer, kRawSector))
		return true;

	// The older request takes the address in the buffer it fills.
	u8 raw[CD_FRAMESIZE_RAW] = {};
	cdrom_msf msf = {};
	u8 minute, second, frame;
	lsn_to_msf(&minute, &second, &frame, sector + 150);
	msf.cdmsf_min0 = minute;
	msf.cdmsf_sec0 = second;
	msf.cdmsf_frame0 = frame;
	std::memcpy(raw, &msf, sizeof(msf));
	if (GetOpticalDeviceCalls().Ioctl(device, CDROMREADRAW, raw) == -1)
		return false;
	// Copied only on success, so the address placed in `raw` never reaches the caller as sector
	// data.
	std::memcpy(buffer, raw, kRawSector);
	return true;
}

bool IOCtlSrc::ReadSectors2352(u32 sector, u32 count, u8* buffer) const
{
	// Held for the whole run, so that all the sectors come from one descriptor. On failure the
	// sectors before the failing one are already in the buffer.
	std::shared_lock lock(m_device_mutex);
	const int device = m_device;
	for (u32 i = 0; i < count; i++)
	{
		if (!ReadRawSector(device, sector + i, buffer + static_cast<size_t>(i) * kRawSector))
		{
			DevCon.Warning("CDVD: DKIOCCDREAD sector %u failed: %s", sector + i, std::strerror(errno));
			return false;
		}
	}
	return true;
}

bool IOCtlSrc::ReadTrackSubQ(cdvdSubQ*) const
{
	return false;
}

bool IOCtlSrc::DiscReady()
{
	int status;
	{
		// Released at the end of this block, because Reopen below takes the same mutex exclusively
		// and would otherwise wait for this thread forever.
		std::shared_lock lock(m_device_mutex);
		const int device = m_device;
		if (device == -1)
			return false;
		// The drive tells whether a disc is in it (drivers that cannot tell answer "no information"); a
		// disc that left takes its sectors and tracks along, so that the next one is read afresh.
		status = GetOpticalDeviceCalls().Ioctl(
			device, CDROM_DRIVE_STATUS, reinterpret_cast<void*>(static_cast<intptr_t>(CDSL_CURRENT)));
	}
	// A failed request (-1) and "no information" both pass on to the check of the count; only a
	// definite answer other than "disc OK" drops the disc.
	if (status > CDS_NO_INFO && status != CDS_DISC_OK)
	{
		m_sectors.store(0);
		std::lock_guard lock(m_toc_mutex);
		m_toc.clear();
		return false;
	}
	// A known count means the disc was already read, so regular polling costs one status request
	// and no reopening.
	if (m_sectors.load() == 0)
		Reopen(nullptr);
	// The count decides and not Reopen's result, which is true for an open device whose disc could
	// not be read.
	return m_sectors.load() != 0;
}

std::vector<std::string> GetOpticalDriveList()
{
	std::vector<std::string> drives;
	const std::string block = s_sysfs_root + "/block";
	DIR* dir = opendir(block.c_str());
	if (!dir)
		return drives;
	while (const dirent* entry = readdir(dir))
	{
		const std::string name = entry->d_name;
		// Takes "sr0" but not "sda", and also skips the "." and ".." entries.
		if (name.size() < 3 || name.compare(0, 2, "sr") != 0)
			continue;
		const std::string base = block + "/" + name;
		// Removable, with a medium in it (a size of more than 0 blocks).
		if (ReadSysfsNumber(base + "/removable") != 1 || ReadSysfsNumber(base + "/size") == 0)
			continue;
		drives.push_back("/dev/" + name);
	}
	closedir(dir);
	// readdir gives no fixed order, and GetValidDrive takes the first entry. The sort is by text,
	// so "/dev/sr10" comes before "/dev/sr2".
	std::sort(drives.begin(), drives.end());
	return drives;
}

void GetValidDrive(std::string& drive)
{
	if (!drive.empty())
	{
		// Opened only as a test and closed at once. A configured drive without a disc passes,
		// whereas the list holds only drives with a medium.
		const int fd = GetOpticalDeviceCalls().Open(drive.c_str(), O_RDONLY | O_NONBLOCK);
		if (fd == -1)
			drive.clear();
		else
			GetOpticalDeviceCalls().Close(fd);
	}
	// Reached both by a name that was empty from the start and by one just cleared above.
	if (drive.empty())
	{
		const std::vector<std::string> drives = GetOpticalDriveList();
		if (!drives.empty())
			drive = drives.front();
	}
	if (!drive.empty())
		DevCon.WriteLn("CDVD: Opening drive '%s'...", drive.c_str());
}
