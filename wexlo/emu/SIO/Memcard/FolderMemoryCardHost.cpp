// The host side of a folder card: card names as host paths, the open host files, the metadata and
// index files beside them, and the two write-back passes that bring the host folder up to date with
// the card's directories and move aside what the console deleted.
#include "wexlo/emu/SIO/Memcard/FolderMemoryCard.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace
{
	constexpr const char* INDEX_NAME = "_wexlo_index";
	constexpr const char* META_FOLDER_NAME = "_wexlo_meta";
	constexpr const char* META_DIRECTORY_NAME = "_wexlo_meta_directory";
	constexpr const char* DELETED_PREFIX = "_wexlo_deleted_";
	// The other bookkeeping names start with this prefix, so one prefix test tells the card's own
	// files from the guest's. A new bookkeeping name has to keep it.
	constexpr const char* BOOKKEEPING_PREFIX = "_wexlo_";
	// Both zero times are placeholders; WriteDirectoryHostData sets them from the directory entry
	// before the index is saved.
	constexpr const char* FRESH_INDEX = "{$ROOT: {timeCreated: 0, timeModified: 0}}";
	// Parent links of a malformed card can form a loop; no real path is this deep.
	constexpr u32 MAX_PATH_DEPTH = 256;

	bool IsLink(const std::string& path)
	{
		// lstat looks at the path itself and does not follow it. A missing path answers false, so
		// this also lets through names about to be created.
		struct stat st;
		return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
	}

	bool IsRealDirectory(const std::string& path)
	{
		struct stat st;
		return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
	}

	bool HasRoot(const YAML::Node& root)
	{
		// Any non-empty mapping passes; the "$ROOT" key itself is not looked for here.
		return root.IsMap() && root.size() > 0;
	}

	// Creates one folder (not its parents) when it is missing.
	bool MakeFolder(const std::string& folder, const std::string& path)
	{
		// The card folder itself does not pass this test, since a contained path needs a component
		// below it. Callers that may mean the root compare for it first.
		if (!FolderMcd::IsContainedHostPath(folder, path))
			return false;
		if (IsRealDirectory(path))
			return true;
		return FileSystem::CreateDirectoryPath(path.c_str(), false);
	}

	void WriteWholeFile(const std::string& path, const void* data, size_t size)
	{
		std::FILE* fp = FolderMcd::OpenHostFile(path, "wb");
		if (!fp)
			return;
		std::fwrite(data, 1, size, fp);
		std::fclose(fp);
	}

	// The guest's 512-byte entry for a folder's own metadata file.
	void WriteEntryFile(const std::string& folder, const std::string& path, const MemoryCardFileEntry& entry)
	{
		if (FolderMcd::IsContainedHostPath(folder, path))
			WriteWholeFile(path, entry.entry.raw, sizeof(entry.entry.raw));
	}

	std::time_t EntryTime(const MemoryCardFileEntryDateTime& time)
	{
		return time.ToTime();
	}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Containment and host files

bool FolderMcd::IsContainedHostPath(std::string_view folder, std::string_view path)
{
	// The slash must follow the folder name directly. With folder "/cards/A", the path
	// "/cards/AB/x" has 'B' at that place and is refused, and so are "/cards/A" and "/cards/A/",
	// which name nothing below the folder.
	if (folder.empty() || path.size() <= folder.size() + 1 || path.substr(0, folder.size()) != folder ||
		path[folder.size()] != '/')
		return false;
	std::string current(folder);
	std::string_view rest = path.substr(folder.size() + 1);
	while (true)
	{
		const size_t slash = rest.find('/');
		const std::string_view part = rest.substr(0, slash);
		// A doubled or trailing slash gives an empty part. A NUL inside a part would end the
		// string early for lstat, which would then look at a different path from the one being
		// checked.
		if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
			return false;
		current += '/';
		current += part;
		struct stat st;
		if (::lstat(current.c_str(), &st) != 0)
			return true; // nothing below a missing component exists either
		// A link at any level would lead the rest of the path to wherever it points, so the walk
		// has to test each existing component and not just the last.
		if (S_ISLNK(st.st_mode))
			return false;
		if (slash == std::string_view::npos)
			return true;
		rest = rest.substr(slash + 1);
	}
}

std::FILE* FolderMcd::OpenHostFile(const std::string& path, const char* mode)
{
	// O_NOFOLLOW makes the open itself fail on a link, so there is no gap between a test and its
	// use. O_CLOEXEC keeps the descriptor out of programs started later.
	int flags = O_NOFOLLOW | O_CLOEXEC;
	const bool plus = std::strchr(mode, '+') != nullptr;
	switch (mode[0])
	{
		case 'r': flags |= plus ? O_RDWR : O_RDONLY; break;
		case 'w': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
		// Only the read and write modes are supported; an append mode gives null.
		default: return nullptr;
	}
	// Without O_NONBLOCK, opening a pipe for reading would already wait for a writer, before the
	// file type can be tested. The flag is taken off again once the file proves regular.
	const int fd = ::open(path.c_str(), flags | O_NONBLOCK, 0666);
	if (fd < 0)
		return nullptr;
	// A pipe or device would hold the emulation thread up; a card file is a regular file.
	struct stat st;
	// The test runs on the open descriptor, so it judges the very file that will be used, even if
	// the name is changed meanwhile.
	if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
	{
		::close(fd);
		return nullptr;
	}
	::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	// On success the stream owns the descriptor and fclose releases both; on failure the
	// descriptor is still ours to close.
	std::FILE* fp = ::fdopen(fd, mode);
	if (!fp)
		::close(fd);
	return fp;
}

// A missing file and a damaged one both give an empty result, so a caller cannot tell them apart.
// Only the parse failure is logged.
std::optional<YAMLTree> FolderMcd::LoadYamlFile(const std::string& path)
{
	if (IsLink(path))
		return std::nullopt;
	std::FILE* fp = OpenHostFile(path, "rb");
	if (!fp)
		return std::nullopt;
	std::optional<std::string> text = FileSystem::ReadFileToString(fp);
	std::fclose(fp);
	if (!text)
		return std::nullopt;

	Error error;
	std::optional<YAMLTree> tree = ParseYAMLFromString(*text, Path::GetFileName(path), &error, true);
	if (!tree)
	{
		Console.Error("[MemoryCard] Failed to parse folder memory card file '%s':", path.c_str());
		Console.Error("%s", error.GetDescription().c_str());
		return std::nullopt;
	}

	// Keys written by an older writer may carry the card name's NUL padding.
	if (tree->root.IsMap())
	{
		YAML::Node cleaned(YAML::NodeType::Map);
		bool changed = false;
		for (const auto& kv : tree->root)
		{
			std::string key = kv.first.Scalar();
			// Six characters "save" plus two NULs give end 3 and keep 4, which cuts the key to
			// "save". A key of nothing but NULs becomes the empty key.
			const size_t end = key.find_last_not_of('\0');
			const size_t keep = end == std::string::npos ? 0 : end + 1;
			if (keep != key.size())
			{
				key.resize(keep);
				changed = true;
			}
			// A key cannot be renamed in place, so the mapping is rebuilt. When two keys become
			// equal by trimming, the later value wins.
			cleaned[key] = kv.second;
		}
		if (changed)
			tree->root = cleaned;
	}
	return tree;
}

void FolderMcd::SaveYAMLToFile(const std::string& path, const YAML::Node& node)
{
	if (IsLink(path))
		return;
	// The text is produced in full before the file is opened, because opening with "w" empties it:
	// an exception thrown here leaves the old file as it was.
	YAML::Emitter out;
	out << node;
	std::FILE* fp = OpenHostFile(path, "w");
	if (!fp)
		return;
	std::fwrite(out.c_str(), 1, out.size(), fp);
	std::fputc('\n', fp);
	std::fflush(fp);
	std::fclose(fp);
}

void FolderMcd::LogYamlFailure(const std::string& path, const char* what)
{
	Console.Error("[MemoryCard] Failed to update folder memory card file '%s': %s", path.c_str(), what);
}

std::optional<YAML::Node> FolderMcd::FindChild(const YAML::Node& map, std::string_view key)
{
	if (!map.IsMap())
		return std::nullopt;
	for (const auto& kv : map)
	{
		// The returned node is a handle onto the same data and no copy, so a caller that changes
		// it changes the mapping. Keys that are not scalars are passed over.
		if (kv.first.IsScalar() && kv.first.Scalar() == key)
			return kv.second;
	}
	return std::nullopt;
}

std::optional<s64> FolderMcd::GetInteger(const YAML::Node& map, const char* key)
{
	const std::optional<YAML::Node> value = FindChild(map, key);
	if (!value || !value->IsScalar())
		return std::nullopt;
	// The conversion throws on text such as "abc"; that is turned into an empty result, so one bad
	// value does not abort the whole index step.
	try
	{
		return value->as<s64>();
	}
	catch (const YAML::Exception&)
	{
		return std::nullopt;
	}
}

// ---------------------------------------------------------------------------------------------------
// Names and paths

bool FileAccessHelper::CleanMemcardFilename(char* name)
{
	// A name of exactly 32 bytes has no NUL, so the length is capped instead of searched for
	// beyond the field.
	const size_t length = strnlen(name, 32);
	bool changed = false;
	for (size_t i = 0; i < length; i++)
	{
		// '/' would split one card name into several host components.
		switch (name[i])
		{
			case '\\':
			case '/':
			case '%':
			case ':':
			case '|':
			case '"':
			case '<':
			case '>':
				// Each character is replaced one for one, so the length stays valid for the steps
				// below: "A/B:C" becomes "A_B_C".
				name[i] = '_';
				changed = true;
				break;
			default: break;
		}
	}
	// Walks back from the end until another character appears: "SAVE. ." becomes "SAVE___". The
	// names "." and ".." turn into "_" and "__", so neither can act as a path step on the host.
	for (size_t i = length; i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); i--)
	{
		name[i - 1] = '_';
		changed = true;
	}
	// Host names with the bookkeeping prefix are the card's own files and never read back as entries:
	// a guest entry under such a name would overwrite the superblock, an index or the metadata, and
	// then vanish itself. Off the prefix, it round-trips through its metadata like any cleaned name.
	const size_t prefix = std::strlen(BOOKKEEPING_PREFIX);
	// This test comes last because the replacements above can themselves produce the prefix:
	// "/wexlo/x" has become "_wexlo_x" by now and leaves as "-wexlo_x".
	if (length >= prefix && std::memcmp(name, BOOKKEEPING_PREFIX, prefix) == 0)
	{
		name[0] = '-';
		changed = true;
	}
	return changed;
}

