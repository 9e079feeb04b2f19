// The rich-text reader object: its creation over a buffer file with the
// session's charsets and string sessions, the record and block calls over
// its cursor, and the body-part markers.  A failure releases the input,
// the buffers and the string sessions at once; the reader can then only be
// ended.
#include "cdget.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "charsets.h"
#include "cdmarker.h"
#include "cdreader.h"
#include "cdxlate.h"
#include "cmem.h"
#include "cstext.h"
#include "cvscharsets.h"
#include "cvsconfig.h"
#include "cvsfilesobj.h"
#include "cvsimage.h"
#include "cvsobject.h"
#include "ods.h"

namespace {

constexpr std::uint16_t kDefaultDescCharSet = CSID_ASCII;

struct ReaderBody {
  std::uint32_t session;
  std::uint16_t appCharSet;
  std::uint16_t richTextCharSet;
  std::uint32_t ucs2Session;
  std::uint32_t appSession;
  std::uint32_t richTextSession;
  cvsCDReaderCore* cursor;  // owned
};

struct BeginArgs {
  std::uint32_t session;
  const BFDesc* input;
  std::uint16_t mode;
};

// Gives everything back that the reader holds; safe to repeat.
void Release(ReaderBody* b) {
  if (b->cursor) {
    cvsCDReaderClose(b->cursor);
    delete b->cursor;
    b->cursor = nullptr;
  }
  for (std::uint32_t* s : {&b->richTextSession, &b->appSession, &b->ucs2Session}) {
    if (*s) cvsCharSetFree(b->session, *s);
    *s = 0;
  }
}

wpkCVSResult OpenInput(ReaderBody* b, const BFDesc* input, std::uint16_t mode) {
  const bool translate = b->richTextCharSet != CSID_UCS2;
  if (input->kind == kBFDescMemory) {
    if (!input->data && input->size) return wpkCVSFailed;
    return cvsCDReaderOpen(b->cursor, input->data, input->size, nullptr, mode, translate, b->ucs2Session,
                           b->richTextSession);
  }
  if (input->kind != kBFDescFile || !input->data) return wpkCVSBadFile;
  // The path in the application charset: up to its terminator, when the
  // size given counts one, and terminated here.
  std::uint16_t nul = 1;
  if (wpSTRSizeofNull(b->appSession, &nul) != 0 || nul == 0) return wpkCVSFailed;
  const char* data = static_cast<const char*>(input->data);
  const std::string terminator(nul, '\0');
  std::size_t length = 0;
  while (length + nul <= input->size && std::memcmp(data + length, terminator.data(), nul) != 0) length += nul;
  length = std::min<std::size_t>(length, input->size);
  if (length + nul > kCDGetMaxPath) return wpkCVSBadFile;
  std::string path = std::string(data, length) + terminator;
  char system[kCVSSystemNameMax + 1];
  if (wpkCVSResult r = cvsFileSystemName(b->session, path.data(), system); r != wpkCVSOK) return r;
  return cvsCDReaderOpen(b->cursor, nullptr, 0, system, mode, translate, b->ucs2Session, b->richTextSession);
}

wpkCVSResult ReaderInit(void* p, void* data) {
  auto* b = static_cast<ReaderBody*>(p);
  const auto* args = static_cast<const BeginArgs*>(data);
  b->session = args->session;
  wpkCVSResult r = cvsConfigGetCharSetRichText(b->session, &b->richTextCharSet);
  if (r == wpkCVSOK) r = cvsConfigGetCharSetApp(b->session, &b->appCharSet);
  if (r == wpkCVSOK) r = cvsCharSetGet(b->session, CSID_UCS2, &b->ucs2Session);
  if (r == wpkCVSOK) r = cvsCharSetGet(b->session, b->richTextCharSet, &b->richTextSession);
  if (r == wpkCVSOK) r = cvsCharSetGet(b->session, b->appCharSet, &b->appSession);
  if (r == wpkCVSOK) {
    b->cursor = new (std::nothrow) cvsCDReaderCore;
    if (!b->cursor) r = wpkCVSOutOfMemory;
  }
  if (r == wpkCVSOK) r = OpenInput(b, args->input, args->mode);
  if (r != wpkCVSOK) Release(b);
  return r;
}

wpkCVSResult ReaderDeinit(void* p, void*) {
  Release(static_cast<ReaderBody*>(p));
  return wpkCVSOK;
}

// Runs `work` on the reader's body with its block locked; a failure
// releases what the reader holds.
template <typename F>
wpkCVSResult WithReader(std::uint32_t hReader, F work) {
  void* p = nullptr;
  if (wpkCVSResult r = cvsObjectMemLock(hReader, &p); r != wpkCVSOK) return r;
  auto* b = static_cast<ReaderBody*>(p);
  wpkCVSResult r = b->cursor ? work(b) : wpkCVSFailed;
  if (r != wpkCVSOK) Release(b);
  cvsObjectMemUnlock(hReader);
  return r;
}

// A new handle holding `units` UCS-2 characters converted into the
// application charset and terminated.
wpkCVSResult NewAppText(const ReaderBody* b, const char16_t* text, std::size_t units, std::uint32_t* handle) {
  *handle = 0;
  std::vector<std::uint8_t> converted;
  wpkCVSResult r = wpkCVSOK;
  try {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
    if (b->appCharSet == CSID_UCS2)
      converted.assign(bytes, bytes + 2 * units);
    else
      r = cvsStrXlateCounted(b->appSession, b->ucs2Session, text, static_cast<std::uint32_t>(2 * units), &converted);
    std::uint16_t nul = 0;
    if (r == wpkCVSOK && wpSTRSizeofNull(b->appSession, &nul) != 0) r = wpkCVSFailed;
    if (r == wpkCVSOK) converted.insert(converted.end(), nul, 0);
  } catch (const std::bad_alloc&) {
    r = wpkCVSOutOfMemory;
  }
  if (r == wpkCVSOK) r = cvsMapCMemError(cnMemHandleAlloc(static_cast<std::uint32_t>(converted.size()), handle, 0));
  if (r == wpkCVSOK) {
    void* p = nullptr;
    cnMemHandleLock(handle, &p);
    std::memcpy(p, converted.data(), converted.size());
    cnMemHandleUnlock(handle);
  }
  return r;
}

// The descriptor of a "|BPDesc|" marker; *built false when its fields are
// damaged.
wpkCVSResult DescFromFields(const ReaderBody* b, const void* text, std::uint32_t length, cvsBPDesc* d, bool* built) {
  cvsCDDescFields f;
  *built = cvsCDParseDescFields(text, length, &f);
  if (!*built) return wpkCVSOK;
  // Each number into its own field, the u16 fields taking the low bits.
  d->type = static_cast<std::uint32_t>(f.type);
  d->reserved1 = static_cast<std::uint16_t>(f.reserved);
  d->charset = static_cast<std::uint16_t>(f.charset);
  d->reserved2 = static_cast<std::uint32_t>(f.reserved2);
  const std::pair<const std::u16string*, std::uint32_t*> texts[] = {
      {&f.title, &d->title}, {&f.displayName, &d->displayName}, {&f.fileName, &d->fileName},
      {&f.description, &d->description}};
  for (const auto& [from, to] : texts)
    if (!from->empty())
      if (wpkCVSResult r = NewAppText(b, from->data(), from->size(), to); r != wpkCVSOK) return r;
  return wpkCVSOK;
}

// The descriptor of an item marker: the text after its leading blanks.
wpkCVSResult DescFromItem(const ReaderBody* b, const void* text, std::uint32_t length, std::uint32_t id,
                          cvsBPDesc* d) {
  std::u16string rest(length / 2, u'\0');
  std::memcpy(rest.data(), text, rest.size() * 2);
  std::size_t first = rest.find_first_not_of(u' ');
  rest.erase(0, first == std::u16string::npos ? rest.size() : first);
  std::uint32_t handle = 0;
  if (wpkCVSResult r = NewAppText(b, rest.data(), rest.size(), &handle); r != wpkCVSOK) return r;
  switch (id) {
    case kMarkerFileItem:
      d->type = kBPTypeAttachedFile;
      d->displayName = d->fileName = handle;  // one handle for both
      break;
    case kMarkerFaxItem:
      d->type = kBPTypeFax;
      d->title = handle;
      break;
    case kMarkerGraphicItem:
      d->type = kBPTypePCX;
      d->title = handle;
      break;
    default:  // text and forward items
      d->type = kBPTypePlainText;
      d->title = handle;
      break;
  }
  return wpkCVSOK;
}

// The host length that a record's own header gives (the high byte of its
// first word decides the header, as in the stream); 0 when the header is
// not readable in `readable` bytes.
std::uint32_t HostRecordLength(const std::uint8_t* record, std::size_t readable) {
  if (readable < sizeof(BSIG)) return 0;
  switch (record[1]) {
    case 0x00: {
      if (readable < sizeof(LSIG)) return 0;
      DWORD length;
      std::memcpy(&length, record + offsetof(LSIG, Length), sizeof length);
      return length;
    }
    case 0xFF: {
      if (readable < sizeof(WSIG)) return 0;
      WORD length;
      std::memcpy(&length, record + offsetof(WSIG, Length), sizeof length);
      return length;
    }
    default:
      return record[1];
  }
}

}  // namespace

