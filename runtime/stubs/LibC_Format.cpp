// The guest C library's formatted output: one engine that reads a guest format string and takes its
// arguments from the registers and guest stack or from a guest argument list, formatting each
// conversion with the host's snprintf, and the printf family on top of it.
#include "runtime/stubs/ps2_libc.h"
#include "runtime/stubs/ps2_stubs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace ps2_libc {

// context_ must not be null, since the stack pointer is read here. stackBase is fixed at
// construction, so later changes to the guest's sp do not move the cursor. firstSlot_ is the
// number of fixed arguments in front of the variable ones.
Ps2VarArgCursor::Ps2VarArgCursor(std::uint8_t* rdram_, R5900Context* context_, PS2Runtime* runtime_,
                                 std::uint32_t firstSlot_)
    : rdram(rdram_), context(context_), runtime(runtime_), firstSlot(firstSlot_),
      stackBase(static_cast<std::uint32_t>(context_->gpr[29].low) + 16), nextSlot(firstSlot_)
{
}

std::uint32_t Ps2VarArgCursor::readWordAtSlot(std::uint32_t slot) const
{
    // Slots 0 to 7 are registers gpr[4] to gpr[11]; later slots are consecutive words on the guest
    // stack. Slot 9, for example, is read at stackBase + 4, which is sp + 20.
    if (slot < 8)
        return static_cast<std::uint32_t>(context->gpr[4 + slot].low);
    std::uint32_t word = 0;
    tryReadWordFromGuest(rdram, runtime, stackBase + 4 * (slot - 8), word);
    return word;
}

std::uint32_t Ps2VarArgCursor::next32() { return readWordAtSlot(nextSlot++); }

std::uint64_t Ps2VarArgCursor::next64()
{
    // A 64-bit value starts at an even slot, so an odd position skips one. From slot 3 the value
    // comes from slots 4 (low word) and 5 (high word), and the next argument is slot 6.
    nextSlot += nextSlot & 1u;
    const std::uint64_t low = readWordAtSlot(nextSlot);
    const std::uint64_t high = readWordAtSlot(nextSlot + 1);
    nextSlot += 2;
    return low | high << 32;
}

namespace {

// The arguments of a guest argument list: words in order, 64-bit values from a multiple of 8.
struct VaListSource {
    std::uint8_t* rdram;
    PS2Runtime* runtime;
    // Guest address of the next unread argument; both readers move it forward, so a list can be
    // walked only once per source.
    std::uint32_t at;

    std::uint32_t next32()
    {
        std::uint32_t word = 0;
        tryReadWordFromGuest(rdram, runtime, at, word);
        at += 4;
        return word;
    }
    std::uint64_t next64()
    {
        // Rounds up to a multiple of 8 before reading: from 0x1004 the value is taken at 0x1008
        // and the list goes on at 0x1010. An address already aligned stays put.
        at = (at + 7u) & ~7u;
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        tryReadWordFromGuest(rdram, runtime, at, low);
        tryReadWordFromGuest(rdram, runtime, at + 4, high);
        at += 8;
        return static_cast<std::uint64_t>(low) | static_cast<std::uint64_t>(high) << 32;
    }
};

// What the parser kept of one conversion. The width retains its sign, because a negative width
// taken from an argument means left justification.
struct Conversion {
    std::string flags;
    bool widthPresent = false;
    std::int32_t width = 0;
    bool precisionPresent = false;
    std::int32_t precision = -1;
    bool wide = false;       // ll or j: a 64-bit integer
    bool longDouble = false; // L
};

// A guest width or precision is held at this many columns, so that no format, however its numbers
// are chosen, makes the host build gigabytes of padding for one conversion.
constexpr std::int64_t kMaxFieldColumns = 65535;

// The host conversion specification rebuilt from what the engine kept.
std::string buildSpec(const Conversion& c, const char* length, char conversion)
{
    std::string spec = "%";
    // A negative width is passed on as a '-' flag and its magnitude, so -8 yields "%-8". The flag
    // is not added when the format already has one.
    if (c.widthPresent && c.width < 0 && c.flags.find('-') == std::string::npos)
        spec += '-';
    spec += c.flags;
    if (c.widthPresent) {
        // Negated in 64 bits, because the smallest 32-bit value has no positive counterpart in 32
        // bits.
        const std::int64_t width = c.width < 0 ? -static_cast<std::int64_t>(c.width) : c.width;
        spec += std::to_string(std::min(width, kMaxFieldColumns));
    }
    if (c.precisionPresent)
        spec += "." + std::to_string(std::min<std::int64_t>(std::max(c.precision, 0), kMaxFieldColumns));
    spec += length;
    spec += conversion;
    return spec;
}

// Formats one value with the host formatter: measured first, then written; a failure of the host
// formatter appends the plain rendering.
template <typename T>
void appendFormatted(std::string& out, const std::string& spec, T value, const std::string& plain)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // With a null buffer of size 0, snprintf only returns the length it needs. The type of T must
    // agree with the length modifier and letter in spec, since the compiler cannot check a
    // specification built at run time.
    const int length = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (length < 0) {
        out += plain;
        return;
    }
    // One extra byte for the NUL that snprintf writes; the append below leaves it out. Passing the
    // length explicitly also keeps a NUL character produced by %c.
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::snprintf(buffer.data(), buffer.size(), spec.c_str(), value);
#pragma GCC diagnostic pop
    out.append(buffer.data(), static_cast<std::size_t>(length));
}

