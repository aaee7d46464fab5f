// Security descriptors and alternate data streams of files. The calls are
// reached through one table so that tests can put fakes in place of the
// system's: the test runs under wine, which keeps neither real access lists
// nor streams.
#pragma once
#include <cstddef>
#include <cstdint>

#include "support/common.h"
#include "support/memory.h"

namespace kiv::platform {

// Parts of a descriptor to set or read (the Win32 values).
inline constexpr uint32_t kOwnerSecurity = 0x1;
inline constexpr uint32_t kGroupSecurity = 0x2;
inline constexpr uint32_t kDaclSecurity = 0x4;
inline constexpr uint32_t kSaclSecurity = 0x8;

using TokenHandle = intptr_t;
inline constexpr TokenHandle kNoToken = -1;

// Visits one stream of a file: its name (":name:$DATA") and size. Returning
// false stops the listing.
using StreamVisitor = bool (*)(const wchar* name, uint64_t size, void* context);

struct SecurityCalls {
  // Whether descriptors and streams are applied at all. Where they are not,
  // they are still read from the archive and checked, and nothing else
  // happens.
  bool (*applies)();
  // The current process's token, opened for adjusting privileges.
  TokenHandle (*openAdjustToken)();
  // Enables one privilege; true only when the system granted it.
  bool (*enablePrivilege)(TokenHandle token, const wchar* privilege);
  void (*closeToken)(TokenHandle token);
  // The system's own check of a self-relative descriptor of `size` bytes.
  bool (*isValidDescriptor)(const uint8_t* descriptor, size_t size);
  bool (*setFileSecurityWide)(const wchar* name, uint32_t parts, const uint8_t* descriptor);
  bool (*setFileSecurityNarrow)(const char* name, uint32_t parts, const uint8_t* descriptor);
  // The file's descriptor in self-relative form; false when it has none to give.
  bool (*getFileSecurityWide)(const wchar* name, uint32_t parts, GrowArray<uint8_t>& out);
  // Lists the named streams of a file (the unnamed data stream is left
  // out); false when the listing failed.
  bool (*listStreams)(const wchar* name, StreamVisitor visit, void* context);
};

// The table in use; tests swap entries and put them back.
SecurityCalls& Security();
// The system's own table.
const SecurityCalls& SystemSecurityCalls();

}  // namespace kiv::platform
