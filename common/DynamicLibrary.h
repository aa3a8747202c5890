// Loads an optional shared library at run time and finds its symbols.
#pragma once

#include <string>

class Error;

class DynamicLibrary
{
public:
	DynamicLibrary();
	~DynamicLibrary();
	DynamicLibrary(const DynamicLibrary&) = delete;
	DynamicLibrary& operator=(const DynamicLibrary&) = delete;

	// The platform's file name of a library; a negative number is left out with the ones after it.
	static std::string GetVersionedFilename(const char* libname, int major = -1, int minor = -1);

	bool IsOpen() const { return m_handle != nullptr; }

	// A bare name is looked up by the loader, then in the bundle's library folder.
	bool Open(const char* filename, Error* error);
	void Close();

	void* GetSymbolAddress(const char* name) const;

	template <typename T>
	bool GetSymbol(const char* name, T* ptr) const
	{
		*ptr = reinterpret_cast<T>(GetSymbolAddress(name));
		return *ptr != nullptr;
	}

private:
	void* m_handle = nullptr;
};
