// Making Results: every failure of the host library is one of these, never
// an exception.
#pragma once

#include "engine_types.h"

namespace vorlix::engine {

Result Failure(Status status, Reason reason, HRESULT code, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace vorlix::engine
