#include "SmallString.h"

#include "Assertions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

SmallStringBase::~SmallStringBase()
{
	if (m_on_heap)
		std::free(m_buffer);
}

void SmallStringBase::reserve(u32 new_reserve)
{
	if (m_buffer_size >= new_reserve + 1)
		return;

	// Heap buffers get one byte beyond the recorded size.
	if (m_on_heap)
	{
		char* new_buffer = static_cast<char*>(std::realloc(m_buffer, new_reserve + 1));
		if (!new_buffer)
			pxFailRel("Memory allocation failed.");
		m_buffer = new_buffer;
	}
	else
	{
		char* new_buffer = static_cast<char*>(std::malloc(new_reserve + 1));
		if (!new_buffer)
			pxFailRel("Memory allocation failed.");
		if (m_length > 0)
			std::memcpy(new_buffer, m_buffer, m_length);
		new_buffer[m_length] = '\0';
		m_buffer = new_buffer;
		m_on_heap = true;
	}
	m_buffer_size = new_reserve;
}

void SmallStringBase::make_room_for(u32 space)
{
	const u32 required = m_length + space + 1;
	if (m_buffer_size >= required)
		return;
	reserve(std::max(required, m_buffer_size * 2));
}

void SmallStringBase::clear()
{
	// A bare base that was never given a buffer has nothing to terminate.
	if (m_buffer)
		m_buffer[0] = '\0';
	m_length = 0;
}

void SmallStringBase::assign(std::string_view str)
{
	clear();
	append(str);
}

void SmallStringBase::assign(const char* str)
{
	clear();
	append(str);
}

void SmallStringBase::assign(const std::string& str)
{
	clear();
	append(str);
}

void SmallStringBase::assign(const SmallStringBase& copy)
{
	if (&copy == this)
		return;
	clear();
	append(copy);
}

SmallStringBase& SmallStringBase::operator=(std::string_view str)
{
	assign(str);
	return *this;
}

SmallStringBase& SmallStringBase::operator=(const SmallStringBase& copy)
{
	assign(copy);
	return *this;
}

void SmallStringBase::append(const char* str, u32 length)
{
	if (length == 0)
		return;
	make_room_for(length);
	std::memcpy(m_buffer + m_length, str, length);
	m_length += length;
	m_buffer[m_length] = '\0';
}

void SmallStringBase::append(char c)
{
	append(&c, 1);
}

void SmallStringBase::append(const char* str)
{
	append(str, static_cast<u32>(std::strlen(str)));
}

void SmallStringBase::append(const std::string& str)
{
	append(str.data(), static_cast<u32>(str.length()));
}

void SmallStringBase::append(std::string_view str)
{
	append(str.data(), static_cast<u32>(str.length()));
}

void SmallStringBase::append(const SmallStringBase& str)
{
	append(str.m_buffer, str.m_length);
}

void SmallStringBase::vsprintf(const char* format, va_list ap)
{
	clear();
	append_vsprintf(format, ap);
}

void SmallStringBase::append_vsprintf(const char* format, va_list ap)
{
	char stack_buffer[1024];
	va_list ap_copy;
	va_copy(ap_copy, ap);
	int written = std::vsnprintf(stack_buffer, sizeof(stack_buffer), format, ap_copy);
	va_end(ap_copy);

	if (written >= 0 && written < static_cast<int>(sizeof(stack_buffer)) - 1)
	{
		append(stack_buffer, static_cast<u32>(written));
		return;
	}

	// A formatter error is not cured by a bigger buffer, so errors get a few retries only; a result
	// that merely did not fit is always resolved, because its length is known and fixed.
	constexpr int kMaxErrorRetries = 4;
	int errors = 0;
	std::unique_ptr<char, decltype(&std::free)> heap_buffer(nullptr, &std::free);
	size_t buffer_size = 1024;
	for (;;)
	{
		buffer_size *= 2;
		heap_buffer.reset(static_cast<char*>(std::malloc(buffer_size)));
		if (!heap_buffer)
			pxFailRel("Memory allocation failed.");
		va_copy(ap_copy, ap);
		written = std::vsnprintf(heap_buffer.get(), buffer_size, format, ap_copy);
		va_end(ap_copy);
		if (written < 0)
		{
			if (++errors >= kMaxErrorRetries)
				return;
			continue;
		}
		if (static_cast<size_t>(written) < buffer_size - 1)
			break;
	}
	append(heap_buffer.get(), static_cast<u32>(written));
}

bool SmallStringBase::equals(const char* str) const
{
	if (m_length == 0)
		return str[0] == '\0';
	return std::strcmp(m_buffer, str) == 0;
}

bool SmallStringBase::equals(const SmallStringBase& str) const
{
	return m_length == str.m_length && (m_length == 0 || std::strcmp(m_buffer, str.m_buffer) == 0);
}

bool SmallStringBase::equals(std::string_view str) const
{
	return m_length == str.length() && (m_length == 0 || std::memcmp(m_buffer, str.data(), m_length) == 0);
}

bool SmallStringBase::equals(const std::string& str) const
{
	return equals(std::string_view(str));
}

u32 SmallStringBase::count(char ch) const
{
	u32 result = 0;
	for (u32 i = 0; i < m_length; i++)
		result += (m_buffer[i] == ch) ? 1 : 0;
	return result;
}

void SmallStringBase::update_size()
{
	m_length = m_buffer ? static_cast<u32>(std::strlen(m_buffer)) : 0;
}

std::string_view SmallStringBase::view() const
{
	return m_length == 0 ? std::string_view() : std::string_view(m_buffer, m_length);
}
