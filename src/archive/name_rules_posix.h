// A code page on a POSIX system, read through the C library's iconv: what
// the name rules read names in where the user chose one (--code-page).
#pragma once

#include <memory>

#include "archive/name_rules.h"
#include "archive/status.h"

// The code page called number (932, 1252) as iconv has it ("CP932", else
// "WINDOWS-1252"), into *codePage: its lead bytes and the pairs that make a
// character are asked of iconv once, here, so that any thread may ask the
// object after. A byte or a pair the code page does not map reads as
// U+FFFD, one for each byte left out (Windows reads some as characters of
// its own choosing; this reading is the same on every machine). A number
// iconv has no code page for is a Usage error ("--code-page 99999: no such
// code page here").
[[nodiscard]] Status openIconvCodePage(int number, std::unique_ptr<CodePage>* codePage);
