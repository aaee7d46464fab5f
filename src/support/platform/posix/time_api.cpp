// POSIX mapping of the time calls: file times and broken-down system times
// are converted arithmetically (proleptic Gregorian calendar, the same range
// checks as Win32: years 1601..30827); the local shift comes from
// localtime_r/mktime in the process's time zone (TZ), using the offset that
// applies at the converted moment rather than the current one; the clock is
// CLOCK_REALTIME.
#include <time.h>

#include "support/platform/time_api.h"

namespace kiv::platform {
namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86400;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochSeconds = 11644473600;
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a civil date (valid for every year used here).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2);
}

const int64_t kDays1601 = DaysFromCivil(1601, 1, 1);

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Seconds east of UTC in effect at the UTC moment `t`.
bool OffsetAt(time_t t, long& offset) {
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return false;
  offset = local.tm_gmtoff;
  return true;
}

}  // namespace

bool SystemToFileTime(const SystemTime& st, uint64_t& fileTime) {
  if (st.year < 1601 || st.year > 30827 || st.month < 1 || st.month > 12 || st.day < 1 ||
      st.day > DaysInMonth(st.year, st.month) || st.hour > 23 || st.minute > 59 ||
      st.second > 59 || st.milliseconds > 999)
    return false;
  int64_t days = DaysFromCivil(st.year, st.month, st.day) - kDays1601;
  int64_t seconds = days * 86400 + st.hour * 3600 + st.minute * 60 + st.second;
  fileTime = uint64_t(seconds * kTicksPerSecond + int64_t(st.milliseconds) * 10000);
  return true;
}

bool FileToSystemTime(uint64_t fileTime, SystemTime& st) {
  if (fileTime > kMaxFileTime) return false;
  int64_t ticks = int64_t(fileTime);
  int64_t days = ticks / kTicksPerDay;
  int64_t rest = ticks % kTicksPerDay;
  int64_t y, m, d;
  CivilFromDays(days + kDays1601, y, m, d);
  if (y > 30827) return false;
  st.year = uint16_t(y);
  st.month = uint16_t(m);
  st.day = uint16_t(d);
  st.dayOfWeek = uint16_t((days + 1) % 7);  // 1601-01-01 was a Monday
  st.hour = uint16_t(rest / (kTicksPerSecond * 3600));
  st.minute = uint16_t(rest / (kTicksPerSecond * 60) % 60);
  st.second = uint16_t(rest / kTicksPerSecond % 60);
  st.milliseconds = uint16_t(rest / 10000 % 1000);
  return true;
}

bool UtcToLocalFileTime(uint64_t utc, uint64_t& local) {
  if (utc > kMaxFileTime) return false;
  time_t t = time_t(int64_t(utc) / kTicksPerSecond - kUnixEpochSeconds);
  long offset = 0;
  if (!OffsetAt(t, offset)) return false;
  int64_t result = int64_t(utc) + int64_t(offset) * kTicksPerSecond;
  if (result < 0) return false;
  local = uint64_t(result);
  return true;
}

bool LocalToUtcFileTime(uint64_t local, uint64_t& utc) {
  if (local > kMaxFileTime) return false;
  int64_t localSeconds = FloorDiv(int64_t(local), kTicksPerSecond) - kUnixEpochSeconds;
  time_t asUtc = time_t(localSeconds);
  tm fields{};
  if (gmtime_r(&asUtc, &fields) == nullptr) return false;
  fields.tm_isdst = -1;
  time_t t = mktime(&fields);
  long offset = 0;
  if (t == time_t(-1)) {
    // Outside what mktime handles: the offset of the moment taken as UTC.
    if (!OffsetAt(asUtc, offset)) return false;
  } else {
    offset = long(int64_t(localSeconds) - int64_t(t));
  }
  int64_t result = int64_t(local) - int64_t(offset) * kTicksPerSecond;
  if (result < 0) return false;
  utc = uint64_t(result);
  return true;
}

void CurrentSystemTime(SystemTime& st) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t ticks = (int64_t(ts.tv_sec) + kUnixEpochSeconds) * kTicksPerSecond + ts.tv_nsec / 100;
  if (!FileToSystemTime(uint64_t(ticks), st)) st = SystemTime{1601, 1, 1, 1, 0, 0, 0, 0};
}

}  // namespace kiv::platform
