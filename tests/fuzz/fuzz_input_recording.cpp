// An input recording file replayed into the pads of ports 1 and 2. The first byte picks the two pad
// models (low and high nibble, modulo the six kinds); the rest is the recording file. A file shorter
// than its header, of another version or of an unknown recording type must be refused, any other
// opened; an opened one is replayed for its frames (at most 200): while replaying the file keeps its
// size, a DualShock 2 shows exactly the record of a frame inside the file, and a frame past the end
// leaves the pad as it was. The poll that reaches the recording's end asks for a pause and switches
// to recording.
#include "fuzz_target.h"

#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/Recording/InputRecording.h"
#include "wexlo/emu/SIO/Pad/Pad.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr u32 kMaxFrames = 200;

bool s_paused = false;
int s_pause_requests = 0;

const InputRec::VMServices kServices = {
    [] { return s_paused; },
    [](bool) { s_pause_requests++; },
    [] {},
    [](std::function<void()> job) { job(); },
};

const fs::path& File()
{
    static const fs::path file = [] {
        std::string tmpl = (fs::temp_directory_path() / "input-recording-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        return fs::path(tmpl) / "run.p2m2";
    }();
    return file;
}

void Poll()
{
    if (g_InputRecording.isActive()) {
        g_InputRecording.processRecordQueue();
        g_InputRecording.getControls().processControlQueue();
        g_InputRecording.incFrameCounter();
        g_InputRecording.handleExceededFrameCounter();
    }
    g_InputRecording.handleControllerDataUpdate();
}

u32 Le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    InputRec::SetVMServices(&kServices);
    s_paused = false;
    s_pause_requests = 0;
    const Pad::ControllerType types[2] = {static_cast<Pad::ControllerType>((data[0] & 0x0F) % 6),
                                          static_cast<Pad::ControllerType>((data[0] >> 4) % 6)};
    for (u32 port = 0; port < 2; port++)
        Pad::Internal::CreatePad(port, types[port]);

    const std::vector<u8> bytes(data + 1, data + size);
    if (FILE* fp = std::fopen(File().c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), fp);
        std::fclose(fp);
    } else {
        std::abort();
    }

    const bool valid = bytes.size() >= InputRecordingFile::HEADER_SIZE && bytes[0] == InputRecordingFile::FILE_VERSION
                       && bytes[InputRecordingFile::OFFSET_RECORDING_TYPE] <= InputRecordingFile::FROM_SAVESTATE;
    const bool opened = g_InputRecording.play(File().string(), nullptr);
    if (opened != valid)
        quorel::fuzz::broken("input recording: header",
                             valid ? "a valid header was refused" : "a bad header was accepted");
    if (!opened) {
        Pad::Shutdown();
        return 0;
    }

    const u32 total = Le32(&bytes[InputRecordingFile::OFFSET_TOTAL_FRAMES]);
    const u32 frames = total < kMaxFrames ? total : kMaxFrames;
    for (u32 frame = 1; frame <= frames; frame++) {
        PadData::Record before[2] = {PadData(0, 0).GetRecord(), PadData(1, 0).GetRecord()};
        Poll();
        const bool last = frame == total;
        if ((s_pause_requests != 0) != last)
            quorel::fuzz::broken("input recording: the pause request", last ? "missing at the end" : "before the end");
        if (last) {
            if (!g_InputRecording.getControls().isRecording())
                quorel::fuzz::broken("input recording: the end of a replay does not record");
            break;
        }
        std::error_code ec;
        if (fs::file_size(File(), ec) != bytes.size() || ec)
            quorel::fuzz::broken("input recording: a replay changed the file");
        for (int port = 0; port < 2; port++) {
            if (types[port] != Pad::ControllerType::DualShock2)
                continue;
            const u64 at = InputRecordingFile::HEADER_SIZE + u64(InputRecordingFile::FRAME_SIZE) * frame
                           + PadData::RECORD_SIZE * port;
            const PadData::Record live = PadData(port, 0).GetRecord();
            if (at + PadData::RECORD_SIZE <= bytes.size()) {
                if (!std::equal(live.begin(), live.end(), bytes.begin() + at))
                    quorel::fuzz::broken("input recording: the pad does not show its frame's record");
            } else if (live != before[port]) {
                quorel::fuzz::broken("input recording: a frame past the end changed the pad");
            }
        }
    }

    s_paused = true;
    g_InputRecording.stop();
    if (g_InputRecording.isActive())
        quorel::fuzz::broken("input recording: stop while paused left it active");
    g_InputRecording.getControls().processControlQueue();
    Pad::Shutdown();
    g_FrameCount = 0;
    return 0;
}
