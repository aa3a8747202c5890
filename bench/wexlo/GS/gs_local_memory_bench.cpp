// Throughput of image uploads into GS local memory and of texture read-out, per pixel format.

#include "wexlo/GS/GSLocalMemory.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{

	// The width is a multiple of 64, the unit in which the buffer width is given below, so 512
	// pixels become 8.
	constexpr int kW = 512, kH = 256;

	// One memory shared by all benchmarks. Its contents carry over, so a read-out sees what
	// earlier uploads left there.
	GSLocalMemory& memory()
	{
		static GSLocalMemory mem;
		return mem;
	}

	void upload(benchmark::State& state, int psm, int dsax)
	{
		GSLocalMemory& mem = memory();
		const auto& e = GSLocalMemory::m_psm[psm];
		// A left inset narrows the image, which keeps its right edge at 512: an inset of 3 leaves
		// 509 pixels.
		const int w = kW - dsax;
		// Multiplying by the rows before dividing by 8 keeps half bytes: 509 pixels at 4 bits are
		// 254.5 bytes a row, yet 65,152 bytes over 256 rows.
		std::vector<std::uint8_t> data(static_cast<std::size_t>(w) * kH * e.transferBitsPerPixel / 8);
		// 131 is odd, so the bytes run through all 256 values before repeating: 0, 131, 6, 137 and
		// so on.
		for (std::size_t i = 0; i < data.size(); i++)
			data[i] = static_cast<std::uint8_t>(i * 131);
		GIFRegBITBLTBUF B = {};
		B.DBP = 0;
		B.DBW = kW / 64;
		B.DPSM = static_cast<std::uint32_t>(psm);
		GIFRegTRXPOS P = {};
		P.DSAX = static_cast<std::uint32_t>(dsax);
		GIFRegTRXREG R = {};
		R.RRW = static_cast<std::uint32_t>(w);
		R.RRH = kH;
		for (auto _ : state)
		{
			// Set again for each upload, so every iteration starts at the same corner even if the
			// call moves them.
			int x = dsax, y = 0;
			e.writeImage(mem, x, y, data.data(), static_cast<int>(data.size()), B, P, R);
			benchmark::DoNotOptimize(mem.vm8()[0]);
		}
		state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
	}

	void readOut(benchmark::State& state, int psm)
	{
		GSLocalMemory& mem = memory();
		const auto& e = GSLocalMemory::m_psm[psm];
		const GSOffset off = GSLocalMemory::GetOffset(0, kW / 64, psm);
		std::vector<std::uint32_t> out(static_cast<std::size_t>(kW) * kH);
		GIFRegTEXA TEXA = {};
		TEXA.TA0 = 0x80;
		for (auto _ : state)
		{
			// The pitch is in bytes: 512 texels of four bytes make 2048.
			e.readTexture(mem, off, GSVector4i(0, 0, kW, kH), reinterpret_cast<std::uint8_t*>(out.data()), kW * 4, TEXA);
			benchmark::DoNotOptimize(out[0]);
		}
		// Counted as the 32-bit texels produced.
		state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH * 4);
	}

	// Indexed formats read out as their indices, one byte per texel.
	void readOutIndices(benchmark::State& state, int psm)
	{
		GSLocalMemory& mem = memory();
		const auto& e = GSLocalMemory::m_psm[psm];
		const GSOffset off = GSLocalMemory::GetOffset(0, kW / 64, psm);
		std::vector<std::uint8_t> out(static_cast<std::size_t>(kW) * kH);
		GIFRegTEXA TEXA = {};
		for (auto _ : state)
		{
			// With one byte per index the pitch equals the width.
			e.readTextureP(mem, off, GSVector4i(0, 0, kW, kH), out.data(), kW, TEXA);
			benchmark::DoNotOptimize(out[0]);
		}
		state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH);
	}

	const struct
	{
		const char* name;
		int psm;
	} kFormats[] = {
		{"C_32", 0x00},
		{"C_24", 0x01},
		{"C_16", 0x02},
		{"C_16S", 0x0A},
		{"P_8", 0x13},
		{"P_4", 0x14},
		{"P_8H", 0x1B},
		{"P_4HL", 0x24},
		{"P_4HH", 0x2C},
		{"Z_32", 0x30},
		{"Z_24", 0x31},
		{"Z_16", 0x32},
		{"Z_16S", 0x3A},
	};

	// Initialising this constant runs the registrations before main; its value has no other use.
	const int registered = []
	{
		for (const auto& f : kFormats)
		{
			// The callbacks run long after this loop, so each captures its own copy of the number.
			const int psm = f.psm;
			benchmark::RegisterBenchmark(
				(std::string("Upload/") + f.name).c_str(), [psm](benchmark::State& s) { upload(s, psm, 0); });
			benchmark::RegisterBenchmark(
				(std::string("UploadRaggedLeft/") + f.name).c_str(), [psm](benchmark::State& s) { upload(s, psm, 3); });
			benchmark::RegisterBenchmark(
				(std::string("ReadTexture/") + f.name).c_str(), [psm](benchmark::State& s) { readOut(s, psm); });
			// Has to list every indexed format in the table; a new one needs adding here too.
			if (psm == 0x13 || psm == 0x14 || psm == 0x1B || psm == 0x24 || psm == 0x2C)
				benchmark::RegisterBenchmark((std::string("ReadTextureIndices/") + f.name).c_str(),
					[psm](benchmark::State& s) { readOutIndices(s, psm); });
		}
		return 0;
	}();

} // namespace
