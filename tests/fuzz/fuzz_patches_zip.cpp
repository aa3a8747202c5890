// The built-in patch archive: any bytes opened as an archive, every entry read by its name in
// another letter case. A read gives nothing or exactly the bytes the directory claims, never more
// than 16 MiB; names the archive does not hold give nothing.
#include "fuzz_target.h"

#include "wexlo/patches/Patch.h"

#include <zip.h>

#include <cctype>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!zip) {
        if (source)
            zip_source_free(source);
        return 0;
    }

    // Every entry is inflated on its own; a few are enough to reach every path of the reader.
    const zip_int64_t entries = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < entries && i < 16; i++) {
        const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
        if (!name)
            continue;
        std::string other_case(name);
        for (char& c : other_case)
            c = static_cast<char>(std::isupper(static_cast<unsigned char>(c))
                                      ? std::tolower(static_cast<unsigned char>(c))
                                      : std::toupper(static_cast<unsigned char>(c)));
        const std::optional<std::string> text = ReadFileInZipToString(zip, other_case.c_str());
        if (!text)
            continue;
        if (text->size() > 16 * 1024 * 1024)
            quorel::fuzz::broken("patches zip: an entry read past the cap:", name);
        // The entry found is one whose name matches ignoring case, and what it holds is what it claims.
        const zip_int64_t index = zip_name_locate(zip, other_case.c_str(), ZIP_FL_NOCASE);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (index < 0 || zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &stat) != 0
            || stat.size != text->size())
            quorel::fuzz::broken("patches zip: an entry read to another length than its directory claims:", name);
    }
    const char* const missing = "no such entry.pnach";
    if (zip_name_locate(zip, missing, ZIP_FL_NOCASE) < 0 && ReadFileInZipToString(zip, missing))
        quorel::fuzz::broken("patches zip: a name the archive does not hold gave text");
    zip_discard(zip);
    return 0;
}
