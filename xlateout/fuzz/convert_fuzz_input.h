// The input form of convert_fuzz, shared with the tool that writes its
// seeds (convert_seeds.cpp): the items a record's first byte picks, and the
// binary record kinds after them.
#pragma once

#include <cstddef>

namespace {

constexpr const char* kItems[] = {"From",        "SendTo",         "CopyTo",       "BlindCopyTo", "Recipients",
                                  "Subject",     "ReplyTo",        "FromDomain",   "Form",        "DeliveryReport",
                                  "MailFormat",  "SMTPEncoding",   "ReturnReceipt", "SMTPOriginator", "$Body",
                                  "Body"};
constexpr std::size_t kItemCount = sizeof kItems / sizeof kItems[0];
// The binary record kinds: a rich-text Body item as stored (without its
// type word), a file attachment, a Macintosh attachment.
enum BinaryKind : std::size_t { kRichBody = kItemCount, kFile, kMacFile, kKindCount };
// A binary record's length field holds at most this.
constexpr std::size_t kBinaryMax = 0xFFFF;

}  // namespace
