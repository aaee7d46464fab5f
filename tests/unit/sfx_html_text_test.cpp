#include "sfx/logic/html_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv {
namespace {

const std::u16string kStyle = u"<style>body{font-family:\"Arial\";font-size:12;}</style>";
const std::u16string kHead =
    u"<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";

std::string Show(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, char(c));
  return out;
}

TEST(HtmlTextTest, IsHtmlTextNeedsAClosingTagOfAtMostNineteenCharacters) {
  const std::pair<std::u16string, bool> cases[] = {
      {u"a</b>", true},
      {u"</>", true},
      {u"<b>bold", false},
      {u"< /b>", false},
      {u"</" + std::u16string(17, u'x') + u">", true},   // '>' at offset 19
      {u"</" + std::u16string(18, u'x') + u">", false},  // offset 20
      {u"</x", false},
      {u"", false},
  };
  for (const auto& [text, html] : cases) EXPECT_EQ(IsHtmlText(text.c_str()), html) << Show(text);
}

TEST(HtmlTextTest, PlainTextToHtmlKeepsLineBreaksAndBlankRuns) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"a\r\nb", u"a\r\nb"},                  // a single line break stays
      {u"a\r\n\r\nb", u"a<br>b"},
      {u"a\r\n\r\n\r\nb", u"a<br><br>b"},
      {u"a    b", u"a &nbsp;&nbsp;&nbsp;b"},
      {u"  x\r\n", u" &nbsp;x\r\n"},
  };
  for (const auto& [text, html] : cases) {
    EXPECT_EQ(std::u16string(PlainTextToHtml(text.c_str()).Str()), kStyle + html) << Show(text);
  }
}

TEST(HtmlTextTest, HtmlToPlainText) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      // List items run together, <br> breaks lines, entities vanish.
      {u" <ul><li>One &nbsp;two</li><br><br> <li>Three</lI></ul>", u" One two\r\n\r\n Three"},
      {u"<style>p{a:b}</STYLE>Body</P>End", u"Body\r\n\r\nEnd"},
      {u"A<BR>B</b>", u"A\r\nB"},
      {u"\r\nx\r\n\r\ny  z</b>", u"x y z"},  // line ends of HTML become single blanks
      {u"&amp;&lt;x</b>", u"x"},
      {u"a&b c</b>", u"a&b c"},              // no semicolon within reach: kept
      // Examinations after a semicolon count from just past it.
      {u"&a;bcdefgh;X</b>", u"X"},
      {u"&a;b</b>", u"b"},
      // Not HTML: line ends stay, blanks and tags still collapse and go.
      {u"a\r\nb  c <i>d", u"a\r\nb c d"},
      {u"unclosed <tag", u"unclosed "},
  };
  for (const auto& [text, plain] : cases) {
    EXPECT_EQ(std::u16string(HtmlToPlainText(text.c_str()).Str()), plain) << Show(text);
  }
}

TEST(HtmlTextTest, AssembleHtmlPage) {
  EXPECT_EQ(std::u16string(AssembleHtmlPage(u"<b>x</b>").Str()), kHead + u"<b>x</b></html>");
  // A text that is already a page is not wrapped in a second html element.
  EXPECT_EQ(std::u16string(AssembleHtmlPage(u" \t<HTML><body>x</body></HTML>").Str()),
            kHead + u"<body>x</body></HTML>");
  // Plain text gets the style element in front of the page.
  EXPECT_EQ(std::u16string(AssembleHtmlPage(u"a  b\r\n\r\nc").Str()), kStyle + kHead + u"a &nbsp;b<br>c</html>");
}

TEST(HtmlTextTest, FallbackTextOfPlainAndHtmlTexts) {
  EXPECT_EQ(std::u16string(HtmlFallbackText(u"Line1\r\n\r\nLine2  x").Str()), u"Line1\r\nLine2 x");
  EXPECT_EQ(std::u16string(HtmlFallbackText(u"<b>Read</b> me<br>now").Str()), u"Read me\r\nnow");
}

TEST(HtmlTextTest, TheViewLeavesItsPageOnlyForTheBlankPageItStartsFrom) {
  const std::pair<const char16_t*, NavigationAnswer> cases[] = {
      {u"about:blank", NavigationAnswer::kAllow},
      {u"ABOUT:BLANK", NavigationAnswer::kAllow},
      {u"about:blank#top", NavigationAnswer::kCancel},
      {u"http://example.org/", NavigationAnswer::kOpenOutside},
      {u"HTTPS://example.org/a?b", NavigationAnswer::kOpenOutside},
      {u"mailto:someone@example.org", NavigationAnswer::kOpenOutside},
      {u"file:///C:/Windows/System32/calc.exe", NavigationAnswer::kCancel},
      {u"javascript:alert(1)", NavigationAnswer::kCancel},
      {u"\\\\server\\share\\x.exe", NavigationAnswer::kCancel},
      {u"res://ieframe.dll/navcancl.htm", NavigationAnswer::kCancel},
      {u"http:", NavigationAnswer::kCancel},
      {u"", NavigationAnswer::kCancel},
  };
  for (const auto& [url, answer] : cases) {
    EXPECT_EQ(AnswerNavigation(url), answer) << std::string(url, url + std::char_traits<char16_t>::length(url));
  }
  EXPECT_EQ(AnswerNavigation(nullptr), NavigationAnswer::kCancel);
}

}  // namespace
}  // namespace kiv
