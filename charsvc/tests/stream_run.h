// csconv's block-by-block conversion run for the tests: input fed in
// pieces of a size through blocks of a size, its output and outcome.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "csconv_stream.h"

struct StreamRun {
  CsconvStream::Result result;
  std::vector<std::uint8_t> out;
};

// Feeds input in pieces of piece bytes through blocks of block bytes.
inline StreamRun RunStream(CSID from, CSID to, const std::vector<std::uint8_t>& input, std::size_t piece,
                           std::size_t block) {
  StreamRun r;
  CsconvStream stream(
      from, to,
      [&r](std::span<const std::uint8_t> text) {
        r.out.insert(r.out.end(), text.begin(), text.end());
        return true;
      },
      block);
  EXPECT_TRUE(stream.Open());
  for (std::size_t i = 0; i < input.size() && r.result.outcome == CsconvStream::Outcome::kOk; i += piece)
    r.result = stream.Feed(std::span<const std::uint8_t>(input.data() + i, std::min(piece, input.size() - i)));
  if (r.result.outcome == CsconvStream::Outcome::kOk) r.result = stream.Finish();
  return r;
}
