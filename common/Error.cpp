#include "Error.h"

#include <cstring>

#include <fmt/format.h>

Error::Error() = default;

Error::~Error() = default;

void Error::Clear(Error* errptr)
{
	if (errptr)
		errptr->m_description.clear();
}

void Error::SetErrno(std::string_view prefix, int errnum)
{
	m_type = Type::Errno;
	const char* text = std::strerror(errnum);
	if (text)
		m_description = fmt::format("{}errno {}: {}", prefix, errnum, text);
	else
		m_description = fmt::format("{}errno {}: <Could not get error message>", prefix, errnum);
}

void Error::SetErrno(Error* errptr, int errnum)
{
	if (errptr)
		errptr->SetErrno(std::string_view(), errnum);
}

void Error::SetErrno(Error* errptr, std::string_view prefix, int errnum)
{
	if (errptr)
		errptr->SetErrno(prefix, errnum);
}

void Error::SetString(Error* errptr, std::string str)
{
	if (!errptr)
		return;
	errptr->m_type = Type::String;
	errptr->m_description = std::move(str);
}

void Error::SetStringView(Error* errptr, std::string_view str)
{
	if (!errptr)
		return;
	errptr->m_type = Type::String;
	errptr->m_description.assign(str);
}

Error Error::CreateErrno(int errnum)
{
	Error error;
	error.SetErrno(std::string_view(), errnum);
	return error;
}

void Error::AddPrefix(std::string_view prefix)
{
	m_description.insert(0, prefix);
}

void Error::AddPrefix(Error* errptr, std::string_view prefix)
{
	if (errptr)
		errptr->AddPrefix(prefix);
}
