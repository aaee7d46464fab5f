/*
 * Wraps a system file handle in an object that remembers its names, its position and whether it
 * was newly created, and lists open files in a process-wide table. Open and Create obtain the
 * handle, store the names and register; Delete goes through Close, which gives the handle up
 * before the entry leaves the table. With reporting on, a failed read, write, seek or close ends
 * the process through the Fatal functions, which call CloseAllOpen. That function turns reporting
 * off file by file, so a second failure cannot start another fatal stop.
 */
#include "support/disk_file.h"

#include "support/error_state.h"
#include "support/fs.h"
#include "support/platform/last_error.h"
#include "support/text.h"

namespace kiv {
namespace {

using namespace platform;

constexpr int kRegistrySlots = 256;
// A larger read from a console or pipe may fail where this one succeeds.
constexpr uint32_t kDeviceReadLimit = 20000;

// Every open file, so that a fatal stop can close them all and delete
// unfinished outputs. `closeAllDepth` tells Close that it runs inside
// CloseAllOpen, where a failed close keeps its slot.
struct OpenFileRegistry {
  DiskFile* slots[kRegistrySlots] = {};
  int closeAllDepth = 0;
};
OpenFileRegistry gRegistry;

// The low half alone cannot prove a failure: position 0x1FFFFFFFF has the same low 32 bits as the
// error value, so the last error decides.
bool SeekFailed(uint32_t low) { return low == kInvalidSetFilePointer && GetLastErrorCode() != kErrorSuccess; }

}  // namespace

DiskFile::DiskFile() : handle_(kInvalidFile) {
  narrowName_[0] = 0;
  wideName_[0] = 0;
}

// A new output that is still open here counts as unfinished and is deleted, so the owner must call
// Close on a finished one to keep it.
DiskFile::~DiskFile() {
  if (IsOpen()) {
    if (isNewOutput_) Delete();
    else Close();
  }
  // A close that failed inside CloseAllOpen left the slot filled; a
  // destroyed object must not stay behind in the registry.
  Unregister();
}

void DiskFile::StoreNames(const char* narrow, const wchar* wide) {
  // The callers may pass this object's own buffers, hence the pointer checks before copying. The
  // wide name goes first because a missing narrow name is converted from it.
  if (wide != wideName_) CopyBounded(wideName_, wide != nullptr ? wide : u"", kNameCap);
  if (narrow == nullptr || narrow[0] == 0) ToNarrowBounded(wideName_, narrowName_, kNameCap);
  else if (narrow != narrowName_) CopyBounded(narrowName_, narrow, kNameCap);
}

// Looks through the whole table before taking the first gap, so a file that is already listed does
// not get a second slot. With all 256 slots taken the file stays open but unlisted, and
// CloseAllOpen does not reach it.
void DiskFile::Register() {
  int empty = -1;
  for (int i = 0; i < kRegistrySlots; ++i) {
    if (gRegistry.slots[i] == this) return;
    if (empty < 0 && gRegistry.slots[i] == nullptr) empty = i;
  }
  if (empty >= 0) gRegistry.slots[empty] = this;
}

void DiskFile::Unregister() {
  for (DiskFile*& slot : gRegistry.slots)
    if (slot == this) slot = nullptr;
}

bool DiskFile::Open(const char* narrow, const wchar* wide, bool shareWrite, bool forUpdate) {
  uint32_t access = kGenericRead | (forUpdate ? kGenericWrite : 0);
  uint32_t share = kShareRead | (shareWrite ? kShareWrite : 0);
  FileHandle handle = UseWideName(wide)
                          ? CreateFileWide(wide, access, share, kOpenExisting, kFlagSequentialScan)
                          : CreateFileNarrow(narrow != nullptr ? narrow : "", access, share, kOpenExisting,
                                             kFlagSequentialScan);
  isNewOutput_ = false;
  knownPos_ = -1;
  if (handle == kInvalidFile) return false;
  handle_ = handle;
  // Reached only on success: after a failed open the stored names are still the earlier ones, so
  // OpenOrReport reports the names it was given.
  StoreNames(narrow, wide);
  Register();
  return true;
}

bool DiskFile::OpenOrReport(const char* narrow, const wchar* wide) {
  if (Open(narrow, wide, false, false)) return true;
  ShowOpenError(nullptr, narrow, wide);
  return false;
}

// Replaces an existing file of that name. The names are stored even when the call fails, because
// CreateOrReport takes them from the object for its message.
bool DiskFile::Create(const char* narrow, const wchar* wide, bool shareRead) {
  uint32_t access = kGenericRead | kGenericWrite;
  uint32_t share = shareRead ? kShareRead : 0;
  handle_ = UseWideName(wide) ? CreateFileWide(wide, access, share, kCreateAlways, 0)
                              : CreateFileNarrow(narrow != nullptr ? narrow : "", access, share, kCreateAlways, 0);
  isNewOutput_ = true;
  knownPos_ = -1;
  StoreNames(narrow, wide);
  if (!IsOpen()) return false;
  Register();
  return true;
}

bool DiskFile::CreateOrReport(const char* narrow, const wchar* wide, bool shareRead) {
  if (Create(narrow, wide, shareRead)) return true;
  RecordExitCode(kExitCreate);
  ShowCreateError(nullptr, narrowName_, wideName_);
  return false;
}

bool DiskFile::Close() {
  // Counts calls even when nothing is open. A PositionGuard compares this number, so it leaves a
  // file alone that was closed and opened again in the meantime.
  ++closeCount_;
  if (!IsOpen()) return true;
  bool closed = CloseFile(handle_);
  // The handle is dropped even if closing failed, so neither the destructor nor a later Close
  // tries it again.
  handle_ = kInvalidFile;
  knownPos_ = -1;
  if (closed || gRegistry.closeAllDepth == 0) Unregister();
  if (!closed && reportErrors_) FatalCloseError(narrowName_, wideName_);
  return closed;
}

bool DiskFile::Delete() {
  // The handle has to go first: the share modes used here do not include deletion, so the system
  // would refuse to delete the open file.
  if (IsOpen()) Close();
  return UseWideName(wideName_) ? DeleteFileWide(wideName_) : DeleteFileNarrow(narrowName_);
}

// Returns the bytes read, 0 at the end of the file, or -1. If a console or pipe refuses 65536
// bytes, for example, a second try asks for 20000, so the result can be shorter than the request.
int64_t DiskFile::ReadOnce(void* buffer, uint32_t count) {
  uint32_t done = 0;
  if (ReadFile(handle_, buffer, count, &done)) {
    if (knownPos_ >= 0) knownPos_ += done;
    return done;
  }
  knownPos_ = -1;
  if (count > kDeviceReadLimit && IsCharDeviceOrPipe() && ReadFile(handle_, buffer, kDeviceReadLimit, &done))
    return done;
  return -1;
}

int64_t DiskFile::Read(void* buffer, uint32_t count) {
  int64_t result = ReadOnce(buffer, count);
  if (result == -1 && reportErrors_) FatalReadError(narrowName_, wideName_);
  return result;
}

// A read that delivers nothing leaves the 0 in place, so the result does not tell the end of the
// file from a zero byte.
uint8_t DiskFile::ReadByte() {
  uint8_t byte = 0;
  Read(&byte, 1);
  return byte;
}

bool DiskFile::Write(const void* buffer, uint32_t count) {
  if (count == 0) return true;
  for (;;) {
    uint32_t done = 0;
    const bool written = WriteFile(handle_, buffer, count, &done);
    knownPos_ = -1;
    if (written) return true;
    if (!reportErrors_) return false;
    if (!AskRetryWrite(narrowName_, wideName_)) FatalWriteError(nullptr, narrowName_, wideName_);
    // Write the whole buffer again from where it started.
    if (done > 0 && done < count) SeekOrFail(Tell() - done, SeekOrigin::kBegin);
  }
}

bool DiskFile::Seek(int64_t offset, SeekOrigin origin) {
  if (!IsOpen()) return true;
  // A backward move is made absolute first: -100 from the end of a 1000-byte file becomes 900 from
  // the start, which can also be compared with knownPos_.
  if (offset < 0 && origin != SeekOrigin::kBegin) {
    offset += origin == SeekOrigin::kCurrent ? Tell() : Length();
    origin = SeekOrigin::kBegin;
  }
  if (origin == SeekOrigin::kBegin && knownPos_ >= 0 && offset == knownPos_) return true;
  // The system call takes the offset in two halves and returns the new position the same way, with
  // the high half written back through `high`. Offset 0x100000005 goes in as high 1, low 5.
  int32_t high = static_cast<int32_t>(static_cast<uint64_t>(offset) >> 32);
  uint32_t low = SetFilePointer(handle_, static_cast<int32_t>(offset), &high, static_cast<uint32_t>(origin));
  if (SeekFailed(low)) {
    knownPos_ = -1;
    return false;
  }
  knownPos_ = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
  return true;
}

void DiskFile::SeekOrFail(int64_t offset, SeekOrigin origin) {
  if (!Seek(offset, origin) && reportErrors_) FatalSeekError(narrowName_, wideName_);
}

int64_t DiskFile::Tell() {
  if (knownPos_ >= 0) return knownPos_;
  int32_t high = 0;
  uint32_t low = SetFilePointer(handle_, 0, &high, kFileCurrent);
  if (SeekFailed(low)) {
    if (reportErrors_) FatalSeekError(narrowName_, wideName_);
    return -1;
  }
  // The result is not stored in knownPos_; only a successful Seek starts the tracking.
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

int64_t DiskFile::Length() {
  // The guard is destroyed after Tell has produced the return value, so the caller finds the file
  // position unchanged.
  PositionGuard guard(*this);
  SeekOrFail(0, SeekOrigin::kEnd);
  return Tell();
}

bool DiskFile::TruncateHere() { return SetEndOfFile(handle_); }

// Sets the file size by seeking there and marking the end, then goes back to the start for the
// writes. If the first seek fails, nothing changes.
void DiskFile::ReserveSize(int64_t size) {
  if (!Seek(size, SeekOrigin::kBegin)) return;
  SetEndOfFile(handle_);
  SeekOrFail(0, SeekOrigin::kBegin);
}

void DiskFile::SetTimes(const TimeFields* modification, const TimeFields* creation, const TimeFields* access) {
  FileTime m = 0, c = 0, a = 0;
  // Year 0 means no time was given. A null is passed for such a time, which leaves the file's own
  // value as it is.
  bool hasM = modification != nullptr && modification->year != 0;
  bool hasC = creation != nullptr && creation->year != 0;
  bool hasA = access != nullptr && access->year != 0;
  if (hasM) m = modification->ToFileTime();
  if (hasC) c = creation->ToFileTime();
  if (hasA) a = access->ToFileTime();
  SetFileTime(handle_, hasC ? &c : nullptr, hasA ? &a : nullptr, hasM ? &m : nullptr);
}

bool DiskFile::IsCharDeviceOrPipe() {
  if (!IsOpen()) return false;
  uint32_t type = GetFileType(handle_);
  return type == kFileTypeChar || type == kFileTypePipe;
}

bool CloseAllOpen() {
  ++gRegistry.closeAllDepth;
  bool all = true;
  for (DiskFile*& slot : gRegistry.slots) {
    DiskFile* file = slot;
    if (file == nullptr) continue;
    file->reportErrors_ = false;
    // Close has already emptied the slot when it succeeded. A slot whose file could not be closed
    // stays filled and is still counted by RegisteredFileCount.
    if (file->isNewOutput_ ? file->Delete() : file->Close()) slot = nullptr;
    else all = false;
  }
  --gRegistry.closeAllDepth;
  return all;
}

int RegisteredFileCount() {
  int count = 0;
  for (DiskFile* slot : gRegistry.slots)
    if (slot != nullptr) ++count;
  return count;
}

PositionGuard::PositionGuard(DiskFile& file) : file_(file), position_(file.Tell()), closeCount_(file.CloseCount()) {}

PositionGuard::~PositionGuard() {
  if (file_.CloseCount() == closeCount_) file_.SeekOrFail(position_, SeekOrigin::kBegin);
}

}  // namespace kiv
