/*
 * Keeps one input recording on disk: fixed-width header fields first, then pad records at places
 * computed from frame and port. Opening writes or checks the header through a local file handle,
 * which the object takes over only on success. Records and counters are then written in place,
 * each after its own seek, and a counter changed in an open file also refreshes the status of
 * g_InputRecording.
 */
#include "wexlo/emu/Recording/InputRecordingFile.h"

#include "common/Error.h"
#include "wexlo/emu/Recording/InputRecording.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
	// A text of N bytes or more fills the field and leaves no NUL; GetText then takes the whole
	// field.
	template <size_t N>
	void PutText(std::array<char, N>& field, std::string_view text)
	{
		field.fill('\0');
		std::memcpy(field.data(), text.data(), std::min(text.size(), N));
	}

	template <size_t N>
	std::string GetText(const std::array<char, N>& field)
	{
		return std::string(field.data(), std::find(field.begin(), field.end(), '\0') - field.begin());
	}

	u32 ReadLE32(const u8* p)
	{
		// The bytes 2C 01 00 00 give 300 on any host. The casts come before the shifts so that a
		// top byte of 0x80 or more is not shifted into a sign bit.
		return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 | static_cast<u32>(p[3]) << 24;
	}

	void WriteLE32(u8* p, u32 v)
	{
		for (int i = 0; i < 4; i++)
			p[i] = static_cast<u8>(v >> (8 * i));
	}
} // namespace

InputRecordingFile::InputRecordingFile() = default;
InputRecordingFile::~InputRecordingFile() = default;

u64 InputRecordingFile::RecordOffset(u32 frame, int port)
{
	// Frame 2 of the second port (port 1) lies at 570 + 36 * 2 + 18 = 660. The 64-bit product
	// keeps high frame numbers from wrapping.
	return HEADER_SIZE + static_cast<u64>(FRAME_SIZE) * frame + PadData::RECORD_SIZE * static_cast<u64>(port);
}

bool InputRecordingFile::openNew(
	const std::string& path, RecordingType type, std::string_view author, std::string_view game, Error* error)
{
	close();
	FileSystem::ManagedCFilePtr file(FileSystem::OpenCFile(path.c_str(), "w+b", error));
	if (!file)
		return false;

	Header header;
	PutText(header.emulator, EMULATOR_NAME);
	PutText(header.author, author);
	PutText(header.game, game);

	std::array<u8, HEADER_SIZE> bytes{};
	bytes[0] = header.version;
	std::memcpy(&bytes[1], header.emulator.data(), EMULATOR_WIDTH);
	std::memcpy(&bytes[1 + EMULATOR_WIDTH], header.author.data(), AUTHOR_WIDTH);
	std::memcpy(&bytes[1 + EMULATOR_WIDTH + AUTHOR_WIDTH], header.game.data(), GAME_WIDTH);
	bytes[OFFSET_RECORDING_TYPE] = type;
	// The flush makes a failed write show up here, before the members change.
	if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fflush(file.get()) != 0)
	{
		Error::SetStringFmt(error, "Could not write the header of the input recording '{}'.", path);
		return false;
	}

	m_header = header;
	m_file = std::move(file);
	m_filename = path;
	m_recordingType = type;
	m_totalFrames = 0;
	m_undoCount = 0;
	return true;
}

