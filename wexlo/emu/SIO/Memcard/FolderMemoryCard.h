// A host folder presented as a raw PS2 memory card: the card's file system is built in memory from the
// folder's save folders, raw writes gather in a page cache and are written back to plain host files,
// folders and "_wexlo_" bookkeeping files once the card falls quiet.
#pragma once

#include "common/Types.h"
#include "common/YAML.h"
#include "wexlo/config/Config.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// One directory entry as the card stores it, little-endian.
struct MemoryCardFileEntryDateTime
{
	u8 unused;
	u8 second;
	u8 minute;
	u8 hour;
	u8 day;
	u8 month;
	u16 year;

	static MemoryCardFileEntryDateTime FromTime(std::time_t time);
	std::time_t ToTime() const;

	bool operator==(const MemoryCardFileEntryDateTime& other) const;
	bool operator!=(const MemoryCardFileEntryDateTime& other) const { return !(*this == other); }
};
static_assert(sizeof(MemoryCardFileEntryDateTime) == 8);

struct MemoryCardFileEntry
{
	enum : u32
	{
		DF_READ = 0x0001,
		DF_WRITE = 0x0002,
		DF_EXECUTE = 0x0004,
		DF_PROTECTED = 0x0008,
		DF_FILE = 0x0010,
		DF_DIRECTORY = 0x0020,
		DF_EXISTS = 0x8000,
	};

	union
	{
		struct
		{
			u32 mode;
			u32 length;
			MemoryCardFileEntryDateTime timeCreated;
			u32 cluster;
			u32 entry;
			MemoryCardFileEntryDateTime timeModified;
			u32 attr;
			u8 padding[0x1C];
			u8 name[0x20];
			u8 padding2[0x1A0];
		} data;
		u8 raw[0x200];
	} entry;

	bool IsFile() const { return !!(entry.data.mode & DF_FILE); }
	bool IsDir() const { return !!(entry.data.mode & DF_DIRECTORY); }
	bool IsUsed() const { return entry.data.mode != 0xFFFFFFFFu && (entry.data.mode & DF_EXISTS); }
	bool IsValid() const { return IsUsed(); }
	// The name up to its NUL, at most 32 bytes.
	std::string_view Name() const;
	bool IsDotDir() const;

	static constexpr u32 DefaultDirMode = DF_READ | DF_WRITE | DF_EXECUTE | DF_DIRECTORY | 0x0400 | DF_EXISTS;
	static constexpr u32 DefaultFileMode = DF_READ | DF_WRITE | DF_EXECUTE | DF_FILE | 0x0080 | 0x0400 | DF_EXISTS;
};
static_assert(sizeof(MemoryCardFileEntry) == 512);
static_assert(MemoryCardFileEntry::DefaultDirMode == 0x8427);
static_assert(MemoryCardFileEntry::DefaultFileMode == 0x8497);

struct MemoryCardFileEntryCluster
{
	MemoryCardFileEntry entries[2];
};
static_assert(sizeof(MemoryCardFileEntryCluster) == 1024);

struct MemoryCardPage
{
	static constexpr u32 PageSize = 512;
	u8 raw[PageSize];
};

struct MemoryCardFileEntryTreeNode
{
	MemoryCardFileEntry entry;
	std::vector<MemoryCardFileEntryTreeNode> subdir;

	explicit MemoryCardFileEntryTreeNode(const MemoryCardFileEntry& e)
		: entry(e)
	{
	}
};

// The owner of one cluster: the card entry it belongs to, where in the entry's chain it lies, and the
// record of the directory holding the entry (null in the root directory).
struct MemoryCardFileMetadataReference
{
	MemoryCardFileMetadataReference* parent;
	MemoryCardFileEntry* entry;
	u32 consecutiveCluster;

	// Appends "/" and the cleaned name of each component from the root down; true when any component
	// was cleaned.
	bool GetPath(std::string& outPath) const;
	// The card's own names, directories ending in "/": identifies a card file whatever the host calls it.
	void GetInternalPath(std::string& outPath) const;
};

