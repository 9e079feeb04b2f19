// The renderer of rich-text bodies into body-part lists, shared by its
// files: the rendering context (one per call), the paragraph and line
// state (the body's and each table cell's), table cells and their record
// stores, the state-bit names, and the functions that cross the files:
//   cvsrender*.cpp  entry point, record loop, markers, hotspots, images,
//                   text parts and style text;
//   cvslayout.cpp   text records laid out into lines;
//   cvstable*.cpp   tables;
//   cvskeyword.cpp  field boxes.
// All layout works on UCS-2 text and counts display columns.
#pragma once

#include <cstdint>
#include <cstring>

#include "charsets.h"
#include "cvscolor.h"
#include "cvsconfig.h"
#include "cvsdesc.h"
#include "cvsresult.h"
#include "cvstablestore.h"
#include "rtrecords.h"
#include "wpcvs.h"

// ---- Render flags -------------------------------------------------------

inline constexpr std::uint32_t kRenderToFiles = 0x001;      // text parts into work files
inline constexpr std::uint32_t kRenderUnsupported = 0x070;  // allowed, but 11
inline constexpr std::uint32_t kRenderInPlace = 0x080;      // attachments and images in document order
inline constexpr std::uint32_t kRenderBreakWords = 0x100;   // break words at the right margin
inline constexpr std::uint32_t kRenderAllowedFlags = 0x1F1;

// ---- Limits and fixed values --------------------------------------------

inline constexpr std::uint16_t kRenderAvgCharWidth = 142;    // twips of one text column
inline constexpr std::uint32_t kRenderLineBufferFactor = 6;  // line buffer: 6 x margins[3] + 1
inline constexpr std::uint16_t kRenderEnrichedLineWidth = 80;
inline constexpr std::uint32_t kRenderMIMECommandMax = 102;  // characters of one enriched command
inline constexpr std::uint32_t kRenderUCS2Charset = CSID_UCS2;
// The end-of-line text in UCS-2: the configuration keeps it in at most
// kEOLMaxBytes units with its terminator (18 bytes), so it always fits.
inline constexpr std::uint32_t kRenderEOLUnits = kEOLMaxBytes;

// Resource strings the context keeps, in the order of RenderContext::resText.
enum : std::uint32_t {
  kRenderResOpenName = 0,     // 1: before an image name
  kRenderResCloseName = 1,    // 2: after an image name
  kRenderResOpenSpecial = 2,  // 3: before a special text
  kRenderResCloseSpecial = 3, // 4: after a special text
  kRenderResObject = 4,       // 5: an object
  kRenderResOpenFile = 5,     // 6: before an attachment's display name
  kRenderResCloseFile = 6,    // 7: after an attachment's display name
  kRenderResMarkSelected = 7,       // 64
  kRenderResMarkUnselected = 8,     // 65
  kRenderResMarkContinue = 9,       // 66
  kRenderResMarkSelected2 = 10,     // 67
  kRenderResMarkUnselected2 = 11,   // 68
  kRenderResMarkContinue2 = 12,     // 69
  kRenderResCount = 13,
};
// The resource string ids of those slots.
inline constexpr std::uint32_t kRenderResIds[kRenderResCount] = {1, 2, 3, 4, 5, 6, 7, 64, 65, 66, 67, 68, 69};

// Margin indexes (configuration selector 11).
enum : std::uint32_t {
  kMarginLeftCols = 0,       // left indent in columns at margins[4]
  kMarginFirstCols = 1,      // first-line indent in columns at margins[5]
  kMarginWrapWidth = 2,      // line width of wrapped paragraphs
  kMarginNoWrapWidth = 3,    // line width of justification 4; sizes the line buffer
  kMarginLeftTwips = 4,      // default left margin
  kMarginFirstTwips = 5,     // default first-line margin
};
// Indexes of RenderState::margins (the state's copies, in this order).
enum : std::uint32_t {
  kCopyLeftCols = 0,    // margins[0]
  kCopyLeftTwips = 1,   // margins[4]
  kCopyFirstCols = 2,   // margins[1]
  kCopyFirstTwips = 3,  // margins[5]
  kCopyWrapWidth = 4,   // margins[2]
  kCopyNoWrapWidth = 5, // margins[3]
};

