#include "sfx/logic/message_catalog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "common/temp_dir.h"
#include "support/text_format.h"

namespace kiv {
namespace {

using test::TempDir;

std::string Utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Marker() {
  uint8_t m[kCatalogMarkerSize];
  BuildCatalogMarker(m);
  return std::string(reinterpret_cast<char*>(m), kCatalogMarkerSize);
}

// The key of a text as the catalogue computes it. Keys hash the ANSI form,
// which on Windows depends on the code page; their formula is pinned by
// KeysAreTheStandardCrcOfKindContextAndText.
std::u16string Key(char kind, const char16_t* context, const char16_t* text) {
  wchar hex[9];
  FormatCatalogKey(CatalogKey(kind, context, text), hex);
  return hex;
}

std::u16string Block() {
  return u"\r\n" +
    Key('s', nullptr, u"错误") + u"=\"Failure\"\r\n" +                   // string 126
    Key('s', nullptr, u"正在从 %s 中解压") + u"=\"From \\\"%s\\\"\\nnext\"\n" +  // string 121
    Key('$', u"LTR", u"LTR") + u"=\"RTL\"\r\r\n" +
    Key('$', u"STARTDLG", u"") + u"=\"120*110\"\r\n";
}

std::string AnsiBlock() { return Marker() + Utf8(Block()); }
std::string WideBlock() {
  std::string out;
  for (unsigned char c : Marker()) out += {char(c), 0};
  for (char16_t c : Block()) out += {char(c & 0xFF), char(c >> 8)};
  return out;
}
std::string ArchiveMarker(size_t bytes) {
  uint8_t m[kMarkerSize];
  BuildArchiveMarker(m);
  return std::string(reinterpret_cast<char*>(m), bytes);
}

class CatalogTest : public ::testing::Test {
 protected:
  ~CatalogTest() override { Catalog().Clear(); }

  // A module of `offset` filler bytes, then `body`, then some filler.
  bool LoadModule(size_t offset, const std::string& body) {
    std::string module(offset, '\x90');
    for (size_t i = 0; i < offset; i += 97) module[i] = char(i & 0x7F);
    module += body;
    module += std::string(100, '\x90');
    auto path = dir.Root() / "module";
    std::ofstream(path, std::ios::binary).write(module.data(), std::streamsize(module.size()));
    return Catalog().Load(test::CoreName(path).c_str());
  }
  void LoadBlock(const std::u16string& text) {
    std::u16string block = u"\r\n" + text;
    Catalog().LoadBlockText(block.c_str(), block.size());
  }
  std::u16string Translate(const std::u16string& text, size_t capacity = 512) {
    std::vector<wchar> out(capacity + 1, u'#');
    Catalog().Translate(text.c_str(), out.data(), capacity, kCatalogString, nullptr);
    return out.data();
  }

