// Files of the image import libraries: an input read whole (refused past a
// size limit) and an output written whole.
#pragma once

#include <cstdint>
#include <vector>

// The largest image file imported.
inline constexpr std::uint64_t kImportMaxInputBytes = 32u << 20;

// Reads the file `path` whole; false when it cannot be read or is larger
// than kImportMaxInputBytes.
bool ImportReadFile(const char* path, std::vector<std::uint8_t>* bytes);
// Replaces the contents of the file `path` by `bytes`; false on failure.
bool ImportWriteFile(const char* path, const std::vector<std::uint8_t>& bytes);
