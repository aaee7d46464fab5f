/*
 * Checks the script reader from single lines up to whole passes. The first tests treat line
 * reading, environment expansion, parameter splitting, blocks and escapes as plain text functions;
 * the later ones put a script into the state and run it for one phase at a time. There a single
 * host object is both system and dialog and writes its calls into one log, so a test sees the
 * order of effects across the two. State and flags live on between the runs of a test, which some
 * tests rely on and others avoid by making fresh ones.
 */
#include "sfx/logic/script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/fake_system.h"
#include "common/temp_dir.h"
#include "sfx/logic/front_end_state.h"
#include "support/paths.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::CoreName;
using test::TempDir;

// Characters outside ASCII become '?', which is good enough for trace messages; a path made from
// the result is right only for ASCII names.
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? char(c) : '?';
  return out;
}

// A core name (backslashes) of the test's ASCII folders as a system path.
fs::path NativeOf(const std::u16string& core) {
  std::string s = Narrow(core);
  // Outside Windows a backslash is an ordinary character of a name, so the folders would not be
  // found without this exchange.
  for (char& c : s)
    if (c == '\\') c = '/';
  return fs::path(s);
}

// Copies at most capacity - 1 characters and terminates the result. The capacity must not be 0,
// because the subtraction would wrap around and lift the limit.
void Put(wchar* out, size_t capacity, const std::u16string& text) {
  size_t n = std::min(text.size(), capacity - 1);
  std::copy(text.begin(), text.begin() + n, out);
  out[n] = 0;
}

class MapEnvironment : public EnvironmentSource {
 public:
  std::map<std::u16string, std::u16string> values;
  // A name set to an empty text is still found and gives true. That is how <%E%> becomes <>, while
  // an unset name keeps its percent signs.
  bool GetEnvironmentValue(const wchar* name, wchar* out, size_t capacity) override {
    auto it = values.find(name);
    if (it == values.end()) return false;
    Put(out, capacity, it->second);
    return true;
  }
};

// The dialog side of the script recorded into the system double's log.
class FakeHost : public test::FakeSystem, public ScriptDialog {
 public:
  bool answerYes = true;

  void SetStartDialogCaption(const wchar* text) override { log.push_back(u"caption:" + std::u16string(text)); }
  void SetLicenseDialogCaption(const wchar* text) override { log.push_back(u"licence:" + std::u16string(text)); }
  void SetDestination(const wchar* destination) override { log.push_back(u"dest:" + std::u16string(destination)); }
  void AddDestinationChoice(const wchar* folder) override { log.push_back(u"choice:" + std::u16string(folder)); }
  // The result is written as one digit, so only values from 0 to 9 can be read back from the log.
  void EndStartDialog(int result) override { log.push_back(u"end:" + std::u16string(1, char16_t('0' + result))); }
  bool AskYesNo(const wchar* text, const wchar* caption) override {
    log.push_back(u"ask:" + std::u16string(text) + u"|" + caption);
    return answerYes;
  }
  bool HideWhileWaiting() override {
    log.push_back(u"hide");
    return true;
  }
  void ShowAgain() override { log.push_back(u"show"); }
};

// One line as the reader returned it. The defaulted comparison lets a test compare whole lists,
// flags included.
struct Line {
  std::u16string key, value;
  bool hadEquals, cut;
  bool operator==(const Line&) const = default;
};

// Reads a script to its end and collects the lines. Without withValue the reader gets no value
// buffer and does not split at equals signs. Without an environment an empty one is used, in which
// no name is set.
std::vector<Line> Lines(const std::u16string& script, bool withValue, EnvironmentSource* environment = nullptr) {
  MapEnvironment none;
  std::vector<Line> lines;
  std::vector<wchar> key(kScriptBufferSize), value(kScriptBufferSize);
  const wchar* p = script.c_str();
  for (;;) {
    ScriptLine l = ReadScriptLine(p, key.data(), withValue ? value.data() : nullptr, kScriptLineLimit,
                                  environment ? environment : &none);
    // The last line still comes with a next that is not null; null comes only from the call after
    // it, when there was nothing to read. It therefore has to be tested before the line is stored,
    // and an empty script gives no lines.
    if (l.next == nullptr) break;
    // The two buffers are overwritten by the next call, so their text is copied out here.
    lines.push_back({key.data(), withValue ? value.data() : u"", l.hadEquals, l.cut});
    p = l.next;
  }
  return lines;
}

