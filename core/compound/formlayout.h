// The layout of a form: which items of a note a reader sees, in which
// order and under which label.  This header is the one place the layout
// is written down; the forms database, the notes that carry their own
// form and the rendering of notes (CompoundTextAddRenderedNote) all
// follow it.
//
// A form keeps its layout in its text-list item "$Body" (FORM_LAYOUT_ITEM),
// one entry per field, in the order the fields are shown.  Each entry is
//
//     ITEM|FLAGS|LABEL
//
//   ITEM   the name of the note's item the field shows (not empty, no '|')
//   FLAGS  empty, or "H" when the field belongs to the mail header (the
//          fields a mail program shows above the body: sender, recipients,
//          date, subject)
//   LABEL  the words shown before the value (may be empty; the rest of the
//          entry, '|' included)
//
// for example "Subject|H|Subject:" or "Body||".  A note that carries its
// own form carries the same item "$Body" in the same form.  A "$Body" that
// is not a text (or text list) is no layout.  An entry of another shape is
// a damaged layout (ERR_ZDB_CORRUPT).
//
// Rendering walks the fields in order: a mail-header field is left out
// while the note's "$HideMailHeader" is "yes"; so is a field whose item is
// absent or empty.  A rich-text item is taken whole (every item of that
// name, as CompoundTextAssimilateItem does); any other item becomes one
// paragraph: the label, a blank and the value (the entries of a list
// joined by ", " with empty entries left out, numbers in decimal, times as
// local "YYYY-MM-DD HH:MM:SS", a time range as "FROM - TO").  An item of
// a type without a text form (file objects, user data) is left out.
#pragma once

#include "zdbtypes.h"

inline constexpr char FORM_LAYOUT_ITEM[] = "$Body";
inline constexpr char FORM_HIDE_MAIL_HEADER_ITEM[] = "$HideMailHeader";
// The value of "$HideMailHeader" that hides the mail-header fields
// (compared without regard to case).
inline constexpr char FORM_HIDE_MAIL_HEADER_YES[] = "yes";
// Separator of the parts of a layout entry, and the mail-header flag.
inline constexpr char FORM_FIELD_SEPARATOR = '|';
inline constexpr char FORM_FIELD_FLAG_MAIL_HEADER = 'H';
// Sizes of the parts of a field, terminator included; a longer item name
// or label is a damaged layout.
inline constexpr WORD FORM_FIELD_ITEM_SIZE = 128;
inline constexpr WORD FORM_FIELD_LABEL_SIZE = 256;

// One field of a layout.
struct FORMFIELD {
  char Item[FORM_FIELD_ITEM_SIZE];
  char Label[FORM_FIELD_LABEL_SIZE];
  BOOL MailHeader;
};

// The number of fields of the layout that `note` (a form, or a note that
// carries its own form) holds in "$Body"; 0 when it holds no layout.
WORD FormLayoutFieldCount(HANDLE note);

// Field `index` (from 0) of the layout of `note`.  ERR_ZDB_ITEM_NOT_FOUND
// past the last field or without a layout; ERR_ZDB_CORRUPT when the entry
// is not of the shape above.
STATUS FormLayoutGetField(HANDLE note, WORD index, FORMFIELD* retField);

// Appends a field to the layout of `note` (the "$Body" list is created
// with the first).  ERR_ZDB_BAD_ARG for an empty item name, an item name
// holding '|' or parts longer than the sizes above.
STATUS FormLayoutAppendField(HANDLE note, const char* item, BOOL mailHeader, const char* label);
