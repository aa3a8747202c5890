// Nocash symbol files: the first four bytes are a base address, the rest the file's text. It imports
// into a fresh database or stops with an error that has a message; every symbol it creates keeps the
// database's indexes whole and is named from one line of at most 255 characters of the text.
#include "fuzz_target.h"
#include "database_check.h"

#include "wexlo/debugger/SymbolImporter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
// The importer reads a file by name: the text goes into one of this process's own.
const std::string& ScratchPath()
{
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder && *folder ? folder : "/tmp") + "/nocash_symbols-" + std::to_string(getpid())
               + ".sym";
    }();
    return path;
}

void CheckName(const std::string& text, const std::string& name)
{
    if (name.size() > 255)
        quorel::fuzz::broken("a name longer than a line", name.c_str());
    if (text.find(name) == std::string::npos)
        quorel::fuzz::broken("a name that is not in the text", name.c_str());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ccc::set_custom_error_callback([](const ccc::Error&, ccc::ErrorLevel) {});
    if (size < 4)
        return 0;
    u32 base;
    std::memcpy(&base, data, 4);
    const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);

    {
        FILE* file = std::fopen(ScratchPath().c_str(), "wb");
        if (!file)
            quorel::fuzz::broken("no scratch file", ScratchPath().c_str());
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

    ccc::SymbolDatabase database;
    ccc::Result<bool> imported = SymbolImporter::ImportNocashSymbols(database, ScratchPath(), base, {});
    std::remove(ScratchPath().c_str());
    if (!imported.success()) {
        if (imported.error().message.empty())
            quorel::fuzz::broken("a failure without a message");
    } else if (!*imported)
        quorel::fuzz::broken("the file it was given could not be opened");

    quorel::fuzz::check_database(database);
    for (const ccc::Function& function : database.functions)
        CheckName(text, function.name());
    for (const ccc::Label& label : database.labels)
        CheckName(text, label.name());
    for (const ccc::GlobalVariable& global : database.global_variables) {
        CheckName(text, global.name());
        if (!global.type())
            quorel::fuzz::broken("a data directive without a type", global.name().c_str());
        else if (global.type()->computed_size_bytes < 0)
            quorel::fuzz::broken("a data directive of a negative size", global.name().c_str());
    }
    return 0;
}
