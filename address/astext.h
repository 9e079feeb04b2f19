// Address services: text functions on NUL-terminated buffers of at most
// 1024 bytes (RFC 822 comments and quotes, blank handling, form tests,
// ASCII case-insensitive comparisons).  Writers take a destination at
// least as large as the source.
#pragma once

#include "ostext.h"
#include "tavorn_types.h"

int ASKill822Comment(const char* src, char* dst);
int ASMask822Comment(const char* src, char* dst);
int ASMaskNon822Comment(const char* src, char* dst);
int ASUnquoteAddress(const char* src, char* dst);
int ASReplaceSpaceExceptQuoted(const char* src, char c, char* dst);

int ASFixupSMTP(const char* src, char* dst);
int ASstrtrim(char* text);
int ASReplaceCharWithChar(char* text, char from, char to);
int ASIsAnyInternet(const char* text);
int ASIs822Address(const char* text);
int ASIsLegalSMTP(const char* text);
int ASisIPAddress(const char* text);
int ASIsTavornCanonicalName(const char* text, int limit);

void AStoupper(char* text);
void AStolower(char* text);
int ASstricmp(const char* a, const char* b);
int ASstrnicmp(const char* a, const char* b, int n);
int AScompbytes(const char* a, const char* b, int n);
const char* ASstrstri(const char* text, const char* pattern);
const char* ASstrchr(const char* text, int c);
char* ASstrncat(char* text, const char* src, int n);

// Appends src to dst (size bytes in all); refuses (false, dst unchanged)
// what would not fit.  A bounded copy is OSCopyText (ostext.h).
bool ASAppendBounded(char* dst, const char* src, size_t size);
