// Archives built to hurt the extraction: cut at every byte, headers whose
// sizes or positions lie, sizes that ask for huge outputs, names that try to
// leave the destination, a damaged solid group. Whatever the bytes, a run
// must end with the exit code and messages stated here, leave nothing outside
// its destination and no output that is not the whole, correct entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "common/scripted_front_end.h"
#include "common/temp_dir.h"
#include "extract/extract_settings.h"
#include "extract/extractor.h"
#include "kivpack/archive_writer.h"
#include "kivpack/block_writer.h"
#include "kivpack/filter_programs.h"
#include "kivpack/lz_encoder.h"
#include "kivpack/ppm_encoder.h"
#include "kivpack/vm_assembler.h"
#include "sfx/logic/string_table.h"
#include "support/crc32.h"
#include "support/error_state.h"
#include "unpack/filter_vm.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using pack::ArchiveWriter;
using pack::Bytes;
using pack::EntryInfo;
using pack::MemorySink;
using test::ScriptedFrontEnd;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

EntryInfo Entry(const std::u16string& name, uint32_t attributes = 0x20) {
  EntryInfo e;
  e.name = name;
  e.attributes = attributes;
  e.mtime = {2022, 3, 4, 5, 6, 8, 0};
  return e;
}

// What a run left: exit code, counted message lines, and what exists.
struct Outcome {
  int exitCode = -1;
  std::vector<std::u16string> lines;
  std::map<std::string, std::string> files;  // relative name ('/' separators) to content
  std::vector<std::string> folders;
  std::vector<std::string> escaped;  // anything beside the destination and the archive
  int64_t largestOutput = 0;         // largest file seen in the destination during the run
};

// Sees the destination at every poll, so that a size reserved for an output
// shows even when the output is deleted before the run ends.
class WatchingFrontEnd : public ScriptedFrontEnd {
 public:
  explicit WatchingFrontEnd(fs::path dest) : dest_(std::move(dest)) {
    for (int id = 100; id <= 170; ++id)
      if (BuiltInString(id)[0] != 0) texts[id] = BuiltInString(id);
  }
  void PollUserInterface() override {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file(ec)) largest = std::max<int64_t>(largest, int64_t(it->file_size(ec)));
    ScriptedFrontEnd::PollUserInterface();
  }
  int64_t largest = 0;

 private:
  fs::path dest_;
};

class HostileArchiveTest : public ::testing::Test {
 protected:
  fs::path Root() const { return dir.Root(); }
  fs::path Dest() const { return dir.Root() / "dest"; }
  fs::path ArchivePath() const { return dir.Root() / "archive.kiv"; }