bool InputRecordingFile::openExisting(const std::string& path, Error* error)
{
	close();
	// This mode keeps the contents and allows writing, which a replay needs when it goes on as a
	// recording.
	FileSystem::ManagedCFilePtr file(FileSystem::OpenCFile(path.c_str(), "r+b", error));
	if (!file)
		return false;

	std::array<u8, HEADER_SIZE> bytes{};
	if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
	{
		Error::SetStringFmt(error, "The input recording '{}' is shorter than its {}-byte header.", path, HEADER_SIZE);
		return false;
	}
	if (bytes[0] != FILE_VERSION)
	{
		Error::SetStringFmt(
			error, "The input recording '{}' has version {}; only version {} can be read.", path, bytes[0], FILE_VERSION);
		return false;
	}
	if (bytes[OFFSET_RECORDING_TYPE] > FROM_SAVESTATE)
	{
		Error::SetStringFmt(
			error, "The input recording '{}' has an unknown recording type {}.", path, bytes[OFFSET_RECORDING_TYPE]);
		return false;
	}

	Header header;
	header.version = bytes[0];
	std::memcpy(header.emulator.data(), &bytes[1], EMULATOR_WIDTH);
	std::memcpy(header.author.data(), &bytes[1 + EMULATOR_WIDTH], AUTHOR_WIDTH);
	std::memcpy(header.game.data(), &bytes[1 + EMULATOR_WIDTH + AUTHOR_WIDTH], GAME_WIDTH);

	m_header = header;
	m_file = std::move(file);
	m_filename = path;
	m_recordingType = bytes[OFFSET_RECORDING_TYPE];
	m_totalFrames = ReadLE32(&bytes[OFFSET_TOTAL_FRAMES]);
	m_undoCount = ReadLE32(&bytes[OFFSET_UNDO_COUNT]);
	return true;
}

bool InputRecordingFile::writePadData(u32 frame, const PadData& padData)
{
	if (!m_file)
		return false;
	// C requires a positioning call between a read and a following write on one stream, so the
	// seek is needed even when the position already fits.
	if (FileSystem::FSeek64(m_file.get(), static_cast<s64>(RecordOffset(frame, padData.port)), SEEK_SET) != 0)
		return false;
	for (const u8 byte : padData.GetRecord())
	{
		if (std::fputc(byte, m_file.get()) == EOF)
			return false;
	}
	return std::fflush(m_file.get()) == 0;
}

// The slot does not affect the place read; it is only passed on to the result. A 606-byte file
// holds frame 0 alone, so frame 1 starts at its end and gives nullopt.
std::optional<PadData> InputRecordingFile::readPadData(u32 frame, int port, int slot)
{
	if (!m_file)
		return std::nullopt;
	PadData::Record record;
	if (FileSystem::FSeek64(m_file.get(), static_cast<s64>(RecordOffset(frame, port)), SEEK_SET) != 0 ||
		std::fread(record.data(), 1, record.size(), m_file.get()) != record.size())
		return std::nullopt;
	return PadData(port, slot, record);
}

// Needs an open file, which both callers check. The value may stay in the stream's buffer until
// the next record's flush or the close.
void InputRecordingFile::WriteCounter(size_t offset, u32 value)
{
	u8 bytes[4];
	WriteLE32(bytes, value);
	if (FileSystem::FSeek64(m_file.get(), static_cast<s64>(offset), SEEK_SET) == 0)
		std::fwrite(bytes, 1, sizeof(bytes), m_file.get());
}

void InputRecordingFile::setTotalFrames(u32 count)
{
	if (!m_file)
		return;
	m_totalFrames = count;
	WriteCounter(OFFSET_TOTAL_FRAMES, count);
	g_InputRecording.InformGSThread();
}

void InputRecordingFile::incrementUndoCount()
{
	m_undoCount++;
	if (!m_file)
		return;
	WriteCounter(OFFSET_UNDO_COUNT, m_undoCount);
	g_InputRecording.InformGSThread();
}

// False means that no file was open. The header and both counts stay readable until the next
// successful open.
bool InputRecordingFile::close()
{
	if (!m_file)
		return false;
	m_file.reset();
	m_filename.clear();
	return true;
}

std::string InputRecordingFile::getEmulatorVersion() const
{
	return GetText(m_header.emulator);
}

std::string InputRecordingFile::getAuthor() const
{
	return GetText(m_header.author);
}

std::string InputRecordingFile::getGameName() const
{
	return GetText(m_header.game);
}