TEST(ScriptLineTest, LineEndsAndTheFirstEqualsSign) {
  // The key ends at the first equals sign and keeps the blanks before it: "a=b=c" gives the key
  // "a" and the value "b=c". An empty line is a line too, and hadEquals tells it from one that has
  // neither key nor value but a sign.
  const std::vector<Line> expected = {
      {u"Title ", u"x", true, false}, {u"a", u"b=c", true, false}, {u"", u"", false, false},
      {u"", u"v", true, false},       {u"plain", u"", false, false}};
  EXPECT_EQ(Lines(u"Title =x\r\na=b=c\r\n\r\n=v\r\nplain\r\n", true), expected);
  EXPECT_EQ(Lines(u"Title =x\na=b=c\n\n=v\nplain", true), expected);
  // A final carriage return with nothing after it.
  EXPECT_EQ(Lines(u"Title =x\r", true), (std::vector<Line>{{u"Title ", u"x", true, false}}));
  // The character after a carriage return is taken to be its line feed.
  EXPECT_EQ(Lines(u"a=1\rXb=2", true), (std::vector<Line>{{u"a", u"1", true, false}, {u"b", u"2", true, false}}));
  // Without a value buffer the equals signs stay in the key.
  EXPECT_EQ(Lines(u"a=b=c", false), (std::vector<Line>{{u"a=b=c", u"", false, false}}));
  EXPECT_TRUE(Lines(u"", true).empty());
}

TEST(ScriptLineTest, LongLinesAreCutAndContinueAsNewLines) {
  // With a limit of 4096, the 5000 characters come as 4096 marked as cut and then 904 that are
  // not. The caller needs the mark to know that the second piece is no line of its own.
  auto lines = Lines(std::u16string(5000, u'k') + u"\r\nnext", false);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].key.size(), 4096u);
  EXPECT_TRUE(lines[0].cut);
  EXPECT_EQ(lines[1].key.size(), 904u);
  EXPECT_FALSE(lines[1].cut);
  EXPECT_EQ(lines[2].key, u"next");
  // The equals sign is not stored, so it does not count against the limit.
  auto split = Lines(u"k=" + std::u16string(4095, u'v'), true);
  // One character of key and 4095 of value fill the limit of 4096 exactly. If the sign counted,
  // the last character would spill over into a second line.
  ASSERT_EQ(split.size(), 1u);
  EXPECT_EQ(split[0].value.size(), 4095u);
}

TEST(ScriptLineTest, OnlyValuesAreExpanded) {
  MapEnvironment env;
  // K is set on purpose: the unchanged %K% in the key then shows that keys are not looked up,
  // rather than that the name was missing.
  env.values = {{u"K", u"key"}, {u"V", u"val"}};
  EXPECT_EQ(Lines(u"%K%=%V%", true, &env), (std::vector<Line>{{u"%K%", u"val", true, false}}));
}

TEST(ScriptLineTest, ExpansionKeepsUnsetNamesAndPercentSigns) {
  MapEnvironment env;
  env.values = {{u"A", u"alpha"}, {u"PATH", u"/bin"}, {u"E", u""}};
  // In %UNSET%PATH% the middle percent sign serves twice. It ends the unset name, which is kept as
  // text, and then opens %PATH%, which gives /bin. A pair with nothing between and a single sign
  // at the end stay as they are.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"%A%\\x", u"alpha\\x"}, {u"%UNSET%", u"%UNSET%"}, {u"%UNSET%PATH%", u"%UNSET/bin"},
      {u"%%", u"%%"},           {u"50%", u"50%"},         {u"<%E%>", u"<>"},
      {u"%A%%A%", u"alphaalpha"}};
  wchar out[64];
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(Narrow(text));
    EXPECT_EQ(ExpandEnvironmentText(text.c_str(), out, 64, env), expected.size());
    EXPECT_EQ(std::u16string(out), expected);
  }
  // Capacity 8 leaves 7 characters and the terminator: "alpha" and two more of its repetition. The
  // returned length is that of the cut text, not of the full one.
  EXPECT_EQ(ExpandEnvironmentText(u"%A%%A%", out, 8, env), 7u);
  EXPECT_EQ(std::u16string(out), u"alphaal");
}

TEST(ScriptParameterTest, SplitsAtCommasOutsideQuotes) {
  // A doubled mark is one literal mark, also at the start of a parameter, as in ""x. Only when a
  // comma or the end follows it does the pair stand for an empty parameter. A single mark needs a
  // partner to act as a quote, and blanks are skipped after a comma but nowhere else.
  const std::pair<std::u16string, std::vector<std::u16string>> cases[] = {
      {u"a,b,\t c", {u"a", u"b", u"c"}},
      {u" a ,b", {u" a ", u"b"}},                    // blanks before a comma and at the start stay
      {u"\"x,y\",z", {u"x,y", u"z"}},
      {u"\"unclosed,z", {u"\"unclosed", u"z"}},       // no second mark: an ordinary character
      {u"a\"\"b,c", {u"a\"b", u"c"}},
      {u"\"a\"\"b\",c", {u"a\"b", u"c"}},
      {u"\"\",x", {u"", u"x"}},                      // an empty quoted parameter
      {u"\"\"", {u""}},
      {u"\"\"x,y", {u"\"x", u"y"}},
      {u",,x", {u"", u"", u"x"}},
      {u"p\"q r\"s", {u"pq rs"}},
      {u"", {}},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(Narrow(value));
    std::vector<std::u16string> got;
    std::vector<wchar> parameter(kScriptBufferSize);
    const wchar* p = value.c_str();
    // Six calls are made however many parameters there are. Past the end the splitter has to go on
    // giving empty strings, and the wanted list is filled up to six to check that.
    for (int i = 0; i < 6; ++i) {
      p = SplitParameter(p, parameter.data());
      got.push_back(parameter.data());
    }
    std::vector<std::u16string> want = expected;
    want.resize(6);
    EXPECT_EQ(got, want);
  }
}

