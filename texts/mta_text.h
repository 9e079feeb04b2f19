// The shape of a numbered text, known to the compiler: a text's number, its
// wording and the kinds of the arguments its conversions take.  The named
// texts themselves are in strtable.def (see strtable.h); this header offers
// the template they are made from and the check that a call passes the
// arguments its text asks for.
//
// Kinds follow what the log formatter renders: %s takes a text (char
// pointer, std::string, std::string_view); %d %i %u %x %X %o %c and a '*'
// width or precision take a number (an integer or an enum).  Any other
// conversion is refused in the table itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "tavorn_types.h"

enum class MTAArgKind { None, Text, Number, Other };

// The argument kinds of a wording; `valid` is false when it holds a
// conversion the formatter does not render or more than kMaxArgs arguments.
struct MTATextShape {
  static constexpr int kMaxArgs = 8;
  int count = 0;
  MTAArgKind kinds[kMaxArgs] = {};
  bool valid = true;
};

// Reads the conversions of `w` as the log formatter does.
constexpr MTATextShape MTATextShapeOf(std::string_view w) {
  MTATextShape s;
  auto add = [&s](MTAArgKind k) {
    if (s.count == MTATextShape::kMaxArgs)
      s.valid = false;
    else
      s.kinds[s.count++] = k;
  };
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] != '%') continue;
    std::size_t j = i + 1;
    if (j < w.size() && w[j] == '%') {
      i = j;
      continue;
    }
    while (j < w.size() && (w[j] == '-' || w[j] == '+' || w[j] == ' ' || w[j] == '#' || w[j] == '0')) ++j;
    auto width = [&]() {
      if (j < w.size() && w[j] == '*') {
        add(MTAArgKind::Number);
        ++j;
      } else {
        while (j < w.size() && w[j] >= '0' && w[j] <= '9') ++j;
      }
    };
    width();
    if (j < w.size() && w[j] == '.') {
      ++j;
      width();
    }
    while (j < w.size() && (w[j] == 'h' || w[j] == 'l' || w[j] == 'z' || w[j] == 'j' || w[j] == 't')) ++j;
    if (j >= w.size()) {
      s.valid = false;  // a lone '%' at the end
      break;
    }
    switch (w[j]) {
      case 's':
        add(MTAArgKind::Text);
        break;
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c':
        add(MTAArgKind::Number);
        break;
      default:
        s.valid = false;
        break;
    }
    i = j;
  }
  return s;
}

// One named text; `Tag` carries its number and wording (made by strtable.h).
template <class Tag>
struct MTAText {
  static constexpr STATUS number = Tag::kNumber;
  static constexpr std::string_view wording = Tag::kWording;
  static constexpr MTATextShape shape = MTATextShapeOf(Tag::kWording);
  static_assert(shape.valid, "a numbered text holds a conversion the log formatter does not render");
};

// The kind of one argument type.
template <class A>
constexpr MTAArgKind MTAArgKindOf() {
  using T = std::remove_cvref_t<A>;
  if constexpr (std::is_convertible_v<const T&, std::string_view>)
    return MTAArgKind::Text;
  else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
    return MTAArgKind::Number;
  else
    return MTAArgKind::Other;
}

template <class... A>
constexpr bool MTAArgKindsFit(const MTATextShape& shape) {
  constexpr MTAArgKind given[] = {MTAArgKindOf<A>()..., MTAArgKind::None};
  for (std::size_t i = 0; i < sizeof...(A); ++i)
    if (given[i] != shape.kinds[i]) return false;
  return true;
}

// True when arguments of types A... fit the text T: as many as its
// conversions ask for, each of the kind its conversion takes.  Calls with
// a named text state it with MTA_CHECK_TEXT_ARGS so that a wrong call
// does not build.
template <class T, class... A>
inline constexpr bool MTATextArgsFit =
    T::shape.count == static_cast<int>(sizeof...(A)) && MTAArgKindsFit<A...>(T::shape);

#define MTA_CHECK_TEXT_ARGS(Text, Args)                                                          \
  static_assert(Text::shape.count == static_cast<int>(sizeof...(Args)),                          \
                "this numbered text takes a different number of arguments (see strtable.def)"); \
  static_assert(MTATextArgsFit<Text, Args...>,                                                   \
                "an argument's kind does not match its conversion in the numbered text: %s "     \
                "takes a text, %d %u %x %c a number (see strtable.def)")

// A numbered text picked at run time (a status number, or a reason kept in
// a record): only texts without conversions may be used this way, so that
// no argument can be missed.
struct MTAPlainText {
  STATUS number = 0;
  constexpr MTAPlainText() = default;
  template <class Tag>
  constexpr MTAPlainText(MTAText<Tag>) : number(Tag::kNumber) {
    static_assert(MTAText<Tag>::shape.count == 0, "only a text without arguments can be chosen at run time");
  }
  // The text of a status number (its own text, or a numbered text without
  // conversions) as a caller received it.
  static constexpr MTAPlainText OfStatus(STATUS status) {
    MTAPlainText t;
    t.number = status;
    return t;
  }
};
