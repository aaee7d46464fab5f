// kivpack's packing path: the archive writer at each level, the store
// fallback for data that does not shrink, solid groups, and the options of
// create. Archives are read back by the header walk of `kivpack list` and
// decoded by `kivpack test` and `extract`, i.e. by the extraction driver.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "kivpack/archive_lister.h"
#include "kivpack/archive_writer.h"
#include "kivpack/file_scan.h"
#include "kivpack/kivpack_cli.h"
#include "kivpack/method_planner.h"
#include "kivpack/name_encoding.h"
#include "kivpack/solid_group_encoder.h"

namespace kiv::pack {
namespace {
namespace fs = std::filesystem;

Bytes Text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "file",
                                       "entry", "the",  "of",    "and",   "window"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const std::string w = kWords[rng() % 10];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(rng() % 8 ? ' ' : '\n');
  }
  out.resize(n);
  return out;
}

Bytes Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

// Text, noise and text again, `part` bytes each: a file that level 5 plans
// in stretches.
Bytes TextNoiseText(size_t part, uint32_t seed) {
  Bytes out = Text(part, seed);
  const Bytes noise = Noise(part, seed + 1), tail = Text(part, seed + 2);
  out.insert(out.end(), noise.begin(), noise.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Random bytes that cannot be read a second time.
class OnceSource : public DataSource {
 public:
  explicit OnceSource(const Bytes& data) : data_(data) {}
  bool Read(uint8_t* buffer, size_t capacity, size_t& got) override {
    got = std::min(capacity, data_.size() - pos_);
    std::copy_n(data_.begin() + std::ptrdiff_t(pos_), got, buffer);
    pos_ += got;
    return true;
  }

 private:
  const Bytes& data_;
  size_t pos_ = 0;
};

int Kivpack(std::vector<std::string> args, std::string* errText = nullptr, std::string* outText = nullptr) {
  std::ostringstream out, err;
  const int rc = RunKivpack(args, out, err);
  if (errText) *errText = err.str();
  if (outText) *outText = out.str();
  return rc;
}

ArchiveListing List(const fs::path& path) {
  ArchiveListing listing;
  std::string error;
  EXPECT_TRUE(ReadListing(path, listing, error)) << error;
  EXPECT_TRUE(listing.problems.empty());
  EXPECT_TRUE(listing.endFound);
  return listing;
}

TEST(KivpackPack, WriterPacksStoresAndChainsSolidEntries) {
  test::TempDir dir;
  const Bytes text = Text(200000, 1);
  const Bytes noise = Noise(150000, 2);
  struct File {
    const char16_t* name;
    const Bytes* data;
  };
  const Bytes empty;
  const File files[] = {{u"a.txt", &text}, {u"b.bin", &noise}, {u"c.txt", &text}, {u"d", &empty}};
  for (bool solid : {false, true}) {
    for (int level : {1, 3, 5}) {
      SCOPED_TRACE((solid ? "solid, level " : "level ") + std::to_string(level));
      WriterOptions options;
      options.level = level;
      options.method = PackMethod::kLz;  // the LZ path; PPM has tests of its own
      if (solid) options.mainFlags = kMainSolid;
      const fs::path path = dir.Root() / "a.kiv";
      Bytes inMemory;
      {
        FileSink fileSink(path);
        MemorySink memorySink(inMemory);
        ArchiveWriter toFile(fileSink, options), toMemory(memorySink, options);
        for (const File& f : files) {
          EntryInfo e;
          e.name = f.name;
          ASSERT_TRUE(toFile.AddFile(e, *f.data));
          ASSERT_TRUE(toMemory.AddFile(e, *f.data));
        }
        // A non-rewindable source keeps its packed form even when larger.
        EntryInfo e;
        e.name = u"e.bin";
        OnceSource once(noise), onceAgain(noise);
        ASSERT_TRUE(toFile.AddFile(e, once, noise.size()));
        ASSERT_TRUE(toMemory.AddFile(e, onceAgain, noise.size()));
        ASSERT_TRUE(toFile.Finish());
        ASSERT_TRUE(toMemory.Finish());
        ASSERT_TRUE(fileSink.Close());
      }
      // Packed data that was taken back leaves nothing behind in the file.
      std::ifstream in(path, std::ios::binary);
      EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(in), {}) == inMemory);

      const ArchiveListing listing = List(path);
      ASSERT_EQ(listing.entries.size(), 5u);
      const auto& a = listing.entries[0];
      const auto& b = listing.entries[1];
      const auto& c = listing.entries[2];
      const auto& d = listing.entries[3];
      const auto& e = listing.entries[4];
      const uint8_t packed = uint8_t('0' + level);
      EXPECT_EQ(a.method, packed);
      EXPECT_EQ(a.unpVersion, 29);
      EXPECT_LT(a.packSize, text.size() / 2);
      EXPECT_EQ(a.flags & kFileSolid, 0);
      // Random data is stored, except in a solid group, which it continues.
      EXPECT_EQ(b.method, solid ? packed : kMethodStore);
      EXPECT_EQ(b.packSize >= noise.size(), true);
      EXPECT_EQ(b.packSize < noise.size() + noise.size() / 100, true);
      EXPECT_EQ(c.method, packed);
      EXPECT_EQ((c.flags & kFileSolid) != 0, solid);
      // A copy of a.txt, found across b.bin by the binary tree of level 5
      // (the hash buckets of the fast levels keep recent positions only).
      if (solid && level == 5) EXPECT_LT(c.packSize, 200u);
      EXPECT_EQ(d.method, kMethodStore);
      EXPECT_EQ(d.flags & kFileSolid, 0);
      EXPECT_EQ(e.method, packed);
      EXPECT_EQ((e.flags & kFileSolid) != 0, solid);

      EXPECT_EQ(Kivpack({"test", "--quiet", PathToUtf8(path)}), 0);
    }
  }
}

