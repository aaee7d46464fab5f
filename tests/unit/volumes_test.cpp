// Multi-volume sets: the layout kivpack's writer gives them, and extraction
// across volumes with its prompts, messages, exit codes and progress.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_reader.h"
#include "common/extract_fixture.h"
#include "common/scripted_front_end.h"
#include "common/temp_dir.h"
#include "common/test_data.h"
#include "kivpack/archive_writer.h"
#include "kivpack/block_writer.h"
#include "kivpack/volume_files.h"
#include "support/crc32.h"
#include "support/error_state.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using pack::ArchiveWriter;
using pack::Bytes;
using pack::EntryInfo;
using pack::MemoryVolumes;
using pack::VolumeNaming;
using pack::WriterOptions;
using test::ScriptedFrontEnd;
using test::TempDir;

constexpr size_t kVolumeStart = 7 + 13;  // marker and main header
constexpr size_t kEndBlock = 9;          // end block with a volume number

// Text that packs to about a third of its size.
Bytes Words(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"volume", "part", "next", "split", "entry", "the", "of", "data"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const std::string w = kWords[rng() % 8];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(rng() % 6 ? ' ' : '\n');
    out.push_back(char('a' + rng() % 26));
  }
  out.resize(n);
  return out;
}

struct Item {
  std::u16string name;
  Bytes data;
};

EntryInfo Entry(const std::u16string& name) {
  EntryInfo e;
  e.name = name;
  e.attributes = 0x20;
  e.mtime = {2022, 3, 4, 5, 6, 8, 0};
  return e;
}

WriterOptions VolumeOptions(uint64_t volumeSize, int level = 0, bool solid = false, bool newNumbering = true) {
  WriterOptions o;
  o.volumeSize = volumeSize;
  o.level = level;
  // LZ unless a case asks for PPM: the split points depend on the packed size.
  o.method = pack::PackMethod::kLz;
  if (solid) o.mainFlags |= kMainSolid;
  if (newNumbering) o.mainFlags |= kMainNewNumbering;
  return o;
}

std::vector<Bytes> MakeSet(const std::vector<Item>& items, const WriterOptions& options) {
  MemoryVolumes volumes;
  ArchiveWriter w(volumes, options);
  for (const Item& item : items) EXPECT_TRUE(w.AddFile(Entry(item.name), item.data)) << w.Error();
  EXPECT_TRUE(w.Finish()) << w.Error();
  return volumes.volumes;
}

void Save(const Bytes& bytes, const fs::path& path) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Saves the volumes under the names the extracting side forms from `first`.
std::vector<fs::path> SaveSet(const std::vector<Bytes>& volumes, const fs::path& first, VolumeNaming naming) {
  std::vector<fs::path> names{first};
  for (size_t i = 1; i < volumes.size(); ++i) {
    fs::path next;
    EXPECT_TRUE(pack::NextVolumeName(names.back(), naming, next));
    names.push_back(next);
  }
  for (size_t i = 0; i < volumes.size(); ++i) Save(volumes[i], names[i]);
  return names;
}

uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The first block after the main header of a volume, as the reader sees it.
struct FirstHeader {
  uint16_t flags;
  uint32_t packSize;
  uint32_t fileCrc;
  size_t headerSize;
};
FirstHeader FirstHeaderOf(const Bytes& volume) {
  const size_t at = kVolumeStart;
  return {uint16_t(volume[at + 3] | volume[at + 4] << 8), Le32(volume, at + 7), Le32(volume, at + 16),
          size_t(volume[at + 5] | volume[at + 6] << 8)};
}

// Rewrites the header checksum of the header at `at` after a field change.
void FixChecksum(Bytes& volume, size_t at) {
  const size_t size = size_t(volume[at + 5] | volume[at + 6] << 8);
  const uint16_t crc = pack::HeaderChecksum(volume.data() + at, size);
  volume[at] = uint8_t(crc);
  volume[at + 1] = uint8_t(crc >> 8);
}

