// Names from the index, as they reach the file system and the console:
// which names may be looked up at all, the warnings for names no file can
// take, and a name as messages and listings show it. How the system reads
// a name (its text, its folders, its case) is name_rules.h's.
#pragma once

#include <string>
#include <string_view>

#include "archive/name_rules.h"

// Whether dirName + fileName may be looked up under gameFiles/: it holds no
// NUL byte and no ".." component when split at '/' or '\'. Every other byte
// reaches the file system unchanged.
bool isSafeName(std::string_view name);

// Where replacement files are looked up, relative to the working directory.
inline constexpr std::string_view kGameFiles = "gameFiles/";

// Why two different names whose pathKey (name_rules.h) is the same name
// one file, in words.
std::string whyOneFile(std::string_view a, std::string_view b);

// A looser key than pathKey: case, '_', '-', ' ' and separators left out.
// Two names with one loose key that are not one file are most likely one
// misspelt.
std::string looseKey(std::string_view text);

// The warning for an entry skipped because nameWindowsRewrites names a
// reason (why).
std::string rewrittenNameWarning(const std::string& name, const std::string& why);

// The warning for a name that isSafeName refuses.
std::string unsafeNameWarning(const std::string& name);

// The warning for an entry that is written to a file by its name
// (extracted) where no file below a folder may take that name: isSafeName
// refuses it, or nameWindowsRewrites or nameWindowsForbids names a reason.
// "" where one may.
std::string unwritableNameWarning(const std::string& name);

// The name with bytes below 0x20 and 0x7F written as \xHH, the C1
// controls too (U+0080 to U+009F as UTF-8, each byte written, and a byte
// 0x80 to 0x9F that is no part of a UTF-8 character), and with backslash
// too when escapeBackslash is set, so that the text can be read back one
// way only; every other byte stays as it is. Standard output shows
// names without escapeBackslash, so ordinary names (Windows-style ones
// included) print as they are; errors, warnings and listings with it.
std::string escapeName(const std::string& name, bool escapeBackslash);
// The name that escapeName(name, true) wrote: false where text is not such
// a spelling (a control byte, or a backslash not followed by xHH).
bool unescapeName(std::string_view text, std::string* name);

// A failure's message and what came of it for the file that messages show
// as shown, naming the file once: "message; outcome" where the message
// begins with it, else "message; namedOutcome" (which names it).
std::string withOutcome(const std::string& message, const std::string& shown,
                        const std::string& outcome, const std::string& namedOutcome);

// A name from the index (or a path built of one) as messages and listings
// show it: in the spelling of the file it names, escaped as escapeName does.
std::string shownName(const std::string& name, bool escapeBackslash);
// shownName appended to *out.
void appendShownName(const std::string& name, bool escapeBackslash, std::string* out);
// Whether bytes are valid UTF-8: no stray or missing continuation byte, no
// overlong form, no surrogate, nothing past U+10FFFF (ASCII, and no bytes
// at all, are).
bool isUtf8Text(std::string_view bytes);

// The name in the one spelling that a shared patch gives its data file
// on every system: valid UTF-8 that any file system stores as it is, one
// component per folder of the name. A name of valid UTF-8 keeps its
// characters; any other is read in codePage where one is given (the code
// page its names were read in), its characters written as UTF-8, and a
// byte that neither reads is written %HH. Folders are split at '/' only: a
// '\' is part of a name (written %5C), never a folder. %HH also writes
// each byte of a control character (C0, DEL, C1), of " * : < > ? \ | and
// %, of a run of dots and spaces that ends a component (Windows drops
// them), and the first letter of a component that Windows takes for a
// device (CON, NUL, COM1, ... with any extension); empty and "."
// components are left out.
std::string portableName(const std::string& name, const CodePage* codePage);
// A path as Windows compares names, for telling apart the data files of a
// patch: letters of ASCII, Latin-1, Greek and Cyrillic in lower case (not
// every letter NTFS folds, and no Unicode normalization, as macOS has).
std::string foldedCase(std::string_view path);

// pathKey of a name from the index (or a path built of one) as text.
void pathKeyOfName(const std::string& name, std::string* key);

// What a dry run compares the names of files that no entry names with,
// to say which entry a file most likely was meant for. Each takes UTF-8
// text (bytes that are no UTF-8 pass through as they are).

// The text with each Latin letter followed by one of the common combining
// marks (U+0300 to U+030C, U+0327 cedilla, U+0328 ogonek) written as the
// one precomposed character Unicode has for the pair, as Windows and Linux
// write names typed on their keyboards; macOS writes the pair apart.
std::string composedLatin(std::string_view text);
// The text with every Latin letter that composedLatin composes written as
// its bare letter, and any combining mark U+0300 to U+036F left out:
// "naïve" and "naive" alike.
std::string withoutAccents(std::string_view text);
// The path with the spaces and dots that end each of its components left
// out (Windows drops them from names).
std::string withoutTrailingSpacesAndDots(std::string_view path);
// ASCII letters in lower case, every other byte as it is.
std::string lowerAscii(std::string_view text);
// Whether a and b differ by exactly one edit: a byte added, left out or
// changed, or two neighbouring bytes swapped ("stroy" and "story").
bool oneEditApart(std::string_view a, std::string_view b);
