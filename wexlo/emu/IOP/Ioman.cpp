// The IOP I/O manager's "host" device over a host folder (wexlo/emu/IOP/Ioman.h), its hook routines
// (wexlo/emu/IOP/IopBios.h) and its save-state section.
#include "wexlo/emu/IOP/Ioman.h"

#include "common/Console.h"
#include "common/Path.h"
#include "wexlo/SaveState.h"
#include "wexlo/ShiftJisToUnicode.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/emu/IOP/IopBios.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <ctime>
#include <deque>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace R3000A
{
	std::vector<fileHandle> handles;

	const fio_stat_flags ioman_stat = {{0x1, 0x2, 0x4}, 0x8, 0x10, 0x20};
	const fio_stat_flags iomanx_stat = {{0x1, 0x2, 0x4}, 0x4000, 0x2000, 0x1000};

	namespace ioman
	{
		fd_entry fds[kMaxFds];
		s32 openfds = 0;
	} // namespace ioman
} // namespace R3000A

namespace
{
	using namespace R3000A;

	std::string s_host_root;
	// The root as the file system follows it, which resolved paths are held against.
	std::string s_root_real;
	IomanInternal::Buffers s_buffers;

	constexpr u32 kGuestPathLimit = 0x10000;
	constexpr int kA0 = 4, kA1 = 5, kA2 = 6, kV0 = 2, kRa = 31;

	constexpr s32 kENOENT = -2;
	constexpr s32 kEIO = -5;
	constexpr s32 kEACCES = -13;
	constexpr s32 kEISDIR = -21;
	constexpr s32 kEMFILE = -24;

	constexpr s32 kOpenAccess = 3;
	constexpr s32 kOpenAppend = 0x100;
	constexpr s32 kOpenCreate = 0x200;
	constexpr s32 kOpenTruncate = 0x400;

	// A record restored from a state file is bounded before anything is allocated for it.
	constexpr u64 kMaxRestoredHandles = ioman::kMaxFds;
	constexpr u32 kMaxRestoredPath = 0x10000;
	// A record's slot when the table was full at its reopen: -24 less the descriptor base.
	constexpr u32 kSlotTableFull = static_cast<u32>(kEMFILE - static_cast<s32>(ioman::kFirstFd));
	constexpr u32 kSlotNotOpened = 0xFFFFFFFFu;

	int Handled(s32 v0)
	{
		psxRegs.GPR[kV0] = static_cast<u32>(v0);
		psxRegs.pc = psxRegs.GPR[kRa];
		return 1;
	}

	std::string GuestPath(u32 address)
	{
		std::string path = iopMemReadString(address, kGuestPathLimit);
		std::replace(path.begin(), path.end(), '\\', '/');
		return path;
	}

	std::string_view DeviceRelative(std::string_view path)
	{
		const size_t colon = path.find(':');
		return colon == std::string_view::npos ? path : path.substr(colon + 1);
	}

	s32 GuestError(s64 v)
	{
		if (v == kENOENT || v == kEACCES || v == kEISDIR)
			return static_cast<s32>(v);
		return kEIO;
	}

	const std::string& ElfOverride()
	{
		static const std::string none;
		const EEBootQueries* q = GetEEBootQueries();
		return q && q->elf_override ? q->elf_override() : none;
	}

	bool Under(std::string_view path, std::string_view root, bool allow_root)
	{
		if (allow_root && path == root)
			return true;
		return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
	}

	// The path as the file system follows it: every link of its existing part resolved (links to
	// links included), the part that does not exist yet kept as it stands. Empty for a loop of
	// links.
	std::string ResolveLinks(std::string_view path)
	{
		std::deque<std::string> pending;
		for (const std::string_view component : Path::SplitNativePath(path))
		{
			if (!component.empty())
				pending.emplace_back(component);
		}
		std::string result;
		bool missing = false;
		int links = 0;
		while (!pending.empty())
		{
			const std::string component = std::move(pending.front());
			pending.pop_front();
			if (component.empty() || component == ".")
				continue;
			if (component == "..")
			{
				result.erase(std::min(result.size(), result.rfind('/')));
				continue;
			}
			std::string candidate = result + '/' + component;
			struct stat st;
			if (missing || ::lstat(candidate.c_str(), &st) != 0)
			{
				missing = true;
				result = std::move(candidate);
				continue;
			}
			if (!S_ISLNK(st.st_mode))
			{
				result = std::move(candidate);
				continue;
			}
			if (++links > 40)
				return std::string();
			std::string target(PATH_MAX, '\0');
			const ssize_t length = ::readlink(candidate.c_str(), target.data(), target.size());
			if (length <= 0 || static_cast<size_t>(length) >= target.size())
				return std::string();
			target.resize(static_cast<size_t>(length));
			if (target[0] == '/')
				result.clear();
			const std::vector<std::string_view> parts = Path::SplitNativePath(target);
			for (auto it = parts.rbegin(); it != parts.rend(); ++it)
			{
				if (!it->empty())
					pending.emplace_front(*it);
			}
		}
		return result.empty() ? std::string("/") : result;
	}

