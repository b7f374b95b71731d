#pragma once
// The RTF writer of the layout texts: a TRichDocument (rich_document.h) as the RTF the layout pages
// store, which rtf_reader.h reads back to the same document.
//
// Form: {\rtf1\ansi\ansicpg1252, a font table of the families used (in order of first use), then
// per paragraph \pard, its alignment word unless left, its runs each in a group of their own
// (\f \fs \b \i \ul as set) and \par. Bytes above 0x7E are written as \'xx, the RTF specials are
// escaped, '\n' is \line and '\t' is \tab. The text has no leading or trailing blanks or line breaks.
// A document without any character (PlainText empty) is written as the empty text, not as an
// empty RTF document.
//
// Thread-safety: pure function.

#include <string>

#include "platform/report/rtf/rich_document.h"

namespace tvreport {

std::string WriteRtf(const TRichDocument& document);

}  // namespace tvreport
