// The identity of the disc in the drive, read from its SYSTEM.CNF, and executables loaded by their
// console device paths.
#include "wexlo/emu/CDVD/CDVD.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/StringUtil.h"
#include "wexlo/emu/CDVD/IsoReader.h"
#include "wexlo/emu/IOP/Ioman.h"
#include "wexlo/elf/Elf.h"

namespace
{
	bool IsDiscPath(std::string_view path)
	{
		return path.size() >= 6 && (path.starts_with("cdrom:") || path.starts_with("cdrom0:"));
	}

	// "host:" or "host0:" to "host9:"; a path without a device is the host's as well. The part after
	// the device goes through the host file system's own rule, so that an executable named by the
	// guest or a disc is found beneath the host root (or is the booted override) and nowhere else.
	bool IsHostPath(std::string_view path, std::string_view* host_part)
	{
		const std::string_view::size_type colon = path.find(':');
		if (colon == std::string_view::npos)
		{
			*host_part = path;
			return true;
		}
		if (!R3000A::ioman::is_host(path))
			return false;
		*host_part = path.substr(colon + 1);
		return true;
	}

	// "abcd_123.45" becomes "ABCD-12345"; a name that does not look like a serial gives nothing.
	std::string SerialFromElfPath(std::string_view elf_path)
	{
		std::string_view name = elf_path;
		if (const auto slash = name.rfind('\\'); slash != std::string_view::npos)
			name = name.substr(slash + 1);
		else if (const auto colon = name.rfind(':'); colon != std::string_view::npos)
			name = name.substr(colon + 1);
		if (const auto semicolon = name.rfind(';'); semicolon != std::string_view::npos)
			name = name.substr(0, semicolon);

		const std::string text(name);
		if (!StringUtil::WildcardMatch(text.c_str(),
				"????_???.?"
				"?*",
				false) &&
			!StringUtil::WildcardMatch(text.c_str(),
				"???"
				"?-???.?"
				"?*",
				false))
			return std::string();

		// The name is the disc's: only the characters a serial holds are kept, so that a NUL or a
		// control byte never reaches the file names made from the serial.
		std::string serial;
		for (const char ch : text)
		{
			if (ch == '_' || ch == '-')
				serial.push_back('-');
			else if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))
				serial.push_back(ch);
			else if (ch >= 'a' && ch <= 'z')
				serial.push_back(static_cast<char>(ch - 'a' + 'A'));
		}
		return serial;
	}
} // namespace

