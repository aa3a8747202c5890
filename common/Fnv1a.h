// FNV-1a, the one hash that digests, cache keys and diagnostics use throughout the tree: each value
// folded in by exclusive or, then multiplied by the prime. Header only, so that every library, the
// game process's included, takes it from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Fnv1a
{

	inline constexpr std::uint64_t kOffset64 = 0xCBF29CE484222325ull;
	inline constexpr std::uint64_t kPrime64 = 0x100000001B3ull;
	inline constexpr std::uint32_t kOffset32 = 0x811C9DC5u;
	inline constexpr std::uint32_t kPrime32 = 0x01000193u;

	// One value folded into the hash: a byte for the standard hash, or a whole word where a digest
	// folds words.
	constexpr std::uint64_t Step64(std::uint64_t hash, std::uint64_t value)
	{
		return (hash ^ value) * kPrime64;
	}
	constexpr std::uint32_t Step32(std::uint32_t hash, std::uint32_t value)
	{
		return (hash ^ value) * kPrime32;
	}

	// The bytes folded in one by one, from `hash` (the standard offset basis, or a digest's own).
	inline std::uint64_t Hash64(const void* data, std::size_t size, std::uint64_t hash = kOffset64)
	{
		const auto* bytes = static_cast<const std::uint8_t*>(data);
		for (std::size_t i = 0; i < size; ++i)
			hash = Step64(hash, bytes[i]);
		return hash;
	}

	inline std::uint64_t Hash64(std::string_view text, std::uint64_t hash = kOffset64)
	{
		return Hash64(text.data(), text.size(), hash);
	}

	constexpr std::uint32_t Hash32(std::string_view text, std::uint32_t hash = kOffset32)
	{
		for (const char c : text)
			hash = Step32(hash, static_cast<std::uint8_t>(c));
		return hash;
	}

} // namespace Fnv1a
