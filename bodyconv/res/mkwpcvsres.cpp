// mkwpcvsres SOURCE OUTPUT: builds the body conversion library's resource
// file from its text source (format described at the top of wpcvs.txt).
// Strings go into string-table blocks of 16 (block n holds the ids
// 16(n-1) to 16(n-1)+15, each a length byte and the text); icons become a
// one-bit bitmap as rich-text records (bitmap header and one segment of
// literal lines).  The same source always gives the same bytes.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ods.h"
#include "zdbtypes.h"

namespace {

// Main requires a text for each of these ids, and Parse rejects ids outside the range.
constexpr int kStringCount = 72;        // ids 0 to 71
constexpr int kStringsPerBlock = 16;
constexpr std::size_t kMaxStringLength = 255;
constexpr int kIconSize = 16;           // pixels a side
constexpr BYTE kHotspotEndByte = 0xAA;  // must not appear in an icon
constexpr WORD kTypeString = 6;
constexpr WORD kTypeRawData = 10;
constexpr BYTE kLiteralRun = 0x00;      // control bits 00: n literal pixels

// One picture as Parse collects it: `lines` holds the raw text rows, checked later by IconBytes,
// and typeWord asks for a TYPE_COMPOSITE word ahead of the records.
struct Icon {
  bool typeWord = false;
  std::vector<std::string> lines;
};

// Returns false so that a caller can report and fail in one statement; main turns it into exit
// code 1 with the comma operator.
bool Fail(const std::string& why) {
  std::fprintf(stderr, "mkwpcvsres: %s\n", why.c_str());
  return false;
}

// Low byte first, whatever the byte order of the machine that runs the tool.
void PutW(std::vector<BYTE>& out, WORD v) {
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}

// Writes a 12-byte header and then the data. The size goes out as two words, low word first:
// 0x00012345 becomes 45 23 01 00.
void PutRecord(std::vector<BYTE>& out, WORD type, WORD nameId, const std::vector<BYTE>& data) {
  out.push_back(0xFF);
  PutW(out, type);
  out.push_back(0xFF);
  PutW(out, nameId);
  PutW(out, 0);  // flags
  DWORD size = static_cast<DWORD>(data.size());
  PutW(out, static_cast<WORD>(size));
  PutW(out, static_cast<WORD>(size >> 16));
  out.insert(out.end(), data.begin(), data.end());
}

// Appends one record of `type` whose fixed part is `host` and whose
// further bytes are `tail`, with its long header filled in.
template <typename T>
void PutRichText(std::vector<BYTE>& out, WORD type, T host, const std::vector<BYTE>& tail) {
  host.Header.Signature = ODSKindOfType(type)->Key;
  // The length covers the fixed part as stored, which ODSLength gives and which may differ from
  // sizeof(T), plus the tail.
  host.Header.Length = ODSLength(type) + static_cast<DWORD>(tail.size());
  std::size_t at = out.size();
  out.resize(at + ODSLength(type));
  // Taken after the resize, which may move the buffer. ODSWriteMemory advances the pointer it is
  // given, hence a separate variable.
  void* p = out.data() + at;
  ODSWriteMemory(&p, type, &host, 1);
  out.insert(out.end(), tail.begin(), tail.end());
  // The pad byte keeps the record at an even size and is not counted in Header.Length.
  if (host.Header.Length & 1) out.push_back(0);
}

bool IconBytes(int id, const Icon& icon, std::vector<BYTE>* out) {
  // Parse stops collecting at the end of the input, so a picture cut short is caught here.
  if (icon.lines.size() != kIconSize) return Fail("icon " + std::to_string(id) + " needs 16 lines");
  std::vector<BYTE> lines;
  constexpr int kBytesPerLine = (kIconSize + 7) / 8;
  for (const std::string& line : icon.lines) {
    if (line.size() != kIconSize || line.find_first_not_of("#.") != std::string::npos)
      return Fail("icon " + std::to_string(id) + ": a line of 16 '#' and '.' expected: " + line);
    // Each row becomes three bytes, a control byte with the run length 2 and two pixel bytes, so
    // the 16 rows make a segment of 48 bytes.
    lines.push_back(kLiteralRun | kBytesPerLine);
    for (int b = 0; b < kBytesPerLine; ++b) {
      BYTE v = 0;
      // The leftmost pixel is the highest bit: "#..#" followed by twelve dots gives 90 00.
      for (int bit = 0; bit < 8; ++bit)
        if (line[b * 8 + bit] == '#') v |= static_cast<BYTE>(0x80 >> bit);
      lines.push_back(v);
    }
  }
  out->clear();
  if (icon.typeWord) PutW(*out, TYPE_COMPOSITE);
  RT_BITMAP_HEADER header{};
  header.Width = kIconSize;
  header.Height = kIconSize;
  header.BitsPerPixel = 1;
  header.SamplesPerPixel = 1;
  PutRichText(*out, ODS_RT_BITMAP_HEADER, header, {});
  RT_BITMAP_SEGMENT segment{};
  segment.Lines = kIconSize;
  segment.DataSize = static_cast<WORD>(lines.size());
  PutRichText(*out, ODS_RT_BITMAP_SEGMENT, segment, lines);
  // Runs over the finished bytes, so record headers are checked as well as pixels. A row part
  // drawn "#.#.#.#." would give 0xAA.
  for (BYTE b : *out)
    if (b == kHotspotEndByte) return Fail("icon " + std::to_string(id) + " holds the byte 0xAA; draw it otherwise");
  return true;
}

bool Parse(std::istream& in, std::map<int, std::string>* strings, std::map<int, Icon>* icons) {
  std::string line;
  int lineNo = 0;
  Icon* drawing = nullptr;
  while (std::getline(in, line)) {
    ++lineNo;
    std::string where = "line " + std::to_string(lineNo) + ": ";
    // Comes before the test for comments and blank lines, because a picture row may itself start
    // with '#'. The 16 lines after an icon line are therefore taken as they are.
    if (drawing && drawing->lines.size() < kIconSize) {
      drawing->lines.push_back(line);
      continue;
    }
    drawing = nullptr;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string kind;
    int id = -1;
    words >> kind >> id;
    if (kind == "string") {
      // The text runs from the first quote to the last, so quotes inside it are kept; equal
      // positions mean that there is just one quote.
      std::size_t open = line.find('"'), close = line.rfind('"');
      if (id < 0 || id >= kStringCount || open == std::string::npos || close == open)
        return Fail(where + "string ID \"TEXT\" expected, ID 0 to 71");
      std::string text = line.substr(open + 1, close - open - 1);
      // The limit comes from the single length byte that main writes before the text.
      if (text.size() > kMaxStringLength) return Fail(where + "a string holds at most 255 bytes");
      if (!strings->emplace(id, text).second) return Fail(where + "string given twice");
    } else if (kind == "icon") {
      std::string option;
      words >> option;
      if (id < 1 || (!option.empty() && option != "typeword")) return Fail(where + "icon ID [typeword] expected");
      auto [it, added] = icons->emplace(id, Icon{});
      if (!added) return Fail(where + "icon given twice");
      it->second.typeWord = option == "typeword";
      // The pointer stays valid while more icons are added, since std::map does not move its
      // elements.
      drawing = &it->second;
    } else {
      return Fail(where + "string or icon expected");
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkwpcvsres SOURCE OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) return Fail(std::string("cannot read ") + argv[1]), 1;
  std::map<int, std::string> strings;
  std::map<int, Icon> icons;
  if (!Parse(in, &strings, &icons)) return 1;
  std::vector<BYTE> file;
  // The 72 ids give five blocks, the last with ids 64 to 71. Id 20 falls in the block that starts
  // at 16, which gets the name 16 / 16 + 1 = 2.
  for (int first = 0; first < kStringCount; first += kStringsPerBlock) {
    std::vector<BYTE> block;
    for (int id = first; id < first + kStringsPerBlock && id < kStringCount; ++id) {
      auto it = strings.find(id);
      // Texts are stored without their ids, so a gap would shift those after it in the block.
      if (it == strings.end()) return Fail("string " + std::to_string(id) + " is missing"), 1;
      block.push_back(static_cast<BYTE>(it->second.size()));
      block.insert(block.end(), it->second.begin(), it->second.end());
    }
    PutRecord(file, kTypeString, static_cast<WORD>(first / kStringsPerBlock + 1), block);
  }
  // The map is walked in ascending id, so the order of icons in the source does not affect the
  // output.
  for (const auto& [id, icon] : icons) {
    std::vector<BYTE> bytes;
    if (!IconBytes(id, icon, &bytes)) return 1;
    PutRecord(file, kTypeRawData, static_cast<WORD>(id), bytes);
  }
  // Written beside the target and renamed at the end, so a failed write leaves an existing output
  // file as it was. Closing before the test lets errors from the final flush show.
  std::string tmp = std::string(argv[2]) + ".tmp";
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  out.close();
  if (!out || std::rename(tmp.c_str(), argv[2]) != 0) return Fail(std::string("cannot write ") + argv[2]), 1;
  return 0;
}