wpkCVSResult cvsCDGetBegin(std::uint32_t hSession, const BFDesc* input, std::uint16_t mode, std::uint32_t* hReader) {
  if (hReader) *hReader = 0;
  if (hSession == 0) return wpkCVSNullSession;
  if (!input || !hReader) return wpkCVSFailed;
  if (mode != kCDGetBlocks && mode != kCDGetRecords) return wpkCVSBadFlags;
  BeginArgs args{hSession, input, mode};
  return cvsObjectInit(hSession, kCVSClassRTReader, sizeof(ReaderBody), ReaderInit, &args, hReader);
}

wpkCVSResult cvsCDGetEnd(std::uint32_t hReader) {
  if (hReader == 0) return wpkCVSNullSession;
  return cvsObjectDeinit(kCVSClassRTReader, hReader, ReaderDeinit, nullptr);
}

wpkCVSResult cvsCDGetNextRecord(std::uint32_t hReader, void** record, std::uint16_t* signature, std::uint32_t* length,
                                std::uint16_t* end) {
  return WithReader(hReader, [&](ReaderBody* b) {
    return cvsCDReaderNextRecord(b->cursor, record, signature, length, end);
  });
}

wpkCVSResult cvsCDGetNextBlock(std::uint32_t hReader, std::uint32_t max, std::uint32_t* length, void** data) {
  return WithReader(hReader, [&](ReaderBody* b) { return cvsCDReaderNextBlock(b->cursor, max, length, data); });
}

