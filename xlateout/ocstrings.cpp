// The task's table of fixed texts, by row number.
#include "ocstrings.h"

#include "mailitems.h"

namespace {

// One text and the row number it is filed under. Only the pointer is kept, so the text must last
// as long as the program, as string literals do.
struct Row {
  WORD row;
  const char* text;
};

// The order of the entries does not matter, because Table files each by its number; if a number
// came twice, the later entry would win. Equal texts under different numbers, such as OCR_SEMI and
// OCR_PARAMSEP, are separate rows and can be changed independently.
constexpr Row kRows[] = {
    {OCR_PENDING_FORMULA, "(($MAILRELAYOCHState=0)|(!@IsAvailable($MAILRELAYOCHState)))"},
    {OCR_RECEIVED, "Received: by "},
    {OCR_BLANK, " "},
    {OCR_ID, " id "},
    {OCR_SEMI, "; "},
    {OCR_BCC, "Bcc: "},
    {OCR_CC, "cc: "},
    {OCR_DATE, "Date: "},
    {OCR_FROM, "From: "},
    {OCR_MSGID, "Message-ID: <"},
    {OCR_GT, ">"},
    {OCR_REPLYTO, "Reply-To: "},
    {OCR_SUBJECT, "Subject: "},
    {OCR_TO, "To: "},
    {OCR_XFROMDOMAIN, "X-Korvel-FromDomain: "},
    {OCR_XDELIVERYREPORT, "X-Korvel-DeliveryReport: "},
    {OCR_XDELIVERYPRIORITY, "X-Korvel-DeliveryPriority: "},
    {OCR_XROUTESERVERS, "X-Korvel-RouteServers: "},
    {OCR_XROUTETIMES, "X-Korvel-RouteTimes: "},
    {OCR_RETURNRECEIPT, "Return-Receipt-To: "},
    {OCR_LISTDELIM, ",\r\n\t"},
    {OCR_CRLF, "\r\n"},
    {OCR_POSTMASTER, "postmaster@"},
    {OCR_ITEM_STATE, MAIL_OCHSTATE_ITEM},
    {OCR_ITEM_COPIES, MAIL_OCHCOPIES_ITEM},
    {OCR_ITEM_RECIPIENTS, MAIL_RECIPIENTS_ITEM},
    {OCR_ITEM_FROM, MAIL_FROM_ITEM},
    {OCR_ITEM_REPLYTO, MAIL_REPLYTO_ITEM},
    {OCR_ITEM_SENDTO, MAIL_SENDTO_ITEM},
    {OCR_ITEM_COPYTO, MAIL_COPYTO_ITEM},
    {OCR_ITEM_BLINDCOPYTO, MAIL_BLINDCOPYTO_ITEM},
    {OCR_ITEM_POSTEDDATE, MAIL_POSTEDDATE_ITEM},
    {OCR_ITEM_SUBJECT, MAIL_SUBJECT_ITEM},
    {OCR_ITEM_BODY, MAIL_BODY_ITEM},
    {OCR_ITEM_FROMDOMAIN, MAIL_FROMDOMAIN_ITEM},
    {OCR_ITEM_FORM, MAIL_FORM_ITEM},
    {OCR_ITEM_DELIVERYREPORT, MAIL_DELIVERYREPORT_ITEM},
    {OCR_ITEM_DELIVERYPRIORITY, "DeliveryPriority"},
    {OCR_ITEM_RETURNRECEIPT, MAIL_RETURNRECEIPT_ITEM},
    {OCR_ITEM_MAILFORMAT, MAIL_MAILFORMAT_ITEM},
    {OCR_ITEM_SMTPENCODING, MAIL_SMTPENCODING_ITEM},
    {OCR_NDR_FORM, MAIL_NONDELIVERYREPORT_FORM},
    {OCR_ITEM_SMTPORIGINATOR, MAIL_SMTPORIGINATOR_ITEM},
    {OCR_MIMEVERSION, "Mime-Version: 1.0"},
    {OCR_CONTENTTYPE, "Content-type: "},
    {OCR_CTE, "Content-transfer-encoding: "},
    {OCR_CONTENTDESC, "Content-Description: "},
    {OCR_SLASH, "/"},
    {OCR_ENCAP_PARAM, "\r\n\tX-Korvel-Encap="},
    {OCR_ENCAP1, "encap1"},
    {OCR_ENCAP3, "encap3"},
    {OCR_BOUNDARY_PARAM, "\r\n\tBoundary="},
    {OCR_DASHES, "--"},
    {OCR_DASHES2, "--"},
    {OCR_PARAMSEP, "; "},
    {OCR_CRLF64, "\r\n"},
    {OCR_HDREND, "\r\n"},
    {OCR_CRLF67, "\r\n"},
    {OCR_BASE64, "base64"},
    {OCR_QP, "quoted-printable"},
    {OCR_XUUENCODE, "x-uuencode"},
    {OCR_8BIT, "8bit"},
    {OCR_TEXT, "text/"},
    {OCR_PLAIN, "plain"},
    {OCR_MULTIPART, "multipart/"},
    {OCR_MIXED, "mixed"},
    {OCR_ALTERNATIVE, "alternative"},
    {OCR_APPLICATION, "application/"},
    {OCR_OCTETSTREAM, "octet-stream"},
    {OCR_XENCAP1, "X-Korvel-Encap1"},
    {OCR_XENCAP2, "X-Korvel-Encap2"},
    {OCR_XENCAP2B, "X-Korvel-Encap2"},
    {OCR_ENCAP1FILE, "encap1.qzd"},
    {OCR_ENCAP2FILE, "encap2.qzd"},
    {OCR_ENCAP2FILEB, "encap2.qzd"},
    {OCR_NAME_PARAM, "\r\n\tname=\""},
    {OCR_QUOTE, "\""},
    {OCR_IMAGE, "image/"},
    {OCR_UUINTRO, "(uuencoded file "},
    {OCR_UUFOLLOWS, " follows)"},
    {OCR_CRLF103, "\r\n"},
    {OCR_QUOTE109, "\""},
    {OCR_CHARSET_PARAM, "; charset="},
};

// Turns the list into an array indexed by row number, so that a lookup needs no search. Rows that
// have no entry in the list stay null.
struct Table {
  const char* rows[OCR_COUNT] = {};
  constexpr Table() {
    // Runs at compile time for kTable, so a row number of OCR_COUNT or more in the list stops the
    // build instead of writing past the array.
    for (const Row& r : kRows) rows[r.row] = r.text;
  }
};
// Being a constant, it is complete before any code runs, and other static initialisers can already
// use it.
constexpr Table kTable;

}  // namespace

// Gives an empty string, not null, for a number out of range or a row without text, so callers can
// use the result unchecked but cannot tell a missing row from an empty one.
const char* OCRowCStr(WORD row) {
  // The range test must come first, since it keeps the array from being read at a bad index: row
  // OCR_COUNT is already one past the end.
  if (row >= OCR_COUNT || kTable.rows[row] == nullptr) return "";
  return kTable.rows[row];
}

// The length is counted up to the terminating zero: OCR_CRLF gives 2 and OCR_LISTDELIM gives 4. A
// text with a zero byte inside would be cut there. The view points into the fixed table, so it
// stays valid after the call.
std::string_view OCRowText(WORD row) { return std::string_view(OCRowCStr(row)); }
