/*
 * Carries object state to or from a byte stream, with one call sequence serving both directions.
 * Every value ends up in DoBytes, which picks the stream's Read or Write by mode and records a
 * short transfer in m_error. Strings and markers are built on top of it as a length followed by
 * bytes. Nothing in the stream names a value, so loading must repeat the order and sizes used when
 * saving.
 */
#include "wexlo/StateWrapper.h"

#include "common/Console.h"

#include <algorithm>
#include <cstring>

StateWrapper::ReadOnlyMemoryStream::ReadOnlyMemoryStream(const void* buf, u32 size)
	: m_buf(static_cast<const u8*>(buf))
	, m_size(size)
{
}

u32 StateWrapper::ReadOnlyMemoryStream::Read(void* buf, u32 count)
{
	// The seeks keep m_pos at or below m_size, so this subtraction cannot wrap; a request past the
	// end yields just the bytes that are left.
	const u32 n = std::min(count, m_size - m_pos);
	if (n > 0)
	{
		std::memcpy(buf, m_buf + m_pos, n);
		m_pos += n;
	}
	return n;
}

u32 StateWrapper::ReadOnlyMemoryStream::Write(const void*, u32)
{
	return 0;
}

u32 StateWrapper::ReadOnlyMemoryStream::GetPosition()
{
	return m_pos;
}

bool StateWrapper::ReadOnlyMemoryStream::SeekAbsolute(u32 pos)
{
	if (pos > m_size)
		return false;
	m_pos = pos;
	return true;
}

bool StateWrapper::ReadOnlyMemoryStream::SeekRelative(s32 count)
{
	if (count < 0)
	{
		// Widening before negating matters for INT32_MIN, whose positive counterpart, 2147483648,
		// fits u32 but not s32.
		const u32 back = static_cast<u32>(-static_cast<s64>(count));
		if (back > m_pos)
			return false;
		m_pos -= back;
		return true;
	}
	if (static_cast<u64>(m_pos) + static_cast<u32>(count) > m_size)
		return false;
	m_pos += static_cast<u32>(count);
	return true;
}

StateWrapper::VectorMemoryStream::VectorMemoryStream() = default;

StateWrapper::VectorMemoryStream::VectorMemoryStream(u32 reserve)
{
	m_buf.reserve(reserve);
}

u32 StateWrapper::VectorMemoryStream::Read(void* buf, u32 count)
{
	const u32 size = static_cast<u32>(m_buf.size());
	const u32 n = std::min(count, size - m_pos);
	if (n > 0)
	{
		std::memcpy(buf, m_buf.data() + m_pos, n);
		m_pos += n;
	}
	return n;
}

u32 StateWrapper::VectorMemoryStream::Write(const void* buf, u32 count)
{
	if (count == 0)
		return 0;
	// After a seek back, a write overwrites in place, and the buffer grows only if the write runs
	// past its current end.
	Expand(m_pos + count);
	std::memcpy(m_buf.data() + m_pos, buf, count);
	m_pos += count;
	return count;
}

void StateWrapper::VectorMemoryStream::Expand(u32 new_size)
{
	if (m_buf.size() >= new_size)
		return;
	// Small writes come in long runs: grow by up to 4 KiB at a time rather than by one write's bytes.
	const size_t size = m_buf.size();
	m_buf.reserve(std::max<size_t>(m_buf.capacity(), size + std::min<size_t>(size, 4096)));
	m_buf.resize(new_size);
}

u32 StateWrapper::VectorMemoryStream::GetPosition()
{
	return m_pos;
}

bool StateWrapper::VectorMemoryStream::SeekAbsolute(u32 pos)
{
	if (pos > m_buf.size())
		return false;
	m_pos = pos;
	return true;
}

bool StateWrapper::VectorMemoryStream::SeekRelative(s32 count)
{
	if (count < 0)
	{
		const u32 back = static_cast<u32>(-static_cast<s64>(count));
		if (back > m_pos)
			return false;
		m_pos -= back;
		return true;
	}
	if (static_cast<u64>(m_pos) + static_cast<u32>(count) > m_buf.size())
		return false;
	m_pos += static_cast<u32>(count);
	return true;
}

StateWrapper::StateWrapper(IStream* stream, Mode mode, u32 version)
	: m_stream(stream)
	, m_mode(mode)
	, m_version(version)
{
}

void StateWrapper::DoBytes(void* data, size_t size)
{
	if (m_mode == Mode::Read)
	{
		if (!m_error && m_stream->Read(data, static_cast<u32>(size)) != size)
			m_error = true;
		// This also wipes the bytes a short read did deliver, so the caller sees a whole value or
		// zeros.
		if (m_error)
			std::memset(data, 0, size);
	}
	else if (!m_error && m_stream->Write(data, static_cast<u32>(size)) != size)
	{
		m_error = true;
	}
}

void StateWrapper::Do(bool* value)
{
	u8 byte = 0;
	if (m_mode == Mode::Write)
		std::memcpy(&byte, value, 1);
	// Going through a u8 lets any nonzero byte load as true, and a failed read as false.
	DoBytes(&byte, 1);
	if (m_mode == Mode::Read)
		*value = byte != 0;
}

void StateWrapper::Do(std::string* value)
{
	u32 length = static_cast<u32>(value->length());
	Do(&length);
	if (m_mode == Mode::Read)
	{
		// The length comes from the state: a corrupt one must not allocate what the stream does not
		// hold. Probe for it first with a seek there and back.
		if (!m_error && length > 0)
		{
			// With 4 bytes left, a length of 10 fails the seek and sets the error. The INT32_MAX
			// limit keeps both casts to s32 exact.
			if (length > static_cast<u32>(INT32_MAX) || !m_stream->SeekRelative(static_cast<s32>(length)))
				m_error = true;
			else
				m_stream->SeekRelative(-static_cast<s32>(length));
		}
		if (m_error)
		{
			value->clear();
			return;
		}
		value->assign(length, '\0');
	}
	if (length > 0)
		DoBytes(value->data(), length);
	// Saving "ab\0cd" writes length 5 and all five bytes, then shortens the caller's own string to
	// "ab".
	if (const std::string::size_type nul = value->find('\0'); nul != std::string::npos)
		value->resize(nul);
}

bool StateWrapper::DoMarker(const char* marker)
{
	std::string found(m_mode == Mode::Write ? marker : "");
	Do(&found);
	if (m_error)
		return false;
	if (m_mode == Mode::Write || found == marker)
		return true;
	// The found string has already been consumed, so the logged offset is the position just after
	// it.
	Console.WriteLn("Marker mismatch at offset %u: found '%s' expected '%s'", m_stream->GetPosition(), found.c_str(), marker);
	return false;
}