wpkCVSResult cvsCDGetUngetLast(std::uint32_t hReader) {
  // A step back that is not possible leaves the reader as it was.
  void* p = nullptr;
  if (wpkCVSResult r = cvsObjectMemLock(hReader, &p); r != wpkCVSOK) return r;
  auto* b = static_cast<ReaderBody*>(p);
  wpkCVSResult r = b->cursor ? cvsCDReaderUnget(b->cursor) : wpkCVSFailed;
  cvsObjectMemUnlock(hReader);
  return r;
}

wpkCVSResult cvsCDGetRestart(std::uint32_t hReader) {
  return WithReader(hReader, [](ReaderBody* b) { return cvsCDReaderRestart(b->cursor); });
}

wpkCVSResult cvsCDGetIsBodyPartMarkerStyleName(std::uint32_t hReader, const void* record, std::uint16_t* isMarker,
                                               std::uint32_t* markerId) {
  void* p = nullptr;
  if (wpkCVSResult r = cvsObjectMemLock(hReader, &p); r != wpkCVSOK) return r;
  auto* b = static_cast<ReaderBody*>(p);
  // The record the reader handed out last is readable to the end of its
  // buffer; any other is taken to be in the reader's form.
  std::uint32_t readable = kCDStyleNameRecordSize;
  if (b->cursor && record == b->cursor->record.data())
    readable = static_cast<std::uint32_t>(b->cursor->record.size());
  wpkCVSResult r = cvsCDMarkerOfStyleName(record, readable, isMarker, markerId);
  cvsObjectMemUnlock(hReader);
  return r;
}

