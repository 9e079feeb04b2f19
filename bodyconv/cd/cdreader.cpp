// The rich-text reader's record cursor: records from the stream, checked,
// translated and, when a text grows past the u16 limit, cut into pieces.
#include "cdreader.h"

#include <algorithm>
#include <new>

#include "cdxlate.h"
#include "ods.h"

namespace {

wpkCVSResult Fail(cvsCDReaderCore* r, wpkCVSResult result) {
  cvsCDReaderClose(r);
  r->failed = true;
  return result;
}

// Bytes readable behind a handed-out record of `key`, so that a reader of
// the kind's fields never passes the buffer whatever the record's length.
std::size_t Readable(std::uint16_t key, std::size_t length) {
  std::size_t least = key == RTSIG_STYLE_NAME ? kCDStyleNameRecordSize : 0;
  if (const ODS_KIND* k = ODSKindOfKey(key)) least = std::max<std::size_t>(least, k->HostLength);
  return std::max(least, length);
}

// Hands out r->record (or `piece`) with zero bytes behind it.
void HandOut(std::vector<std::uint8_t>& buffer, std::uint16_t key, void** record, std::uint32_t* length) {
  std::size_t n = buffer.size();
  buffer.resize(Readable(key, n), 0);
  *record = buffer.data();
  *length = static_cast<std::uint32_t>(n);
}

std::uint32_t LongTextLength(const cvsCDReaderCore* r) {
  return static_cast<std::uint32_t>(r->longText.size() - sizeof(RT_TEXT));
}

}  // namespace

wpkCVSResult cvsCDReaderOpen(cvsCDReaderCore* r, const void* data, std::uint32_t size, const char* path,
                             std::uint16_t mode, bool translate, wpSTRSession ucs2, wpSTRSession richText) {
  if (!r) return wpkCVSFailed;
  *r = cvsCDReaderCore{};
  r->ucs2 = ucs2;
  r->richText = richText;
  r->translate = translate;
  wpkCVSResult result = path ? cvsCDStreamOpenFile(&r->stream, path, mode)
                             : cvsCDStreamOpenMemory(&r->stream, data, size, mode);
  return result == wpkCVSOK ? result : Fail(r, result);
}

void cvsCDReaderClose(cvsCDReaderCore* r) {
  if (!r) return;
  cvsCDStreamClose(&r->stream);
  std::vector<std::uint8_t>().swap(r->record);
  std::vector<std::uint8_t>().swap(r->longText);
  r->last = cvsCDReaderCore::Step::None;
}

wpkCVSResult cvsCDReaderNextRecord(cvsCDReaderCore* r, void** record, std::uint16_t* key, std::uint32_t* length,
                                   std::uint16_t* end) {
  if (!r || !record || !key || !length || !end) return wpkCVSFailed;
  if (r->failed) return wpkCVSFailed;
  if (r->stream.mode != kCDModeRecords) return wpkCVSOutOfRange;
  *record = nullptr;
  *end = 0;
  try {
    if (!r->longText.empty() && r->pieceNext < LongTextLength(r)) {
      // The rest of a text record cut into pieces.
      r->pieceLast = r->pieceNext;
      cvsCDTextPiece(r->longText, r->pieceLast, &r->record, &r->pieceNext);
      r->last = cvsCDReaderCore::Step::Piece;
      *key = RTSIG_TEXT;
      HandOut(r->record, *key, record, length);
      return wpkCVSOK;
    }
    r->longText.clear();  // kept until now for a step back into its last piece
    void* host = nullptr;
    std::uint32_t hostLength = 0;
    if (wpkCVSResult res = cvsCDStreamNextRecord(&r->stream, &host, key, &hostLength, end); res != wpkCVSOK)
      return Fail(r, res);
    if (*end) {
      r->last = cvsCDReaderCore::Step::None;
      return wpkCVSOK;
    }
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(host);
    if (wpkCVSResult res = cvsCDCheckRecord(*key, bytes, hostLength); res != wpkCVSOK) return Fail(r, res);
    if (!r->translate) {
      r->record.assign(bytes, bytes + hostLength);
    } else if (wpkCVSResult res = cvsCDRecordToUCS2(r->ucs2, r->richText, *key, bytes, hostLength, &r->record);
               res != wpkCVSOK) {
      return Fail(r, res);
    }
    r->last = cvsCDReaderCore::Step::Record;
    if (*key == RTSIG_TEXT && r->record.size() > 0xFFFF) {
      // Too long for one record after translation: handed out in pieces.
      r->longText.swap(r->record);
      r->pieceLast = 0;
      cvsCDTextPiece(r->longText, 0, &r->record, &r->pieceNext);
      r->last = cvsCDReaderCore::Step::FirstPiece;
    }
    HandOut(r->record, *key, record, length);
  } catch (const std::bad_alloc&) {
    return Fail(r, wpkCVSOutOfMemory);
  }
  return wpkCVSOK;
}

wpkCVSResult cvsCDReaderNextBlock(cvsCDReaderCore* r, std::uint32_t max, std::uint32_t* length, void** data) {
  if (!r || r->failed) return wpkCVSFailed;
  wpkCVSResult res = cvsCDStreamNextBlock(&r->stream, max, length, data);
  if (res != wpkCVSOK) return Fail(r, res);
  r->last = cvsCDReaderCore::Step::Record;
  return res;
}

wpkCVSResult cvsCDReaderUnget(cvsCDReaderCore* r) {
  if (!r || r->failed) return wpkCVSFailed;
  using Step = cvsCDReaderCore::Step;
  Step last = r->last;
  r->last = Step::None;
  switch (last) {
    case Step::Piece:
      // Back within the record that is handed out in pieces.
      r->pieceNext = r->pieceLast;
      return wpkCVSOK;
    case Step::Record:
    case Step::FirstPiece:
      r->longText.clear();
      return cvsCDStreamUnget(&r->stream);
    case Step::None:
      break;
  }
  return wpkCVSFailed;
}

wpkCVSResult cvsCDReaderRestart(cvsCDReaderCore* r) {
  if (!r || r->failed) return wpkCVSFailed;
  r->longText.clear();
  r->last = cvsCDReaderCore::Step::None;
  wpkCVSResult res = cvsCDStreamRestart(&r->stream);
  return res == wpkCVSOK ? res : Fail(r, res);
}