struct MemoryCardFileHandleStructure
{
	MemoryCardFileMetadataReference* fileRef;
	std::string hostFilePath;
	std::FILE* fileHandle;
};

// The open host files of one folder card, kept open between accesses.
class FileAccessHelper
{
public:
	FileAccessHelper();
	~FileAccessHelper();
	FileAccessHelper(const FileAccessHelper&) = delete;
	FileAccessHelper& operator=(const FileAccessHelper&) = delete;

	std::FILE* ReOpen(const std::string_view folderName, MemoryCardFileMetadataReference* fileRef, bool writeMetadata = false);
	void CloseMatching(const std::string_view filter);
	void CloseAll();
	void FlushAll();
	void ClearMetadataWriteState();

	// Writes the entry's times and order into its folder's index; nothing when the index is missing.
	static void WriteIndex(
		const std::string& baseFolderName, MemoryCardFileEntry* const entry, MemoryCardFileMetadataReference* const parent);
	// Replaces the characters the host cannot hold and a trailing run of dots and spaces with '_', and
	// takes a name off the bookkeeping prefix "_wexlo_" ('-' for its first character).
	// `name` is NUL-terminated within its 32 bytes (or fills them); true when anything changed.
	static bool CleanMemcardFilename(char* name);
	static std::string CleanedName(const MemoryCardFileEntry& entry, bool* changed = nullptr);

private:
	std::FILE* Open(const std::string_view folderName, MemoryCardFileMetadataReference* fileRef, bool writeMetadata = false);
	void WriteMetadata(const std::string_view folderName, const MemoryCardFileMetadataReference* fileRef);

	std::map<std::string, MemoryCardFileHandleStructure> m_files;
	MemoryCardFileMetadataReference* m_lastWrittenFileRef = nullptr;
};

namespace FolderMcd
{
	// The containment rule of every host path a card touches: `path` lies below `folder` by plain
	// components (none empty, "." or ".."), and no component below `folder`, the last included, is a
	// link. A component that does not exist yet passes.
	bool IsContainedHostPath(std::string_view folder, std::string_view path);
	// fopen that refuses a link as the last component (the components before it are the containment
	// rule's business).
	std::FILE* OpenHostFile(const std::string& path, const char* mode);
	// Reads a folder card's YAML file; nothing when it is missing, unreadable, a link or does not parse.
	std::optional<YAMLTree> LoadYamlFile(const std::string& path);
	// Writes the node as YAML; a file that cannot be opened is not written.
	void SaveYAMLToFile(const std::string& path, const YAML::Node& node);
	// A mapping's value by key, found without operator[] (which makes invalid nodes that throw).
	std::optional<YAML::Node> FindChild(const YAML::Node& map, std::string_view key);
	void LogYamlFailure(const std::string& path, const char* what);
	// Runs an index step; an index the YAML library cannot handle is logged and left as it is, since
	// nothing of the card may throw towards the emulation.
	template <typename F>
	void GuardYaml(const std::string& path, F&& step)
	{
		try
		{
			step();
		}
		catch (const YAML::Exception& e)
		{
			LogYamlFailure(path, e.what());
		}
	}
	// An integer value of a mapping; a missing key or a value that is not an integer gives nothing.
	std::optional<s64> GetInteger(const YAML::Node& map, const char* key);
} // namespace FolderMcd

class FolderMemoryCard
{
public:
	static constexpr u32 IndirectFatClusterCount = 1;
	static constexpr u32 ClusterSize = 1024;
	static constexpr u32 PageSizeRaw = 528;
	static constexpr u32 ClusterSizeRaw = 1056;
	static constexpr u32 BlockSize = 8192;
	static constexpr u32 BlockSizeRaw = 8448;
	static constexpr u32 EccSize = 16;
	static constexpr u32 PagesPerBlock = 16;
	static constexpr u32 TotalPages = 0x4000;
	static constexpr u32 TotalClusters = TotalPages / 2;
	static constexpr u32 TotalBlocks = TotalPages / PagesPerBlock;
	static constexpr u32 TotalSizeRaw = TotalPages * PageSizeRaw;
	static constexpr u32 FatClusterCount = 256;

