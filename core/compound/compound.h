// Compound text: building a rich-text value from paragraph styles and text,
// from the rich-text items of notes and from whole notes rendered through
// their forms (formlayout.h).  A compound text is either bound
// to an item of an open note (closing it appends the item) or stand-alone
// (closing it gives the rich text in a memory block or, when large, in a
// file).  The result is a stream of canonical records (rtrecords.h) behind
// the type word TYPE_COMPOSITE.
//
// Paragraph definitions are numbered per compound text from 1.  Rich-text
// items number their own definitions, so assimilating items renumbers the
// definitions, the paragraph references and the style names of each item
// to fresh ids.
#pragma once

#include "rtrecords.h"
#include "zdbtypes.h"

// A paragraph style.
struct COMPOUNDSTYLE {
  WORD Justification;        // 0 left, 1 right, 2 full, 3 centred, 4 no wrapping
  WORD LineSpacing;          // blank lines after every line
  WORD SpacingBefore;        // blank lines before a paragraph
  WORD SpacingAfter;         // blank lines after a paragraph
  WORD LeftMargin;           // twips
  WORD RightMargin;          // twips (0: the page's)
  WORD FirstLineLeftMargin;  // twips
  WORD Tabs;                 // tab stops in Tab
  SWORD Tab[RT_MAX_TABS];    // twips
  BYTE Flags;                // paragraph flags (RT_PAB_HIDDEN ...)
};

inline constexpr WORD COMPOUND_DEFAULT_MARGIN = 1440;  // one inch, in twips
// A stand-alone compound text larger than this closes into a file.
inline constexpr DWORD COMPOUND_MEMORY_MAX = 1u << 20;
// Text bytes of one text record at most (its length word must hold them).
inline constexpr DWORD COMPOUND_TEXT_RECORD_MAX = 60000;
// Style names are cut to this many bytes.
inline constexpr WORD COMPOUND_STYLE_NAME_MAX = RT_STYLE_NAME_SIZE - 1;

// Starts a compound text bound to the item `itemName` of the open note
// `note`, or stand-alone when `note` is NULLHANDLE (then `itemName` is
// ignored).
STATUS CompoundTextCreate(HANDLE note, const char* itemName, HANDLE* rethCompound);

// Appends the records of every rich-text item named `itemName` of `note`,
// in item order, renumbering their paragraph definitions.  A note without
// such an item adds nothing.  `flags` is accepted.  ERR_ZDB_CORRUPT when an
// item is not a whole record stream.
STATUS CompoundTextAssimilateItem(HANDLE hCompound, HANDLE note, const char* itemName, DWORD flags);

// Appends the records of the rich-text value `value` (`valueLen` bytes,
// the type word TYPE_COMPOSITE first), renumbering its paragraph
// definitions as CompoundTextAssimilateItem does.  `flags` is accepted.
// ERR_ZDB_BAD_ARG for a value of another type, ERR_ZDB_CORRUPT when it is
// not a whole record stream (nothing is added then).
STATUS CompoundTextAssimilateBuffer(HANDLE hCompound, const void* value, DWORD valueLen, DWORD flags);

// Appends the note as a reader sees it through its form's layout
// (formlayout.h documents the layout and how each field is shown): the
// layout the note carries itself in "$Body", else that of the form note
// `form` (NULLHANDLE: none).  Without a layout only the note's "Body" is
// taken, as CompoundTextAssimilateItem does.  Field paragraphs use the
// default style.  `flags` is accepted.  On failure the compound text is
// left as it was: ERR_ZDB_CORRUPT for a damaged layout or rich-text item,
// the store's status for an item that cannot be read.
STATUS CompoundTextAddRenderedNote(HANDLE hCompound, HANDLE note, HANDLE form, DWORD flags);

// Fills `style` with the default style: left aligned, no spacing, margins
// of one inch, no tabs.
void CompoundTextInitStyle(COMPOUNDSTYLE* style);

// Adds a paragraph definition for `style` (and, when `styleName` is not
// empty, a style name for it) and gives its id, which AddText takes.
STATUS CompoundTextDefineStyle(HANDLE hCompound, const char* styleName, const COMPOUNDSTYLE* style,
                               DWORD* retStyleId);

// Adds `text` (`textLen` bytes, server character set) in the style
// `styleId` (0: the default style) and the font `font`.  Every `lineDelim`
// in the text ends a paragraph (null or empty: the text is one paragraph);
// each paragraph starts with a paragraph record and a reference to the
// style.  A delimiter at the very end opens no empty paragraph.  `flags`
// and `reserved` are accepted.  ERR_ZDB_BAD_ARG for an unknown style.
STATUS CompoundTextAddText(HANDLE hCompound, DWORD styleId, FONTID font, const char* text, DWORD textLen,
                           const char* lineDelim, DWORD flags, void* reserved);

// Ends the compound text and frees its handle (also on failure).  Bound to
// an item: appends the item to the note (all out arguments may be null).
// Stand-alone: *rethBuffer and *retSize give a new memory block with the
// value (type word included); a value above COMPOUND_MEMORY_MAX goes into a
// new file (mode 0600) in the data directory instead, whose path is
// written to `fileName` (`fileNameSize` bytes) with *rethBuffer
// NULLHANDLE.  The caller frees the block or removes the file.
STATUS CompoundTextClose(HANDLE hCompound, HANDLE* rethBuffer, DWORD* retSize, char* fileName,
                         WORD fileNameSize);

// Ends the compound text without a result.
STATUS CompoundTextDiscard(HANDLE hCompound);
