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
  // bytes read in the code page as the wide calls take them, as the
  // narrow calls would read them.
  std::wstring wideOf(std::string_view bytes) const;
};

const SystemCodePage& systemCodePage();
