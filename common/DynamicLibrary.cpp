#include "DynamicLibrary.h"

#include "CocoaTools.h"
#include "Error.h"
#include "FileSystem.h"
#include "platform/leak_check_pause.h"
#include "Path.h"

#include <cstring>
#include <dlfcn.h>
#include <optional>

#include <fmt/format.h>

DynamicLibrary::DynamicLibrary() = default;

DynamicLibrary::~DynamicLibrary()
{
	Close();
}

std::string DynamicLibrary::GetVersionedFilename(const char* libname, int major, int minor)
{
	const char* prefix = (std::strncmp(libname, "lib", 3) == 0) ? "" : "lib";
	if (major >= 0 && minor >= 0)
		return fmt::format("{}{}.so.{}.{}", prefix, libname, major, minor);
	if (major >= 0)
		return fmt::format("{}{}.so.{}", prefix, libname, major);
	return fmt::format("{}{}.so", prefix, libname);
}

bool DynamicLibrary::Open(const char* filename, Error* error)
{
	const LeakCheckPause loading;
	m_handle = ::dlopen(filename, RTLD_NOW);
	if (m_handle)
		return true;

	// dlerror() forgets its text once read; keep the one of the attempt that failed last.
	const char* err = ::dlerror();
	std::string last_error = err ? err : "";

	if (!Path::IsAbsolute(filename))
	{
		if (const std::optional<std::string> bundle = CocoaTools::GetBundlePath())
		{
			const std::string path = fmt::format("{}/lib/{}", *bundle, filename);
			if (FileSystem::FileExists(path.c_str()))
			{
				m_handle = ::dlopen(path.c_str(), RTLD_NOW);
				if (m_handle)
				{
					Error::Clear(error);
					return true;
				}
				err = ::dlerror();
				last_error = err ? err : "";
			}
		}
	}

	Error::SetStringFmt(error, "Loading {} failed: {}", filename, last_error.empty() ? std::string("<UNKNOWN>") : last_error);
	return false;
}

void DynamicLibrary::Close()
{
	if (m_handle)
	{
		::dlclose(m_handle);
		m_handle = nullptr;
	}
}

void* DynamicLibrary::GetSymbolAddress(const char* name) const
{
	return m_handle ? ::dlsym(m_handle, name) : nullptr;
}
