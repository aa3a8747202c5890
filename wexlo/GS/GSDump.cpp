/*
 * Records a GS session as one byte stream: a header with the starting state, then tagged packets
 * in the order they arrive. The base class lays out the bytes and passes them to AppendRawData,
 * which each output kind implements; whatever the kind produces reaches the file through Write.
 * Start must open the file and write the header before any packet is added. The xz kind compresses
 * everything in its destructor and the zstd kind ends its frame there, so a compressed file is
 * complete only once the dump object is destroyed.
 */
#include "GSDump.h"

#include "GSState.h"
#include "common/AlignedMalloc.h"
#include "common/Console.h"
#include "common/FileSystem.h"

#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
	constexpr size_t kOneMiB = 1048576;

	// Errors go out at info level and stand out by their colour only. The arguments are passed on
	// as lvalues, which fmt::make_format_args expects.
	template <typename... T>
	void LogError(fmt::format_string<T...> fmt, T&&... args)
	{
		Log::WriteFmtArgs(LOGLEVEL_INFO, Color_StrongRed, fmt, fmt::make_format_args(args...));
	}

	class GSDumpUncompressed final : public GSDumpBase
	{
	public:
		explicit GSDumpUncompressed(std::string fn)
			: GSDumpBase(std::move(fn))
		{
		}

	protected:
		void AppendRawData(const void* data, size_t size) override
		{
			if (size != 0)
				Write(data, size);
		}
		void AppendRawData(u8 c) override { Write(&c, 1); }
	};

	// Collects the entire stream in memory for a derived class to process at the end, so memory
	// use grows with the length of the dump.
	class GsDumpBuffered : public GSDumpBase
	{
	public:
		explicit GsDumpBuffered(std::string fn)
			: GSDumpBase(std::move(fn))
		{
			m_buffer = static_cast<u8*>(_aligned_malloc(kOneMiB, 64));
			if (!m_buffer)
				throw std::bad_alloc();
			m_capacity = kOneMiB;
		}
		~GsDumpBuffered() override { _aligned_free(m_buffer); }

	protected:
		void AppendRawData(const void* data, size_t size) override
		{
			// Leaving early keeps a null pointer with size 0 away from memcpy.
			if (size == 0)
				return;
			if (m_capacity < m_size + size)
			{
				// Doubling keeps the number of copies low, and the maximum covers an append larger
				// than that. With 900 KiB held in 1 MiB, adding 300 KiB grows to 2 MiB, while
				// adding 5 MiB grows to exactly what is needed.
				const size_t new_capacity = std::max(m_size + size, m_capacity * 2);
				u8* grown = static_cast<u8*>(_aligned_malloc(new_capacity, 64));
				if (!grown)
					throw std::bad_alloc();
				// The old block is released only after the copy, so a failed allocation above
				// leaves the collected data intact.
				std::memcpy(grown, m_buffer, m_size);
				_aligned_free(m_buffer);
				m_buffer = grown;
				m_capacity = new_capacity;
			}
			std::memcpy(m_buffer + m_size, data, size);
			m_size += size;
		}
		void AppendRawData(u8 c) override { AppendRawData(&c, 1); }

		u8* m_buffer = nullptr;
		size_t m_capacity = 0;
		size_t m_size = 0;
	};

	class GSDumpXz final : public GsDumpBuffered
	{
	public:
		explicit GSDumpXz(std::string fn)
			: GsDumpBuffered(std::move(fn))
		{
		}
		// The work has to happen in this destructor: the base destructors that run next free
		// m_buffer and then close the file.
		~GSDumpXz() override { Compress(); }

	private:
		// One xz stream of the whole buffer, at the default preset with a CRC-64 check.
		void Compress()
		{
			lzma_stream strm = LZMA_STREAM_INIT;
			lzma_ret ret = lzma_easy_encoder(&strm, LZMA_PRESET_DEFAULT, LZMA_CHECK_CRC64);
			if (ret == LZMA_OK)
			{
				std::vector<u8> out(kOneMiB);
				strm.next_in = m_buffer;
				strm.avail_in = m_size;
				do
				{
					strm.next_out = out.data();
					strm.avail_out = out.size();
					// All input is present from the start, so LZMA_FINISH is right on the first
					// call. LZMA_OK means there is more output to fetch, and LZMA_STREAM_END ends
					// the loop.
					ret = lzma_code(&strm, LZMA_FINISH);
					const size_t produced = out.size() - strm.avail_out;
					if (produced != 0)
						Write(out.data(), produced);
				} while (ret == LZMA_OK);
				if (ret == LZMA_STREAM_END)
					ret = LZMA_OK;
			}
			if (ret != LZMA_OK)
				LogError("Xz_Encode() failed: {}", static_cast<int>(ret));
			lzma_end(&strm);
		}
	};

	// Gathers appends into batches of at least 1 MiB before compressing, which spares zstd a call
	// for each one-byte append.
	class GSDumpZst final : public GSDumpBase
	{
	public:
		explicit GSDumpZst(std::string fn)
			: GSDumpBase(std::move(fn))
		{
			m_strm = ZSTD_createCStream();
			ZSTD_CCtx_setParameter(m_strm, ZSTD_c_compressionLevel, 6);
			m_pending.reserve(kOneMiB);
			m_output.resize(kOneMiB);
		}
		~GSDumpZst() override
		{
			// This runs even with nothing pending, because ZSTD_e_end also writes the end of the
			// frame. It has to precede the base destructor, which closes the file.
			Compress(ZSTD_e_end);
			ZSTD_freeCStream(m_strm);
		}

	protected:
		void AppendRawData(const void* data, size_t size) override
		{
			const u8* p = static_cast<const u8*>(data);
			m_pending.insert(m_pending.end(), p, p + size);
			if (m_pending.size() >= kOneMiB)
				Compress(ZSTD_e_continue);
		}
		void AppendRawData(u8 c) override
		{
			m_pending.push_back(c);
			if (m_pending.size() >= kOneMiB)
				Compress(ZSTD_e_continue);
		}

	private:
		void Compress(ZSTD_EndDirective end_op)
		{
			if (end_op == ZSTD_e_continue && m_pending.empty())
				return;
			ZSTD_inBuffer in = {m_pending.data(), m_pending.size(), 0};
			for (;;)
			{
				ZSTD_outBuffer out = {m_output.data(), m_output.size(), 0};
				const size_t res = ZSTD_compressStream2(m_strm, &out, &in, end_op);
				if (ZSTD_isError(res))
				{
					LogError("GSDumpZstd: Error {}", ZSTD_getErrorName(res));
					return;
				}
				if (out.pos != 0)
					Write(m_output.data(), out.pos);
				// When ending, zstd returns 0 once everything is flushed. When continuing,
				// consuming the input is enough; output zstd still holds back comes with a later
				// call.
				if (end_op == ZSTD_e_end ? res == 0 : in.pos == in.size)
					break;
			}
			m_pending.clear();
		}

		ZSTD_CStream* m_strm = nullptr;
		std::vector<u8> m_pending;
		std::vector<u8> m_output;
	};

} // namespace

