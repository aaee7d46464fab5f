/*
 * Drives the message line functions against a recording text area and compares what was appended
 * with what was counted. Each test builds its own flags, state and area, so counter and in-use
 * mark start fresh, while the volume notice also reads the shared catalogue.
 */
#include "sfx/logic/message_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sfx/logic/message_catalog.h"

namespace kiv {
namespace {

class FakeArea : public MessageArea {
 public:
  int begins = 0;
  std::vector<std::pair<std::u16string, bool>> lines;
  void BeginMessageList() override { ++begins; }
  void AppendLine(const wchar* text, bool isError) override { lines.push_back({text, isError}); }
};

TEST(MessageOutputTest, CountingAndTheFirstMessage) {
  FrontEndFlags flags;
  FrontEndState state(flags);
  FakeArea area;
  AddMessage(state, area, false, u"Extracting files");  // the Install action's first line
  ReportMessageLine(state, area, u"CRC failed");
  ReportMessageLine(state, area, u"");                  // an id without text: nothing
  ReportMessageLine(state, area, nullptr);              // counts only
  EXPECT_EQ(area.begins, 1);  // the text area turns into the list once
  EXPECT_TRUE(state.messageAreaInUse);
  EXPECT_EQ(area.lines, (std::vector<std::pair<std::u16string, bool>>{{u"Extracting files", false},
                                                                      {u"CRC failed", true}}));
  // "CRC failed" gives one and the null text the other; the plain line and the empty text add
  // nothing.
  EXPECT_EQ(state.messageCount, 2);
}

TEST(MessageOutputTest, VolumeNoticeNamesTheVolumeWithoutCounting) {
  FrontEndFlags flags;
  FrontEndState state(flags);
  FakeArea area;
  ShowVolumeNoticeLine(state, area, "dir\\sub/a.part2.kiv", nullptr);
  // The wide name wins when it is given, and either name is cut to what follows its last slash or
  // backslash.
  ShowVolumeNoticeLine(state, area, "ignored", u"C:\\x\\b.part3.kiv");
  EXPECT_EQ(area.lines, (std::vector<std::pair<std::u16string, bool>>{{u"正在从 a.part2.kiv 中解压", false},
                                                                      {u"正在从 b.part3.kiv 中解压", false}}));
  EXPECT_EQ(state.messageCount, 0);

  // A catalogue that empties string 121 silences the notice.
  std::u16string block = u"\r\n623a7a18=\"\"\r\n";
  Catalog().LoadBlockText(block.c_str(), block.size());
  ShowVolumeNoticeLine(state, area, "c.part4.kiv", nullptr);
  // The catalogue outlives this test, so the loaded block has to go or later tests would get the
  // emptied string.
  Catalog().Clear();
  EXPECT_EQ(area.lines.size(), 2u);
}

}  // namespace
}  // namespace kiv
