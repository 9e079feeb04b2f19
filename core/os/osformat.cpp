// OSFormatWords: printf-style formatting whose arguments come as an array
// of pointer-sized words.  Each conversion is handed to snprintf on its own
// with the word cast to the type the conversion names.
#include "osformat.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Append(std::string& out, const char* piece) { out += piece; }

}  // namespace

std::size_t OSFormatWords(char* buffer, std::size_t size, const char* format,
                          const ADDRWORD* words, int count) {
  std::string out;
  int next = 0;
  if (format == nullptr) format = "";
  for (const char* p = format; *p;) {
    if (*p != '%') {
      const char* q = std::strchr(p, '%');
      std::size_t n = q ? static_cast<std::size_t>(q - p) : std::strlen(p);
      out.append(p, n);
      p += n;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    // Collect one conversion: flags, width, precision, length, type.
    const char* start = p++;
    while (*p && std::strchr("-+ #0'", *p)) ++p;
    bool starWidth = false, starPrec = false;
    if (*p == '*') { starWidth = true; ++p; }
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      if (*p == '*') { starPrec = true; ++p; }
      while (*p >= '0' && *p <= '9') ++p;
    }
    while (*p && std::strchr("hlLqjzt", *p)) ++p;
    char type = *p;
    if (type == '\0') {  // a dangling '%': print it as it stands
      out.append(start);
      break;
    }
    ++p;
    // Rebuild the conversion without its length modifiers; the value is
    // cast to long long / unsigned long long / pointer as the type asks.
    std::string conv;
    for (const char* s = start; s < p - 1; ++s)
      if (!std::strchr("hlLqjzt", *s)) conv += *s;
    conv += type;
    int width = 0, prec = 0;
    if (starWidth) width = next < count ? static_cast<int>(static_cast<intptr_t>(words[next++])) : 0;
    if (starPrec) prec = next < count ? static_cast<int>(static_cast<intptr_t>(words[next++])) : 0;
    if (next >= count && std::strchr("diuxXocspeEfgG", type)) continue;  // no word left
    ADDRWORD w = std::strchr("diuxXocsp", type) ? words[next++] : 0;
    // Length modifiers narrow the value as the callers' 32-bit and 16-bit
    // numbers expect (%hu of a WORD, %d of an int, %lu of a DWORD).
    std::string len(start, p - 1);
    bool hh = len.find("hh") != std::string::npos;
    bool h = !hh && len.find('h') != std::string::npos;
    bool wide = len.find('z') != std::string::npos || len.find("ll") != std::string::npos ||
                len.find('j') != std::string::npos || len.find('t') != std::string::npos;
    char piece[1024];
    auto emit = [&](auto value) {
      std::string f = conv;
      if (starWidth && starPrec)
        std::snprintf(piece, sizeof piece, f.c_str(), width, prec, value);
      else if (starWidth)
        std::snprintf(piece, sizeof piece, f.c_str(), width, value);
      else if (starPrec)
        std::snprintf(piece, sizeof piece, f.c_str(), prec, value);
      else
        std::snprintf(piece, sizeof piece, f.c_str(), value);
    };
    switch (type) {
      case 'd':
      case 'i': {
        long long v;
        if (hh) v = static_cast<signed char>(w);
        else if (h) v = static_cast<short>(w);
        else if (wide) v = static_cast<long long>(static_cast<intptr_t>(w));
        else v = static_cast<int>(static_cast<std::uint32_t>(w));
        conv.insert(conv.size() - 1, "ll");
        emit(v);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        unsigned long long v;
        if (hh) v = static_cast<unsigned char>(w);
        else if (h) v = static_cast<unsigned short>(w);
        else if (wide) v = static_cast<unsigned long long>(w);
        else v = static_cast<std::uint32_t>(w);
        conv.insert(conv.size() - 1, "ll");
        emit(v);
        break;
      }
      case 'c':
        emit(static_cast<int>(static_cast<unsigned char>(w)));
        break;
      case 's': {
        const char* s = reinterpret_cast<const char*>(w);
        emit(s ? s : "(null)");
        break;
      }
      case 'p':
        emit(reinterpret_cast<void*>(w));
        break;
      default:  // a conversion the callers never use: print it as it stands
        std::snprintf(piece, sizeof piece, "%.*s", static_cast<int>(p - start), start);
        break;
    }
    Append(out, piece);
  }
  if (size == 0) return 0;
  std::size_t n = out.size() < size - 1 ? out.size() : size - 1;
  std::memcpy(buffer, out.data(), n);
  buffer[n] = '\0';
  return n;
}
