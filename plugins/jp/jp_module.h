// The "jp" module's own slots (detection, cutters, measuring, delegate)
// and its charset records, shared by its files.
#pragma once

#include <cstdint>

#include "i18n_skeleton.h"

// Record indexes of the template.
enum JpRecord : std::uint32_t { JP_ISO2022JP = 0, JP_SJIS = 1, JP_EUCJP = 2 };

// Detection counters over chunks of data.
struct JpDetectState {
  std::uint32_t jis;
  std::uint32_t sjis;
  std::uint32_t euc;
  std::uint32_t ascii;
  std::uint32_t tokens;
  bool japaneseSeen;
};
// Counts the tokens of one chunk.
void JpDetectChunk(JpDetectState* state, const std::uint8_t* chunk, std::uint32_t length);
// The verdict: a record index, or -1 for US-ASCII.
int JpDetectVerdict(const JpDetectState* state);

int JpDetectCS(void* ctx, MTAi18nDataDesc* data, I18nCharsetInfo* out);
int JpCutBodyKMBCS(void* ctx, MTAi18nDataDesc* body, std::uint32_t offset, I18nFragment* out);
int JpCutHeaderKMBCS(void* ctx, const std::uint8_t** text, I18nFragment* out);
int JpCutHeaderNet(void* ctx, const std::uint8_t** text, I18nFragment* out);
int JpCountEncodableLen(void* ctx, std::int32_t language, const I18nFragment* fragment, std::uint32_t start,
                        std::uint32_t fold, const char* text, std::uint32_t* bytes, std::int32_t force);
