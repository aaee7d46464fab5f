// Local broken-down time with a sub-second remainder in 100-ns units. Year 0
// means that no time is set.
#pragma once
#include <cstdint>

namespace kiv {

// 100-ns intervals since 1601-01-01 UTC.
using FileTime = uint64_t;

struct TimeFields {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t remainder = 0;

  void Clear() { year = 0; }
  bool IsSet() const { return year != 0; }
  void FromDosTime(uint32_t word);
  void FromFileTime(FileTime fileTime);
  void SetNow();
  FileTime ToFileTime() const;
  uint64_t ToUint64() const;
  bool SameFields(const TimeFields& other) const;
  bool IsEarlierThan(const TimeFields& other) const;
  bool IsLaterThan(const TimeFields& other) const;
  bool IsLaterOrEqual(const TimeFields& other) const;
};

}  // namespace kiv