// Fallback text for integers, and the source of the digits for %p. It knows nothing of flags,
// width or precision.
std::string plainNumber(std::uint64_t value, std::ios_base& (*base)(std::ios_base&), bool upper = false)
{
    std::ostringstream text;
    if (upper)
        text << std::uppercase;
    text << base << value;
    return text.str();
}

// Reads digits as a width or precision; a value beyond the largest 32-bit one stays at that value.
std::int32_t readDigits(const std::string& format, std::size_t& i)
{
    std::int64_t value = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        // The clamp at each digit keeps the 64-bit product far from overflow: "99999999999" stops
        // at 2147483647, yet all its digits are consumed. With no digit at all the result is 0, so
        // "%.f" has precision 0.
        value = std::min<std::int64_t>(value * 10 + (format[i] - '0'), std::numeric_limits<std::int32_t>::max());
        ++i;
    }
    return static_cast<std::int32_t>(value);
}

double asDouble(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The engine for both argument sources; Source needs only next32 and next64. Arguments are drawn
// strictly in format order, a '*' width first, then a '*' precision, then the value, so each
// conversion must consume exactly what it was given or all later ones shift.
template <typename Source>
std::string formatPs2StringCore(std::uint8_t* rdram, PS2Runtime* runtime, const std::string& format, Source& args)
{
    std::string out;
    out.reserve(format.size() + 32);
    const std::size_t n = format.size();
    for (std::size_t i = 0; i < n;) {
        if (format[i] != '%') {
            out += format[i++];
            continue;
        }
        // Remembers the '%' so that a conversion that cannot be handled can be copied out as
        // written.
        const std::size_t start = i++;
        if (i < n && format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Conversion c;
        // A leading '0' is taken here as a flag, so "%08d" gives the flag "0" and width 8, not
        // width 08.
        while (i < n && std::strchr(" #+-0", format[i]) != nullptr)
            c.flags += format[i++];
        if (i < n && format[i] == '*') {
            ++i;
            c.widthPresent = true;
            c.width = static_cast<std::int32_t>(args.next32());
        } else if (i < n && format[i] >= '0' && format[i] <= '9') {
            c.widthPresent = true;
            c.width = readDigits(format, i);
        }
        if (i < n && format[i] == '.') {
            ++i;
            c.precisionPresent = true;
            if (i < n && format[i] == '*') {
                ++i;
                c.precision = static_cast<std::int32_t>(args.next32());
                if (c.precision < 0)
                    c.precision = -1;
            } else {
                c.precision = readDigits(format, i);
            }
        }
        while (i < n && std::strchr("hljztL", format[i]) != nullptr) {
            // "ll" is tested as a pair before single letters, since one 'l' does not select a
            // 64-bit read. Letters that set no field are stepped over.
            if (format[i] == 'l' && i + 1 < n && format[i + 1] == 'l') {
                c.wide = true;
                i += 2;
                continue;
            }
            if (format[i] == 'j')
                c.wide = true;
            if (format[i] == 'L')
                c.longDouble = true;
            ++i;
        }
        // The format ended inside a conversion: its text is copied unchanged, so "50%" comes out
        // as "50%".
        if (i >= n) {
            out.append(format, start, std::string::npos);
            break;
        }
        const char conversion = format[i++];
        switch (conversion) {
        case 'd':
        case 'i': {
            // A 32-bit argument is sign-extended first, so 0xFFFFFFFF becomes -1 and one "ll"
            // specification serves both sizes.
            const auto value = c.wide ? static_cast<long long>(args.next64())
                                      : static_cast<long long>(static_cast<std::int32_t>(args.next32()));
            appendFormatted(out, buildSpec(c, "ll", conversion), value, std::to_string(value));
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            // Here a 32-bit argument is zero-extended, so 0xFFFFFFFF prints as 4294967295 with %u.
            const auto value = static_cast<unsigned long long>(c.wide ? args.next64() : args.next32());
            const std::string plain = conversion == 'o'   ? plainNumber(value, std::oct)
                                      : conversion == 'u' ? plainNumber(value, std::dec)
                                                          : plainNumber(value, std::hex, conversion == 'X');
            appendFormatted(out, buildSpec(c, "ll", conversion), value, plain);
            break;
        }
        case 'c': {
            // Only the low byte of the argument word is the character.
            const int value = static_cast<unsigned char>(args.next32());
            appendFormatted(out, buildSpec(c, "", 'c'), value, std::string(1, static_cast<char>(value)));
            break;
        }
        case 's': {
            const std::uint32_t address = args.next32();
            // A null string prints as "(null)", and the read from guest memory is bounded by 512.
            // Width and precision are applied afterwards by the host formatter.
            const std::string text =
                address == 0 ? std::string("(null)") : readPs2CStringBounded(rdram, runtime, address, 512);
            appendFormatted(out, buildSpec(c, "", 's'), text.c_str(), text);
            break;
        }
        case 'p': {
            // "0x" and lower-case hexadecimal for every value, 0 included, with at least as many
            // digits as the precision asks; a zero flag without a precision fills the width with
            // zeros after the "0x", as the host's pointer conversion does.
            std::string digits = plainNumber(args.next32(), std::hex);
            // Magnitude of a width or precision, held to the same limit as in buildSpec.
            const auto columns = [](std::int64_t n) {
                return static_cast<std::size_t>(std::min(n < 0 ? -n : n, kMaxFieldColumns));
            };
            if (c.precisionPresent && digits.size() < columns(c.precision))
                digits.insert(0, columns(c.precision) - digits.size(), '0');
            const bool left = c.flags.find('-') != std::string::npos || (c.widthPresent && c.width < 0);
            // The 2 stands for the "0x" prefix. "%010p" with 0x1234 has 4 digits, so 10 - 4 - 2 =
            // 4 zeros go in and the text is 0x00001234, ten columns wide.
            if (c.widthPresent && !left && !c.precisionPresent && c.flags.find('0') != std::string::npos
                && digits.size() + 2 < columns(c.width))
                digits.insert(0, columns(c.width) - digits.size() - 2, '0');
            const std::string text = "0x" + digits;
            // The finished text is padded as a string, so only '-' and the width are carried over.
            // A precision would cut the text short, and the zero flag has no defined meaning for
            // %s.
            Conversion justified;
            justified.flags = c.flags.find('-') != std::string::npos ? "-" : "";
            justified.widthPresent = c.widthPresent;
            justified.width = c.width;
            appendFormatted(out, buildSpec(justified, "", 's'), text.c_str(), text);
            break;
        }
        case 'a':
        case 'A':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': {
            // C promotes a float in a variable argument list to double, so these conversions read
            // 64 bits.
            const double value = asDouble(args.next64());
            // Large enough for any double: the longest "%f" text has a sign, 309 digits, a point
            // and 6 decimals, 317 characters in all.
            char plain[512];
            std::snprintf(plain, sizeof plain, "%f", value);
            if (c.longDouble)
                appendFormatted(out, buildSpec(c, "L", conversion), static_cast<long double>(value), plain);
            else
                appendFormatted(out, buildSpec(c, "", conversion), value, plain);
            break;
        }
        // The pointer is consumed so that later arguments stay in step, but nothing is written
        // through it.
        case 'n': args.next32(); break;
        // An unknown letter copies the whole conversion, from '%' through that letter. Arguments
        // already taken for '*' stay consumed.
        default: out.append(format, start, i - start); break;
        }
    }
    return out;
}

} // namespace

