// The system's code page on Windows, asked of the system: what the name
// rules read names in, and the one way the file layer reads an index name
// in it for the wide calls.
#pragma once

#include <string>
#include <string_view>

#include "archive/name_rules.h"

class SystemCodePage final : public CodePage {
 public:
  bool isUtf8(std::string_view bytes) const override;
  bool hasDoubleBytes() const override;
  bool isLeadByte(unsigned char b) const override;
  bool isCharacter(unsigned char lead, unsigned char second) const override;
  std::string utf8Of(std::string_view bytes) const override;
  int number() const override;
  // bytes read in the code page as the wide calls take them, as the
  // narrow calls would read them.
  std::wstring wideOf(std::string_view bytes) const;
};

const SystemCodePage& systemCodePage();

// The one reading of an index name (or a path made of one) as the wide
// calls take it: bytes that are valid UTF-8 as the same Unicode name as on
// Linux, any other through the system code page, as the narrow calls read
// them (systemNameRules().readsAsUtf8).
std::wstring wideName(std::string_view bytes);
