// convert_seeds DATA OUT: writes every document of DATA's SMTP.BOX as a
// seed input of convert_fuzz into the folder OUT, one file per document
// named after its Subject: the text items the target knows, each rich-text
// Body item as stored, and each attachment with its bytes (a Macintosh
// file with its type, creator and both forks).  make_convert_seeds.sh runs
// it over documents made by `tavorn mail send`.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert_fuzz_input.h"
#include "osenv.h"
#include "osmem.h"
#include "zdb.h"

namespace {

struct Seed {
  HANDLE db;
  std::string bytes;
};

void Put16(std::string* out, std::size_t n) {
  out->push_back(static_cast<char>(n & 0xFF));
  out->push_back(static_cast<char>(n >> 8));
}

void Put32(std::string* out, std::uint32_t n) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(n >> (8 * i)));
}

// A binary record; false when it does not fit its length field.
bool Binary(std::string* out, std::size_t kind, const std::string& value) {
  if (value.size() > kBinaryMax) return false;
  out->push_back(static_cast<char>(kind));
  Put16(out, value.size());
  *out += value;
  return true;
}

// An attachment's record value: name, (Macintosh) type, creator and data
// fork length, then the object's bytes.
std::string Attachment(HANDLE db, const BYTE* value, DWORD valueLen, bool* mac) {
  ZDBFILEINFO fi{};
  if (ZDBFileInfoRead(value, valueLen, &fi) != NOERROR || fi.FileNameLength > 0xFF) return {};
  std::string out(1, static_cast<char>(fi.FileNameLength));
  out.append(fi.FileName, fi.FileNameLength);
  *mac = fi.HasMacInfo;
  if (fi.HasMacInfo) {
    out.append(reinterpret_cast<const char*>(fi.FileType), 4);
    out.append(reinterpret_cast<const char*>(fi.Creator), 4);
    Put32(&out, fi.DataForkLength);
  }
  HANDLE h = NULLHANDLE;
  if (fi.FileSize && ZDBDbReadObject(db, fi.ObjectID, 0, fi.FileSize, &h) == NOERROR) {
    const char* p = static_cast<const char*>(OSLockObject(h));
    if (p) out.append(p, fi.FileSize);
    OSUnlockObject(h);
    OSMemFree(h);
  }
  return out;
}

STATUS AddItem(void* param, BLOCKID, const char* name, WORD nameLen, WORD, WORD type, BLOCKID value,
               DWORD valueLen) {
  Seed& s = *static_cast<Seed*>(param);
  const std::string n(name, nameLen);
  const BYTE* v = static_cast<const BYTE*>(OSLockBlock(value));
  if (!v || valueLen < 2) return NOERROR;
  const BYTE* data = v + 2;
  const DWORD len = valueLen - 2;
  if (type == TYPE_COMPOSITE && n == "Body") {
    if (!Binary(&s.bytes, kRichBody, std::string(reinterpret_cast<const char*>(data), len)))
      std::fprintf(stderr, "convert_seeds: a Body item over %zu bytes is left out\n", kBinaryMax);
    return NOERROR;
  }
  if (type == TYPE_OBJECT) {
    bool mac = false;
    const std::string a = Attachment(s.db, v, valueLen, &mac);
    if (a.empty() || !Binary(&s.bytes, mac ? kMacFile : kFile, a))
      std::fprintf(stderr, "convert_seeds: an attachment is left out\n");
    return NOERROR;
  }
  std::size_t kind = kItemCount;
  for (std::size_t i = 0; i < kItemCount; ++i)
    if (n == kItems[i] && n != "Body" && n != "$Body") kind = i;
  if (kind == kItemCount) return NOERROR;
  std::string text;
  if (type == TYPE_TEXT) {
    text.assign(reinterpret_cast<const char*>(data), len);
  } else if (type == TYPE_TEXT_LIST && len >= 2) {
    const WORD count = static_cast<WORD>(data[0] | (data[1] << 8));
    DWORD at = 2u + 2u * count;
    for (WORD i = 0; i < count && 2u + 2u * i + 1 < len; ++i) {
      const WORD l = static_cast<WORD>(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
      if (at + l > len) break;
      if (i) text += '\x01';
      text.append(reinterpret_cast<const char*>(data + at), l);
      at += l;
    }
  } else {
    return NOERROR;
  }
  s.bytes.push_back(static_cast<char>(kind));
  s.bytes += text;
  s.bytes.push_back('\0');
  return NOERROR;
}

STATUS Collect(void* param, const SEARCH_MATCH* match) {
  if (match->SERetFlags & SE_FMATCH) static_cast<std::vector<NOTEID>*>(param)->push_back(match->NoteID);
  return NOERROR;
}

// The file name for a document: its Subject with every byte but letters,
// digits and '-' as '-'.
std::string FileName(HANDLE note) {
  char subject[128] = "";
  ZDBItemGetText(note, "Subject", subject, sizeof subject);
  std::string name = subject;
  for (char& c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) c = '-';
  return name.empty() ? "document" : name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: convert_seeds DATA OUT\n");
    return 2;
  }
  OSSetDataDirectory(argv[1]);
  HANDLE db = NULLHANDLE;
  if (ZDBDbOpen("SMTP.BOX", &db) != NOERROR) {
    std::fprintf(stderr, "convert_seeds: %s/SMTP.BOX cannot be opened\n", argv[1]);
    return 1;
  }
  std::vector<NOTEID> ids;
  HANDLE f = NULLHANDLE;
  WORD flen = 0, off = 0;
  if (ZDBFormulaCompile(nullptr, 0, "@All", 0xFFFF, &f, &flen, &off) == NOERROR) {
    ZDBSearch(db, f, nullptr, SEARCH_SUMMARY, NOTE_CLASS_DOCUMENT, nullptr, Collect, &ids, nullptr);
    OSMemFree(f);
  }
  int written = 0;
  for (NOTEID id : ids) {
    HANDLE note = NULLHANDLE;
    if (ZDBNoteOpen(db, id, 0, &note) != NOERROR) continue;
    Seed s{db, {}};
    ZDBItemScan(note, AddItem, &s);
    const std::string path = std::string(argv[2]) + "/" + FileName(note);
    ZDBNoteClose(note);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(s.bytes.data(), 1, s.bytes.size(), out) != s.bytes.size() ||
        std::fclose(out) != 0) {
      std::fprintf(stderr, "convert_seeds: %s cannot be written\n", path.c_str());
      return 1;
    }
    ++written;
  }
  ZDBDbClose(db);
  std::printf("%d seeds written\n", written);
  return written > 0 ? 0 : 1;
}