	// Both the path as written and the path as the file system follows it must lie beneath the
	// root, so that a link inside the root leads nowhere outside it.
	bool Beneath(const std::string& path, bool allow_root)
	{
		if (s_host_root.empty() || !Under(path, s_host_root, allow_root))
			return false;
		return Under(ResolveLinks(path), s_root_real, allow_root);
	}

	// How a resolved host path may be reached.
	enum class Access
	{
		None,
		Beneath,     // anything, beneath the root
		ElfReadOnly, // the booted executable outside the ordinary rule: read and status only
	};

	Access Classify(const std::string& host, bool allow_root)
	{
		if (host.empty())
			return Access::None;
		if (EmuConfig.HostFs && Beneath(host, allow_root))
			return Access::Beneath;
		if (host == ElfOverride())
			return Access::ElfReadOnly;
		return Access::None;
	}

	// The root's own descriptor for the duration of one call; -1 when it cannot be opened.
	class RootFd
	{
	public:
		RootFd()
			: m_fd(::open(s_host_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))
		{
		}
		~RootFd()
		{
			if (m_fd >= 0)
				::close(m_fd);
		}
		RootFd(const RootFd&) = delete;
		RootFd& operator=(const RootFd&) = delete;
		int get() const { return m_fd; }

	private:
		int m_fd;
	};

	// Opens `host` (a path Classify put beneath the root) relative to the root's descriptor, so that
	// the kernel refuses any step out of it, even one made after the check above.
	int OpenBeneath(const std::string& host, int flags, mode_t mode)
	{
		const std::string real = ResolveLinks(host);
		if (s_root_real.empty() || !Under(real, s_root_real, true))
			return -1;
		const std::string relative = real.size() == s_root_real.size() ? std::string(".") : real.substr(s_root_real.size() + 1);
		RootFd root;
		if (root.get() < 0)
			return -1;
		open_how how = {};
		how.flags = static_cast<u64>(flags | O_CLOEXEC);
		how.mode = (flags & O_CREAT) ? mode : 0;
		how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
		const long fd = ::syscall(SYS_openat2, root.get(), relative.c_str(), &how, sizeof(how));
		return fd < 0 ? -1 : static_cast<int>(fd);
	}

	// The host status of a resolved path, followed as an open would follow it.
	bool StatResolved(const std::string& host, bool allow_root, struct stat* st)
	{
		switch (Classify(host, allow_root))
		{
			case Access::Beneath:
			{
				const int fd = OpenBeneath(host, O_PATH, 0);
				if (fd < 0)
					return false;
				const bool ok = ::fstat(fd, st) == 0;
				::close(fd);
				return ok;
			}
			case Access::ElfReadOnly: return ::stat(host.c_str(), st) == 0;
			case Access::None: break;
		}
		return false;
	}

	// The folder that holds `host` (beneath the root) and the name in it, for the calls that act on
	// a name rather than on what it leads to.
	int OpenParentBeneath(const std::string& host, std::string* name)
	{
		*name = std::string(Path::GetFileName(host));
		if (name->empty() || *name == "." || *name == "..")
			return -1;
		const std::string parent(Path::GetDirectory(host));
		if (!Beneath(parent, true))
			return -1;
		return OpenBeneath(parent, O_PATH | O_DIRECTORY, 0);
	}

