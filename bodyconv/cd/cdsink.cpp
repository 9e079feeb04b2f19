// The byte output under the rich-text writer: growing memory, a staged
// work file, the switch from one to the other, the pad rule, and the
// writer's own records in canonical form.
#include "cdsink.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "cfile.h"
#include "cvsfiles.h"
#include "ods.h"

namespace {

constexpr std::uint16_t kTypeWordRichText = 1;
constexpr std::uint64_t kSinkMaxBytes = 0xFFFFFFFEu;  // the largest even size in 32 bits

wpkCVSResult Fail(cvsCDSink* s, wpkCVSResult r) {
  cvsCDSinkDiscard(s);
  s->failed = true;
  return r;
}

std::uint8_t* Buffer(cvsCDSink* s) {
  void* p = nullptr;
  cnMemHandleLock(&s->buffer, &p);
  return static_cast<std::uint8_t*>(p);
}

wpkCVSResult WriteFile(cvsCDSink* s, const void* data, std::uint32_t length) {
  return cvsFileWrite(s->file, data, length);
}

wpkCVSResult StartFile(cvsCDSink* s) {
  if (!s->makeWorkFile) return wpkCVSFailed;
  return s->makeWorkFile(&s->path, &s->file);
}

// Memory kinds: room for `length` more bytes.  24 when the output may not
// or cannot grow.  The room at least doubles each time (as far as the
// limit allows), so that an output written record by record is copied a
// few times in all rather than once per record; the end trims it.
wpkCVSResult Grow(cvsCDSink* s, std::uint32_t length) {
  std::uint64_t want = static_cast<std::uint64_t>(s->used) + length;
  if (want <= s->capacity) return wpkCVSOK;
  want += want & 1;  // sizes stay even
  if (want > kSinkMaxBytes || want > s->memoryLimit) return wpkCVSOutOfMemory;
  std::uint64_t room = std::min<std::uint64_t>({std::uint64_t{s->capacity} * 2, s->memoryLimit, kSinkMaxBytes});
  room = std::max(want, room & ~std::uint64_t{1});
  cMemHandle grown = 0;
  wpkCVSResult r = cvsMapCMemError(cnMemHandleRealloc(&s->buffer, static_cast<std::uint32_t>(room), &grown));
  if (r != wpkCVSOK && room > want) {  // the spare room may be what memory lacks
    room = want;
    r = cvsMapCMemError(cnMemHandleRealloc(&s->buffer, static_cast<std::uint32_t>(room), &grown));
  }
  if (r != wpkCVSOK) return r;
  s->buffer = grown;
  s->capacity = static_cast<std::uint32_t>(room);
  return wpkCVSOK;
}

// Kind 3: stage what fits, write the full staging area and then the rest
// in pieces of its size; the last piece stays staged.
wpkCVSResult Stage(cvsCDSink* s, const std::uint8_t* p, std::uint32_t length) {
  if (length <= s->capacity - s->used) {
    std::memcpy(Buffer(s) + s->used, p, length);
    s->used += length;
    return wpkCVSOK;
  }
  std::uint32_t fill = s->capacity - s->used;
  std::memcpy(Buffer(s) + s->used, p, fill);
  if (wpkCVSResult r = WriteFile(s, Buffer(s), s->capacity); r != wpkCVSOK) return r;
  p += fill;
  length -= fill;
  while (length > s->capacity) {
    if (wpkCVSResult r = WriteFile(s, p, s->capacity); r != wpkCVSOK) return r;
    p += s->capacity;
    length -= s->capacity;
  }
  std::memcpy(Buffer(s), p, length);
  s->used = length;
  return wpkCVSOK;
}

wpkCVSResult Append(cvsCDSink* s, const void* data, std::uint32_t length) {
  const std::uint8_t* p = static_cast<const std::uint8_t*>(data);
  if (s->kind != kCDOutFile) {
    wpkCVSResult r = Grow(s, length);
    if (r == wpkCVSOutOfMemory && s->kind == kCDOutMemoryThenFile) {
      // Out of memory: go on in a work file, the buffer staging what it holds.
      if (wpkCVSResult f = StartFile(s); f != wpkCVSOK) return f;
      s->kind = kCDOutFile;
    } else if (r != wpkCVSOK) {
      return r;
    } else {
      if (length) std::memcpy(Buffer(s) + s->used, p, length);
      s->used += length;
      return wpkCVSOK;
    }
  }
  return Stage(s, p, length);
}

// Writes a record: the fixed part `host` of `type` with its header set to
// the canonical length, then `tail`, then the pad byte an odd record needs.
wpkCVSResult PutRecord(cvsCDSink* s, WORD type, void* host, const void* tail, std::uint32_t tailLength) {
  if (!s || s->failed) return wpkCVSFailed;
  const ODS_KIND* k = ODSKindOfType(type);
  std::uint64_t length = static_cast<std::uint64_t>(ODSLength(type)) + tailLength;
  if (k->Header == RTHeader::Byte) {
    if (length > 0xFE) return Fail(s, wpkCVSOutOfRange);
    static_cast<BSIG*>(host)->Signature = static_cast<BYTE>(k->Key);
    static_cast<BSIG*>(host)->Length = static_cast<BYTE>(length);
  } else {
    if (length > 0xFFFF) return Fail(s, wpkCVSOutOfRange);
    static_cast<WSIG*>(host)->Signature = k->Key;
    static_cast<WSIG*>(host)->Length = static_cast<WORD>(length);
  }
  std::uint8_t canonical[sizeof(RT_PABDEF)];  // the largest fixed part written here
  void* p = canonical;
  ODSWriteMemory(&p, type, host, 1);
  wpkCVSResult r = cvsCDSinkWrite(s, canonical, ODSLength(type), tailLength == 0);
  if (r == wpkCVSOK && tailLength) r = cvsCDSinkWrite(s, tail, tailLength, true);
  return r;
}

}  // namespace

