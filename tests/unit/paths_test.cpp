/*
 * Pins down how paths are split, cleaned and matched, mostly with tables of inputs and expected
 * results. Where a function has a narrow and a wide form, one ASCII row often drives both, and
 * separate columns appear where the two forms give different answers. Backslash and slash both
 * separate folders, but several helpers treat them differently, and the rows record that. Two
 * tests lean on process-wide state: the lead byte table, which its fixture sets and resets, and
 * the current folder used for relative names.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/paths.h"
#include "support/text.h"

namespace kiv {
namespace {

// Widens byte by byte, which is right only for ASCII: where char is signed, a byte from 0x80 up
// would become a 0xFFxx unit.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
// Null becomes visible text, so an unexpected null pointer fails the comparison instead of
// crashing the test.
std::u16string W(const wchar* s) { return s ? std::u16string(s) : std::u16string(u"<null>"); }

TEST(Paths, NamePartNarrowAndWide) {
  struct Case {
    const char* path;
    const char* name;
  };
  // A colon ends the drive prefix only as the second character, so "c:file.txt" gives "file.txt"
  // while ":x" stays whole.
  const Case cases[] = {
      {"c:file.txt", "file.txt"}, {"dir/sub\\f", "f"}, {"plain.txt", "plain.txt"}, {"", ""},
      {"dir\\", ""},              {"c:", ""},          {"c:\\x\\y", "y"},         {":x", ":x"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(NamePart(c.path), c.name) << c.path;
    // NamePart returns a pointer into its argument, so the wide string needs a name that keeps it
    // alive through the comparison.
    std::u16string w = Wide(c.path);
    EXPECT_EQ(W(NamePart(w.c_str())), Wide(c.name)) << c.path;
  }
}

TEST(Paths, DirectoryAndLastChar) {
  struct Case {
    const char* path;
    size_t n;
    const char* dir;
  };
  // The directory keeps its final separator or colon. With n = 4 there is room for three
  // characters and the terminator, so "dir\sub\" is cut to "dir".
  const Case cases[] = {
      {"dir\\sub\\f", 1024, "dir\\sub\\"}, {"c:f", 1024, "c:"}, {"f", 1024, ""},
      {"dir\\sub\\f", 4, "dir"},           {"a/b", 1024, "a/"},
  };
  for (const Case& c : cases) {
    char out[1024];
    DirectoryPartOf(c.path, out, c.n);
    EXPECT_STREQ(out, c.dir) << c.path;
  }
  const char* s = "abc";
  EXPECT_EQ(LastCharOf(s), s + 2);
  const char* empty = "";
  EXPECT_EQ(LastCharOf(empty), empty);
  const wchar* ws = u"ab\\";
  EXPECT_EQ(LastCharOf(ws), ws + 2);
  const wchar* wempty = u"";
  EXPECT_EQ(LastCharOf(wempty), wempty);
}

TEST(Paths, ExtensionOf) {
  struct Case {
    const char* path;
    int dot;  // index of the dot, -1 for none
  };
  // Only the last dot of the name part counts: "dir.x\name" has none, and "a.b.c" gives index 3. A
  // leading or final dot is still an extension.
  const Case cases[] = {
      {"dir.x\\name", -1}, {"a.b.c", 3}, {"name.", 4}, {".hidden", 0}, {"d.x/n.t", 5}, {"c:a.b", 3}, {"", -1},
  };
  for (const Case& c : cases) {
    const char* ext = ExtensionOf(c.path);
    EXPECT_EQ(ext ? int(ext - c.path) : -1, c.dot) << c.path;
    std::u16string w = Wide(c.path);
    const wchar* wext = ExtensionOf(w.c_str());
    EXPECT_EQ(wext ? int(wext - w.c_str()) : -1, c.dot) << c.path;
  }
  EXPECT_TRUE(HasExtension("setup.EXE", "exe"));
  EXPECT_TRUE(HasExtension("a.b.txt", "TXT"));
  EXPECT_FALSE(HasExtension("a.txt", "tx"));
  EXPECT_FALSE(HasExtension("exe", "exe"));
  EXPECT_FALSE(HasExtension("dir.exe\\file", "exe"));
}

TEST(Paths, HasWildcardsPrefersTheWideName) {
  EXPECT_TRUE(HasWildcards("plain", u"a*"));
  EXPECT_FALSE(HasWildcards("a?", u"plain"));  // a non-empty wide name decides
  EXPECT_TRUE(HasWildcards("a?", u""));
  EXPECT_TRUE(HasWildcards("a*", nullptr));
  EXPECT_FALSE(HasWildcards("abc", nullptr));
  EXPECT_FALSE(HasWildcards(nullptr, nullptr));
}

class DoubleBytePaths : public ::testing::Test {
 protected:
  // Marks 0x81 to 0x9F as lead bytes, so these tests do not depend on the code page of the
  // machine. The table is set for the whole process, hence the reset in TearDown.
  void SetUp() override {
    uint8_t table[257] = {};
    for (int b = 0x81; b <= 0x9F; ++b) table[b] = 1;
    table[256] = 1;
    SetLeadByteTableForTest(table);
  }
  void TearDown() override { SetLeadByteTableForTest(nullptr); }
};

TEST_F(DoubleBytePaths, TrailBytesAreNeitherSeparatorsNorColons) {
  // The name starts at offset 4, on the lead byte. A scan that took each byte alone would see the
  // 0x5C at offset 5 as a separator and return offset 6.
  const char path[] = "dir\\\x81\\name";  // 0x81 0x5C is one character
  EXPECT_EQ(NamePart(path), path + 4);
  const char drive[] = "\x81:x";  // a double-byte first character is no drive letter
  EXPECT_EQ(NamePart(drive), drive);
  // The dot at offset 1 belongs to the folder and the last one is a trail byte, so no extension is
  // left.
  const char dotted[] = "a.b\\\x81.";  // 0x81 0x2E is one character
  EXPECT_EQ(ExtensionOf(dotted), nullptr);
  const char plainDot[] = "\x81\\.x";  // after the double-byte character: a real dot
  EXPECT_EQ(ExtensionOf(plainDot), plainDot + 2);
  const char last[] = "ab\x81\\";
  EXPECT_EQ(LastCharOf(last), last + 2);
}

TEST(Paths, FolderPathHelpers) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Only a backslash counts as already trailing, so "a/" becomes "a/\". An empty path stays empty,
  // since adding one would turn it into a root.
  const Case trailing[] = {{"", ""}, {"a", "a\\"}, {"a\\", "a\\"}, {"a/", "a/\\"}};
  for (const Case& c : trailing) {
    wchar buf[16];
    std::u16string w = Wide(c.in);
    std::memcpy(buf, w.c_str(), (w.size() + 1) * sizeof(wchar));
    EnsureTrailingBackslash(buf);
    EXPECT_EQ(W(buf), Wide(c.out)) << c.in;
  }
  // Two characters and the terminator fill all three places, so the path is left as it is.
  wchar tight[3] = {u'a', u'b', 0};
  EnsureTrailingBackslash(tight, 3);
  EXPECT_EQ(W(tight), u"ab");

  wchar inPlace[] = u"a/b/c";
  // A null destination means converting the source itself, and the returned pointer says which
  // buffer holds the result.
  EXPECT_EQ(SlashesToBackslashes(inPlace, nullptr, 16), inPlace);
  EXPECT_EQ(W(inPlace), u"a\\b\\c");
  wchar source[] = u"x/y";
  wchar dest[8] = u"zz";
  EXPECT_EQ(SlashesToBackslashes(source, dest, 8), dest);
  EXPECT_EQ(W(dest), u"x\\y");
  EXPECT_EQ(W(source), u"x/y");
  EXPECT_EQ(SlashesToBackslashes(source, dest, 3), dest);  // 3 characters do not fit in 3
  EXPECT_EQ(W(dest), u"");

  struct Drive {
    const wchar* path;
    bool expected;
  };
  const Drive drives[] = {{u"c:", true}, {u"Z:\\x", true}, {u"1:", false}, {u"c", false}, {u"", false}, {u"\u00e9:", false}};
  for (const Drive& d : drives) EXPECT_EQ(IsDriveLetterPath(d.path), d.expected) << int(d.path[0]);
}

TEST(Paths, RootOf) {
  struct Case {
    const wchar* path;
    const wchar* root;
  };
  // A network root needs both server and share, so "\\srv" alone has none. The closing backslash
  // is kept only when more follows the share, whereas a bare "Q:" gains one. A path that starts
  // with a single backslash names no drive and gives an empty root.
  const Case cases[] = {
      {u"\\\\srv\\share", u"\\\\srv\\share"},
      {u"\\\\srv\\share\\d\\f", u"\\\\srv\\share\\"},
      {u"\\\\srv", u""},
      {u"q:\\x", u"q:\\"},
      {u"Q:", u"Q:\\"},
      {u"rel\\x", u""},
      {u"\\x", u""},
  };
  for (const Case& c : cases) {
    wchar out[kNameCap];
    RootOf(c.path, out);
    EXPECT_EQ(W(out), W(c.root)) << std::string(W(c.path).begin(), W(c.path).end());
  }
}

TEST(Paths, FullPathOf) {
  wchar out[kNameCap];
  FullPathOf(u"", out);
  EXPECT_EQ(W(out), u"");
  FullPathOf(nullptr, out);
  EXPECT_EQ(W(out), u"");

#ifdef _WIN32
  FullPathOf(u"c:\\x\\..\\y\\.\\z", out);
  EXPECT_EQ(W(out), u"c:\\y\\z");
#else
  FullPathOf(u"\\tmp\\x\\..\\y\\.\\z", out);
  EXPECT_EQ(W(out), u"\\tmp\\y\\z");
  // Doubled separators collapse into one, but a trailing one is kept, and the result uses
  // backslashes on this platform too.
  FullPathOf(u"/tmp//a/", out);
  EXPECT_EQ(W(out), u"\\tmp\\a\\");
#endif
  // A relative name is completed with the current folder.
  FullPathOf(u"rel\\name", out);
  std::u16string full = W(out);
  // "\rel\name" is nine characters. The check keeps size() - 9 from wrapping and shows that a
  // folder comes before them.
  ASSERT_GT(full.size(), 9u);
  EXPECT_EQ(full.substr(full.size() - 9), u"\\rel\\name");
  EXPECT_NE(full, u"rel\\name");

  // A result that does not fit gives the source back, cut to the buffer.
  std::u16string longName(1500, u'n');
  FullPathOf(longName.c_str(), out);
  EXPECT_EQ(W(out), longName.substr(0, 1023));
}

TEST(SafeNames, MakeSafeRelativeNarrowAndWide) {
  struct Case {
    const char* name;
    const char* narrow;
    const char* wide;
  };
  // Everything through the last ".." component is dropped rather than resolved, so "x\..\..\y\b"
  // gives "y\b". Dots count only as a whole component, which is why "..abc" and "...abc" stay.
  // Server and share go only when something follows them; "\\srv\share" merely loses its leading
  // backslashes. When ".." comes last, the narrow result is empty and the wide one is "..".
  const Case cases[] = {
      {"c:\\dir\\a.txt", "dir\\a.txt", "dir\\a.txt"},
      {"..\\..\\a", "a", "a"},
      {"x\\..\\..\\y\\b", "y\\b", "y\\b"},
      {"\\\\srv\\share\\d\\f", "d\\f", "d\\f"},
      {".\\a", "a", "a"},
      {"...abc", "...abc", "...abc"},
      {"d:..\\x", "x", "x"},
      {"..", "", ".."},
      {"a/../b", "b", "b"},
      {"/abs/path", "abs/path", "abs/path"},
      {"c:x", "x", "x"},
      {"c:", "", ""},
      {"\\..", "", ".."},
      {"plain\\name.txt", "plain\\name.txt", "plain\\name.txt"},
      {"..abc\\x", "..abc\\x", "..abc\\x"},
      // Only the wide form looks for a UNC prefix after a drive prefix.
      {"c:\\\\srv\\share\\f", "srv\\share\\f", "f"},
      {"\\\\srv\\share", "srv\\share", "srv\\share"},
  };
  for (const Case& c : cases) {
    char narrow[kNameCap];
    const char* pos = MakeSafeRelative(c.name, narrow);
    EXPECT_STREQ(pos, c.narrow) << c.name;
    EXPECT_STREQ(narrow, c.narrow) << c.name;
    std::u16string w = Wide(c.name);
    wchar wide[kNameCap];
    const wchar* wpos = MakeSafeRelative(w.c_str(), wide);
    EXPECT_EQ(W(wpos), Wide(c.wide)) << c.name;
    EXPECT_EQ(W(wide), Wide(c.wide)) << c.name;
  }
}

TEST(SafeNames, MakeSafeRelativeInPlaceAndCut) {
  char name[] = "c:\\dir\\a.txt";
  MakeSafeRelative(name, name);
  EXPECT_STREQ(name, "dir\\a.txt");
  wchar wname[] = u"..\\..\\w";
  MakeSafeRelative(wname, wname);
  EXPECT_EQ(W(wname), u"w");
  // Without a destination only the returned pointer gives the result.
  EXPECT_STREQ(MakeSafeRelative("a\\b", nullptr), "a\\b");

  std::string longName(1500, 'n');
  // The 'X' filling shows how far the call writes: 1023 characters, a terminator at index 1023,
  // and nothing at index 1024.
  std::string dest(2000, 'X');
  MakeSafeRelative(longName.c_str(), dest.data());
  EXPECT_EQ(std::strlen(dest.c_str()), 1023u);
  EXPECT_EQ(dest[1024], 'X');
}

TEST(SafeNames, IsAcceptableName) {
  struct Case {
    const char* name;
    bool expected;
  };
  // A colon passes only as the second character. A space is refused right before a separator, but
  // accepted inside a component and at the very end of the name.
  const Case cases[] = {
      {"a<b", false},     {"ab:c", false}, {"dir \\file", false}, {"dir /file", false}, {"tab\there", false},
      {"c:x", true},      {"", false},     {"a?", false},         {"a*", false},        {"a|b", false},
      {"q\"", false},     {"a>b", false},  {"dir\\file.txt", true}, {"name ", true},    {"x", true},
      {"a b\\c", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAcceptableName(c.name), c.expected) << c.name;
}

TEST(SafeNames, ReplaceUnusableChars) {
  struct Case {
    const char* in;
    bool strict;
    const char* out;
  };
  // '*', '?', a colon beyond the second character and a space before a separator are replaced in
  // either mode; '<', '>' and the tab need strict. Each becomes one underscore, so the text keeps
  // its length and can be edited in place.
  const Case cases[] = {
      {"a*b?c", false, "a_b_c"}, {"a<b", true, "a_b"},         {"a<b|c\"", false, "a<b|c\""},
      {"a\tb", true, "a_b"},     {"a\tb", false, "a\tb"},      {"ab:c:", false, "ab_c_"},
      {"c:x", false, "c:x"},     {"dir \\f", false, "dir_\\f"}, {"a>b", true, "a_b"},
  };
  for (const Case& c : cases) {
    char buf[32];
    std::strcpy(buf, c.in);
    ReplaceUnusableChars(buf, c.strict);
    EXPECT_STREQ(buf, c.out) << c.in << " strict=" << c.strict;
  }
}

TEST(SafeNames, TakeVersionSuffix) {
  struct Case {
    const char* narrow;
    const wchar* wide;
    bool cut;
    int expected;
    const char* narrowAfter;
    const wchar* wideAfter;
  };
  // The number follows the last semicolon, so "a;1;22" gives 22 and leaves "a;1". A nonzero narrow
  // number wins over the wide one: "a;4" with "a;9" gives 4. Cutting does not depend on a valid
  // number, as "a;" and "a;x" both lose their suffix.
  const Case cases[] = {
      {"file.txt;3", nullptr, true, 3, "file.txt", nullptr},
      {"file.txt;3", nullptr, false, 3, "file.txt;3", nullptr},
      {"file.txt", u"file.txt", true, 0, "file.txt", u"file.txt"},
      {"a;1;22", u"a;1;22", true, 22, "a;1", u"a;1"},
      {"a;x", u"a;9", true, 9, "a", u"a"},  // the wide number when the narrow one is 0
      {"a;4", u"a;9", false, 4, "a;4", u"a;9"},
      {nullptr, u"w;5", true, 5, nullptr, u"w"},
      {"a;", nullptr, true, 0, "a", nullptr},
  };
  for (const Case& c : cases) {
    char narrow[32];
    wchar wide[32];
    // A buffer is filled, passed and checked only when its row has that string; otherwise the call
    // gets null and the buffer stays unread.
    if (c.narrow) std::strcpy(narrow, c.narrow);
    if (c.wide) CopyBounded(wide, c.wide, 32);
    EXPECT_EQ(TakeVersionSuffix(c.narrow ? narrow : nullptr, c.wide ? wide : nullptr, c.cut), c.expected)
        << (c.narrow ? c.narrow : "null");
    if (c.narrow) {
      EXPECT_STREQ(narrow, c.narrowAfter);
    }
    if (c.wide) {
      EXPECT_EQ(W(wide), W(c.wideAfter));
    }
  }
}

TEST(Masks, MatchWildcard) {
  struct Case {
    const char* mask;
    const char* name;
    bool expected;
  };
  // A final "." or ".*" also matches a name without an extension, so "*." takes "README" but not
  // "a.b". '?' needs exactly one character. '*' must retry later positions: for "*.t?t" and
  // "x.y.txt" the first dot fails at 'y' and the second one matches. It also runs across
  // separators.
  const Case cases[] = {
      {"*.TXT", "a.txt", true},      {"*.TXT", "a.b.txt", true},   {"*.TXT", "atxt", false},
      {"*.txt", "a.txt.bak", false}, {"*.", "README", true},       {"*.", "abc.", true},
      {"*.", "a.b", false},          {"a?c", "ac", false},         {"a?c", "aXc", true},
      {"abc.*", "abc", true},        {"abc.", "abc", true},        {"*", "", true},
      {"*.*", "", true},             {"*.*", "noext", true},       {"ABC", "abc", true},
      {"abc", "abcd", false},        {"a*c", "abbbc", true},       {"a*c", "abcd", false},
      {"*.t?t", "x.txt", true},      {"*.t?t", "x.y.txt", true},   {"*.t*", "a.b.tar", true},
      {"*x", "", false},             {"*b*", "abc", true},         {"?", "", false},
      {"*.txt", "dir.x\\f.txt", true}, {"*.doc", "a.DOC", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchWildcard(c.mask, c.name), c.expected) << c.mask << " ~ " << c.name;
}

TEST(Masks, MatchMask) {
  struct Case {
    const char* mask;
    const char* name;
    bool expected;
  };
  // A plain mask matches the whole path or a folder above it, ending at a separator, so "docs"
  // does not take "docsx\a". With wildcards only in the last part, the folder must match or
  // contain the file's folder and the name is matched separately. The reserved prefix is looked
  // for in the last component and needs both leading underscores.
  const Case cases[] = {
      {"docs", "docs\\a\\b.txt", true},       // a folder selects what is inside
      {"DOCS", "docs/a", true},
      {"docs", "docsx\\a", false},
      {"*.txt", "sub\\a.txt", true},          // wildcard masks reach into subfolders
      {"a.txt", "sub\\a.txt", false},
      {"a.txt", "a.txt", true},
      {"sub\\a.txt", "SUB\\A.TXT", true},
      {"sub\\a.txt", "other\\a.txt", false},
      {"sub\\*.txt", "sub\\deeper\\a.txt", true},
      {"sub\\*.txt", "other\\a.txt", false},
      {"s*\\a.txt", "sub\\a.txt", true},      // wildcards in the folder part: whole strings
      {"s*\\a.txt", "sub\\b.txt", false},
      {"*", "anything.bin", true},
      {"*", "dir\\file", true},
      {"*", "__KIV_SERVICE", false},          // reserved prefix, any case
      {"*", "dir\\__kiv_x", false},
      {"*", "_kiv_x", true},
      {"*.txt", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchMask(c.mask, c.name), c.expected) << c.mask << " ~ " << c.name;
}

}  // namespace
}  // namespace kiv