	void PackTime(u8 (&field)[8], time_t seconds)
	{
		struct tm local = {};
		localtime_r(&seconds, &local);
		field[0] = 0;
		field[1] = static_cast<u8>(local.tm_sec);
		field[2] = static_cast<u8>(local.tm_min);
		field[3] = static_cast<u8>(local.tm_hour);
		field[4] = static_cast<u8>(local.tm_mday);
		field[5] = static_cast<u8>(local.tm_mon + 1);
		field[6] = static_cast<u8>(local.tm_year);
		field[7] = 0;
	}

	void FillStat(fio_stat_t* out, const struct stat& st, const fio_stat_flags& flags)
	{
		out->size = static_cast<u32>(st.st_size);
		out->hisize = 0;
		out->mode = static_cast<u32>(st.st_mode) & (flags.rwx[0] | flags.rwx[1] | flags.rwx[2]);
		if (S_ISLNK(st.st_mode))
			out->mode |= flags.link;
		else if (S_ISREG(st.st_mode))
			out->mode |= flags.file;
		else if (S_ISDIR(st.st_mode))
			out->mode |= flags.directory;
		PackTime(out->ctime, st.st_ctime);
		PackTime(out->atime, st.st_atime);
		PackTime(out->mtime, st.st_mtime);
	}

	void WriteGuestBytes(u32 address, const void* data, u32 size)
	{
		const u8* bytes = static_cast<const u8*>(data);
		for (u32 i = 0; i < size; i++)
			iopMemWrite8(address + i, bytes[i]);
	}

	void DenyLog(std::string_view requested, std::string_view resolved)
	{
		Console.Error("%s",
			fmt::format("IopHLE: Denying access to path outside of ELF directory. Requested path: '{}', "
						"Resolved path: '{}', ELF directory: '{}'",
				requested, resolved, s_host_root)
				.c_str());
	}

	s32 AllocateFd(u32 kind, void* object)
	{
		for (u32 i = 0; i < ioman::kMaxFds; i++)
		{
			if (ioman::fds[i].kind == ioman::kFree)
			{
				ioman::fds[i] = {kind, object};
				ioman::openfds++;
				return static_cast<s32>(i);
			}
		}
		return -1;
	}

	void FreeFd(u32 index)
	{
		ioman::fds[index] = {ioman::kFree, nullptr};
		ioman::openfds--;
	}

	// The entry behind a guest descriptor when it is a host one of `kind`, else -1.
	s32 EntryOf(u32 fd, u32 kind)
	{
		if (fd < ioman::kFirstFd || fd >= ioman::kFirstFd + ioman::kMaxFds)
			return -1;
		const u32 index = fd - ioman::kFirstFd;
		const ioman::fd_entry& entry = ioman::fds[index];
		if (entry.kind != kind || !entry.object)
			return -1;
		return static_cast<s32>(index);
	}

	void CloseAll()
	{
		for (ioman::fd_entry& entry : ioman::fds)
		{
			if (entry.kind == ioman::kFree)
				continue;
			if (entry.kind == ioman::kFile && entry.object)
				static_cast<IOManFile*>(entry.object)->close();
			else if (entry.kind == ioman::kDir && entry.object)
				static_cast<IOManDir*>(entry.object)->close();
			entry = {ioman::kFree, nullptr};
			ioman::openfds--;
		}
		handles.clear();
	}

	// A guest read or write moves its data through one buffer of at most this many bytes.
	std::vector<u8> PieceBuffer(u32 size)
	{
		const u32 piece = std::min(size, IomanInternal::kPieceSize);
		s_buffers.largest = std::max(s_buffers.largest, piece);
		s_buffers.count++;
		return std::vector<u8>(piece, 0);
	}

	// The name-level calls (remove, mkdir, rmdir): handled whatever the outcome.
	int NameCall(const char* what, bool (*call)(int parent, const char* name, const std::string& host))
	{
		const std::string path = GuestPath(psxRegs.GPR[kA0]);
		if (!ioman::is_host(path))
			return 0;
		const std::string host = ioman::host_path(DeviceRelative(path), false);
		bool ok = false;
		if (Classify(host, false) == Access::Beneath)
		{
			std::string name;
			const int parent = OpenParentBeneath(host, &name);
			if (parent >= 0)
			{
				ok = call(parent, name.c_str(), host);
				::close(parent);
			}
		}
		if (!ok)
			Console.Warning("IOPHLE %s_HLE failed for '%s'", what, host.c_str());
		return Handled(ok ? 0 : kEIO);
	}

