// A GIF path's packet buffer: appending waits for the GS thread to consume what is outstanding before
// the buffer is reused.
#include "wexlo/mtgs/GifPath.h"

#include "common/AlignedMalloc.h"
#include "wexlo/mtgs/ZADA.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
	constexpr u32 kInitialBufferSize = 1024 * 1024;
} // namespace

Gif_Path::~Gif_Path()
{
	_aligned_free(buffer);
}

void Gif_Path::Reset()
{
	curSize = 0;
	curOffset = 0;
}

void Gif_Path::CopyGSPacketData(const u8* data, u32 size, bool)
{
	if (size == 0)
		return;
	if (static_cast<u64>(curSize) + size > buffLimit)
	{
		// Older packets may still be read by the GS thread: let it consume them before the buffer is
		// reused from its start.
		while (readAmount.load(std::memory_order_acquire) > 0 && ZADA::IsOpen())
			ZADA::WaitGS(false, false, false);
		curSize = 0;
		curOffset = 0;
		if (size > buffLimit)
		{
			const u32 new_size = std::max(size, std::max(buffLimit * 2, kInitialBufferSize));
			u8* grown = static_cast<u8*>(_aligned_malloc(new_size, 64));
			if (!grown)
				throw std::bad_alloc();
			_aligned_free(buffer);
			buffer = grown;
			buffLimit = new_size;
		}
	}
	std::memcpy(buffer + curSize, data, size);
	curSize += size;
}
