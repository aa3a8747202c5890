#include "INISettingsInterface.h"

#include "Console.h"
#include "Error.h"
#include "FileSystem.h"
#include "StringUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

// The text is kept as it is read (UTF-8, no conversion), so the library's own converters are not
// needed; this also keeps it from asking for conversion headers that are not installed. The
// packaged header compiles its member definitions only on request: this unit is their one home,
// so nothing links the packaged shared library (which brings a Unicode library along).
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace
{

	// Serialises the file work of every INI store in the process.
	std::mutex s_ini_load_save_mutex;

	template <typename T>
	bool ConvertValue(const char* text, T* value)
	{
		if (!text)
			return false;
		const std::optional<T> parsed = StringUtil::FromChars<T>(text);
		if (!parsed.has_value())
			return false;
		*value = parsed.value();
		return true;
	}

} // namespace

class INISettingsInterface::Document : public CSimpleIniTempl<char, SI_GenericNoCase<char>, SI_ConvertA<char>>
{
public:
	// UTF-8 (so a byte-order mark is skipped on reading), several values per key, no multi-line
	// values, "key = value".
	Document()
		: CSimpleIniTempl(true, true, false)
	{
		SetSpaces(true);
	}

	// Reads a file's text. A section header whose closing bracket is missing ends at the end of its
	// line: the parser would otherwise take the section's name from a later line and grow it by a
	// line on every load and save.
	SI_Error LoadText(std::string text);

	// The text a save writes: the library's layout, with every section's entries in the order they
	// were loaded or added, so that a key repeated with other keys between keeps its place. A file
	// that would begin with the bytes of a byte-order mark (a key made of them) begins with an empty
	// line instead, so that the next load does not take them for the mark.
	std::string SaveText() const;

	// Empties the document, its file comment included.
	void Reset()
	{
		CSimpleIniTempl::Reset();
		m_fileCommentLines = 0;
	}

private:
	// The comment block at the top of the file, as the library writes it ahead of the sections.
	std::string FileCommentText() const;

	// How many lines the file comment has. The library takes the comment lines that open the first
	// file it loads as the file comment, keeps it to itself and writes it first; a save that opens
	// with a section's own comment looks the same, so the count is what tells them apart.
	std::size_t m_fileCommentLines = 0;
};

namespace
{

	bool IsLineEnd(char c)
	{
		return c == '\r' || c == '\n';
	}

	void AppendLines(std::string& out, const char* text)
	{
		// As the library writes comments: each line of the text, ended by a newline.
		for (const char* line = text;;)
		{
			const char* end = std::strchr(line, '\n');
			if (!end)
			{
				out.append(line);
				out += '\n';
				return;
			}
			out.append(line, end);
			out += '\n';
			line = end + 1;
			if (!*line)
				return;
		}
	}

} // namespace

SI_Error INISettingsInterface::Document::LoadText(std::string text)
{
	std::string fixed;
	fixed.reserve(text.size() + 8);
	std::size_t pos = 0;
	if (text.compare(0, 3, SI_UTF8_SIGNATURE) == 0)
	{
		fixed.append(text, 0, 3);
		pos = 3;
	}
	while (pos < text.size())
	{
		std::size_t end = pos;
		while (end < text.size() && !IsLineEnd(text[end]))
			++end;
		std::size_t first = pos;
		while (first < end && (text[first] == ' ' || text[first] == '\t'))
			++first;
		fixed.append(text, pos, end - pos);
		if (first < end && text[first] == '[' && text.find(']', first) >= end)
			fixed += ']';
		if (end < text.size())
			fixed += text[end++];
		pos = end;
	}

	// The library reads the comment lines at the very start of the text (after a byte-order mark) as
	// the file comment, up to the first line that does not start with a comment character. A line
	// ends at CR, LF or CR LF, as the library splits them.
	const bool hadFileComment = m_fileCommentLines != 0;
	std::size_t lines = 0;
	std::size_t at = fixed.compare(0, 3, SI_UTF8_SIGNATURE) == 0 ? 3 : 0;
	while (!hadFileComment && at < fixed.size() && (fixed[at] == ';' || fixed[at] == '#'))
	{
		++lines;
		while (at < fixed.size() && !IsLineEnd(fixed[at]))
			++at;
		if (at < fixed.size())
			at += (fixed[at] == '\r' && at + 1 < fixed.size() && fixed[at + 1] == '\n') ? 2 : 1;
	}
	const SI_Error result = LoadData(fixed.data(), fixed.size());
	if (result >= SI_OK && !hadFileComment)
		m_fileCommentLines = lines;
	return result;
}

