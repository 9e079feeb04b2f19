// Address services: text functions on NUL-terminated buffers of at most
// 1024 bytes (RFC 822 comments and quotes, blank handling, form tests,
// ASCII case-insensitive comparisons).  Writers take a destination at
// least as large as the source.
#pragma once

#include "ostext.h"
#include "tavorn_types.h"

// Copies src to dst without its comments (parentheses included; nesting
// counted, a parenthesis after a backslash is text), then ASstrtrim.  The
// three comment functions return 0, or 1 for a null argument.
int ASKill822Comment(const char* src, char* dst);
// Copies src to dst with every comment character (parentheses included)
// made a blank; the length stays.
int ASMask822Comment(const char* src, char* dst);
// The opposite: comments kept, every other character made a blank.
int ASMaskNon822Comment(const char* src, char* dst);
// Copies src to dst, dropping the quotes of each quoted string outside
// comments that holds '/' or '+' and no blank; a text of over 1023
// characters, or one without a quote and a '/' or '+' outside comments, is
// copied unchanged.  0, or 1 for a null argument.
int ASUnquoteAddress(const char* src, char* dst);
// Copies src to dst with each blank outside closed quoted strings made c; a
// text of over 1023 characters is copied unchanged.  src is to be free of
// comments (with a quote in src, comment characters are replaced as well).
// 0, or 1 for a null argument.
int ASReplaceSpaceExceptQuoted(const char* src, char c, char* dst);

// Copies src to dst with leading white space dropped, each run of white space
// made one blank, and white space before an "@" removed together with any
// right after it.  0, or 1 for a null argument.
int ASFixupSMTP(const char* src, char* dst);
// In place: cuts trailing blanks and control characters and leading blanks,
// and makes each run of blanks one; the new length (0 for null).
int ASstrtrim(char* text);
// Replaces every `from` by `to` in place; the number replaced (0 for null).
int ASReplaceCharWithChar(char* text, char from, char to);
// 1 when a dot (or run of dots) stands between two characters that are not
// blanks, as in a dotted Internet domain; else 0.
int ASIsAnyInternet(const char* text);
// 1 when text has a '<' with a '>' somewhere after it, else 0.
int ASIs822Address(const char* text);
// 1 when every character is printable ASCII (32..126), also for null; else 0.
int ASIsLegalSMTP(const char* text);
// 1 for a dotted IPv4 address (four parts of 1 to 3 digits, each at most
// 255; leading white space allowed, nothing after), else 0.
int ASisIPAddress(const char* text);
// 1 when the first `limit` characters (all for limit <= 0) are at least 4
// long, start "CN=" (any case) and no component after a '/' starts "ADMD=",
// "PRMD=", "A=" or "P="; else 0.
int ASIsTavornCanonicalName(const char* text, int limit);

// ASCII letters to upper / lower case in place; nothing for null.
void AStoupper(char* text);
void AStolower(char* text);
// OSCompareNoCase: -1, 0 or 1 with ASCII case ignored.
int ASstricmp(const char* a, const char* b);
// The same over the first n bytes at most (0 for n <= 0).
int ASstrnicmp(const char* a, const char* b, int n);
// 1 when the first n bytes are equal with ASCII case ignored (a NUL does
// not stop it), else 0.
int AScompbytes(const char* a, const char* b, int n);
// The first place of pattern in text, ASCII case ignored; text itself for an
// empty pattern; null when none or for a null argument.
const char* ASstrstri(const char* text, const char* pattern);
// As strchr (c may be the terminator); null for a null text.
const char* ASstrchr(const char* text, int c);
// Appends src to text, cut so that text holds at most n bytes with its
// terminator; nothing for a null argument or n <= 0.  Returns text.
char* ASstrncat(char* text, const char* src, int n);

// Appends src to dst (size bytes in all); refuses (false, dst unchanged)
// what would not fit.  A bounded copy is OSCopyText (ostext.h).
bool ASAppendBounded(char* dst, const char* src, size_t size);
