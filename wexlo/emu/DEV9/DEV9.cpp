// The adapter's life cycle: the record cleared at init with its disk, FLASH and EEPROM image, and the
// devices started and stopped with the virtual machine.
#include "wexlo/emu/DEV9/DEV9.h"

#include "common/Console.h"
#include "common/Path.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/emu/DEV9/ATA.h"
#include "wexlo/emu/DEV9/DEV9Internal.h"
#include "wexlo/emu/DEV9/smap.h"

#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
	// The EEPROM's size: 32 16-bit words.
	constexpr size_t kEepromBytes = 64;

	// "eeprom.dat", when mapped; -1 otherwise.
	int hEeprom = -1;

	// The built-in EEPROM: the MAC address 76:6D:61:63:30:31, its 16-bit sum in word 3, and the
	// configuration words the adapter's drivers look for.
	u16 eeprom[32] = {
		0x6D76, 0x6361, 0x3130, 0x0207, 0, 0, 0, 0, 0, 0x0010, 0, 0, 0, 0, 0, 0, //
		0x1000, 0, 0, 0, 0, 0, 0, 0, 0x0010, 0, 0, 0, 0, 0, 0, 0,                //
	};

	void UnmapEeprom()
	{
		if (hEeprom < 0)
			return;
		if (dev9.eepromWords && dev9.eepromWords != eeprom)
			munmap(dev9.eepromWords, kEepromBytes);
		close(hEeprom);
		hEeprom = -1;
		dev9.eepromWords = eeprom;
	}

	// Maps "eeprom.dat" from the data folder; a file that is missing, shorter than the EEPROM or
	// cannot be mapped leaves the built-in image in use, without a word.
	void MapEeprom()
	{
		dev9.eepromWords = eeprom;
		const std::string path = Path::Combine(EmuFolders::DataRoot, "eeprom.dat");
		const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
		if (fd < 0)
			return;
		struct stat st;
		if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kEepromBytes))
		{
			close(fd);
			return;
		}
		void* const words = mmap(nullptr, kEepromBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
		if (words == MAP_FAILED)
		{
			close(fd);
			return;
		}
		hEeprom = fd;
		dev9.eepromWords = static_cast<u16*>(words);
	}

} // namespace

int DEV9init()
{
	DevCon.WriteLn("DEV9: DEV9init");
	UnmapEeprom();
	std::destroy_at(&dev9);
	::new (static_cast<void*>(&dev9)) dev9Struct{};
	dev9.ata = std::make_unique<ATA>();
	DevCon.WriteLn("DEV9: DEV9init2");
	DevCon.WriteLn("DEV9: DEV9init3");
	FLASHinit();
	MapEeprom();
	// No receive interrupt is owed from before, and every receive descriptor starts empty (control
	// 0x8000, length 0).
	fireIntR = false;
	for (u32 i = 0; i < 64; i++)
	{
		const u32 bd = Dev9Internal::kSmapRxBdBase + i * 8;
		Dev9Internal::WriteRegisterFile(bd, 0x8000, 2);
		Dev9Internal::WriteRegisterFile(bd + 4, 0, 2);
	}
	DevCon.WriteLn("DEV9: DEV9init ok");
	return 0;
}

void DEV9shutdown()
{
	DevCon.WriteLn("DEV9: DEV9shutdown");
	dev9.ata.reset();
	UnmapEeprom();
}

int DEV9open()
{
	DevCon.WriteLn("DEV9: DEV9open");
	const std::string path = GetHDDPath();
	if (EmuConfig.DEV9.HddEnable && (!dev9.ata || dev9.ata->Open(path) != 0))
		EmuConfig.DEV9.HddEnable = false;
	if (EmuConfig.DEV9.EthEnable)
		InitNet();
	Dev9Internal::SetRunning(true);
	return 0;
}

void DEV9close()
{
	DevCon.WriteLn("DEV9: DEV9close");
	dev9.dma8Memory = nullptr;
	if (dev9.ata)
		dev9.ata->Close();
	TermNet();
	Dev9Internal::SetRunning(false);
}
