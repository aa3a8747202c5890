// Growable, always NUL-terminated strings whose first buffer lives in the object that holds them,
// so short strings (setting values, log lines, names) never touch the heap.
#pragma once

#include "Types.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>

class SmallStringBase
{
public:
	SmallStringBase() = default;
	~SmallStringBase();

	SmallStringBase(const SmallStringBase&) = delete;

	const char* c_str() const { return m_buffer; }
	char* data() { return m_buffer; }
	const char* data() const { return m_buffer; }
	u32 length() const { return m_length; }
	bool empty() const { return m_length == 0; }
	u32 buffer_size() const { return m_buffer_size; }

	// Makes room for `new_reserve` characters.
	void reserve(u32 new_reserve);
	// Makes room for `space` characters after the current ones.
	void make_room_for(u32 space);

	void clear();

	void assign(std::string_view str);
	void assign(const char* str);
	void assign(const std::string& str);
	void assign(const SmallStringBase& copy);
	SmallStringBase& operator=(std::string_view str);
	SmallStringBase& operator=(const SmallStringBase& copy);

	void append(char c);
	void append(const char* str);
	void append(const char* str, u32 length);
	void append(const std::string& str);
	void append(std::string_view str);
	void append(const SmallStringBase& str);

	void vsprintf(const char* format, va_list ap);
	void append_vsprintf(const char* format, va_list ap);

	bool equals(const char* str) const;
	bool equals(const SmallStringBase& str) const;
	bool equals(std::string_view str) const;
	bool equals(const std::string& str) const;

	u32 count(char ch) const;

	// Takes the length from the terminator, after the buffer was written directly.
	void update_size();

	std::string_view view() const;

protected:
	// For a derived string that brings its own first buffer.
	SmallStringBase(char* buffer, u32 buffer_size)
		: m_buffer(buffer)
		, m_buffer_size(buffer_size)
	{
	}

	char* m_buffer = nullptr;
	u32 m_length = 0;
	u32 m_buffer_size = 0;
	bool m_on_heap = false;
};

// A string with room for N characters inline.
template <u32 N>
class SmallStackString : public SmallStringBase
{
public:
	SmallStackString()
		: SmallStringBase(m_stack_buffer, N + 1)
	{
		m_stack_buffer[0] = '\0';
	}
	explicit SmallStackString(std::string_view str)
		: SmallStackString()
	{
		assign(str);
	}
	SmallStackString(const SmallStackString& copy)
		: SmallStackString()
	{
		assign(copy);
	}

	SmallStackString& operator=(std::string_view str)
	{
		assign(str);
		return *this;
	}
	SmallStackString& operator=(const SmallStringBase& copy)
	{
		assign(copy);
		return *this;
	}
	SmallStackString& operator=(const SmallStackString& copy)
	{
		assign(copy);
		return *this;
	}

private:
	char m_stack_buffer[N + 1];
};
