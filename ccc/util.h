// The symbol-table reader's base: fixed-width integers, the error record and the result type that every
// fallible reader returns, error reporting through one process-wide callback, internal checks, and the
// string and path helpers the format readers share.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ccc
{
	using u8 = std::uint8_t;
	using u16 = std::uint16_t;
	using u32 = std::uint32_t;
	using u64 = std::uint64_t;
	using s8 = std::int8_t;
	using s16 = std::int16_t;
	using s32 = std::int32_t;
	using s64 = std::int64_t;

	struct Error
	{
		std::string message;
		const char* source_file = nullptr; // a string literal, not owned
		s32 source_line = 0;
	};

	enum ErrorLevel
	{
		ERROR_LEVEL_ERROR = 0,
		ERROR_LEVEL_WARNING = 1,
	};

	using CustomErrorCallback = void (*)(const Error& error, ErrorLevel level);

	// Builds an error from a printf-style format; messages longer than 4095 characters are cut.
	Error format_error(const char* source_file, int line, const char* format, ...)
#if defined(__GNUC__)
		__attribute__((format(printf, 3, 4)))
#endif
		;

	void report_error(const Error& error);
	void report_warning(const Error& error);

	// One callback for the whole process, set while the library initialises, before any reader runs.
	void set_custom_error_callback(CustomErrorCallback callback);

	// Reports a broken invariant of the library's own code (the condition's text as the message) and ends
	// the process. No input can reach it.
	[[noreturn]] void fail_internal_check(const char* source_file, int line, const char* condition);

#define CCC_CHECK(condition)                                                                                                     \
	do                                                                                                                           \
	{                                                                                                                            \
		if (!(condition))                                                                                                        \
			::ccc::fail_internal_check(__FILE__, __LINE__, #condition);                                                          \
	} while (0)

	template <typename Value>
	class Result
	{
		template <typename Other>
		friend class Result;

	public:
		Result(Value value)
			: m_value(std::move(value))
		{
		}

		Result(Error error)
			: m_error(std::make_unique<Error>(std::move(error)))
		{
		}

		// A failure of another result type passes up as a failure of this one.
		template <typename Other>
		requires(!std::is_same_v<Other, Value>) Result(Result<Other>&& rhs)
		{
			CCC_CHECK(rhs.m_error != nullptr);
			m_error = std::move(rhs.m_error);
		}

		Result(Result&&) = default;
		Result& operator=(Result&&) = default;
		Result(const Result&) = delete;
		Result& operator=(const Result&) = delete;

		bool success() const { return m_error == nullptr; }

		const Error& error() const
		{
			CCC_CHECK(m_error != nullptr);
			return *m_error;
		}

		Value& operator*()
		{
			CCC_CHECK(m_error == nullptr);
			return m_value;
		}

		const Value& operator*() const
		{
			CCC_CHECK(m_error == nullptr);
			return m_value;
		}

		Value* operator->()
		{
			CCC_CHECK(m_error == nullptr);
			return &m_value;
		}

		const Value* operator->() const
		{
			CCC_CHECK(m_error == nullptr);
			return &m_value;
		}

	private:
		Result() = default;

		Value m_value{};
		std::unique_ptr<Error> m_error;
	};

	template <>
	class Result<void>
	{
		template <typename Other>
		friend class Result;

	public:
		Result() = default;

		Result(Error error)
			: m_error(std::make_unique<Error>(std::move(error)))
		{
		}

		template <typename Other>
		requires(!std::is_void_v<Other>) Result(Result<Other>&& rhs)
		{
			CCC_CHECK(rhs.m_error != nullptr);
			m_error = std::move(rhs.m_error);
		}

		Result(Result&&) = default;
		Result& operator=(Result&&) = default;
		Result(const Result&) = delete;
		Result& operator=(const Result&) = delete;

		bool success() const { return m_error == nullptr; }

		const Error& error() const
		{
			CCC_CHECK(m_error != nullptr);
			return *m_error;
		}

	private:
		std::unique_ptr<Error> m_error;
	};

	// A guest address; 0xFFFFFFFF is no address. Addresses order as unsigned numbers.
	class Address
	{
	public:
		Address() = default;
		Address(u32 value)
			: m_value(value)
		{
		}

		bool valid() const { return m_value != 0xffffffff; }
		u32 value() const { return m_value; }
		friend auto operator<=>(const Address& lhs, const Address& rhs) = default;

	private:
		u32 m_value = 0xffffffff;
	};

	// A symbol's handle within its kind; 0xFFFFFFFF is the invalid handle. Handles order as unsigned numbers.
	template <typename SymbolType>
	class SymbolHandle
	{
	public:
		SymbolHandle() = default;
		explicit SymbolHandle(u32 value)
			: m_value(value)
		{
		}

		bool valid() const { return m_value != 0xffffffff; }
		u32 value() const { return m_value; }
		friend auto operator<=>(const SymbolHandle& lhs, const SymbolHandle& rhs) = default;

	private:
		u32 m_value = 0xffffffff;
	};

	class DataType;
	class Function;
	class GlobalVariable;
	class Label;
	class LocalVariable;
	class Module;
	class ParameterVariable;
	class Section;
	class SourceFile;
	class SymbolSource;

	using DataTypeHandle = SymbolHandle<DataType>;
	using FunctionHandle = SymbolHandle<Function>;
	using GlobalVariableHandle = SymbolHandle<GlobalVariable>;
	using LabelHandle = SymbolHandle<Label>;
	using LocalVariableHandle = SymbolHandle<LocalVariable>;
	using ModuleHandle = SymbolHandle<Module>;
	using ParameterVariableHandle = SymbolHandle<ParameterVariable>;
	using SectionHandle = SymbolHandle<Section>;
	using SourceFileHandle = SymbolHandle<SourceFile>;
	using SymbolSourceHandle = SymbolHandle<SymbolSource>;

	// The zero-terminated string at offset, without its terminator; nothing when the offset lies outside
	// the bytes or the string runs to their end.
	std::optional<std::string_view> get_string(std::span<const u8> bytes, u64 offset);

	// Joins a working folder and a path (an absolute path stands alone) and normalises the result, with
	// the separators the first separator of the base (or else of the path) uses.
	std::string merge_paths(const std::string& base, const std::string& path);

	// Collapses repeated separators, resolves "." and ".." parts, upper-cases a drive letter and writes
	// the result with one kind of separator.
	std::string normalise_path(const char* path, bool use_backslashes_as_path_separators);
} // namespace ccc
