// Naming of the following volume, in both numberings and both widths.
#include <gtest/gtest.h>

#include <string>

#include "archive/volumes.h"
#include "support/text.h"

namespace kiv {
namespace {

TEST(VolumeNames, FollowingNameInBothNumberings) {
  struct Case {
    const char* name;
    bool oldNumbering;
    const char* next;
  };
  const Case cases[] = {
      // Old numbering: the extension is the number.
      {"setup.exe", true, "setup.k00"},
      {"setup.kiv", true, "setup.k00"},
      {"setup.k00", true, "setup.k01"},
      {"setup.k09", true, "setup.k10"},
      {"setup.k99", true, "setup.l00"},
      {"setup.999", true, "setup.A00"},
      {"data", true, "data.k00"},
      {"data.", true, "data.k00"},
      {"dir.v1\\data", true, "dir.v1\\data.k00"},
      {"SETUP.SFX", true, "SETUP.k00"},
      // New numbering: the last digit run of the name, exe/sfx become kiv.
      {"setup.part1.exe", false, "setup.part2.kiv"},
      {"setup.part1.sfx", false, "setup.part2.kiv"},
      {"setup.part1.kiv", false, "setup.part2.kiv"},
      {"setup.part9.kiv", false, "setup.part10.kiv"},
      {"setup.part09.kiv", false, "setup.part10.kiv"},
      {"setup.part99.kiv", false, "setup.part100.kiv"},
      {"setup.part123.kiv", false, "setup.part124.kiv"},
      {"9.kiv", false, "10.kiv"},
      {"backup2024.part3.kiv", false, "backup2024.part4.kiv"},
      // A digit before the last run and before any dot is the number when
      // the name part has a dot further left.
      {"a.b1c2.kiv", false, "a.b2c2.kiv"},
      {"ab1c2.kiv", false, "ab1c3.kiv"},
      {"x.y\\b1c2.kiv", false, "x.y\\b1c3.kiv"},  // the dot must be in the name part
  };
  for (const Case& c : cases) {
    char narrow[kNameCap];
    wchar wide[kNameCap];
    CopyBounded(narrow, c.name, kNameCap);
    ToWideBounded(c.name, wide, kNameCap);
    ASSERT_TRUE(FormNextVolumeName(narrow, wide, kNameCap, c.oldNumbering)) << c.name;
    EXPECT_STREQ(narrow, c.next) << c.name;
    std::string wideAsNarrow(wide, wide + WideLength(wide));
    EXPECT_EQ(wideAsNarrow, c.next) << c.name;
  }
}

TEST(VolumeNames, EachNameIsRewrittenOnlyWhenGiven) {
  char narrow[kNameCap] = "a.part1.kiv";
  wchar empty[kNameCap] = {0};
  ASSERT_TRUE(FormNextVolumeName(narrow, empty, kNameCap, false));
  EXPECT_STREQ(narrow, "a.part2.kiv");
  EXPECT_EQ(empty[0], 0);

  wchar wide[kNameCap] = u"名前.part7.kiv";
  ASSERT_TRUE(FormNextVolumeName(nullptr, wide, kNameCap, false));
  EXPECT_EQ(std::u16string(wide), u"名前.part8.kiv");
}

TEST(VolumeNames, FindVolumeNumberPointsAtTheLastDigitOfTheNumber) {
  char name[] = "a.b1c2.kiv";
  EXPECT_EQ(FindVolumeNumber(name), name + 3);
  char plain[] = "setup.part12.kiv";
  EXPECT_EQ(FindVolumeNumber(plain), plain + 11);
  wchar wide[] = u"x7.kiv";
  EXPECT_EQ(FindVolumeNumber(wide), wide + 1);
}

// A successor longer than the buffer is refused and leaves both names as
// they were; one that just fits is formed.
TEST(VolumeNames, SuccessorThatWouldNotFitIsRefused) {
  struct Case {
    std::string name;
    bool oldNumbering;
    size_t maxLength;
    bool fits;
  };
  // 1013 + 10 = 1023 characters, the most a 1024-element buffer holds.
  const std::string longBase(1013, 'n');
  const Case checked[] = {
      {longBase + ".part9.kiv", false, kNameCap, false},  // part10: 1024 characters
      {longBase + ".part8.kiv", false, kNameCap, true},
      {std::string(1020, 'd'), true, kNameCap, false},    // ".kiv" appended: 1024
      {std::string(1019, 'd'), true, kNameCap, true},
      {"setup.part9.kiv", false, 17, true},               // 16 characters and the terminator
      {"setup.part9.kiv", false, 16, false},
  };
  for (const Case& c : checked) {
    char narrow[kNameCap];
    wchar wide[kNameCap];
    CopyBounded(narrow, c.name.c_str(), kNameCap);
    ToWideBounded(c.name.c_str(), wide, kNameCap);
    ASSERT_EQ(std::string(narrow), c.name);
    EXPECT_EQ(FormNextVolumeName(narrow, wide, c.maxLength, c.oldNumbering), c.fits)
        << c.name.size() << " " << c.maxLength;
    if (!c.fits) {
      EXPECT_EQ(std::string(narrow), c.name);
      EXPECT_EQ(WideLength(wide), c.name.size());
    } else {
      EXPECT_LT(std::string(narrow).size(), c.maxLength);
    }
  }
}

}  // namespace
}  // namespace kiv
