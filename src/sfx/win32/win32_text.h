// The core's wide text is char16_t; the Win32 calls take wchar_t. Both are
// UTF-16 units on Windows, so the pointers are only reinterpreted.
#pragma once
#include <cstddef>

#include "support/common.h"

namespace kiv::win {

static_assert(sizeof(wchar_t) == sizeof(wchar), "UTF-16 wchar_t expected");

inline const wchar_t* W(const wchar* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* W(wchar* text) { return reinterpret_cast<wchar_t*>(text); }
inline const wchar* K(const wchar_t* text) { return reinterpret_cast<const wchar*>(text); }
inline wchar* K(wchar_t* text) { return reinterpret_cast<wchar*>(text); }

}  // namespace kiv::win
