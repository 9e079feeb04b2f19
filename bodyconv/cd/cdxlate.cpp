// Checking and translating the texts of rich-text records, and cutting
// long text records.  Every count inside a record is checked against the
// record's own length before it is used.
#include "cdxlate.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "csxlateext.h"
#include "cvsstr.h"
#include "ods.h"

namespace {

constexpr std::uint32_t kWordHeader = sizeof(WSIG);
constexpr std::uint32_t kLongHeader = sizeof(LSIG);
constexpr std::uint32_t kByteHeader = sizeof(BSIG);
constexpr std::uint32_t kMaxWordRecord = 0xFFFF;
// Extra room of a translation buffer beyond the expected worst case.
constexpr std::uint32_t kXlateSlack = 8;

std::uint16_t Word(const std::uint8_t* p) {
  std::uint16_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
void PutWord(std::uint8_t* p, std::uint32_t w) {
  std::uint16_t v = static_cast<std::uint16_t>(w);
  std::memcpy(p, &v, sizeof v);
}

// Bytes of the header of a host record.
std::uint32_t HeaderLength(std::uint16_t key, const std::uint8_t* record) {
  if ((key >> 8) == 0xFF) return kWordHeader;
  return record[1] == 0 ? kLongHeader : kByteHeader;
}

// The field record's parts: selection marks, then the count, the lengths
// and the choices' texts.
struct FieldParts {
  std::uint32_t marks;      // bytes of the marks after the fixed part
  std::uint32_t count;      // of length words
  std::uint32_t textStart;  // offset of the texts
};

bool FieldLayout(const std::uint8_t* record, std::uint32_t length, FieldParts* parts) {
  std::uint32_t at = sizeof(RT_FIELD);
  parts->marks = Word(record + offsetof(RT_FIELD, Choices));
  if (parts->marks + 2u > length - at) return false;
  at += parts->marks;
  parts->count = Word(record + at);
  at += 2;
  if (2u * parts->count > length - at) return false;
  parts->textStart = at + 2u * parts->count;
  return true;
}

}  // namespace

wpkCVSResult cvsStrXlateCounted(wpSTRSession dst, wpSTRSession src, const void* text, std::uint32_t length,
                                std::vector<std::uint8_t>* out) {
  if (!out || (!text && length)) return wpkCVSFailed;
  if (length == 0) return wpkCVSOK;
  std::size_t base = out->size();
  // Room for the worst case of the charsets the library meets (one source
  // byte to two UCS-2 bytes, to three bytes of a multi-byte set); a result
  // that still does not fit says how much it needs, and is repeated once.
  std::uint64_t room = 3ull * length + kXlateSlack;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (room > 0xFFFFFFF0u) return wpkCVSOutOfMemory;
    try {
      out->resize(base + room);
    } catch (const std::bad_alloc&) {
      out->resize(base);
      return wpkCVSOutOfMemory;
    }
    wptSTRXlateExtControlTag control{kExtCounted | kExtSubstitute | kExtDetourBytes, 0, nullptr, nullptr};
    wpkSTRXlateExtReturnTag ret{};
    std::uint32_t sourceLength = length;
    wpkSTRStatus st = wpSTRCpyXlateExt(dst, src, reinterpret_cast<char*>(out->data() + base),
                                       static_cast<std::uint32_t>(room), static_cast<const char*>(text),
                                       &sourceLength, &control, nullptr, &ret);
    if (wpkCVSResult r = cvsStrMapError(st); r != wpkCVSOK) {
      out->resize(base);
      return r;
    }
    if (!(ret.status & kExtNoOutputMemory) && ret.outputBytes <= room) {
      out->resize(base + ret.outputBytes);
      return wpkCVSOK;
    }
    room = static_cast<std::uint64_t>(ret.outputBytes) + kXlateSlack;
  }
  out->resize(base);
  return wpkCVSOutOfMemory;
}

wpkCVSResult cvsCDCheckRecord(std::uint16_t key, const std::uint8_t* record, std::uint32_t length) {
  if (!record || length < kByteHeader) return wpkCVSReadError;
  if (length <= HeaderLength(key, record)) return wpkCVSOK;  // a record of its header alone
  const ODS_KIND* kind = ODSKindOfKey(key);
  if (kind && length < kind->HostLength) return wpkCVSReadError;
  switch (key) {
    case RTSIG_HOTSPOT_BEGIN:
      if (Word(record + offsetof(RT_HOTSPOT_BEGIN, DataLength)) > length - sizeof(RT_HOTSPOT_BEGIN))
        return wpkCVSReadError;
      break;
    case RTSIG_SPECIAL_TEXT:
      if (!std::memchr(record + sizeof(RT_SPECIAL_TEXT), 0, length - sizeof(RT_SPECIAL_TEXT)))
        return wpkCVSReadError;  // the text must end inside the record
      break;
    case RTSIG_FIELD: {
      FieldParts parts;
      if (!FieldLayout(record, length, &parts)) return wpkCVSReadError;
      break;
    }
    default:
      break;
  }
  return wpkCVSOK;
}