// Writer side: what each volume holds, checked with the core's reader.
TEST(VolumeWriter, EveryVolumeIsAnArchiveAndSplitPartsCarryTheirOwnCrc) {
  TempDir dir;
  ScriptedFrontEnd ui;
  const Bytes big = test::RandomBytes(150000, 1), small = test::RandomBytes(1000, 2);
  const std::vector<Bytes> set = MakeSet({{u"big.bin", big}, {u"small.bin", small}}, VolumeOptions(60000));
  ASSERT_EQ(set.size(), 3u);

  size_t bigOffset = 0;  // how much of big.bin the parts so far held
  for (size_t v = 0; v < set.size(); ++v) {
    SCOPED_TRACE("volume " + std::to_string(v));
    EXPECT_LE(set[v].size(), 60000u);
    const fs::path path = dir.Root() / ("v" + std::to_string(v));
    Save(set[v], path);
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(nullptr, test::CoreName(path).c_str(), false, false));
    ASSERT_TRUE(reader.RecogniseArchive(false));
    EXPECT_TRUE(reader.isVolume);
    EXPECT_EQ((reader.mainHeader.flags & kMainFirstVolume) != 0, v == 0);
    EXPECT_TRUE(reader.mainHeader.flags & kMainNewNumbering);

    bool endSeen = false;
    while (reader.FetchHeader() != 0) {
      if (reader.headerType == kBlockEnd) {
        endSeen = true;
        EXPECT_EQ((reader.endHeader.flags & kEndNextVolume) != 0, v + 1 < set.size());
        EXPECT_EQ(reader.endHeader.volumeNumber, v);
        EXPECT_EQ(reader.nextHeaderPos, int64_t(set[v].size()));
        break;
      }
      ASSERT_EQ(reader.headerType, kBlockFile);
      const FileHeader& h = reader.fileHeader;
      if (std::string(h.name) != "big.bin") {
        EXPECT_EQ(h.flags & (kFileFromPrevVolume | kFileToNextVolume), 0);
        EXPECT_EQ(h.fileCrc, ~Crc32(0xFFFFFFFFu, small.data(), small.size()));
        reader.GoToNextBlock();
        continue;
      }
      EXPECT_EQ(h.unpackedSize64, int64_t(big.size()));
      EXPECT_EQ((h.flags & kFileFromPrevVolume) != 0, v > 0);
      EXPECT_EQ((h.flags & kFileToNextVolume) != 0, v + 1 < set.size());
      const Bytes part(big.begin() + std::ptrdiff_t(bigOffset),
                       big.begin() + std::ptrdiff_t(bigOffset + size_t(h.packedSize64)));
      const size_t dataStart = size_t(reader.nextHeaderPos - h.packedSize64);
      EXPECT_TRUE(std::equal(part.begin(), part.end(), set[v].begin() + std::ptrdiff_t(dataStart)));
      // A part that continues carries the CRC of its own packed bytes; the
      // last one the CRC of the whole entry.
      const uint32_t expected = (h.flags & kFileToNextVolume) ? ~Crc32(0xFFFFFFFFu, part.data(), part.size())
                                                              : ~Crc32(0xFFFFFFFFu, big.data(), big.size());
      EXPECT_EQ(h.fileCrc, expected);
      bigOffset += size_t(h.packedSize64);
      reader.GoToNextBlock();
    }
    EXPECT_TRUE(endSeen);
  }
  EXPECT_EQ(bigOffset, big.size());
}

TEST(VolumeWriter, VolumeTooSmallForAnyEntryFails) {
  MemoryVolumes volumes;
  ArchiveWriter w(volumes, VolumeOptions(kVolumeStart + kEndBlock + 20));
  EXPECT_FALSE(w.AddFile(Entry(u"file.bin"), Bytes(10, 1)));
  EXPECT_NE(w.Error().find("too small"), std::string::npos) << w.Error();
}

// Extraction: <root>/set holds the volumes, <root>/dest is the current folder.
class VolumeExtractTest : public test::ExtractFixture {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ExtractFixture::SetUp();
    fs::create_directory(dir.Root() / "set");
  }

  fs::path SetPath(const std::string& name) const { return dir.Root() / "set" / name; }
  int Lines(int id, const std::u16string& argument = u"") {
    return ui.CountLines(argument.empty() ? std::u16string(ui.LoadText(id)) : ui.Formatted(id, argument));
  }
  int VolumeNotices() const {
    int n = 0;
    for (const auto& line : ui.lines)
      if (!line.counted) ++n;
    return n;
  }
  bool Extracted(const Item& item) const {
    std::ifstream f(Dest(std::string(item.name.begin(), item.name.end())), std::ios::binary);
    const Bytes got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return f.is_open() && got == item.data;
  }
};