TEST(ScriptBlockTest, BlocksRunBetweenBracesOrToTheEnd) {
  struct Case {
    std::u16string script;
    std::u16string block;
    std::u16string rest;  // what the position points to afterwards; "(end)" for none
  };
  // Lines that start with an opening brace are dropped only while the block is empty: "{skipped"
  // and "{" go, but "{y" after "x" is text. What follows the closing brace on its line is lost, as
  // is "tail". Blanks at the end of a line are cut, those at its start stay, and each line end is
  // written as carriage return and line feed.
  const Case cases[] = {
      {u"{\r\nline1\r\nline2   \r\n}\r\nTitle=x", u"line1\r\nline2\r\n", u"Title=x"},
      {u"a\nb", u"a\r\nb\r\n", u"(end)"},
      {u"{skipped\r\n{\r\nx\r\n{y\r\n}tail\r\nz", u"x\r\n{y\r\n", u"z"},
      {u"}\r\nz", u"", u"z"},
      {u"\t x \r\n\r\n", u"\t x\r\n\r\n", u"(end)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.script));
    const wchar* p = c.script.c_str();
    WideText block = ReadScriptBlock(&p);
    // A block without lines is an existing empty text, not a missing one.
    EXPECT_TRUE(block.Exists());
    EXPECT_EQ(std::u16string(block.Str()), c.block);
    // The position becomes null when the block ran to the end of the script, so a caller has to
    // test it before reading on.
    EXPECT_EQ(p ? std::u16string(p) : u"(end)", c.rest);
  }
}

TEST(ScriptBlockTest, CutLinesAreJoinedAndLongBlocksEndEarly) {
  // Longer than the reader's limit of 4096, so the line arrives in two pieces, and no line end may
  // get between them.
  std::u16string script = std::u16string(5000, u'x') + u"\r\n";
  const wchar* p = script.c_str();
  WideText joined = ReadScriptBlock(&p);
  EXPECT_EQ(std::u16string(joined.Str()), std::u16string(5000, u'x') + u"\r\n");

  std::u16string many;
  // A line counts 4,002 characters with its line end: 16 of them make 64,032, and a 17th would
  // make 68,034.
  for (int i = 0; i < 17; ++i) many += std::u16string(4000, char16_t(u'a' + i)) + u"\r\n";
  many += u"after";
  p = many.c_str();
  WideText block = ReadScriptBlock(&p);
  // 16 lines fit into 65,531 characters; the 17th ends the block and is dropped.
  EXPECT_EQ(block.Length(), 16u * 4002u);
  // The dropped line was consumed all the same, so reading goes on behind it.
  EXPECT_EQ(std::u16string(p), u"after");
}

TEST(ScriptTextTest, UnescapeText) {
  // Only a doubled backslash and a backslash with n are replaced, each read once from left to
  // right. Two backslashes and an n therefore give one backslash and an n, not a line feed. Other
  // pairs and a single backslash at the end stay.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"a\\\\b", u"a\\b"}, {u"x\\ny", u"x\ny"}, {u"\\t", u"\\t"}, {u"end\\", u"end\\"}, {u"\\\\n", u"\\n"}};
  for (const auto& [text, expected] : cases) {
    std::u16string buffer = text;
    // Works in place, which is possible because the text can only get shorter. The string object
    // keeps its old length, so the result is read up to the terminator.
    UnescapeText(buffer.data());
    EXPECT_EQ(std::u16string(buffer.c_str()), expected) << Narrow(text);
  }
  wchar name[kNameCap];
  // Colon, backslash and slash each become a percent sign, which is why "C:\" turns into a C with
  // two of them; blanks stay.
  SavePathValueName(u"C:\\Apps/x y", name);
  EXPECT_EQ(std::u16string(name), u"C%%Apps%x y");
}

// --- RunScript ---------------------------------------------------------------

constexpr ScriptPhase kAllPhases[] = {ScriptPhase::kFirstPass,     ScriptPhase::kDialogSetup,
                                      ScriptPhase::kLicensePass,   ScriptPhase::kTempFolderPass,
                                      ScriptPhase::kPresetupPass,  ScriptPhase::kDeletePass,
                                      ScriptPhase::kShortcutPass,  ScriptPhase::kSetupPass};

class ScriptRunTest : public ::testing::Test {
 protected:
  ScriptRunTest() : state(flags) {}
  // Replaces the script but keeps state and flags, so what a first pass has set is still there
  // when a test runs a later one.
  void Run(const std::u16string& script, ScriptPhase phase) {
    state.scriptText.Assign(script.c_str());
    // The host goes in twice, once as the system and once as the dialog.
    RunScript(host, host, state, phase);
  }
  std::vector<std::u16string> RunLog(const std::u16string& script, ScriptPhase phase) {
    host.log.clear();
    Run(script, phase);
    return host.log;
  }
  FrontEndFlags flags;
  FrontEndState state;
  FakeHost host;
};

TEST_F(ScriptRunTest, EachCommandActsInItsOwnPhase) {
  TempDir dir;
  // Delete, TempMode and Shortcut work on the real file system, so the folders the host reports
  // all lie inside the test's own.
  host.current = CoreName(dir.Root());
  host.special = CoreName(dir.Root()) + u"\\links";
  host.temp = CoreName(dir.Root());
  host.files.insert(u"pre.exe");
  struct Case {
    std::u16string script;
    ScriptPhase phase;
  };
  const Case cases[] = {
      {u"Delete=nothing-matches", ScriptPhase::kDeletePass},
      {u"Text=hello", ScriptPhase::kDialogSetup},
      {u"Title=T", ScriptPhase::kDialogSetup},
      {u"Path=C:\\A", ScriptPhase::kDialogSetup},
      {u"Setup=run.exe", ScriptPhase::kSetupPass},
      {u"Presetup=pre.exe", ScriptPhase::kPresetupPass},  // pre.exe exists (below)
      {u"TempMode", ScriptPhase::kTempFolderPass},
      {u"License=L", ScriptPhase::kLicensePass},
      {u"Shortcut=D,x", ScriptPhase::kShortcutPass},
  };
  for (const Case& c : cases) {
    for (ScriptPhase phase : kAllPhases) {
      SCOPED_TRACE(Narrow(c.script) + " in phase " + std::to_string(int(phase)));
      FrontEndFlags f;
      // Made anew for each pass, because a text gathered in one pass would otherwise look like an
      // action in the next.
      FrontEndState s(f);
      s.scriptText.Assign(c.script.c_str());
      host.log.clear();
      RunScript(host, host, s, phase);
      // Text leaves its trace in the state and not in the log, so the gathered texts are looked at
      // as well. A Delete without a match still counts as acting, since it asks the host for the
      // current folder and that is logged.
      bool acted = !host.log.empty() || s.accumulatedText.Exists() || s.licenseText.Exists();
      EXPECT_EQ(acted, phase == c.phase);
    }
  }
  // Flags of the first pass; Setup and Presetup mark an installer in every pass.
  for (ScriptPhase phase : kAllPhases) {
    FrontEndFlags f;
    FrontEndState s(f);
    s.scriptText.Assign(u"SavePath\r\nTempMode\r\n");
    RunScript(host, host, s, phase);
    EXPECT_EQ(s.savePath, phase == ScriptPhase::kFirstPass);
    EXPECT_EQ(s.tempMode, phase == ScriptPhase::kFirstPass);
    for (const char16_t* line : {u"Setup=a", u"presetup=b"}) {
      FrontEndState t(f);
      t.scriptText.Assign(line);
      RunScript(host, host, t, phase);
      EXPECT_TRUE(t.isInstaller);
    }
  }
}

TEST_F(ScriptRunTest, KeywordsMatchWholeKeysWithoutRegardToCase) {
  // Only the first line matches. Keys keep their blanks, so "Title " and " Title" are different
  // keys, and a longer word or a semicolon in front fails in the same way without any special
  // handling.
  EXPECT_EQ(RunLog(u"tItLe=A\r\nTitle =B\r\nTitles=C\r\n Title=D\r\n; Title=E", ScriptPhase::kDialogSetup),
            (std::vector<std::u16string>{u"caption:A"}));
}

TEST_F(ScriptRunTest, ModeCommandsActInEveryPass) {
  struct SilentCase {
    std::u16string script;
    int before, after;
  };
  // A number at the start of the value is taken, so "7x" gives 7 and 0 is a value like others.
  // With no value, or one that does not start with a number, the mode becomes 2.
  const SilentCase silent[] = {{u"Silent", 0, 2},   {u"Silent=", 0, 2},  {u"Silent=1", 2, 1}, {u"Silent=0", 2, 0},
                               {u"Silent=7x", 0, 7}, {u"Silent=x", 0, 2}, {u"Silent=2", 1, 1}};
  for (const SilentCase& c : silent) {
    for (ScriptPhase phase : {ScriptPhase::kFirstPass, ScriptPhase::kSetupPass}) {
      // Set back before each pass, so the second pass has to make the change itself.
      state.silentMode = c.before;
      Run(c.script, phase);
      EXPECT_EQ(state.silentMode, c.after) << Narrow(c.script) << " from " << c.before;
    }
  }

  struct FlagCase {
    std::u16string script;
    bool before1, before2, after1, after2;
  };
  // The starting values differ from the expected ones, so a command that did nothing would be
  // noticed; Overwrite=3 is the row where nothing may change. 21 has the effect of 2, and 0 clears
  // both flags.
  const FlagCase overwrite[] = {
      {u"Overwrite", false, true, true, false},  {u"Overwrite=1", false, true, true, false},
      {u"Overwrite=2", true, false, false, true}, {u"Overwrite=0", true, true, false, false},
      {u"Overwrite=3", true, true, true, true},   {u"Overwrite=21", true, false, false, true}};
  for (const FlagCase& c : overwrite) {
    state.overwriteAll = c.before1;
    state.skipAll = c.before2;
    Run(c.script, ScriptPhase::kDeletePass);
    EXPECT_EQ(state.overwriteAll, c.after1) << Narrow(c.script);
    EXPECT_EQ(state.skipAll, c.after2) << Narrow(c.script);
  }
  // U and F each set their own flag and leave the other as it was, so two commands in one script
  // add up. A missing or unknown value clears both.
  const FlagCase update[] = {
      {u"Update=U", false, true, true, true},  {u"Update=f", true, false, true, true},
      {u"Update=x", true, true, false, false}, {u"Update", true, true, false, false},
      {u"Update=u\r\nUpdate=F", false, false, true, true}};
  for (const FlagCase& c : update) {
    flags.updateNewer = c.before1;
    flags.freshenOnly = c.before2;
    Run(c.script, ScriptPhase::kLicensePass);
    EXPECT_EQ(flags.updateNewer, c.after1) << Narrow(c.script);
    EXPECT_EQ(flags.freshenOnly, c.after2) << Narrow(c.script);
  }
}

TEST_F(ScriptRunTest, TextGathersValuesAndBlocks) {
  Run(u"Text=one\r\nText=two", ScriptPhase::kDialogSetup);
  EXPECT_EQ(std::u16string(state.accumulatedText.Str()), u"one<br>two");

  // Without this, the texts of the first run would stand in front of those gathered next.
  state.accumulatedText.Release();
  // The empty value of the first line already makes an existing, empty text, and so the block that
  // follows is joined to it with a <br>.
  Run(u"Text=\r\nText\r\nrest of\r\nTitle=T\r\n", ScriptPhase::kDialogSetup);
  // Without an equals sign or braces the block is the rest of the script, so
  // the Title line inside it is text here and no command.
  EXPECT_EQ(std::u16string(state.accumulatedText.Str()), u"<br>rest of\r\nTitle=T\r\n");
  EXPECT_TRUE(host.log.empty());
}

TEST_F(ScriptRunTest, BlockLinesAreCommandsInOtherPasses) {
  const std::u16string script = u"License=Terms\r\n{\r\nTitle=X\r\nAccept?\r\n}\r\nTitle=Y\r\n";
  // A block is taken as a whole only by a command that acts in the current pass. License does not
  // act here, so the lines between its braces are read like all others and Title=X sets a caption.
  EXPECT_EQ(RunLog(script, ScriptPhase::kDialogSetup), (std::vector<std::u16string>{u"caption:X", u"caption:Y"}));
  EXPECT_EQ(RunLog(script, ScriptPhase::kLicensePass), (std::vector<std::u16string>{u"licence:Terms"}));
  EXPECT_EQ(std::u16string(state.licenseText.Str()), u"Title=X\r\nAccept?\r\n");
  // Without a value the caption stays.
  EXPECT_TRUE(RunLog(u"License\r\n{\r\nx\r\n}", ScriptPhase::kLicensePass).empty());
  // A further License replaces the earlier text, whereas Text adds to what is there.
  EXPECT_EQ(std::u16string(state.licenseText.Str()), u"x\r\n");
}

TEST_F(ScriptRunTest, PathComposesTheDestination) {
  struct Case {
    std::u16string value;
    bool programFiles;
    std::u16string destination;  // empty: the command is ignored
  };
  // A leading dot and separator are taken off and the rest stays relative; with nothing behind
  // them the command is ignored. Rooted paths stay apart from their slashes, and other names go
  // below the program files folder if the host has one. A closing quotation mark goes even when
  // the value does not begin with one. 1020 characters are accepted alone, but with the 17 of
  // "C:\Program Files\" they make 1037, and then only the folder is left.
  const Case cases[] = {
      {u".\\", true, u""},
      {u".\\Data", true, u"Data"},
      {u"./Data/x", true, u"Data\\x"},
      {u"C:\\Apps", true, u"C:\\Apps"},
      {u"\\Apps", true, u"\\Apps"},
      {u"/opt/app", true, u"\\opt\\app"},
      {u"Apps", true, u"C:\\Program Files\\Apps"},
      {u"Apps", false, u"Apps"},
      {u"\"C:\\My Apps\"", true, u"C:\\My Apps"},
      {u"Apps\"x\"", true, u"C:\\Program Files\\Apps\"x"},
      {std::u16string(1024, u'a'), true, u""},
      {std::u16string(1020, u'a'), true, u"C:\\Program Files\\"},  // too long together
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.value.substr(0, 40)));
    host.hasProgramFiles = c.programFiles;
    auto log = RunLog(u"Path=" + c.value, ScriptPhase::kDialogSetup);
    if (c.destination.empty()) {
      EXPECT_TRUE(log.empty());
      continue;
    }
    // The composed folder is set as the destination and also offered in the list, in this order.
    EXPECT_EQ(log, (std::vector<std::u16string>{u"dest:" + c.destination, u"choice:" + c.destination}));
    EXPECT_EQ(std::u16string(state.scriptPath), c.destination);
  }
  // A program-files folder with its own trailing backslash gets no second one.
  host.hasProgramFiles = true;
  host.programFiles = u"D:\\Progs\\";
  EXPECT_EQ(RunLog(u"Path=A", ScriptPhase::kDialogSetup)[0], u"dest:D:\\Progs\\A");
  // -d wins over the script.
  Put(state.destinationOverride, kNameCap, u"X:\\given");
  EXPECT_TRUE(RunLog(u"Path=A", ScriptPhase::kDialogSetup).empty());
}