  // Extracts `archive` into an empty destination and reports what happened;
  // the destination is emptied again afterwards.
  Outcome Extract(const Bytes& archive) {
    {
      std::ofstream f(ArchivePath(), std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
    }
    fs::remove_all(Dest());
    fs::create_directory(Dest());
    Outcome out;
    {
      WatchingFrontEnd ui(Dest());
      fs::path previous = fs::current_path();
      fs::current_path(Dest());
      ExtractSettings settings;
      ExtractModule(test::CoreName(ArchivePath()).c_str(), settings);
      fs::current_path(previous);
      out.exitCode = Errors().exitCode;
      for (const auto& line : ui.lines)
        if (line.counted) out.lines.push_back(line.text);
      out.largestOutput = ui.largest;
    }
    for (const auto& e : fs::recursive_directory_iterator(Dest())) {
      std::string rel = fs::relative(e.path(), Dest()).generic_string();
      if (e.is_directory()) {
        out.folders.push_back(rel);
      } else {
        std::ifstream f(e.path(), std::ios::binary);
        out.files[rel] = std::string(std::istreambuf_iterator<char>(f), {});
      }
    }
    std::sort(out.folders.begin(), out.folders.end());
    for (const auto& e : fs::directory_iterator(Root()))
      if (e.path() != Dest() && e.path() != ArchivePath()) out.escaped.push_back(e.path().filename().string());
    fs::remove_all(Dest());
    fs::create_directory(Dest());
    return out;
  }

  std::u16string Message(int id, const std::u16string& argument = u"") {
    ScriptedFrontEnd texts;
    texts.texts[id] = BuiltInString(id);
    return texts.Formatted(id, argument);
  }

  test::TempDir dir;
};

// Where each block of an archive starts, read by the core's own walk.
struct Block {
  uint8_t type;
  int64_t start;
  int64_t headerEnd;
  int64_t end;
};

std::vector<Block> Blocks(const fs::path& path) {
  std::vector<Block> out;
  ArchiveReader reader;
  EXPECT_TRUE(reader.Open(nullptr, test::CoreName(path).c_str(), false, false));
  EXPECT_TRUE(reader.RecogniseArchive(false));
  out.push_back({0x73, 7, 20, 20});
  while (uint32_t n = reader.FetchHeader()) {
    out.push_back({uint8_t(reader.headerType), reader.blockStartPos, reader.blockStartPos + n, reader.nextHeaderPos});
    if (reader.headerType == kBlockEnd) break;
    reader.GoToNextBlock();
  }
  return out;
}

TEST_F(HostileArchiveTest, EveryTruncationPointEndsCleanly) {
  std::string packedText;
  for (int i = 0; i < 40; ++i) packedText += "line " + std::to_string(i) + " of a packed text\n";
  const std::map<std::string, std::string> sources = {{"d/s.txt", "stored!"}, {"p.txt", packedText}};
  // One block of every kind: comment sub-block, unknown block with data,
  // folder, stored file, packed file, end of archive.
  Bytes archive;
  MemorySink sink(archive);
  pack::WriterOptions options;
  options.level = 3;
  // LZ: the data of a packed entry is then needed up to its last byte but
  // one (a PPM stream ends with range-coder bytes the decoder may not read).
  options.method = pack::PackMethod::kLz;
  ArchiveWriter w(sink, options);
  ASSERT_TRUE(w.AddComment(B("comment"), false));
  ASSERT_TRUE(w.AddRawBlock(pack::EncodeUnknownBlock(0x77, 4)));
  ASSERT_TRUE(w.AddRawBlock(B("data")));
  ASSERT_TRUE(w.AddDirectory(Entry(u"d", 0x10)));
  ASSERT_TRUE(w.AddFile(Entry(u"d\\s.txt"), B(sources.at("d/s.txt"))));
  ASSERT_TRUE(w.AddFile(Entry(u"p.txt"), B(packedText)));
  ASSERT_TRUE(w.Finish());
  {
    std::ofstream f(ArchivePath(), std::ios::binary);
    f.write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
  }
  const std::vector<Block> blocks = Blocks(ArchivePath());
  ASSERT_EQ(blocks.size(), 7u);
  ASSERT_EQ(blocks[5].headerEnd < blocks[5].end, true) << "p.txt is packed and has data";
  // Entries by block index, and what each leaves when complete.
  const std::map<size_t, std::string> entryOf = {{4, "d/s.txt"}, {5, "p.txt"}};
  const std::u16string unexpectedEnd = Message(103), headerBroken = Message(104, u"???");

#ifdef _WIN32
  // Each run costs much more under wine; every third cut still crosses each
  // region of every block.
  const size_t step = 3;
#else
  const size_t step = 1;
#endif
  for (size_t cut = 0; cut < archive.size(); cut += step) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Outcome o = Extract(Bytes(archive.begin(), archive.begin() + std::ptrdiff_t(cut)));
    EXPECT_TRUE(o.escaped.empty()) << o.escaped[0];
    // Nothing half written: every file there is a whole, correct entry.
    for (const auto& [name, content] : o.files) {
      ASSERT_TRUE(sources.count(name)) << "unexpected output " << name;
      EXPECT_EQ(content, sources.at(name)) << name;
    }
    // Entries wholly before the cut are all there, later ones are not.
    for (const auto& [index, name] : entryOf) {
      if (blocks[index].end <= int64_t(cut)) EXPECT_TRUE(o.files.count(name)) << name;
      if (blocks[index].start >= int64_t(cut)) EXPECT_FALSE(o.files.count(name)) << name;
    }
    const bool produced = !o.files.empty() || !o.folders.empty();
    auto has = [&](const std::u16string& line) { return std::count(o.lines.begin(), o.lines.end(), line) > 0; };

    if (cut < 7) {  // not even a marker: not an archive, nothing to extract
      EXPECT_EQ(o.exitCode, kExitNoFiles);
      EXPECT_TRUE(o.lines.empty());
      continue;
    }
    size_t b = 0;
    while (b + 1 < blocks.size() && blocks[b + 1].start <= int64_t(cut)) ++b;
    const Block& block = blocks[b];
    const int64_t into = int64_t(cut) - block.start;
    if (into == 0) {
      // A walk that ends exactly at a block boundary ends silently.
      EXPECT_TRUE(o.lines.empty());
      EXPECT_EQ(o.exitCode, produced ? kExitSuccess : kExitNoFiles);
    } else if (into < 7) {
      // Not even the common header fields: a broken header.
      EXPECT_TRUE(has(headerBroken));
      EXPECT_EQ(o.exitCode, produced ? kExitCrc : kExitNoFiles);
    } else if (int64_t(cut) < block.headerEnd) {
      // Part of a header: the walk ends beyond the file, and an entry's
      // header also fails its checksum (other blocks have none checked).
      EXPECT_NE(o.exitCode, kExitSuccess);
      EXPECT_TRUE(has(unexpectedEnd));
      if (block.type == kBlockFile || block.type == kBlockSub) EXPECT_GE(o.lines.size(), 2u);
    } else if (entryOf.count(b)) {
      // Part of an entry's data: the entry fails its CRC and is removed;
      // only the last byte of packed data may not be needed for the output.
      const std::string& name = entryOf.at(b);
      std::u16string shown(name.begin(), name.end());
      std::replace(shown.begin(), shown.end(), u'/', u'\\');
      if (o.files.count(name)) {
        EXPECT_EQ(cut + 1, size_t(block.end)) << "a cut entry was extracted";
        EXPECT_EQ(o.exitCode, kExitWarning);
        EXPECT_EQ(o.lines, std::vector<std::u16string>{unexpectedEnd});
      } else {
        EXPECT_EQ(o.exitCode, kExitCrc);
        EXPECT_EQ(o.lines, (std::vector<std::u16string>{Message(113, shown), unexpectedEnd}));
      }
    } else {
      // Data of the comment or of the unknown block.
      EXPECT_TRUE(has(unexpectedEnd));
      EXPECT_EQ(o.exitCode, kExitNoFiles);
    }
  }
}

