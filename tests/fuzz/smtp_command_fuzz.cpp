// libFuzzer entry for the inbound SMTP command parser: any line (as the
// line reader hands it over, with room for one more byte) is split into
// the lowered command word and its argument, and the argument's address is
// cleaned in place, without reading or writing outside the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ish_session.h"
#include "smtp_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > SMTP_LINEBUF) return 0;
  // The first byte chooses strict line ends; the rest is the line, which
  // the reader never hands over with a NUL inside.
  std::vector<char> line(data + 1, data + size);
  for (char& c : line)
    if (c == '\0') c = ' ';
  const std::size_t n = line.size();
  line.push_back('\x7f');   // the byte after the end, overwritten by the parser
  IshSession session{};
  session.taskCookie = -1;
  session.strict = (data[0] & 1) != 0;
  int rc = 99;
  char* arg = nullptr;
  char* word = parsecmd(line.data(), line.data() + n, &session, &rc, &arg);
  char* const first = line.data();
  char* const last = line.data() + line.size();
  if (word != first || (rc != 0 && rc != SMTP_PD_BARE_LF)) std::abort();
  if (arg) {
    if (arg <= first || arg >= last || std::memchr(arg, '\0', last - arg) == nullptr) std::abort();
    char* address = adrfix(arg);
    if (address < arg || address >= last) std::abort();
  }
  return 0;
}
