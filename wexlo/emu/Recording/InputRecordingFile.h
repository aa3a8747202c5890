// The input recording file: a 570-byte header (version, three text fields, total frames, undo count,
// recording type) followed by one 36-byte block per frame holding the 18-byte records of ports 1
// and 2 (slot 0 of each). Records are written byte by byte and flushed; nothing is buffered here.
#pragma once

#include "wexlo/emu/Recording/PadData.h"

#include "common/FileSystem.h"
#include "common/Types.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

class Error;

class InputRecordingFile
{
public:
	static constexpr u8 FILE_VERSION = 1;
	// Widths of the NUL-padded text fields of bytes 1 to 560, in this order.
	static constexpr size_t EMULATOR_WIDTH = 50;
	static constexpr size_t AUTHOR_WIDTH = 255;
	static constexpr size_t GAME_WIDTH = 255;
	static constexpr size_t OFFSET_TOTAL_FRAMES = 561;
	static constexpr size_t OFFSET_UNDO_COUNT = 565;
	static constexpr size_t OFFSET_RECORDING_TYPE = 569;
	static constexpr size_t HEADER_SIZE = 570;
	static constexpr size_t FRAME_SIZE = 2 * PadData::RECORD_SIZE;
	static_assert(1 + EMULATOR_WIDTH + AUTHOR_WIDTH + GAME_WIDTH == OFFSET_TOTAL_FRAMES);

	// The emulator text written into new recordings.
	static constexpr const char* EMULATOR_NAME = "WEXLO";

	// Byte 569: how the recording begins.
	enum RecordingType : u8
	{
		POWER_ON = 0,
		FROM_SAVESTATE = 1,
	};

	InputRecordingFile();
	~InputRecordingFile();
	InputRecordingFile(const InputRecordingFile&) = delete;
	InputRecordingFile& operator=(const InputRecordingFile&) = delete;

	// Creates (or empties) the file and writes a header with zero counters. Texts longer than their
	// field are cut to it. A file already open is closed first.
	bool openNew(const std::string& path, RecordingType type, std::string_view author, std::string_view game, Error* error);
	// Opens an existing recording for replay (and for recording on from where it ends): refused with a
	// message when it cannot be opened, is shorter than the header or has another version.
	bool openExisting(const std::string& path, Error* error);

	bool writePadData(u32 frame, const PadData& padData);
	std::optional<PadData> readPadData(u32 frame, int port, int slot);
	void setTotalFrames(u32 count);
	void incrementUndoCount();
	bool close();

	bool isOpen() const { return m_file != nullptr; }
	const std::string& getFilename() const { return m_filename; }
	u32 getTotalFrames() const { return m_totalFrames; }
	u32 getUndoCount() const { return m_undoCount; }
	RecordingType getRecordingType() const { return static_cast<RecordingType>(m_recordingType); }
	std::string getEmulatorVersion() const;
	std::string getAuthor() const;
	std::string getGameName() const;

private:
	struct Header
	{
		u8 version = FILE_VERSION;
		std::array<char, EMULATOR_WIDTH> emulator{};
		std::array<char, AUTHOR_WIDTH> author{};
		std::array<char, GAME_WIDTH> game{};
	};

	Header m_header;
	std::string m_filename;
	FileSystem::ManagedCFilePtr m_file;
	u8 m_recordingType = POWER_ON;
	u32 m_totalFrames = 0;
	u32 m_undoCount = 0;

	static u64 RecordOffset(u32 frame, int port);
	// A counter of the header, written in place (not flushed).
	void WriteCounter(size_t offset, u32 value);
};
