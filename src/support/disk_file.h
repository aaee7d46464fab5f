// The file object: a thin layer over the system's file calls that turns
// failures into the error state's messages and exit codes, with a
// process-wide registry of open files for the fatal stop.
#pragma once
#include <cstdint>

#include "support/common.h"
#include "support/platform/file_api.h"
#include "support/time_fields.h"

namespace kiv {

enum class SeekOrigin { kBegin = 0, kCurrent = 1, kEnd = 2 };

class DiskFile {
 public:
  DiskFile();
  virtual ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  bool Open(const char* narrow, const wchar* wide, bool shareWrite, bool forUpdate);
  bool OpenOrReport(const char* narrow, const wchar* wide);
  bool Create(const char* narrow, const wchar* wide, bool shareRead);
  bool CreateOrReport(const char* narrow, const wchar* wide, bool shareRead);
  bool Close();
  bool Delete();

  int64_t ReadOnce(void* buffer, uint32_t count);
  int64_t Read(void* buffer, uint32_t count);
  uint8_t ReadByte();
  bool Write(const void* buffer, uint32_t count);
  bool Seek(int64_t offset, SeekOrigin origin);
  void SeekOrFail(int64_t offset, SeekOrigin origin);
  int64_t Tell();
  int64_t Length();
  bool TruncateHere();
  void ReserveSize(int64_t size);
  void SetTimes(const TimeFields* modification, const TimeFields* creation, const TimeFields* access);
  bool IsCharDeviceOrPipe();

  bool IsOpen() const { return handle_ != platform::kInvalidFile; }
  bool IsNewOutput() const { return isNewOutput_; }
  void SetReportErrors(bool report) { reportErrors_ = report; }
  const char* NarrowName() const { return narrowName_; }
  const wchar* WideName() const { return wideName_; }
  uint32_t CloseCount() const { return closeCount_; }
  platform::FileHandle Handle() const { return handle_; }

 private:
  friend bool CloseAllOpen();
  void StoreNames(const char* narrow, const wchar* wide);
  void Register();
  void Unregister();

  platform::FileHandle handle_;
  bool isNewOutput_ = false;
  bool reportErrors_ = true;
  char narrowName_[kNameCap];
  wchar wideName_[kNameCap];
  uint32_t closeCount_ = 0;
  // File position as of the last successful seek, moved on by reads; -1 when
  // unknown. Saves the system calls of Tell and of seeks that go nowhere
  // (the header walk does both for every block). Writes and anything that
  // failed make it unknown again, and a file that cannot seek (a pipe) never
  // gets one.
  int64_t knownPos_ = -1;
};

// Closes every registered file (deleting unfinished new outputs) without
// reporting anything; false when some file could not be closed.
bool CloseAllOpen();
// Number of files in the open-file registry (at most 256).
int RegisteredFileCount();

// Moves the file back to where it was when the guard was made, unless the file
// was closed in between.
class PositionGuard {
 public:
  explicit PositionGuard(DiskFile& file);
  ~PositionGuard();
  PositionGuard(const PositionGuard&) = delete;
  PositionGuard& operator=(const PositionGuard&) = delete;

 private:
  DiskFile& file_;
  int64_t position_;
  uint32_t closeCount_;
};

}  // namespace kiv
