#include "tests/wexlo/vm/VMTestFolders.h"

#include "common/Path.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/PINE.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

MemorySettingsInterface& vm_test::BaseLayer()
{
	static MemorySettingsInterface* base = []
	{
		auto* si = new MemorySettingsInterface();
		Host::Internal::SetBaseSettingsLayer(si);
		return si;
	}();
	return *base;
}

void vm_test::VMIdentityFixture::SetUp()
{
	m_saved_config = EmuConfig;
	Install();
	BaseLayer().Clear();
	std::string templ = (std::filesystem::temp_directory_path() / "vm-identity-XXXXXX").string();
	ASSERT_NE(mkdtemp(templ.data()), nullptr);
	m_root = templ;
	EmuFolders::GameSettings = Path::Combine(m_root, "gamesettings");
	EmuFolders::InputProfiles = Path::Combine(m_root, "inputprofiles");
	// States saved by the tests (resume states at shutdown among them) stay in this test's folder:
	// an empty folder would put them at the file system's root, shared by test processes running
	// side by side.
	m_saved_savestates = EmuFolders::Savestates;
	EmuFolders::Savestates = Path::Combine(m_root, "sstates");
	std::filesystem::create_directories(EmuFolders::GameSettings);
	std::filesystem::create_directories(EmuFolders::InputProfiles);
	std::filesystem::create_directories(EmuFolders::Savestates);
	PINEServer::Deinitialize();
	Host::ClearOSDMessages();
}

void vm_test::VMIdentityFixture::TearDown()
{
	// Drops the game and input layers the test left installed.
	VMManager::Internal::SetDiscIdentityForTest({});
	VMManager::UpdateGameSettingsLayer();
	Uninstall();
	Host::ClearOSDMessages();
	std::filesystem::remove_all(m_root);
	EmuFolders::Savestates = m_saved_savestates;
	EmuConfig = m_saved_config;
}

std::string vm_test::VMIdentityFixture::WriteFile(const std::string& relative, const std::string& text)
{
	const std::string path = Path::Combine(m_root, relative);
	std::filesystem::create_directories(std::filesystem::path(path).parent_path());
	std::ofstream(path, std::ios::binary) << text;
	return path;
}

std::string vm_test::VMIdentityFixture::WriteElf(const std::string& relative, u32 crc, u32 entry)
{
	// A 52-byte header and one word that brings the exclusive or of all words to `crc`.
	std::string data(56, '\0');
	std::memcpy(data.data(),
		"\x7F"
		"ELF",
		4);
	std::memcpy(data.data() + 24, &entry, 4);
	u32 sum = 0;
	for (size_t i = 0; i < 52; i += 4)
	{
		u32 word;
		std::memcpy(&word, data.data() + i, 4);
		sum ^= word;
	}
	const u32 last = sum ^ crc;
	std::memcpy(data.data() + 52, &last, 4);
	return WriteFile(relative, data);
}