TEST(KivpackPack, CreateOptionsChooseMethodLevelAndSolid) {
  test::TempDir dir;
  const fs::path src = dir.Root() / "src";
  fs::create_directories(src / "sub");
  const Bytes text = Text(100000, 3);
  std::ofstream(src / "a.txt", std::ios::binary).write(reinterpret_cast<const char*>(text.data()), 100000);
  std::ofstream(src / "sub" / "b.txt", std::ios::binary).write(reinterpret_cast<const char*>(text.data()), 60000);
  const std::string archive = PathToUtf8(dir.Root() / "o.kiv");
  struct Case {
    std::vector<std::string> options;
    uint8_t method;
    bool solid;
  };
  const Case cases[] = {
      {{}, '3', true},
      {{"--no-solid"}, '3', false},
      {{"--level", "5"}, '5', true},
      {{"--method", "lz", "--level=1", "--solid"}, '1', true},
      {{"--method", "auto", "--no-solid"}, '3', false},
      {{"--store"}, kMethodStore, true},
      {{"--method", "store", "--no-solid"}, kMethodStore, false},
      {{"--method", "ppm", "--solid"}, '3', true},
      {{"--method=ppm", "--ppm-order", "64", "--ppm-memory", "2", "--level", "4", "--no-solid"}, '4', false},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& o : c.options) trace += o + " ";
    SCOPED_TRACE(trace);
    fs::remove(archive);
    std::vector<std::string> args = {"create", archive, PathToUtf8(src)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(Kivpack(args), 0);
    const ArchiveListing listing = List(PathFromUtf8(archive));
    EXPECT_EQ((listing.mainFlags & kMainSolid) != 0, c.solid);
    std::string shown;
    ASSERT_EQ(Kivpack({"list", archive}, nullptr, &shown), 0);
    EXPECT_EQ(shown.find("Archive flags: solid") != std::string::npos, c.solid) << shown;
    int files = 0;
    for (const auto& e : listing.entries) {
      if (e.directory) continue;
      EXPECT_EQ(e.method, c.method);
      // Only packed entries after the first continue a solid group.
      EXPECT_EQ((e.flags & kFileSolid) != 0, c.solid && c.method != kMethodStore && files > 0);
      ++files;
    }
    EXPECT_EQ(files, 2);
    const fs::path out = dir.Root() / "out";
    fs::remove_all(out);
    ASSERT_EQ(Kivpack({"extract", "--quiet", archive, "-C", PathToUtf8(out)}), 0);
    std::ifstream got(out / "src" / "sub" / "b.txt", std::ios::binary);
    EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(got), {}) == Bytes(text.begin(), text.begin() + 60000));
  }

  const std::vector<std::vector<std::string>> rejected = {
      {"--level", "0"}, {"--level", "6"}, {"--level", "3x"}, {"--store", "--level", "2"},
      {"--method", "fast"}, {"--method", "lz", "--store"}, {"--solid", "--no-solid"}};
  for (const auto& options : rejected) {
    std::vector<std::string> args = {"create", archive, PathToUtf8(src)};
    args.insert(args.end(), options.begin(), options.end());
    std::string err;
    EXPECT_EQ(Kivpack(args, &err), kExitUsage) << options[0] << " " << options[1];
    EXPECT_FALSE(err.empty());
  }
}

