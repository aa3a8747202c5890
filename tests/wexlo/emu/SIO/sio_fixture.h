// The SIO2 controller over the IOP harness with memory-card files in a temporary folder, and helpers
// that speak to it as the IOP does: through the data registers, or in DMA blocks through the IOP's
// SIO2 channels.
#pragma once

#include "tests/support/iop_fake.h"
#include "tests/support/temp_dir.h"
#include "wexlo/config/Config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace sio_test
{
	using Bytes = std::vector<u8>;

	// 8 MiB card with spare areas, PS1 card.
	inline constexpr u32 kCardBytes = 8650752;
	inline constexpr u32 kPs1CardBytes = 131072;

	using quorel::testing::readFile;
	using quorel::testing::writeFile;
	// A command descriptor: the port and the length in bytes.
	constexpr u32 Entry(u32 port, u32 length)
	{
		return port | (length << 8);
	}

	class SioTest : public quorel::testing::TempDirTest
	{
	protected:
		void SetUp() override;
		void TearDown() override;

		// Slot `slot` (0 to 7) is a file card of this name; with content, the file is written first.
		void UseCard(u32 slot, const std::string& name, const Bytes& content = {});
		std::filesystem::path CardPath(const std::string& name) const { return tmp / name; }
		// Opens the configured card files (and closes them again at the end of the test).
		void OpenCards();
		void CloseCards();

		// One command through the data registers, as the only queue entry: its answer as the IOP reads
		// it back.
		Bytes Command(u32 port, const Bytes& bytes);
		// The queue restarted with these entries (a zero entry follows them), and every byte written
		// through the data register.
		void Queue(const std::vector<u32>& entries);
		void WriteBytes(const Bytes& bytes);
		// Everything the out-queue holds, through the data register.
		Bytes Drain();
		// The IOP's SIO2 DMA channels started as the IOP does: channel 11 takes (bcr >> 16) blocks of
		// 4 x (bcr & 0xFFFF) bytes from IOP memory at madr; channel 12 stores as many bytes read from
		// the controller there.
		void Dma11(u32 madr, u32 bcr);
		void Dma12(u32 madr, u32 bcr);

		quorel::testing::IopFake iop;

	private:
		WexloConfig m_saved;
		std::string m_saved_folder;
		bool m_open = false;
	};
} // namespace sio_test
