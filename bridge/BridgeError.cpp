#include "BridgeHandle.h"

#include <cstdarg>
#include <cstdio>

void SetError(char* buf, uint32_t size, const char* format, ...)
{
    if (!buf || size == 0)
        return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, size, format, ap);
    va_end(ap);
    buf[size - 1] = '\0';
}