TEST_F(ScriptRunTest, SavePathOffersTheStoredFolder) {
  // The stored value is named after the composed destination, C:\Program Files\App, and not after
  // the bare "App" in the script.
  host.saved[u"C%%Program Files%App"] = u"E:\\Mine";
  const std::u16string script = u"SavePath\r\nPath=App\r\n";
  // SavePath acts only in the first pass, so that pass has to run before the dialog setup can find
  // the stored folder.
  Run(script, ScriptPhase::kFirstPass);
  EXPECT_EQ(RunLog(script, ScriptPhase::kDialogSetup),
            (std::vector<std::u16string>{u"dest:E:\\Mine", u"choice:C:\\Program Files\\App", u"choice:E:\\Mine"}));
  // The stored folder goes to the dialog only; the state keeps the folder composed from the
  // script.
  EXPECT_EQ(std::u16string(state.scriptPath), u"C:\\Program Files\\App");
  // Without SavePath the store is not read.
  state.savePath = false;
  EXPECT_EQ(RunLog(u"Path=App", ScriptPhase::kDialogSetup)[0], u"dest:C:\\Program Files\\App");
}

TEST_F(ScriptRunTest, TempModeChoosesAFreshFolderAndAsks) {
  Run(u"TempMode", ScriptPhase::kFirstPass);
  EXPECT_TRUE(state.tempMode);
  EXPECT_EQ(state.silentMode, 2);
  // TempMode turns silent mode 0 into 2 but leaves a mode that was already chosen.
  state.silentMode = 1;
  Run(u"TempMode", ScriptPhase::kFirstPass);
  EXPECT_EQ(state.silentMode, 1);

  TempDir dir;
  fs::create_directory(dir.Root() / "KivSFX0");
  fs::create_directory(dir.Root() / "KivSFX1");
  host.temp = CoreName(dir.Root());
  // 0 and 1 are taken, so 2 is the first free number. The pass only names the folder without
  // creating it; otherwise the cases below would get a higher number each time.
  const std::u16string folder = u"dest:" + CoreName(dir.Root()) + u"\\KivSFX2";
  struct Case {
    std::u16string value;
    std::u16string question;  // empty: none asked
  };
  // The caption follows an @ or a comma. When both occur, as in the last row, the comma splits and
  // the @ stays in the question, and an @ with nothing behind it does not split at all. Escapes
  // are resolved in the question, and an empty value chooses the folder without asking.
  const Case cases[] = {
      {u"", u""},
      {u"Continue?@Setup", u"ask:Continue?|Setup"},
      {u"First\\nSecond,Caption", u"ask:First\nSecond|Caption"},
      {u"Just asking", u"ask:Just asking|"},
      {u"Mail a@", u"ask:Mail a@|"},
      {u"a\\\\b@c,d", u"ask:a\\b@c|d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.value));
    auto log = RunLog(u"TempMode=" + c.value, ScriptPhase::kTempFolderPass);
    std::vector<std::u16string> expected = {folder};
    if (!c.question.empty()) expected.push_back(c.question);
    EXPECT_EQ(log, expected);
  }
  EXPECT_FALSE(flags.stopRequested);

  // The question is cut to 2048 characters.
  auto log = RunLog(u"TempMode=" + std::u16string(3000, u'q') + u"@C", ScriptPhase::kTempFolderPass);
  // The caption stands behind 3,000 characters and still arrives, so the cut shortens the question
  // only and not the text it is split from.
  EXPECT_EQ(log[1], u"ask:" + std::u16string(2048, u'q') + u"|C");

  // No: the dialog ends and the run stops, but the pass reads on.
  host.answerYes = false;
  EXPECT_EQ(RunLog(u"TempMode=Go?@Q\r\nUpdate=U", ScriptPhase::kTempFolderPass),
            (std::vector<std::u16string>{folder, u"ask:Go?|Q", u"end:1"}));
  EXPECT_TRUE(state.tempModeDeclined);
  EXPECT_TRUE(flags.stopRequested);
  EXPECT_TRUE(flags.updateNewer);

  // -s on the command line: no question.
  state.silentFromCommandLine = true;
  EXPECT_EQ(RunLog(u"TempMode=Go?@Q", ScriptPhase::kTempFolderPass), (std::vector<std::u16string>{folder}));
}

TEST_F(ScriptRunTest, SetupCommandsStartTheirValue) {
  // The whole value is the command, commas included; only the pass's own
  // command starts.
  EXPECT_EQ(RunLog(u"Setup=\"my setup.exe\" /q,x\r\nPresetup=pre.exe", ScriptPhase::kSetupPass),
            (std::vector<std::u16string>{u"start:my setup.exe| /q,x", u"close"}));
  // Presetup is started by its full path, so the file has to be known to the host.
  host.files.insert(u"pre.exe");
  wchar full[kNameCap];
  FullPathOf(u"pre.exe", full);
  // In contrast to Setup, which is started and let go, this program is waited for, with the dialog
  // hidden meanwhile and shown again at the end. The blank between an unquoted program and its
  // arguments is dropped, while the one behind a quoted program stays.
  EXPECT_EQ(RunLog(u"Setup=a\r\nPresetup=pre.exe -y", ScriptPhase::kPresetupPass),
            (std::vector<std::u16string>{u"start:" + std::u16string(full) + u"|-y", u"hide", u"idle:2s", u"wait",
                                         u"close", u"show"}));
}

TEST_F(ScriptRunTest, DeleteRemovesMatchesInTheDestination) {
  TempDir dir;
  fs::create_directories(dir.Root() / "d" / "old" / "deep");
  test::WriteTestFile(dir.Root() / "d" / "a.txt", 3);
  test::WriteTestFile(dir.Root() / "d" / "b.txt", 3);
  test::WriteTestFile(dir.Root() / "d" / "keep.dat", 3);
  test::WriteTestFile(dir.Root() / "d" / "old" / "deep" / "f", 3);
  fs::permissions(dir.Root() / "d" / "b.txt", fs::perms::owner_write, fs::perm_options::remove);
  host.current = CoreName(dir.Root() / "d");

  // The first mask takes both text files and leaves keep.dat; the second names a folder, which
  // goes with all that is in it.
  Run(u"Delete=*.txt\r\nDelete=old", ScriptPhase::kDeletePass);
  EXPECT_FALSE(fs::exists(dir.Root() / "d" / "a.txt"));
  EXPECT_FALSE(fs::exists(dir.Root() / "d" / "b.txt"));  // read-only: attributes cleared first
  EXPECT_FALSE(fs::exists(dir.Root() / "d" / "old"));
  EXPECT_TRUE(fs::exists(dir.Root() / "d" / "keep.dat"));
}

TEST_F(ScriptRunTest, DeleteNeverLeavesTheDestination) {
  TempDir dir;
  fs::create_directories(dir.Root() / "d");
  test::WriteTestFile(dir.Root() / "outside.txt", 3);
  host.current = CoreName(dir.Root() / "d");
  // Refused are masks that climb out with two dots, at the start or further in, with either
  // separator, and those that begin at a root or with a drive, even without a slash as in "c:x".
  // One folder down and two up also ends outside. The log stays empty because a refused mask does
  // not even lead to the question for the current folder.
  for (const char16_t* mask : {u"..\\outside.txt", u"../*.txt", u"sub\\..\\..\\outside.txt", u"\\etc\\x",
                               u"/etc/x", u"C:\\x", u"c:x"}) {
    SCOPED_TRACE(Narrow(mask));
    EXPECT_TRUE(RunLog(u"Delete=" + std::u16string(mask), ScriptPhase::kDeletePass).empty());
  }
  EXPECT_TRUE(fs::exists(dir.Root() / "outside.txt"));
  // A name that merely starts with two dots is inside.
  test::WriteTestFile(dir.Root() / "d" / "..x", 3);
  Run(u"Delete=..x", ScriptPhase::kDeletePass);
  EXPECT_FALSE(fs::exists(dir.Root() / "d" / "..x"));
}

TEST_F(ScriptRunTest, DeleteWithWildcardsStopsAtAFolderOfARoot) {
  // A current folder as short as a drive root ("C:\" has three characters).
  TempDir dir(true);
  fs::create_directories("r/sub");
  host.current = u"r";
  auto log = RunLog(u"Delete=*", ScriptPhase::kDeletePass);
  EXPECT_TRUE(fs::exists("r/sub"));
  // The command got as far as asking for the current folder and then left its content alone.
  EXPECT_EQ(log, (std::vector<std::u16string>{u"current"}));
  // Named without wildcards, the folder goes even there.
  RunLog(u"Delete=sub", ScriptPhase::kDeletePass);
  EXPECT_FALSE(fs::exists("r/sub"));
}

TEST_F(ScriptRunTest, ShortcutSplitsTargetAndArgumentsAndNamesTheLink) {
  TempDir dir(true);
  test::WriteTestFile("app.exe", 1);
  test::WriteTestFile("tool", 1);
  fs::create_directory("my dir");
  test::WriteTestFile("my dir/prog", 1);
  const std::u16string root = CoreName(dir.Root());
  host.special = root + u"\\menu";
  struct Case {
    std::u16string value;
    // The letter before the first comma chooses the folder in either case; one that is not known,
    // like x, gives the desktop.
    ShortcutFolder kind;
    std::u16string link;  // target|path|description|icon|arguments
  };
  // An unquoted target is split where the part in front names an existing file, and if there is
  // none, the whole parameter is the target. A slash can split too and then belongs to the
  // arguments: "tool/quiet" gives "/quiet". Without a name of its own the link is called after the
  // last part of the whole parameter, arguments included, so "app.exe -min" makes "app.exe
  // -min.lnk". A given name gets the ending unless it has one in any case, and a folder inside
  // that name is dropped.
  const Case cases[] = {
      {u"D,app.exe -min", ShortcutFolder::kDesktop,
       root + u"\\app.exe|" + root + u"\\menu\\app.exe -min.lnk|(none)|(none)|-min"},
      {u"d,app.exe -min,,,Application", ShortcutFolder::kDesktop,
       root + u"\\app.exe|" + root + u"\\menu\\Application.lnk|(none)|(none)|-min"},
      // Quotes around the whole parameter are taken by the splitter; doubled
      // ones reach the target split, where everything after the closing
      // mark is the arguments.
      {u"p,\"\"my dir/prog\"\" -a b,Sub/Dir,Describe,sub\\Name.LNK,app.exe", ShortcutFolder::kPrograms,
       root + u"\\my dir\\prog|" + root + u"\\menu\\Sub\\Dir\\Name.LNK|Describe|" + root +
           u"\\app.exe| -a b"},
      {u"p,\"my dir/prog  -a b\"", ShortcutFolder::kPrograms,
       root + u"\\my dir\\prog|" + root + u"\\menu\\prog  -a b.lnk|(none)|(none)|-a b"},
      {u"S,my dir/prog x", ShortcutFolder::kStartMenu,  // the last split that names a file wins
       root + u"\\my dir\\prog|" + root + u"\\menu\\prog x.lnk|(none)|(none)|x"},
      {u"T,tool/quiet", ShortcutFolder::kStartup,
       root + u"\\tool|" + root + u"\\menu\\quiet.lnk|(none)|(none)|/quiet"},
      {u"x,missing -a", ShortcutFolder::kDesktop,
       root + u"\\missing -a|" + root + u"\\menu\\missing -a.lnk|(none)|(none)|(none)"},
      // A slash after a folder is part of the name: a target that a setup
      // program makes later stays whole.
      {u"D,my dir/later -x", ShortcutFolder::kDesktop,
       root + u"\\my dir\\later -x|" + root + u"\\menu\\later -x.lnk|(none)|(none)|(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.value));
    auto log = RunLog(u"Shortcut=" + c.value, ScriptPhase::kShortcutPass);
    EXPECT_EQ(host.lastKind, c.kind);
    // The three entries are the question for the special folder, the link itself and the notice
    // about the folder that holds it.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], u"link:" + c.link);
    // Cuts the link's path, the second field, out of the expected text; the notice must name its
    // folder with the backslash at the end.
    std::u16string path = c.link.substr(c.link.find(u'|') + 1);
    path = path.substr(0, path.find(u'|'));
    EXPECT_EQ(log[2], u"notify:" + path.substr(0, path.rfind(u'\\') + 1));
    // The link's folders exist before the link is made.
    EXPECT_TRUE(fs::is_directory(NativeOf(path).parent_path()));
  }
  // No special folder: no link (it would land in the root folder).
  host.special.clear();
  EXPECT_EQ(RunLog(u"Shortcut=D,app.exe", ScriptPhase::kShortcutPass), (std::vector<std::u16string>{u"special"}));
}

}  // namespace
}  // namespace kiv