wpkCVSResult cvsCDRecordToUCS2(wpSTRSession ucs2, wpSTRSession richText, std::uint16_t key,
                               const std::uint8_t* record, std::uint32_t length, std::vector<std::uint8_t>* out) {
  if (!record || !out) return wpkCVSFailed;
  auto toUCS2 = [&](const std::uint8_t* text, std::size_t n, std::vector<std::uint8_t>* to) {
    return cvsStrXlateCounted(ucs2, richText, text, static_cast<std::uint32_t>(n), to);
  };
  try {
    out->clear();
    bool headerOnly = length <= HeaderLength(key, record);
    switch (headerOnly ? 0 : key) {
      case RTSIG_TEXT: {
        out->assign(record, record + sizeof(RT_TEXT));
        if (wpkCVSResult r = toUCS2( record + sizeof(RT_TEXT), length - sizeof(RT_TEXT), out); r)
          return r;
        // The length may pass the u16 here; cvsCDTextPiece cuts the record.
        PutWord(out->data() + offsetof(WSIG, Length), std::min<std::size_t>(out->size(), kMaxWordRecord));
        return wpkCVSOK;
      }
      case RTSIG_HOTSPOT_BEGIN: {
        const std::uint32_t fixed = sizeof(RT_HOTSPOT_BEGIN);
        std::uint32_t data = Word(record + offsetof(RT_HOTSPOT_BEGIN, DataLength));
        out->assign(record, record + fixed);
        if (wpkCVSResult r = toUCS2( record + fixed, data, out); r) return r;
        std::size_t translated = out->size() - fixed;
        out->insert(out->end(), record + fixed + data, record + length);  // bytes behind the data, unchanged
        if (translated > kMaxWordRecord || out->size() > kMaxWordRecord) return wpkCVSOutOfRange;
        PutWord(out->data() + offsetof(RT_HOTSPOT_BEGIN, DataLength), static_cast<std::uint32_t>(translated));
        break;
      }
      case RTSIG_SPECIAL_TEXT: {
        const std::uint32_t fixed = sizeof(RT_SPECIAL_TEXT);
        const std::uint8_t* text = record + fixed;
        const std::uint8_t* nul = static_cast<const std::uint8_t*>(std::memchr(text, 0, length - fixed));
        if (!nul) return wpkCVSReadError;
        out->assign(record, record + fixed);
        // The text with its terminator; what follows the terminator is dropped.
        if (wpkCVSResult r = toUCS2( text, static_cast<std::uint32_t>(nul - text) + 1, out); r)
          return r;
        if (out->size() > kMaxWordRecord) return wpkCVSOutOfRange;
        break;
      }
      case RTSIG_FIELD: {
        FieldParts parts;
        if (!FieldLayout(record, length, &parts)) return wpkCVSReadError;
        const std::uint32_t fixed = sizeof(RT_FIELD);
        out->assign(record, record + fixed);
        if (wpkCVSResult r = toUCS2( record + fixed, parts.marks, out); r) return r;
        std::size_t marksBytes = out->size() - fixed;
        std::uint32_t choices = Word(record + offsetof(RT_FIELD, Choices));
        // The count and the lengths are carried unchanged: they count
        // characters, which the translation keeps one for one.
        out->insert(out->end(), record + fixed + parts.marks, record + parts.textStart);
        std::size_t textsAt = out->size();
        if (wpkCVSResult r = toUCS2( record + parts.textStart, length - parts.textStart, out); r)
          return r;
        std::uint64_t measured = 0;
        for (std::uint32_t i = 0; i < parts.count; ++i) measured += Word(record + fixed + parts.marks + 2 + 2 * i);
        // Whoever reads the field takes one mark per choice and the texts by
        // the lengths: both must be there after translation.
        if (marksBytes < 2u * choices || 2 * measured > out->size() - textsAt) return wpkCVSReadError;
        if (out->size() > kMaxWordRecord) return wpkCVSOutOfRange;
        break;
      }
      case RTSIG_STYLE_NAME: {
        constexpr std::uint32_t nameAt = offsetof(RT_STYLE_NAME, Name);
        constexpr std::uint32_t tailAt = nameAt + RT_STYLE_NAME_SIZE;  // what follows the name
        constexpr std::uint32_t nameRoom = kCDStyleNameRecordSize - nameAt - (sizeof(RT_STYLE_NAME) - tailAt);
        std::vector<std::uint8_t> name;
        if (wpkCVSResult r = toUCS2( record + nameAt, RT_STYLE_NAME_SIZE, &name); r) return r;
        // Keep whole characters and room for the terminator.
        name.resize(std::min<std::size_t>(name.size(), nameRoom - 2) & ~std::size_t{1});
        out->assign(kCDStyleNameRecordSize, 0);
        std::memcpy(out->data(), record, nameAt);
        std::memcpy(out->data() + nameAt, name.data(), name.size());
        std::memcpy(out->data() + nameAt + nameRoom, record + tailAt, sizeof(RT_STYLE_NAME) - tailAt);
        (*out)[offsetof(BSIG, Length)] = static_cast<std::uint8_t>(kCDStyleNameRecordSize);
        return wpkCVSOK;
      }
      default:
        out->assign(record, record + length);
        return wpkCVSOK;
    }
    PutWord(out->data() + offsetof(WSIG, Length), static_cast<std::uint32_t>(out->size()));
  } catch (const std::bad_alloc&) {
    return wpkCVSOutOfMemory;
  }
  return wpkCVSOK;
}

void cvsCDTextPiece(const std::vector<std::uint8_t>& full, std::uint32_t offset, std::vector<std::uint8_t>* piece,
                    std::uint32_t* next) {
  const std::uint32_t fixed = sizeof(RT_TEXT);
  std::uint32_t text = static_cast<std::uint32_t>(full.size() - fixed);
  std::uint32_t take = std::min(text - std::min(offset, text), kCDMaxTextPiece);
  if (offset + take < text && take >= 2) {
    // A high surrogate at the end of the piece goes with its low half.
    std::uint16_t last = Word(full.data() + fixed + offset + take - 2);
    if (last >= 0xD800 && last <= 0xDBFF) take -= 2;
  }
  piece->assign(full.begin(), full.begin() + fixed);
  piece->insert(piece->end(), full.begin() + fixed + offset, full.begin() + fixed + offset + take);
  PutWord(piece->data() + offsetof(WSIG, Length), fixed + take);
  *next = offset + take;
}
