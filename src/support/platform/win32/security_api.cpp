/*
 * Fills the security table with Win32 calls. Callers go through Security(), a changeable copy,
 * while SystemSecurityCalls() keeps the original entries for restoring. To gain a privilege, a
 * caller opens the token, enables the privilege on it and closes it again. Most failures come back
 * as false, with the reason left in the thread's last error.
 */
#include "support/platform/security_api.h"

#include <windows.h>

#include "support/text.h"

namespace kiv::platform {
namespace {

bool Applies() { return WindowsNtVersion() != 0; }

// The caller owns the token and gives it back through closeToken.
TokenHandle OpenAdjustToken() {
  HANDLE token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return kNoToken;
  return reinterpret_cast<TokenHandle>(token);
}

bool EnablePrivilege(TokenHandle token, const wchar* privilege) {
  TOKEN_PRIVILEGES wanted = {};
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!::LookupPrivilegeValueW(nullptr, reinterpret_cast<LPCWSTR>(privilege), &wanted.Privileges[0].Luid))
    return false;
  // The call succeeds also when the privilege was not granted; the last
  // error then says ERROR_NOT_ALL_ASSIGNED.
  ::SetLastError(ERROR_SUCCESS);
  if (!::AdjustTokenPrivileges(reinterpret_cast<HANDLE>(token), FALSE, &wanted, sizeof wanted, nullptr, nullptr))
    return false;
  return ::GetLastError() == ERROR_SUCCESS;
}

void CloseToken(TokenHandle token) { ::CloseHandle(reinterpret_cast<HANDLE>(token)); }

bool IsValidDescriptor(const uint8_t* descriptor, size_t size) {
  auto* sd = reinterpret_cast<PSECURITY_DESCRIPTOR>(const_cast<uint8_t*>(descriptor));
  // The length computed from the descriptor must fit the buffer: 120 bytes described in a buffer
  // of 100 are refused.
  return ::IsValidSecurityDescriptor(sd) && ::GetSecurityDescriptorLength(sd) <= size;
}

bool SetFileSecurityWide(const wchar* name, uint32_t parts, const uint8_t* descriptor) {
  return ::SetFileSecurityW(reinterpret_cast<LPCWSTR>(name), parts,
                            reinterpret_cast<PSECURITY_DESCRIPTOR>(const_cast<uint8_t*>(descriptor))) != 0;
}

bool SetFileSecurityNarrow(const char* name, uint32_t parts, const uint8_t* descriptor) {
  return ::SetFileSecurityA(name, parts, reinterpret_cast<PSECURITY_DESCRIPTOR>(const_cast<uint8_t*>(descriptor))) != 0;
}

bool GetFileSecurityWide(const wchar* name, uint32_t parts, GrowArray<uint8_t>& out) {
  DWORD needed = 0;
  out.SetCount(512);
  // A descriptor of 700 bytes fails at 512, reports 700 and is read on the second pass. Further
  // passes cover one that grows between calls, and the limit keeps the loop finite.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (::GetFileSecurityW(reinterpret_cast<LPCWSTR>(name), parts, out.Data(), DWORD(out.Count()), &needed)) {
      // Cuts the array from buffer size to the descriptor's real length.
      out.SetCount(::GetSecurityDescriptorLength(out.Data()));
      return true;
    }
    // Another error, or a needed size no larger than the buffer, means that a retry would gain
    // nothing.
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= out.Count()) break;
    out.SetCount(needed);
  }
  out.SetCount(0);
  return false;
}

bool ListStreams(const wchar* name, StreamVisitor visit, void* context) {
  WIN32_FIND_STREAM_DATA found;
  HANDLE find = ::FindFirstStreamW(reinterpret_cast<LPCWSTR>(name), FindStreamInfoStandard, &found, 0);
  if (find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_HANDLE_EOF;  // no streams at all
  bool going = true;
  do {
    const wchar* streamName = reinterpret_cast<const wchar*>(found.cStreamName);
    // "::$DATA" is the file's own content.
    static const wchar kUnnamed[] = u"::$DATA";
    if (CompareWideExact(streamName, kUnnamed) != 0)
      going = visit(streamName, uint64_t(found.StreamSize.QuadPart), context);
  } while (going && ::FindNextStreamW(find, &found));
  // A stop asked for by the visitor counts as success. The last error is read before FindClose,
  // which could change it.
  const bool complete = !going || ::GetLastError() == ERROR_HANDLE_EOF;
  ::FindClose(find);
  return complete;
}

// Entries are matched by position, so their order must follow the fields of SecurityCalls.
const SecurityCalls kSystem = {Applies, OpenAdjustToken, EnablePrivilege, CloseToken, IsValidDescriptor,
                               SetFileSecurityWide, SetFileSecurityNarrow, GetFileSecurityWide, ListStreams};
SecurityCalls gCalls = kSystem;

}  // namespace

SecurityCalls& Security() { return gCalls; }
const SecurityCalls& SystemSecurityCalls() { return kSystem; }

}  // namespace kiv::platform
