#pragma once
// The RTF reader of the layout texts: the subset the layout editors write and word processors
// commonly produce, read into a TRichDocument (rich_document.h).
//
// Read: groups; \par (also \sect, \page, \row and a backslash before a line end) ends a paragraph,
// \line breaks a line, \tab, \cell and the named punctuation words give their characters; \pard,
// \ql \qc \qr \qj (the alignment in force when the paragraph ends); \plain, \f (through the font
// table, \deff giving the default), \fs, \b \i \ul with their ends (\b0, \ulnone ...); \'xx as a
// 1252 byte; \uN as its 1252 character when it has one, else its fall-back (the \ucN characters
// after it) in its place. The \ansicpg and \fcharset of a text are not followed: every byte is 1252.
// Skipped without harm: pictures and other destinations (\* groups, colour table, style sheet,
// information, headers, footers ...), \bin data, table and field words (a field's result text is
// kept), unknown control words and symbols, control characters.
//
// Damage: a text is read as far as it goes and never throws or loops. Missing closing braces end the
// text where it ends; text after the closing brace of the outer group is ignored; a control word of
// more than 32 letters is ignored whole; a number argument saturates at its 32-bit limit; groups
// nested deeper than KRtfMaxDepth are skipped with their content; a truncated escape is dropped.
// `problem` (when given) receives a short description of the first damage found, "" for none.
//
// Thread-safety: pure functions.

#include <string>
#include <string_view>

#include "platform/report/rtf/rich_document.h"

namespace tvreport {

constexpr int KRtfMaxDepth = 128;
constexpr size_t KRtfMaxWordLength = 32;

// True when the text, after leading blanks and line breaks, opens with "{\rtf".
bool IsRtfText(std::string_view text);

// REQUIRES: IsRtfText(text), else the text is read as RTF anyway (its words applied, its braces
// ignored where unbalanced).
TRichDocument ReadRtf(std::string_view text, std::string* problem = nullptr);

// A stored layout text as a document: RTF when IsRtfText, else plain paragraphs (PlainTextDocument).
TRichDocument ReadStoredRichText(std::string_view text, std::string* problem = nullptr);

}  // namespace tvreport