	int DirectoryRead(bool extended)
	{
		const s32 index = EntryOf(psxRegs.GPR[kA0], ioman::kDir);
		if (index < 0)
			return 0;
		u8 entry[kDirentxSize] = {};
		const s32 result = static_cast<IOManDir*>(ioman::fds[index].object)->read(entry, extended);
		WriteGuestBytes(psxRegs.GPR[kA1], entry, extended ? kDirentxSize : kDirentSize);
		return Handled(result);
	}

	int StatCall(const fio_stat_flags& flags, u32 size)
	{
		const std::string path = GuestPath(psxRegs.GPR[kA0]);
		if (!ioman::is_host(path))
			return 0;
		const std::string host = ioman::host_path(DeviceRelative(path), true);
		fio_stat_t record = {};
		const int result = host_stat(host, &record, flags);
		WriteGuestBytes(psxRegs.GPR[kA1], &record, size);
		return Handled(result);
	}
} // namespace

// ---- root and reset ----

void Hle_SetHostRoot(const char* path)
{
	const std::string real = Path::RealPath(path);
	s_host_root = Path::ToNativePath(Path::GetDirectory(real));
	s_root_real = ResolveLinks(s_host_root);
	Console.WriteLn("HLE Host: Set 'host:' root path to: %s", s_host_root.c_str());
}

void Hle_ClearHostRoot()
{
	s_host_root.clear();
	s_root_real.clear();
}

void R3000A::ioman::reset()
{
	CloseAll();
}

// ---- paths ----

bool R3000A::ioman::is_host(std::string_view path)
{
	if (path.size() <= 4 || !path.starts_with("host"))
		return false;
	size_t i = 4;
	while (i < path.size() && path[i] >= '0' && path[i] <= '9')
		i++;
	return i < path.size() && path[i] == ':';
}

std::string R3000A::ioman::host_path(std::string_view path, bool allow_root)
{
	const std::string native = Path::Canonicalize(path);
	std::string result;
	if (!s_host_root.empty())
	{
		if (native.size() >= s_host_root.size() && native.compare(0, s_host_root.size(), s_host_root) == 0)
			result = native;
		else
			result = Path::Combine(s_host_root, native);
	}

	const std::string& elf = ElfOverride();
	if (!elf.empty() && result == elf)
		return result;
	if (!EmuConfig.HostFs)
		return std::string();

	const std::string canonical = Path::Canonicalize(result);
	if (!Beneath(canonical, allow_root))
	{
		DenyLog(path, result);
		return std::string();
	}
	return canonical;
}

// ---- status ----

int R3000A::host_stat(const std::string& host_path, fio_stat_t* stat, const fio_stat_flags& flags)
{
	struct stat st;
	if (!StatResolved(host_path, true, &st))
		return kENOENT;
	FillStat(stat, st, flags);
	return 0;
}

// ---- files ----

int R3000A::HostFile::open(IOManFile** file, const std::string& full_path, s32 flags, u16 /*mode*/)
{
	*file = nullptr;
	const std::string host = ioman::host_path(DeviceRelative(full_path), false);

	int host_flags = O_RDONLY;
	if ((flags & kOpenAccess) == 2)
		host_flags = O_WRONLY;
	else if ((flags & kOpenAccess) == 3)
		host_flags = O_RDWR;
	if (flags & kOpenAppend)
		host_flags |= O_APPEND;
	if (flags & kOpenCreate)
		host_flags |= O_CREAT;
	if (flags & kOpenTruncate)
		host_flags |= O_TRUNC;

	int fd = -1;
	switch (Classify(host, false))
	{
		case Access::Beneath: fd = OpenBeneath(host, host_flags, 0644); break;
		case Access::ElfReadOnly:
			// The user's own executable may be loaded, never changed.
			if (host_flags != O_RDONLY)
			{
				Console.Error("IopHLE: Denying write access to the booted ELF: '%s'", host.c_str());
				return kEIO;
			}
			fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
			break;
		case Access::None: break;
	}
	if (fd < 0)
		return GuestError(-1);
	*file = new HostFile(fd);
	return 0;
}

void R3000A::HostFile::close()
{
	::close(m_fd);
	delete this;
}

