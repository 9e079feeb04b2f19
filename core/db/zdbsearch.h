// Selection formulas and searches.
//
// The formula language: item names (letters, digits, '_' and '$'), numbers,
// "quoted text", the comparisons = != < > <= >=, & (and), | (or), ! (not),
// parentheses, @IsAvailable(item), @IsUnavailable(item), @All and an
// optional leading SELECT.  An absent item compares as "" (so it
// equals neither 0 nor any text but ""); text compares case-insensitively.
// A compiled formula is a memory block of the os layer; free it with
// OSMemFree.  A formula never becomes SQL text: values are bound.
#pragma once

#include "zdbtypes.h"

// Compiles `text` (`textLen` bytes, 0xFFFF: NUL-terminated).  `name` is
// accepted and ignored.  On a syntax error: ERR_ZDB_FORMULA and, when given,
// the byte offset of the error in *retErrorOffset.
STATUS ZDBFormulaCompile(const char* name, WORD nameLen, const char* text, WORD textLen,
                         HANDLE* retFormula, WORD* retFormulaLen, WORD* retErrorOffset);

// The 56-byte record a search hands to its callback for each note.
struct SEARCH_MATCH {
  TIMEDATE File;         //  0: universal id, file part
  TIMEDATE Note;         //  8: universal id, note part
  NOTEID NoteID;         // 16
  DWORD Sequence;        // 20
  TIMEDATE SequenceTime; // 24
  TIMEDATE Modified;     // 32
  WORD NoteClass;        // 40
  BYTE Reserved1[8];     // 42
  BYTE SERetFlags;       // 50: SE_FMATCH when the formula selected the note
  BYTE Privileges;       // 51
  DWORD Reserved2;       // 52
};
static_assert(sizeof(SEARCH_MATCH) == 56);
inline constexpr BYTE SE_FMATCH = 0x01;

// Search flags (accepted; every search returns the summary of each match).
inline constexpr WORD SEARCH_SUMMARY = 0x0002;

using ZDBSEARCHPROC = STATUS (*)(void* param, const SEARCH_MATCH* match);

// Calls `proc` for every note of `noteClassMask` that `formula` selects
// (formula NULLHANDLE: every note), modified after `since` (null: all),
// least recently modified first.  A non-zero status from the callback ends
// the search and is returned.  `viewTitle` must be null.  `retUntil` (may
// be null) receives the database's data modified time at the search.
STATUS ZDBSearch(HANDLE db, HANDLE formula, const char* viewTitle, WORD searchFlags,
                 WORD noteClassMask, const TIMEDATE* since, ZDBSEARCHPROC proc, void* param,
                 TIMEDATE* retUntil);

// Evaluates a compiled formula against an open note (TRUE when selected).
STATUS ZDBFormulaEvaluate(HANDLE formula, HANDLE note, BOOL* retSelected);
