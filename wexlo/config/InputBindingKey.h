// The key of one bindable host input as the settings store it (the input manager reads and writes
// its text), with the enumerations that travel with it, and the labelling of a gamepad's face
// buttons: the records that the input manager, the overlay's input handling and the pads share.
#pragma once

#include "common/Types.h"

#include <cstddef>
#include <functional>

enum class InputSourceType : u32
{
	Keyboard = 0,
	Pointer = 1,
	SDL = 2,
	Count = 3,
};

enum class InputElementKind : u32
{
	Button = 0,
	Axis = 1,
	Hat = 2,
	Motor = 3, // code 0 the large motor, 1 the small one
	Haptic = 4,
};

// Which values of an axis a key takes: above 0 as they are, below 0 negated, or the whole travel.
enum class InputPolarity : u32
{
	Positive = 0,
	Negative = 1,
	Full = 2,
};

// One bindable host input as one 64-bit value, compared and hashed whole. Low word: the source
// (bits 0-3), the device's number within it (4-11), the element kind (12-14), the part of an axis
// (15-16), the invert flag (17), the outdated-text flag (18), bits 19-31 always 0; high word: the
// code (key code, button, axis, hat direction or motor number). All-zero is keyboard code 0, not "no
// key": absence is an empty optional.
struct InputBindingKey
{
	static constexpr u32 SOURCE_SHIFT = 0;
	static constexpr u64 SOURCE_MASK = u64{0xF} << SOURCE_SHIFT;
	static constexpr u32 DEVICE_SHIFT = 4;
	static constexpr u64 DEVICE_MASK = u64{0xFF} << DEVICE_SHIFT;
	static constexpr u32 ELEMENT_SHIFT = 12;
	static constexpr u64 ELEMENT_MASK = u64{0x7} << ELEMENT_SHIFT;
	static constexpr u32 POLARITY_SHIFT = 15;
	static constexpr u64 POLARITY_MASK = u64{0x3} << POLARITY_SHIFT;
	static constexpr u64 INVERTED_BIT = u64{1} << 17;
	static constexpr u64 LEGACY_TEXT_BIT = u64{1} << 18;
	static constexpr u32 CODE_SHIFT = 32;
	static constexpr u64 CODE_MASK = u64{0xFFFFFFFF} << CODE_SHIFT;
	// How a key looks at its input rather than which input it is.
	static constexpr u64 DIRECTION_MASK = POLARITY_MASK | INVERTED_BIT | LEGACY_TEXT_BIT;

	u64 bits = 0;

	constexpr InputSourceType source() const { return static_cast<InputSourceType>(Field(SOURCE_MASK, SOURCE_SHIFT)); }
	constexpr u32 device() const { return static_cast<u32>(Field(DEVICE_MASK, DEVICE_SHIFT)); }
	constexpr InputElementKind element() const { return static_cast<InputElementKind>(Field(ELEMENT_MASK, ELEMENT_SHIFT)); }
	constexpr InputPolarity polarity() const { return static_cast<InputPolarity>(Field(POLARITY_MASK, POLARITY_SHIFT)); }
	constexpr bool inverted() const { return (bits & INVERTED_BIT) != 0; }
	constexpr bool legacy_text() const { return (bits & LEGACY_TEXT_BIT) != 0; }
	constexpr u32 code() const { return static_cast<u32>(Field(CODE_MASK, CODE_SHIFT)); }

	// Each setter keeps only what fits its field (a device number modulo 256, a source in 4 bits).
	constexpr InputBindingKey& set_source(InputSourceType value)
	{
		return Set(SOURCE_MASK, SOURCE_SHIFT, static_cast<u64>(value));
	}
	constexpr InputBindingKey& set_device(u32 value) { return Set(DEVICE_MASK, DEVICE_SHIFT, value); }
	constexpr InputBindingKey& set_element(InputElementKind value)
	{
		return Set(ELEMENT_MASK, ELEMENT_SHIFT, static_cast<u64>(value));
	}
	constexpr InputBindingKey& set_polarity(InputPolarity value)
	{
		return Set(POLARITY_MASK, POLARITY_SHIFT, static_cast<u64>(value));
	}
	constexpr InputBindingKey& set_inverted(bool value) { return Set(INVERTED_BIT, 17, value ? 1 : 0); }
	constexpr InputBindingKey& set_legacy_text(bool value) { return Set(LEGACY_TEXT_BIT, 18, value ? 1 : 0); }
	constexpr InputBindingKey& set_code(u32 value) { return Set(CODE_MASK, CODE_SHIFT, value); }

	// The same input with no direction: every binding map is keyed by it.
	constexpr InputBindingKey MaskDirection() const { return InputBindingKey{bits & ~DIRECTION_MASK}; }

	friend constexpr bool operator==(const InputBindingKey& a, const InputBindingKey& b) { return a.bits == b.bits; }

private:
	constexpr u64 Field(u64 mask, u32 shift) const { return (bits & mask) >> shift; }
	constexpr InputBindingKey& Set(u64 mask, u32 shift, u64 value)
	{
		bits = (bits & ~mask) | ((value << shift) & mask);
		return *this;
	}
};
static_assert(sizeof(InputBindingKey) == 8);
static_assert(InputBindingKey::DIRECTION_MASK == 0x78000);
static_assert((InputBindingKey::SOURCE_MASK | InputBindingKey::DEVICE_MASK | InputBindingKey::ELEMENT_MASK |
				  InputBindingKey::DIRECTION_MASK | InputBindingKey::CODE_MASK) == 0xFFFFFFFF0007FFFFull);
static_assert(InputBindingKey{}.set_device(0x1FF).bits == 0xFF0);
static_assert(InputBindingKey{}.set_code(0xFFFFFFFF).code() == 0xFFFFFFFF);

struct InputBindingKeyHash
{
	size_t operator()(InputBindingKey key) const { return std::hash<u64>()(key.bits); }
};

// The labelling of a gamepad's face buttons. A source reports Unknown to Nintendo for a controller;
// the glyph-style preference uses Unknown for "follow the pad" and Generic for generic glyphs.
enum class InputLayout : u8
{
	Unknown = 0,
	Xbox = 1,
	Playstation = 2,
	Nintendo = 3,
	Generic = 4,
};