wpkCVSResult cvsCDSinkBegin(cvsCDSink* s, std::uint32_t kind, cvsCDWorkFileMaker makeWorkFile, bool typeWord) {
  if (!s || kind < kCDOutMemory || kind > kCDOutFile) return wpkCVSFailed;
  *s = cvsCDSink{};
  s->kind = kind;
  s->makeWorkFile = std::move(makeWorkFile);
  if (kind == kCDOutFile)
    if (wpkCVSResult r = StartFile(s); r != wpkCVSOK) return Fail(s, r);
  if (wpkCVSResult r = cvsMapCMemError(cnMemHandleAlloc(kCDSinkBufferSize, &s->buffer, 0)); r != wpkCVSOK)
    return Fail(s, r);
  s->capacity = kCDSinkBufferSize;
  if (typeWord) {
    std::uint8_t word[2] = {kTypeWordRichText, 0};
    if (wpkCVSResult r = cvsCDSinkWrite(s, word, sizeof word, false); r != wpkCVSOK) return r;
  }
  return wpkCVSOK;
}

wpkCVSResult cvsCDSinkWrite(cvsCDSink* s, const void* data, std::uint32_t length, bool pad) {
  if (!s || s->failed) return wpkCVSFailed;
  if (!data && length) return wpkCVSFailed;
  wpkCVSResult r = Append(s, data, length);
  // Staging areas are even, so the staged count has the whole output's parity.
  if (r == wpkCVSOK && pad && (s->used & 1)) {
    static const std::uint8_t kPad = 0;
    r = Append(s, &kPad, 1);
  }
  return r == wpkCVSOK ? r : Fail(s, r);
}

wpkCVSResult cvsCDSinkEnd(cvsCDSink* s, cvsCDOutput* out) {
  if (!s || !out || s->failed) {
    if (s) cvsCDSinkDiscard(s);
    return wpkCVSFailed;
  }
  cvsCDOutput result;
  if (s->kind == kCDOutFile) {
    wpkCVSResult r = s->used ? WriteFile(s, Buffer(s), s->used) : wpkCVSOK;
    if (r == wpkCVSOK) r = cvsFileClose(s->file);
    s->file = -1;
    std::uint32_t size = static_cast<std::uint32_t>(s->path.size() + 1);
    cMemHandle h = 0;
    if (r == wpkCVSOK) r = cvsMapCMemError(cnMemHandleAlloc(size, &h, 0));
    if (r != wpkCVSOK) return Fail(s, r);
    void* p = nullptr;
    cnMemHandleLock(&h, &p);
    std::memcpy(p, s->path.c_str(), size);
    cnMemHandleUnlock(&h);
    cnMemHandleFree(&s->buffer);
    result = {1, size, h};
  } else if (s->used == 0) {
    cnMemHandleFree(&s->buffer);
  } else {
    cMemHandle shrunk = 0;
    if (wpkCVSResult r = cvsMapCMemError(cnMemHandleRealloc(&s->buffer, s->used, &shrunk)); r != wpkCVSOK)
      return Fail(s, r);
    result = {0, s->used, shrunk};
  }
  s->buffer = 0;
  s->path.clear();
  *out = result;
  return wpkCVSOK;
}

void cvsCDSinkDiscard(cvsCDSink* s) {
  if (!s) return;
  if (s->buffer) cnMemHandleFree(&s->buffer);
  s->buffer = 0;
  s->used = s->capacity = 0;
  if (s->file >= 0) cFileClose(s->file);
  s->file = -1;
  if (!s->path.empty()) ::unlink(s->path.c_str());
  s->path.clear();
}

wpkCVSResult cvsCDSinkParagraph(cvsCDSink* s) {
  RT_PARAGRAPH rec{};
  return PutRecord(s, ODS_RT_PARAGRAPH, &rec, nullptr, 0);
}

wpkCVSResult cvsCDSinkPABRef(cvsCDSink* s, std::uint16_t id) {
  RT_PABREF rec{};
  rec.PABID = id;
  return PutRecord(s, ODS_RT_PABREF, &rec, nullptr, 0);
}

wpkCVSResult cvsCDSinkPABDef(cvsCDSink* s, void* pabdef) {
  if (!pabdef) return wpkCVSFailed;
  return PutRecord(s, ODS_RT_PABDEF, pabdef, nullptr, 0);
}

wpkCVSResult cvsCDSinkText(cvsCDSink* s, std::uint32_t fontId, const void* text, std::uint16_t length) {
  RT_TEXT rec{};
  rec.FontID = fontId;
  return PutRecord(s, ODS_RT_TEXT, &rec, text, text ? length : 0);
}

wpkCVSResult cvsCDSinkHotspotBegin(cvsCDSink* s, std::uint16_t type, std::uint32_t flags, const void* data,
                                   std::uint16_t length) {
  RT_HOTSPOT_BEGIN rec{};
  rec.Type = type;
  rec.Flags = flags;
  rec.DataLength = data ? length : 0;
  return PutRecord(s, ODS_RT_HOTSPOT_BEGIN, &rec, data, rec.DataLength);
}

wpkCVSResult cvsCDSinkHotspotEnd(cvsCDSink* s) {
  RT_HOTSPOT_END rec{};
  return PutRecord(s, ODS_RT_HOTSPOT_END, &rec, nullptr, 0);
}