// Justification of a paragraph definition.
enum : std::uint16_t {
  kJustifyLeft = 0,
  kJustifyRight = 1,
  kJustifyFull = 2,
  kJustifyCenter = 3,
  kJustifyNoWrap = 4,
};

// Skip modes of the record loop.
enum : std::uint16_t {
  kSkipNone = 0,
  kSkipHotspot = 3,   // inside a hotspot whose contents are skipped
  kSkipNoImages = 4,  // between records 0xB7 and 0xB9
};
inline constexpr WORD RTSIG_NO_IMAGES_BEGIN = 0xB7;
inline constexpr WORD RTSIG_NO_IMAGES_END = 0xB9;
inline constexpr WORD RTSIG_OBJECT_A = 0x8C;
inline constexpr WORD RTSIG_OBJECT_B = 0x8D;
inline constexpr WORD RTSIG_OBJECT_C = 0xFF92;

// ---- State bits of the context (RenderContext::state) -------------------

enum : std::uint16_t {
  kRSInTable = 0x0001,
  kRSEnriched = 0x0002,            // selector 10 = 2 (off inside tables and boxes)
  kRSColorEscapes = 0x0004,        // not enriched, selector 9 = 1 or 2
  kRSColorRuns = 0x0008,           // colour escapes and selector 9 = 2
  kRSDelStrikeOut = 0x0010,        // selector 17 = 1
  kRSMarkerPending = 0x0020,       // a marker descriptor waits to be used
  kRSMarkerStyleSeen = 0x0040,     // a marker style name was the last style name
  kRSInMarkerParagraph = 0x0080,
  kRSPartStart = 0x0100,           // nothing written into the current part yet
  kRSAttachInPlace = 0x0200,       // flag 0x080
  kRSMarkerTextsInline = 0x0400,   // not flag 0x080
  kRSOutputFiles = 0x0800,         // flag 0x001 or a file input
  kRSBreakWords = 0x1000,          // flag 0x100
};

// ---- Paragraph and line state ------------------------------------------

// RenderState::flags.
enum : std::uint8_t {
  kPSNewParagraph = 0x01,
  kPSNoText = 0x02,             // no text rendered since the last paragraph record
  kPSLineEmpty = 0x04,          // nothing but indentation and escapes in the line
  kPSHidden = 0x08,             // hidden paragraph
  kPSInFieldBox = 0x10,
  kPSFontChangePending = 0x20,
  kPSNewLinePending = 0x40,
  kPSFirstLine = 0x80,          // the next line takes the first-line indent
};
// RenderState::specialFlags.
enum : std::uint8_t {
  kPSStyleTextMode = 0x01,
};
// RenderRecordPos::flags.
enum : std::uint16_t {
  kRecNew = 0x0001,
  kRecDone = 0x0002,
};
// Style-text phases.
enum : std::uint16_t {
  kStylePhaseNone = 0,
  kStylePhaseBefore = 1,
  kStylePhaseOwn = 2,
  kStylePhaseAfter = 3,
};
// RenderFieldBox::flags.
enum : std::uint8_t {
  kFBTopLinePending = 0x01,
  kFBBottomLinePending = 0x02,
  kFBSecondMarks = 0x04,
  kFBEnrichedSaved = 0x08,
};

// Where a record is being read: the record in host form (texts UCS-2),
// its end for bounds checks, and the text still to render.
struct RenderRecordPos {
  std::uint16_t flags;                // kRecNew, kRecDone
  std::uint16_t signature;
  const std::uint8_t* record;
  const char16_t* text;               // next character to render
  const char16_t* textEnd;            // end of the record's text
  const std::uint8_t* recordEnd;      // one past the record's last byte
};

