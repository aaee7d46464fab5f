// The English catalogue shipped in examples/: put into a module by kivpack's
// message block, found by the catalogue search, and translating every text
// the module shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/temp_dir.h"
#include "kivpack/archive_writer.h"
#include "kivpack/message_block.h"
#include "sfx/logic/dialog_texts.h"
#include "sfx/logic/message_catalog.h"
#include "sfx/logic/string_table.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

bool IsEnglish(const std::u16string& text) {
  for (char16_t c : text)
    if (c >= 0x80) return false;
  return !text.empty();
}

size_t CountDirectives(const std::u16string& text) {
  size_t n = 0;
  for (size_t at = text.find(u'%'); at != std::u16string::npos; at = text.find(u'%', at + 1)) ++n;
  return n;
}

TEST(EnglishCatalog, TranslatesEveryTextOfTheModule) {
#ifdef _WIN32
  // Keys hash the texts' ANSI form: this catalogue is made for the UTF-8
  // (Linux) module, a Windows code page gives other keys.
  GTEST_SKIP() << "the example catalogue targets the Linux module";
#endif
  std::ifstream in(fs::path(KIV_SOURCE_DIR) / "examples" / "kivsfx-english.msg", std::ios::binary);
  if (!in) GTEST_SKIP() << "the source tree is not visible from this test run";
  pack::Bytes catalogue((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // A module of odd length, the block, then the archive: as kivpack
  // --messages lays it out.
  pack::Bytes file(1001, 0x90), block;
  std::string error;
  ASSERT_TRUE(pack::BuildMessageBlock(catalogue, block, error)) << error;
  file.insert(file.end(), block.begin(), block.end());
  pack::MemorySink sink(file);
  pack::ArchiveWriter writer(sink);
  ASSERT_TRUE(writer.Finish());
  test::TempDir dir;
  fs::path module = dir.Root() / "module.sfx";
  std::ofstream(module, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

  MessageCatalog catalog;
  ASSERT_TRUE(catalog.Load(test::CoreName(module).c_str()));
  wchar out[kLoadTextCap];
  int strings = 0;
  for (int id = 100; id <= 170; ++id) {
    std::u16string own = BuiltInString(id);
    if (own.empty()) continue;
    ++strings;
    catalog.Translate(own.c_str(), out, kLoadTextCap, kCatalogString, nullptr);
    EXPECT_TRUE(IsEnglish(out)) << "string " << id;
    EXPECT_EQ(CountDirectives(own), CountDirectives(out)) << "string " << id;
  }
  EXPECT_GT(strings, 40);
  size_t count = 0;
  const DialogTextEntry* table = DialogTextTable(count);
  for (size_t i = 0; i < count; ++i) {
    catalog.Translate(table[i].text, out, kLoadTextCap, kCatalogDialog, table[i].templateName);
    EXPECT_TRUE(IsEnglish(out)) << "dialog text " << i;
  }
  // Line breaks of the two-line summaries survive the escapes.
  catalog.Translate(BuiltInString(132), out, kLoadTextCap, kCatalogString, nullptr);
  EXPECT_NE(std::u16string::npos, std::u16string(out).find(u".\nPlease"));
}

TEST(MessageBlock, MarkerAndEncoding) {
  std::string error;
  pack::Bytes block;
  // Plain catalogue: the marker is put in front.
  ASSERT_TRUE(pack::BuildMessageBlock({'a', '=', '"', 'b', '"'}, block, error));
  EXPECT_EQ("***messages**\r\na=\"b\"", std::string(block.begin(), block.end()));
  // A file that has the marker keeps it once.
  pack::Bytes withMarker(block);
  ASSERT_TRUE(pack::BuildMessageBlock(withMarker, block, error));
  EXPECT_EQ(withMarker, block);
  // UTF-16 with a byte-order mark: a UTF-16 block without the mark.
  ASSERT_TRUE(pack::BuildMessageBlock({0xFF, 0xFE, 'x', 0}, block, error));
  pack::Bytes expected;
  for (char c : std::string("***messages**\r\nx")) expected.insert(expected.end(), {uint8_t(c), 0});
  EXPECT_EQ(expected, block);
  // An archive marker inside would end the archive search early.
  EXPECT_FALSE(pack::BuildMessageBlock({'K', 'i', 'v', '!', 0x1A, 0x07}, block, error));
}

}  // namespace
}  // namespace kiv