// A stored entry's header fields, valid unless a case changes them.
pack::FileHeaderFields StoredFields(const std::string& name, const std::string& data) {
  pack::FileHeaderFields f;
  f.name = B(name);
  f.packSize = f.unpSize = data.size();
  f.fileCrc = ~Crc32(0xFFFFFFFFu, data.data(), data.size());
  f.attributes = 0x20;
  return f;
}

Bytes WithData(Bytes header, const std::string& data) {
  header.insert(header.end(), data.begin(), data.end());
  return header;
}

struct LyingCase {
  const char* what;
  // The crafted block (and its data), put between two good entries.
  std::function<Bytes()> block;
  int exitCode;
  std::vector<std::pair<int, std::u16string>> lines;  // text id and argument
  std::vector<std::string> files;                     // what exists afterwards
};

TEST_F(HostileArchiveTest, HeadersThatLieAboutSizesAndPositions) {
  auto withSizes = [](pack::FileHeaderFields f, uint64_t pack, uint64_t unp) {
    f.packSize = pack;
    f.unpSize = unp;
    f.forceHighSizes = true;
    return f;
  };
  // The size of the header for "x.txt" with high sizes, to make packed sizes
  // that move the next block back onto or before its start.
  const int64_t xHeader = int64_t(pack::EncodeFileHeader(withSizes(StoredFields("x.txt", ""), 0, 0)).size());
  const std::vector<LyingCase> cases = {
      {"header size 0",
       [] {
         auto f = StoredFields("x.txt", "data");
         f.headerSize = 0;
         return WithData(pack::EncodeFileHeader(f), "data");
       },
       kExitCrc, {{104, u"???"}}, {"good.txt"}},
      {"header size 6",
       [] {
         auto f = StoredFields("x.txt", "data");
         f.headerSize = 6;
         return WithData(pack::EncodeFileHeader(f), "data");
       },
       kExitCrc, {{104, u"???"}}, {"good.txt"}},
      {"header size 7: only the common fields, everything else reads as 0",
       [] { return pack::EncodeBlock({kBlockFile, 0, {}}); },
       kExitWarning, {{108, u""}}, {"good.txt", "after.txt"}},
      {"header size 65535, far beyond the file",
       [] {
         auto f = StoredFields("x.txt", "data");
         f.headerSize = 0xFFFF;
         return WithData(pack::EncodeFileHeader(f), "data");
       },
       kExitCrc, {{104, u"x.txt"}, {113, u"x.txt"}, {103, u""}}, {"good.txt"}},
      {"next block at the header's own start",
       [&] { return pack::EncodeFileHeader(withSizes(StoredFields("x.txt", ""), uint64_t(-xHeader), 0)); },
       kExitCrc, {{104, u"???"}}, {"good.txt"}},
      {"next block before the header",
       [&] { return pack::EncodeFileHeader(withSizes(StoredFields("x.txt", ""), uint64_t(-xHeader - 30), 0)); },
       kExitCrc, {{104, u"???"}}, {"good.txt"}},
      // The data's CRC is right, so the entry is kept as the 4 bytes it has;
      // what matters is that no 1 TiB file was reserved for it first.
      {"stored entry claiming 1 TiB from 4 bytes",
       [&] { return WithData(pack::EncodeFileHeader(withSizes(StoredFields("big.bin", "tiny"), 4, 1ull << 40)), "tiny"); },
       kExitSuccess, {}, {"good.txt", "big.bin", "after.txt"}},
      {"unknown unpacked size (0xFFFFFFFF without high sizes)",
       [] {
         auto f = StoredFields("big.bin", "tiny");
         f.unpSize = 0xFFFFFFFFu;
         return WithData(pack::EncodeFileHeader(f), "tiny");
       },
       kExitSuccess, {}, {"good.txt", "big.bin", "after.txt"}},
      {"stored entry claiming 1 TiB, wrong CRC",
       [&] {
         auto f = withSizes(StoredFields("big.bin", "tiny"), 4, 1ull << 40);
         f.fileCrc ^= 1;
         return WithData(pack::EncodeFileHeader(f), "tiny");
       },
       kExitCrc, {{113, u"big.bin"}}, {"good.txt", "after.txt"}},
      {"packed entry claiming 1 TiB from 4 bytes",
       [&] {
         auto f = withSizes(StoredFields("big.bin", "junk"), 4, 1ull << 40);
         f.method = 0x33;
         return WithData(pack::EncodeFileHeader(f), "junk");
       },
       kExitCrc, {{113, u"big.bin"}}, {"good.txt", "after.txt"}},
      {"empty name field",
       [] { return WithData(pack::EncodeFileHeader(StoredFields("", "zero")), "zero"); },
       kExitCreate, {{110, u""}, {110, u""}}, {"good.txt", "after.txt"}},
      {"name field of 5000 bytes, one component",
       [] { return WithData(pack::EncodeFileHeader(StoredFields(std::string(5000, 'n'), "long")), "long"); },
       kExitCreate, {{110, std::u16string(1023, u'n')}}, {"good.txt", "after.txt"}},
  };

  for (const LyingCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes archive;
    MemorySink sink(archive);
    ArchiveWriter w(sink);
    ASSERT_TRUE(w.AddFile(Entry(u"good.txt"), B("good")));
    ASSERT_TRUE(w.AddRawBlock(c.block()));
    ASSERT_TRUE(w.AddFile(Entry(u"after.txt"), B("after")));
    ASSERT_TRUE(w.Finish());

    const Outcome o = Extract(archive);
    EXPECT_EQ(o.exitCode, c.exitCode);
    std::vector<std::u16string> lines;
    for (const auto& [id, argument] : c.lines) lines.push_back(Message(id, argument));
    EXPECT_EQ(o.lines, lines);
    std::vector<std::string> files;
    for (const auto& [name, content] : o.files) files.push_back(name);
    std::vector<std::string> expected = c.files;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    if (o.files.count("good.txt")) EXPECT_EQ(o.files.at("good.txt"), "good");
    if (o.files.count("after.txt")) EXPECT_EQ(o.files.at("after.txt"), "after");
    for (const char* name : {"big.bin", "x.txt"})
      if (o.files.count(name)) EXPECT_EQ(o.files.at(name), "tiny");
    EXPECT_TRUE(o.folders.empty());
    EXPECT_TRUE(o.escaped.empty());
    // No size is reserved for an output the archive cannot fill.
    EXPECT_LE(o.largestOutput, 5);
  }
}

