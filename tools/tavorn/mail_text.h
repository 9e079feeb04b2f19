// Text of the router stand-in between the terminal's UTF-8 and the
// server's character set (KMBCS): arguments and files are checked to be
// UTF-8 and translated through the character set services, as the relay's
// conversions translate (through UCS-2); stored texts are shown in UTF-8.
#pragma once

#include <string>
#include <string_view>

// Opens the character set sessions (the table library is looked for beside
// the program, as a server's start-up lets its tasks find it); false with
// the reason when they cannot be had.
bool MailTextOpen(std::string* why);
void MailTextClose();

// `utf8` in the server's character set; false with the reason when it is
// not UTF-8, holds a NUL or cannot be translated.
bool MailToServerText(std::string_view utf8, std::string* out, std::string* why);

// Server text in UTF-8 (a text that cannot be translated is shown with its
// bytes outside ASCII as '?').
std::string MailFromServerText(std::string_view text);
