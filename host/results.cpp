#include "results.h"

#include <stdarg.h>
#include <stdio.h>

namespace vorlix::engine {

namespace {

std::string FormatList(const char *format, va_list arguments)
{
    char text[768];
    vsnprintf(text, sizeof(text), format, arguments);
    return text;
}

} // namespace

std::string Format(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatList(format, arguments);
    va_end(arguments);
    return text;
}

Result Failure(Status status, Reason reason, HRESULT code, const char *format, ...)
{
    Result result;
    result.status = status;
    result.reason = reason;
    result.code = code;
    va_list arguments;
    va_start(arguments, format);
    result.message = FormatList(format, arguments);
    va_end(arguments);
    return result;
}

std::string DescribeResult(HRESULT code)
{
    const char *name = "";
    switch (code) {
    case S_OK: name = " (S_OK)"; break;
    case S_FALSE: name = " (S_FALSE)"; break;
    case E_FAIL: name = " (E_FAIL)"; break;
    case E_INVALIDARG: name = " (E_INVALIDARG)"; break;
    case E_HANDLE: name = " (E_HANDLE)"; break;
    case E_ACCESSDENIED: name = " (E_ACCESSDENIED)"; break;
    case E_OUTOFMEMORY: name = " (E_OUTOFMEMORY)"; break;
    case E_SURFACE_LOST: name = " (E_SURFACE_LOST)"; break;
    default: break;
    }
    char text[64];
    snprintf(text, sizeof(text), "0x%08lX%s", static_cast<unsigned long>(code), name);
    return text;
}

} // namespace vorlix::engine