wpkCVSResult cvsCDGetIsBodyPartMarkerSignature(std::uint32_t hReader, const void* text, std::uint16_t length,
                                               std::uint32_t markerId, std::uint16_t* isMarker) {
  void* p = nullptr;
  if (wpkCVSResult r = cvsObjectMemLock(hReader, &p); r != wpkCVSOK) return r;
  wpkCVSResult r = cvsCDMarkerSignature(text, length, markerId, isMarker);
  cvsObjectMemUnlock(hReader);
  return r;
}

wpkCVSResult cvsCDGetDesc(std::uint32_t hReader, const void* text, std::uint32_t length, std::uint32_t markerId,
                          cvsBPDesc* desc, std::uint16_t* valid) {
  void* p = nullptr;
  if (wpkCVSResult r = cvsObjectMemLock(hReader, &p); r != wpkCVSOK) return r;
  const auto* b = static_cast<const ReaderBody*>(p);
  wpkCVSResult r = wpkCVSOK;
  if (!text || !desc || !valid) {
    r = wpkCVSFailed;
  } else {
    *valid = 0;
    cvsBPDesc d;
    cvsCDGetInitDefaultDesc(kDefaultDescCharSet, &d);
    bool built = false;
    if (markerId == kMarkerBPDesc) {
      r = DescFromFields(b, text, length, &d, &built);
    } else if (markerId >= kMarkerFileItem && markerId <= kMarkerForwardItem) {
      r = DescFromItem(b, text, length, markerId, &d);
      built = r == wpkCVSOK;
    }
    if (r == wpkCVSOK && built) {
      *desc = d;
      *valid = 1;
    } else {
      cvsBodyPartDescFree(&d);
    }
  }
  cvsObjectMemUnlock(hReader);
  return r;
}

wpkCVSResult cvsCDGetImage(std::uint32_t hReader, std::uint16_t signature, const void* record, std::uint16_t mode,
                           cvsBFDesc* result) {
  void* p = nullptr;
  if (wpkCVSResult r = cvsObjectMemLock(hReader, &p); r != wpkCVSOK) return r;
  const auto* b = static_cast<const ReaderBody*>(p);
  const std::uint32_t session = b->session;
  wpkCVSResult r = record && result && b->cursor ? wpkCVSOK : wpkCVSFailed;
  std::uint32_t length = 0;
  if (r == wpkCVSOK) {
    // The record the reader handed out last is readable to the end of its
    // buffer; a header that claims more is damaged.
    const auto* bytes = static_cast<const std::uint8_t*>(record);
    const bool own = bytes == b->cursor->record.data();
    const std::size_t readable = own ? b->cursor->record.size() : sizeof(LSIG);
    length = HostRecordLength(bytes, readable);
    if (length < sizeof(BSIG) || (own && length > readable)) r = wpkCVSReadError;
  }
  cvsObjectMemUnlock(hReader);
  if (r != wpkCVSOK) return r;
  // The extraction reads on through the reader's own calls.
  return ImageExtract(session, hReader, signature, record, length, mode, result);
}
