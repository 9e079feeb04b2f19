// Runs Python's codecs (tests/support/codec_oracle.py under
// /usr/bin/python3) over a batch of inputs for the charset tests: one
// answer per input, nullopt where the codec refuses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// args: the oracle's operation and codec names, e.g. {"decode", "utf_8"}.
std::vector<std::optional<Bytes>> RunCodecOracle(const std::vector<std::string>& args,
                                                 const std::vector<Bytes>& inputs);
// UCS-2 units in host order as UTF-16BE bytes, and back.
Bytes UnitsToBigEndian(const std::vector<std::uint16_t>& units);
std::vector<std::uint16_t> BigEndianToUnits(const Bytes& bytes);
// Text as UCS-2 bytes in host order (what the converters read and write).
Bytes UnitsToHostBytes(const std::vector<std::uint16_t>& units);
std::vector<std::uint16_t> HostBytesToUnits(const std::uint8_t* bytes, std::size_t length);
// Hex dump for failure messages.
std::string Hex(const Bytes& bytes);