GSDumpBase::GSDumpBase(std::string filename)
	: m_filename(std::move(filename))
{
}

GSDumpBase::~GSDumpBase()
{
	if (m_fp)
		std::fclose(m_fp);
}

void GSDumpBase::Write(const void* data, size_t size)
{
	if (!m_fp || size == 0)
		return;
	if (std::fwrite(data, 1, size, m_fp) != size)
		LogError("GSDump: Error failed to write data");
}

// Writes the marker, the header size, nine words, the serial, the screenshot, the state and the
// registers. A 10-character serial and a 640 x 480 screenshot give a screenshot size of 1228800, a
// screenshot offset of 46 and a header size of 1228846. A null screenshot_pixels needs a zero
// width or height, as its size is counted either way.
void GSDumpBase::AddHeader(const std::string& serial, u32 crc, u32 screenshot_width, u32 screenshot_height,
	const u32* screenshot_pixels, const freezeData& fd, const GSPrivRegSet* regs)
{
	const u32 screenshot_size = screenshot_width * screenshot_height * 4;
	const u32 serial_size = static_cast<u32>(serial.size());
	const u32 magic = Magic;
	const u32 header_size = screenshot_size + serial_size + HeaderFieldsSize;
	// GSDumpFile::ReadFile picks the state size, serial offset, serial size and CRC from fixed
	// positions in this array, so the order is part of the format.
	const u32 fields[9] = {StateVersion, static_cast<u32>(fd.size), HeaderFieldsSize, serial_size, crc, screenshot_width,
		screenshot_height, HeaderFieldsSize + serial_size, screenshot_size};
	AppendRawData(&magic, 4);
	AppendRawData(&header_size, 4);
	AppendRawData(fields, sizeof(fields));
	if (!serial.empty())
		AppendRawData(serial.data(), serial.size());
	if (screenshot_pixels)
		AppendRawData(screenshot_pixels, screenshot_size);
	AppendRawData(fd.data, static_cast<size_t>(std::max(fd.size, 0)));
	// The reader takes exactly 8192 bytes here and in each register packet, so the size of
	// GSPrivRegSet is part of the format too.
	AppendRawData(regs, sizeof(*regs));
}