// 2048 times a packed size of 2^52 does not fit in 64 bits, which the
// reservation rule must survive. The entry reads to the end of the file;
// moving on to a block 4 PiB away is then a seek error, fatal with exit code
// 2, and the unfinished output is removed.
TEST_F(HostileArchiveTest, PackedSizeBeyondTheReservationProductIsAFatalSeek) {
  auto f = StoredFields("x.txt", "tiny");
  f.packSize = 1ull << 52;
  f.forceHighSizes = true;
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  ASSERT_TRUE(w.AddFile(Entry(u"good.txt"), B("good")));
  ASSERT_TRUE(w.AddRawBlock(WithData(pack::EncodeFileHeader(f), "tiny")));
  ASSERT_TRUE(w.Finish());
  EXPECT_EXIT(
      {
        test::ReportOnFatalExit([&] {
          return std::string(fs::exists(Dest() / "good.txt") ? "good.txt kept" : "good.txt lost") +
                 (fs::exists(Dest() / "x.txt") ? ", x.txt left" : ", x.txt removed");
        });
        Extract(archive);
      },
      ::testing::ExitedWithCode(kExitFatal), "good.txt kept, x.txt removed");
}

struct EscapeCase {
  std::u16string name;
  std::string linuxPath;    // where the entry lands on Linux
  std::string windowsPath;  // and on Windows; empty: the entry cannot be created there
  int windowsExit = kExitSuccess;  // where Windows needs the corrected name
};

