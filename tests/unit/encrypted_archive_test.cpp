// Encrypted archives made by the writer, run through the extraction driver:
// data, headers, comments, prompts and wrong passwords.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "common/extract_fixture.h"
#include "common/scripted_front_end.h"
#include "common/temp_dir.h"
#include "crypt/aes_decryptor.h"
#include "crypt/key_derivation.h"
#include "extract/comment_text.h"
#include "extract/extract_settings.h"
#include "extract/extractor.h"
#include "kivpack/archive_lister.h"
#include "kivpack/archive_writer.h"
#include "kivpack/block_writer.h"
#include "kivpack/encryption.h"
#include "sfx/logic/string_table.h"
#include "support/crc32.h"
#include "support/error_state.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using pack::ArchiveWriter;
using pack::Bytes;
using pack::EntryInfo;
using pack::MemorySink;
using pack::WriterOptions;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

EntryInfo Entry(const std::u16string& name) {
  EntryInfo e;
  e.name = name;
  e.attributes = 0x20;
  e.mtime = {2024, 3, 1, 12, 0, 0, 0};
  return e;
}

// Text that packs well, different per file.
Bytes Text(int seed, size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) s += "line " + std::to_string(i * seed % 977) + " of file " + std::to_string(seed) + "\n";
  s.resize(size);
  return B(s);
}

WriterOptions Options(int version, bool headers, int level, bool solid, const std::u16string& password = u"correct horse") {
  WriterOptions o;
  o.password = password;
  o.unpVersion = uint8_t(version);
  o.encryptVersion = uint8_t(version);
  o.encryptHeaders = headers;
  o.level = level;
  if (solid) o.mainFlags |= kMainSolid;
  return o;
}

class EncryptedArchiveTest : public test::ExtractFixture {
 protected:
  std::u16string ArchiveName() const { return test::CoreName(ArchivePath()); }
  void Save(const Bytes& bytes) { ExtractFixture::Save(bytes, ArchivePath()); }
  Bytes Build(const WriterOptions& options, const std::vector<std::pair<std::u16string, Bytes>>& files) {
    Bytes archive;
    MemorySink sink(archive);
    ArchiveWriter w(sink, options);
    for (const auto& [name, data] : files) EXPECT_TRUE(w.AddFile(Entry(name), data)) << w.Error();
    EXPECT_TRUE(w.Finish());
    return archive;
  }
  int Count(int id, const std::u16string& arg) { return ui.CountLines(ui.Formatted(id, arg)); }
};

// Every combination that changes what is on disk: stored or packed, solid,
// both key variants, headers in the clear or encrypted. The password is asked
// once and kept for the whole run.
TEST_F(EncryptedArchiveTest, RoundTripsInEveryForm) {
  struct Case {
    int version, level;
    bool solid, headers;
  } cases[] = {
      {36, 0, false, false}, {29, 0, false, false}, {36, 3, false, false},
      {29, 3, true, false},  {36, 3, true, true},   {29, 0, false, true},
  };
  const std::vector<std::pair<std::u16string, Bytes>> files = {
      {u"a.txt", Text(3, 5000)}, {u"sub\\b.txt", Text(5, 70001)}, {u"c.bin", Bytes(13, 0x42)}, {u"empty", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " level " << c.level << " solid " << c.solid << " headers "
                                    << c.headers);
    ClearDest();
    ui.passwordModes.clear();
    ui.passwords = {u"correct horse"};
    Save(Build(Options(c.version, c.headers, c.level, c.solid), files));
    EXPECT_EQ(Run(), 0);
    for (const auto& [name, data] : files) {
      std::string rel(name.begin(), name.end());
      std::replace(rel.begin(), rel.end(), '\\', '/');
      EXPECT_EQ(test::ReadTestFile(Dest(rel)), std::string(data.begin(), data.end())) << rel;
    }
    EXPECT_EQ(ui.passwordModes, std::vector<int>{c.headers ? 2 : 1});
    EXPECT_EQ(ui.countedErrors, 0);
  }
}

