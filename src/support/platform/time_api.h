// Platform time calls with Win32 meanings: file times are 100-ns intervals
// since 1601-01-01; the local forms are shifted by the machine's time zone.
#pragma once
#include <cstdint>

namespace kiv::platform {

struct SystemTime {
  uint16_t year;
  uint16_t month;
  uint16_t dayOfWeek;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};

// False for fields the system rejects (month 0, day 31 of April, ...).
bool SystemToFileTime(const SystemTime& st, uint64_t& fileTime);
bool FileToSystemTime(uint64_t fileTime, SystemTime& st);
bool UtcToLocalFileTime(uint64_t utc, uint64_t& local);
bool LocalToUtcFileTime(uint64_t local, uint64_t& utc);
// The current moment in UTC (GetSystemTime).
void CurrentSystemTime(SystemTime& st);

}  // namespace kiv::platform