std::string INISettingsInterface::Document::FileCommentText() const
{
	// The library writes the file comment first, one line each, ahead of the sections.
	if (m_fileCommentLines == 0)
		return {};
	std::string all;
	if (Save(all, false) < SI_OK)
		return {};
	std::size_t end = 0;
	for (std::size_t line = 0; line < m_fileCommentLines && end < all.size(); ++line)
	{
		const std::size_t newline = all.find('\n', end);
		end = newline == std::string::npos ? all.size() : newline + 1;
	}
	return all.substr(0, end);
}

std::string INISettingsInterface::Document::SaveText() const
{
	std::string out = FileCommentText();
	bool needNewLine = !out.empty();

	TNamesDepend sections;
	GetAllSections(sections);
	sections.sort(typename Entry::LoadOrder());
	// The section without a name comes first whatever its load order.
	for (auto it = sections.begin(); it != sections.end(); ++it)
	{
		if (!*it->pItem)
		{
			if (it != sections.begin())
				sections.splice(sections.begin(), sections, it, std::next(it));
			break;
		}
	}

	// Without a file comment, a comment that would open the file is read back as the file comment:
	// write it as one from the start, so that the next save writes the same.
	const char* promoted = nullptr;
	std::string promotedRest;
	if (out.empty())
	{
		for (const Entry& section : sections)
		{
			const TKeyVal* entries = GetSection(section.pItem);
			if (!*section.pItem && !section.pComment && (!entries || entries->empty()))
				continue;
			if (section.pComment)
			{
				promoted = section.pComment;
			}
			else if (!*section.pItem && entries)
			{
				const auto first = std::min_element(entries->begin(), entries->end(),
					[](const auto& a, const auto& b) { return a.first.nOrder < b.first.nOrder; });
				promoted = first->first.pComment;
			}
			break;
		}
		if (promoted)
		{
			// A file comment ends at its first empty line; what follows that loads back as the next
			// thing's comment, so it stays with the section or entry it came from.
			const std::string text(promoted);
			const std::size_t blank = text.find("\n\n");
			AppendLines(out, text.substr(0, blank).c_str());
			if (blank != std::string::npos)
			{
				const std::size_t rest = text.find_first_not_of('\n', blank);
				if (rest != std::string::npos)
					promotedRest = text.substr(rest);
			}
			needNewLine = true;
		}
	}
	// The comment written for a section or an entry: the promoted one's rest, if any, in its place.
	const auto commentOf = [&](const char* comment) -> const char*
	{
		if (!comment || comment != promoted)
			return comment;
		return promotedRest.empty() ? nullptr : promotedRest.c_str();
	};

	for (const Entry& section : sections)
	{
		const TKeyVal* entries = GetSection(section.pItem);
		// A section without a name, entries or comment of its own writes nothing, and so must not add
		// the empty lines that separate sections either ("[]" alone on a line makes one).
		if (!*section.pItem && (!section.pComment || section.pComment == promoted) && (!entries || entries->empty()))
			continue;
		// Without a header line, the section's comment is read back as its first entry's: it is
		// written as that, joined to the entry's own comment so that both load back as one. An unnamed
		// section with a comment and no entries would give its comment to the next section; the
		// comment is not written.
		const char* heldComment = nullptr;
		if (const char* comment = commentOf(section.pComment))
		{
			if (!*section.pItem)
			{
				heldComment = comment;
			}
			else
			{
				if (needNewLine)
					out += "\n\n";
				AppendLines(out, comment);
				needNewLine = false;
			}
		}
		if (!*section.pItem && (!entries || entries->empty()))
			continue;
		if (needNewLine)
			out += "\n\n";
		if (*section.pItem)
		{
			out += '[';
			out += section.pItem;
			out += "]\n";
		}
		std::vector<const typename TKeyVal::value_type*> ordered;
		if (entries)
		{
			for (const auto& entry : *entries)
				ordered.push_back(&entry);
		}
		std::stable_sort(
			ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->first.nOrder < b->first.nOrder; });
		for (const auto* entry : ordered)
		{
			const char* ownComment = commentOf(entry->first.pComment);
			if (heldComment || ownComment)
				out += '\n';
			if (heldComment)
				AppendLines(out, heldComment);
			heldComment = nullptr;
			if (ownComment)
				AppendLines(out, ownComment);
			out += entry->first.pItem;
			if (*entry->second || !GetAllowKeyOnly())
			{
				out += UsingSpaces() ? " = " : "=";
				out += entry->second;
			}
			out += '\n';
		}
		needNewLine = true;
	}
	if (out.compare(0, 3, SI_UTF8_SIGNATURE) == 0)
		out.insert(0, 1, '\n');
	return out;
}

