// Default wording of the numbered texts that logging, the configuration
// reader, the console and housekeeping load.  They are registered with the
// core as fallbacks: a text the server's string table already holds wins.
#include <mutex>

#include "mta_log.h"
#include "osstatus.h"

namespace {

// Pairs each text number with its wording and hands the whole table to the core in one call, made
// through SMLSRegisterTexts. The entries stand in ascending order of number, with gaps. The %s, %u
// and %d marks are filled in when a text is formatted, so their order and kind must stay as they
// are when a wording changes. Where an entry lists words with '*' between them, their order is
// part of the content: 13256 is Yes*No but 13270 is No*Yes. Literals on neighbouring lines with no
// comma between them join into one text, as in 13060.
const struct OSStatusText kTexts[] = {
    {13057, "Mail relay release 1.0"},
    {13058, "Routing information refreshed"},
    {13059, "Commands: Start, Stop, Refresh, Loglevel, Show, Route, Exit, Quit, Compact, Help"},
    {13060, "Start|Stop [Inbound [Transport|Conversion] | Outbound [Transport|Conversion] | "
            "Transport | Conversion | RPTask]"},
    {13061, "Refresh [All | Config | MTAInfo | Routing]"},
    {13063, "Show [All | Config | Version]; Compact [All | Inbound | Outbound | Mailbox]; "
            "Exit; Quit; Help [command]"},
    {13089, "Idle"},
    {13090, "Compacting databases"},
    {13091, "Hourly housekeeping"},
    {13092, "Checking the configuration for changes"},
    {13093, "Configuration reloaded"},
    {13096, "Unknown command or argument: %s"},
    {13097, "Unable to compact %s: error %d"},
    {13098, "Database %s is in use, compacting it again"},
    {13100, "Task information refreshed"},
    {13102, "%s tasks started"},
    {13107, "Stopping task %s"},
    {13108, "Stopping all tasks"},
    {13109, "Stopping task %s"},
    {13111, "Shutting down"},
    {13114, "Unable to start task %s again after compaction"},
    {13116, "Compacting %s"},
    {13117, "Compacted %s"},
    {13134, "<TRACE> "},
    {13237, "Mail relay configuration:"},
    {13238, "Tavorn domain list entries: %u"},
    {13239, "  Tavorn domain %u: %s"},
    {13240, "Domain suffixes: %u"},
    {13241, "  Domain suffix %u: %s"},
    {13242, "Local part: %s; Tavorn domain included: %s; Tavorn domain position: %s; "
            "separator: %s"},
    {13243, "RFC 822 address format: %s; outbound mail restriction: %s; address lookup: %s"},
    {13244, "Global domain: %s; full host domain: %s; administrators: %u"},
    {13245, "  Administrator %u: %s"},
    {13246, "Polling period: %u s; work directory: %s; log level: %s; daily housekeeping: %s"},
    {13247, "RFC 822 header option: %s; encoding scheme: %s"},
    {13248, "Message content: %s; return receipts: %s; charset detection: %s"},
    {13249, "Language parameters: %u"},
    {13250, "  Language parameter %u: %s"},
    {13251, "Typeface: %s; point size: %u"},
    {13252, "Address resolution: %s; retry attempts: %u; retry interval: %u; transfer mode: %s"},
    {13253, "Maximum inbound tasks: %u"},
    {13254, "Maximum outbound tasks: %u; maximum outbound message size: %u"},
    {13255, "Space replacement character: '%s'"},
    {13256, "Yes*No"},
    {13257, "Yes*No"},
    {13258, "Minimal*Normal*Informational*Verbose"},
    {13259, "Header option 1*Header option 2*Header option 3"},
    {13260, "Encoding 1*Encoding 2*Encoding 3*Encoding 4"},
    {13261, "1*2*3*4*5"},
    {13262, "Content option 1*Content option 2*Content option 3*Content option 4*"
            "Content option 5"},
    {13263, "Typeface 1*Typeface 2*Typeface 3"},
    {13264, "Resolution 1*Resolution 2*Resolution 3"},
    {13265, "Transfer mode 1*Transfer mode 2"},
    {13266, "Local part 0*Local part 1*Local part 2"},
    {13267, "No*Yes*Default"},
    {13268, "Left*Right"},
    {13269, "Format 1*Format 2"},
    {13270, "No*Yes"},
    {13271, "The configuration reader could not be set up"},
    {13272, "No Server document for this server in the address book"},
    {13273, "No global Domain document for the global domain in the address book"},
    {13275, "A tavorn.ini variable of the configuration is not set: %s"},
};

}  // namespace

// Must run before one of these numbers is first loaded, because until then the core has no
// fallback for a number that the string table lacks. Calling it again does no harm, so each user
// can call it without knowing of the others.
void SMLSRegisterTexts() {
  static std::once_flag once;
  // A thread that arrives while another is registering waits here until the table is in place. The
  // count is worked out from the array, so a new entry needs no second edit; this holds only while
  // kTexts is an array and not a pointer.
  std::call_once(once, [] { OSRegisterStatusTexts(kTexts, sizeof kTexts / sizeof kTexts[0]); });
}
