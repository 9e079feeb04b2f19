// Texts of the mail routing and name status numbers.
#include "mailstatus.h"

#include "dname.h"
#include "mailaddr.h"
#include "osstatus.h"

namespace {

// Supplies the message texts for the mail and name status numbers and registers them with the
// process. The order of the %s places is a contract with the callers that format them:
// ERR_MAIL_DOMAIN_DETAIL takes the domain, then this server, then the reason.
const struct OSStatusText kTexts[] = {
    {ERR_MAIL_AMBIGUOUS_NAME, "Name %s matches more than one entry in the Name & Address Book"},
    {ERR_MAIL_USER_NOT_FOUND, "User %s is not listed in the Name & Address Book"},
    {ERR_MAIL_NO_ROUTE_SERVER, "No route found to server %s from server %s"},
    {ERR_MAIL_NO_ROUTE_DOMAIN, "No route found to domain %s from server %s"},
    {ERR_MAIL_DOMAIN_DETAIL, "No route found to domain %s from server %s: %s"},
    {ERR_MAIL_TO_ROUTER, "Mail server %s of the recipient is not known here; the router delivers it"},
    {ERR_MAIL_BAD_TABLES, "Mail routing tables are not loaded"},
    {ERR_MAIL_BAD_ITEM_CODE, "Unknown mail header item"},
    {ERR_MAIL_BAD_ITEM_VALUE, "The value does not suit the mail header item"},
    {ERR_MAIL_ADDR_EMPTY, "The mail address has no name"},
    {ERR_MAIL_ADDR_TOO_LONG, "A part of the mail address is too long"},
    {ERR_DN_TOO_LONG, "The name is too long"},
    {ERR_DN_BAD_NAME, "The name has too many or unknown components"},
};

}  // namespace

void MailRegisterStatusTexts() {
  // The initializer of a static local runs once, even with several threads, so each entry point
  // can call this freely and the table is registered a single time.
  static const bool done = [] {
    OSRegisterStatusTexts(kTexts, sizeof kTexts / sizeof kTexts[0]);
    return true;
  }();
  (void)done;
}
