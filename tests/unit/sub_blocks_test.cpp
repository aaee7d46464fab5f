// Security descriptors and alternate streams that follow an entry: what the
// extraction run hands to the system (through a fake of the platform's
// calls, since neither this system nor wine keeps real access lists or
// streams), and what it does with the system's own calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/extract_fixture.h"
#include "extract/sub_blocks.h"
#include "kivpack/archive_lister.h"
#include "kivpack/archive_writer.h"
#include "support/error_state.h"
#include "support/fs.h"
#include "support/platform/file_api.h"
#include "support/platform/security_api.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using pack::ArchiveWriter;
using pack::Bytes;
using pack::EntryInfo;
using pack::MemorySink;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// 0x20 is the archive attribute; the tests pass 0x10 for a folder and 0x21 for a file that is also
// read-only. The second is even, so the time would survive a format that counts in steps of two
// seconds, and the tests can compare it for equality after extraction.
EntryInfo Entry(const std::u16string& name, uint32_t attributes = 0x20) {
  EntryInfo e;
  e.name = name;
  e.attributes = attributes;
  e.mtime = {2020, 2, 29, 23, 59, 58, 0};
  return e;
}

// Self-relative descriptor: owner and group S-1-1-0, an access list with one
// entry that allows everything to S-1-1-0. 72 bytes.
Bytes Descriptor() {
  // Revision 1, one sub-authority, the six-byte authority 1 with its high byte first, then the
  // sub-authority 0: 12 bytes in all.
  const Bytes sid = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  // The 20-byte header. The control word 0x8004 says self-relative with an access list present.
  // The offsets follow from the sizes: owner at 20, group at 20 + 12 = 32, no audit list (0),
  // access list at 32 + 12 = 44. The tests below change single bytes by position, so a change of
  // this layout has to be carried into them.
  Bytes d = {1, 0, 0x04, 0x80, 20, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 44, 0, 0, 0};
  d.insert(d.end(), sid.begin(), sid.end());
  d.insert(d.end(), sid.begin(), sid.end());
  // The list's size field, 28, covers its own 8-byte header and the one entry of 20 bytes, which
  // is 8 bytes of type, size and mask plus the 12-byte SID added next. In the whole descriptor the
  // list's size is at byte 46, the entry's size at 54 and its access mask 0x001F01FF at 56.
  const Bytes acl = {2, 0, 28, 0, 1, 0, 0, 0, /* entry */ 0, 0, 20, 0, 0xFF, 0x01, 0x1F, 0x00};
  d.insert(d.end(), acl.begin(), acl.end());
  d.insert(d.end(), sid.begin(), sid.end());
  return d;
}

// Records what the extraction asks of the system.
struct FakeSystem {
  struct Set {
    std::u16string name;
    uint32_t parts;
    Bytes descriptor;
  };
  // Answers as a system that does keep access lists, so the applying path also runs where the real
  // one has none.
  bool applies = true;
  bool grantSecurityPrivilege = false;
  bool setFails = false;
  std::vector<std::u16string> privileges;
  int tokensOpened = 0, tokensClosed = 0;
  std::vector<Set> sets;

  // The replaced calls capture nothing and find their state through this pointer, so it must point
  // at the test's fake while they can be called.
  static FakeSystem* current;
};
FakeSystem* FakeSystem::current = nullptr;

// The set calls receive a bare pointer without a length, so the length is worked out from the
// descriptor itself. For Descriptor() the list offset is 44 and its size 28, giving 72. Without a
// list the end is the group offset plus 12, which holds only for a SID with one sub-authority
// placed last.
size_t DescriptorLength(const uint8_t* d) {
  // Every descriptor the tests hand over is checked first; its parts end at
  // the end of its access list, or of its group.
  auto u32 = [&](size_t at) { return uint32_t(d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24); };
  const uint32_t dacl = u32(16);
  return dacl ? dacl + size_t(d[dacl + 2] | d[dacl + 3] << 8) : u32(8) + 12;
}