// PPM decodes many times slower than LZ: the automatic choice takes it at
// level 5 only (for text, where it pays), never at levels 1 to 4, solid or
// not; leaving out --method is --method auto.
TEST(KivpackPack, AutomaticChoiceTakesPpmAtLevelFiveOnly) {
  test::TempDir dir;
  const Bytes text = Text(200000, 51), noise = Noise(100000, 52);
  for (const bool solid : {false, true}) {
    for (int level = 1; level <= 5; ++level) {
      SCOPED_TRACE((solid ? "solid, level " : "level ") + std::to_string(level));
      const fs::path archive = dir.Root() / ("a" + std::to_string(level) + (solid ? "s" : "n") + ".kiv");
      WriterOptions options;
      options.mainFlags = solid ? kMainSolid : 0;
      options.level = level;
      {
        FileSink sink(archive);
        ArchiveWriter writer(sink, options);
        for (const auto& [name, data] : {std::pair{u"a.txt", &text}, {u"b.bin", &noise}}) {
          EntryInfo entry;
          entry.name = name;
          ASSERT_TRUE(writer.AddFile(entry, *data)) << writer.Error();
        }
        ASSERT_TRUE(writer.Finish());
        const MethodCounts& m = writer.Methods();
        EXPECT_EQ(m.ppm, level == 5 ? 1u : 0u);
        // The noise does not shrink: a plain archive stores it.
        EXPECT_EQ(m.lz, (level == 5 ? 0u : 1u) + (solid ? 1u : 0u));
        EXPECT_EQ(m.mixed, 0u);
        ASSERT_TRUE(sink.Close());
      }
      const fs::path out = dir.Root() / ("out" + std::to_string(level) + (solid ? "s" : "n"));
      ASSERT_EQ(Kivpack({"extract", "--quiet", PathToUtf8(archive), "-C", PathToUtf8(out)}), 0);
      std::ifstream got(out / "a.txt", std::ios::binary);
      EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(got), {}) == text);
    }
  }

  // The command line: the same archive with and without --method auto.
  const fs::path src = dir.Root() / "src";
  fs::create_directories(src);
  std::ofstream(src / "a.txt", std::ios::binary).write(reinterpret_cast<const char*>(text.data()), 200000);
  std::ofstream(src / "b.bin", std::ios::binary).write(reinterpret_cast<const char*>(noise.data()), 100000);
  auto create = [&](const std::string& name, std::vector<std::string> options) {
    const fs::path archive = dir.Root() / name;
    std::vector<std::string> args = {"create", PathToUtf8(archive), PathToUtf8(src)};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(Kivpack(args), 0);
    std::ifstream in(archive, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  };
  for (const std::string level : {"3", "5"}) {
    SCOPED_TRACE("--level " + level);
    const Bytes plain = create("p" + level + ".kiv", {"--level", level});
    EXPECT_FALSE(plain.empty());
    EXPECT_TRUE(plain == create("a" + level + ".kiv", {"--level", level, "--method", "auto"}));
    const Bytes lz = create("l" + level + ".kiv", {"--level", level, "--method", "lz"});
    // PPM packs the text smaller at level 5; below it the choice is LZ's.
    if (level == "5") EXPECT_LT(plain.size(), lz.size());
    else EXPECT_TRUE(plain == lz);
  }
}