s32 R3000A::HostFile::lseek(s32 offset, s32 whence)
{
	if (whence < 0 || whence > 2)
		return kEIO;
	static constexpr int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
	const off_t position = ::lseek(m_fd, static_cast<off_t>(offset), kWhence[whence]);
	if (position < 0)
		return GuestError(-1);
	return static_cast<s32>(position);
}

s32 R3000A::HostFile::read(void* buffer, u32 size)
{
	const ssize_t n = ::read(m_fd, buffer, size);
	return n < 0 ? GuestError(-1) : static_cast<s32>(n);
}

s32 R3000A::HostFile::write(void* buffer, u32 size)
{
	const ssize_t n = ::write(m_fd, buffer, size);
	return n < 0 ? GuestError(-1) : static_cast<s32>(n);
}

// ---- folders ----

int R3000A::HostDir::open(IOManDir** dir, const std::string& full_path)
{
	*dir = nullptr;
	const std::string host = ioman::host_path(DeviceRelative(full_path), true);
	if (Classify(host, true) != Access::Beneath)
		return kENOENT;
	const int fd = OpenBeneath(host, O_RDONLY | O_DIRECTORY, 0);
	if (fd < 0)
		return kENOENT;
	DIR* listing = ::fdopendir(fd);
	if (!listing)
	{
		::close(fd);
		return kENOENT;
	}
	std::vector<std::string> names;
	while (const dirent* entry = ::readdir(listing))
	{
		if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
			names.emplace_back(entry->d_name);
	}
	::closedir(listing);
	*dir = new HostDir(std::move(names), host);
	return 0;
}

void R3000A::HostDir::close()
{
	delete this;
}

s32 R3000A::HostDir::read(void* entry, bool extended)
{
	if (m_position >= m_names.size())
		return 0;
	const std::string& name = m_names[m_position++];
	u8* bytes = static_cast<u8*>(entry);
	const size_t length = std::min<size_t>(name.size(), 255);
	u8* field = bytes + (extended ? kStatxSize : kStatSize);
	std::memcpy(field, name.data(), length);
	field[length] = 0;

	const std::string host = ioman::host_path(Path::Combine(m_path, name), true);
	fio_stat_t record = {};
	if (host_stat(host, &record, extended ? iomanx_stat : ioman_stat) == 0)
		std::memcpy(bytes, &record, extended ? kStatxSize : kStatSize);
	return 1;
}

// ---- the hook routines ----

int R3000A::ioman::open_HLE()
{
	const std::string path = GuestPath(psxRegs.GPR[kA0]);
	if (!is_host(path))
		return 0;
	if (openfds >= static_cast<s32>(kMaxFds))
		return Handled(kEMFILE);

	const s32 flags = static_cast<s32>(psxRegs.GPR[kA1]);
	const u16 mode = static_cast<u16>(psxRegs.GPR[kA2]);
	IOManFile* file = nullptr;
	const int error = HostFile::open(&file, path, flags, mode);
	if (error < 0 || !file)
	{
		if (file)
			file->close();
		return Handled(error < 0 ? error : kEIO);
	}
	const s32 index = AllocateFd(kFile, file);
	if (index < 0)
	{
		file->close();
		return Handled(kEMFILE);
	}
	handles.push_back({static_cast<u32>(index), path, flags, mode});
	return Handled(static_cast<s32>(kFirstFd) + index);
}

int R3000A::ioman::close_HLE()
{
	const s32 index = EntryOf(psxRegs.GPR[kA0], kFile);
	if (index < 0)
		return 0;
	static_cast<IOManFile*>(fds[index].object)->close();
	FreeFd(static_cast<u32>(index));
	const auto record =
		std::find_if(handles.begin(), handles.end(), [&](const fileHandle& h) { return h.slot == static_cast<u32>(index); });
	if (record != handles.end())
		handles.erase(record);
	return Handled(0);
}