// Each name in its own archive, stored as UTF-8 and in the compact form
// (each with its narrow OEM name), so both the wide and the narrow path of
// the name handling are crossed.
TEST_F(HostileArchiveTest, NamesThatTryToLeaveTheDestination) {
  const std::vector<EscapeCase> cases = {
      {u"..\\..\\u1.txt", "u1.txt", "u1.txt"},
      {u"a/../../u2.txt", "u2.txt", "u2.txt"},
      {u"c:\\..\\u3.txt", "u3.txt", "u3.txt"},
      {u"C:u4.txt", "C_u4.txt", "C_u4.txt"},
      {u"\\\\?\\c:\\u5.txt", "u5.txt", "u5.txt"},
      {u"\\\\.\\u6.txt", "u6.txt", "u6.txt"},
      {u"//srv/share/u7.txt", "u7.txt", "u7.txt"},
      {u"./../u8.txt", "u8.txt", "u8.txt"},
      {u"x\\..\\..\\..\\u9.txt", "u9.txt", "u9.txt"},
      {u"..", "", ""},
      {u"a:b", "a_b", "a_b"},
      {u"u10.txt::$DATA", "u10.txt__$DATA", "u10.txt__$DATA"},
      {u"\u0436\\..\\..\\u11.txt", "u11.txt", "u11.txt"},
      // Windows drops trailing dots and spaces of a name; a parent step
      // written with them must not become one.
      {u"u12.txt.", "u12.txt.", "u12.txt"},
      {u"u13.txt ", "u13.txt ", "u13.txt"},
      // Windows refuses ".. " as a folder name; the retry with the corrected
      // name (the blank before the separator replaced) succeeds.
      {u".. \\u14.txt", ".. /u14.txt", ".._/u14.txt", kExitCreate},
      {u"...\\u15.txt", "u15.txt", "u15.txt"},
      {u". .\\u16.txt", ". ./u16.txt", ""},
  };
  for (auto encoding : {pack::NameEncoding::kUtf8, pack::NameEncoding::kCompact}) {
    for (const EscapeCase& c : cases) {
      SCOPED_TRACE(std::string(encoding == pack::NameEncoding::kUtf8 ? "utf8 " : "compact ") +
                   std::string(c.linuxPath));
      Bytes archive;
      MemorySink sink(archive);
      pack::WriterOptions options;
      options.names = encoding;
      ArchiveWriter w(sink, options);
      ASSERT_TRUE(w.AddFile(Entry(c.name), B("payload"))) << w.Error();
      ASSERT_TRUE(w.Finish());
      const Outcome o = Extract(archive);
      EXPECT_TRUE(o.escaped.empty()) << o.escaped[0];
#ifdef _WIN32
      const std::string& path = c.windowsPath;
      const int exitCode = c.windowsExit;
#else
      const std::string& path = c.linuxPath;
      const int exitCode = kExitSuccess;
#endif
      if (path.empty()) {
        EXPECT_TRUE(o.files.empty()) << o.files.begin()->first;
        EXPECT_NE(o.exitCode, kExitSuccess);
      } else {
        EXPECT_EQ(o.exitCode, exitCode);
        EXPECT_EQ(o.files, (std::map<std::string, std::string>{{path, "payload"}}));
      }
    }
  }
}

// A damaged entry in the middle of a solid group: the entry before it is
// whole, the damaged one is reported and removed, and the one after it, which
// decodes on top of the damaged state, is either whole or removed too.
TEST_F(HostileArchiveTest, SolidArchiveWithACorruptMiddleEntry) {
  std::string text[3];
  for (int e = 0; e < 3; ++e)
    for (int i = 0; i < 60; ++i) text[e] += "entry " + std::to_string(e) + " line " + std::to_string(i) + " shared words\n";
  // The LZ state and the PPM model both carry from entry to entry.
  for (pack::PackMethod method : {pack::PackMethod::kLz, pack::PackMethod::kPpm}) {
    SCOPED_TRACE(method == pack::PackMethod::kLz ? "LZ" : "PPM");
    Bytes archive;
    MemorySink sink(archive);
    pack::WriterOptions options;
    options.mainFlags = kMainSolid;
    options.level = 3;
    options.method = method;
    ArchiveWriter w(sink, options);
    for (int e = 0; e < 3; ++e) ASSERT_TRUE(w.AddFile(Entry(u"e" + std::u16string(1, u'0' + e) + u".txt"), B(text[e])));
    ASSERT_TRUE(w.Finish());
    {
      std::ofstream f(ArchivePath(), std::ios::binary);
      f.write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
    }
    const std::vector<Block> blocks = Blocks(ArchivePath());
    ASSERT_EQ(blocks.size(), 5u);
    const Block& middle = blocks[2];
    ASSERT_GT(middle.end - middle.headerEnd, 8) << "the middle entry is packed";
    ASSERT_EQ((archive[size_t(blocks[1].headerEnd)] & 0x80) != 0, method == pack::PackMethod::kPpm)
        << "the first bit of packed data tells a PPM block";

    for (int64_t at : {middle.headerEnd, middle.headerEnd + 5, (middle.headerEnd + middle.end) / 2}) {
      SCOPED_TRACE("byte " + std::to_string(at - middle.headerEnd) + " of the middle entry's data");
      Bytes damaged = archive;
      damaged[size_t(at)] ^= 0x55;
      const Outcome o = Extract(damaged);
      EXPECT_EQ(o.exitCode, kExitCrc);
      EXPECT_EQ(o.files.count("e0.txt"), 1u);
      EXPECT_EQ(o.files.count("e1.txt"), 0u);
      for (int e = 0; e < 3; ++e) {
        std::string name = "e" + std::to_string(e) + ".txt";
        if (o.files.count(name)) EXPECT_EQ(o.files.at(name), text[e]) << name;
      }
      std::vector<std::u16string> lines = {Message(113, u"e1.txt")};
      if (!o.files.count("e2.txt")) lines.push_back(Message(113, u"e2.txt"));
      EXPECT_EQ(o.lines, lines);
      EXPECT_TRUE(o.escaped.empty());
    }
  }
}

