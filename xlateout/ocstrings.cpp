// The task's table of fixed texts, by row number.
#include "ocstrings.h"

namespace {

struct Row {
  WORD row;
  const char* text;
};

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
    {OCR_ITEM_STATE, "$MAILRELAYOCHState"},
    {OCR_ITEM_COPIES, "OCHQueueMsgCopies"},
    {OCR_ITEM_RECIPIENTS, "Recipients"},
    {OCR_ITEM_FROM, "From"},
    {OCR_ITEM_REPLYTO, "ReplyTo"},
    {OCR_ITEM_SENDTO, "SendTo"},
    {OCR_ITEM_COPYTO, "CopyTo"},
    {OCR_ITEM_BLINDCOPYTO, "BlindCopyTo"},
    {OCR_ITEM_POSTEDDATE, "PostedDate"},
    {OCR_ITEM_SUBJECT, "Subject"},
    {OCR_ITEM_BODY, "Body"},
    {OCR_ITEM_FROMDOMAIN, "FromDomain"},
    {OCR_ITEM_FORM, "Form"},
    {OCR_ITEM_DELIVERYREPORT, "DeliveryReport"},
    {OCR_ITEM_DELIVERYPRIORITY, "DeliveryPriority"},
    {OCR_ITEM_RETURNRECEIPT, "ReturnReceipt"},
    {OCR_ITEM_MAILFORMAT, "MailFormat"},
    {OCR_ITEM_SMTPENCODING, "SMTPEncoding"},
    {OCR_NDR_FORM, "NonDelivery Report"},
    {OCR_ITEM_SMTPORIGINATOR, "SMTPOriginator"},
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

struct Table {
  const char* rows[OCR_COUNT] = {};
  constexpr Table() {
    for (const Row& r : kRows) rows[r.row] = r.text;
  }
};
constexpr Table kTable;

}  // namespace

const char* OCRowCStr(WORD row) {
  if (row >= OCR_COUNT || kTable.rows[row] == nullptr) return "";
  return kTable.rows[row];
}

std::string_view OCRowText(WORD row) { return std::string_view(OCRowCStr(row)); }