int R3000A::ioman::read_HLE()
{
	const s32 index = EntryOf(psxRegs.GPR[kA0], kFile);
	if (index < 0)
		return 0;
	IOManFile* file = static_cast<IOManFile*>(fds[index].object);
	const u32 address = psxRegs.GPR[kA1];
	const u32 count = psxRegs.GPR[kA2];
	std::vector<u8> buffer = PieceBuffer(count);
	u32 total = 0;
	s32 result = 0;
	while (total < count)
	{
		const u32 piece = std::min<u32>(count - total, static_cast<u32>(buffer.size()));
		const s32 n = file->read(buffer.data(), piece);
		if (n < 0)
		{
			if (total == 0)
				result = n;
			break;
		}
		if (n == 0)
			break;
		const u32 at = address + total;
		if (iopMemSafeWriteBytes(at, buffer.data(), static_cast<u32>(n)))
		{
			if (psxCpu)
				psxCpu->Clear(at, (static_cast<u32>(n) + 3) / 4);
		}
		else
			WriteGuestBytes(at, buffer.data(), static_cast<u32>(n));
		total += static_cast<u32>(n);
		// The guest's count may pass what a signed result can carry.
		if (total > 0x7FFFFFFFu - IomanInternal::kPieceSize || static_cast<u32>(n) < piece)
			break;
	}
	return Handled(result < 0 ? result : static_cast<s32>(total));
}

int R3000A::ioman::write_HLE()
{
	const u32 fd = psxRegs.GPR[kA0];
	const u32 address = psxRegs.GPR[kA1];
	const u32 count = psxRegs.GPR[kA2];
	if (fd == 1)
	{
		const std::string text = iopMemReadString(address, kGuestPathLimit);
		if (ConsoleLogging.iopConsole.Enabled)
		{
			const int length = static_cast<int>(std::min<u64>(count, text.size()));
			ConsoleLogging.iopConsole.Write(ShiftJIS_ConvertString(text.c_str(), length));
		}
		return Handled(static_cast<s32>(count));
	}

	const s32 index = EntryOf(fd, kFile);
	if (index < 0)
		return 0;
	IOManFile* file = static_cast<IOManFile*>(fds[index].object);
	std::vector<u8> buffer = PieceBuffer(count);
	u32 total = 0;
	s32 result = 0;
	while (total < count)
	{
		const u32 piece = std::min<u32>(count - total, static_cast<u32>(buffer.size()));
		const u32 at = address + total;
		if (!iopMemSafeReadBytes(at, buffer.data(), piece))
		{
			for (u32 i = 0; i < piece; i++)
				buffer[i] = iopMemRead8(at + i);
		}
		const s32 n = file->write(buffer.data(), piece);
		if (n < 0)
		{
			if (total == 0)
				result = n;
			break;
		}
		total += static_cast<u32>(n);
		if (total > 0x7FFFFFFFu - IomanInternal::kPieceSize || static_cast<u32>(n) < piece)
			break;
	}
	return Handled(result < 0 ? result : static_cast<s32>(total));
}

int R3000A::ioman::lseek_HLE()
{
	const s32 index = EntryOf(psxRegs.GPR[kA0], kFile);
	if (index < 0)
		return 0;
	IOManFile* file = static_cast<IOManFile*>(fds[index].object);
	return Handled(file->lseek(static_cast<s32>(psxRegs.GPR[kA1]), static_cast<s32>(psxRegs.GPR[kA2])));
}

int R3000A::ioman::remove_HLE()
{
	return NameCall("remove",
		[](int parent, const char* name, const std::string& host)
		{
			// A file only, as the host status sees it (through a link inside the root, too).
			struct stat st;
			if (!StatResolved(host, false, &st) || S_ISDIR(st.st_mode))
				return false;
			return ::unlinkat(parent, name, 0) == 0;
		});
}

int R3000A::ioman::mkdir_HLE()
{
	return NameCall("mkdir",
		[](int parent, const char* name, const std::string& host)
		{
			if (::mkdirat(parent, name, 0777) == 0)
				return true;
			struct stat st;
			return errno == EEXIST && StatResolved(host, false, &st) && S_ISDIR(st.st_mode);
		});
}

int R3000A::ioman::rmdir_HLE()
{
	return NameCall(
		"rmdir", [](int parent, const char* name, const std::string&) { return ::unlinkat(parent, name, AT_REMOVEDIR) == 0; });
}

int R3000A::ioman::dopen_HLE()
{
	const std::string path = GuestPath(psxRegs.GPR[kA0]);
	if (!is_host(path))
		return 0;
	IOManDir* dir = nullptr;
	const int error = HostDir::open(&dir, path);
	if (error < 0 || !dir)
	{
		if (dir)
			dir->close();
		return Handled(error < 0 ? error : kENOENT);
	}
	const s32 index = AllocateFd(kDir, dir);
	if (index < 0)
	{
		dir->close();
		return Handled(kEMFILE);
	}
	return Handled(static_cast<s32>(kFirstFd) + index);
}

