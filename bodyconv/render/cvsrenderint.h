// The renderer's own calls between its files (entry point and record
// loop, records and markers, text parts): hotspots, images, paragraph
// records and the list entries of body parts.
#pragma once

#include <cstdint>

#include "cvsrender.h"

// A paragraph record: writes the pending line first, then ends the paragraph.
wpkCVSResult RenderCDParagraph(RenderContext* ctx);
// A paragraph reference: makes the referenced definition current.
wpkCVSResult RenderCDPABReference(RenderContext* ctx);
// A popup hotspot: a "|BPDesc|" marker, or its contents are rendered.
wpkCVSResult RenderCDHotSpotPopup(RenderContext* ctx, const std::uint8_t* record, std::uint32_t length);
// A file-attachment hotspot: the attachment's descriptor, and its name in
// the text when marker texts are inline or inside a table.
wpkCVSResult RenderCDHotSpotFile(RenderContext* ctx, const std::uint8_t* record, std::uint32_t length);
// An image record: extracted into a work file and listed as a part.
wpkCVSResult RenderCDImage(RenderContext* ctx, std::uint16_t signature, const std::uint8_t* record,
                           std::uint32_t length);
// The pending marker descriptor has been used: pending clears and the
// marker descriptor is the default again.
void RenderMarkerConsumed(RenderContext* ctx);
// Appends a descriptor (and data, may be null) to a list as a new part or
// not; whatever the list did not take over is freed on failure, and the
// descriptor's and data's handles are the list's (0 here) afterwards.
wpkCVSResult RenderListPut(RenderContext* ctx, std::uint32_t list, cvsBPDesc* desc, cvsBFDesc* data,
                           bool newPart);