// A packed entry of `data` whose stream carries a program of its own: the
// first record brings the program for bytes [0, 1000), a second record runs
// it again on [2000, 3000). Everything else in the archive is valid.
Bytes StreamWithProgram(const Bytes& program, const Bytes& data) {
  pack::LzEncoder encoder(3);
  encoder.BeginEntry(false);
  pack::FilterRecordFields first;
  first.hasNumber = true;
  first.numberItem = 1;
  first.hasLength = true;
  first.length = 1000;
  first.program = &program;
  encoder.WriteFilterRecord(pack::MakeFilterRecord(first));
  encoder.Write(data.data(), 2000);
  pack::FilterRecordFields again;
  again.hasLength = true;
  again.length = 1000;
  encoder.WriteFilterRecord(pack::MakeFilterRecord(again));
  encoder.Write(data.data() + 2000, data.size() - 2000);
  encoder.EndEntry();
  return encoder.TakeOutput();
}

// A file header for `packed` that claims `claimed` as the entry's content.
Bytes PackedEntry(const std::string& name, const Bytes& packed, const Bytes& claimed) {
  pack::FileHeaderFields f;
  f.name = B(name);
  f.packSize = packed.size();
  f.unpSize = claimed.size();
  f.fileCrc = ~Crc32(0xFFFFFFFFu, claimed.data(), claimed.size());
  f.attributes = 0x20;
  f.method = 0x33;
  Bytes out = pack::EncodeFileHeader(f);
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

struct ProgramCase {
  const char* what;
  std::function<void(pack::VmAssembler&)> program;
  // What the machine's rules make of a block on the program's first and
  // second run.
  std::function<Bytes(const Bytes& block, int run)> output;
};

// Programs that never end, write beyond the machine's memory or claim an
// output area outside it, run through the whole extraction. Each entry is
// tried twice: once claiming what the machine's rules give (kept, exactly),
// once claiming the original data, as an honest archive would (a CRC error,
// the output removed). Either way the run goes on to the next entry.
TEST_F(HostileArchiveTest, FilterProgramsThatLoopWriteOutsideOrClaimOutputOutsideMemory) {
  const uint32_t sizeWord = kVmGlobalAddress + kVmOutputSizeWord;
  const uint32_t startWord = kVmGlobalAddress + kVmOutputStartWord;
  auto outputArea = [&](uint32_t start, uint32_t size) {
    return [=](pack::VmAssembler& a) {
      a.Emit(kVmMov, pack::Mem(startWord), pack::Imm(start));
      a.Emit(kVmMov, pack::Mem(sizeWord), pack::Imm(size));
    };
  };
  auto nothing = [](const Bytes&, int) { return Bytes(); };
  const std::vector<ProgramCase> cases = {
      {"endless loop: the budget stops it with the output it had declared, and disables it",
       [&](pack::VmAssembler& a) {
         a.Emit(kVmMov, pack::Mem(sizeWord), pack::Imm(3));
         a.Emit(kVmAdd, pack::Reg(0), pack::Imm(1));
         a.JumpTo(kVmJmp, 1);
       },
       [](const Bytes& block, int run) { return run == 0 ? Bytes(block.begin(), block.begin() + 3) : block; }},
      // Every call pushes a return index of 1; the stack wraps round the
      // whole memory many times before the budget stops it, so the output
      // words end as 1 and 1: the byte at address 1, the high zero byte of
      // the word at address 0.
      {"endless recursion: the stack wraps over all of memory",
       [](pack::VmAssembler& a) { a.JumpTo(kVmCall, 0); },
       [](const Bytes& block, int run) { return run == 0 ? Bytes{0} : block; }},
      {"writes through addresses beyond memory wrap into it",
       [](pack::VmAssembler& a) {
         a.Emit(kVmMov, pack::Mem(kVmMemorySize - 2), pack::Imm(0x11223344));  // a word across the end
         a.Emit(kVmMov, pack::Reg(1), pack::Imm(0xFFFFFFFFu));
         a.Emit(kVmMov, pack::MemAt(1, 6), pack::Imm(0xAABBCCDDu));  // address 5
         a.EmitByte(kVmMov, pack::Mem(0xFFFC0009u), pack::Imm(0x42));  // address 9
         a.Emit(kVmMov, pack::Reg(7), pack::Imm(2));
         a.Emit(kVmPush, pack::Imm(0x55667788));  // the stack below address 0
       },
       [](const Bytes& block, int) {
         Bytes out = block;
         const uint8_t patch[] = {0xDD, 0xCC, 0xBB, 0xAA, 0x42};
         std::copy(std::begin(patch), std::end(patch), out.begin() + 5);
         return out;
       }},
      {"output area reaching past the end of memory", outputArea(kVmMemorySize - 0x10, 0x20), nothing},
      {"output start beyond memory", outputArea(0xFFFFFF00u, 0x100), nothing},
      {"output size beyond memory", outputArea(0x100, 0xFFFFFFFFu), nothing},
      {"output area moved inside memory", outputArea(10, 20),
       [](const Bytes& block, int) { return Bytes(block.begin() + 10, block.begin() + 30); }},
  };

  Bytes data(4000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 256);
  auto part = [&](size_t from, size_t to) { return Bytes(data.begin() + std::ptrdiff_t(from), data.begin() + std::ptrdiff_t(to)); };
  for (const ProgramCase& c : cases) {
    pack::VmAssembler a;
    c.program(a);
    const Bytes packed = StreamWithProgram(a.Finish(), data);
    Bytes ruled;
    for (const Bytes& piece : {c.output(part(0, 1000), 0), part(1000, 2000), c.output(part(2000, 3000), 1), part(3000, 4000)})
      ruled.insert(ruled.end(), piece.begin(), piece.end());
    for (bool honest : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (honest ? ", claiming the original data" : ", claiming the ruled output"));
      Bytes archive;
      MemorySink sink(archive);
      ArchiveWriter w(sink);
      ASSERT_TRUE(w.AddRawBlock(PackedEntry("f.bin", packed, honest ? data : ruled)));
      ASSERT_TRUE(w.AddFile(Entry(u"after.txt"), B("after")));
      ASSERT_TRUE(w.Finish());
      const Outcome o = Extract(archive);
      EXPECT_TRUE(o.escaped.empty());
      EXPECT_TRUE(o.folders.empty());
      EXPECT_EQ(o.files.count("after.txt"), 1u);
      if (honest) {
        EXPECT_EQ(o.exitCode, kExitCrc);
        EXPECT_EQ(o.lines, std::vector<std::u16string>{Message(113, u"f.bin")});
        EXPECT_EQ(o.files.count("f.bin"), 0u);
      } else {
        EXPECT_EQ(o.exitCode, kExitSuccess);
        EXPECT_TRUE(o.lines.empty());
        ASSERT_EQ(o.files.count("f.bin"), 1u);
        EXPECT_TRUE(o.files.at("f.bin") == std::string(ruled.begin(), ruled.end()));
      }
    }
  }
}

