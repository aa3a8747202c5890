// Reading a GS dump back: the file is opened, its decoder chosen by the name's extension (raw, xz or
// zstd), and its header, serial, CRC, GS state, registers and packet stream read into memory.
#pragma once

#include "common/FileSystem.h"
#include "common/Types.h"

#include <memory>
#include <new>
#include <utility>
#include <string>
#include <vector>

class Error;

// Leaves new elements uninitialised: the packet buffer grows in steps of megabytes that the read
// fills at once.
template <typename T>
struct DefaultInitAllocator : std::allocator<T>
{
	template <typename U>
	struct rebind
	{
		using other = DefaultInitAllocator<U>;
	};
	using std::allocator<T>::allocator;
	template <typename U>
	void construct(U* p) noexcept
	{
		::new (static_cast<void*>(p)) U;
	}
	template <typename U, typename... Args>
	void construct(U* p, Args&&... args)
	{
		::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
	}
};

class GSDumpFile
{
public:
	struct GSData
	{
		u8 id;          // 0 transfer, 1 field end, 2 FIFO read, 3 registers
		const u8* data; // null when length is 0
		u64 length;
		u8 path; // a transfer's path byte; 4 for the other types
	};

	virtual ~GSDumpFile();

	// Null on failure, with the error filled by the failing step.
	static std::unique_ptr<GSDumpFile> OpenGSDump(const char* filename, Error* error = nullptr);

	// Reads the whole dump; on failure the object is partly filled and to be discarded.
	bool ReadFile(Error* error);

	const std::string& GetSerial() const { return m_serial; }
	u32 GetCRC() const { return m_crc; }
	const std::vector<u8>& GetRegsData() const { return m_regs_data; }
	const std::vector<u8>& GetStateData() const { return m_state_data; }
	const std::vector<GSData>& GetPackets() const { return m_dump_packets; }

protected:
	GSDumpFile() = default;

	virtual bool Open(FileSystem::ManagedCFilePtr fp, Error* error) = 0;
	virtual bool IsEof() = 0;
	// Bytes delivered; fewer than asked only at the end of the data or after a failure.
	virtual size_t Read(void* buf, size_t size) = 0;

	FileSystem::ManagedCFilePtr m_fp;

private:
	// Reads `size` bytes into `out`, growing it as the bytes arrive, so that a size the file cannot
	// hold costs no more memory than the file's own bytes.
	bool ReadSized(std::vector<u8>& out, u64 size);

	std::string m_serial;
	u32 m_crc = 0;
	std::vector<u8> m_regs_data;
	std::vector<u8> m_state_data;
	std::vector<u8, DefaultInitAllocator<u8>> m_packet_data;
	std::vector<GSData> m_dump_packets;
};