// The field-box fields of a state (one box at a time).
struct RenderFieldBox {
  std::uint8_t flags;                 // kFB*
  std::uint16_t choices;              // n
  std::uint16_t nextChoice;
  std::uint16_t boxRight;             // column
  std::uint16_t boxWidth;             // columns
  std::uint32_t frameFont;            // default font with the field's colour
  std::uint32_t textHandle;           // the box's buffer:
  std::uint8_t* textBuffer;           //   text record of the current choice (8-byte header, then up to
  std::uint32_t textUnits;            //   textUnits characters), then the box's copy of the field record
  const char16_t* currentMark;
  const std::uint8_t* selections;     // n x u16 in the box's copy of the field record (the reader's
  const std::uint8_t* lengths;        // m x u16   record is gone once a marker test reads on)
  const std::uint8_t* texts;          // UCS-2 choice texts
  std::uint16_t savedLeftIndent;
  std::uint16_t savedFirstIndent;
  std::uint16_t savedLineStart;
  std::uint16_t savedLineWidth;
  std::uint32_t savedFont;
};

// Paragraph and line state: the body's, or a table cell's.
struct RenderState {
  std::uint8_t flags;                 // kPS*
  std::uint8_t specialFlags;          // kPSStyleTextMode
  std::uint16_t pendingSpacing;       // blank lines owed before the next paragraph
  std::uint16_t pendingBlankLines;    // blank lines still to write before the next line
  std::uint16_t textRecords;          // text records with text in the current paragraph
  std::uint16_t leftIndent;           // columns
  std::uint16_t leftMargin;           // twips
  std::uint16_t firstIndent;          // columns
  std::uint16_t firstMargin;          // twips
  std::uint16_t lineStartColumn;      // indent of the current line
  std::uint16_t indentOffset;         // columns already written by the line's owner
  char16_t* lineStart;                // where the current line begins in the line buffer
  std::uint16_t lineWidth;            // columns
  std::uint16_t margins[kMarginCount];  // kCopy* order
  std::uint32_t currentFont;
  RenderRecordPos pos;
  RenderFieldBox box;
  cvsColorText styleTexts;            // before and after texts of the current font
  std::uint16_t stylePhase;           // kStylePhase*
  RenderRecordPos savedPos;           // the record's position during a style-text run
  const RT_PABDEF* definition;        // current paragraph definition
};

// ---- Tables --------------------------------------------------------------

// TableCell::flags.
enum : std::uint8_t {
  kCellFinished = 0x01,   // all its records are rendered for the current row
  kCellLastInLine = 0x02, // the last cell of a physical row
  kCellEmpty = 0x04,      // no reference to a visible paragraph definition
};
// RenderTableState::flags.
enum : std::uint8_t {
  kTBFirstRowPending = 0x01,
  kTBWrappedRows = 0x02,
  kTBEmpty = 0x04,
  kTBRowHidden = 0x08,
  kTBEnrichedSaved = 0x10,
  kTBProportional = 0x20,
  kTBLineOpen = 0x40,     // the physical line is begun at the row's first cell and not yet out
};
// Border character indexes.
enum : std::uint32_t { kBorderLeft = 0, kBorderRight = 1, kBorderTop = 2, kBorderBottom = 3 };
inline constexpr std::uint32_t kTableCellRecordBytes = 20;
inline constexpr std::uint32_t kTableBeginRecordBytes = 14;

// A cell's records wait in its record store (cvstablestore.h) until the
// table is drawn.
struct TableCell {
  std::uint32_t handle;
  std::uint8_t flags;                 // kCell*
  std::uint16_t startColumn;          // column of its left border
  std::uint16_t width;                // text width in columns
  std::uint16_t longestWord;
  char16_t borders[4];                // kBorder* order
  std::uint8_t cellRecord[kTableCellRecordBytes];
  RenderState state;
  TableRecordStore store;
  TableCell* next;
  TableCell* previous;
};