// A PPM model is sized to what it codes: a plain entry's to the entry, a
// solid group's to what is left of the input (or the most, when the input
// is not known). The block header names the size; the decoder allocates it.
TEST(KivpackPack, PpmModelIsSizedToWhatItCodes) {
  const Bytes small = Text(20000, 61), large = Text(1 << 20, 62);
  auto modelOf = [](SolidGroupEncoder& group, const Bytes& data) {
    FileHeaderFields fields;
    Bytes out;
    EXPECT_TRUE(group.Encode({{data.size(), PackMethod::kPpm}}, data.size(), fields,
                             [&](const EntryCoding& coding, bool& stored) {
                               stored = false;
                               out = coding.lead;
                               for (const Bytes& part : {coding.feed(data.data(), data.size()), coding.finish()})
                                 out.insert(out.end(), part.begin(), part.end());
                               return true;
                             }));
    // A fresh model's block header: flags, then the memory less one.
    if (out.size() < 2 || (out[0] & 0xA0) != 0xA0) return 0;
    return out[1] + 1;
  };
  WriterOptions options;
  options.level = 5;
  options.method = PackMethod::kPpm;
  options.ppm.order = 16;
  options.ppm.memoryMb = 256;
  options.filter.mode = FilterOption::kNone;

  SolidGroupEncoder plain(options);
  const int smallMb = modelOf(plain, small), largeMb = modelOf(plain, large);
  EXPECT_GE(smallMb, 1);
  EXPECT_LE(smallMb, 2) << "20 kB of text";
  EXPECT_GT(largeMb, smallMb);
  EXPECT_LE(largeMb, 64) << "1 MiB of text";

  options.mainFlags = kMainSolid;
  options.inputBytes = small.size() + large.size();
  SolidGroupEncoder group(options);
  EXPECT_EQ(modelOf(group, small), PpmModelMemoryFor(options.inputBytes, 16, 256));
  EXPECT_GE(PpmModelMemoryFor(options.inputBytes, 16, 256), largeMb);
  EXPECT_EQ(modelOf(group, large), 0) << "the group goes on with its model";

  options.inputBytes = 0;
  SolidGroupEncoder unknown(options);
  EXPECT_EQ(modelOf(unknown, small), 256);

  // The most is the options' memory; more input needs no less memory.
  EXPECT_EQ(PpmModelMemoryFor(uint64_t(1) << 40, 16, 40), 40);
  EXPECT_EQ(PpmModelMemoryFor(0, 16, 40), 1);
  for (const int order : {2, 6, 16, 64}) {
    int last = 1;
    for (uint64_t bytes = 1000; bytes < (uint64_t(1) << 32); bytes *= 3) {
      const int mb = PpmModelMemoryFor(bytes, order, 256);
      EXPECT_GE(mb, last) << order << " " << bytes;
      last = mb;
    }
    EXPECT_EQ(last, 256) << order;
  }
}

// The automatic choice codes text with PPM and noise with LZ. In a solid
// archive the group goes on across a change of method: the noise goes to LZ,
// and the PPM entry after it goes on with the model and reaches back across
// the LZ entry for its matches.
TEST(KivpackPack, AutomaticChoiceSwitchesMethodsInsideTheSolidGroup) {
  test::TempDir dir;
  const Bytes text = Text(120000, 5), noise = Noise(60000, 6);
  const Bytes b(text.begin(), text.begin() + 90000), d(text.begin() + 1000, text.end());
  const fs::path archive = dir.Root() / "o.kiv";
  WriterOptions options;
  options.mainFlags = kMainSolid;
  options.level = 5;
  MethodCounts methods;
  {
    FileSink sink(archive);
    ArchiveWriter writer(sink, options);
    for (const auto& [name, data] : {std::pair{u"a.txt", &text}, {u"b.txt", &b}, {u"c.bin", &noise},
                                     {u"d.txt", &d}, {u"e.bin", &noise}}) {
      EntryInfo entry;
      entry.name = name;
      ASSERT_TRUE(writer.AddFile(entry, *data)) << writer.Error();
    }
    ASSERT_TRUE(writer.Finish());
    methods = writer.Methods();
    ASSERT_TRUE(sink.Close());
  }
  EXPECT_EQ(methods.ppm, 3u);
  EXPECT_EQ(methods.lz, 2u);
  EXPECT_EQ(methods.switches, 3u) << "PPM to LZ, back to PPM, and to LZ again";
  const ArchiveListing listing = List(archive);
  ASSERT_EQ(listing.entries.size(), 5u);
  EXPECT_EQ(listing.entries[0].flags & kFileSolid, 0);
  for (size_t i = 1; i < 5; ++i) EXPECT_NE(listing.entries[i].flags & kFileSolid, 0) << i;
  EXPECT_LT(listing.entries[3].packSize, d.size() / 50) << "d.txt repeats a.txt from before the LZ entry";

  const fs::path out = dir.Root() / "out";
  ASSERT_EQ(Kivpack({"extract", "--quiet", PathToUtf8(archive), "-C", PathToUtf8(out)}), 0);
  for (const auto& [name, data] : {std::pair{"a.txt", &text}, {"b.txt", &b}, {"c.bin", &noise},
                                   {"d.txt", &d}, {"e.bin", &noise}}) {
    std::ifstream got(out / name, std::ios::binary);
    EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(got), {}) == *data) << name;
  }
}

