// The entry that an image import library exports and the body conversion
// library calls: it turns the image file `input` into rich-text records
// (a data-type word, then the image's records in stored form) written into
// the existing, empty file `output`.  Both names are NUL-terminated; the
// result is 0 on success.
#pragma once

#include <cstdint>

inline constexpr char kImportEntryName[] = "ImportPCX";
// The kind of import the library asks for.
inline constexpr std::uint32_t kImportToRichText = 3;

extern "C" {
using ImportPCXEntry = std::uint16_t (*)(const char* output, std::uint32_t kind, std::uint32_t reserved1,
                                         std::uint32_t reserved2, const char* input);
}