int R3000A::ioman::dclose_HLE()
{
	const s32 index = EntryOf(psxRegs.GPR[kA0], kDir);
	if (index < 0)
		return 0;
	static_cast<IOManDir*>(fds[index].object)->close();
	FreeFd(static_cast<u32>(index));
	return Handled(0);
}

int R3000A::ioman::dread_HLE()
{
	return DirectoryRead(false);
}

int R3000A::ioman::dreadx_HLE()
{
	return DirectoryRead(true);
}

int R3000A::ioman::getStat_HLE()
{
	return StatCall(ioman_stat, kStatSize);
}

int R3000A::ioman::getStatx_HLE()
{
	return StatCall(iomanx_stat, kStatxSize);
}

// ---- the save-state section ----

bool SaveStateBase::handleFreeze()
{
	if (!FreezeTag("hostHandles"))
		return false;
	const bool host_fs = EmuConfig.HostFs;
	if (IsLoading() && host_fs)
		CloseAll();

	u64 count = host_fs ? handles.size() : 0;
	Freeze(count);
	if (IsLoading() && count > kMaxRestoredHandles)
	{
		Console.Error(
			"Savestate data corruption detected in the host file handles (%llu records)", static_cast<unsigned long long>(count));
		m_error = true;
	}
	if (!IsOkay())
		return false;
	// Without the host device the records are read and dropped, so that nothing is reopened.
	if (IsSaving() && !host_fs)
		return IsOkay();

	for (u64 i = 0; i < count; i++)
	{
		fileHandle record = IsSaving() ? handles[i] : fileHandle{kSlotNotOpened, {}, 0, 0};
		u32 position = 0;
		if (IsSaving() && record.slot < R3000A::ioman::kMaxFds && R3000A::ioman::fds[record.slot].kind == R3000A::ioman::kFile &&
			R3000A::ioman::fds[record.slot].object)
		{
			position = static_cast<u32>(static_cast<IOManFile*>(R3000A::ioman::fds[record.slot].object)->lseek(0, 1));
		}
		u32 flags = static_cast<u32>(record.openFlags);
		u32 length = static_cast<u32>(record.guestPath.size());
		Freeze(position);
		Freeze(flags);
		Freeze(length);
		if (IsLoading())
		{
			const size_t left = m_memory.size() - std::min(m_memory.size(), static_cast<size_t>(m_idx));
			if (IsOkay() && (length > kMaxRestoredPath || length > left))
			{
				Console.Error("Savestate data corruption detected in a host file path (%u bytes)", length);
				m_error = true;
			}
			if (!IsOkay())
				return false;
			record.guestPath.assign(length, '\0');
		}
		FreezeMem(record.guestPath.data(), static_cast<int>(length));
		Freeze(record.openMode);
		if (!IsOkay())
			return false;
		if (IsSaving() || !host_fs)
			continue;

		record.openFlags = static_cast<s32>(flags);
		// A reopen must not destroy what was written since the state was saved.
		IOManFile* file = nullptr;
		const int error =
			HostFile::open(&file, record.guestPath, record.openFlags & ~(kOpenCreate | kOpenTruncate), record.openMode);
		if (error < 0 || !file)
		{
			Console.Warning("Failed to open file: '%s'", record.guestPath.c_str());
			record.slot = kSlotNotOpened;
		}
		else
		{
			const s32 index = AllocateFd(R3000A::ioman::kFile, file);
			if (index < 0)
			{
				file->close();
				record.slot = kSlotTableFull;
			}
			else
			{
				record.slot = static_cast<u32>(index);
				file->lseek(static_cast<s32>(position), 0);
			}
		}
		handles.push_back(std::move(record));
	}
	return IsOkay();
}

// ---- for tests ----

const IomanInternal::Buffers& IomanInternal::GetBuffers()
{
	return s_buffers;
}

void IomanInternal::ClearBuffers()
{
	s_buffers = {};
}

const std::string& IomanInternal::HostRoot()
{
	return s_host_root;
}
