// The library's failure carrier: operations that can fail take an Error* last and describe the
// failure there when it is not null. Nothing in the library throws for such failures.
#pragma once

#include "Types.h"

#include <string>
#include <string_view>

#include <fmt/core.h>

class Error
{
public:
	enum class Type : u32
	{
		None = 0,
		Errno = 1,
		String = 3,
	};

	Error();
	~Error();

	Type GetType() const { return m_type; }
	bool IsValid() const { return m_type != Type::None; }
	const std::string& GetDescription() const { return m_description; }

	// Empties the description; the kind stays as it was.
	static void Clear(Error* errptr);

	// "{prefix}errno {n}: {system text}".
	void SetErrno(std::string_view prefix, int errnum);
	static void SetErrno(Error* errptr, int errnum);
	static void SetErrno(Error* errptr, std::string_view prefix, int errnum);

	static void SetString(Error* errptr, std::string str);
	static void SetStringView(Error* errptr, std::string_view str);

	template <typename... T>
	static void SetStringFmt(Error* errptr, fmt::format_string<T...> fmt, T&&... args)
	{
		if (errptr)
			SetString(errptr, fmt::vformat(fmt, fmt::make_format_args(args...)));
	}

	static Error CreateErrno(int errnum);

	void AddPrefix(std::string_view prefix);
	static void AddPrefix(Error* errptr, std::string_view prefix);

private:
	Type m_type = Type::None;
	std::string m_description;
};
