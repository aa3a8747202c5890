// The executable reader of the library's VM: the first byte's low bit asks for a PlayStation
// executable, the rest is the file. It opens or is refused with a message; an opened one keeps the
// file's bytes, its program-header table lies inside them, its text range holds the entry point, and
// the header dumps (names from the section-name table included) read nothing outside the bytes.
#include "fuzz_target.h"

#include "common/Error.h"
#include "wexlo/elf/Elf.h"
#include "wexlo/config/SourceLog.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string& inputPath()
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-elf-object.bin";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool psx = (data[0] & 1) != 0;
    const std::size_t file_size = size - 1;
    std::FILE* fp = std::fopen(inputPath().c_str(), "wb");
    if (!fp)
        quorel::fuzz::broken("elf object: cannot write the input file", inputPath().c_str());
    if (file_size && std::fwrite(data + 1, file_size, 1, fp) != 1)
        quorel::fuzz::broken("elf object: cannot write the input file", inputPath().c_str());
    std::fclose(fp);

    ConsoleLogging.ELF.Enabled = true;
    ElfObject elf;
    Error error;
    if (!elf.OpenFile(inputPath(), psx, &error)) {
        if (error.GetDescription().empty())
            quorel::fuzz::broken("elf object: refused without a message");
        return 0;
    }
    if (elf.GetData().size() != file_size || elf.IsPSXElf() != psx)
        quorel::fuzz::broken("elf object: the data is not the file");

    (void)elf.GetCRC();
    const u32 entry = elf.GetEntryPoint();
    const std::pair<u32, u32> range = elf.GetTextRange();
    if (range.second != 0 && !(entry >= range.first && entry - range.first < range.second))
        quorel::fuzz::broken("elf object: a text range that does not hold the entry point");
    if (range != std::pair<u32, u32>(0, 0) && psx)
        quorel::fuzz::broken("elf object: a text range for a PlayStation executable");

    const u32 count = elf.GetProgramHeaderCount();
    if (count != 0 && static_cast<u64>(elf.GetHeader().e_phoff) + static_cast<u64>(count) * sizeof(ELF_PHR) > file_size)
        quorel::fuzz::broken("elf object: a program-header table past the end of the file");

    elf.LoadHeaders();
    return 0;
}