// The stored bytes are neither the plain data nor the same twice: every
// entry gets its own salt, and data and headers are padded to whole blocks.
TEST_F(EncryptedArchiveTest, WriterUsesFreshSaltsAndPadsToBlocks) {
  const Bytes secret = B("plain text that must not show up in the archive");
  const Bytes one = Build(Options(36, false, 0, false), {{u"x", secret}, {u"y", secret}});
  EXPECT_EQ(std::search(one.begin(), one.end(), secret.begin(), secret.end()), one.end());
  pack::ArchiveListing listing;
  std::string error;
  Save(one);
  ASSERT_TRUE(pack::ReadListing(ArchivePath(), listing, error));
  ASSERT_EQ(listing.entries.size(), 2u);
  EXPECT_EQ(listing.entries[0].packSize, 48u);  // 47 bytes padded
  EXPECT_EQ(listing.entries[0].unpSize, secret.size());
  // Same data, same password: the second entry's first cipher block (just
  // before the 7-byte end block) appears nowhere earlier.
  const auto second = one.end() - 7 - 48;
  EXPECT_EQ(std::search(one.begin(), one.end(), second, second + 16), second);

  // Encrypted headers: the name is nowhere in the clear, and the listing needs
  // the password.
  const Bytes sealed = Build(Options(36, true, 0, false), {{u"visible-name.txt", secret}});
  const Bytes name = B("visible-name.txt");
  EXPECT_EQ(std::search(sealed.begin(), sealed.end(), name.begin(), name.end()), sealed.end());
  Save(sealed);
  EXPECT_FALSE(pack::ReadListing(ArchivePath(), listing, error));
  ASSERT_TRUE(pack::ReadListing(ArchivePath(), listing, error, u"correct horse")) << error;
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(listing.entries[0].name, u"visible-name.txt");
  EXPECT_TRUE(listing.endFound);
  EXPECT_FALSE(pack::ReadListing(ArchivePath(), listing, error, u"wrong"));
}

