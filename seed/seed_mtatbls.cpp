// The MIME table database "mtatbls.zdb": file-type documents and charset
// documents (first name the canonical IANA name) with their views.
#include "seed_util.h"

namespace seed {

STATUS SeedMimeTables() {
  HANDLE db;
  STATUS s = CreateDb("mtatbls.zdb", "MIME Tables", &db);
  if (s != NOERROR) return s;
  struct Closer {
    HANDLE db;
    ~Closer() { ZDBDbClose(db); }
  } closer{db};
  NOTEID existing;
  if (ZCXFindDesignNote(db, "$MTACharSet", NOTE_CLASS_VIEW, &existing) == NOERROR) return NOERROR;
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

  // Type: S single-byte, M multi-byte, U Unicode.  Every name that a
  // charset module uses maps to the module's own charset id: EUC-JP is
  // 3301, the id the Japanese module converts it with.  ISO-2022-KR has no
  // row: the Korean module always converts it itself, and a row would send
  // it to a charset-services session instead (a row cannot say "no id").
  const struct {
    int csid;
    const char* type;
    std::initializer_list<std::string> names;
  } charsets[] = {
      {31, "S", {"us-ascii", "ascii", "us", "iso646-us", "ansi_x3.4-1968", "csascii"}},
      {32, "S", {"iso-8859-1", "iso_8859-1", "latin1", "l1", "cp819", "csisolatin1"}},
      {33, "S", {"iso-8859-2", "iso_8859-2", "latin2", "l2", "csisolatin2"}},
      {34, "S", {"iso-8859-3", "iso_8859-3", "latin3", "l3", "csisolatin3"}},
      {35, "S", {"iso-8859-4", "iso_8859-4", "latin4", "l4", "csisolatin4"}},
      {36, "S", {"iso-8859-5", "iso_8859-5", "cyrillic", "csisolatincyrillic"}},
      {37, "S", {"iso-8859-6", "iso_8859-6", "arabic", "csisolatinarabic"}},
      {38, "S", {"iso-8859-7", "iso_8859-7", "greek", "csisolatingreek"}},
      {39, "S", {"iso-8859-8", "iso_8859-8", "hebrew", "csisolatinhebrew"}},
      {40, "S", {"iso-8859-9", "iso_8859-9", "latin5", "l5", "csisolatin5"}},
      {171, "U", {"utf-8", "utf8"}},
      {170, "U", {"utf-7", "unicode-1-1-utf-7", "csunicode11utf7"}},
      {3277, "M", {"iso-2022-jp", "csiso2022jp"}},
      {18, "M", {"shift_jis", "shift-jis", "sjis", "x-sjis", "ms_kanji", "csshiftjis"}},
      {3301, "M", {"euc-jp", "x-euc-jp", "cseucpkdfmtjapanese"}},
      {24, "M", {"euc-kr", "x-euckr", "ks_c_5601-1987", "cseuckr"}},
      {26, "M", {"big5", "x-big5", "csbig5", "x-x-big5"}},
      {27, "M", {"gbk", "gb2312", "cp936", "csgb2312", "x-gbk"}},
      {3302, "M", {"euc-tw", "x-euctw", "x-euc-tw"}},
      {3308, "S", {"koi8-r", "cskoi8r"}},
  };
  for (auto& c : charsets) {
    Doc d(db);
    d.Text("Form", "CharSet")
        .List("MTA_CharSetID", c.names)
        .Number("MTA_CharSetID_Value", c.csid)
        .Number("MTA_CharSetID_IntReg", 1)
        .Text("MTA_CharSetID_Type", c.type);
    if ((s = d.Save()) != NOERROR) return s;
  }
  return NOERROR;
}

}  // namespace seed