INISettingsInterface::INISettingsInterface(std::string path)
	: m_path(std::move(path))
	, m_ini(std::make_unique<Document>())
{
}

INISettingsInterface::~INISettingsInterface()
{
	if (m_dirty)
		Save(nullptr);
}

bool INISettingsInterface::Load()
{
	if (m_path.empty())
		return false;

	std::unique_lock lock(s_ini_load_save_mutex);
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(m_path.c_str(), "rb");
	if (!fp)
		return false;
	std::optional<std::string> text = FileSystem::ReadFileToString(fp.get());
	fp.reset();
	return text.has_value() && m_ini->LoadText(std::move(*text)) >= SI_OK;
}

bool INISettingsInterface::Save(Error* error)
{
	if (m_path.empty())
	{
		Error::SetStringView(error, "Filename is not set.");
		return false;
	}

	std::unique_lock lock(s_ini_load_save_mutex);
	std::string temp_path = m_path + ".XXXXXX";
	const int fd = mkstemp(temp_path.data());
	if (fd < 0)
	{
		Error::SetErrno(error, "mkstemp() failed: ", errno);
	}
	else if (std::FILE* fp = fdopen(fd, "wb"); !fp)
	{
		Error::SetErrno(error, "mkstemp() failed: ", errno);
		close(fd);
	}
	else
	{
		const std::string text = m_ini->SaveText();
		SI_Error rc = std::fwrite(text.data(), 1, text.size(), fp) == text.size() ? SI_OK : SI_FILE;
		// A full disk must not leave a cut-off file to be renamed over the good one.
		if (std::fflush(fp) != 0 || std::ferror(fp))
			rc = std::min<SI_Error>(rc, SI_FILE);
		if (std::fclose(fp) != 0)
			rc = std::min<SI_Error>(rc, SI_FILE);
		if (rc < SI_OK)
		{
			Error::SetStringFmt(error, "INI SaveFile() failed: {}", rc);
			FileSystem::DeleteFilePath(temp_path.c_str());
		}
		else if (!FileSystem::RenamePath(temp_path.c_str(), m_path.c_str(), error))
		{
			Console.Error("Failed to rename '%s' to '%s'", temp_path.c_str(), m_path.c_str());
			FileSystem::DeleteFilePath(temp_path.c_str());
			return false;
		}
		else
		{
			m_dirty = false;
			return true;
		}
	}

	Console.Warning("Failed to save settings to '%s'.", m_path.c_str());
	return false;
}

void INISettingsInterface::Clear()
{
	m_ini->Reset();
}

bool INISettingsInterface::IsEmpty()
{
	Document::TNamesDepend sections;
	m_ini->GetAllSections(sections);
	return std::none_of(
		sections.begin(), sections.end(), [this](const auto& section) { return m_ini->GetSectionSize(section.pItem) > 0; });
}

bool INISettingsInterface::GetIntValue(const char* section, const char* key, int* value) const
{
	return ConvertValue(m_ini->GetValue(section, key), value);
}

bool INISettingsInterface::GetUIntValue(const char* section, const char* key, u32* value) const
{
	return ConvertValue(m_ini->GetValue(section, key), value);
}

bool INISettingsInterface::GetFloatValue(const char* section, const char* key, float* value) const
{
	return ConvertValue(m_ini->GetValue(section, key), value);
}

bool INISettingsInterface::GetDoubleValue(const char* section, const char* key, double* value) const
{
	return ConvertValue(m_ini->GetValue(section, key), value);
}

bool INISettingsInterface::GetBoolValue(const char* section, const char* key, bool* value) const
{
	return ConvertValue(m_ini->GetValue(section, key), value);
}

bool INISettingsInterface::GetStringValue(const char* section, const char* key, std::string* value) const
{
	const char* text = m_ini->GetValue(section, key);
	if (!text)
		return false;
	value->assign(text);
	return true;
}

bool INISettingsInterface::GetStringValue(const char* section, const char* key, SmallStringBase* value) const
{
	const char* text = m_ini->GetValue(section, key);
	if (!text)
		return false;
	value->assign(text);
	return true;
}

