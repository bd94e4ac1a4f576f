// The result of one operation on an archive or a replacement file: ok, or
// a message that says what failed and why.
#pragma once

#include <string>
#include <utility>

struct Status {
  bool ok = true;
  std::string message;

  static Status Ok() { return {}; }
  static Status Error(std::string message) { return {false, std::move(message)}; }
};