// A wrong data password fails every entry's CRC with message 112; the
// outputs are deleted. In a solid archive a CRC failure after an entry that
// decoded correctly is reported as a plain CRC error (113).
TEST_F(EncryptedArchiveTest, WrongDataPasswordLeavesNothing) {
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid);
    ClearDest();
    ui.lines.clear();
    ui.passwords = {u"wrong horse"};
    Save(Build(Options(36, false, 3, solid), {{u"a.txt", Text(3, 3000)}, {u"b.txt", Text(4, 3000)}}));
    EXPECT_EQ(Run(), kExitCrc);
    EXPECT_EQ(Count(112, u"a.txt"), 1);
    EXPECT_EQ(Count(112, u"b.txt"), 1);
    EXPECT_TRUE(DestTree().empty());
  }

  ClearDest();
  ui.lines.clear();
  ui.passwords = {u"correct horse"};
  // The first entry starts the solid stream; b.txt is the first to continue
  // it and to count as a correctly decoded predecessor.
  Bytes archive = Build(Options(36, false, 3, true),
                        {{u"a.txt", Text(3, 3000)}, {u"b.txt", Text(4, 3000)}, {u"c.txt", Text(5, 3000)}});
  archive[archive.size() - 7 - 20] ^= 0x01;  // inside the last entry's data
  Save(archive);
  EXPECT_EQ(Run(), kExitCrc);
  EXPECT_EQ(Count(113, u"c.txt"), 1);
  EXPECT_EQ(DestTree(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// Encrypted headers under a wrong password: message 112 with the archive's
// name, the archive closed, nothing created. The CRC error (3) is then
// replaced by "no files" (10), as every later code replaces a CRC error.
TEST_F(EncryptedArchiveTest, WrongHeaderPasswordClosesTheArchive) {
  Save(Build(Options(36, true, 3, false), {{u"a.txt", Text(3, 3000)}}));
  ui.passwords = {u"wrong horse"};
  EXPECT_EQ(Run(), kExitNoFiles);
  EXPECT_EQ(Count(112, ArchiveName()), 1);
  EXPECT_EQ(ui.passwordModes, std::vector<int>{2});
  EXPECT_TRUE(DestTree().empty());
}

TEST_F(EncryptedArchiveTest, CancelledFilePasswordEndsTheArchive) {
  Save(Build(Options(36, false, 0, false), {{u"a.txt", B("data")}, {u"b.txt", B("more")}}));
  ui.passwords = {u""};
  EXPECT_EQ(Run(), kExitNoFiles);
  EXPECT_EQ(Count(115, u"a.txt"), 1);
  EXPECT_EQ(ui.passwordModes, std::vector<int>{1});
  EXPECT_TRUE(DestTree().empty());
}

// Entries made on a system of hostOS 0 were keyed with the password in the
// OEM code page: characters it lacks became '?', and the reader repeats that
// conversion before deriving the key.
TEST_F(EncryptedArchiveTest, HostZeroPasswordGoesThroughTheOemCodePage) {
  WriterOptions o = Options(36, false, 0, false, u"pw-??");
  o.hostOS = 0;
  Save(Build(o, {{u"a.txt", B("through the code page")}}));
  ui.passwords = {u"pw-密码"};
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(test::ReadTestFile(Dest("a.txt")), "through the code page");
}

// With encrypted headers the comment is encrypted too; the header password
// asked while the archive is opened unlocks it.
TEST_F(EncryptedArchiveTest, EncryptedCommentIsReadWithTheHeaderPassword) {
  for (int version : {29, 36}) {
    Bytes archive;
    MemorySink sink(archive);
    ArchiveWriter w(sink, Options(version, true, 0, false));
    const std::string script = "Path=App\r\nSetup=setup.exe\r\n";
    ASSERT_TRUE(w.AddComment(B(script), false));
    ASSERT_TRUE(w.AddFile(Entry(u"a.txt"), B("x")));
    ASSERT_TRUE(w.Finish());
    Save(archive);
    const Bytes plain = B(script);
    EXPECT_EQ(std::search(archive.begin(), archive.end(), plain.begin(), plain.end()), archive.end());

    ui.passwords = {u"correct horse"};
    char* text = nullptr;
    size_t length = 0;
    ASSERT_TRUE(ReadScriptComment(ArchiveName().c_str(), text, length));
    EXPECT_EQ(std::string(text, length), script);
    std::free(text);

    ui.passwords = {u"wrong horse"};
    text = nullptr;
    EXPECT_FALSE(ReadScriptComment(ArchiveName().c_str(), text, length));
    EXPECT_EQ(text, nullptr);
  }
}

// An end block of 8 to 15 bytes decrypts short and fails its check; it is
// accepted when the seven bytes before the position reached are zero. Such a
// block is found by trying ciphertexts whose last seven bytes are zero (or
// not) until one decrypts to an end block with reservedSpace.
Bytes CraftEndBlock(const std::u16string& password, const uint8_t salt[8], bool zeroTail) {
  uint8_t key[16], iv[16];
  EXPECT_TRUE(DeriveKeyMaterial(password.c_str(), salt, true, key, iv));
  AesDecryptor d;
  for (uint32_t n = 0; n < 1000000; ++n) {
    uint8_t c[16] = {};
    std::memcpy(c, &n, 4);
    c[8] = 0x77;
    if (!zeroTail) c[15] = 1;
    uint8_t p[16];
    std::memcpy(p, c, 16);
    d.Init(key, iv);
    d.DecryptInPlace(p, 16);
    const uint16_t size = uint16_t(p[5] | p[6] << 8);
    // reservedSpace alone: no next volume, no further fields.
    if (p[2] != kBlockEnd || (p[3] & 0x0F) != kEndReservedSpace || size < 7) continue;
    if (HeaderCheckValue(Crc32(0xFFFFFFFFu, p + 2, 5)) == uint16_t(p[0] | p[1] << 8)) continue;
    Bytes out(salt, salt + 8);
    out.insert(out.end(), c, c + 16);
    return out;
  }
  ADD_FAILURE() << "no ciphertext found";
  return {};
}

TEST_F(EncryptedArchiveTest, ShortEndBlockAcceptedOverSevenZeroBytes) {
  const uint8_t salt[8] = {0xE, 0xD, 0xC, 0xB, 0xA, 9, 8, 7};
  for (bool zeroTail : {true, false}) {
    SCOPED_TRACE(zeroTail);
    ClearDest();
    ui.lines.clear();
    Bytes archive;
    MemorySink sink(archive);
    ArchiveWriter w(sink, Options(36, true, 0, false));
    ASSERT_TRUE(w.AddFile(Entry(u"a.txt"), B("before the end")));
    ASSERT_TRUE(w.AddRawBlock(CraftEndBlock(u"correct horse", salt, zeroTail)));
    ASSERT_TRUE(w.FinishWithoutEnd());
    Save(archive);
    ui.passwords = {u"correct horse"};
    EXPECT_EQ(Run(), zeroTail ? 0 : kExitCrc);
    EXPECT_EQ(Count(112, ArchiveName()), zeroTail ? 0 : 1);
    EXPECT_EQ(test::ReadTestFile(Dest("a.txt")), "before the end");
  }
}

}  // namespace
}  // namespace kiv