// Inside one large entry the automatic choice switches between LZ (noise)
// and PPM (text) blocks; each encoder follows the decoder's window through
// the other's blocks, so b's noise (a repeat of a's, behind a PPM stretch)
// costs next to nothing. The result beats both single methods. A short
// noise island in text does not make a switch.
TEST(KivpackPack, AutomaticChoiceSwitchesMethodsInsideAnEntry) {
  test::TempDir dir;
  const Bytes text = Text(600000, 31), text2 = Text(400000, 32);
  const Bytes noise = Noise(300000, 33), noise2 = Noise(300000, 34), island = Noise(100000, 35);
  auto join = [](std::initializer_list<const Bytes*> parts) {
    Bytes out;
    for (const Bytes* p : parts) out.insert(out.end(), p->begin(), p->end());
    return out;
  };
  const Bytes a = join({&noise, &text, &noise2});  // LZ, PPM, LZ
  const Bytes b = join({&text2, &noise, &text});   // PPM, LZ, PPM
  const Bytes c = join({&text2, &island, &text2}); // PPM only
  const std::vector<std::pair<std::string, const Bytes*>> files = {{"a.bin", &a}, {"b.bin", &b}, {"c.txt", &c}};
  const std::u16string names[3] = {u"a.bin", u"b.bin", u"c.txt"};

  for (const bool solid : {true, false}) {
    SCOPED_TRACE(solid ? "solid" : "not solid");
    uint64_t sizes[3] = {};
    for (const PackMethod method : {PackMethod::kAuto, PackMethod::kLz, PackMethod::kPpm}) {
      const fs::path archive = dir.Root() / ((solid ? "s" : "n") + std::to_string(int(method)) + ".kiv");
      WriterOptions options;
      options.mainFlags = solid ? kMainSolid : 0;
      options.level = 5;
      options.method = method;
      MethodCounts methods;
      {
        FileSink sink(archive);
        ArchiveWriter writer(sink, options);
        for (size_t i = 0; i < files.size(); ++i) {
          EntryInfo entry;
          entry.name = names[i];
          ASSERT_TRUE(writer.AddFile(entry, *files[i].second)) << writer.Error();
        }
        ASSERT_TRUE(writer.Finish());
        methods = writer.Methods();
        ASSERT_TRUE(sink.Close());
      }
      sizes[int(method)] = fs::file_size(archive);
      if (method == PackMethod::kAuto) {
        EXPECT_EQ(methods.mixed, 2u);
        EXPECT_EQ(methods.ppm, 1u);
        // Two inside a and b each; in a solid group also from a's last LZ
        // stretch into b's first PPM one.
        EXPECT_EQ(methods.switches, solid ? 5u : 4u);
        const ArchiveListing listing = List(archive);
        ASSERT_EQ(listing.entries.size(), 3u);
        if (solid) {
          EXPECT_LT(listing.entries[1].packSize, noise.size() / 4) << "b's noise is a's";
        }
      }
      const fs::path out = dir.Root() / ("out" + std::to_string(int(method)) + (solid ? "s" : "n"));
      ASSERT_EQ(Kivpack({"extract", "--quiet", PathToUtf8(archive), "-C", PathToUtf8(out)}), 0);
      for (const auto& [name, data] : files) {
        std::ifstream got(out / name, std::ios::binary);
        EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(got), {}) == *data) << name;
      }
    }
    EXPECT_LT(sizes[int(PackMethod::kAuto)], sizes[int(PackMethod::kLz)]);
    EXPECT_LT(sizes[int(PackMethod::kAuto)], sizes[int(PackMethod::kPpm)]);
  }
}

// The LZ side reaches back across PPM stretches (the binary tree of level 5
// takes in the PPM bytes up to the end of what it has): noise that comes
// back after text, slightly changed, costs little, and the entry extracts
// whole. Level 1 codes the same entry with LZ alone (its hash buckets find
// only recent repeats).
TEST(KivpackPack, LzStretchesReachBackAcrossPpmStretches) {
  test::TempDir dir;
  const Bytes noise = Noise(300000, 41), text = Text(300000, 42), text2 = Text(300000, 43);
  Bytes changed = noise;
  for (size_t i = 0; i < changed.size(); i += 997) changed[i] ^= 0x5A;
  Bytes data;
  for (const Bytes* p : std::initializer_list<const Bytes*>{&noise, &text, &changed, &text2, &noise})
    data.insert(data.end(), p->begin(), p->end());
  for (const int level : {1, 5}) {
    SCOPED_TRACE(level);
    const fs::path archive = dir.Root() / ("l" + std::to_string(level) + ".kiv");
    WriterOptions options;
    options.level = level;
    {
      FileSink sink(archive);
      ArchiveWriter writer(sink, options);
      EntryInfo entry;
      entry.name = u"m.bin";
      ASSERT_TRUE(writer.AddFile(entry, data)) << writer.Error();
      ASSERT_TRUE(writer.Finish());
      EXPECT_EQ(writer.Methods().mixed, level == 5 ? 1u : 0u);
      EXPECT_EQ(writer.Methods().lz, level == 5 ? 0u : 1u);
      EXPECT_EQ(writer.Methods().switches, level == 5 ? 4u : 0u);
      ASSERT_TRUE(sink.Close());
    }
    const ArchiveListing listing = List(archive);
    ASSERT_EQ(listing.entries.size(), 1u);
    if (level == 5) EXPECT_LT(listing.entries[0].packSize, noise.size() * 13 / 10) << "the noise is packed once";
    const fs::path out = dir.Root() / ("out" + std::to_string(level));
    ASSERT_EQ(Kivpack({"extract", "--quiet", PathToUtf8(archive), "-C", PathToUtf8(out)}), 0);
    std::ifstream got(out / "m.bin", std::ios::binary);
    EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(got), {}) == data);
  }
}

