// A CD or DVD in an optical drive of the host: opens the drive's device node, works out the disc's
// kind, size and layer break or its table of contents, sets the spindle speed, and reads 2048-byte or
// raw 2352-byte sectors. The device calls go through OpticalDeviceCalls, which tests replace with a
// fake device; the drive list comes from the sysfs tree below a root that tests choose.
#pragma once

#include "common/Types.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/types.h>
#include <vector>

class Error;
struct cdvdSubQ;

struct toc_entry
{
	u32 lba;
	u8 track;
	// The track's CONTROL nibble in the high four bits and 1 (ADR) in the low four.
	u8 control;
};

// The host calls the drive makes; each answers as the system call does (-1 with errno on failure).
class OpticalDeviceCalls
{
public:
	virtual ~OpticalDeviceCalls();
	virtual int Open(const char* path, int flags) = 0;
	virtual int Close(int fd) = 0;
	virtual ssize_t Pread(int fd, void* buffer, size_t size, off_t offset) = 0;
	virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
};

// The calls every drive uses: the host's own until a test sets others (null restores the host's).
OpticalDeviceCalls& GetOpticalDeviceCalls();
void SetOpticalDeviceCalls(OpticalDeviceCalls* calls);
// The sysfs tree the drive list reads ("/sys" unless a test sets another).
void SetOpticalDriveSysfsRoot(std::string root);

class IOCtlSrc final
{
public:
	explicit IOCtlSrc(std::string filename);
	~IOCtlSrc();

	IOCtlSrc(const IOCtlSrc&) = delete;
	IOCtlSrc& operator=(const IOCtlSrc&) = delete;

	// (Re)opens the device and reads the disc's information; true when the device is open.
	bool Reopen(Error* error);
	bool DiscReady();

	bool ReadSectors2048(u32 sector, u32 count, u8* buffer) const;
	bool ReadSectors2352(u32 sector, u32 count, u8* buffer) const;

	u32 GetSectorCount() const { return m_sectors.load(); }
	// -1 CD; 0 single-layer DVD; 1 dual-layer DVD, parallel track path; 2 dual-layer, opposite path.
	s32 GetMediaType() const { return m_media_type.load(); }
	u32 GetLayerBreakAddress() const { return m_layer_break.load(); }
	std::vector<toc_entry> ReadTOC() const;
	// This source delivers no sub-channel Q data.
	bool ReadTrackSubQ(cdvdSubQ* subq) const;

	bool ReadDVDInfo();
	bool ReadCDInfo();

private:
	// These take the descriptor of a caller that holds m_device_mutex.
	void SetSpindleSpeed(int device, bool restore_defaults) const;
	bool ReadDVDInfo(int device);
	bool ReadCDInfo(int device);
	bool ReadFullTOC(int device, u8* buffer, size_t size) const;
	bool ReadTOCEntries(int device, std::vector<toc_entry>* toc, u32* sectors) const;
	bool ReadRawSector(int device, u32 sector, u8* buffer) const;

	std::string m_filename;
	// The read thread reopens a drive without a disc while the keep-alive thread and the emulation
	// read it: every call on the descriptor holds the mutex shared, and closing or replacing it holds
	// it exclusively, so no call runs on a closed descriptor (or on one whose number was handed out
	// again). What they read of the disc is atomic, the TOC under its own mutex.
	mutable std::shared_mutex m_device_mutex;
	int m_device = -1;
	std::atomic<s32> m_media_type{0};
	std::atomic<u32> m_sectors{0};
	std::atomic<u32> m_layer_break{0};
	mutable std::mutex m_toc_mutex;
	std::vector<toc_entry> m_toc;
};

// The device nodes of the host's optical drives that hold a disc.
std::vector<std::string> GetOpticalDriveList();
// Keeps a configured drive that opens, else takes the first listed one; empty when there is none.
void GetValidDrive(std::string& drive);

// The fields of a DVD's physical format descriptor that the drive uses, for one layer.
struct DvdPhysicalLayer
{
	// The number of layers less one.
	u8 nlayers = 0;
	// 1: opposite track path.
	u8 track_path = 0;
	u32 start_sector = 0;
	u32 end_sector = 0;
	u32 end_sector_l0 = 0;
};

// The parsers of the drive's replies, for the drive and its tests. The DVD layers give media type,
// sector count and layer break (layer 1 is needed for a parallel track path only); false for a
// descriptor that runs backwards. A full TOC (format 2, times as
// minute, second and frame) appends its tracks to `toc` and gives the lead-out's sector in `sectors`.
bool ParseDVDLayers(
	const DvdPhysicalLayer& layer0, const DvdPhysicalLayer* layer1, s32* media_type, u32* sectors, u32* layer_break);
bool ParseFullTOC(const u8* reply, size_t size, std::vector<toc_entry>* toc, u32* sectors);