platform::SecurityCalls FakeCalls() {
  // Starting from the system's table keeps the calls that are not replaced below, such as
  // getFileSecurityWide, as they are.
  platform::SecurityCalls calls = platform::SystemSecurityCalls();
  calls.applies = [] { return FakeSystem::current->applies; };
  calls.openAdjustToken = [] {
    ++FakeSystem::current->tokensOpened;
    return platform::TokenHandle(7);
  };
  // The handle must be the one openAdjustToken gave out. Only SeSecurityPrivilege can be granted;
  // SeRestorePrivilege is refused in every test that uses the fake, and extraction has to cope
  // with that.
  calls.enablePrivilege = [](platform::TokenHandle token, const wchar* name) {
    EXPECT_EQ(token, platform::TokenHandle(7));
    FakeSystem::current->privileges.push_back(name);
    return FakeSystem::current->grantSecurityPrivilege && std::u16string(name) == u"SeSecurityPrivilege";
  };
  calls.closeToken = [](platform::TokenHandle) { ++FakeSystem::current->tokensClosed; };
  // Accepts everything, so when a test sees a descriptor refused, the refusal came from the
  // program's own checks and not from this call.
  calls.isValidDescriptor = [](const uint8_t*, size_t) { return true; };
  // The attempt is recorded before the result is chosen, so a call that fails through setFails
  // still shows up in sets.
  calls.setFileSecurityWide = [](const wchar* name, uint32_t parts, const uint8_t* d) {
    FakeSystem::current->sets.push_back({name, parts, Bytes(d, d + DescriptorLength(d))});
    return !FakeSystem::current->setFails;
  };
  calls.setFileSecurityNarrow = [](const char* name, uint32_t parts, const uint8_t* d) {
    std::u16string wide;
    // Going through uint8_t keeps a char above 0x7F from being sign-extended into a unit such as
    // 0xFFE9.
    for (const char* p = name; *p; ++p) wide.push_back(char16_t(uint8_t(*p)));  // the tests' names are ASCII
    FakeSystem::current->sets.push_back({wide, parts, Bytes(d, d + DescriptorLength(d))});
    return !FakeSystem::current->setFails;
  };
  return calls;
}

// Security() and Privileges() are state shared by the whole process. SetUp keeps a copy of the
// call table and clears the privilege record, so that an earlier test's attempt does not count for
// this one; TearDown puts both back before the base fixture cleans up. The fake calls are
// installed only by UseFake, which lets the last tests run on the system's own.
class EntrySubBlockTest : public test::ExtractFixture {
 protected:
  void SetUp() override {
    test::ExtractFixture::SetUp();
    saved = platform::Security();
    Privileges() = {};
    FakeSystem::current = &fake;
  }
  void TearDown() override {
    platform::Security() = saved;
    Privileges() = {};
    FakeSystem::current = nullptr;
    test::ExtractFixture::TearDown();
  }
  void UseFake() { platform::Security() = FakeCalls(); }
  // The archive is built in memory and saved only when Finish succeeds, replacing what an earlier
  // call left at ArchivePath().
  void Write(const std::function<void(ArchiveWriter&)>& fill) {
    Bytes archive;
    MemorySink sink(archive);
    ArchiveWriter w(sink);
    fill(w);
    ASSERT_TRUE(w.Finish()) << w.Error();
    Save(archive, ArchivePath());
  }
  static FileTime WriteTime(const std::u16string& name) {
    ScanEntry e;
    EXPECT_TRUE(LookUpEntry(nullptr, name.c_str(), e));
    return e.writeTime;
  }
  static uint32_t Attributes(const std::u16string& name) {
    ScanEntry e;
    EXPECT_TRUE(LookUpEntry(nullptr, name.c_str(), e));
    return e.attributes;
  }

  // A name beside the extracted files, by plain concatenation (a path
  // library would take "x:s" for a path on drive x).
  fs::path Beside(const std::string& name) const {
    fs::path p = Dest();
    p += fs::path::preferred_separator;
    p += name;
    return p;
  }

  FakeSystem fake;
  platform::SecurityCalls saved;
};