// Random mixtures of text, noise, runs and repeats of earlier bytes, cut at
// odd places, at every level, solid and not: whatever the plan, the
// archive extracts to the input. Only level 5 switches methods; below it
// the automatic choice keeps to LZ.
TEST(KivpackPack, MixedEntriesOfRandomMakeupExtractWhole) {
  test::TempDir dir;
  size_t mixedEntries = 0;
  for (uint32_t seed = 1; seed <= 7; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<Bytes> files(2 + rng() % 2);
    for (Bytes& f : files) {
      const size_t pieces = 3 + rng() % 4;
      for (size_t i = 0; i < pieces; ++i) {
        const size_t n = 100000 + rng() % 500000;
        Bytes piece;
        // Text and binary pieces in turn, each kind sometimes a repeat.
        const uint32_t kind = i % 2 == 0 ? (rng() % 3 ? 0 : 3) : 1 + rng() % 3;
        switch (kind) {
          case 0: piece = Text(n, rng()); break;
          case 1: piece = Noise(n, rng()); break;
          case 2: piece.assign(n, uint8_t(rng() % 0x20)); break;
          default:
            // A repeat of earlier bytes of this file, when there are enough.
            if (f.size() > n) {
              const size_t from = rng() % (f.size() - n);
              piece.assign(f.begin() + ptrdiff_t(from), f.begin() + ptrdiff_t(from + n));
            } else {
              piece = Text(n, rng());
            }
        }
        f.insert(f.end(), piece.begin(), piece.end());
      }
    }
    WriterOptions options;
    // Odd seeds at level 5, solid and not; even ones at 1, 2 and 3.
    options.level = seed % 2 ? 5 : int(seed / 2);
    options.mainFlags = seed % 4 == 1 ? kMainSolid : 0;
    const fs::path archive = dir.Root() / ("r" + std::to_string(seed) + ".kiv");
    {
      FileSink sink(archive);
      ArchiveWriter writer(sink, options);
      for (size_t i = 0; i < files.size(); ++i) {
        EntryInfo entry;
        entry.name = u"f" + std::u16string(1, char16_t(u'0' + i));
        ASSERT_TRUE(writer.AddFile(entry, files[i])) << writer.Error();
      }
      ASSERT_TRUE(writer.Finish());
      mixedEntries += writer.Methods().mixed;
      if (options.level < 5) {
        EXPECT_EQ(writer.Methods().mixed + writer.Methods().ppm, 0u);
      }
      ASSERT_TRUE(sink.Close());
    }
    const fs::path out = dir.Root() / ("r" + std::to_string(seed));
    ASSERT_EQ(Kivpack({"extract", "--quiet", PathToUtf8(archive), "-C", PathToUtf8(out)}), 0);
    for (size_t i = 0; i < files.size(); ++i) {
      std::ifstream got(out / ("f" + std::to_string(i)), std::ios::binary);
      EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(got), {}) == files[i]) << i;
    }
  }
  EXPECT_GE(mixedEntries, 4u) << "the mixtures must make entries that switch";
}