  TempDir dir;
};

TEST_F(CatalogTest, AModuleWithABlockTranslatesTextsScalesAndDirection) {
  ASSERT_TRUE(LoadModule(1000, AnsiBlock() + ArchiveMarker(7) + "archive data"));
  EXPECT_EQ(std::u16string(LoadText(126)), u"Failure");
  EXPECT_EQ(std::u16string(LoadText(121)), u"From \"%s\"\nnext");
  EXPECT_EQ(std::u16string(LoadText(154)), u"</lI><br><br>");  // no entry: the table's own text
  EXPECT_EQ(std::u16string(LoadText(160)), u"");      // no string at all
  Catalog().SetTextDirection(false);
  EXPECT_TRUE(Catalog().RightToLeft());
  DialogScaleValue start = DialogScale(u"STARTDLG");
  EXPECT_EQ(start.x, 120);
  EXPECT_EQ(start.y, 110);
  EXPECT_TRUE(start.Scaled());
  EXPECT_FALSE(DialogScale(u"LICENSEDLG").Scaled());
}

TEST_F(CatalogTest, AModuleWithoutABlockKeepsTheResourceTexts) {
  EXPECT_FALSE(LoadModule(5000, ArchiveMarker(7)));
  EXPECT_FALSE(Catalog().Loaded());
  EXPECT_EQ(std::u16string(LoadText(126)), u"错误");
  Catalog().SetTextDirection(false);
  EXPECT_FALSE(Catalog().RightToLeft());
  Catalog().SetTextDirection(true);  // a dialog resource named "RTL"
  EXPECT_TRUE(Catalog().RightToLeft());
  DialogScaleValue none = DialogScale(u"STARTDLG");
  EXPECT_EQ(none.x, 100);
  EXPECT_EQ(none.y, 100);
  EXPECT_FALSE(Catalog().Load(u"\\no\\such\\module"));
}

TEST_F(CatalogTest, TheSearchCoversSixtyFourOverlappingChunksBeforeTheArchive) {
  struct Case {
    const char* what;
    size_t offset;
    std::string body;
    bool found;
  };
  const Case cases[] = {
      {"ANSI at the start", 0, AnsiBlock(), true},
      {"ANSI across the first chunk's end", 8185, AnsiBlock(), true},
      {"UTF-16 at an odd offset", 12345, WideBlock(), true},
      {"UTF-16 across a chunk's end", 8180, WideBlock(), true},
      // The wide marker is looked for only where all 26 of its bytes are in
      // the chunk, and the chunks overlap by 16: a wide marker starting 17 to
      // 31 bytes before a chunk's end is not seen.
      {"UTF-16 in the blind spot before a chunk's end", 8170, WideBlock(), false},
      {"near the end of the 64th chunk", 523000, AnsiBlock(), true},
      {"past 64 chunks", 523300, AnsiBlock(), false},
      {"after the archive", 100, ArchiveMarker(7) + AnsiBlock(), false},
      {"after the archive marker's first six bytes", 100, ArchiveMarker(6) + "x" + AnsiBlock(), false},
      {"after five of them", 100, ArchiveMarker(5) + "x" + AnsiBlock(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LoadModule(c.offset, c.body), c.found);
    EXPECT_EQ(std::u16string(LoadText(126)), c.found ? u"Failure" : u"错误");
  }
}

TEST_F(CatalogTest, EntryLinesAndValues) {
  const std::u16string key = Key('s', nullptr, u"错误");
  std::u16string upper = key;
  for (char16_t& c : upper)
    if (c >= 'a' && c <= 'f') c = char16_t(c - 'a' + 'A');
  struct Case {
    std::u16string block;
    std::u16string translated;
  };
  const Case cases[] = {
      {key + u"=\"A\"junk\r\n", u"A"},                       // the value ends at the last mark
      {key + u"=\"A\"B\"\r\n", u"A\"B"},
      {key + u"=\"first\r\nsecond\"\r\n", u"first"},         // a line end ends the value
      {key + u"=\"tab\\tcr\\rbs\\\\x\\q\"", u"tab\tcr\rbs\\x\\q"},
      {u"other\r\n\r\n\n" + key + u"=\"later\"", u"later"},
      {upper + u"=\"upper\"\r\n", u"错误"},                    // keys are lower case
      {u" " + key + u"=\"indented\"\r\n", u"错误"},
      {key + u"=nope\r\n", u"错误"},
      {key + u"\"x\"", u"错误"},
      {u"x" + key + u"=\"no\"\r\n" + key + u"=\"yes\"", u"yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Utf8(c.block)));
    LoadBlock(c.block);
    EXPECT_EQ(Translate(u"错误"), c.translated);
  }
  // Values are cut to the output, and a last line without a line end to 255.
  LoadBlock(key + u"=\"" + std::u16string(300, u'v'));
  EXPECT_EQ(Translate(u"错误"), std::u16string(255, u'v'));
  EXPECT_EQ(Translate(u"错误", 10), std::u16string(9, u'v'));
  // Translating in place.
  wchar text[16] = u"错误";
  Catalog().Translate(text, text, 16, kCatalogString, nullptr);
  EXPECT_EQ(std::u16string(text), std::u16string(15, u'v'));
  // Kind and context are part of the key.
  std::vector<wchar> out(64);
  Catalog().Translate(u"错误", out.data(), 64, kCatalogDialog, nullptr);
  EXPECT_EQ(std::u16string(out.data()), u"错误");
  // Without a catalogue the text is copied, cut to the output.
  Catalog().Clear();
  EXPECT_EQ(Translate(u"abcdef", 4), u"abc");
}

TEST_F(CatalogTest, KeysAreTheStandardCrcOfKindContextAndText) {
  // Expected values from an independent CRC-32 (zlib's).
  wchar hex[9];
#ifndef _WIN32
  // The ANSI code page is UTF-8 here.
  FormatCatalogKey(CatalogKey(kCatalogString, nullptr, u"错误"), hex);
  EXPECT_EQ(std::u16string(hex), u"5d6eef3b");
#endif
  FormatCatalogKey(CatalogKey(kCatalogDialog, u"LTR", u"LTR"), hex);
  EXPECT_EQ(std::u16string(hex), u"50a17ae8");
  FormatCatalogKey(CatalogKey(kCatalogDialog, u"STARTDLG", u""), hex);
  EXPECT_EQ(std::u16string(hex), u"3478d231");
  EXPECT_EQ(CatalogKey(kCatalogString, nullptr, u""), 0x1b0ecf0bu);
}

TEST_F(CatalogTest, EntriesKeyedByTheUtf8FormServeEveryCodePage) {
  // kivpack writes keys over the UTF-8 form; on a system whose ANSI code page
  // cannot even hold the text (Windows with a Western code page), the entry
  // is still found. The key is zlib's CRC-32 of "s" + the UTF-8 bytes.
  EXPECT_EQ(CatalogKeyUtf8(kCatalogString, nullptr, u"错误"), 0x5d6eef3bu);
  LoadBlock(u"5d6eef3b=\"Failure\"\r\n");
  EXPECT_EQ(std::u16string(LoadText(126)), u"Failure");
  // A block keyed by the ANSI form keeps working, and wins over the UTF-8 key.
  LoadBlock(Key('s', nullptr, u"错误") + u"=\"ANSI\"\r\n5d6eef3b=\"UTF-8\"\r\n");
  EXPECT_EQ(std::u16string(LoadText(126)), u"ANSI");
}

TEST_F(CatalogTest, LoadTextRotatesEightBuffers) {
  const wchar* first = LoadText(126);
  std::vector<const wchar*> later;
  for (int i = 0; i < 7; ++i) later.push_back(LoadText(100));
  EXPECT_EQ(std::u16string(first), u"错误");  // still valid after seven further calls
  for (const wchar* p : later) EXPECT_NE(p, first);
  EXPECT_EQ(LoadText(125), first);  // the eighth reuses it
  EXPECT_EQ(std::u16string(first), u"关闭");
}

TEST_F(CatalogTest, TranslatedFormatsMustTakeTheOriginalsArguments) {
  // String 121 takes one wide string; string 126 takes nothing.
  struct Case {
    const char16_t* translation;
    bool used;
  } cases[] = {
      {u"From %s", true},          {u"From %-20s!", true},   {u"Nothing", true},
      {u"100%% from %s", true},    {u"%q from %s", true},    {u"%d volumes", false},
      {u"%s and %s", false},       {u"%.*s", false},         {u"%S", false},
      {u"%c", false},              {u"%*x", false},
  };
  for (const Case& c : cases) {
    std::u16string translation = c.translation;
    SCOPED_TRACE(std::string(translation.begin(), translation.end()));
    LoadBlock(Key('s', nullptr, u"正在从 %s 中解压") + u"=\"" + c.translation + u"\"\r\n");
    EXPECT_EQ(std::u16string(LoadText(121)), c.used ? std::u16string(c.translation) : u"正在从 %s 中解压");
  }
  LoadBlock(Key('s', nullptr, u"错误") + u"=\"Error %s\"\r\n");
  EXPECT_EQ(std::u16string(LoadText(126)), u"错误");
  wchar reference[] = u"%u of %I64u, %.*s";
  EXPECT_TRUE(FormatArgumentsFit(u"%u", reference));
  EXPECT_TRUE(FormatArgumentsFit(u"%5u/%I64x %.*s", reference));
  EXPECT_FALSE(FormatArgumentsFit(u"%u %u", reference));
  EXPECT_FALSE(FormatArgumentsFit(u"%u %I64u %s", reference));
}

TEST(DialogScaleTest, ScaleValues) {
  const std::pair<std::u16string, std::pair<int, int>> cases[] = {
      {u"120*110", {120, 110}}, {u"*50", {0, 50}}, {u"90x*", {90, 0}}, {u"150", {100, 100}}, {u"", {100, 100}}};
  for (const auto& [value, scale] : cases) {
    std::u16string block = u"\r\n3478d231=\"" + value + u"\"\r\n";
    Catalog().LoadBlockText(block.c_str(), block.size());
    DialogScaleValue got = DialogScale(u"STARTDLG");
    EXPECT_EQ(got.x, scale.first) << Utf8(value);
    EXPECT_EQ(got.y, scale.second) << Utf8(value);
  }
  Catalog().Clear();
}

}  // namespace
}  // namespace kiv