	FolderMemoryCard();
	virtual ~FolderMemoryCard();
	FolderMemoryCard(const FolderMemoryCard&) = delete;
	FolderMemoryCard& operator=(const FolderMemoryCard&) = delete;

	void SetSlot(u32 slot) { m_slot = slot; }
	u32 GetSlot() const { return m_slot; }

	void Open(std::string fullPath, const WexloConfig::McdOptions& mcdOptions, const u32 sizeInClusters,
		const bool enableFiltering, std::string filter, bool simulateFileWrites = false);
	void Close(bool flush = true);
	bool ReIndex(bool enableFiltering, const std::string& filter);

	bool Read(u8* dest, u32 adr, int size);
	bool Save(const u8* src, u32 adr, int size);
	bool EraseBlock(u32 adr);
	void Flush();

	bool IsFormatted() const;
	bool IsEnabled() const { return m_isEnabled; }
	u32 GetSizeInClusters() const;
	int GetFramesUntilFlush() const { return m_framesUntilFlush; }
	void SetFramesUntilFlush(int frames) { m_framesUntilFlush = frames; }
	std::time_t GetLastWriteTime() const { return m_lastAccessedFile; }
	const std::string& GetFolderName() const { return m_folderName; }
	// Pages written since the last flush, held until the next one.
	size_t GetCachedPageCount() const { return m_cache.size(); }

	// Takes a folder's listing order as the order of its files and rewrites its index with invented
	// times, after backing the malformed one up.
	static void AttemptToRecreateIndexFile(const std::string& directory);

protected:
	struct EnumeratedFileEntry
	{
		std::string m_fileName;
		s64 m_timeCreated;
		s64 m_timeModified;
		bool m_isFile;
	};

	union SuperBlock
	{
		struct
		{
			u8 magic[28];
			u8 version[12];
			u16 pageLength;
			u16 pagesPerCluster;
			u16 pagesPerBlock;
			u16 unused;
			u32 clustersPerCard;
			u32 allocOffset;
			u32 allocEnd;
			u32 rootDirCluster;
			u32 backupBlock1;
			u32 backupBlock2;
			u8 unused2[8];
			u32 indirectFatClusterList[32];
			u32 badBlockList[32];
			u8 cardType;
			u8 cardFlags;
		} data;
		u8 raw[BlockSize];
	};

	union IndirectFat
	{
		u32 data[IndirectFatClusterCount][ClusterSize / 4];
		u8 raw[IndirectFatClusterCount][ClusterSize];
	};

	union Fat
	{
		u32 data[IndirectFatClusterCount][FatClusterCount][ClusterSize / 4];
		u8 raw[IndirectFatClusterCount][FatClusterCount][ClusterSize];
	};

	union BackupBlock
	{
		u8 raw[BlockSize];
	};

	void InitializeInternalData();
	void LoadMemoryCardData(const u32 sizeInClusters, const bool enableFiltering, const std::string& filter);
	void SetSizeInClusters(u32 clusters);
	u32 GetAmountDataClusters() const;
	u32 GetFreeDataCluster() const;
	u32 GetAmountFreeDataClusters() const;
	u32 GetLastClusterOfData(const u32 cluster) const;
	u32 GetDataClusterSize() const;
	// FAT entries by data cluster; outside the table a cluster reads as the end of a chain and
	// writes go nowhere.
	u32 GetFat(u32 cluster) const;
	void SetFat(u32 cluster, u32 value);
	u32 FatEntryCount() const;
	// Pages of the card (raw addresses beyond it are not kept).
	u32 CardPageCount() const;

	MemoryCardFileEntry* AppendFileEntryToDir(const MemoryCardFileEntry* const dirEntry);
	bool AddFolder(MemoryCardFileEntry* const dirEntry, const std::string& dirPath, MemoryCardFileMetadataReference* parent,
		const bool enableFiltering, const std::string_view filter);
	bool AddFile(MemoryCardFileEntry* const dirEntry, const std::string& dirPath, const EnumeratedFileEntry& fileEntry,
		MemoryCardFileMetadataReference* parent);
	u32 CalculateRequiredClustersOfDirectory(const std::string& dirPath) const;
	std::vector<EnumeratedFileEntry> GetOrderedFiles(const std::string& dirPath) const;
	MemoryCardFileMetadataReference* AddFileEntryToMetadataQuickAccess(
		MemoryCardFileEntry* const entry, MemoryCardFileMetadataReference* const parent);