std::string FileAccessHelper::CleanedName(const MemoryCardFileEntry& entry, bool* changed)
{
	// The 33rd byte stays zero and ends a name that fills all 32 bytes.
	char name[33] = {};
	std::memcpy(name, entry.entry.data.name, 32);
	const bool did = CleanMemcardFilename(name);
	if (changed)
		*changed = did;
	return std::string(name);
}

bool MemoryCardFileMetadataReference::GetPath(std::string& outPath) const
{
	const MemoryCardFileMetadataReference* chain[MAX_PATH_DEPTH];
	u32 depth = 0;
	// The links run from the entry up to the root while a path reads from the root down, so the
	// references are collected first and then taken in reverse.
	for (const MemoryCardFileMetadataReference* ref = this; ref; ref = ref->parent)
	{
		if (depth == MAX_PATH_DEPTH)
		{
			// An empty component: the containment rule refuses the path.
			outPath += "//";
			return false;
		}
		chain[depth++] = ref;
	}
	bool cleaned = false;
	while (depth > 0)
	{
		const MemoryCardFileMetadataReference* ref = chain[--depth];
		// The host path is appended to what the caller passed in, normally the card folder. A file
		// "icon.sys" in the directory "SAVE" adds "/SAVE/icon.sys"; an entry that is neither file
		// nor directory adds nothing.
		if (ref->entry->IsFile() || ref->entry->IsDir())
		{
			bool changed = false;
			outPath += '/';
			outPath += FileAccessHelper::CleanedName(*ref->entry, &changed);
			cleaned |= changed;
		}
	}
	return cleaned;
}

