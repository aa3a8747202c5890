// GS dumps: a file holding the GS state at the moment it was opened, the disc serial and CRC, a
// screenshot and the privileged registers, then every GIF transfer, FIFO read and field end the GS
// received. Written uncompressed, as xz (one stream when the dump ends) or as zstd (incrementally).
#pragma once

#include "bridge/jxo_wexlo_gs_bridge.h"
#include "common/Types.h"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct freezeData;

class GSDumpBase
{
public:
	// Packet types of the stream after the registers.
	enum PacketType : u8
	{
		Transfer_Packet = 0,
		VSync_Packet = 1,
		ReadFIFO_Packet = 2,
		Registers_Packet = 3,
	};
	static constexpr u32 Magic = 0xFFFFFFFFu;
	static constexpr u32 StateVersion = 9;
	static constexpr u32 HeaderFieldsSize = 36;

	virtual ~GSDumpBase();

	static std::unique_ptr<GSDumpBase> CreateUncompressedDump(const std::string& fn, const std::string& serial, u32 crc,
		u32 screenshot_width, u32 screenshot_height, const u32* screenshot_pixels, const freezeData& fd,
		const GSPrivRegSet* regs);
	static std::unique_ptr<GSDumpBase> CreateXzDump(const std::string& fn, const std::string& serial, u32 crc,
		u32 screenshot_width, u32 screenshot_height, const u32* screenshot_pixels, const freezeData& fd,
		const GSPrivRegSet* regs);
	static std::unique_ptr<GSDumpBase> CreateZstDump(const std::string& fn, const std::string& serial, u32 crc,
		u32 screenshot_width, u32 screenshot_height, const u32* screenshot_pixels, const freezeData& fd,
		const GSPrivRegSet* regs);

	// A type-0 packet with path byte `index`; nothing for size 0.
	void Transfer(int index, const u8* mem, size_t size);
	// A type-2 packet with the quadword count; nothing for size 0.
	void ReadFIFO(u32 size);
	// Writes the registers and the field end; true when the dump is complete.
	bool VSync(int field, bool last, const GSPrivRegSet* regs);

	const std::string& GetFileName() const { return m_filename; }

protected:
	GSDumpBase(std::string filename);

	void AddHeader(const std::string& serial, u32 crc, u32 screenshot_width, u32 screenshot_height, const u32* screenshot_pixels,
		const freezeData& fd, const GSPrivRegSet* regs);
	// Writes to the file, when one is open; a short write is logged and the dump carries on.
	void Write(const void* data, size_t size);

	virtual void AppendRawData(const void* data, size_t size) = 0;
	virtual void AppendRawData(u8 c) = 0;

	// Opens the file (a failure is logged and the dump carries on without one) and writes the header.
	static std::unique_ptr<GSDumpBase> Start(std::unique_ptr<GSDumpBase> dump, const std::string& serial, u32 crc,
		u32 screenshot_width, u32 screenshot_height, const u32* screenshot_pixels, const freezeData& fd,
		const GSPrivRegSet* regs);

	std::FILE* m_fp = nullptr;
	std::string m_filename;

private:
	u32 m_frames = 0;
	s32 m_extra_frames = 2;
};