// Records over one-byte blocks whose program claims almost all of the
// machine's memory as output: forty of them in a few hundred bytes of
// archive would write ten megabytes. Nothing beyond the entry's claimed size
// reaches the disk, and the entry still fails.
TEST_F(HostileArchiveTest, FilterOutputBeyondTheEntrySizeIsNotWritten) {
  pack::VmAssembler a;
  a.Emit(kVmMov, pack::Mem(kVmGlobalAddress + kVmOutputStartWord), pack::Imm(0));
  a.Emit(kVmMov, pack::Mem(kVmGlobalAddress + kVmOutputSizeWord), pack::Imm(kVmMemorySize - 1));
  const Bytes program = a.Finish();
  const Bytes data(40, 'x');
  pack::LzEncoder encoder(3);
  encoder.BeginEntry(false);
  for (size_t i = 0; i < data.size(); ++i) {
    pack::FilterRecordFields record;
    record.hasLength = true;
    record.length = 1;
    if (i == 0) {
      record.hasNumber = true;
      record.numberItem = 1;
      record.program = &program;
    }
    encoder.WriteFilterRecord(pack::MakeFilterRecord(record));
    encoder.Write(data.data() + i, 1);
  }
  encoder.EndEntry();
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  ASSERT_TRUE(w.AddRawBlock(PackedEntry("f.bin", encoder.TakeOutput(), data)));
  ASSERT_TRUE(w.Finish());
  ASSERT_LT(archive.size(), 2000u);
  const Outcome o = Extract(archive);
  EXPECT_EQ(o.exitCode, kExitCrc);
  EXPECT_EQ(o.lines, std::vector<std::u16string>{Message(113, u"f.bin")});
  EXPECT_TRUE(o.files.empty());
  EXPECT_TRUE(o.escaped.empty());
  EXPECT_LE(o.largestOutput, int64_t(data.size()));
}