// With PPM chosen for every entry, filters still apply where the filter
// choice finds executables or images: their records travel inside the PPM
// stream (escape code 3), and extraction runs them.
TEST(KivpackPack, PpmEntriesCarryFilterRecords) {
  test::TempDir dir;
  std::mt19937 rng(21);
  // x86-64 code: calls (E8) to a few targets, relative to each call.
  Bytes elf(64, 0);
  std::memcpy(elf.data(), "\x7f" "ELF", 4);
  elf[5] = 1;
  elf[18] = 62;
  const uint32_t targets[4] = {0x1000, 0x2340, 0x8000, 0x9A00};
  while (elf.size() < 300000) {
    if (rng() % 3 == 0) {
      const uint32_t rel = targets[rng() % 4] - uint32_t(elf.size() + 5);
      elf.push_back(0xE8);
      for (int i = 0; i < 4; ++i) elf.push_back(uint8_t(rel >> (8 * i)));
    } else {
      for (int i = rng() % 6; i >= 0; --i) elf.push_back(uint8_t(0x40 + rng() % 16));
    }
  }
  // A 24-bit image of smooth gradients, rows top-down.
  const uint32_t width = 300, rows = 200;
  Bytes bmp(54, 0);
  bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[28] = 24;
  for (int i = 0; i < 4; ++i) bmp[18 + i] = uint8_t(width >> (8 * i));
  for (int i = 0; i < 4; ++i) bmp[22 + i] = uint8_t(uint32_t(0) - rows >> (8 * i));
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < 3; ++c) bmp.push_back(uint8_t(x * (c + 1) + y * 2 + rng() % 3));
  const Bytes text = Text(50000, 22);

  for (const bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "solid" : "not solid");
    const fs::path archive = dir.Root() / (solid ? "s.kiv" : "n.kiv");
    WriterOptions options;
    options.mainFlags = solid ? kMainSolid : 0;
    options.level = 3;
    options.method = PackMethod::kPpm;
    uint64_t filtered = 0;
    {
      FileSink sink(archive);
      ArchiveWriter writer(sink, options);
      for (const auto& [name, data] :
           {std::pair{u"a.txt", &text}, {u"b.elf", &elf}, {u"c.bmp", &bmp}, {u"d.elf", &elf}}) {
        EntryInfo entry;
        entry.name = name;
        ASSERT_TRUE(writer.AddFile(entry, *data)) << writer.Error();
      }
      ASSERT_TRUE(writer.Finish());
      EXPECT_EQ(writer.Methods().ppm, 4u);
      filtered = writer.FilteredBlocks();
      ASSERT_TRUE(sink.Close());
    }
    EXPECT_GE(filtered, 3u) << "both executables and the image are filtered";
    const fs::path out = dir.Root() / (solid ? "s" : "n");
    ASSERT_EQ(Kivpack({"extract", "--quiet", PathToUtf8(archive), "-C", PathToUtf8(out)}), 0);
    for (const auto& [name, data] :
         {std::pair{"a.txt", &text}, {"b.elf", &elf}, {"c.bmp", &bmp}, {"d.elf", &elf}}) {
      std::ifstream got(out / name, std::ios::binary);
      EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(got), {}) == *data) << name;
    }
  }
}

// Plans made ahead on a thread of their own are the plans made in place,
// entry by entry, whatever the group the entry continues: whole entries of
// text and noise, an entry planned in stretches, and small entries (which
// keep a running group's method). A file the look-ahead cannot open, or
// whose size it was told wrong, is planned in place. A planner that ends
// with plans still ahead of it stops its thread.
TEST(KivpackPack, PlansMadeAheadAreThePlansMadeInPlace) {
  const Bytes text = Text(200000, 61), noise = Noise(120000, 62), small = Text(9000, 63);
  const Bytes mixed = TextNoiseText(400000, 64);
  struct File {
    const Bytes* data;
    bool opens;
    uint64_t foreseenSize;
  };
  const std::vector<File> files = {{&text, true, text.size()},   {&small, true, small.size()},
                                   {&noise, true, noise.size()}, {&mixed, true, mixed.size()},
                                   {&small, true, small.size()}, {&text, false, text.size()},
                                   {&noise, true, noise.size() + 100000}, {&text, true, text.size()}};
  WriterOptions options;
  options.level = 5;
  options.mainFlags = kMainSolid;
  for (const std::optional<PackMethod> running :
       {std::optional<PackMethod>{}, std::optional{PackMethod::kLz}, std::optional{PackMethod::kPpm}}) {
    SCOPED_TRACE(running ? (*running == PackMethod::kLz ? "in an LZ group" : "in a PPM group") : "first entry");
    options.threads = 1;
    MethodPlanner inPlace(options);
    options.threads = 2;
    MethodPlanner ahead(options);
    std::vector<ForeseenFile> foreseen;
    for (const File& f : files) {
      const Bytes* data = f.data;
      foreseen.push_back({[data, opens = f.opens]() -> std::unique_ptr<DataSource> {
                            if (!opens) return nullptr;
                            return std::make_unique<MemorySource>(data->data(), data->size());
                          },
                          f.foreseenSize});
    }
    ahead.Foresee(std::move(foreseen));
    bool stretches = false, ppm = false, lz = false;
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE("file " + std::to_string(i));
      MemorySource a(files[i].data->data(), files[i].data->size());
      MemorySource b(files[i].data->data(), files[i].data->size());
      const std::vector<Stretch> want = inPlace.Plan(a, files[i].data->size(), running);
      const std::vector<Stretch> got = ahead.Plan(b, files[i].data->size(), running, i);
      ASSERT_EQ(got.size(), want.size());
      for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(got[k].size, want[k].size);
        EXPECT_EQ(got[k].method, want[k].method);
        ppm |= want[k].method == PackMethod::kPpm;
        lz |= want[k].method == PackMethod::kLz;
      }
      stretches |= want.size() > 1;
    }
    EXPECT_TRUE(stretches && ppm && lz) << "the files make plans of every kind";
  }

  // Ended early: the look-ahead is stopped, not waited out.
  options.threads = 2;
  std::vector<ForeseenFile> many;
  for (int i = 0; i < 200; ++i)
    many.push_back({[&] { return std::make_unique<MemorySource>(text.data(), text.size()); }, text.size()});
  {
    MethodPlanner ahead(options);
    ahead.Foresee(std::move(many));
    MemorySource first(text.data(), text.size());
    EXPECT_EQ(ahead.Plan(first, text.size(), std::nullopt, 0).size(), 1u);
  }
}

