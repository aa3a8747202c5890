/*
 * Stands in for the emulated processors while a dump plays: Initialize opens the dump and points
 * Cpu at a table of replay functions, and Shutdown takes both away again. CpuReset has to run
 * before execution, since it rewinds to packet 0 and asks for the recorded state to be loaded.
 * CpuExecute then repeats CpuStep, which picks a packet and hands it to PlayPacket, until
 * s_running is cleared. Field-end packets drive the pacing, the VM's vsync work and the copying of
 * the counters to the GS thread.
 */
#include "GSDumpReplayer.h"

#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/VMManager.h"
#include "wexlo/gamelist/GameList.h"
#include "wexlo/mtgs/ZADA.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/HostSys.h"
#include "common/Path.h"
#include "common/Threading.h"
#include "common/Timer.h"
#include "wexlo/config/Config.h"
#include "wexlo/GS/GSDumpFile.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/ImGui/ImGuiOverlays.h"

#include <imgui.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
	bool s_is_dump_runner = false;
	bool s_needs_state_loaded = false;
	bool s_running = false;
	// Passes still to follow the current one: 0 ends execution at the end of this pass, and a
	// negative count repeats without end.
	s32 s_dump_loop_count = 0;
	u32 s_current_packet = 0;
	u32 s_dump_frame_number = 0;
	std::unique_ptr<GSDumpFile> s_dump_file;
	u64 s_frame_ticks = 0;
	u64 s_next_frame_time = 0;
	InterpVU0 s_vu0;
	InterpVU1 s_vu1;

	// Written on the GS thread, from the host's per-field pump.
	u32 s_replay_frame_number = 0;
	s32 s_replay_loop_count = 0;

	// Old-style path 1 transfers are limited to path 1's 16 KiB buffer.
	constexpr size_t kPath1OldLimit = 16384;

	void CpuNothing() {}
	void CpuClear(u32, u32) {}

	// Loads nothing itself: the next CpuStep sees the flag and restores the registers and GS state
	// before its packet. The loop count is kept.
	void CpuReset()
	{
		s_needs_state_loaded = true;
		s_current_packet = 0;
		s_dump_frame_number = 0;
	}

	// Only clears the flag, so the step in progress finishes before CpuExecute returns.
	void ExitExecution()
	{
		s_running = false;
	}

	// Waits for the current field's deadline, then sets the next one.
	void Pace()
	{
		const u32 fps = static_cast<u32>(VMManager::GetTargetSpeed() * 60.0f);
		// Rounded to the nearest tick: at 1 GHz and speed 1.0, (1000000000 + 30) / 60 gives
		// 16666667. A target speed of 0 gives 0 ticks and no waiting.
		s_frame_ticks = fps ? (GetTickFrequency() + fps / 2) / fps : 0;
		if (s_frame_ticks == 0)
			return;
		u64 now = GetCPUTicks();
		const u64 one_ms = GetTickFrequency() / 1000;
		// Signed, because a deadline already past gives a negative difference, which must not turn
		// into a huge sleep. The sleep aims one millisecond short, as the system may wake the
		// thread late; the spin below covers the rest.
		const s64 sleep_ticks = static_cast<s64>(s_next_frame_time - now - one_ms);
		if (sleep_ticks > static_cast<s64>(one_ms))
			Threading::Sleep(static_cast<int>(sleep_ticks / static_cast<s64>(one_ms)));
		while ((now = GetCPUTicks()) < s_next_frame_time)
			ShortSpin();
		// After a delay longer than a field the deadline restarts from now, so lost time is not
		// made up by a burst of unpaced fields.
		s_next_frame_time = std::max(now, s_next_frame_time + s_frame_ticks);
	}

	void PlayPacket(const GSDumpFile::GSData& packet)
	{
		switch (packet.id)
		{
			case 0:
				// Recorded paths count from 1 and GIF_PATH from 0, so path 3 is sent as 2. Path 0
				// marks the old-style transfer, and higher numbers are dropped silently.
				if (packet.path >= 1 && packet.path <= 3)
				{
					GSDumpReplayerSendPacketToZADA(static_cast<GIF_PATH>(packet.path - 1), packet.data, packet.length);
				}
				else if (packet.path == 0)
				{
					// Exactly 16384 bytes still fit. A larger transfer is left out and playback
					// goes on with the next packet.
					if (packet.length > kPath1OldLimit)
					{
						Console.WriteLn(
							Color_StrongRed, "GSDumpReplayer: Path1Old transfer exceeds 16KB buffer. Skipping transfer");
						break;
					}
					alignas(16) u8 buffer[kPath1OldLimit];
					std::memcpy(buffer, packet.data, packet.length);
					GSDumpReplayerSendPacketToZADA(GIF_PATH_1, buffer, packet.length);
				}
				break;
			case 1:
				// Counted before the pump below, which sends this number to the GS thread.
				s_dump_frame_number++;
				Pace();
				ZADA::PostVsyncStart(false);
				VMManager::Internal::VSyncOnCPUThread();
				// The packet index has already moved on, so a later CpuExecute resumes with the
				// following packet.
				if (VMManager::Internal::IsExecutionInterrupted())
					s_running = false;
				Host::PumpMessagesOnCPUThread();
				break;
			case 2:
			{
				u32 count;
				std::memcpy(&count, packet.data, 4);
				// The count is the file's: in 64 bits, and no more than local memory holds.
				constexpr u64 kLocalMemoryQuadwords = 4 * 1024 * 1024 / 16;
				if (count > kLocalMemoryQuadwords)
				{
					Console.Error("GSDumpReplayer: FIFO read of %u quadwords exceeds local memory. Skipping read", count);
					break;
				}
				// The bytes read are thrown away; only the read itself is replayed. The spare 16
				// bytes keep the buffer from being empty when the count is 0.
				std::vector<u8> buffer(static_cast<size_t>(count) * 16 + 16);
				ZADA::InitAndReadFIFO(buffer.data(), count);
				break;
			}
			case 3: std::memcpy(g_RealGSMem, packet.data, std::min<size_t>(packet.length, sizeof(g_RealGSMem))); break;
			default: break;
		}
	}

	void CpuStep()
	{
		if (s_needs_state_loaded)
		{
			const std::vector<u8>& regs = s_dump_file->GetRegsData();
			std::memcpy(g_RealGSMem, regs.data(), std::min(regs.size(), sizeof(g_RealGSMem)));
			std::vector<u8> state = s_dump_file->GetStateData();
			freezeData fd = {static_cast<int>(state.size()), state.data()};
			ZADA::FreezeData data = {&fd, 0};
			ZADA::Freeze(FreezeAction::Load, data);
			if (data.retval != 0)
				Host::ReportFormattedErrorAsync("GSDumpReplayer", "Failed to load GS state.");
			// Cleared after a failed load too: the failure is reported once and the packets play
			// regardless.
			s_needs_state_loaded = false;
		}

		const std::vector<GSDumpFile::GSData>& packets = s_dump_file->GetPackets();
		// A dump without packets has nothing to play: execution ends as at a last pass.
		if (packets.empty())
		{
			s_running = false;
			return;
		}
		const u32 index = s_current_packet;
		// Advanced before playing, so 0 here means the last packet was just taken: with 3 packets,
		// index 2 gives (2 + 1) % 3 = 0. Wrapping does not reload the recorded state.
		s_current_packet = (s_current_packet + 1) % static_cast<u32>(packets.size());
		if (s_current_packet == 0)
		{
			s_dump_frame_number = 0;
			// A count of 2 becomes 1, then 0, and the third pass ends execution.
			if (s_dump_loop_count > 0)
			{
				s_dump_loop_count--;
			}
			else if (s_dump_loop_count == 0)
			{
				Host::RequestVMShutdown(false, false, false);
				s_running = false;
			}
		}
		// Reached on the ending step as well, so the final packet is still played.
		PlayPacket(packets[index]);
	}

	void CpuExecute()
	{
		s_running = true;
		// Starts the schedule afresh, so time spent outside execution does not count as delay.
		s_next_frame_time = GetCPUTicks();
		while (s_running)
			CpuStep();
	}
} // namespace