void GSDumpBase::Transfer(int index, const u8* mem, size_t size)
{
	if (size == 0)
		return;
	// The length field has 32 bits, so size must fit in them. Sixteen bytes of data make a packet
	// of 22 bytes.
	const u32 length = static_cast<u32>(size);
	AppendRawData(static_cast<u8>(Transfer_Packet));
	AppendRawData(static_cast<u8>(index));
	AppendRawData(&length, 4);
	AppendRawData(mem, size);
}

void GSDumpBase::ReadFIFO(u32 size)
{
	if (size == 0)
		return;
	AppendRawData(static_cast<u8>(ReadFIFO_Packet));
	AppendRawData(&size, 4);
}

bool GSDumpBase::VSync(int field, bool last, const GSPrivRegSet* regs)
{
	if (!m_fp)
		return true;
	AppendRawData(static_cast<u8>(Registers_Packet));
	AppendRawData(regs, sizeof(*regs));
	AppendRawData(static_cast<u8>(VSync_Packet));
	AppendRawData(static_cast<u8>(field));
	if (!last)
	{
		m_frames++;
		return false;
	}
	// A dump stops only after at least three calls with last set, and only on an odd count. If the
	// first such call sees m_frames at 10, extra runs 2, 1, 0, -1 and the call at 13 returns true;
	// starting at 11, the call at 13 does so as well.
	const u32 frames = m_frames++;
	const s32 extra = m_extra_frames--;
	return extra <= 0 && (frames & 1) != 0;
}

// The header is written here and not in the base constructor, where a virtual call would not reach
// the derived AppendRawData.
std::unique_ptr<GSDumpBase> GSDumpBase::Start(std::unique_ptr<GSDumpBase> dump, const std::string& serial, u32 crc,
	u32 screenshot_width, u32 screenshot_height, const u32* screenshot_pixels, const freezeData& fd, const GSPrivRegSet* regs)
{
	dump->m_fp = FileSystem::OpenCFile(dump->m_filename.c_str(), "wb");
	if (!dump->m_fp)
		LogError("GSDump: Error failed to open {}", dump->m_filename);
	dump->AddHeader(serial, crc, screenshot_width, screenshot_height, screenshot_pixels, fd, regs);
	return dump;
}

// The suffix added here matters: GSDumpFile::OpenGSDump chooses its decoder by the end of the file
// name.
std::unique_ptr<GSDumpBase> GSDumpBase::CreateUncompressedDump(const std::string& fn, const std::string& serial, u32 crc,
	u32 screenshot_width, u32 screenshot_height, const u32* screenshot_pixels, const freezeData& fd, const GSPrivRegSet* regs)
{
	return Start(std::make_unique<GSDumpUncompressed>(fn + ".gs"), serial, crc, screenshot_width, screenshot_height,
		screenshot_pixels, fd, regs);
}

std::unique_ptr<GSDumpBase> GSDumpBase::CreateXzDump(const std::string& fn, const std::string& serial, u32 crc,
	u32 screenshot_width, u32 screenshot_height, const u32* screenshot_pixels, const freezeData& fd, const GSPrivRegSet* regs)
{
	return Start(
		std::make_unique<GSDumpXz>(fn + ".gs.xz"), serial, crc, screenshot_width, screenshot_height, screenshot_pixels, fd, regs);
}

std::unique_ptr<GSDumpBase> GSDumpBase::CreateZstDump(const std::string& fn, const std::string& serial, u32 crc,
	u32 screenshot_width, u32 screenshot_height, const u32* screenshot_pixels, const freezeData& fd, const GSPrivRegSet* regs)
{
	return Start(std::make_unique<GSDumpZst>(fn + ".gs.zst"), serial, crc, screenshot_width, screenshot_height, screenshot_pixels,
		fd, regs);
}
