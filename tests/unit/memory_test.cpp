/*
 * Checks the growable array, the heap and page allocators and the name list. Array capacities are
 * compared with exact numbers, so a change to the growth rule fails here even when the contents
 * survive. The name list tests add entries first and then read them through one cursor, which
 * stays at the end once reached until Rewind or Clear puts it back at the start.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/memory.h"
#include "support/name_list.h"
#include "support/text.h"

namespace kiv {
namespace {

struct Record40 {
  char bytes[40];
};
// The death test divides by a literal 40, so its overflow arithmetic holds only while the record
// has this size.
static_assert(sizeof(Record40) == 40);

// Notes the capacity only when it differs from the last one seen, so the result is the chain of
// growth steps for element type T.
template <typename T>
std::vector<size_t> CapacitiesAfterSingleAdds(size_t adds) {
  GrowArray<T> a;
  std::vector<size_t> seen;
  for (size_t i = 0; i < adds; ++i) {
    a.Add(1);
    if (seen.empty() || seen.back() != a.Capacity()) seen.push_back(a.Capacity());
  }
  EXPECT_EQ(a.Count(), adds);
  return seen;
}

TEST(GrowArray, GrowsByAQuarterPlus32) {
  // Each step adds a quarter, rounded down, plus 32: 0 gives 32, 32 + 8 + 32 = 72, 72 + 18 + 32 =
  // 122, 122 + 30 + 32 = 184. The 123rd add is the first that 122 slots cannot hold, so a smaller
  // count would miss the last step.
  const std::vector<size_t> expected = {32, 72, 122, 184};
  EXPECT_EQ(CapacitiesAfterSingleAdds<uint8_t>(123), std::vector<size_t>({32, 72, 122, 184}));
  EXPECT_EQ(CapacitiesAfterSingleAdds<uint16_t>(123), expected);
  EXPECT_EQ(CapacitiesAfterSingleAdds<uint32_t>(123), expected);
  EXPECT_EQ(CapacitiesAfterSingleAdds<Record40>(123), expected);

  GrowArray<uint32_t> a;
  for (int i = 0; i < 33; ++i) a.Add(1);
  EXPECT_EQ(a.Capacity(), 72u);
}

TEST(GrowArray, LargeAddTakesExactlyTheCount) {
  GrowArray<uint16_t> a;
  // A growth step from empty would give 32, less than the 100 asked for, so the request itself
  // sets the capacity.
  a.Add(100);
  EXPECT_EQ(a.Count(), 100u);
  EXPECT_EQ(a.Capacity(), 100u);
  a.Add(1);  // 100 + 25 + 32
  EXPECT_EQ(a.Capacity(), 157u);
  a.Add(0);
  EXPECT_EQ(a.Capacity(), 157u);
}

TEST(GrowArray, KeepsContentsAcrossGrowthAndRelease) {
  GrowArray<Record40> a;
  // 200 records pass capacities 32, 72, 122 and 184, so the array has to grow four times with
  // records already in it.
  for (int i = 0; i < 200; ++i) {
    Record40 r;
    std::memset(r.bytes, i, sizeof(r.bytes));
    a.Push(r);
  }
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(a[i].bytes[0], char(i));
    ASSERT_EQ(a[i].bytes[39], char(i));
  }
  size_t capacity = a.Capacity();
  a.SetCount(3);
  EXPECT_EQ(a.Count(), 3u);
  EXPECT_EQ(a.Capacity(), capacity);  // never shrinks by itself

  GrowArray<Record40> moved(std::move(a));
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(moved.Count(), 3u);
  moved.Release();
  EXPECT_EQ(moved.Data(), nullptr);
  EXPECT_EQ(moved.Count(), 0u);
  EXPECT_EQ(moved.Capacity(), 0u);
}

TEST(GrowArray, SizedCreation) {
  GrowArray<uint32_t> a(10);
  EXPECT_EQ(a.Count(), 10u);
  EXPECT_EQ(a.Capacity(), 10u);
  EXPECT_NE(a.Data(), nullptr);
  GrowArray<uint32_t> empty(0);
  EXPECT_EQ(empty.Data(), nullptr);
  EXPECT_EQ(empty.Capacity(), 0u);
}

// The largest size_t divided by 40 gives a count whose byte size is 16 short of wrapping. With the
// record already present the total wraps to 24 bytes, which an allocator would gladly grant, so
// the stop has to come before the multiplied size is used.
TEST(GrowArrayDeathTest, ImpossibleSizeIsTheMemoryFatalStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        GrowArray<Record40> a;
        a.Add(1);
        a.Add(static_cast<size_t>(-1) / 40);  // the byte size would wrap
      },
      ::testing::ExitedWithCode(8), "");
  EXPECT_EXIT({ GrowArray<uint32_t> b(static_cast<size_t>(-1) / 2); }, ::testing::ExitedWithCode(8), "");
}

TEST(Heap, AllocateReallocateFree) {
  void* p = Reallocate(nullptr, 16);  // null pointer: a plain allocation
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, 16);
  p = Reallocate(p, 4096);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(p)[15], 0xAB);
  Free(p);
  Free(nullptr);
  void* q = Allocate(1);
  EXPECT_NE(q, nullptr);
  Free(q);
}

std::u16string W(const wchar* s) { return s ? std::u16string(s) : std::u16string(u"<null>"); }

TEST(NameList, PairsComeBackInOrder) {
  NameList list;
  list.AddPair("one", u"EINS");
  list.AddPair(nullptr, nullptr);
  list.AddNarrow("three");
  EXPECT_EQ(list.Count(), 3u);

  const char* n = nullptr;
  const wchar* w = nullptr;
  ASSERT_TRUE(list.NextPair(&n, &w));
  EXPECT_STREQ(n, "one");
  EXPECT_EQ(W(w), u"EINS");
  ASSERT_TRUE(list.NextPair(&n, &w));  // null pair: two empty strings
  EXPECT_STREQ(n, "");
  EXPECT_EQ(W(w), u"");
  ASSERT_TRUE(list.NextPair(&n, nullptr));
  EXPECT_STREQ(n, "three");
  for (int i = 0; i < 2; ++i) {  // stays at the end until Rewind
    EXPECT_FALSE(list.NextPair(&n, &w));
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(w, nullptr);
  }
  list.Rewind();
  ASSERT_TRUE(list.NextPair(nullptr, &w));
  EXPECT_EQ(W(w), u"EINS");

  // The cursor stands after the first entry here. "again" is found without a Rewind, so Clear must
  // reset the cursor as well as the entries.
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_FALSE(list.NextPair(&n, &w));
  list.AddNarrow("again");
  EXPECT_TRUE(list.NextPair(&n, &w));
  EXPECT_STREQ(n, "again");
}

TEST(NameList, NextIntoCutsLongEntries) {
  NameList list;
  list.AddPair("abcdef", u"uvwxyz");
  list.AddPair("ab", u"");
  char n[4];
  wchar w[4];
  // The size counts the terminator: 4 leaves room for three characters in either buffer, and the
  // cut entry still counts as read.
  ASSERT_TRUE(list.NextInto(n, w, 4));
  EXPECT_STREQ(n, "abc");
  EXPECT_EQ(W(w), u"uvw");
  ASSERT_TRUE(list.NextInto(n, nullptr, 4));
  EXPECT_STREQ(n, "ab");
  EXPECT_FALSE(list.NextInto(n, w, 4));
}

TEST(NameList, ManyEntries) {
  NameList list;
  for (int i = 0; i < 500; ++i) {
    // Both strings are gone after each pass, so the list has to keep its own copies for the second
    // loop to find them.
    std::string s = "mask" + std::to_string(i);
    wchar w[32];
    ToWide(s.c_str(), w, 32);
    list.AddPair(s.c_str(), w);
  }
  const char* n;
  const wchar* w;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(list.NextPair(&n, &w));
    std::string s = "mask" + std::to_string(i);
    ASSERT_EQ(n, s);
    ASSERT_EQ(W(w), std::u16string(s.begin(), s.end()));
  }
  EXPECT_FALSE(list.NextPair(&n, &w));
}

// Page blocks come zero-filled (the decoder's window relies on it), at any
// size, and can be written end to end.
TEST(AllocatePages, ZeroFilledAndWritableAtOddSizes) {
  for (size_t size : {size_t(1), size_t(4095), size_t(0x400000), size_t(0x400000 + 123)}) {
    uint8_t* p = static_cast<uint8_t*>(AllocatePages(size));
    ASSERT_NE(p, nullptr);
    size_t nonZero = 0;
    for (size_t i = 0; i < size; ++i) nonZero += p[i] != 0;
    EXPECT_EQ(nonZero, 0u) << size;
    std::memset(p, 0xA5, size);
    EXPECT_EQ(p[size - 1], 0xA5);
    FreePages(p, size);
  }
}

}  // namespace
}  // namespace kiv