std::string formatPs2StringWithArgs(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime,
                                    const std::string& format, std::uint32_t firstSlot)
{
    Ps2VarArgCursor cursor(rdram, context, runtime, firstSlot);
    return formatPs2StringCore(rdram, runtime, format, cursor);
}

std::string formatPs2StringWithVaList(std::uint8_t* rdram, PS2Runtime* runtime, const std::string& format,
                                      std::uint32_t argumentList)
{
    // The source advances its own copy of the list address; the guest's argument list is not
    // updated.
    VaListSource source{rdram, runtime, argumentList};
    return formatPs2StringCore(rdram, runtime, format, source);
}

} // namespace ps2_libc

using namespace ps2_libc;

namespace {

std::string hex(std::uint32_t value)
{
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

// The newline is joined on first, so the line reaches the stream in a single insertion.
void line(const std::string& text) { std::cerr << text + "\n"; }

// formatArg is the argument index of the format, and the variable arguments begin right behind it:
// slot 1 for printf, slot 2 for printf_r.
void printfWith(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const char* routine, int formatArg)
{
    const std::uint32_t format = arg(ctx, formatArg);
    if (format == 0) {
        line(std::string(routine) + " error: Invalid format string address provided: 0x" + hex(format));
        setReturnSigned(ctx, -1);
        return;
    }
    const std::string text =
        formatPs2StringWithArgs(rdram, ctx, runtime, readPs2CStringBounded(rdram, runtime, format, 1024),
                                static_cast<std::uint32_t>(formatArg + 1));
    // The result is the formatted length, held at 2048: a text of 3000 characters reports 2048.
    setReturnSigned(ctx, static_cast<std::int64_t>(std::min<std::size_t>(text.size(), 2048)));
}

// Writes at most 255 characters and a NUL at a0 for sprintf and vsprintf.
void storeCut(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const char* routine, std::string text,
              bool traced)
{
    const std::uint32_t destination = arg(ctx, 0);
    // The text was formatted in full before this call, so a guest string argument that overlaps
    // the destination has already been read. The size + 1 below takes in the NUL that c_str()
    // supplies.
    if (text.size() > 255)
        text.resize(255);
    if (!writeGuestBytes(rdram, runtime, destination, text.c_str(), static_cast<std::uint32_t>(text.size() + 1))) {
        line(std::string(routine) + " error: Failed to write destination buffer at 0x" + hex(destination));
        setReturnSigned(ctx, -1);
        return;
    }
    if (traced)
        ps2TraceGuestRangeWrite(rdram, destination, static_cast<std::uint32_t>(text.size() + 1), routine, ctx);
    // Reports the length after the cut: 300 formatted characters store 255 and return 255.
    setReturnSigned(ctx, static_cast<std::int64_t>(text.size()));
}

} // namespace

namespace ps2_stubs {

void printf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    printfWith(rdram, ctx, runtime, "printf", 0);
}

void printf_r(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    printfWith(rdram, ctx, runtime, "printf_r", 1);
}

void sprintf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t format = arg(ctx, 1);
    if (format == 0) {
        line("sprintf error: Invalid format address provided. Dest: 0x" + hex(arg(ctx, 0)) + ", Format: 0x"
             + hex(format));
        setReturnSigned(ctx, -1);
        return;
    }
    // Destination and format fill slots 0 and 1, so the variable arguments start at slot 2.
    storeCut(rdram, ctx, runtime, "sprintf",
             formatPs2StringWithArgs(rdram, ctx, runtime, readPs2CStringBounded(rdram, runtime, format, 1024), 2),
             true);
}

