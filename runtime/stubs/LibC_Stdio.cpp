// The guest C library's streams on host files: the guest holds small handles from 1 on, a table maps
// them to host streams. Paths and modes are the guest's own strings, relative paths against the
// process's working directory.
#include "runtime/stubs/ps2_libc.h"
#include "runtime/stubs/ps2_stubs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>

using namespace ps2_libc;

namespace {

// Links the guest's handles to open host streams. fopen adds an entry and fclose removes it; the
// other routines look the stream up through get_file_ptr. An entry owns its stream, which must be
// closed when the entry goes, and entries and nextHandle are touched only with mutex held.
struct HostFileTable {
    std::mutex mutex;
    std::unordered_map<std::uint32_t, std::FILE*> entries;
    std::uint32_t nextHandle = 1;
};

// Built on first use and shared by all stream routines.
HostFileTable& fileTable()
{
    static HostFileTable table;
    return table;
}

// Gives null for handle 0 and for handles not in the table, so callers need just one test. It
// takes the table's mutex itself and must not be called with that mutex held, as std::mutex is not
// recursive.
std::FILE* get_file_ptr(std::uint32_t handle)
{
    if (handle == 0)
        return nullptr;
    HostFileTable& table = fileTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.entries.find(handle);
    return it == table.entries.end() ? nullptr : it->second;
}

std::string hex(std::uint32_t value)
{
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

const char* flag(bool value) { return value ? "1" : "0"; }

// Text and newline go out in one insertion.
void line(const std::string& text) { std::cerr << text + "\n"; }

// fread and fwrite: the elements of `size` bytes that fit between the buffer and the end of its host
// buffer are moved; a range reaching past that end is cut to the whole elements before it.
void transfer(std::uint8_t* rdram, R5900Context* ctx, const char* routine, bool reading)
{
    const std::uint32_t buffer = arg(ctx, 0);
    const std::uint32_t size = arg(ctx, 1);
    const std::uint32_t count = arg(ctx, 2);
    const std::uint32_t handle = arg(ctx, 3);
    std::uint8_t* host = getMemPtr(rdram, buffer);
    std::FILE* file = get_file_ptr(handle);
    // The test for size 0 also protects the division by size below.
    if (!host || !file || size == 0 || count == 0) {
        line(std::string(routine) + " error: Invalid arguments. Ptr: 0x" + hex(buffer)
             + " (host ptr valid: " + flag(host) + "), Handle: 0x" + hex(handle) + " (file valid: " + flag(file)
             + "), Size: " + std::to_string(size) + ", Count: " + std::to_string(count));
        setReturnSigned(ctx, 0);
        return;
    }
    // With 100 bytes left in the buffer, a size of 16 and a count of 10, 100 / 16 leaves 6 whole
    // elements to move. An element larger than the room gives 0, and the stream is not touched.
    const std::size_t fitting = std::min<std::size_t>(count, guestRoom(rdram, buffer) / size);
    const std::size_t moved = fitting == 0 ? 0
                              : reading    ? std::fread(host, size, fitting, file)
                                           : std::fwrite(host, size, fitting, file);
    // Counts elements, not bytes, and can be below fitting at the end of the file or on an error.
    setReturn32(ctx, static_cast<std::uint32_t>(moved));
}

// Builds the whole text first, then writes it. fprintf takes its values from the guest's arguments
// after handle and format, hence index 2; vfprintf takes them from the list that argument 2 names.
void formatTo(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const char* routine, bool vaList)
{
    const std::uint32_t handle = arg(ctx, 0);
    const std::uint32_t format = arg(ctx, 1);
    std::FILE* file = get_file_ptr(handle);
    const std::string formatText = readPs2CStringBounded(rdram, runtime, format, 1024);
    if (!file || format == 0) {
        line(std::string(routine) + " error: Invalid file handle or format address. Handle: 0x" + hex(handle)
             + " (file valid: " + flag(file) + "), Format: 0x" + hex(format));
        setReturnSigned(ctx, -1);
        return;
    }
    const std::string text = vaList ? formatPs2StringWithVaList(rdram, runtime, formatText, arg(ctx, 2))
                                    : formatPs2StringWithArgs(rdram, ctx, runtime, formatText, 2);
    // The finished text goes through "%s", so a percent sign that the formatting produced is not
    // read as a new conversion. The result is the host's byte count, or negative on failure.
    setReturnSigned(ctx, std::fprintf(file, "%s", text.c_str()));
}

} // namespace

namespace ps2_stubs {

void fopen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    bool pathOk = false;
    bool modeOk = false;
    // The flags are needed because an empty string alone does not show whether the address was
    // bad.
    const std::string path = guestStringToRegionEnd(rdram, arg(ctx, 0), &pathOk);
    const std::string mode = guestStringToRegionEnd(rdram, arg(ctx, 1), &modeOk);
    if (!pathOk || !modeOk) {
        line("fopen error: Invalid address provided for path or mode. Path: 0x" + hex(arg(ctx, 0))
             + " (host ptr valid: " + flag(pathOk) + "), Mode: 0x" + hex(arg(ctx, 1))
             + " (host ptr valid: " + flag(modeOk) + ")");
        setReturnSigned(ctx, 0);
        return;
    }
    std::FILE* file = std::fopen(path.c_str(), mode.c_str());
    if (!file) {
        // Saved at once, since building and printing the message may change errno.
        const int error = errno;
        line("ps2_stub fopen error: Failed to open '" + path + "' with mode '" + mode
             + "'. Error: " + std::strerror(error));
        setReturnSigned(ctx, 0);
        return;
    }
    HostFileTable& table = fileTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    std::uint32_t handle = 0;
    // Skips 0, which means failure to the guest, and handles still open. After 0xFFFFFFFF the
    // search goes on at 1; if 1 is still in use, it tries 2.
    do {
        handle = table.nextHandle == 0 ? 1 : table.nextHandle;
        table.nextHandle = handle == 0xFFFFFFFFu ? 1 : handle + 1;
    } while (table.entries.count(handle) != 0);
    table.entries.emplace(handle, file);
    setReturn32(ctx, handle);
}

void fclose(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t handle = arg(ctx, 0);
    if (handle == 0) {
        // Closing handle 0 counts as success and closes nothing.
        setReturnSigned(ctx, 0);
        return;
    }
    HostFileTable& table = fileTable();
    // Held until the entry is erased, so no lookup can return the stream while it is being closed.
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.entries.find(handle);
    if (it == table.entries.end()) {
        line("ps2_stub fclose error: Invalid file handle 0x" + hex(handle));
        setReturnSigned(ctx, -1);
        return;
    }
    const int result = std::fclose(it->second);
    // The entry goes even if std::fclose reports an error, because the stream may not be used
    // after that call.
    table.entries.erase(it);
    setReturnSigned(ctx, result);
}

void fread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { transfer(rdram, ctx, "fread", true); }

void fwrite(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { transfer(rdram, ctx, "fwrite", false); }

void fseek(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t handle = arg(ctx, 0);
    const std::uint32_t origin = arg(ctx, 2);
    std::FILE* file = get_file_ptr(handle);
    if (!file) {
        line("fseek error: Invalid file handle 0x" + hex(handle));
        setReturnSigned(ctx, -1);
        return;
    }
    // The unsigned comparison also rejects negative values: -1 arrives as 0xFFFFFFFF. It must
    // precede the use of origin as an index into kWhence.
    if (origin > 2) {
        line("fseek error: Invalid whence value: " + std::to_string(static_cast<std::int32_t>(origin)));
        setReturnSigned(ctx, -1);
        return;
    }
    // Maps the guest's 0, 1 and 2 to the host's constants, so the code does not rely on the host
    // using the same numbers.
    static constexpr int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // The offset is signed, so that the guest can seek backwards.
    setReturnSigned(ctx, std::fseek(file, static_cast<std::int32_t>(arg(ctx, 1)), kWhence[origin]));
}

void ftell(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t handle = arg(ctx, 0);
    std::FILE* file = get_file_ptr(handle);
    if (!file) {
        line("ftell error: Invalid file handle 0x" + hex(handle));
        setReturnSigned(ctx, -1);
        return;
    }
    const long position = std::ftell(file);
    // The guest gets 32 bits. A position that does not fit becomes -1 instead of a wrapped, wrong
    // offset.
    if (position < 0 || static_cast<unsigned long>(position) > 0xFFFFFFFFul)
        setReturnSigned(ctx, -1);
    else
        setReturn32(ctx, static_cast<std::uint32_t>(position));
}

void fflush(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t handle = arg(ctx, 0);
    if (handle == 0) {
        // Handle 0 stands for C's null stream: std::fflush(nullptr) flushes all open output
        // streams of the host process, not only those in the table.
        setReturnSigned(ctx, std::fflush(nullptr));
        return;
    }
    std::FILE* file = get_file_ptr(handle);
    if (!file) {
        line("fflush error: Invalid file handle 0x" + hex(handle));
        setReturnSigned(ctx, -1);
        return;
    }
    setReturnSigned(ctx, std::fflush(file));
}

void fprintf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    formatTo(rdram, ctx, runtime, "fprintf", false);
}

void vfprintf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    formatTo(rdram, ctx, runtime, "vfprintf", true);
}

void puts(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    bool ok = false;
    const std::string text = guestStringToRegionEnd(rdram, arg(ctx, 0), &ok);
    if (!ok) {
        line("puts error: Invalid address provided: 0x" + hex(arg(ctx, 0)));
        setReturnSigned(ctx, -1);
        return;
    }
    const int result = std::puts(text.c_str());
    // Flushed at once, so the guest's text appears even when stdout is buffered.
    std::fflush(stdout);
    // C allows any non-negative value on success; the guest sees 0 whatever the host returned.
    setReturnSigned(ctx, result < 0 ? -1 : 0);
}

} // namespace ps2_stubs
