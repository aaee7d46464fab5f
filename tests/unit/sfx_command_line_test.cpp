/*
 * Checks the way from a raw command line to the front end's settings, and the exit code at the end
 * of a run. Lines are cut into tokens first; switches are then read from the tokens after the
 * program name and stored in a FrontEndState, where a later switch replaces an earlier one.
 * Arguments joined into a line must come back from the tokeniser unchanged. The exit code tests
 * use the process-wide error record, which has to be reset around each use.
 */
#include "sfx/logic/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sfx/logic/front_end_state.h"
#include "support/error_state.h"

namespace kiv {
namespace {

// Each call returns where the next one continues, and null once no token is left. The buffer is
// reused, so every token is copied out before the next call.
std::vector<std::u16string> Tokens(const std::u16string& line) {
  std::vector<std::u16string> tokens;
  wchar token[kNameCap];
  const wchar* p = line.c_str();
  while ((p = NextCommandLineToken(p, token)) != nullptr) tokens.push_back(token);
  return tokens;
}

// A pair of marks stores one mark and leaves the quoting state alone; a single mark switches it.
// In """a b""" the first two store a mark, the third opens the quotes that protect the blank, and
// the end mirrors this, giving "a b" with its marks.
TEST(CommandLineTest, TokensFollowTheQuotingRules) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> tokens;
  };
  const Case cases[] = {
      {u"  a\t\"b c\"  d  ", {u"a", u"b c", u"d"}},
      {u"x\"y z\"w", {u"xy zw"}},                  // quotes inside a token
      {u"a \"\"b", {u"a", u"\"b"}},                // a pair stores one mark
      {u"\"a \"\"b\"\" c\"", {u"a \"b\" c"}},      // pairs inside quotes
      {u"\"\"\"a b\"\"\"", {u"\"a b\""}},          // three marks outside, then inside
      {u"\"open to the end", {u"open to the end"}},
      {u"", {}},
      {u" \t ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    EXPECT_EQ(Tokens(c.line), c.tokens);
  }
}

// No character is lost at the cut: 1023 and 477 make up the 1500, and the rest becomes a token of
// its own.
TEST(CommandLineTest, LongTokensAreSplitAfter1023Characters) {
  std::u16string line = u"prog " + std::u16string(1500, u'x');
  auto tokens = Tokens(line);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[1].size(), 1023u);
  EXPECT_EQ(tokens[2].size(), 477u);
}

// The rows below fill this by position and leave out trailing members, so the order of the members
// matters and the defaults must equal the state of a line without switches.
struct Parsed {
  std::u16string destination = {}, password = {}, setupParameters = {};
  int silentMode = 0;
  bool silentFromCommandLine = false;
  bool elevated = false;
};

// Starts from a new state on each call and copies the values out, as the state ends with the
// function.
Parsed Parse(const std::u16string& line) {
  FrontEndFlags flags;
  FrontEndState state(flags);
  ParseCommandLine(line.c_str(), state);
  return {state.destinationOverride, state.passwordOverride, state.setupParameters,
          state.silentMode,         state.silentFromCommandLine, state.elevatedRestart};
}

// -sp is a switch of its own and not -s with a further character, so -sp/q leaves the silent mode
// at 0. In the quoted -sp row the outer marks are dropped and each inner pair becomes one mark,
// giving /name="a b".
TEST(CommandLineTest, SwitchesSetTheirValues) {
  struct Case {
    std::u16string line;
    Parsed expected;
  };
  const Case cases[] = {
      {u"prog \"-dC:\\Program Files\\App\"", {u"C:\\Program Files\\App"}},
      {u"prog -dC:\\Program Files\\App", {u"C:\\Program"}},  // Files\App is an ignored token
      {u"prog /DX -Dy", {u"y"}},                            // slash and capitals; the later one wins
      {u"prog -pSecret", {u"", u"Secret"}},
      {u"prog -s", {u"", u"", u"", 1, true}},
      {u"prog -s1", {u"", u"", u"", 1, true}},
      {u"prog -s1abc", {u"", u"", u"", 1, true}},          // only the third character counts
      {u"prog /S2", {u"", u"", u"", 2, true}},
      {u"prog -s2 -s", {u"", u"", u"", 1, true}},
      {u"prog -s3", {}},                                   // changes nothing
      {u"prog -spA -sp", {}},                              // -sp alone sets empty parameters
      {u"prog -sp/q", {u"", u"", u"/q"}},
      {u"prog \"-sp/name=\"\"a b\"\"\"", {u"", u"", u"/name=\"a b\""}},
      {u"prog -el", {u"", u"", u"", 0, false, true}},
      {u"prog /EL", {u"", u"", u"", 0, false, true}},
      {u"prog -e -elx -ex", {}},                           // not exactly -el
      {u"-s -dX", {u"X"}},                                 // the program name is never a switch
      {u"prog d -x -- / -", {}},                           // unknown switches and plain tokens
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    Parsed got = Parse(c.line);
    EXPECT_EQ(got.destination, c.expected.destination);
    EXPECT_EQ(got.password, c.expected.password);
    EXPECT_EQ(got.setupParameters, c.expected.setupParameters);
    EXPECT_EQ(got.silentMode, c.expected.silentMode);
    EXPECT_EQ(got.silentFromCommandLine, c.expected.silentFromCommandLine);
    EXPECT_EQ(got.elevated, c.expected.elevated);
  }
}

