/*
 * Converts between DOS times, UTC file times and local calendar fields, and orders times by their
 * file time. FromFileTime puts what lies below the second into remainder, and ToFileTime adds it
 * back before going from local time to UTC. A failed conversion shows only as year 0 or a result
 * of 0.
 */
#include "support/time_fields.h"

#include "support/platform/time_api.h"

namespace kiv {
namespace {

bool ToSystemTime(const TimeFields& t, platform::SystemTime& st) {
  // The system's fields are 16 bits wide; without this check month 65537 would be cut to 1 and
  // look valid.
  auto fits = [](int32_t v) { return v >= 0 && v <= 0xFFFF; };
  if (!fits(t.year) || !fits(t.month) || !fits(t.day) || !fits(t.hour) || !fits(t.minute) ||
      !fits(t.second))
    return false;
  st = platform::SystemTime{uint16_t(t.year), uint16_t(t.month), 0, uint16_t(t.day),
                            uint16_t(t.hour), uint16_t(t.minute), uint16_t(t.second), 0};
  return true;
}

}  // namespace

void TimeFields::FromDosTime(uint32_t word) {
  // The low half holds the time, with seconds in steps of two: 0x63C5 gives 12:30:10. The high
  // half holds the date, its years counted from 1980.
  second = int32_t(word & 0x1F) * 2;
  minute = int32_t((word >> 5) & 0x3F);
  hour = int32_t((word >> 11) & 0x1F);
  day = int32_t((word >> 16) & 0x1F);
  month = int32_t((word >> 21) & 0x0F);
  year = int32_t((word >> 25) & 0x7F) + 1980;
  remainder = 0;
}

void TimeFields::FromFileTime(FileTime fileTime) {
  uint64_t local = 0, whole = 0;
  platform::SystemTime st{};
  if (!platform::UtcToLocalFileTime(fileTime, local) || !platform::FileToSystemTime(local, st)) {
    Clear();
    return;
  }
  year = st.year;
  month = st.month;
  day = st.day;
  hour = st.hour;
  minute = st.minute;
  second = st.second;
  // Cleared so that whole lands on the full second; a time 0.25 s past it then has a remainder of
  // 2500000.
  st.milliseconds = 0;
  if (!platform::SystemToFileTime(st, whole)) whole = local;
  // Everything below the second, milliseconds included, in 100-ns units.
  remainder = int32_t(uint32_t(local) - uint32_t(whole));
}

void TimeFields::SetNow() {
  platform::SystemTime st{};
  platform::CurrentSystemTime(st);
  uint64_t now = 0;
  if (platform::SystemToFileTime(st, now))
    FromFileTime(now);
  else
    Clear();
}

// Fields the system rejects (month 0 from a DOS word of 0, for instance) give
// the file time 0; callers only need the conversion not to fail them.
FileTime TimeFields::ToFileTime() const {
  platform::SystemTime st{};
  uint64_t local = 0, utc = 0;
  if (!ToSystemTime(*this, st) || !platform::SystemToFileTime(st, local)) return 0;
  local += uint32_t(remainder);
  if (!platform::LocalToUtcFileTime(local, utc)) return 0;
  return utc;
}

uint64_t TimeFields::ToUint64() const { return year == 0 ? 0 : ToFileTime(); }

bool TimeFields::SameFields(const TimeFields& o) const {
  return year == o.year && month == o.month && day == o.day && hour == o.hour &&
         minute == o.minute && second == o.second && remainder == o.remainder;
}

bool TimeFields::IsEarlierThan(const TimeFields& o) const {
  return int64_t(ToUint64()) < int64_t(o.ToUint64());
}

bool TimeFields::IsLaterThan(const TimeFields& o) const {
  return int64_t(ToUint64()) > int64_t(o.ToUint64());
}

bool TimeFields::IsLaterOrEqual(const TimeFields& o) const {
  // Equality is judged by the fields, not the file time, so two different times that both convert
  // to 0 count as neither later nor equal.
  return IsLaterThan(o) || SameFields(o);
}

}  // namespace kiv
