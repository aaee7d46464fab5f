/*
 * Implements the time calls by converting between the project's types and the Win32 structures
 * around one system call each. The converting functions write their output only on success and
 * otherwise return false. File times travel as one 64-bit number and are split into two 32-bit
 * halves only for the call.
 */
#include "support/platform/time_api.h"

#include <windows.h>

namespace kiv::platform {
namespace {

// SystemTimeToFileTime ignores the day of the week, so a wrong one does no harm there.
SYSTEMTIME ToWin(const SystemTime& st) {
  SYSTEMTIME w;
  w.wYear = st.year;
  w.wMonth = st.month;
  w.wDayOfWeek = st.dayOfWeek;
  w.wDay = st.day;
  w.wHour = st.hour;
  w.wMinute = st.minute;
  w.wSecond = st.second;
  w.wMilliseconds = st.milliseconds;
  return w;
}

SystemTime FromWin(const SYSTEMTIME& w) {
  return SystemTime{w.wYear, w.wMonth, w.wDayOfWeek, w.wDay, w.wHour, w.wMinute, w.wSecond,
                    w.wMilliseconds};
}

FILETIME ToFt(uint64_t v) {
  FILETIME ft;
  ft.dwLowDateTime = DWORD(v);
  ft.dwHighDateTime = DWORD(v >> 32);
  return ft;
}

uint64_t FromFt(const FILETIME& ft) { return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }

}  // namespace

bool SystemToFileTime(const SystemTime& st, uint64_t& fileTime) {
  SYSTEMTIME w = ToWin(st);
  FILETIME ft;
  if (!::SystemTimeToFileTime(&w, &ft)) return false;
  fileTime = FromFt(ft);
  return true;
}

bool FileToSystemTime(uint64_t fileTime, SystemTime& st) {
  FILETIME ft = ToFt(fileTime);
  SYSTEMTIME w;
  if (!::FileTimeToSystemTime(&ft, &w)) return false;
  st = FromWin(w);
  return true;
}

// The system applies the offset in force now, not the one at the converted moment: while summer
// time at UTC+2 is in effect, a January time is shifted by two hours too.
bool UtcToLocalFileTime(uint64_t utc, uint64_t& local) {
  FILETIME in = ToFt(utc), out;
  if (!::FileTimeToLocalFileTime(&in, &out)) return false;
  local = FromFt(out);
  return true;
}

// Uses the current offset as well, so it undoes UtcToLocalFileTime as long as the offset has not
// changed in between.
bool LocalToUtcFileTime(uint64_t local, uint64_t& utc) {
  FILETIME in = ToFt(local), out;
  if (!::LocalFileTimeToFileTime(&in, &out)) return false;
  utc = FromFt(out);
  return true;
}

void CurrentSystemTime(SystemTime& st) {
  SYSTEMTIME w;
  ::GetSystemTime(&w);
  st = FromWin(w);
}

}  // namespace kiv::platform