struct RenderTableState {
  std::uint8_t flags;                 // kTB*
  std::uint8_t highestRow;
  std::uint8_t highestColumn;
  std::uint16_t unfinishedCells;      // sum of column index + 1 over unfinished cells of the row
  std::uint16_t indent;               // columns
  std::uint16_t limits[4];            // m0, m0 + 2, m3 - m0, m3 - (m0 + 2)
  std::uint16_t hPadding;             // columns
  std::uint16_t vPadding;             // lines
  std::uint8_t beginRecord[kTableBeginRecordBytes];
  TableCell* current;
  TableCell* first;
  TableCell* rowFirst;
  TableCell* prevRowLast;
};

// ---- The rendering context ----------------------------------------------

// A paragraph definition met in the body.
struct RenderPABNode {
  std::uint32_t handle;
  RT_PABDEF def;
  RenderPABNode* next;
  RenderPABNode* previous;
};

// The definitions by id, so that a reference is found in one step however
// many definitions a body holds: pages of consecutive ids, each allocated
// when its first id is met, holding the first node met with each id.
inline constexpr std::uint32_t kRenderPABPageIds = 256;
inline constexpr std::uint32_t kRenderPABPages = 0x10000 / kRenderPABPageIds;
struct RenderPABPage {
  RenderPABNode* first[kRenderPABPageIds];
};

struct RenderContext {
  std::uint32_t handle;               // of the context itself
  std::uint32_t session;
  std::uint32_t reader;
  std::uint32_t mainList;
  std::uint32_t appendedList;
  std::uint32_t colour;
  std::uint32_t textWriter;           // 0 while the current part is empty
  std::uint32_t runWriter;            // colour-run mode only
  std::uint32_t ucs2Charset;          // string session of UCS-2
  std::uint32_t appCharset;           // string session of the application charset
  std::uint16_t appCSID;
  std::uint16_t outputCSID;
  std::uint32_t flags;                // render flags
  std::uint32_t nulSize;
  char16_t eolString[kRenderEOLUnits];  // NUL-terminated UCS-2
  std::uint32_t eolLength;            // characters; an empty text counts as 1
  std::uint32_t textLengthLimit;      // 0: none
  std::uint32_t partSize;             // characters in the current part, line ends included
  std::uint32_t partLines;
  std::uint8_t runAttribute;
  std::uint16_t margins[kMarginCount];
  const char16_t* resText[kRenderResCount];  // NUL-terminated UCS-2
  std::uint32_t resWidth[2];          // display widths of strings 64 and 67
  std::uint32_t mimeCommands;         // enriched output only
  std::uint32_t currentJustifyCommand;
  RenderTableState table;
  std::uint32_t lineHandle;
  char16_t* lineBuffer;
  std::uint32_t runHandle;            // colour-run mode only
  char16_t* runBuffer;
  char16_t* writePos;
  char16_t* bufferLimit;              // one past the last usable character
  char16_t* textStart;                // after the line's indentation
  std::uint32_t bufferSize;           // characters: 6 x margins[3] + 1, in 32 bits
  std::uint16_t column;               // display column of the write position
  std::uint16_t lineWidths[3];        // margins[3], margins[2], margins[3]
  RT_PABDEF defaultDef;
  RenderState base;
  RenderState* current;               // &base, or a table cell's state
  RenderPABNode* definitions;         // first node, in the order met
  RenderPABNode* lastDefinition;      // where the next one is appended
  std::uint32_t pabPageHandle[kRenderPABPages];
  RenderPABPage* pabPage[kRenderPABPages];  // by id / kRenderPABPageIds; null until met
  std::uint16_t avgCharWidth;         // twips of one column
  std::uint32_t defaultFont;
  cvsBPDesc partDesc;
  cvsBPDesc markerDesc;
  std::uint32_t markerKind;
  std::uint16_t markerPABID;
  std::uint16_t skipMode;             // kSkip*
  std::uint16_t state;                // kRS*
};

