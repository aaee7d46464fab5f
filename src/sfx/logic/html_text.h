// HTML texts of the start and licence dialogs: the test for HTML, the
// conversions between plain text and HTML, and the page handed to an HTML
// renderer.
#pragma once
#include "sfx/logic/wide_text.h"
#include "support/common.h"

namespace kiv {

// True when a "<" is followed by "/" and, at offsets 2 to 19 from the "<",
// by a ">".
bool IsHtmlText(const wchar* text);

// Line breaks and blank runs as HTML, behind an Arial 12 style element.
WideText PlainTextToHtml(const wchar* text);

// A plain rendering: tags dropped, "<br>" and "</p>" as line breaks, entities
// dropped; for HTML input line ends become blanks.
WideText HtmlToPlainText(const wchar* text);

// The complete page for the renderer: the html element and the UTF-8
// content-type head around the text, converted with PlainTextToHtml when the
// text is not HTML.
WideText AssembleHtmlPage(const wchar* text);

// What a text area shows when no renderer could take the page.
WideText HtmlFallbackText(const wchar* text);

// What the HTML view does when its page is about to be left for `url`. The
// page is shown, never followed: only the blank page the view starts from
// may load; web and mail links go to the user's own programs instead.
enum class NavigationAnswer { kAllow, kCancel, kOpenOutside };
NavigationAnswer AnswerNavigation(const wchar* url);

}  // namespace kiv
