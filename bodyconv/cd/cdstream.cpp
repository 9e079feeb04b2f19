// The record stream under the rich-text reader: headers read and checked
// against what is left before any buffer grows, records converted into
// host form through the core's record conversion, pad bytes, one step back
// and restarts.
#include "cdstream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "cfile.h"
#include "cvsfiles.h"
#include "ods.h"

namespace {

constexpr std::uint16_t kTypeWordRichText = 1;
constexpr std::uint16_t kTypeWordText = 1280;
constexpr std::uint16_t kOpenForReading = kFileRead | 0x0040;

wpkCVSResult Fail(cvsCDStream* s, wpkCVSResult r) {
  if (s->file >= 0) cFileClose(s->file);
  s->file = -1;
  s->buffer = nullptr;
  std::vector<std::uint8_t>().swap(s->cache);
  std::vector<std::uint8_t>().swap(s->host);
  s->failed = true;
  return r;
}

// `n` bytes of the stream from `offset` (the caller checked they are there).
wpkCVSResult ReadAt(cvsCDStream* s, std::uint32_t offset, std::uint32_t n, const std::uint8_t** out) {
  if (s->buffer) {
    *out = s->buffer + offset;
    return wpkCVSOK;
  }
  try {
    if (s->cache.size() < n) s->cache.resize(n);
  } catch (const std::bad_alloc&) {
    return wpkCVSOutOfMemory;
  }
  if (wpkCVSResult r = cvsFileSeek(s->file, offset); r != wpkCVSOK) return r;
  std::uint32_t got = 0;
  if (int st = cFileRead(s->file, s->cache.data(), n, &got); st != 0) return cvsMapFileError(st, cvsFileOp::Read);
  if (got != n) return wpkCVSReadError;
  *out = s->cache.data();
  return wpkCVSOK;
}

std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Where the stream's records start: after a leading data-type word.
wpkCVSResult FindStart(cvsCDStream* s) {
  s->start = 0;
  if (s->mode == kCDModeRecords && s->size >= 2) {
    const std::uint8_t* p;
    if (wpkCVSResult r = ReadAt(s, 0, 2, &p); r != wpkCVSOK) return r;
    std::uint16_t w = Word(p);
    if (w == kTypeWordRichText || w == kTypeWordText) s->start = 2;
  }
  s->position = s->start;
  s->canUnget = false;
  s->lastLength = 0;
  return wpkCVSOK;
}

// The host form of a record: its kind's fixed part converted, the rest as
// it is, and the header's length the host length.  A record of a kind the
// conversion does not know, or too short for its kind, is handed on whole.
void ToHost(std::vector<std::uint8_t>& host, const std::uint8_t* rec, std::uint32_t length, std::uint16_t key,
            RTHeader header) {
  const ODS_KIND* k = ODSKindOfKey(key);
  if (!k || k->Header != header || length < ODSLength(k->Type)) {
    host.assign(rec, rec + length);
    return;
  }
  WORD fixed = ODSLength(k->Type);
  host.resize(static_cast<std::size_t>(length) - fixed + k->HostLength);
  void* p = const_cast<std::uint8_t*>(rec);
  ODSReadMemory(&p, k->Type, host.data(), 1);
  std::memcpy(host.data() + k->HostLength, rec + fixed, length - fixed);
  std::uint32_t hostLength = static_cast<std::uint32_t>(host.size());
  if (header == RTHeader::Long)
    std::memcpy(host.data() + offsetof(LSIG, Length), &hostLength, sizeof hostLength);
  else if (header == RTHeader::Word)
    std::memcpy(host.data() + offsetof(WSIG, Length), &hostLength, sizeof(WORD));
  // Byte records are the same length in both forms.
}

// A record that is its header alone, in host form.  Written field by
// field into zeroed bytes: the host long header has padding after its
// signature, which a copy of the structure would leave undefined.
void HeaderOnly(std::vector<std::uint8_t>& host, std::uint16_t key, RTHeader header) {
  if (header == RTHeader::Long) {
    host.assign(sizeof(LSIG), 0);
    const DWORD length = sizeof(LSIG);
    std::memcpy(host.data() + offsetof(LSIG, Signature), &key, sizeof key);
    std::memcpy(host.data() + offsetof(LSIG, Length), &length, sizeof length);
  } else if (header == RTHeader::Word) {
    host.assign(sizeof(WSIG), 0);
    const WORD length = sizeof(WSIG);
    std::memcpy(host.data() + offsetof(WSIG, Signature), &key, sizeof key);
    std::memcpy(host.data() + offsetof(WSIG, Length), &length, sizeof length);
  } else {
    host = {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(sizeof(BSIG))};
  }
}

}  // namespace

wpkCVSResult cvsCDStreamOpenMemory(cvsCDStream* s, const void* data, std::uint32_t size, std::uint16_t mode) {
  if (!s || (!data && size)) return wpkCVSFailed;
  *s = cvsCDStream{};
  s->mode = mode;
  static const std::uint8_t kEmpty = 0;
  s->buffer = data ? static_cast<const std::uint8_t*>(data) : &kEmpty;
  s->size = size;
  return FindStart(s);
}

