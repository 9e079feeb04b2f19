// Test fixture language for rich-text bodies: a few readable lines, one
// record or construct each, compiled through a session's rich-text writer
// into the stored record stream that the rich-text reader reads (a memory
// buffer-file descriptor of kind 0: records in canonical form, each padded
// to an even length, texts in the session's rich-text charset, no leading
// data-type word).  Records the writer makes are made by it; the others are
// built here from their host layouts and converted to the stored form.
//
// The language.  One construct per line; blank lines and lines starting
// with '#' are ignored.  Numbers are decimal or 0x-hexadecimal.  Texts are
// in double quotes, UTF-8, with the escapes \" \\ \n \r \t \xHH (one byte)
// and \uHHHH (a character); they are converted into the rich-text charset.
// Options are name=value; a flag option stands alone.
//
//   pardef id=N [just=N] [spacing=N] [before=N] [after=N] [left=N]
//          [right=N] [first=N] [tabs=N,N,...] [hide] [hidealso] [flags=N]
//       0xFF82 paragraph definition (margins and tabs in twips; hide sets
//       flag 0x10, hidealso 0x20, flags= the whole flag byte).
//   par                      0x81 paragraph.
//   ref N                    0x83 reference to paragraph definition N.
//   text "..." [font=N] [repeat=N]
//                            0xFF85 text run (font id default 0) of the
//                            text N times (at most 65535 bytes); text ""
//                            writes the fixed part alone.
//   style "name" pardef=N [flags=N]
//       0xA6 style name (at most 36 bytes) of paragraph definition N.
//   popup "visible" desc [type=N] [reserved=N] [charset=N] [reserved2=N]
//         [title="..."] [display="..."] [name="..."] [descr="..."]
//       0xFFA9 popup hotspot (type 1, flags 0x0D) whose data is the
//       visible text, NUL, "|BPDesc|", NUL, the four numbers and the four
//       texts each NUL-terminated (defaults: type 10, charset US-ASCII); the
//       hotspot's contents and its `end` follow on their own lines.
//   popuptext "text" "popup" [font=N]
//       a whole popup hotspot around a text record (the writer's popup).
//   descmarker [type=N] [reserved=N] [charset=N] [reserved2=N]
//              [title="..."] [display="..."] [name="..."] [descr="..."]
//       the writer's whole descriptor marker (popup, icon, text records).
//   filehotspot "file" "display" [icon=N]
//       the writer's file icon of an attachment: file hotspot, the
//       records of resource icon N (default 1; after its data-type word),
//       the label text record, the hotspot end and an empty text record.
//   hotspot type=N [flags=N] [data="a","b",...] [datahex=HEX]
//       0xFFA9 hotspot begin; data: each text NUL-terminated, or bytes.
//   end                      0xAA hotspot end.
//   table [left=N] [hspace=N] [vspace=N] [althspace=N] [altvspace=N]
//         [flags=N]          0xA3 table begin.
//   cell row=N col=N [left=N] [right=N] [width=N] [borders=N]
//                            0xA4 table cell (width: share of 28800).
//   tableend                 0xA5 table end.
//   field [font=N] [flags=N] choices "a" [sel], "b" [sel], ...
//       0xFF8F field of choices; a choice marked sel is selected ("1"),
//       the others not ("0").
//   fff91 "..."              0xFF91 NUL-terminated special text.
//   record SIG [long] [HEX]  a record of signature SIG (word header for
//                            0xFFxx, long with `long`, else byte header)
//                            whose body after the header is HEX.
//   tiff HEX                 0x94 TIFF image: reserved word 0, the bytes.
//   bitmap width=N height=N [bpp=N] [samples=N] [colors=N] [patterns=N]
//                            0x95 bitmap header.
//   colortable HEX           0x97 colour table (3-byte entries).
//   segment lines=N HEX      0x96 bitmap segment of the compressed bytes.
//   graphic HEX              0xFF93 graphic: 16 reserved bytes 0, the bytes.
//   raw HEX                  bytes as they are, no pad (damaged records).
// HEX is hexadecimal digits; blanks between byte pairs are allowed.
//
// Example, a style-name marker for an attached file:
//   style "||FileItem" pardef=3
//   pardef id=3 hide
//   par
//   ref 3
//   text "Attached File:"
//   text " a.txt"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wpcvs.h"

// A compiled body: its stored bytes and a memory descriptor over them.
struct RTFixtureBody {
  std::vector<std::uint8_t> bytes;
  // A kind-0 descriptor of `bytes` (valid while the body lives unchanged);
  // its data pointer is never null, also for an empty body, since callers
  // refuse a null pointer before they look at the size.
  BFDesc Desc() {
    if (bytes.capacity() == 0) bytes.reserve(1);
    return BFDesc{kBFDescMemory, static_cast<std::uint32_t>(bytes.size()), bytes.data()};
  }
  // Writes `bytes` to the file `path` (an ASCII path, as the application
  // charset has it) and gives a kind-1 descriptor naming it, valid while
  // the body lives; data null when the file cannot be written.
  BFDesc FileDesc(const std::string& path);
  std::string file;  // the path a file descriptor names
};

// Compiles `source` with the session's writer, charsets and resource icons;
// false with *error "line N: what" for a line that cannot be compiled or a
// writer failure.
bool RTFixtureCompile(std::uint32_t session, std::string_view source, RTFixtureBody* body, std::string* error);
