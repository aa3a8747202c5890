// The IOP I/O manager's files on the "host" device, served from one host folder (the host root): the
// descriptor table the guest sees as 256..511, the open files and folders behind it, the status
// records written into IOP memory, and the guest-path resolver the disc layer shares. The hook
// routines themselves are declared with the other import hooks (wexlo/emu/IOP/IopBios.h); the root
// is set by the VM manager (wexlo/emu/IOP/IOP.h).
//
// Every host call acts only beneath the root: a ".." climb or a symbolic link that leads out of it
// is refused alike. The booted executable's own path is the one exception, and it is only ever read.
#pragma once

#include "common/Types.h"

#include <string>
#include <string_view>
#include <vector>

namespace R3000A
{
	class IOManFile
	{
	public:
		// Closes the host file and destroys the object.
		virtual void close() = 0;
		virtual s32 lseek(s32 offset, s32 whence) = 0;
		virtual s32 read(void* buffer, u32 size) = 0;
		virtual s32 write(void* buffer, u32 size) = 0;
		virtual ~IOManFile() = default;
	};

	class IOManDir
	{
	public:
		// Destroys the object.
		virtual void close() = 0;
		// 1 when an entry (300 bytes, or 324 when extended) was filled, 0 at the end.
		virtual s32 read(void* entry, bool extended) = 0;
		virtual ~IOManDir() = default;
	};

	class HostFile final : public IOManFile
	{
	public:
		// Opens the part of `full_path` after its first ':' (all of it without one) as resolved by
		// ioman::host_path, with the guest's open flags. 0 and the object, or a negative error.
		static int open(IOManFile** file, const std::string& full_path, s32 flags, u16 mode);

		void close() override;
		s32 lseek(s32 offset, s32 whence) override;
		s32 read(void* buffer, u32 size) override;
		s32 write(void* buffer, u32 size) override;

	private:
		explicit HostFile(int fd)
			: m_fd(fd)
		{
		}
		int m_fd;
	};

	class HostDir final : public IOManDir
	{
	public:
		// 0 and the object, or -2 when the path names no folder that may be listed.
		static int open(IOManDir** dir, const std::string& full_path);

		void close() override;
		s32 read(void* entry, bool extended) override;

	private:
		HostDir(std::vector<std::string> names, std::string path)
			: m_names(std::move(names))
			, m_path(std::move(path))
		{
		}
		std::vector<std::string> m_names; // in the host's listing order, without "." and ".."
		size_t m_position = 0;
		std::string m_path; // the folder's host path
	};

	// The status record as written into IOP memory: 40 bytes plain, 64 extended.
	struct fio_stat_t
	{
		u32 mode;
		u32 attr;
		u32 size;
		u8 ctime[8];
		u8 atime[8];
		u8 mtime[8];
		u32 hisize;
		u32 priv[6];
	};
	static_assert(sizeof(fio_stat_t) == 64);
	constexpr u32 kStatSize = 40;
	constexpr u32 kStatxSize = 64;
	constexpr u32 kDirentSize = 300;
	constexpr u32 kDirentxSize = 324;

	struct fio_stat_flags
	{
		u32 rwx[3];
		u32 link;
		u32 file;
		u32 directory;
	};
	extern const fio_stat_flags ioman_stat;
	extern const fio_stat_flags iomanx_stat;

	// Fills `stat` from the status of the file at `host_path` (as host_path resolved it): 0, or -2
	// with nothing written.
	int host_stat(const std::string& host_path, fio_stat_t* stat, const fio_stat_flags& flags);

	// One record per file opened through the open call, in opening order (folders get none).
	struct fileHandle
	{
		u32 slot;              // index into ioman::fds; a value above 255 names no entry
		std::string guestPath; // as opened, backslashes turned into slashes, device included
		s32 openFlags;
		u16 openMode;
	};
	extern std::vector<fileHandle> handles;

	namespace ioman
	{
		constexpr u32 kFirstFd = 256;
		constexpr u32 kMaxFds = 256;

		enum : u32
		{
			kFree = 0,
			kFile = 1,
			kDir = 2,
		};
		struct fd_entry
		{
			u32 kind;
			void* object; // the IOManFile (kind 1) or IOManDir (kind 2)
		};
		extern fd_entry fds[kMaxFds];
		extern s32 openfds;

		// Whether the guest path is on the "host" device: "host", optional decimal digits, ':'.
		bool is_host(std::string_view path);
		// The host path for a device-relative guest path, or "" when access is refused. With
		// `allow_root`, the root folder itself may be named.
		std::string host_path(std::string_view path, bool allow_root);
	} // namespace ioman
} // namespace R3000A

namespace IomanInternal
{
	// The largest host buffer a read or write call has taken since the last Clear (a call moves
	// its data through buffers of at most kPieceSize bytes), and how many were taken.
	constexpr u32 kPieceSize = 64 * 1024;
	struct Buffers
	{
		u32 largest;
		u64 count;
	};
	const Buffers& GetBuffers();
	void ClearBuffers();
	const std::string& HostRoot();
} // namespace IomanInternal