TEST_F(VolumeExtractTest, EntriesSplitOverTwoAndThreeVolumesExtract) {
  struct Case {
    const char* what;
    int level;
    bool solid;
    VolumeNaming naming;
    uint64_t volumeSize;
    size_t volumes;  // at least, for packed data
    bool encrypt = false;
    bool encryptHeaders = false;
    pack::PackMethod method = pack::PackMethod::kLz;
    const char* filter = nullptr;  // forced filter, as on the command line
  };
  const Case cases[] = {
      {"stored, two volumes", 0, false, VolumeNaming::kNew, 130000, 2},
      {"stored, three volumes, old numbering", 0, false, VolumeNaming::kOld, 70000, 3},
      {"packed, three volumes", 3, false, VolumeNaming::kNew, 20000, 3},
      {"packed solid, old numbering", 1, true, VolumeNaming::kOld, 20000, 3},
      {"encrypted, packed", 3, false, VolumeNaming::kNew, 20000, 3, true},
      {"encrypted headers, stored", 0, false, VolumeNaming::kNew, 70000, 3, true, true},
      {"encrypted headers, solid, old numbering", 2, true, VolumeNaming::kOld, 20000, 3, true, true},
      {"PPM, solid", 3, true, VolumeNaming::kNew, 8000, 3, false, false, pack::PackMethod::kPpm},
      // Filter records and filtered blocks cross the volume boundaries.
      {"delta filter, solid", 3, true, VolumeNaming::kNew, 20000, 3, false, false, pack::PackMethod::kLz, "delta:2"},
  };
  const std::vector<Item> items = {
      {u"first.txt", Words(90000, 1)}, {u"tiny.txt", Words(10, 2)}, {u"second.txt", Words(70000, 3)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(SetPath(""));
    fs::create_directory(SetPath(""));
    WriterOptions options = VolumeOptions(c.volumeSize, c.level, c.solid, c.naming == VolumeNaming::kNew);
    options.method = c.method;
    if (c.filter) {
      std::string error;
      ASSERT_TRUE(pack::ParseFilterOption(c.filter, options.filter, error)) << error;
    }
    if (c.encrypt) {
      options.password = u"volume secret";
      options.encryptHeaders = c.encryptHeaders;
      options.unpVersion = 36;
      options.encryptVersion = 36;
      ui.passwords = {u"volume secret"};
    }
    const std::vector<Bytes> set = MakeSet(items, options);
    if (c.level == 0) {
      ASSERT_EQ(set.size(), c.volumes);
    } else {
      ASSERT_GE(set.size(), c.volumes);
    }
    SaveSet(set, SetPath(c.naming == VolumeNaming::kNew ? "set.part1.kiv" : "set.kiv"), c.naming);
    ui.lines.clear();
    for (const Item& item : items) fs::remove(Dest(std::string(item.name.begin(), item.name.end())));

    EXPECT_EQ(Run(SetPath(c.naming == VolumeNaming::kNew ? "set.part1.kiv" : "set.kiv")), kExitSuccess);
    for (const Item& item : items) EXPECT_TRUE(Extracted(item));
    EXPECT_EQ(ui.countedErrors, 0);
    EXPECT_EQ(VolumeNotices(), int(set.size()) - 1);
    EXPECT_TRUE(ui.nextVolumePrompts.empty());
    // One password for the whole set, asked for the headers when they are
    // encrypted, else for the first entry.
    EXPECT_EQ(ui.passwordModes, c.encrypt ? std::vector<int>{c.encryptHeaders ? 2 : 1} : std::vector<int>{});
    ui.passwordModes.clear();
    ui.countedErrors = 0;
  }
}

// Stored data is read in requests of 65,536 bytes; a part that ends exactly
// with a request, or one byte before or after, continues correctly.
TEST_F(VolumeExtractTest, SplitAtTheEndOfAReadRequest) {
  const Item item{u"data.bin", test::RandomBytes(200000, 7)};
  pack::FileHeaderFields fields;
  std::string error;
  WriterOptions probe;
  ASSERT_TRUE(pack::MakeEntryHeader(Entry(item.name), probe, false, fields, error));
  fields.packSize = fields.unpSize = item.data.size();
  const size_t headerSize = pack::EncodeFileHeader(fields).size();

  for (int delta : {-1, 0, 1}) {
    SCOPED_TRACE(delta);
    const size_t partSize = size_t(65536 + delta);
    const std::vector<Bytes> set = MakeSet({item}, VolumeOptions(kVolumeStart + headerSize + partSize + kEndBlock));
    ASSERT_GE(set.size(), 3u);
    ASSERT_EQ(FirstHeaderOf(set[0]).packSize, partSize);
    ASSERT_EQ(FirstHeaderOf(set[1]).packSize, partSize);
    SaveSet(set, SetPath("req.part1.kiv"), VolumeNaming::kNew);
    fs::remove(Dest("data.bin"));

    EXPECT_EQ(Run(SetPath("req.part1.kiv")), kExitSuccess);
    EXPECT_TRUE(Extracted(item));
    EXPECT_EQ(ui.countedErrors, 0);
  }
}

TEST_F(VolumeExtractTest, MissingVolumeIsAskedForAndTheGivenNameIsUsed) {
  const std::vector<Item> items = {{u"a.bin", test::RandomBytes(50000, 1)}, {u"b.bin", test::RandomBytes(90000, 2)}};
  const std::vector<Bytes> set = MakeSet(items, VolumeOptions(40000));
  ASSERT_EQ(set.size(), 4u);
  const std::vector<fs::path> names = SaveSet(set, SetPath("m.part1.kiv"), VolumeNaming::kNew);
  // Volumes 2 to 4 were moved; the user points at the moved second volume and
  // the rest are found beside it.
  fs::create_directory(SetPath("moved"));
  for (size_t i = 1; i < names.size(); ++i) fs::rename(names[i], SetPath("moved") / names[i].filename());
  ui.nextVolumeAnswers.push_back(test::CoreName(SetPath("moved") / "m.part2.kiv"));

  EXPECT_EQ(Run(names[0]), kExitSuccess);
  EXPECT_EQ(ui.nextVolumePrompts, std::vector<std::u16string>{test::CoreName(names[1])});
  for (const Item& item : items) EXPECT_TRUE(Extracted(item));
  EXPECT_EQ(ui.countedErrors, 0);
  // With a volume missing the total is unknown: progress counts the current
  // volume only.
  EXPECT_EQ(ui.lastTotal, int64_t(set.back().size()));
}

// Cancelling the prompt: message 119, exit code 1, and the entry that needed
// the volume is not left behind half written. Earlier entries stay.
TEST_F(VolumeExtractTest, CancelledPromptEndsTheRunWithoutHalfWrittenFiles) {
  struct Case {
    const char* what;
    size_t firstSize;  // a.bin fills the first volume exactly when this is its room
  };
  const Item a{u"a.bin", test::RandomBytes(30000, 1)};
  const Item b{u"b.bin", test::RandomBytes(30000, 2)};
  pack::FileHeaderFields fields;
  std::string error;
  ASSERT_TRUE(pack::MakeEntryHeader(Entry(a.name), WriterOptions{}, false, fields, error));
  fields.packSize = fields.unpSize = a.data.size();
  const size_t aEnd = kVolumeStart + pack::EncodeFileHeader(fields).size() + a.data.size() + kEndBlock;
  const Case cases[] = {
      {"b split across the volumes", aEnd + 5000},
      {"b wholly in the missing volume", aEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Bytes> set = MakeSet({a, b}, VolumeOptions(c.firstSize));
    ASSERT_EQ(set.size(), 2u);
    const std::vector<fs::path> names = SaveSet(set, SetPath("c.part1.kiv"), VolumeNaming::kNew);
    fs::remove(names[1]);
    fs::remove(Dest("a.bin"));
    ui.lines.clear();
    ui.nextVolumePrompts.clear();

    EXPECT_EQ(Run(names[0]), kExitWarning);
    EXPECT_EQ(ui.nextVolumePrompts.size(), 1u);
    EXPECT_EQ(Lines(119), 1);
    EXPECT_EQ(Lines(113, u"b.bin"), 0);
    EXPECT_TRUE(Extracted(a));
    EXPECT_FALSE(fs::exists(Dest("b.bin")));
  }
}

// The first volume is setup.exe with new numbering, which gives no usable
// name; the old-numbering name setup.k00 is opened without asking.
TEST_F(VolumeExtractTest, OldNumberingAlternativeIsOpenedWithoutAPrompt) {
  const Item item{u"app.bin", test::RandomBytes(60000, 3)};
  const std::vector<Bytes> set = MakeSet({item}, VolumeOptions(40000, 0, false, true));
  ASSERT_EQ(set.size(), 2u);
  Save(set[0], SetPath("setup.exe"));
  Save(set[1], SetPath("setup.k00"));

  EXPECT_EQ(Run(SetPath("setup.exe")), kExitSuccess);
  EXPECT_TRUE(ui.nextVolumePrompts.empty());
  EXPECT_TRUE(Extracted(item));
  EXPECT_EQ(VolumeNotices(), 1);
}

// Message 114 is only a hint: a wrong CRC of a part's packed bytes is shown,
// and the CRC of the whole entry decides whether the file is kept.
TEST_F(VolumeExtractTest, WrongPackedPartCrcIsShownAndTheFinalCrcDecides) {
  struct Case {
    const char* what;
    bool damageData;  // else only the stored part CRC is wrong
  };
  const Item item{u"split.bin", test::RandomBytes(60000, 4)};
  for (const Case c : {Case{"part CRC field wrong", false}, Case{"part data damaged", true}}) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> set = MakeSet({item}, VolumeOptions(40000));
    ASSERT_EQ(set.size(), 2u);
    const FirstHeader h = FirstHeaderOf(set[0]);
    ASSERT_TRUE(h.flags & kFileToNextVolume);
    if (c.damageData) {
      set[0][kVolumeStart + h.headerSize + 100] ^= 0x40;
    } else {
      set[0][kVolumeStart + 16] ^= 0x01;
      FixChecksum(set[0], kVolumeStart);
    }
    SaveSet(set, SetPath("k.part1.kiv"), VolumeNaming::kNew);
    fs::remove(Dest("split.bin"));
    ui.lines.clear();
    ResetErrors();

    const int code = Run(SetPath("k.part1.kiv"));
    EXPECT_EQ(Lines(114, u"split.bin"), 1);
    EXPECT_EQ(Lines(113, u"split.bin"), c.damageData ? 1 : 0);
    EXPECT_EQ(code, c.damageData ? kExitCrc : kExitSuccess);
    EXPECT_EQ(fs::exists(Dest("split.bin")), !c.damageData);
    if (!c.damageData) {
      EXPECT_TRUE(Extracted(item));
    }
  }
}

TEST_F(VolumeExtractTest, NextVolumeThatIsNotAnArchiveIsFatal) {
  const std::vector<Bytes> set = MakeSet({{u"x.bin", test::RandomBytes(60000, 5)}}, VolumeOptions(40000));
  const std::vector<fs::path> names = SaveSet(set, SetPath("n.part1.kiv"), VolumeNaming::kNew);
  Save(Bytes(5000, 'x'), names[1]);
  test::ReportOnFatalExit([this] {
    return "shown120=" + std::to_string(ui.CountLines(ui.Formatted(120, test::CoreName(SetPath("n.part2.kiv"))))) +
           " half=" + (fs::exists(Dest("x.bin")) ? "kept" : "gone");
  });
  EXPECT_EXIT(Run(names[0]), ::testing::ExitedWithCode(kExitFatal), "shown120=1 half=gone");
}

// A front end that lets a test act while the run goes on: once when the
// first entry is announced, and at every next-volume prompt before it is
// answered (with the prompt's number, from 1).
class ActingFrontEnd : public ScriptedFrontEnd {
 public:
  std::function<void()> atFirstNotice;
  std::function<void(size_t)> atPrompt;
  bool ShowFileNotice(const char* narrowName, const wchar* wideName, bool skipping) override {
    if (atFirstNotice) std::exchange(atFirstNotice, nullptr)();
    return ScriptedFrontEnd::ShowFileNotice(narrowName, wideName, skipping);
  }
  bool NextVolumePrompt(char* narrowName, wchar* wideName) override {
    if (atPrompt) atPrompt(nextVolumePrompts.size() + 1);
    return ScriptedFrontEnd::NextVolumePrompt(narrowName, wideName);
  }
};

// A volume that is there when the run starts (its size counts in the total)
// and gone when its part is needed. The user is asked for it and answers
// Retry without changing the name; while it stays gone the prompt comes back.
// Cancel then ends the run with message 119 and exit code 1, and the entry
// that needed the volume is removed however much of it was written; when
// the volume is back before the second Retry, the run ends as if nothing
// had happened.
TEST_F(VolumeExtractTest, VolumeThatDisappearsBetweenParts) {
  struct Case {
    const char* what;
    size_t vanishing;  // index of the volume that goes away
    bool comesBack;    // restored before the second prompt is answered
  };
  const Case cases[] = {
      {"second volume gone, cancelled", 1, false},
      {"third volume gone after two parts were written, cancelled", 2, false},
      {"second volume back before Retry", 1, true},
      {"third volume back before Retry", 2, true},
  };
  const Item a{u"a.bin", test::RandomBytes(30000, 11)};
  const Item b{u"b.bin", test::RandomBytes(70000, 12)};
  const std::vector<Bytes> set = MakeSet({a, b}, VolumeOptions(40000));
  ASSERT_EQ(set.size(), 3u);
  ASSERT_TRUE(FirstHeaderOf(set[1]).flags & kFileFromPrevVolume) << "b.bin spans all three volumes";
  ASSERT_TRUE(FirstHeaderOf(set[2]).flags & kFileFromPrevVolume);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<fs::path> names = SaveSet(set, SetPath("v.part1.kiv"), VolumeNaming::kNew);
    const fs::path away = SetPath("away.kiv");
    ClearDest();
    ResetErrors();
    ActingFrontEnd acting;
    acting.texts = ui.texts;
    acting.atFirstNotice = [&] { fs::rename(names[c.vanishing], away); };
    acting.atPrompt = [&](size_t prompt) {
      if (prompt == 2 && c.comesBack) fs::rename(away, names[c.vanishing]);
    };
    acting.nextVolumeAnswers = {u"", c.comesBack ? std::optional<std::u16string>(u"") : std::nullopt};

    const int code = Run(names[0]);
    EXPECT_EQ(acting.nextVolumePrompts, std::vector<std::u16string>(2, test::CoreName(names[c.vanishing])));
    EXPECT_TRUE(Extracted(a));
    EXPECT_EQ(acting.CountLines(acting.Formatted(113, u"b.bin")), 0);
    if (c.comesBack) {
      EXPECT_EQ(code, kExitSuccess);
      EXPECT_EQ(acting.countedErrors, 0);
      EXPECT_TRUE(Extracted(b));
    } else {
      EXPECT_EQ(code, kExitWarning);
      EXPECT_EQ(acting.CountLines(acting.LoadText(119)), 1);
      EXPECT_EQ(acting.countedErrors, 1);
      EXPECT_EQ(DestTree(), std::vector<std::string>{"a.bin"});
    }
    EXPECT_EQ(Escaped(), std::vector<std::string>{"set"});
    fs::remove(away);
  }
}