TEST_F(EntrySubBlockTest, DescriptorsGoToTheFilesAndFoldersJustMadeNotToSkippedOnes) {
  UseFake();
  Bytes other = Descriptor();
  // Byte 56 is the low byte of the entry's access mask. Changing it leaves all sizes and offsets
  // alone, so the descriptor stays sound and 72 bytes long but can be told from the first one.
  other[56] = 0xAA;  // a different access mask
  Write([&](ArchiveWriter& w) {
    ASSERT_TRUE(w.AddDirectory(Entry(u"d", 0x10)));
    ASSERT_TRUE(w.AddSecurityDescriptor(Descriptor()));
    ASSERT_TRUE(w.AddFile(Entry(u"d\\a.txt"), B("alpha")));
    ASSERT_TRUE(w.AddSecurityDescriptor(other));
    ASSERT_TRUE(w.AddFile(Entry(u"kept.txt"), B("new")));
    ASSERT_TRUE(w.AddSecurityDescriptor(Descriptor()));
  });
  { std::ofstream(Dest("kept.txt")) << "old"; }
  // The one question expected is about kept.txt, which already exists. Answering no skips the
  // entry, and the descriptor behind it must be skipped with it, hence two recorded sets for three
  // descriptors.
  ui.replaceAnswers = {{'N', u""}};

  // Both privileges are refused here, yet the run ends with 0: lacking them narrows what is set
  // and is not an error.
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(fake.sets.size(), 2u);
  EXPECT_EQ(fake.sets[0].name.substr(fake.sets[0].name.size() - 1), u"d");
  EXPECT_EQ(fake.sets[0].descriptor, Descriptor());
  EXPECT_EQ(fake.sets[1].name.substr(fake.sets[1].name.size() - 7), u"d\\a.txt");
  EXPECT_EQ(fake.sets[1].descriptor, other);
  // Owner, group and access list; the audit list only with the privilege.
  for (const auto& set : fake.sets) EXPECT_EQ(set.parts, 0x7u);
  // The privileges are asked for once, security first, and the token closed.
  EXPECT_EQ(fake.privileges, (std::vector<std::u16string>{u"SeSecurityPrivilege", u"SeRestorePrivilege"}));
  EXPECT_EQ(fake.tokensOpened, 1);
  EXPECT_EQ(fake.tokensClosed, 1);
  EXPECT_EQ(test::ReadTestFile(Dest("kept.txt")), "old");
}

TEST_F(EntrySubBlockTest, TheAuditListIsSetOnlyWithThePrivilegeAndARefusalIsAWarning) {
  UseFake();
  fake.grantSecurityPrivilege = true;
  fake.setFails = true;
  Write([&](ArchiveWriter& w) {
    ASSERT_TRUE(w.AddFile(Entry(u"a.txt"), B("alpha")));
    ASSERT_TRUE(w.AddSecurityDescriptor(Descriptor()));
    ASSERT_TRUE(w.AddFile(Entry(u"b.txt"), B("beta")));
  });
  EXPECT_EQ(Run(), 1);
  ASSERT_EQ(fake.sets.size(), 1u);
  // 0x7 for owner, group and access list, plus 0x8 for the audit list.
  EXPECT_EQ(fake.sets[0].parts, 0xFu);
  EXPECT_EQ(test::ReadTestFile(Dest("a.txt")), "alpha");
  EXPECT_EQ(test::ReadTestFile(Dest("b.txt")), "beta");
  EXPECT_EQ(ui.countedErrors, 0);  // the refusal has no text to show
}