// ---- Bounded reading of records ------------------------------------------
// Records come in host form from the reader; every field and text inside
// one is read only after checking it lies within the record's length.

// The u16 at `offset` of a record of `length` bytes; false beyond it.
inline bool RenderRecordU16(const std::uint8_t* record, std::uint32_t length, std::uint32_t offset,
                            std::uint16_t* value) {
  if (!record || offset > length || length - offset < sizeof(std::uint16_t)) return false;
  std::memcpy(value, record + offset, sizeof(std::uint16_t));
  return true;
}
// The u32 at `offset`; false beyond the record.
inline bool RenderRecordU32(const std::uint8_t* record, std::uint32_t length, std::uint32_t offset,
                            std::uint32_t* value) {
  if (!record || offset > length || length - offset < sizeof(std::uint32_t)) return false;
  std::memcpy(value, record + offset, sizeof(std::uint32_t));
  return true;
}
// Characters of the NUL-terminated UCS-2 text at `offset`, the NUL within
// the record; false when the text does not end inside it.
inline bool RenderRecordText(const std::uint8_t* record, std::uint32_t length, std::uint32_t offset,
                             std::uint32_t* chars) {
  if (!record || offset > length) return false;
  for (std::uint32_t at = offset, n = 0; length - at >= sizeof(char16_t); at += sizeof(char16_t), ++n) {
    char16_t c;
    std::memcpy(&c, record + at, sizeof c);
    if (c == 0) {
      *chars = n;
      return true;
    }
  }
  return false;
}

// ---- Functions across the renderer's files -------------------------------
// Each returns a wpkCVSResult; "the current record" is current->pos.

// cvsrender*.cpp
// The first paragraph definition met so far with an id; null when none.
const RT_PABDEF* RenderFindDefinition(const RenderContext* ctx, std::uint16_t id);
// One step of the current record (0x81, 0x83, 0xFF85, 0xFF8F); repeated
// until the record is done.
wpkCVSResult RenderCDRecord(RenderContext* ctx);
// Writes one finished line of n UCS-2 characters (escapes included) and
// the end-of-line text into the current text part, opening or splitting
// parts as the text length limit asks (10: one line passes the limit).
wpkCVSResult WriteTextOut(RenderContext* ctx, const char16_t* line, std::uint32_t n);
// Renders a NUL-terminated UCS-2 text as style text at the current place
// (a text record of the current cell inside a table; nothing when hidden).
wpkCVSResult WriteTextSpecial(RenderContext* ctx, const char16_t* text);
// The same for the concatenation of a null-terminated list of texts.
wpkCVSResult WriteStringsSpecial(RenderContext* ctx, const char16_t* const* list);
// Ends the current text part (flush: the current line is written first)
// and prepares the next part's descriptor; sets part start.
wpkCVSResult StartNewTextBodyPart(RenderContext* ctx, bool flush);
// Closes, converts and lists the current text part when it has text.
wpkCVSResult EndCurrentTextBodyPart(RenderContext* ctx, bool flush);
// At the start of a text record inside a marker paragraph: tests its text
// for the stored marker kind and, on a match, reads the descriptor from
// the next record and ends the current part; the record is marked done
// either way (marker records produce no text).
wpkCVSResult RenderCDBodyPartMarker(RenderContext* ctx);

