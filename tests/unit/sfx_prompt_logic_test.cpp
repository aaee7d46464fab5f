/*
 * Runs the replace, password and next-volume prompts against dialogs that answer from queues, so a
 * test can lay out the user's answers beforehand and then check the result, the name buffers and
 * the state. An answer for all files or a typed password stays in the front-end state, and later
 * prompts are answered from there; the tests see this from a call log that does not grow.
 * Cancelling a replace or password prompt raises the stop flag in the flags object the state was
 * made from. The formatting of file sizes is checked on its own at the end.
 */
#include "sfx/logic/prompt_logic.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "support/text.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Dialogs answering from queues; each call is recorded.
class FakeDialogs : public PromptDialogs {
 public:
  // A dialog takes the front of its queue without looking whether there is one, so a test must
  // queue a result for each dialog it expects.
  std::deque<int> replaceResults, passwordResults, volumeResults;
  std::deque<std::u16string> renames;  // empty string: Cancel
  std::deque<std::u16string> typed;
  std::u16string newVolumeName;
  std::vector<std::u16string> calls;

  int ReplaceDialog(const wchar* name, uint64_t newSize, uint32_t newDosTime) override {
    calls.push_back(u"replace:" + std::u16string(name));
    lastSize = newSize;
    lastTime = newDosTime;
    int r = replaceResults.front();
    replaceResults.pop_front();
    return r;
  }
  // The buffer holds the current name on entry and the new one on return; a cancelled dialog
  // leaves it untouched.
  bool RenameDialog(wchar* name) override {
    calls.push_back(u"rename:" + std::u16string(name));
    std::u16string answer = renames.front();
    renames.pop_front();
    if (answer.empty()) return false;
    CopyBounded(name, answer.c_str(), kNameCap);
    return true;
  }
  int PasswordDialog(bool headerMode, const wchar* name, wchar* out) override {
    calls.push_back(std::u16string(headerMode ? u"password(header):" : u"password:") + name);
    int r = passwordResults.front();
    passwordResults.pop_front();
    // Only result 1 takes a typed text. For a cancelled or failed dialog the buffer is left alone,
    // so clearing it is up to the prompt.
    if (r == 1) {
      CopyBounded(out, typed.front().c_str(), kPasswordCap);
      typed.pop_front();
    }
    return r;
  }
  int NextVolumeDialog(wchar* name) override {
    calls.push_back(u"volume:" + std::u16string(name));
    // Written whatever the result is, so that a cancelled dialog can hand back a changed name too.
    if (!newVolumeName.empty()) CopyBounded(name, newVolumeName.c_str(), kNameCap);
    int r = volumeResults.front();
    volumeResults.pop_front();
    return r;
  }
  uint64_t lastSize = 0;
  uint32_t lastTime = 0;
};

class PromptLogicTest : public ::testing::Test {
 protected:
  // The flags are declared before the state and are therefore already constructed when the state
  // receives them.
  PromptLogicTest() : state(flags) {}
  char Replace(const std::u16string& name) {
    CopyBounded(wide, name.c_str(), kNameCap);
    ToNarrowBounded(wide, narrow, kNameCap);
    // The size goes in as two halves, the low one first: 0x89ABCDEF and 0x1 reach the dialog as
    // 0x189ABCDEF.
    return RunReplacePrompt(state, dialogs, narrow, wide, 0x89ABCDEFu, 0x1u, 0x5A5A1234u);
  }
  FrontEndFlags flags;
  FrontEndState state;
  FakeDialogs dialogs;
  char narrow[kNameCap];
  wchar wide[kNameCap];
};