void MemoryCardFileMetadataReference::GetInternalPath(std::string& outPath) const
{
	const MemoryCardFileMetadataReference* chain[MAX_PATH_DEPTH];
	u32 depth = 0;
	// A chain that is too deep is simply cut here, unlike in GetPath: the open-file table uses the
	// result as a key and not as a host path.
	for (const MemoryCardFileMetadataReference* ref = this; ref && depth < MAX_PATH_DEPTH; ref = ref->parent)
		chain[depth++] = ref;
	while (depth > 0)
	{
		const MemoryCardFileMetadataReference* ref = chain[--depth];
		// The names go in uncleaned, so the key follows the card's own naming, for example
		// "SAVE/icon.sys".
		outPath += ref->entry->Name();
		if (ref->entry->IsDir())
			outPath += '/';
	}
}

// ---------------------------------------------------------------------------------------------------
// The open-file table

FileAccessHelper::FileAccessHelper() = default;

FileAccessHelper::~FileAccessHelper()
{
	CloseAll();
}

std::FILE* FileAccessHelper::ReOpen(
	const std::string_view folderName, MemoryCardFileMetadataReference* fileRef, bool writeMetadata)
{
	std::string internalPath;
	fileRef->GetInternalPath(internalPath);
	// The table is searched by the card's internal path and not by the reference, because several
	// references, one per cluster, can belong to the same file.
	auto it = m_files.find(internalPath);
	if (it == m_files.end())
		return Open(folderName, fileRef, writeMetadata);

	if (writeMetadata)
	{
		// A run of writes through one reference writes the metadata once, not for every page.
		// Moving to another reference writes it again.
		if (m_lastWrittenFileRef != fileRef)
		{
			WriteMetadata(folderName, fileRef);
			m_lastWrittenFileRef = fileRef;
		}
	}
	else
	{
		// An access without metadata ends the run, so the next write brings the metadata up to
		// date again.
		m_lastWrittenFileRef = nullptr;
	}
	// The stored reference follows the latest caller. The handle returned below may be null when
	// the first open failed.
	it->second.fileRef = fileRef;
	return it->second.fileHandle;
}