// cvslayout.cpp (the column arithmetic, TwipsToColumns and the rest, is
// in cvslayoutcalc.h)
// One step of the current text record (or style text) into lines.
wpkCVSResult RenderCDText(RenderContext* ctx);
// Finishes the current line (last: last line of its paragraph) and writes
// it, or hands it to the current table cell.
wpkCVSResult WriteLine(RenderContext* ctx, bool last);
// Starts a line: indentation, escapes, the text start.
wpkCVSResult SetupNewLine(RenderContext* ctx);
// Requests a new line: paragraph spacing or line spacing becomes pending.
void StartNewLine(RenderContext* ctx);
// Writes one pending blank line of the current state, if any (*written).
wpkCVSResult WritePendingBlankLine(RenderContext* ctx, bool* written);
// Indents and line width of a state from its definition and margin copies.
wpkCVSResult SetPABParameters(RenderContext* ctx, RenderState* state);
// Words between the text start and the write position (a field box: 1).
wpkCVSResult WordsInLineOut(RenderContext* ctx, std::uint16_t* words);
// Appends n characters: measured (must fit the line width; *written false
// and nothing kept otherwise) or raw (escapes; the column stays).
wpkCVSResult PutStringToLine(RenderContext* ctx, const char16_t* text, std::uint32_t n, bool measured,
                             bool* written);
// Appends as much of a word of n characters as the line takes; *placed.
wpkCVSResult PutWordToLine(RenderContext* ctx, const char16_t* word, std::uint32_t n, std::uint32_t* placed);
// In colour-escape mode writes raw the escape of `next` when the change
// from `current` counts as new; *fitted false when the buffer is full.
wpkCVSResult PutFontEscape(RenderContext* ctx, std::uint32_t current, std::uint32_t next, bool* fitted);
// Sets up and frees a state's style-text object.
wpkCVSResult StyleTextInit(RenderContext* ctx, RenderState* state);
wpkCVSResult StyleTextDeinit(RenderState* state);

// cvstable*.cpp
// Starts a table from its 0xA3 record of `length` bytes.
wpkCVSResult TableBegin(RenderContext* ctx, const std::uint8_t* record, std::uint32_t length);
// Appends the cell of a 0xA4 record and makes it current.
wpkCVSResult TableAllocNextCell(RenderContext* ctx, const std::uint8_t* record, std::uint32_t length);
// Stores a record of the current cell (1: no current cell or store).
wpkCVSResult TablePutCDRecord(RenderContext* ctx, std::uint16_t signature, const std::uint8_t* record,
                              std::uint32_t length);
// Stores n UCS-2 characters as a text record of the current cell's font.
wpkCVSResult TableCreateCDTextRecord(RenderContext* ctx, const char16_t* text, std::uint32_t n);
// Sizes the columns and draws the table.
wpkCVSResult TableProcess(RenderContext* ctx);
// Frees the cells and leaves table mode.
wpkCVSResult TableEnd(RenderContext* ctx);
// Begins the physical line at the current cell when it is a row's first.
wpkCVSResult TableCellStartLine(RenderContext* ctx);
// Begins the physical line as above unless it is begun already: a line
// that goes out holds every cell between its borders, also a cell whose
// records set up no line of their own.
wpkCVSResult TableCellOpenLine(RenderContext* ctx);
// Closes the current cell's part of the line; *ready when the line is
// complete and goes out.
wpkCVSResult TableCellFinishLine(RenderContext* ctx, bool* ready);
// Makes the next cell of the physical row current.
wpkCVSResult TableSwitchToNextCell(RenderContext* ctx);
// Display width of the longest word among n UCS-2 characters.
wpkCVSResult CalcLongestWord(RenderContext* ctx, const char16_t* text, std::uint32_t n, std::uint16_t* longest);

// cvskeyword.cpp
// One step of the current field record (0xFF8F).
wpkCVSResult KeywordProcess(RenderContext* ctx);
// Width in columns of the box of a field record of `length` bytes.
wpkCVSResult KeywordBoxWidth(RenderContext* ctx, const std::uint8_t* record, std::uint32_t length,
                             std::uint16_t* width);
// Columns before a choice's text inside a box (mark width + 2), else 0.
std::uint16_t KeywordMarkMargin(const RenderContext* ctx);
// Frees the text buffer of a box that a failed rendering left unfinished
// in a state being torn down; nothing for a state outside a box.
void KeywordRelease(RenderState* state);