TEST_F(PromptLogicTest, ReplaceAnswersAndTheirLetters) {
  struct Case {
    int result;
    char letter;
    bool overwriteAll, skipAll, stop;
  };
  // A dialog that could not be shown counts as No for this one file and, unlike Cancel, does not
  // stop the run.
  const Case cases[] = {
      {kReplaceYes, 'Y', false, false, false},   {kReplaceYesToAll, 'Y', true, false, false},
      {kReplaceNo, 'N', false, false, false},    {kReplaceNoToAll, 'N', false, true, false},
      {kReplaceCancel, 'C', false, false, true}, {kDialogFailed, 'N', false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // Fresh for each case, since a remembered answer for all files would settle the next case
    // without a dialog.
    FrontEndFlags f;
    FrontEndState s(f);
    dialogs.replaceResults = {c.result};
    wchar name[kNameCap] = u"file.txt";
    char narrowName[kNameCap] = "";
    EXPECT_EQ(RunReplacePrompt(s, dialogs, narrowName, name, 5, 0, 7), c.letter);
    EXPECT_EQ(s.overwriteAll, c.overwriteAll);
    EXPECT_EQ(s.skipAll, c.skipAll);
    EXPECT_EQ(f.stopRequested, c.stop);
    EXPECT_STREQ(narrowName, "");  // an empty buffer stays empty
  }
  EXPECT_EQ(dialogs.lastSize, 5u);
  EXPECT_EQ(dialogs.lastTime, 7u);
}

TEST_F(PromptLogicTest, AnswersForAllAreAppliedWithoutAsking) {
  test::TempDir dir;
  auto file = dir.Root() / "locked.txt";
  test::WriteTestFile(file, 4);
  // Made read-only, so that the return of the write permission proves that the prompt cleared the
  // attributes.
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::remove);

  dialogs.replaceResults = {kReplaceYesToAll};
  EXPECT_EQ(Replace(test::CoreName(file)), 'Y');
  EXPECT_EQ(dialogs.lastSize, 0x189ABCDEFu);
  EXPECT_EQ(dialogs.lastTime, 0x5A5A1234u);
  EXPECT_TRUE((fs::status(file).permissions() & fs::perms::owner_write) != fs::perms::none);
  // Taken away once more, because the remembered answer has to clear the attributes just as the
  // dialog's answer did.
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(Replace(test::CoreName(file)), 'Y');  // no dialog this time
  EXPECT_EQ(dialogs.calls.size(), 1u);
  // Every replaced file has its attributes cleared first.
  EXPECT_TRUE((fs::status(file).permissions() & fs::perms::owner_write) != fs::perms::none);

  state.overwriteAll = false;
  state.skipAll = true;  // Overwrite=2
  EXPECT_EQ(Replace(u"x"), 'N');
  EXPECT_EQ(dialogs.calls.size(), 1u);
}

TEST_F(PromptLogicTest, RenameCancelledAsksAgainAndRenameWritesBothNames) {
  // The first rename is cancelled, which leads back to the replace dialog with the old name, so
  // two Rename results are needed for one prompt.
  dialogs.replaceResults = {kReplaceRename, kReplaceRename};
  dialogs.renames = {u"", u"new name.txt"};
  EXPECT_EQ(Replace(u"old.txt"), 'R');
  EXPECT_EQ(dialogs.calls, (std::vector<std::u16string>{u"replace:old.txt", u"rename:old.txt", u"replace:old.txt",
                                                        u"rename:old.txt"}));
  EXPECT_EQ(std::u16string(wide), u"new name.txt");
  EXPECT_STREQ(narrow, "new name.txt");

  // Only the narrow name given: the dialog sees it converted.
  dialogs.calls.clear();
  dialogs.replaceResults = {kReplaceNo};
  char onlyNarrow[kNameCap] = "narrow.bin";
  wchar emptyWide[kNameCap] = u"";
  EXPECT_EQ(RunReplacePrompt(state, dialogs, onlyNarrow, emptyWide, 0, 0, 0), 'N');
  EXPECT_EQ(dialogs.calls[0], u"replace:narrow.bin");
  // The conversion was for the dialog only; without a rename the wide buffer is handed back empty.
  EXPECT_EQ(emptyWide[0], 0);
}