// A name that is refused leaves the channel empty, because a shortened one would be a different
// name. 63 characters are the most it takes. Parsed has no channel, so this test reads the state
// itself.
TEST(CommandLineTest, RestartChannelNamesArePlainNamesOnly) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"prog -el -mkivsfx-0a1b.c_D", u"kivsfx-0a1b.c_D"},
      {u"prog -el /Mname", u"name"},
      {u"prog -el -mgood -m", u""},                        // the later one wins, and empty is nothing
      {u"prog -el \"-mGlobal\\x\"", u""},               // no namespace, no path
      {u"prog -el \"-ma b\"", u""},
      {u"prog -el -m" + std::u16string(63, u'n'), std::u16string(63, u'n')},
      {u"prog -el -m" + std::u16string(64, u'n'), u""},     // too long for a name: ignored, not cut
  };
  for (const auto& [line, channel] : cases) {
    SCOPED_TRACE(std::string(line.begin(), line.end()));
    FrontEndFlags flags;
    FrontEndState state(flags);
    ParseCommandLine(line.c_str(), state);
    EXPECT_EQ(std::u16string(state.restartChannel), channel);
  }
}

TEST(CommandLineTest, ValuesAreCutToTheirBuffers) {
  // Unlike the destination below, the password is cut by its own buffer: the token holds all 200
  // characters, and the 73 beyond 127 are dropped.
  Parsed p = Parse(u"prog -p" + std::u16string(200, u'k'));
  EXPECT_EQ(p.password, std::u16string(127, u'k'));
  // The token ends after 1023 characters, so a destination keeps 1021; the
  // rest is a token of its own and no switch.
  Parsed d = Parse(u"prog -d" + std::u16string(1500, u'x'));
  EXPECT_EQ(d.destination, std::u16string(1021, u'x'));
  EXPECT_EQ(Parse(u"prog").destination, u"");
}

// The arguments mix blanks, tabs and marks at the start, the middle and the end, the places where
// the writer has to quote or double for the reader to get the same text back.
TEST(CommandLineTest, JoinedArgumentsTokeniseBackUnchanged) {
  const std::vector<std::u16string> arguments = {
      u"prog",  u"-d/tmp/a b", u"plain", u"\"",    u"\"\"",     u"\"\"\"", u"a\"", u"a\"\"",
      u"\"x\"", u"tab\there",  u"-sp/name=\"a b\"", u"end \""};
  WideText line;
  for (const auto& a : arguments) AppendCommandLineArgument(line, a.c_str());
  EXPECT_EQ(Tokens(line.Str()), arguments);

  // Plain arguments stay as they are; an empty one cannot be written.
  WideText simple;
  // The empty argument leaves no trace, not even a second blank. Written as two marks it would
  // read back as one mark.
  for (const char16_t* a : {u"prog", u"", u"-s2", u"-d/x"}) AppendCommandLineArgument(simple, a);
  EXPECT_EQ(std::u16string(simple.Str()), u"prog -s2 -d/x");
}

// 255 appears only when a stop was requested and no code was recorded; a recorded 3 or 1 stays
// although the user stopped.
TEST(CommandLineTest, FinishExitCodeRecordsTheUserBreakOnlyWithoutOtherCodes) {
  struct Case {
    int32_t recorded;  // 0: nothing
    bool stopped;
    int32_t exitCode;
  };
  const Case cases[] = {{0, true, 255}, {0, false, 0}, {3, true, 3}, {1, true, 1}, {9, false, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    ResetErrors();
    // For 0 the call is left out, so the record stays as the reset left it.
    if (c.recorded) RecordExitCode(c.recorded);
    FrontEndFlags flags;
    flags.stopRequested = c.stopped;
    FrontEndState state(flags);
    state.typedPassword[0] = u'p';
    // The last place is filled as well, to show that the whole buffer is wiped and not just the
    // text up to its first zero.
    state.typedPassword[kPasswordCap - 1] = u'q';
    EXPECT_EQ(FinishExitCode(state), c.exitCode);
    // Holds for the rows that began with false too, so the call sets the flag itself, and through
    // the state it reaches the caller's flags.
    EXPECT_TRUE(flags.stopRequested);  // nothing more is shown
    EXPECT_EQ(state.typedPassword[0], 0);
    EXPECT_EQ(state.typedPassword[kPasswordCap - 1], 0);
  }
  // Keeps the last row's 9 from reaching later tests in the same process.
  ResetErrors();
}

}  // namespace
}  // namespace kiv
