// printf-style formatting with the directive set %s %d %u %c %08x %.*s (and
// their plain variants). Wide formats take wide string arguments, narrow
// formats narrow ones. The result holds at most 1024 characters including the
// terminator and never more than `capacity`; longer results are cut. Returns
// the length of the result.
#pragma once
#include <cstdarg>
#include <cstddef>

#include "support/common.h"

namespace kiv {

inline constexpr size_t kFormatLimit = 1024;

int FormatText(wchar* buffer, size_t capacity, const wchar* format, ...);
int FormatTextV(wchar* buffer, size_t capacity, const wchar* format, va_list args);
int FormatText(char* buffer, size_t capacity, const char* format, ...);
int FormatTextV(char* buffer, size_t capacity, const char* format, va_list args);

// True when `format` takes the same arguments as `reference`, in the same
// order, or a leading part of them: a translated format may then be used
// with the reference's arguments. Flags and widths may differ; "%%" and
// directives of unknown types take nothing (a '*' still takes its int).
bool FormatArgumentsFit(const wchar* format, const wchar* reference);

}  // namespace kiv
