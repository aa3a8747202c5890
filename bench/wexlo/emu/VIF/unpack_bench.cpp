// Bytes per second of VIF1's UNPACK through the interpreter (setup, then the whole data in one packet)
// into VU1 memory, for V4-32, V4-8 and V3-16 commands of 256 vectors, against a memcpy of the same
// packed bytes into VU1 memory in the same run. The byte count is the packed data each takes; the
// packet holds one word more, the next command, as a packet in a stream does.
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/VIF/Vif_Unpack.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
	constexpr u32 kV4_32 = 0x6C, kV4_8 = 0x6E, kV3_16 = 0x69;

	std::vector<u8> Data(u32 bytes)
	{
		std::vector<u8> data((bytes + 3) & ~3u);
		for (size_t i = 0; i < data.size(); i++)
			data[i] = static_cast<u8>(i * 37 + 11);
		return data;
	}

	void Unpack(benchmark::State& state, u32 cmd)
	{
		vif1Reset();
		const u32 bytes = 256 * nVifT[cmd & 0xF];
		const std::vector<u8> data = Data(bytes + 4);
		const u32 words = static_cast<u32>(data.size() / 4);
		vifRegWrite(1, VifReg::CYCLE, 0x0101);
		vifRegWrite(1, VifReg::CODE, cmd << 24); // NUM 256 at address 0
		for (auto _ : state)
		{
			vif1.command = cmd;
			vif1.packetWords = 1 + words;
			vif1.unpackCount = 0;
			vifUnpackSetup<1>(nullptr);
			vif1.packetWords = words;
			benchmark::DoNotOptimize(nVifUnpack<1>(data.data()));
			benchmark::ClobberMemory();
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
	}

	void Copy(benchmark::State& state, u32 cmd)
	{
		const u32 bytes = 256 * nVifT[cmd & 0xF];
		const std::vector<u8> data = Data(bytes);
		for (auto _ : state)
		{
			std::memcpy(vuRegs[1].dataMem, data.data(), bytes);
			benchmark::ClobberMemory();
		}
		state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
	}

	void BM_UnpackV4_32(benchmark::State& state)
	{
		Unpack(state, kV4_32);
	}
	void BM_MemcpyV4_32(benchmark::State& state)
	{
		Copy(state, kV4_32);
	}
	void BM_UnpackV4_8(benchmark::State& state)
	{
		Unpack(state, kV4_8);
	}
	void BM_MemcpyV4_8(benchmark::State& state)
	{
		Copy(state, kV4_8);
	}
	void BM_UnpackV3_16(benchmark::State& state)
	{
		Unpack(state, kV3_16);
	}
	void BM_MemcpyV3_16(benchmark::State& state)
	{
		Copy(state, kV3_16);
	}
} // namespace

BENCHMARK(BM_UnpackV4_32);
BENCHMARK(BM_MemcpyV4_32);
BENCHMARK(BM_UnpackV4_8);
BENCHMARK(BM_MemcpyV4_8);
BENCHMARK(BM_UnpackV3_16);
BENCHMARK(BM_MemcpyV3_16);
