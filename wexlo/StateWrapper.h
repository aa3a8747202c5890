// The state stream through which devices that keep their state in ordinary objects (the serial
// interfaces, multitaps, pads, USB) save and restore themselves: one routine calls the same Do
// sequence in both directions, and the wrapper's mode decides whether each value goes out or comes
// back. Failures are sticky: after the first, writes are skipped and reads yield zeros.
#pragma once

#include "common/Types.h"

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

class StateWrapper
{
public:
	enum class Mode : u32
	{
		Read = 0,
		Write = 1,
	};

	class IStream
	{
	public:
		virtual ~IStream() = default;
		virtual u32 Read(void* buf, u32 count) = 0;
		virtual u32 Write(const void* buf, u32 count) = 0;
		virtual u32 GetPosition() = 0;
		virtual bool SeekAbsolute(u32 pos) = 0;
		virtual bool SeekRelative(s32 count) = 0;
	};

	// A view of bytes the caller keeps: writes fail.
	class ReadOnlyMemoryStream final : public IStream
	{
	public:
		ReadOnlyMemoryStream(const void* buf, u32 size);
		u32 Read(void* buf, u32 count) override;
		u32 Write(const void* buf, u32 count) override;
		u32 GetPosition() override;
		bool SeekAbsolute(u32 pos) override;
		bool SeekRelative(s32 count) override;

	private:
		const u8* m_buf;
		u32 m_size;
		u32 m_pos = 0;
	};

	// A growable buffer: its size is what was written so far.
	class VectorMemoryStream final : public IStream
	{
	public:
		VectorMemoryStream();
		explicit VectorMemoryStream(u32 reserve);
		u32 Read(void* buf, u32 count) override;
		u32 Write(const void* buf, u32 count) override;
		u32 GetPosition() override;
		bool SeekAbsolute(u32 pos) override;
		bool SeekRelative(s32 count) override;

		const std::vector<u8>& GetBuffer() const { return m_buf; }

	private:
		void Expand(u32 new_size);

		std::vector<u8> m_buf;
		u32 m_pos = 0;
	};

	StateWrapper(IStream* stream, Mode mode, u32 version);
	StateWrapper(const StateWrapper&) = delete;
	StateWrapper& operator=(const StateWrapper&) = delete;

	IStream* GetStream() const { return m_stream; }
	bool HasError() const { return m_error; }
	bool IsReading() const { return m_mode == Mode::Read; }
	bool IsWriting() const { return m_mode == Mode::Write; }
	Mode GetMode() const { return m_mode; }
	u32 GetVersion() const { return m_version; }

	// Plain values and arrays of them: their bytes as laid out in memory.
	template <typename T>
	void Do(T* value)
	{
		static_assert(std::is_trivially_copyable_v<T>, "only plain values go through the byte path");
		DoBytes(value, sizeof(T));
	}

	void Do(bool* value);
	// A u32 length, then the bytes without a terminator; either way the string ends up cut at its
	// first NUL.
	void Do(std::string* value);

	void DoBytes(void* data, size_t size);

	// False on a mismatch (logged, the error left as it is) or with the error set.
	bool DoMarker(const char* marker);

private:
	IStream* m_stream;
	Mode m_mode;
	u32 m_version;
	bool m_error = false;
};