wpkCVSResult cvsCDStreamOpenFile(cvsCDStream* s, const char* path, std::uint16_t mode) {
  if (!s || !path) return wpkCVSFailed;
  *s = cvsCDStream{};
  s->mode = mode;
  int fd = -1;
  if (int st = cFileOpen(path, kOpenForReading, &fd); st != 0) return cvsMapFileError(st, cvsFileOp::Open);
  s->file = fd;
  wpkCVSResult r = cvsFileSize(fd, &s->size);
  if (r == wpkCVSOK) {
    try {
      s->cache.resize(kCDCacheSize);
    } catch (const std::bad_alloc&) {
      r = wpkCVSOutOfMemory;
    }
  }
  if (r == wpkCVSOK) r = FindStart(s);
  return r == wpkCVSOK ? r : Fail(s, r);
}

void cvsCDStreamClose(cvsCDStream* s) {
  if (s) Fail(s, wpkCVSOK);
}

wpkCVSResult cvsCDStreamNextRecord(cvsCDStream* s, void** record, std::uint16_t* key, std::uint32_t* length,
                                   std::uint16_t* end) {
  if (!s || !record || !key || !length || !end) return wpkCVSFailed;
  if (s->failed) return wpkCVSFailed;
  if (s->mode != kCDModeRecords) return wpkCVSOutOfRange;
  *record = nullptr;
  *end = 0;
  if (s->position >= s->size) {
    *end = 1;
    return wpkCVSOK;
  }
  std::uint32_t left = s->size - s->position;
  const std::uint8_t* p;
  std::uint32_t peek = std::min<std::uint32_t>(left, LSIG_CANONICAL_LENGTH);
  if (peek < sizeof(BSIG)) return Fail(s, wpkCVSReadError);
  if (wpkCVSResult r = ReadAt(s, s->position, peek, &p); r != wpkCVSOK) return Fail(s, r);
  std::uint16_t first = Word(p);
  RTHeader header;
  std::uint32_t headerLength, recordLength;
  switch (first >> 8) {
    case 0x00:
      header = RTHeader::Long;
      headerLength = LSIG_CANONICAL_LENGTH;
      if (peek < headerLength) return Fail(s, wpkCVSReadError);
      *key = first;
      std::memcpy(&recordLength, p + 2, sizeof recordLength);
      break;
    case 0xFF:
      header = RTHeader::Word;
      headerLength = sizeof(WSIG);
      if (peek < headerLength) return Fail(s, wpkCVSReadError);
      *key = first;
      recordLength = Word(p + 2);
      break;
    default:
      header = RTHeader::Byte;
      headerLength = sizeof(BSIG);
      *key = p[0];
      recordLength = p[1];
  }
  std::uint32_t consumed;
  try {
    if (recordLength <= headerLength) {
      // Nothing but the header: it is all the record takes, whatever its length says.
      HeaderOnly(s->host, *key, header);
      consumed = headerLength;
    } else {
      if (recordLength > left) return Fail(s, wpkCVSReadError);  // checked before any buffer grows
      if (wpkCVSResult r = ReadAt(s, s->position, recordLength, &p); r != wpkCVSOK) return Fail(s, r);
      ToHost(s->host, p, recordLength, *key, header);
      consumed = recordLength;
    }
  } catch (const std::bad_alloc&) {
    return Fail(s, wpkCVSOutOfMemory);
  }
  std::uint32_t next = s->position + consumed;
  if (next & 1) {
    if (next >= s->size) return Fail(s, wpkCVSReadError);  // the pad byte is missing
    ++next;
    ++consumed;
  }
  s->position = next;
  s->lastLength = consumed;
  s->canUnget = true;
  *record = s->host.data();
  *length = static_cast<std::uint32_t>(s->host.size());
  return wpkCVSOK;
}

wpkCVSResult cvsCDStreamNextBlock(cvsCDStream* s, std::uint32_t max, std::uint32_t* length, void** data) {
  if (!s || !length || !data) return wpkCVSFailed;
  if (s->failed) return wpkCVSFailed;
  *length = 0;
  *data = nullptr;
  std::uint32_t n = std::min(max, s->size - s->position);
  if (n) {
    const std::uint8_t* p;
    if (wpkCVSResult r = ReadAt(s, s->position, n, &p); r != wpkCVSOK) return Fail(s, r);
    *data = const_cast<std::uint8_t*>(p);
  }
  s->position += n;
  s->lastLength = n;
  s->canUnget = true;
  *length = n;
  return wpkCVSOK;
}

wpkCVSResult cvsCDStreamUnget(cvsCDStream* s) {
  if (!s || s->failed) return wpkCVSFailed;
  if (!s->canUnget || s->lastLength == 0 || s->lastLength > s->position) return wpkCVSFailed;
  s->position -= s->lastLength;
  s->canUnget = false;
  s->lastLength = 0;
  return wpkCVSOK;
}

wpkCVSResult cvsCDStreamRestart(cvsCDStream* s) {
  if (!s || s->failed) return wpkCVSFailed;
  if (s->file >= 0) {
    s->cache.resize(kCDCacheSize);
    s->cache.shrink_to_fit();
  }
  wpkCVSResult r = FindStart(s);
  return r == wpkCVSOK ? r : Fail(s, r);
}
