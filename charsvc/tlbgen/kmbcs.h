// The KMBCS character model built from the layout file: every form the
// layout places, the lookup key the engine reads for it, and the form
// UCS-2 -> KMBCS writes for each unit.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "charsets.h"
#include "data.h"

namespace tlbgen {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kUnicodeGroup = KMBCS_GROUP_UNICODE;
inline constexpr std::uint8_t kFirstNationalGroup = KMBCS_GROUP_JAPANESE;
inline constexpr std::uint8_t kLastNationalGroup = KMBCS_GROUP_SIMP_CHINESE;

// The key the lookup engine forms when it reads the KMBCS character form.
std::uint32_t kmbcs_key(const Bytes& form);

// Unicode-group form of a unit: 14 h l, or 14 F6 h when l is 0.
Bytes unicode_group_form(std::uint16_t unit);

struct Kmbcs {
  std::map<std::uint32_t, std::uint16_t> decode;  // engine key -> unit, every placed form
  std::map<std::uint32_t, Bytes> forms;           // engine key -> form
  std::map<std::uint16_t, Bytes> preferred;       // unit -> form written, code-page groups, ASCII, controls
  // National groups 0x10..0x13: unit -> form by the charset's own encoding,
  // and the charset behind each group.
  std::array<std::map<std::uint16_t, Bytes>, 4> national;
  std::array<const Charset*, 4> national_charset{};
  std::array<std::uint16_t, 4> national_csid{};

  // The form a text of another charset takes for unit: the preferred form,
  // else the first national group's form, else the Unicode group's.
  Bytes form_for(std::uint16_t unit) const;
  // The national group (0x10..0x13) of charset csid, or 0.
  std::uint8_t group_of_csid(std::uint16_t csid) const;
};

// Builds the model; charsets holds every charset the layout names.  Throws
// DataError when two forms share a key or a named charset is missing.
Kmbcs build_kmbcs(const Layout& layout, const std::map<std::string, Charset>& charsets);

}  // namespace tlbgen