void cdvdGetDiscInfo(
	std::string* out_serial, std::string* out_elf_path, std::string* out_version, u32* out_crc, CDVDDiscType* out_disc_type)
{
	std::string elf_path;
	std::string version;
	CDVDDiscType disc_type = CDVDDiscType::Other;
	Error error;

	IsoReader reader;
	std::vector<u8> cnf;
	if (reader.Open(&error) && reader.ReadFile("SYSTEM.CNF", &cnf, kMaxSystemCnfSize, &error))
	{
		std::vector<std::string_view> lines;
		const std::string_view text(reinterpret_cast<const char*>(cnf.data()), cnf.size());
		for (size_t start = 0; start < text.size();)
		{
			size_t end = text.find('\n', start);
			if (end == std::string_view::npos)
				end = text.size();
			if (end > start)
				lines.push_back(text.substr(start, end - start));
			start = end + 1;
		}

		for (size_t i = 0; i < lines.size(); i++)
		{
			const std::string_view line = StringUtil::StripWhitespace(lines[i]);
			std::string_view key, value;
			if (!StringUtil::ParseAssignmentString(line, &key, &value))
				continue;
			if (value.empty() && i + 1 == lines.size())
			{
				Console.Warning("(SYSTEM.CNF) Unusual or malformed entry in SYSTEM.CNF ignored:");
				Console.WriteLn(Color_StrongOrange, "  %.*s", static_cast<int>(line.size()), line.data());
				continue;
			}
			if (key == "BOOT2")
			{
				DevCon.WriteLn("(SYSTEM.CNF) Detected PS2 Disc = %.*s", static_cast<int>(value.size()), value.data());
				elf_path = value;
				disc_type = CDVDDiscType::PS2Disc;
			}
			else if (key == "BOOT")
			{
				DevCon.WriteLn("(SYSTEM.CNF) Detected PSX/PSone Disc = %.*s", static_cast<int>(value.size()), value.data());
				elf_path = value;
				disc_type = CDVDDiscType::PS1Disc;
			}
			else if (key == "VMODE")
			{
				DevCon.WriteLn("(SYSTEM.CNF) Disc region type = %.*s", static_cast<int>(value.size()), value.data());
			}
			else if (key == "VER")
			{
				DevCon.WriteLn("(SYSTEM.CNF) Software version = %.*s", static_cast<int>(value.size()), value.data());
				version = value;
			}
		}
		Error::SetString(&error, "Disc image is *not* a PlayStation or PS2 game");
	}

	if (disc_type == CDVDDiscType::Other)
		Console.Error("Failed to get ELF name: %s", error.GetDescription().c_str());

	if (out_crc)
	{
		u32 crc = 0;
		if (disc_type != CDVDDiscType::Other)
		{
			ElfObject elf;
			Error elf_error;
			if (cdvdLoadDiscElf(&elf, reader, elf_path, disc_type == CDVDDiscType::PS1Disc, &elf_error))
				crc = elf.GetCRC();
			else
				Console.Error("Failed to load ELF info for %s: %s", elf_path.c_str(), elf_error.GetDescription().c_str());
		}
		*out_crc = crc;
	}
	if (out_serial)
		*out_serial = disc_type != CDVDDiscType::Other ? SerialFromElfPath(elf_path) : std::string();
	if (out_elf_path)
		*out_elf_path = std::move(elf_path);
	if (out_version)
		*out_version = std::move(version);
	if (out_disc_type)
		*out_disc_type = disc_type;
}

bool cdvdLoadDiscElf(ElfObject* elf, IsoReader& reader, std::string_view path, bool is_psx_elf, Error* error)
{
	if (!IsDiscPath(path))
		return false;
	std::string_view rest = path.substr(path[5] == '0' ? 7 : 6);
	while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/'))
		rest.remove_prefix(1);
	const std::string_view disc_path = IsoReader::RemoveVersionIdentifierFromPath(rest);
	DevCon.WriteLn("cdvdLoadElf(): '%.*s' -> '%.*s' in ISO.", static_cast<int>(path.size()), path.data(),
		static_cast<int>(disc_path.size()), disc_path.data());
	if (disc_path.empty())
	{
		Error::SetString(error, "ISO filename is empty.");
		return false;
	}
	// Every kind of executable has its size checked before it is read off the disc.
	const std::optional<IsoReader::ISODirectoryEntry> entry = reader.LocateFile(disc_path, error);
	if (!entry.has_value() || !ElfObject::CheckElfSize(entry->length(), error))
		return false;
	std::vector<u8> data;
	if (!reader.ReadFile(entry.value(), &data, error))
		return false;
	elf->OpenData(std::string(disc_path), std::move(data), is_psx_elf);
	return true;
}

u32 cdvdGetElfCRC(const std::string& path)
{
	ElfObject elf;
	return elf.OpenFile(path, false, nullptr) ? elf.GetCRC() : 0;
}

bool cdvdLoadElf(ElfObject* elf, std::string_view elf_path, bool is_psx_elf, Error* error)
{
	std::string_view host_part;
	if (IsHostPath(elf_path, &host_part))
	{
		const std::string file = R3000A::ioman::host_path(host_part, false);
		if (file.empty())
		{
			Error::SetStringFmt(error, "Access to the host path '{}' is refused", elf_path);
			return false;
		}
		return elf->OpenFile(file, is_psx_elf, error);
	}

	if (IsDiscPath(elf_path))
	{
		IsoReader reader;
		if (!reader.Open(error))
			return false;
		return cdvdLoadDiscElf(elf, reader, elf_path, is_psx_elf, error);
	}

	Console.Error("cdvdLoadElf(): Unknown device in ELF path '%.*s'", static_cast<int>(elf_path.size()), elf_path.data());
	Error::SetStringFmt(error, "Unknown device in ELF path '{}'", elf_path);
	return false;
}