TEST_F(PromptLogicTest, PasswordIsAskedOnceAndReused) {
  wchar out[kPasswordCap];
  dialogs.passwordResults = {1};
  dialogs.typed = {u"typed"};
  // Mode 2 shows the dialog in header mode, and the name comes from the wide argument as the
  // narrow one is null.
  EXPECT_TRUE(RunPasswordPrompt(state, dialogs, 2, nullptr, u"arc.kiv", out, kPasswordCap));
  EXPECT_EQ(std::u16string(out), u"typed");
  // The second file (and any mode) gets it without a dialog.
  EXPECT_TRUE(RunPasswordPrompt(state, dialogs, 1, "b", nullptr, out, kPasswordCap));
  EXPECT_EQ(std::u16string(out), u"typed");
  EXPECT_EQ(dialogs.calls, (std::vector<std::u16string>{u"password(header):arc.kiv"}));
  // The typed text lands in the field that the -p switch fills, so both are reused in the same
  // way.
  EXPECT_EQ(std::u16string(state.passwordOverride), u"typed");
  EXPECT_FALSE(flags.stopRequested);

  // -p: never asked, cut to the caller's capacity.
  FrontEndFlags f;
  FrontEndState given(f);
  CopyBounded(given.passwordOverride, u"fromswitch", kPasswordCap);
  // The capacity includes the terminator: 5 leaves room for the four characters of "from".
  EXPECT_TRUE(RunPasswordPrompt(given, dialogs, 1, "a", nullptr, out, 5));
  EXPECT_EQ(std::u16string(out), u"from");
  EXPECT_EQ(dialogs.calls.size(), 1u);
}

TEST_F(PromptLogicTest, PasswordCancelledOrNotShown) {
  // Filled beforehand, so that an empty result shows that the prompt cleared the buffer.
  wchar out[kPasswordCap] = u"stale";
  dialogs.passwordResults = {0};
  EXPECT_FALSE(RunPasswordPrompt(state, dialogs, 1, "f", nullptr, out, kPasswordCap));
  EXPECT_EQ(out[0], 0);
  EXPECT_TRUE(flags.stopRequested);

  // A dialog that could not be created: no password, but no stop either.
  FrontEndFlags f;
  FrontEndState s(f);
  dialogs.passwordResults = {kDialogFailed};
  EXPECT_FALSE(RunPasswordPrompt(s, dialogs, 1, "f", nullptr, out, kPasswordCap));
  EXPECT_EQ(out[0], 0);
  EXPECT_FALSE(f.stopRequested);
  EXPECT_EQ(s.passwordOverride[0], 0);
}

TEST_F(PromptLogicTest, NextVolumeWritesTheNameBackWhateverTheResult) {
  struct Case {
    int result;
    std::u16string typed;
    bool answer;
    std::u16string name;
  };
  // Result 0 gives false but still writes back the typed name, while a failed dialog gives true
  // and keeps the name as it was.
  const Case cases[] = {{1, u"other.part2.kiv", true, u"other.part2.kiv"},
                        {0, u"given up.kiv", false, u"given up.kiv"},
                        {kDialogFailed, u"", true, u"a.part2.kiv"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    dialogs.volumeResults = {c.result};
    dialogs.newVolumeName = c.typed;
    char narrowName[kNameCap] = "a.part2.kiv";
    wchar wideName[kNameCap] = u"";
    EXPECT_EQ(RunNextVolumePrompt(state, dialogs, narrowName, wideName), c.answer);
    EXPECT_EQ(std::u16string(wideName), c.name);
    std::u16string back;
    for (const char* p = narrowName; *p; ++p) back += char16_t(*p);
    EXPECT_EQ(back, c.name);
  }
}

TEST(FormatFileSizeTest, GroupsOfThree) {
  struct Case {
    uint64_t value;
    wchar separator;
    size_t capacity;
    std::u16string text;
  };
  // Groups are counted from the right. The largest 64-bit value needs 20 digits and 6 separators,
  // a separator of 0 turns grouping off, and capacity 4 cuts "1,234,567" to three characters and
  // the terminator.
  const Case cases[] = {
      {1234567, u',', 50, u"1,234,567"},
      {0, u',', 50, u"0"},
      {999, u',', 50, u"999"},
      {1000, u'.', 50, u"1.000"},
      {100000, u' ', 50, u"100 000"},
      {18446744073709551615u, u',', 50, u"18,446,744,073,709,551,615"},
      {1234567, 0, 50, u"1234567"},
      {1234567, u',', 4, u"1,2"},
  };
  for (const Case& c : cases) {
    wchar out[64];
    // With the buffer filled, a terminator written too late shows up as extra characters behind
    // the number.
    std::fill(out, out + 64, u'#');
    FormatFileSize(c.value, c.separator, out, c.capacity);
    EXPECT_EQ(std::u16string(out), c.text) << c.value;
  }
}

}  // namespace
}  // namespace kiv
