// The kernel's file I/O: console paths ("cdrom0:\DATA\A.BIN;1", "host0:...", "mc0:...") translated
// into host paths that stay inside their device's root folder, and guest file descriptors on host files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class PS2Runtime;
struct R5900Context;

// The host path of a console path; "" when it cannot be translated (empty, or leading out of its root).
std::string translatePs2Path(const char* path);
// The CD root: the runtime's CD root, else its base folder, else the working directory.
std::string getConfiguredCdRoot();

namespace ps2_syscalls {

// The host file of an open guest descriptor, or null.
std::FILE* getHostFile(int fd);

void fioOpen(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioClose(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioWrite(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fioLseek(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

} // namespace ps2_syscalls
