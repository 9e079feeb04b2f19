// Case-insensitive string helpers of the protocol driver, also used by the
// inbound conversion's date parser.  Every comparison maps bytes through
// chrcnv: ASCII letters to upper case, the high bit dropped.
#pragma once

// The 256-entry conversion table.
extern const unsigned char chrcnv[256];

// Ordering: -1, 0 or 1; an absent string sorts before a present one, a
// string sorts before its own continuation.
int lexequ(const char* a, const char* b);

// Copies src to dst without leading and trailing white space and with each
// inner run of white space made one blank.  dst may be src.  Returns the
// pointer to dst's terminating NUL.
char* compress(const char* src, char* dst);

// 1 when p is a prefix of s (after conversion), else 0; "" is a prefix of
// everything.
int prefix(const char* p, const char* s);

// One entry of a cmd_srch table; the table ends with an entry whose name is
// null and whose value is the "not found" value.
struct cmd_tab_t {
  const char* name;
  int value;
};

// The value of word's entry in table, or the terminator's value.
int cmd_srch(const char* word, const cmd_tab_t* table);