// The total is the size of every volume; the position only grows, and at the
// end it stands at the end of the last entry's data in the last volume.
TEST_F(VolumeExtractTest, ProgressRunsOverAllVolumes) {
  const std::vector<Item> items = {{u"p1.txt", Words(120000, 8)}, {u"p2.txt", Words(80000, 9)}};
  const std::vector<Bytes> set = MakeSet(items, VolumeOptions(20000, 2, true));
  ASSERT_GE(set.size(), 3u);
  SaveSet(set, SetPath("p.part1.kiv"), VolumeNaming::kNew);
  int64_t total = 0;
  for (const Bytes& v : set) total += int64_t(v.size());

  EXPECT_EQ(Run(SetPath("p.part1.kiv")), kExitSuccess);
  ASSERT_FALSE(ui.progress.empty());
  int64_t last = 0;
  for (const auto& [processed, shownTotal] : ui.progress) {
    EXPECT_EQ(shownTotal, total);
    EXPECT_GE(processed, last);
    last = processed;
  }
  // The last volume holds the last part of p2.txt: its header, its data and
  // the end block.
  const FirstHeader lastPart = FirstHeaderOf(set.back());
  ASSERT_TRUE(lastPart.flags & kFileFromPrevVolume);
  ASSERT_EQ(set.back().size(), kVolumeStart + lastPart.headerSize + lastPart.packSize + kEndBlock);
  EXPECT_EQ(last, total - int64_t(lastPart.headerSize + kEndBlock));
}

}  // namespace
}  // namespace kiv
