/*
 * Converts dialog texts between plain text and HTML, builds the page for a renderer and answers
 * its navigation requests. IsHtmlText chooses the path in the conversions: it looks for a closing
 * tag, so a text whose only tag is "<br>" counts as plain. HtmlFallbackText chains both
 * conversions for plain input, which then follows the same line-break and blank rules as HTML.
 */
#include "sfx/logic/html_text.h"

#include "support/text.h"

namespace kiv {
namespace {

wchar LowerAscii(wchar c) { return c >= 'A' && c <= 'Z' ? wchar(c - 'A' + 'a') : c; }

// `text` starts with the ASCII `prefix`, compared without regard to case.
bool StartsWithNoCase(const wchar* text, const char* prefix) {
  // Only `text` is lowered, so `prefix` must be given in lower case; the zero test stops at the
  // end of a shorter text.
  for (; *prefix != 0; ++text, ++prefix)
    if (*text == 0 || LowerAscii(*text) != wchar(*prefix)) return false;
  return true;
}

void AppendAscii(WideText& out, const char* text) {
  for (; *text != 0; ++text) out.Append(wchar(*text));
}

bool EndsInBlank(const WideText& out) { return out.Length() > 0 && out.Str()[out.Length() - 1] == ' '; }

}  // namespace

bool IsHtmlText(const wchar* text) {
  for (const wchar* p = text; *p != 0; ++p) {
    if (p[0] != '<' || p[1] != '/') continue;
    for (int k = 2; k <= 19 && p[k] != 0; ++k)
      if (p[k] == '>') return true;
  }
  return false;
}

WideText PlainTextToHtml(const wchar* text) {
  WideText out;
  AppendAscii(out, "<style>body{font-family:\"Arial\";font-size:12;}</style>");
  const wchar* p = text;
  while (*p != 0) {
    if (p[0] == '\r' && p[1] == '\n' && p[2] == '\r' && p[3] == '\n') {
      // k line breaks in a row give k - 1 "<br>": the first pair is dropped.
      p += 2;
      while (p[0] == '\r' && p[1] == '\n') {
        AppendAscii(out, "<br>");
        p += 2;
      }
      continue;
    }
    // The first blank of a run stays an ordinary one and each later one becomes an entity: three
    // blanks give one blank and two "&nbsp;".
    if (*p == ' ' && p != text && p[-1] == ' ') {
      AppendAscii(out, "&nbsp;");
    } else {
      out.Append(*p);
    }
    ++p;
  }
  return out;
}

WideText HtmlToPlainText(const wchar* text) {
  bool html = IsHtmlText(text);
  size_t length = WideLength(text);
  WideText out;
  out.Create();
  size_t i = 0;
  while (i < length) {
    wchar c = text[i];
    if (html && (c == '\r' || c == '\n')) {
      if (out.Length() > 0 && !EndsInBlank(out)) out.Append(u' ');
      ++i;
      continue;
    }
    if (html && c == '&') {
      // An entity: up to 20 characters are examined; each semicolon moves the
      // reading position past it, and what was passed over is dropped. Reads
      // stop at the end of the text.
      size_t position = i;
      bool semicolon = false;
      for (size_t k = 0; k < 20; ++k) {
        if (position + k >= length) break;
        wchar e = text[position + k];
        if (e == 0) break;
        if (e == ';') {
          position = position + k + 1;
          semicolon = true;
        }
      }
      // Without a semicolon the "&" falls through and is copied like other characters.
      if (semicolon) {
        i = position;
        continue;
      }
    }
    // Tags are handled whatever `html` says; one that is never closed takes the rest of the text
    // with it.
    if (c == '<') {
      if (StartsWithNoCase(text + i, "</p>")) {
        AppendAscii(out, "\r\n\r\n");
        i += 4;
      } else if (StartsWithNoCase(text + i, "<br>")) {
        AppendAscii(out, "\r\n");
        i += 4;
      } else if (StartsWithNoCase(text + i, "<style>")) {
        size_t j = i;
        while (j < length && !StartsWithNoCase(text + j, "</style>")) ++j;
        i = j < length ? j + 8 : length;
      } else {
        size_t j = i;
        while (j < length && text[j] != '>') ++j;
        i = j < length ? j + 1 : length;
      }
      continue;
    }
    if (c == ' ' && EndsInBlank(out)) {
      ++i;
      continue;
    }
    out.Append(c);
    ++i;
  }
  return out;
}

WideText AssembleHtmlPage(const wchar* text) {
  WideText page;
  AppendAscii(page, "<html>");
  AppendAscii(page, "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=");
  AppendAscii(page, "utf-8\"></head>");
  const wchar* start = text;
  while (IsBlank(*start)) ++start;
  if (StartsWithNoCase(start, "<html>")) {
    page.Append(start + 6);
  } else {
    page.Append(text);
    AppendAscii(page, "</html>");
  }
  // The test is on `text`, since the page already holds "</head>" and would count as HTML.
  // PlainTextToHtml does not escape "<", so the added tags pass through intact, behind the style
  // element.
  if (!IsHtmlText(text)) return PlainTextToHtml(page.Str());
  return page;
}

WideText HtmlFallbackText(const wchar* text) {
  if (IsHtmlText(text)) return HtmlToPlainText(text);
  // The style element's closing tag makes the result count as HTML, so its entities are dropped.
  // "a\r\n\r\nb" becomes "a<br>b" behind the style, and then "a\r\nb".
  WideText html = PlainTextToHtml(text);
  return HtmlToPlainText(html.Str());
}

NavigationAnswer AnswerNavigation(const wchar* url) {
  if (url == nullptr) return NavigationAnswer::kCancel;
  size_t length = 0;
  while (url[length] != 0) ++length;
  // With the length fixed at 11 the prefix test is an exact match, so "about:blank#x" is
  // cancelled.
  if (length == 11 && StartsWithNoCase(url, "about:blank")) return NavigationAnswer::kAllow;
  for (const char* scheme : {"http://", "https://", "mailto:"}) {
    if (StartsWithNoCase(url, scheme)) return NavigationAnswer::kOpenOutside;
  }
  return NavigationAnswer::kCancel;
}

}  // namespace kiv