// Filled by position; the empty functions keep every slot callable.
R5900cpu GSDumpReplayerCpu = {CpuNothing, CpuNothing, CpuReset, CpuStep, CpuExecute, ExitExecution, CpuNothing, CpuClear};

bool GSDumpReplayer::IsReplayingDump()
{
	return static_cast<bool>(s_dump_file);
}

bool GSDumpReplayer::IsRunner()
{
	return s_is_dump_runner;
}

s32 GSDumpReplayer::GetLoopCount()
{
	return s_dump_loop_count;
}

void GSDumpReplayer::SetLoopCount(s32 loops)
{
	s_dump_loop_count = loops;
}

u32 GSDumpReplayer::GetFrameNumber()
{
	return s_dump_frame_number;
}

u32 GSDumpReplayer::GetPacketNumber()
{
	return s_current_packet;
}

u32 GSDumpReplayer::GetPacketCount()
{
	return s_dump_file ? static_cast<u32>(s_dump_file->GetPackets().size()) : 0;
}

u32 GSDumpReplayer::GetReplayFrameNumberOnGSThread()
{
	return s_replay_frame_number;
}

s32 GSDumpReplayer::GetReplayLoopCountOnGSThread()
{
	return s_replay_loop_count;
}

// On failure the processor pointers and hooks stay as they were, but a dump opened earlier is
// gone.
bool GSDumpReplayer::Initialize(const char* filename, Error* error)
{
	Common::Timer timer;
	Console.WriteLn("(GSDumpReplayer) Reading file '%s'...", filename);

	Error local_error;
	s_dump_file = GSDumpFile::OpenGSDump(filename, &local_error);
	if (s_dump_file && s_dump_file->ReadFile(&local_error))
	{
		Console.WriteLn("(GSDumpReplayer) Read file in %.2f ms.", timer.GetTimeMilliseconds());
		Cpu = &GSDumpReplayerCpu;
		psxCpu = &psxInt;
		CpuVU0 = &s_vu0;
		CpuVU1 = &s_vu1;
		s_dump_loop_count = -1;
		// The renderer's field end asks whether a dump plays and draws its overlay; the GS library
		// sits below this one, so it is told here.
		GSRenderer::SetDumpReplayerHooks(
			{&GSDumpReplayer::IsReplayingDump, &GSDumpReplayer::IsRunner, &GSDumpReplayer::RenderUI});
		return true;
	}

	if (error)
	{
		Error::SetString(error,
			fmt::format(fmt::runtime(Host::TranslateToString("GSDumpReplayer", "Failed to open or read '{}': {}")),
				Path::GetFileName(filename), local_error.GetDescription()));
	}
	s_dump_file.reset();
	return false;
}