// A plain archive's files are packed ahead on other threads (and by the
// writer's thread while it waits): the archive is the one a single thread
// writes, at the LZ levels and at level 5, with text, noise (stored), a
// file of text and noise (planned in stretches) and a file the look-ahead
// cannot open. A file that changed after it was packed ahead goes in as it
// was read then, with the CRC of those bytes.
TEST(KivpackPack, PlainArchivesPackedAheadAreTheSame) {
  const Bytes text = Text(150000, 71), noise = Noise(90000, 72), small = Text(7000, 73);
  const Bytes mixed = TextNoiseText(300000, 74);
  const std::vector<const Bytes*> files = {&text, &noise, &small, &mixed, &text, &small, &noise, &text};
  const size_t unopenable = 4;
  auto pack = [&](int level, int threads, const Bytes* changed, MethodCounts* methods, std::string* error) {
    WriterOptions options;
    options.level = level;
    options.threads = threads;
    Bytes archive;
    MemorySink sink(archive);
    ArchiveWriter writer(sink, options);
    std::vector<ForeseenFile> foreseen;
    for (size_t i = 0; i < files.size(); ++i) {
      const Bytes* data = i == 0 && changed ? changed : files[i];
      foreseen.push_back({[data, opens = i != unopenable]() -> std::unique_ptr<DataSource> {
                            if (!opens) return nullptr;
                            return std::make_unique<MemorySource>(data->data(), data->size());
                          },
                          files[i]->size()});
    }
    writer.Foresee(std::move(foreseen));
    for (size_t i = 0; i < files.size(); ++i) {
      EntryInfo entry;
      entry.name = u"f" + std::u16string(1, char16_t(u'0' + i));
      MemorySource source(files[i]->data(), files[i]->size());
      if (!writer.AddFile(entry, source, files[i]->size(), i)) {
        if (error) *error = writer.Error();
        return Bytes();
      }
    }
    EXPECT_TRUE(writer.Finish());
    if (methods) *methods = writer.Methods();
    return archive;
  };
  for (const int level : {1, 3, 5}) {
    SCOPED_TRACE("level " + std::to_string(level));
    MethodCounts one, more;
    const Bytes single = pack(level, 1, nullptr, &one, nullptr);
    ASSERT_FALSE(single.empty());
    for (const int threads : {2, 3}) {
      EXPECT_TRUE(pack(level, threads, nullptr, &more, nullptr) == single) << threads << " threads";
      EXPECT_EQ(more.lz, one.lz);
      EXPECT_EQ(more.ppm, one.ppm);
      EXPECT_EQ(more.mixed, one.mixed);
    }
    if (level == 5) EXPECT_EQ(one.mixed, 1u) << "the file of text and noise is planned in stretches";
  }
  Bytes other = text;
  other[500] ^= 1;
  const Bytes archive = pack(3, 2, &other, nullptr, nullptr);
  ASSERT_FALSE(archive.empty());
  test::TempDir dir;
  const fs::path path = dir.Root() / "changed.kiv";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
  ASSERT_EQ(Kivpack({"extract", "--quiet", PathToUtf8(path), "-C", PathToUtf8(dir.Root() / "out")}), 0);
  std::ifstream got(dir.Root() / "out" / "f0", std::ios::binary);
  EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(got), {}) == other);
}

}  // namespace
}  // namespace kiv::pack
