// The words of unpack: the line each outcome its commands tell becomes
// (the program's name and the kind of line, "unpack: error: ", are the
// console's).
#pragma once

#include <string>

#include "archive/unpack_outcome.h"

std::string textOf(const UnpackOutcome& outcome);