void GSDumpReplayer::Shutdown()
{
	Console.WriteLn("(GSDumpReplayer) Shutting down.");
	Cpu = nullptr;
	psxCpu = nullptr;
	CpuVU0 = nullptr;
	CpuVU1 = nullptr;
	s_dump_file.reset();
	GSRenderer::SetDumpReplayerHooks({});
}

// Needs an open dump. The recorded serial wins; otherwise a nonzero CRC is looked up in the game
// list, and the result may stay empty. The serial is copied while the list is locked.
std::string GSDumpReplayer::GetDumpSerial()
{
	std::string serial = s_dump_file->GetSerial();
	if (serial.empty() && s_dump_file->GetCRC() != 0)
	{
		auto lock = GameList::GetLock();
		if (const GameList::Entry* entry = GameList::GetEntryByCRC(s_dump_file->GetCRC()))
			serial = entry->serial;
	}
	return serial;
}

u32 GSDumpReplayer::GetDumpCRC()
{
	return s_dump_file->GetCRC();
}

void GSDumpReplayer::RenderUI()
{
	const float scale = ImGuiManager::GetGlobalScale();
	// Rounded up to whole pixels: a scale of 1.25 gives a shadow offset of 2 and a spacing of 7.
	const float shadow_offset = std::ceil(scale);
	const float margin = std::ceil(scale * EmuConfig.GS.OsdMargin);
	const float spacing = std::ceil(5.0f * scale);
	ImFont* font = ImGuiManager::GetFixedFont();
	const float font_size = ImGuiManager::GetFontSizeStandard();
	ImDrawList* dl = ImGui::GetBackgroundDrawList();
	const float width = ImGuiManager::GetWindowWidth();

	float y = margin;
	auto draw_line = [&](const std::string& text)
	{
		const ImVec2 size = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, text.c_str(), text.c_str() + text.size());
		const ImVec2 pos = CalculatePerformanceOverlayTextPosition(
			static_cast<OsdOverlayPos>(EmuConfig.GS.OsdMessagesPos), margin, size, width, y);
		// The translucent shadow goes first so that the white text covers it.
		dl->AddText(font, font_size, ImVec2(pos.x + shadow_offset, pos.y + shadow_offset), 0x64000000u, text.c_str(),
			text.c_str() + text.size());
		dl->AddText(font, font_size, pos, 0xFFFFFFFFu, text.c_str(), text.c_str() + text.size());
		y += size.y + spacing;
	};
	draw_line(fmt::format("Dump Frame: {}", s_dump_frame_number));
	draw_line(fmt::format("Packet Number: {}/{}", s_current_packet, GetPacketCount()));
}

// The offset must be read before the cursor moves: with the cursor at 4096 and 256 bytes, the
// packet gets offset 4096, and cursor and pkt.start become 4352.
void GSDumpReplayerSendPacketToZADA(GIF_PATH path, const u8* data, size_t size)
{
	Gif_Path& gifPath = gifUnit.gifPath[path];
	gifPath.CopyGSPacketData(data, static_cast<u32>(size), false);
	GS_Packet gsPack;
	// A dump's packets are whole: they are handed over as they were recorded, not parsed again.
	gsPack.offset = static_cast<u32>(gifPath.cursor);
	gsPack.size = static_cast<u32>(size);
	gifPath.cursor += static_cast<s32>(size);
	gifPath.pkt.start = gifPath.cursor;
	Gif_AddCompletedGSPacket(gsPack, path);
}

// The counters are captured by value here, so the queued functions never read the CPU thread's own
// variables.
void Host::PumpMessagesOnCPUThread()
{
	ZADA::RunOnGSThread([frame = GSDumpReplayer::GetFrameNumber()]() { s_replay_frame_number = frame; });
	ZADA::RunOnGSThread([loops = GSDumpReplayer::GetLoopCount()]() { s_replay_loop_count = loops; });
}