// PPM data that no encoder would write. A model is asked for and then fed
// noise; a valid stream of noise at the highest order in the smallest model
// (the allocator runs dry again and again and the model restarts) is damaged
// or cut after several restarts; headers continue a model that does not
// exist or ask for order 1. The decoder ends each entry by itself, the CRC
// check reports it, and the next entry extracts.
TEST_F(HostileArchiveTest, PpmStreamsThatDriveTheModelOutsideItsRules) {
  std::mt19937 rng(21);
  Bytes noise(200000);
  for (uint8_t& b : noise) b = uint8_t(rng());
  pack::PpmEncoderOptions options;
  options.order = 64;
  options.memoryMb = 1;
  options.matches = false;
  pack::PpmEncoder encoder(options);
  const Bytes good = encoder.Encode(noise.data(), noise.size(), false);
  ASSERT_GE(encoder.Stats().restarts, 3u) << "the model must have run out of memory";
  auto header = [&](std::initializer_list<uint8_t> head) {
    Bytes out(head);
    out.insert(out.end(), noise.begin(), noise.begin() + 65536);
    return out;
  };
  struct Case {
    const char* what;
    Bytes stream;
  };
  Bytes damaged = good, damagedTwice = good;
  damaged[good.size() * 3 / 4] ^= 0x20;
  damagedTwice[good.size() / 2] ^= 0xFF;
  damagedTwice[good.size() * 7 / 8] ^= 0x01;
  const Case cases[] = {
      {"new model of order 64 in 1 MiB, then noise", header({0x80 | 0x20 | 31, 0})},
      {"new model of order 2, escape byte 0, then noise", header({0x80 | 0x60 | 1, 0, 0})},
      {"restarting stream damaged after three quarters", damaged},
      {"restarting stream damaged twice", damagedTwice},
      {"restarting stream cut after three quarters", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() * 3 / 4))},
      {"continuing a model that does not exist", header({0x80 | 5})},
      {"order code 0, order 1", header({0x80 | 0x20, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes archive;
    MemorySink sink(archive);
    ArchiveWriter w(sink);
    ASSERT_TRUE(w.AddRawBlock(PackedEntry("f.bin", c.stream, noise)));
    ASSERT_TRUE(w.AddFile(Entry(u"after.txt"), B("after")));
    ASSERT_TRUE(w.Finish());
    const Outcome o = Extract(archive);
    EXPECT_EQ(o.exitCode, kExitCrc);
    EXPECT_EQ(o.lines, std::vector<std::u16string>{Message(113, u"f.bin")});
    EXPECT_EQ(o.files, (std::map<std::string, std::string>{{"after.txt", "after"}}));
    EXPECT_TRUE(o.escaped.empty());
  }
}

// Reserved device names are ordinary names on Linux. On Windows such an
// output opens as a device, and writing an entry to a device is a fatal
// write error (exit code 5); wine does not model these devices the same
// way, so there the run is held only to what matters everywhere: whatever
// it does with the name, nothing appears outside the destination.
TEST_F(HostileArchiveTest, ReservedDeviceNames) {
  for (const std::u16string name : {u"CON", u"nul", u"COM1", u"AUX.txt", u"sub\\lpt1.txt"}) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    Bytes archive;
    MemorySink sink(archive);
    ArchiveWriter w(sink);
    ASSERT_TRUE(w.AddFile(Entry(u"good.txt"), B("good")));
    ASSERT_TRUE(w.AddFile(Entry(name), B("device?")));
    ASSERT_TRUE(w.Finish());
#ifdef _WIN32
    auto beside = [&] {
      size_t n = 0;
      for (const auto& e : fs::directory_iterator(Root()))
        if (e.path() != Dest() && e.path() != ArchivePath()) ++n;
      return std::to_string(n) + " beside the destination";
    };
    EXPECT_EXIT(
        {
          test::ReportOnFatalExit(beside);
          Extract(archive);
          // A run that did not stop fatally ends here with its own code.
          std::fprintf(stderr, "%s\n", beside().c_str());
          std::fflush(stderr);
          std::_Exit(Errors().exitCode);
        },
        [](int status) { return status == kExitWrite || status == kExitSuccess || status == kExitCreate; },
        "^0 beside the destination");
#else
    std::string path(name.begin(), name.end());
    std::replace(path.begin(), path.end(), '\\', '/');
    const Outcome o = Extract(archive);
    EXPECT_EQ(o.exitCode, kExitSuccess);
    EXPECT_EQ(o.files, (std::map<std::string, std::string>{{"good.txt", "good"}, {path, "device?"}}));
#endif
  }
}

}  // namespace
}  // namespace kiv
