// The name rules of a POSIX system: a name is its bytes.
#include "archive/name_rules.h"

const NameRules& systemNameRules() {
  static constexpr NameRules kRules = NameRules::posix();
  return kRules;
}

const CodePage* namesCodePage() { return nullptr; }