void INISettingsInterface::SetValue(const char* section, const char* key, const char* value)
{
	m_dirty = true;
	m_ini->SetValue(section, key, value, nullptr, true);
}

void INISettingsInterface::SetIntValue(const char* section, const char* key, int value)
{
	SetValue(section, key, StringUtil::ToChars(value, 10).c_str());
}

void INISettingsInterface::SetUIntValue(const char* section, const char* key, u32 value)
{
	SetValue(section, key, StringUtil::ToChars(value, 10).c_str());
}

void INISettingsInterface::SetFloatValue(const char* section, const char* key, float value)
{
	SetValue(section, key, StringUtil::ToChars(value).c_str());
}

void INISettingsInterface::SetDoubleValue(const char* section, const char* key, double value)
{
	SetValue(section, key, StringUtil::ToChars(value).c_str());
}

void INISettingsInterface::SetBoolValue(const char* section, const char* key, bool value)
{
	SetValue(section, key, value ? "true" : "false");
}

void INISettingsInterface::SetStringValue(const char* section, const char* key, const char* value)
{
	SetValue(section, key, value);
}

std::vector<std::string> INISettingsInterface::GetStringList(const char* section, const char* key) const
{
	std::vector<std::string> items;
	Document::TNamesDepend values;
	if (m_ini->GetAllValues(section, key, values))
	{
		for (const auto& value : values)
			items.emplace_back(value.pItem);
	}
	return items;
}

void INISettingsInterface::SetStringList(const char* section, const char* key, const std::vector<std::string>& items)
{
	m_dirty = true;
	m_ini->Delete(section, key, false);
	for (const std::string& item : items)
		m_ini->SetValue(section, key, item.c_str(), nullptr, false);
}

bool INISettingsInterface::RemoveFromStringList(const char* section, const char* key, const char* item)
{
	m_dirty = true;
	return m_ini->DeleteValue(section, key, item, true);
}

bool INISettingsInterface::AddToStringList(const char* section, const char* key, const char* item)
{
	Document::TNamesDepend values;
	if (m_ini->GetAllValues(section, key, values))
	{
		for (const auto& value : values)
		{
			if (std::strcmp(value.pItem, item) == 0)
				return false;
		}
	}
	m_dirty = true;
	m_ini->SetValue(section, key, item, nullptr, false);
	return true;
}

std::vector<std::pair<std::string, std::string>> INISettingsInterface::GetKeyValueList(const char* section) const
{
	struct Record
	{
		const char* key;
		const char* value;
		int order;
	};

	std::vector<std::pair<std::string, std::string>> items;
	Document::TNamesDepend keys;
	if (!m_ini->GetAllKeys(section, keys))
		return items;

	std::vector<Record> records;
	for (const auto& key : keys)
	{
		Document::TNamesDepend values;
		if (!m_ini->GetAllValues(section, key.pItem, values))
		{
			Console.Error("Got no values for a key returned from GetAllKeys!");
			continue;
		}
		for (const auto& value : values)
			records.push_back({key.pItem, value.pItem, value.nOrder});
	}
	std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.order < b.order; });

	items.reserve(records.size());
	for (const Record& record : records)
		items.emplace_back(record.key, record.value);
	return items;
}

void INISettingsInterface::SetKeyValueList(const char* section, const std::vector<std::pair<std::string, std::string>>& items)
{
	m_dirty = true;
	m_ini->Delete(section, nullptr, false);
	for (const auto& [key, value] : items)
		m_ini->SetValue(section, key.c_str(), value.c_str(), nullptr, false);
}

bool INISettingsInterface::ContainsValue(const char* section, const char* key) const
{
	return m_ini->KeyExists(section, key);
}

void INISettingsInterface::DeleteValue(const char* section, const char* key)
{
	m_dirty = true;
	m_ini->Delete(section, key, false);
}

void INISettingsInterface::ClearSection(const char* section)
{
	m_dirty = true;
	m_ini->Delete(section, nullptr, false);
	m_ini->SetValue(section, nullptr, nullptr);
}

void INISettingsInterface::RemoveSection(const char* section)
{
	if (!m_ini->GetSection(section))
		return;
	m_dirty = true;
	m_ini->Delete(section, nullptr, false);
}

void INISettingsInterface::RemoveEmptySections()
{
	Document::TNamesDepend sections;
	m_ini->GetAllSections(sections);
	for (const auto& section : sections)
	{
		if (m_ini->GetSectionSize(section.pItem) > 0)
			continue;
		m_dirty = true;
		m_ini->Delete(section.pItem, nullptr, false);
	}
}