void vsprintf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t format = arg(ctx, 1);
    if (format == 0) {
        line("vsprintf error: Invalid address provided. Dest: 0x" + hex(arg(ctx, 0)) + ", Format: 0x" + hex(format));
        setReturnSigned(ctx, -1);
        return;
    }
    storeCut(
        rdram, ctx, runtime, "vsprintf",
        formatPs2StringWithVaList(rdram, runtime, readPs2CStringBounded(rdram, runtime, format, 1024), arg(ctx, 2)),
        false);
}

void snprintf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t destination = arg(ctx, 0);
    const std::uint32_t size = arg(ctx, 1);
    const std::uint32_t format = arg(ctx, 2);
    if (format == 0) {
        line("snprintf error: Invalid address provided or size is zero. Dest: 0x" + hex(destination) + ", Format: 0x"
             + hex(format) + ", Size: " + std::to_string(size));
        setReturnSigned(ctx, -1);
        return;
    }
    std::string text =
        formatPs2StringWithArgs(rdram, ctx, runtime, readPs2CStringBounded(rdram, runtime, format, 1024), 3);
    // Taken before the cut, because snprintf reports the length the full text would have: "hello"
    // with size 4 stores "hel" and a NUL but returns 5.
    const auto full = static_cast<std::int64_t>(text.size());
    // Size 0 writes nothing and only measures. The test also keeps size - 1 from wrapping to
    // 0xFFFFFFFF.
    if (size > 0) {
        text.resize(std::min<std::size_t>(text.size(), size - 1));
        if (!writeGuestBytes(rdram, runtime, destination, text.c_str(), static_cast<std::uint32_t>(text.size() + 1))) {
            line("snprintf error: Failed to write destination buffer at 0x" + hex(destination));
            setReturnSigned(ctx, -1);
            return;
        }
        ps2TraceGuestRangeWrite(rdram, destination, static_cast<std::uint32_t>(text.size() + 1), "snprintf", ctx);
    }
    setReturnSigned(ctx, full);
}

} // namespace ps2_stubs
