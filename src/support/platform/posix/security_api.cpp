// No security descriptors or alternate streams here (see the mapping
// choices at the top of file_api.cpp): the table says so and does nothing.
#include "support/platform/security_api.h"

namespace kiv::platform {
namespace {

bool Applies() { return false; }
TokenHandle OpenAdjustToken() { return kNoToken; }
bool EnablePrivilege(TokenHandle, const wchar*) { return false; }
void CloseToken(TokenHandle) {}
bool IsValidDescriptor(const uint8_t*, size_t) { return true; }
bool SetFileSecurityWide(const wchar*, uint32_t, const uint8_t*) { return true; }
bool SetFileSecurityNarrow(const char*, uint32_t, const uint8_t*) { return true; }
bool GetFileSecurityWide(const wchar*, uint32_t, GrowArray<uint8_t>&) { return false; }
bool ListStreams(const wchar*, StreamVisitor, void*) { return true; }

const SecurityCalls kSystem = {Applies, OpenAdjustToken, EnablePrivilege, CloseToken, IsValidDescriptor,
                               SetFileSecurityWide, SetFileSecurityNarrow, GetFileSecurityWide, ListStreams};
SecurityCalls gCalls = kSystem;

}  // namespace

SecurityCalls& Security() { return gCalls; }
const SecurityCalls& SystemSecurityCalls() { return kSystem; }

}  // namespace kiv::platform
