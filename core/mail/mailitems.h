// Item names of mail documents that several tasks and the tool `tavorn`
// read or write, and the outbound conversion's state items on SMTP.BOX
// messages with their values: written once here, beside the header item
// codes of mailmsg.h.
#pragma once

#include "tavorn_types.h"

// Mail header items (mailmsg.h gives the codes of most of them).
inline constexpr char MAIL_SENDTO_ITEM[] = "SendTo";
inline constexpr char MAIL_COPYTO_ITEM[] = "CopyTo";
inline constexpr char MAIL_BLINDCOPYTO_ITEM[] = "BlindCopyTo";
inline constexpr char MAIL_REPLYTO_ITEM[] = "ReplyTo";
inline constexpr char MAIL_FROM_ITEM[] = "From";
inline constexpr char MAIL_SUBJECT_ITEM[] = "Subject";
inline constexpr char MAIL_COMPOSEDDATE_ITEM[] = "ComposedDate";
inline constexpr char MAIL_POSTEDDATE_ITEM[] = "PostedDate";
inline constexpr char MAIL_FAILUREREASON_ITEM[] = "FailureReason";
inline constexpr char MAIL_RECIPIENTS_ITEM[] = "Recipients";
inline constexpr char MAIL_ROUTINGSTATE_ITEM[] = "RoutingState";
inline constexpr char MAIL_FORM_ITEM[] = "Form";
inline constexpr char MAIL_ORIGINALFORM_ITEM[] = "OriginalForm";
inline constexpr char MAIL_DELIVERYREPORT_ITEM[] = "DeliveryReport";
inline constexpr char MAIL_CATEGORIES_ITEM[] = "Categories";
inline constexpr char MAIL_FROMDOMAIN_ITEM[] = "FromDomain";
inline constexpr char MAIL_RETURNRECEIPT_ITEM[] = "ReturnReceipt";
// The servers a message was routed through and the times it was there.
inline constexpr char MAIL_ROUTESERVERS_ITEM[] = "RouteServers";
inline constexpr char MAIL_ROUTETIMES_ITEM[] = "RouteTimes";

// Values of MAIL_FORM_ITEM: an ordinary message and the kinds of report.
inline constexpr char MAIL_MEMO_FORM[] = "Memo";
inline constexpr char MAIL_DELIVERYREPORT_FORM[] = "Delivery Report";
inline constexpr char MAIL_TRACEREPORT_FORM[] = "Trace Report";
inline constexpr char MAIL_NONDELIVERYREPORT_FORM[] = "NonDelivery Report";
inline constexpr char MAIL_RETURNRECEIPT_FORM[] = "Return Receipt";

// The body (rich text) and the attachments (file objects) of a message.
inline constexpr char MAIL_BODY_ITEM[] = "Body";
inline constexpr char MAIL_FILE_ITEM[] = "$FILE";
inline constexpr WORD MAIL_FILE_ITEM_LEN = sizeof MAIL_FILE_ITEM - 1;

// Items of the SMTP conversions: the message's own format and encoding
// choices and the envelope originator carried with it.
inline constexpr char MAIL_MAILFORMAT_ITEM[] = "MailFormat";
inline constexpr char MAIL_SMTPENCODING_ITEM[] = "SMTPEncoding";
inline constexpr char MAIL_SMTPORIGINATOR_ITEM[] = "SMTPOriginator";

// The recipients a report was sent for.
inline constexpr char MAIL_INTENDEDRECIPIENT_ITEM[] = "IntendedRecipient";

// The outbound conversion's state of an SMTP.BOX message (a number,
// absent or OC_STATE_REDO while it waits) and, once queued, the number of
// its queued copies that the report task counts down.
inline constexpr char MAIL_OCHSTATE_ITEM[] = "$MAILRELAYOCHState";
inline constexpr char MAIL_OCHCOPIES_ITEM[] = "OCHQueueMsgCopies";

// Values of MAIL_OCHSTATE_ITEM (the outbound conversion's names).
inline constexpr WORD OC_STATE_REDO = 0;
inline constexpr WORD OC_STATE_FAILED = 3;
inline constexpr WORD OC_STATE_QUEUED = 4;