std::FILE* FileAccessHelper::Open(const std::string_view folderName, MemoryCardFileMetadataReference* fileRef, bool writeMetadata)
{
	std::string filename(folderName);
	fileRef->GetPath(filename);
	std::string internalPath;
	fileRef->GetInternalPath(internalPath);

	std::FILE* file = nullptr;
	if (FolderMcd::IsContainedHostPath(folderName, filename))
	{
		// The "r+b" mode used below keeps the contents but does not create a file, so a missing
		// one is first made empty and closed.
		if (!FileSystem::FileExists(filename.c_str()))
		{
			const std::string directory(Path::GetDirectory(filename));
			// A file in the card's root has the card folder itself as its directory, which the
			// containment rule does not accept, so that case is compared separately.
			if (directory == folderName || FolderMcd::IsContainedHostPath(folderName, directory))
				FileSystem::EnsureDirectoryExists(directory.c_str(), true);
			// Creating must not replace anything already there under that name (a folder, a link).
			const int fd = ::open(filename.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
			if (fd >= 0)
				::close(fd);
		}
		// The folders just made are checked again before the file in them is opened.
		if (FolderMcd::IsContainedHostPath(folderName, filename))
			file = FolderMcd::OpenHostFile(filename, "r+b");
	}

	// A failed open is stored too, with a null handle: later accesses get null without another
	// attempt until the record is closed.
	m_files.emplace(internalPath, MemoryCardFileHandleStructure{fileRef, filename, file});
	if (writeMetadata)
		WriteMetadata(folderName, fileRef);
	return file;
}

void FileAccessHelper::WriteMetadata(const std::string_view folderName, const MemoryCardFileMetadataReference* fileRef)
{
	std::string filename(folderName);
	const bool cleanedFilename = fileRef->GetPath(filename);
	const std::string metaFilename = Path::AppendDirectory(filename, META_FOLDER_NAME);
	const std::string metaFolder(Path::GetDirectory(metaFilename));
	if (!FolderMcd::IsContainedHostPath(folderName, metaFilename))
		return;

	const MemoryCardFileEntry* const entry = fileRef->entry;
	// A plain host file can carry neither a name that had to be cleaned, nor a mode other than
	// 0x8497, nor attributes. In those cases the full 512-byte entry is kept beside it; a
	// protected file with mode 0x849F is one example.
	if (cleanedFilename || entry->entry.data.mode != MemoryCardFileEntry::DefaultFileMode || entry->entry.data.attr != 0)
	{
		if (!IsRealDirectory(metaFolder) && !FileSystem::CreateDirectoryPath(metaFolder.c_str(), false))
			return;
		WriteWholeFile(metaFilename, entry->entry.raw, sizeof(entry->entry.raw));
	}
	else if (IsRealDirectory(metaFolder))
	{
		// Once the entry is back to defaults, an old metadata file would restore outdated values,
		// so it is removed, and its folder goes with it when nothing else is left inside.
		FileSystem::DeleteFilePath(metaFilename.c_str());
		if (FileSystem::DirectoryIsEmpty(metaFolder.c_str()))
			FileSystem::DeleteDirectory(metaFolder.c_str());
	}
}

void FileAccessHelper::CloseMatching(const std::string_view filter)
{
	for (auto it = m_files.begin(); it != m_files.end();)
	{
		// Compares by prefix, so passing a folder path closes the files below it as well. A
		// sibling such as "SAVE2" also matches "SAVE"; it is just opened again at its next access.
		if (std::string_view(it->second.hostFilePath).substr(0, filter.size()) == filter)
		{
			if (it->second.fileHandle)
				std::fclose(it->second.fileHandle);
			it = m_files.erase(it);
		}
		else
		{
			++it;
		}
	}
}

void FileAccessHelper::CloseAll()
{
	for (auto& [path, handle] : m_files)
	{
		if (handle.fileHandle)
			std::fclose(handle.fileHandle);
	}
	m_files.clear();
	// The reference is only remembered for comparison and may no longer exist after this point, so
	// it is dropped with the handles.
	m_lastWrittenFileRef = nullptr;
}

void FileAccessHelper::FlushAll()
{
	for (auto& [path, handle] : m_files)
	{
		// Pushes buffered data out to the host while the files stay open for the next access.
		if (handle.fileHandle)
			std::fflush(handle.fileHandle);
	}
}

void FileAccessHelper::ClearMetadataWriteState()
{
	// After this the next write stores its metadata even if it comes through the same reference as
	// the last one.
	m_lastWrittenFileRef = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Index files

void FileAccessHelper::WriteIndex(
	const std::string& baseFolderName, MemoryCardFileEntry* const entry, MemoryCardFileMetadataReference* const parent)
{
	std::string folderName(baseFolderName);
	if (parent)
	{
		parent->GetPath(folderName);
	}
	else
	{
		// Without a parent the entry is filed in the index of the card folder itself, and the
		// warning marks the unusual call.
		Console.Warning("%s",
			fmt::format("(FileAccesHelper::WriteIndex()) '{}' has null parent", Path::Combine(baseFolderName, entry->Name()))
				.c_str());
	}

	// The index is keyed by the host name, so the cleaned form is used here and again when
	// DeleteFromIndex takes the record out.
	const std::string cleanName = CleanedName(*entry);
	if (cleanName.empty())
		return;

	const std::string indexName = folderName + "/" + INDEX_NAME;
	if (!FolderMcd::IsContainedHostPath(baseFolderName, indexName))
		return;
	// An index is not created here. WriteDirectoryHostData makes it when the directory entry is
	// flushed, which happens before the entries inside are.
	std::optional<YAMLTree> yaml = FolderMcd::LoadYamlFile(indexName);
	if (!yaml || !yaml->root.IsMap())
		return;

	YAML::Node& index = yaml->root;
	const std::optional<YAML::Node> existing = FolderMcd::FindChild(index, cleanName);
	if (!existing || !existing->IsMap())
	{
		// A new record goes to the end of the order: with orders 1, 2 and 5 present it gets 6, and
		// in an index without any it gets 1. A known record keeps its order and only its times
		// change.
		u32 maxOrder = 0;
		for (const auto& kv : index)
		{
			if (kv.second.IsMap())
			{
				if (const std::optional<s64> order = FolderMcd::GetInteger(kv.second, "order"))
					maxOrder = std::max(maxOrder, static_cast<u32>(*order));
			}
		}
		YAML::Node fresh(YAML::NodeType::Map);
		fresh["order"] = maxOrder + 1;
		index[cleanName] = fresh;
	}
	// This node shares its data with the index, so setting the times through it is enough for the
	// save below.
	YAML::Node fileIndex = *FolderMcd::FindChild(index, cleanName);
	fileIndex["timeCreated"] = static_cast<s64>(EntryTime(entry->entry.data.timeCreated));
	fileIndex["timeModified"] = static_cast<s64>(EntryTime(entry->entry.data.timeModified));
	FolderMcd::SaveYAMLToFile(indexName, index);
}

void FolderMemoryCard::AttemptToRecreateIndexFile(const std::string& directory)
{
	Console.Error("%s",
		fmt::format("[Memcard] Folder memory card index file is malformed, backing up and attempting to re-create.  "
					"This may not work for all games (ie. GTA), so backing up the current index file!. '{}'",
			directory)
			.c_str());

	const std::string indexPath = Path::Combine(directory, INDEX_NAME);
	const std::string backupPath = Path::Combine(directory, "_wexlo_index.invalid.bak");
	// The copy has to come before the save at the end, which overwrites the malformed index.
	if (!IsLink(indexPath) && !IsLink(backupPath))
		FileSystem::CopyFilePath(indexPath.c_str(), backupPath.c_str(), true);

	// The invented times rise with the listing order. If the start is 9000, the root is created at
	// 9000, the first file gets 9001 and 9002, the second 9003 and 9004, and the root is modified
	// at 9005.
	s64 currentTime = static_cast<s64>(std::time(nullptr)) - 1000;
	YAML::Node root(YAML::NodeType::Map);
	YAML::Node rootTimes(YAML::NodeType::Map);
	rootTimes["timeCreated"] = currentTime++;
	root["$ROOT"] = rootTimes;

	FileSystem::FindResultsArray files;
	FileSystem::FindFiles(directory.c_str(), "*", FINDFILES_FILES | FINDFILES_HIDDEN | FINDFILES_RELATIVE_NAMES, &files);
	u32 order = 1;
	for (const FILESYSTEM_FIND_DATA& file : files)
	{
		// Bookkeeping files are no card entries and must not get a record; links are left out as
		// well.
		if (file.file_name.starts_with("_wexlo_") || IsLink(Path::Combine(directory, file.file_name)))
			continue;
		YAML::Node record(YAML::NodeType::Map);
		record["order"] = order++;
		record["timeCreated"] = currentTime;
		record["timeModified"] = currentTime + 1;
		root[file.file_name] = record;
		currentTime += 2;
	}
	root["$ROOT"]["timeModified"] = currentTime;
	FolderMcd::SaveYAMLToFile(indexPath, root);
}

void FolderMemoryCard::DeleteFromIndex(const std::string& filePath, const std::string_view entry)
{
	const std::string indexName = Path::Combine(filePath, INDEX_NAME);
	std::optional<YAMLTree> yaml = FolderMcd::LoadYamlFile(indexName);
	if (!yaml || !yaml->root.IsMap())
		return;
	const std::string key(entry);
	// The index is rewritten only when it holds the name, which spares the file a pointless write.
	if (FolderMcd::FindChild(yaml->root, key))
	{
		yaml->root.remove(key);
		FolderMcd::SaveYAMLToFile(indexName, yaml->root);
	}
}

// ---------------------------------------------------------------------------------------------------
// Directory write-back

void FolderMemoryCard::FlushFileEntries()
{
	const u32 rootDirCluster = m_superBlock.data.rootDirCluster;
	// Cluster numbers in directories count from the allocation offset, and a cluster has two
	// pages. Root cluster 0 with an offset of 41 gives pages 82 and 83.
	const u32 rootDirPage = (rootDirCluster + m_superBlock.data.allocOffset) * 2;
	FlushPage(rootDirPage);
	FlushPage(rootDirPage + 1);

	MemoryCardFileEntryCluster& rootCluster = DictCluster(rootDirCluster);
	// The first slot of the root describes the root directory, and for a directory the length is
	// its number of entries, not bytes. Without a valid first entry there is nothing to walk.
	if (rootCluster.entries[0].IsValid())
		FlushFileEntries(rootDirCluster, rootCluster.entries[0].entry.data.length);
}

void FolderMemoryCard::WriteDirectoryHostData(const MemoryCardFileEntry& entry, const std::string& hostFolder, bool nameChanged)
{
	if (!MakeFolder(m_folderName, hostFolder))
		return;

	const std::string metaFile = hostFolder + "/" + META_DIRECTORY_NAME;
	// The same rule as for files, with 0x8427 as the default mode: the entry is kept on the host
	// only if the folder alone could not reproduce it, and an outdated copy is deleted otherwise.
	if (nameChanged || entry.entry.data.mode != MemoryCardFileEntry::DefaultDirMode || entry.entry.data.attr != 0)
		WriteEntryFile(m_folderName, metaFile, entry);
	else if (IsContained(metaFile) && FileSystem::FileExists(metaFile.c_str()))
		FileSystem::DeleteFilePath(metaFile.c_str());

	const std::string indexFile = hostFolder + "/" + INDEX_NAME;
	if (!IsContained(indexFile))
		return;
	const s64 created = EntryTime(entry.entry.data.timeCreated);
	const s64 modified = EntryTime(entry.entry.data.timeModified);
	std::optional<YAMLTree> yaml = FolderMcd::LoadYamlFile(indexFile);
	if (!yaml)
	{
		Error error;
		yaml = ParseYAMLFromString(FRESH_INDEX, INDEX_NAME, &error, true);
		if (!yaml)
			return;
		yaml->root["$ROOT"]["timeCreated"] = created;
		yaml->root["$ROOT"]["timeModified"] = modified;
		FolderMcd::SaveYAMLToFile(indexFile, yaml->root);
		return;
	}

	// An index that parsed but is empty or no mapping is rebuilt from the folder listing and then
	// loaded again for the times below.
	if (!HasRoot(yaml->root))
	{
		AttemptToRecreateIndexFile(hostFolder);
		yaml = FolderMcd::LoadYamlFile(indexFile);
		if (!yaml || !yaml->root.IsMap())
			return;
	}
	YAML::Node& root = yaml->root;
	// An index may carry its root record as "%ROOT". The mapping is rebuilt with that record under
	// "$ROOT"; a "$ROOT" already present is dropped so that the two do not collide.
	if (FolderMcd::FindChild(root, "%ROOT"))
	{
		YAML::Node renamed(YAML::NodeType::Map);
		for (const auto& kv : root)
		{
			const std::string key = kv.first.Scalar();
			if (key == "$ROOT")
				continue;
			renamed[key == "%ROOT" ? std::string("$ROOT") : key] = kv.second;
		}
		root = renamed;
	}
	// An index with no root record in either spelling is left unchanged.
	if (const std::optional<YAML::Node> rootTimes = FolderMcd::FindChild(root, "$ROOT"))
	{
		if (!rootTimes->IsMap())
			root["$ROOT"] = YAML::Node(YAML::NodeType::Map);
		root["$ROOT"]["timeCreated"] = created;
		root["$ROOT"]["timeModified"] = modified;
		FolderMcd::SaveYAMLToFile(indexFile, root);
	}
}

void FolderMemoryCard::FlushFileEntries(
	const u32 dirCluster, const u32 remainingFiles, const std::string& dirPath, MemoryCardFileMetadataReference* parent)
{
	// A directory whose chain or children lead back to a cluster already being written is malformed:
	// each directory cluster is visited once per flush.
	std::set<u32> visited;
	FlushDirectoryChain(dirCluster, remainingFiles, dirPath, parent, visited);
}

void FolderMemoryCard::FlushDirectoryChain(
	u32 cluster, u32 remainingFiles, const std::string& dirPath, MemoryCardFileMetadataReference* parent, std::set<u32>& visited)
{
	// Signed, so that an odd count ends the loop instead of wrapping: 5 entries go 5, 3, 1, -1,
	// which visits three clusters and reads one slot of the last.
	s64 remaining = remainingFiles;
	while (remaining > 0 && visited.insert(cluster).second)
	{
		const u32 page = (cluster + m_superBlock.data.allocOffset) * 2;
		FlushPage(page);
		FlushPage(page + 1);

		MemoryCardFileEntryCluster& entries = DictCluster(cluster);
		for (u32 index = 0; index < 2 && static_cast<s64>(index) < remaining; index++)
		{
			MemoryCardFileEntry* const entry = &entries.entries[index];
			if (!entry->IsValid())
				continue;
			// Entries with neither type bit are skipped, and one with both counts as a directory.
			// The dot entries refer to the directory itself and its parent, so following them
			// would lead back up the tree.
			if (entry->IsFile() && !entry->IsDir())
				FlushFileEntry(entry, dirPath, parent);
			else if (entry->IsDir() && !entry->IsDotDir())
				FlushDirectoryEntry(entry, dirPath, parent, visited);
		}

		const u32 next = GetFat(cluster);
		// Both values end a chain. Otherwise the top bit is a flag and is masked off: 0x80000005
		// leads to cluster 5.
		if (next == 0xFFFFFFFFu || next == 0x7FFFFFFFu)
			break;
		cluster = next & 0x7FFFFFFFu;
		remaining -= 2;
	}
}

void FolderMemoryCard::FlushFileEntry(
	MemoryCardFileEntry* const entry, const std::string& dirPath, MemoryCardFileMetadataReference* parent)
{
	// The cluster references are recorded even when host writes are off; only the steps below
	// touch the folder.
	AddFileEntryToMetadataQuickAccess(entry, parent);
	if (!m_performFileWrites)
		return;
	// An empty file has no data whose write-back would create it, so its host file is made here.
	// O_EXCL leaves alone whatever already has that name.
	if (entry->entry.data.length == 0)
	{
		const std::string cleanName = FileAccessHelper::CleanedName(*entry);
		const std::string folder = m_folderName + dirPath;
		const std::string path = folder + "/" + cleanName;
		if ((folder == m_folderName || MakeFolder(m_folderName, folder)) && IsContained(path) &&
			!FileSystem::FileExists(path.c_str()))
		{
			const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
			if (fd >= 0)
				::close(fd);
		}
	}
	FolderMcd::GuardYaml(m_folderName + dirPath, [&] { FileAccessHelper::WriteIndex(m_folderName, entry, parent); });
}

void FolderMemoryCard::FlushDirectoryEntry(
	MemoryCardFileEntry* const entry, const std::string& dirPath, MemoryCardFileMetadataReference* parent, std::set<u32>& visited)
{
	bool nameChanged = false;
	const std::string cleanName = FileAccessHelper::CleanedName(*entry, &nameChanged);
	const std::string subDirPath = dirPath + "/" + cleanName;
	if (m_performFileWrites)
		FolderMcd::GuardYaml(
			m_folderName + subDirPath, [&] { WriteDirectoryHostData(*entry, m_folderName + subDirPath, nameChanged); });

	const u32 firstCluster = entry->entry.data.cluster;
	// This has to come before the record below is set: a second entry pointing at the same cluster
	// would otherwise replace the parent and entry of the directory already written.
	if (visited.count(firstCluster))
		return;
	// The address is handed to the children as their parent. Elements of a std::map do not move
	// when others are added, so it stays valid while the walk below adds more records.
	MemoryCardFileMetadataReference* dirRef = &m_fileMetadataQuickAccess[firstCluster];
	*dirRef = {parent, entry, 0xFFFFFFFFu};
	FlushDirectoryChain(firstCluster, entry->entry.data.length, subDirPath, dirRef, visited);
}

// ---------------------------------------------------------------------------------------------------
// Deletion

void FolderMemoryCard::DeleteHostEntry(const MemoryCardFileEntry& entry, const std::string& dirPath)
{
	const std::string cleanName = FileAccessHelper::CleanedName(entry);
	if (cleanName.empty())
		return;
	const std::string folder = m_folderName + dirPath;
	const std::string filePath = folder + "/" + cleanName;
	// Handles are closed before the rename, since an open one would go on writing into the moved
	// file. For a directory the prefix match also closes the files inside.
	m_lastAccessedFileHandles.CloseMatching(filePath);
	if (!m_performFileWrites)
		return;

	// The folder holding both names must be a real folder of the card; the entry itself may be a
	// link, which is moved (or deleted) as a link.
	if (folder != m_folderName && !IsContained(folder))
		return;
	// A deleted "SAVE" is kept as "_wexlo_deleted_SAVE". A link or directory left there by an
	// earlier deletion is cleared first, because a rename cannot replace a directory that still
	// has contents.
	const std::string newFilePath = folder + "/" + DELETED_PREFIX + cleanName;
	if (IsLink(newFilePath))
		::unlink(newFilePath.c_str());
	else if (IsRealDirectory(newFilePath))
		FileSystem::RecursiveDeleteDirectory(newFilePath.c_str());
	struct stat st;
	// lstat also finds a link whose target is gone, so such an entry is moved aside too.
	if (::lstat(filePath.c_str(), &st) == 0)
		FileSystem::RenamePath(filePath.c_str(), newFilePath.c_str());
	// With the record gone, a later entry of the same name is treated as new and goes to the end
	// of the order.
	FolderMcd::GuardYaml(folder, [&] { DeleteFromIndex(folder, cleanName); });
}