TEST_F(EntrySubBlockTest, DamagedOrUnsoundDescriptorsAreRefusedWithNothingApplied) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
  };
  // Each change breaks one rule of the 72-byte descriptor. A list of 60 bytes at 44 would end at
  // 104; a group at 70 leaves 2 bytes for a SID; 12 bytes are fewer than the 20 of the header;
  // clearing byte 3 drops the self-relative bit; a SID may have at most 15 sub-authorities; an
  // entry of 40 bytes does not fit a list of 28.
  const std::vector<Case> cases = {
      {"list claims more than there is", [](Bytes& d) { d[46] = 60; }},
      {"group beyond the end", [](Bytes& d) { d[8] = 70; }},
      {"too short for a header", [](Bytes& d) { d.resize(12); }},
      {"not self-relative", [](Bytes& d) { d[3] = 0; }},
      {"sid with too many parts", [](Bytes& d) { d[21] = 16; }},
      {"entry larger than its list", [](Bytes& d) { d[54] = 40; }},
      {"empty", [](Bytes& d) { d.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseFake();
    fake.sets.clear();
    // The error state outlives a run, so it is cleared to make the exit code belong to this case
    // alone.
    ResetErrors();
    Bytes descriptor = Descriptor();
    // Checking the untouched descriptor first shows that the refusal below is due to the one
    // change.
    ASSERT_TRUE(IsSoundSecurityDescriptor(descriptor.data(), descriptor.size()));
    c.change(descriptor);
    EXPECT_FALSE(IsSoundSecurityDescriptor(descriptor.data(), descriptor.size()));
    Write([&](ArchiveWriter& w) {
      ASSERT_TRUE(w.AddFile(Entry(u"a.txt"), B("alpha")));
      ASSERT_TRUE(w.AddSecurityDescriptor(descriptor));
    });
    // Without this the file of the previous case would still be there and the run would meet an
    // existing file.
    fs::remove(Dest("a.txt"));
    EXPECT_EQ(Run(), 3);
    EXPECT_TRUE(fake.sets.empty());
    EXPECT_EQ(test::ReadTestFile(Dest("a.txt")), "alpha");
  }
}

TEST_F(EntrySubBlockTest, DescriptorWithDamagedDataIsNotApplied) {
  UseFake();
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  ASSERT_TRUE(w.AddFile(Entry(u"a.txt"), B("alpha")));
  ASSERT_TRUE(w.AddSecurityDescriptor(Descriptor()));
  ASSERT_TRUE(w.Finish());
  // The descriptor's last byte lies just before the end block.
  archive[archive.size() - 8] ^= 0x01;
  // The byte is changed after Finish, so the stored checksum is still that of the intact data. The
  // change falls in the last SID's sub-authority, where the structure stays sound, so only the
  // checksum can give the damage away.
  Save(archive, ArchivePath());
  EXPECT_EQ(Run(), 3);
  EXPECT_TRUE(fake.sets.empty());
}

TEST_F(EntrySubBlockTest, StreamNamesAreBoundedAndNameOnlyAStreamOfTheFile) {
  struct Case {
    std::u16string file, stream;
    const char16_t* expected;  // null: refused
  };
  const std::u16string longName(1000, u'n');
  // A leading climb, root or drive is dropped and the rest used, but a separator left inside the
  // name refuses it. The colon must come first and be followed by something. A file with a
  // one-letter name gets ".\" in front, since "x:s" would otherwise mean a file on drive x.
  const std::vector<Case> cases = {
      {u"a.txt", u":Zone.Identifier:$DATA", u"a.txt:Zone.Identifier:$DATA"},
      {u"x", u":s", u".\\x:s"},
      {u"dir\\a.txt", u":..\\..\\x", u"dir\\a.txt:x"},
      {u"a.txt", u":\\x", u"a.txt:x"},
      {u"a.txt", u":C:\\x", u"a.txt:x"},
      {u"a.txt", u":a\\b", nullptr},
      {u"a.txt", u":a/b", nullptr},
      {u"a.txt", u":", nullptr},
      {u"a.txt", u"s", nullptr},
      {u"a.txt", u"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stream.begin(), c.stream.end()));
    Bytes bytes;
    // Names are stored as 16-bit units, low byte first, and MakeStreamName is given the count of
    // bytes, not of units.
    for (char16_t u : c.stream) {
      bytes.push_back(uint8_t(u));
      bytes.push_back(uint8_t(u >> 8));
    }
    wchar out[kNameCap];
    const bool made = MakeStreamName(c.file.c_str(), bytes.data(), bytes.size(), out);
    EXPECT_EQ(made, c.expected != nullptr);
    if (made && c.expected) EXPECT_EQ(std::u16string(out), c.expected);
  }
  // The name buffers hold 1023 units and the terminator: 1000 + 23 units is
  // the longest name accepted.
  Bytes bound = {':', 0};
  // The colon and 22 letters make 23 units in 46 bytes. One more unit gives 1024 and is refused;
  // cutting one byte from those 48 leaves 47, which again count as 23 units.
  for (int i = 0; i < 22; ++i) bound.insert(bound.end(), {'s', 0});
  wchar out[kNameCap];
  EXPECT_TRUE(MakeStreamName(longName.c_str(), bound.data(), bound.size(), out));
  EXPECT_EQ(std::u16string(out).size(), 1023u);
  bound.insert(bound.end(), {'s', 0});
  EXPECT_FALSE(MakeStreamName(longName.c_str(), bound.data(), bound.size(), out));
  // An odd last byte is no unit.
  bound.resize(bound.size() - 1);
  EXPECT_TRUE(MakeStreamName(longName.c_str(), bound.data(), bound.size(), out));
}

TEST_F(EntrySubBlockTest, StreamsAreWrittenAndTheFileKeepsItsTimesAndReadOnlyBit) {
  UseFake();
  Write([&](ArchiveWriter& w) {
    ASSERT_TRUE(w.AddFile(Entry(u"a.txt", 0x21), B("alpha")));
    ASSERT_TRUE(w.AddStream(u":one:$DATA", B("first stream")));
    // 70000 bytes are more than a 16-bit size can hold.
    ASSERT_TRUE(w.AddStream(u":two", Bytes(70000, 0x5A)));
    ASSERT_TRUE(w.AddDirectory(Entry(u"d", 0x10)));
    ASSERT_TRUE(w.AddStream(u":..\\..\\escape", B("folder stream")));
    ASSERT_TRUE(w.AddFile(Entry(u"x"), B("one letter")));
    ASSERT_TRUE(w.AddStream(u":s", B("short")));
  });
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(ui.countedErrors, 0);
  // Where the system keeps streams these names are streams; here (and under
  // wine) the same calls make files of these names, which shows the names
  // and contents the system was given.
  EXPECT_EQ(test::ReadTestFile(Dest("a.txt")), "alpha");
  EXPECT_EQ(test::ReadTestFile(Beside("a.txt:one:$DATA")), "first stream");
  EXPECT_EQ(test::ReadTestFile(Beside("a.txt:two")), std::string(70000, char(0x5A)));
  EXPECT_EQ(test::ReadTestFile(Beside("d:escape")), "folder stream");
  EXPECT_EQ(test::ReadTestFile(Beside("x:s")), "short");
  EXPECT_TRUE(Escaped().empty());
  // Read-only again, and the times as the archive has them.
  EXPECT_TRUE(Attributes(u"a.txt") & kAttrReadOnly);
  const FileTime expected = TimeFields{2020, 2, 29, 23, 59, 58, 0}.ToFileTime();
  EXPECT_EQ(WriteTime(u"a.txt"), expected);
  EXPECT_EQ(WriteTime(u"x"), expected);
  EXPECT_EQ(WriteTime(u"d"), expected);
  // The write permission is given back so that the read-only file can be deleted when the test's
  // folder is cleaned up.
  fs::permissions(Dest("a.txt"), fs::perms::owner_write, fs::perm_options::add);
  // The folder's clean-up would take "x:s" for a path on drive x.
  for (const char* name : {"d:escape", "x:s"}) fs::remove(Beside(name));
}

TEST_F(EntrySubBlockTest, RefusedNamesAndDamagedStreamsLeaveNothingBehind) {
  UseFake();
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  ASSERT_TRUE(w.AddFile(Entry(u"a.txt", 0x21), B("alpha")));
  ASSERT_TRUE(w.AddStream(u":good", B("kept")));
  ASSERT_TRUE(w.AddStream(u":sub\\dir", B("refused")));
  // The header is encoded by hand and added raw. A stream's name travels in extraData as 16-bit
  // units, here "no" without its colon, and the block has no data, so the name is the only thing
  // to refuse.
  ASSERT_TRUE(w.AddRawBlock(pack::EncodeFileHeader([] {
    pack::FileHeaderFields f;  // a stream without the leading colon
    f.type = kBlockSub;
    f.name = {'S', 'T', 'M'};
    f.extraData = {'n', 0, 'o', 0};
    f.extendedTime = false;
    return f;
  }())));
  ASSERT_TRUE(w.AddStream(u":damaged", B("this stream's data is damaged")));
  ASSERT_TRUE(w.Finish());
  archive[archive.size() - 8] ^= 0x01;  // inside the last stream's data
  Save(archive, ArchivePath());

  EXPECT_EQ(Run(), 3);
  EXPECT_EQ(test::ReadTestFile(Beside("a.txt:good")), "kept");
  EXPECT_FALSE(fs::exists(Beside("a.txt:damaged")));
  // Checks that the refused name was not cut at its separator and used in part; the next two lines
  // look for the full name and for its last part.
  EXPECT_FALSE(fs::exists(Beside("a.txt:sub")));
  EXPECT_FALSE(fs::exists(Beside("a.txt:sub\\dir")));
  EXPECT_FALSE(fs::exists(Dest("dir")));
  EXPECT_TRUE(Escaped().empty());
  EXPECT_TRUE(Attributes(u"a.txt") & kAttrReadOnly);
  fs::permissions(Dest("a.txt"), fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(EntrySubBlockTest, TheListingShowsSubBlocksUnderTheirEntry) {
  Write([&](ArchiveWriter& w) {
    ASSERT_TRUE(w.AddFile(Entry(u"a.txt"), B("alpha")));
    ASSERT_TRUE(w.AddSecurityDescriptor(Descriptor()));
    ASSERT_TRUE(w.AddStream(u":one:$DATA", B("first")));
    ASSERT_TRUE(w.AddFile(Entry(u"b.txt"), B("beta")));
  });
  pack::ArchiveListing listing;
  std::string error;
  ASSERT_TRUE(pack::ReadListing(ArchivePath(), listing, error)) << error;
  ASSERT_EQ(listing.entries.size(), 2u);
  // Sub-blocks belong to the entry before them, in archive order, so both are listed under a.txt,
  // b.txt has none, and they do not add to otherBlocks.
  const auto& subs = listing.entries[0].subBlocks;
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].kind, "ACL");
  EXPECT_EQ(subs[0].unpSize, 72u);
  EXPECT_EQ(subs[1].kind, "STM");
  EXPECT_EQ(subs[1].streamName, u":one:$DATA");
  EXPECT_EQ(subs[1].unpSize, 5u);
  EXPECT_TRUE(listing.entries[1].subBlocks.empty());
  EXPECT_EQ(listing.otherBlocks, 0u);
}

#ifndef _WIN32
// This system keeps neither: the sub-blocks are checked as everywhere, and
// nothing else happens.
TEST_F(EntrySubBlockTest, WithoutSystemSupportNothingIsAppliedButDamageStillCounts) {
  Write([&](ArchiveWriter& w) {
    ASSERT_TRUE(w.AddFile(Entry(u"a.txt", 0x21), B("alpha")));
    ASSERT_TRUE(w.AddSecurityDescriptor(Descriptor()));
    ASSERT_TRUE(w.AddStream(u":one:$DATA", B("first")));
  });
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(DestTree(), (std::vector<std::string>{"a.txt"}));
  // Where descriptors do not apply, the privileges must not even be asked for.
  EXPECT_FALSE(Privileges().tried);
  const FileTime expected = TimeFields{2020, 2, 29, 23, 59, 58, 0}.ToFileTime();
  EXPECT_EQ(WriteTime(u"a.txt"), expected);
  EXPECT_TRUE(Attributes(u"a.txt") & kAttrReadOnly);
  fs::permissions(Dest("a.txt"), fs::perms::owner_write, fs::perm_options::add);

  for (const char* kind : {"descriptor", "stream", "name"}) {
    SCOPED_TRACE(kind);
    ResetErrors();
    fs::remove(Dest("a.txt"));
    Bytes archive;
    MemorySink sink(archive);
    ArchiveWriter w(sink);
    ASSERT_TRUE(w.AddFile(Entry(u"a.txt"), B("alpha")));
    const Bytes whole = Descriptor();
    // The first 40 bytes end inside the group's SID, which runs from 32 to 44, and before the list
    // at 44. The writer is given the cut data as it is, so it is the check of the structure that
    // must fail, not the checksum.
    if (std::string(kind) == "descriptor") ASSERT_TRUE(w.AddSecurityDescriptor(Bytes(whole.begin(), whole.begin() + 40)));
    if (std::string(kind) == "stream") ASSERT_TRUE(w.AddStream(u":one", B("first")));
    if (std::string(kind) == "name") ASSERT_TRUE(w.AddStream(u":a\\b", B("first")));
    ASSERT_TRUE(w.Finish());
    if (std::string(kind) == "stream") archive[archive.size() - 8] ^= 0x01;
    Save(archive, ArchivePath());
    EXPECT_EQ(Run(), 3);
    EXPECT_EQ(DestTree(), (std::vector<std::string>{"a.txt"}));
  }
}
#else
// Under wine the system's calls take a real descriptor of a file.
TEST_F(EntrySubBlockTest, TheSystemsOwnDescriptorOfAFileGoesBackOnIt) {
  test::WriteTestFile(dir.Root() / "source.txt", 1);
  GrowArray<uint8_t> descriptor;
  const std::u16string source = dir.Root().u16string();
  // 0x7 asks for owner, group and access list; reading the audit list as well would need
  // SeSecurityPrivilege.
  ASSERT_TRUE(platform::Security().getFileSecurityWide((source + u"\\source.txt").c_str(), 0x7, descriptor));
  ASSERT_TRUE(IsSoundSecurityDescriptor(descriptor.Data(), descriptor.Count()));
  Write([&](ArchiveWriter& w) {
    ASSERT_TRUE(w.AddFile(Entry(u"a.txt"), B("alpha")));
    ASSERT_TRUE(w.AddSecurityDescriptor(Bytes(descriptor.Data(), descriptor.Data() + descriptor.Count())));
  });
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(Privileges().tried);
  EXPECT_EQ(test::ReadTestFile(Dest("a.txt")), "alpha");
}
#endif

}  // namespace
}  // namespace kiv
