// Formatting of logged and traced texts.
//
// A numbered text or a caller's format carries printf conversions; the
// arguments are integers or texts (SMLSArg).  Each conversion takes the next
// argument and renders it by the argument's own kind, so a mismatched
// conversion can never read memory it was not given, and a text argument is
// always inserted as it stands, never read as a format.
#include <cstdio>
#include <string>

#include "mta_log.h"

namespace {

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsLength(char c) {
  return c == 'h' || c == 'l' || c == 'L' || c == 'q' || c == 'j' || c == 'z' || c == 't';
}

// Renders one argument under a conversion "%<flags><width><.prec>".
void Render(std::string& out, const std::string& directive, char conv, const SMLSArg* arg) {
  char buf[128];
  std::string f = directive;
  if (arg == nullptr) return;  // missing argument: nothing
  switch (conv) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
    case 'c':
      if (arg->kind == SMLSArg::Text) break;
      if (conv == 'c') {
        f += 'c';
        const int ch = static_cast<unsigned char>(arg->kind == SMLSArg::Int ? arg->i : arg->u);
        std::snprintf(buf, sizeof buf, f.c_str(), ch);
      } else if (conv == 'd' || conv == 'i') {
        f += "lld";
        const long long v = arg->kind == SMLSArg::Int ? arg->i : static_cast<long long>(arg->u);
        std::snprintf(buf, sizeof buf, f.c_str(), v);
      } else {
        f += "ll";
        f += conv;
        const unsigned long long v =
            arg->kind == SMLSArg::Uint ? arg->u : static_cast<unsigned long long>(arg->i);
        std::snprintf(buf, sizeof buf, f.c_str(), v);
      }
      out += buf;
      return;
    default:
      break;
  }
  // Texts, and everything else: rendered as text (a number as decimal).
  std::string text;
  if (arg->kind == SMLSArg::Text)
    text.assign(arg->s);
  else if (arg->kind == SMLSArg::Int)
    text = std::to_string(arg->i);
  else
    text = std::to_string(arg->u);
  // Width and precision of the directive apply as for %s.
  std::size_t pos = 1;
  bool left = false;
  while (pos < directive.size() && IsFlag(directive[pos])) left |= directive[pos++] == '-';
  std::size_t width = 0;
  while (pos < directive.size() && directive[pos] >= '0' && directive[pos] <= '9')
    width = width * 10 + static_cast<std::size_t>(directive[pos++] - '0');
  if (pos < directive.size() && directive[pos] == '.') {
    std::size_t prec = 0;
    ++pos;
    while (pos < directive.size() && directive[pos] >= '0' && directive[pos] <= '9')
      prec = prec * 10 + static_cast<std::size_t>(directive[pos++] - '0');
    if (conv == 's' && prec < text.size()) text.resize(prec);
  }
  if (width > 4096) width = 4096;
  if (text.size() < width) {
    if (left)
      text.append(width - text.size(), ' ');
    else
      text.insert(0, width - text.size(), ' ');
  }
  out += text;
}

}  // namespace

void SMLSFormat(std::string_view fmt, SMLSArgs args, std::string& out) {
  out.clear();
  std::size_t next = 0;
  auto take = [&]() -> const SMLSArg* { return next < args.size() ? &args[next++] : nullptr; };
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    const char c = fmt[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Parse "%<flags><width><.prec><length><conv>"; '*' takes an argument.
    std::string directive = "%";
    std::size_t j = i + 1;
    while (j < fmt.size() && IsFlag(fmt[j])) directive += fmt[j++];
    auto number_or_star = [&]() {
      if (j < fmt.size() && fmt[j] == '*') {
        const SMLSArg* a = take();
        long long v = a == nullptr ? 0 : a->kind == SMLSArg::Int ? a->i
                                     : a->kind == SMLSArg::Uint ? static_cast<long long>(a->u)
                                                                : 0;
        if (v < 0) v = 0;
        if (v > 4096) v = 4096;
        directive += std::to_string(v);
        ++j;
      } else {
        while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9' && directive.size() < 16)
          directive += fmt[j++];
        while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') ++j;  // absurd widths cut
      }
    };
    number_or_star();
    if (j < fmt.size() && fmt[j] == '.') {
      directive += fmt[j++];
      number_or_star();
    }
    while (j < fmt.size() && IsLength(fmt[j])) ++j;
    if (j >= fmt.size()) {  // a lone '%' at the end stays as it is
      out.append(fmt.substr(i));
      return;
    }
    const char conv = fmt[j];
    switch (conv) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c':
      case 's': case 'p': case 'e': case 'E': case 'f': case 'F': case 'g':
      case 'G': case 'a': case 'A':
        Render(out, directive, conv, take());
        break;
      case 'n':
        take();  // never written through
        break;
      default:  // not a conversion: keep the text
        out.append(fmt.substr(i, j - i + 1));
        break;
    }
    i = j;
  }
}