	u8* GetSystemBlockPointer(const u32 adr);
	MemoryCardFileEntryCluster* GetFileEntryCluster(const u32 currentCluster, const u32 searchCluster, const u32 fileCount);
	MemoryCardFileEntryCluster& DictCluster(u32 cluster);
	bool ReadFromFile(u8* dest, u32 adr, u32 dataLength);
	bool WriteToFile(const u8* src, u32 adr, u32 dataLength);
	void ReadPageData(u8* dest, u32 page);

	bool FlushPage(const u32 page);
	bool FlushBlock(const u32 block);
	void FlushSuperBlock();
	void FlushFileEntries();
	void FlushFileEntries(const u32 dirCluster, const u32 remainingFiles, const std::string& dirPath = {},
		MemoryCardFileMetadataReference* parent = nullptr);
	void FlushDirectoryChain(u32 cluster, u32 remainingFiles, const std::string& dirPath, MemoryCardFileMetadataReference* parent,
		std::set<u32>& visited);
	void FlushFileEntry(MemoryCardFileEntry* const entry, const std::string& dirPath, MemoryCardFileMetadataReference* parent);
	void FlushDirectoryEntry(MemoryCardFileEntry* const entry, const std::string& dirPath,
		MemoryCardFileMetadataReference* parent, std::set<u32>& visited);
	void FlushDeletedFilesAndRemoveUnchangedDataFromCache(const std::vector<MemoryCardFileEntryTreeNode>& oldFileEntries,
		const u32 newCluster, const u32 newFileCount, const std::string& dirPath);
	void DeleteHostEntry(const MemoryCardFileEntry& entry, const std::string& dirPath);
	void CopyEntryDictIntoTree(std::vector<MemoryCardFileEntryTreeNode>* fileEntryTree, const u32 cluster, const u32 fileCount);
	void CopyEntryDictIntoTree(
		std::vector<MemoryCardFileEntryTreeNode>* fileEntryTree, u32 cluster, u32 fileCount, std::set<u32>& visited);
	// Calls `visit` for the first `fileCount` entry slots of a directory, following its chain; `visit`
	// returns false to stop.
	template <typename Visit>
	void ForEachDirectorySlot(u32 cluster, u32 fileCount, Visit&& visit);
	MemoryCardFileEntry* FindEquivalent(const MemoryCardFileEntry* searchEntry, const u32 cluster, const u32 fileCount);
	void RemoveUnchangedDataFromCache(const MemoryCardFileEntry* const oldEntry, const MemoryCardFileEntry* const newEntry);
	void WriteDirectoryHostData(const MemoryCardFileEntry& entry, const std::string& hostFolder, bool nameChanged);

	static void DeleteFromIndex(const std::string& filePath, const std::string_view entry);
	// The containment rule for this card's folder.
	bool IsContained(std::string_view path) const { return FolderMcd::IsContainedHostPath(m_folderName, path); }

	SuperBlock m_superBlock;
	IndirectFat m_indirectFat;
	Fat m_fat;
	BackupBlock m_backupBlock1;
	BackupBlock m_backupBlock2;

	std::map<u32, MemoryCardFileEntryCluster> m_fileEntryDict;
	std::map<u32, MemoryCardFileMetadataReference> m_fileMetadataQuickAccess;
	std::map<u32, MemoryCardPage> m_cache;
	std::map<u32, MemoryCardPage> m_oldDataCache;

	int m_framesUntilFlush = 0;
	std::time_t m_lastAccessedFile = 0;

	FileAccessHelper m_lastAccessedFileHandles;

	std::string m_folderName;
	u32 m_slot = 0;
	bool m_isEnabled = false;
	bool m_performFileWrites = false;
	bool m_filteringEnabled = false;
	bool m_loggedWriteBeyondCard = false;
	std::string m_filteringString;
};
