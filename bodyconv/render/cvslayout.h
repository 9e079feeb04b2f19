// Calls shared by the line layout's own files (cvslayout.cpp: text steps,
// line set-up and appends; cvsjustify.cpp: finishing, justifying and the
// enriched justification commands).  The calls the rest of the renderer
// uses are declared in cvsrender.h.
#pragma once

#include <cstdint>

#include "cvsrender.h"

// How the escape characters of appended text are treated.
enum class LineEscapes {
  Raw,       // copied as they are (escapes, enriched commands)
  Doubled,   // "^" twice in colour-escape mode (so that text stays apart from
             // escapes), "<" twice in enriched parts (not in enriched style texts)
};

// The paragraph definition of a state (the default one when it has none).
const RT_PABDEF* LayoutDefinition(const RenderContext* ctx, const RenderState* state);

// Appends n characters of `columns` display width at the write position;
// false, nothing kept, when the line buffer cannot hold them.  The column
// grows by `columns` (saturating) and, when columns > 0, the line is no
// longer empty.
bool AppendToLine(RenderContext* ctx, const char16_t* text, std::uint32_t n, std::uint32_t columns,
                  LineEscapes escapes);

// Places as much of a word as the line takes (see PutWordToLine), with its
// escape characters treated as asked.
wpkCVSResult PlaceWord(RenderContext* ctx, const char16_t* word, std::uint32_t n, LineEscapes escapes,
                       std::uint32_t* placed);

// In enriched output: writes the enriched command of the current
// paragraph's justification when it differs from the last one written.
wpkCVSResult WriteMIMEPghJustification(RenderContext* ctx);
