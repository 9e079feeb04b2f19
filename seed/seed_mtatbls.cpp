// The MIME table database "mtatbls.zdb": file-type documents and charset
// documents (first name the canonical IANA name) with their views.
#include <string>
#include <vector>

#include "charsets.h"
#include "seed_util.h"

namespace seed {

// Fills the MIME table database from two tables: the file types listed here and the charset rows
// of charsets.h. The views go in first, then one document per row, each built in a Doc and saved
// on its own. The first failing step ends the run with its status, and documents saved before it
// stay.
STATUS SeedMimeTables() {
  HANDLE db;
  STATUS s = CreateDb("mtatbls.zdb", "MIME Tables", &db);
  if (s != NOERROR) return s;
  // Closes the database on every return below; each Doc lives inside a loop body, so it is gone
  // before the handle closes.
  struct Closer {
    HANDLE db;
    ~Closer() { ZDBDbClose(db); }
  } closer{db};
  NOTEID existing;
  // This view marks a seeded database, so a second run returns here instead of adding every
  // document again.
  if (ZCXFindDesignNote(db, "$MTACharSet", NOTE_CLASS_VIEW, &existing) == NOERROR) return NOERROR;
  // The formulas select on the Form item, so their text must match what the loops below write.
  if ((s = AddView(db, "$MTAFileID", "Form = \"FileID\"", {})) != NOERROR) return s;
  if ((s = AddView(db, "$MTACharSet", "Form = \"CharSet\"", {})) != NOERROR) return s;

  const struct {
    int id;
    const char* type;
    const char* subtype;
    const char* ext;
    const char* description;
  } files[] = {
      {1, "text", "plain", "txt", "Text file"},
      {2, "text", "html", "html", "HTML document"},
      {3, "image", "gif", "gif", "GIF image"},
      {4, "image", "jpeg", "jpg", "JPEG image"},
      {5, "image", "png", "png", "PNG image"},
      {6, "image", "tiff", "tif", "TIFF image"},
      {7, "application", "pdf", "pdf", "PDF document"},
      {8, "application", "postscript", "ps", "PostScript document"},
      {9, "application", "zip", "zip", "ZIP archive"},
      {10, "application", "msword", "doc", "Word document"},
      {11, "application", "rtf", "rtf", "Rich text document"},
      {12, "audio", "basic", "au", "Audio"},
      {13, "video", "mpeg", "mpg", "Video"},
      {14, "application", "octet-stream", "bin", "Binary file"},
  };
  for (auto& f : files) {
    Doc d(db);
    d.Text("Form", "FileID")
        .Number("MTA_FileID_Value", f.id)
        .Text("MTA_FileID_MIMEType", f.type)
        .Text("MTA_FileID_MIMESubType", f.subtype)
        .Text("MTA_FileID_Extension", f.ext)
        .Text("MTA_FileID_Description", f.description);
    if ((s = d.Save()) != NOERROR) return s;
  }

  // The charset rows of the registry with MIME names, in its order.
  for (const CharsetRow& c : kCharsetRows) {
    if (c.mimeType == 0) continue;
    std::vector<std::string> names;
    // Stops at the first null or at the array's end; keeping the row's order leaves the canonical
    // name first.
    for (int i = 0; i < kCharsetMaxMimeNames && c.mimeNames[i] != nullptr; ++i) names.emplace_back(c.mimeNames[i]);
    const char type[2] = {c.mimeType, 0};
    Doc d(db);
    d.Text("Form", "CharSet")
        .List("MTA_CharSetID", names)
        .Number("MTA_CharSetID_Value", c.id)
        .Number("MTA_CharSetID_IntReg", 1)
        .Text("MTA_CharSetID_Type", type);
    if ((s = d.Save()) != NOERROR) return s;
  }
  return NOERROR;
}

}  // namespace seed
