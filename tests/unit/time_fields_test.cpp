#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/time_fields.h"

namespace kiv {
namespace {

// 2010-11-11 11:33:02.1234567 UTC.
constexpr FileTime kSample = 129339487821234567ull;
constexpr FileTime kTicksPerSecond = 10000000;

TimeFields Fields(int y, int mo, int d, int h, int mi, int s, int r = 0) {
  TimeFields t;
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s, t.remainder = r;
  return t;
}

void ExpectFields(const TimeFields& t, int y, int mo, int d, int h, int mi, int s, int r) {
  EXPECT_EQ(t.year, y);
  EXPECT_EQ(t.month, mo);
  EXPECT_EQ(t.day, d);
  EXPECT_EQ(t.hour, h);
  EXPECT_EQ(t.minute, mi);
  EXPECT_EQ(t.second, s);
  EXPECT_EQ(t.remainder, r);
}

TEST(TimeFields, FromDosTime) {
  TimeFields t;
  t.FromDosTime(0x3D6B5C21);
  ExpectFields(t, 2010, 11, 11, 11, 33, 2, 0);
  t.remainder = 5;
  t.FromDosTime(0);
  ExpectFields(t, 1980, 0, 0, 0, 0, 0, 0);
  t.FromDosTime(0xFFFFFFFF);  // no range check
  ExpectFields(t, 1980 + 127, 15, 31, 31, 63, 62, 0);
}

TEST(TimeFields, FileTimeRoundTripKeepsSubSecondDigits) {
  const FileTime samples[] = {kSample, kSample + 9999999, 130000000000000001ull, 116444736000000000ull + 1,
                              // mid-January and mid-July, so both sides of daylight saving are met
                              133500000000000000ull + 5555555, 133650000000000000ull + 1};
  for (FileTime ft : samples) {
    TimeFields t;
    t.FromFileTime(ft);
    EXPECT_TRUE(t.IsSet());
    EXPECT_EQ(uint64_t(t.remainder), ft % kTicksPerSecond) << ft;
    EXPECT_EQ(t.ToFileTime(), ft) << ft;
    EXPECT_EQ(t.ToUint64(), ft) << ft;
  }
}

TEST(TimeFields, LocalFieldsSurviveAFileTime) {
  // DOS times are local: converting to a file time and back gives the same fields.
  TimeFields dos;
  dos.FromDosTime(0x3D6B5C21);
  TimeFields back;
  back.FromFileTime(dos.ToFileTime());
  EXPECT_TRUE(back.SameFields(dos));

  // One second later in the fields is one second later as a file time.
  TimeFields later = dos;
  later.second += 1;
  EXPECT_EQ(later.ToFileTime() - dos.ToFileTime(), kTicksPerSecond);
  TimeFields withRemainder = dos;
  withRemainder.remainder = 1234;
  EXPECT_EQ(withRemainder.ToFileTime() - dos.ToFileTime(), 1234u);
}

TEST(TimeFields, RejectedFieldsDoNotFail) {
  TimeFields t;
  t.FromDosTime(0);  // month 0, day 0
  EXPECT_EQ(t.ToFileTime(), 0u);
  t = Fields(2010, 2, 30, 0, 0, 0);
  EXPECT_EQ(t.ToFileTime(), 0u);
}

TEST(TimeFields, ComparisonsIncludingUnsetTimes) {
  TimeFields a, b, unset;
  a.FromDosTime(0x3D6B5C21);
  b = a;
  b.second += 2;
  unset = a;
  unset.Clear();  // only the year is cleared
  EXPECT_EQ(unset.month, 11);
  EXPECT_EQ(unset.ToUint64(), 0u);

  EXPECT_TRUE(a.IsEarlierThan(b));
  EXPECT_FALSE(b.IsEarlierThan(a));
  EXPECT_TRUE(b.IsLaterThan(a));
  EXPECT_FALSE(a.IsLaterThan(a));
  EXPECT_TRUE(a.IsLaterOrEqual(a));
  EXPECT_TRUE(b.IsLaterOrEqual(a));
  EXPECT_FALSE(a.IsLaterOrEqual(b));

  EXPECT_TRUE(unset.IsEarlierThan(a));
  EXPECT_TRUE(a.IsLaterOrEqual(unset));
  EXPECT_TRUE(a.IsLaterThan(unset));
  EXPECT_FALSE(unset.IsLaterOrEqual(a));
}

TEST(TimeFields, SameFieldsLooksAtAllSeven) {
  TimeFields base = Fields(2010, 11, 11, 11, 33, 2, 100);
  EXPECT_TRUE(base.SameFields(base));
  int32_t TimeFields::*fields[] = {&TimeFields::year,   &TimeFields::month,  &TimeFields::day,      &TimeFields::hour,
                                   &TimeFields::minute, &TimeFields::second, &TimeFields::remainder};
  for (auto field : fields) {
    TimeFields other = base;
    other.*field += 1;
    EXPECT_FALSE(base.SameFields(other));
  }
  // Same moment, different remainder: later, and not the same.
  TimeFields later = base;
  later.remainder = 101;
  EXPECT_TRUE(later.IsLaterThan(base));
  EXPECT_TRUE(later.IsLaterOrEqual(base));
  EXPECT_FALSE(base.IsLaterOrEqual(later));
}

TEST(TimeFields, SetNow) {
  TimeFields now;
  now.SetNow();
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(now.remainder, 0);
  EXPECT_LT(now.remainder, 10000000);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  TimeFields later;
  later.SetNow();
  EXPECT_TRUE(later.IsLaterOrEqual(now));
}

#ifndef _WIN32
// The POSIX layer takes the offset from TZ; pin it with zones of known rules.
class TimeZone : public ::testing::Test {
 protected:
  void Use(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void SetUp() override {
    const char* old = getenv("TZ");
    hadZone_ = old != nullptr;
    if (hadZone_) saved_ = old;
  }
  void TearDown() override {
    if (hadZone_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  bool hadZone_ = false;
  std::string saved_;
};

TEST_F(TimeZone, FieldsAreLocalTime) {
  Use("XST-5:30");  // 5 h 30 min east of UTC, no daylight saving
  TimeFields t;
  t.FromFileTime(kSample);
  ExpectFields(t, 2010, 11, 11, 17, 3, 2, 1234567);
  EXPECT_EQ(t.ToFileTime(), kSample);

  Use("EST5EDT,M3.2.0,M11.1.0");  // the offset in force at that moment counts
  t.FromFileTime(kSample);        // November 11: standard time, UTC-5
  ExpectFields(t, 2010, 11, 11, 6, 33, 2, 1234567);
  // Local noon in July is daylight time (UTC-4), in January standard time (UTC-5).
  const TimeFields summer = Fields(2010, 7, 1, 12, 0, 0);
  const TimeFields winter = Fields(2010, 1, 15, 12, 0, 0);
  Use("UTC0");
  FileTime summerAsUtc = summer.ToFileTime();
  FileTime winterAsUtc = winter.ToFileTime();
  Use("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(summer.ToFileTime(), summerAsUtc + 4 * 3600 * kTicksPerSecond);
  EXPECT_EQ(winter.ToFileTime(), winterAsUtc + 5 * 3600 * kTicksPerSecond);
}
#endif

}  // namespace
}  // namespace kiv
