// Fuzz target: arbitrary bytes as UCS-2 text with colour escapes.  The
// escapes are read at every position (pen colours and page lines), the
// line is turned into run data and back, counted and measured; a first
// byte steers the plain colours.  Nothing may be read past the text, and
// the run data must describe exactly the columns of the text it yields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cssession.h"
#include "cstlb.h"
#include "cswidth.h"
#include "cvscolorcode.h"

namespace {

struct Sessions {
  bool ready = false;
  wpSTRSession ucs2 = 0;
  Sessions() {
    const char* bin = std::getenv("MAILRELAY_BIN");
    static const std::string path = std::string(bin ? bin : "../bin") + "/krvcsx13.tlb";
    const char* names[] = {path.c_str(), nullptr};
    if (wpSTRSetTLBPath(names, kTLBSearchUserOnly) != 0) return;
    ready = wpSTROpenStrSession(&ucs2, -2, nullptr, CSID_UCS2) == 0;
  }
};

// The configured defaults, with plain colours from the input.
cvsColorSettings Defaults(std::uint8_t steer) {
  cvsColorSettings s{};
  const std::uint32_t styleAsColor[kStyleColorCount] = {7, 1, 2, 3, 4, 5, 6, 0};
  const std::uint32_t colorAsStyle[kColorStyleCount] = {7, 1, 2, 3, 4, 5, 6, 0, 255, 255, 255, 255, 255, 255, 255, 255};
  std::memcpy(s.styleAsColor, styleAsColor, sizeof styleAsColor);
  std::memcpy(s.colorAsStyle, colorAsStyle, sizeof colorAsStyle);
  s.colorSupport = 2;
  s.plainColors[0] = steer >> 4;
  s.plainColors[1] = steer & 15;
  s.defaultFontId = cvsFontMake(4, 0, 0, 10);
  cvsColorAdjustColorAsStyle(s.colorAsStyle, 0, s.plainColors[0]);
  cvsColorAdjustStyleAsColor(s.styleAsColor, 0, s.plainColors[0]);
  std::memcpy(s.workColorAsStyle, s.colorAsStyle, sizeof s.colorAsStyle);
  s.eolString[0] = u'\n';
  s.eolLength = 1;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Sessions sessions;
  if (!sessions.ready) std::abort();  // no session: the run proves nothing
  if (size < 1 || size > 0x10000) return 0;
  cvsColorSettings s = Defaults(data[0]);
  const std::uint32_t n = static_cast<std::uint32_t>((size - 1) / 2);
  std::vector<char16_t> text(n);  // exact size: a read past it shows
  if (n) std::memcpy(text.data(), data + 1, n * 2);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t font = 0, length = 0;
    cvsColorCodeToFont(s, text.data() + i, n - i, (i & 1) != 0, &font, &length);
    if (length != 0 && length != kColorEscLength) std::abort();
    cvsColorIsPenColor(text.data() + i, n - i);
  }
  if (cvsColorCharsInLineSansColor(text.data(), n) > n) std::abort();
  std::uint32_t width = 0;
  cvsColorDisplayWidth(sessions.ucs2, text.data(), n, true, &width);
  std::uint8_t attribute = 0x70;
  std::u16string line;
  std::string runs;
  if (cvsColorEscLineToRuns(sessions.ucs2, text.data(), n, &attribute, &line, &runs) != 0) return 0;
  if (runs.empty() || runs.back() != '\0' || line.size() > n) std::abort();
  std::uint32_t columns = 0, lineColumns = 0;
  for (std::size_t k = 0; k + 1 < runs.size(); k += 2) columns += static_cast<std::uint8_t>(runs[k]);
  wpSTRGetTextWidth(sessions.ucs2, reinterpret_cast<const char*>(line.data()),
                    static_cast<std::uint32_t>(line.size()), &lineColumns);
  if (columns != lineColumns) std::abort();
  std::u16string back;
  cvsColorRunsToEsc(s, sessions.ucs2, line,
                    {reinterpret_cast<const std::uint8_t*>(runs.data()), runs.size()}, &back);
  // Arbitrary run data against the same text must end too.
  cvsColorRunsToEsc(s, sessions.ucs2, line, {data, size}, &back);
  return 0;
}
