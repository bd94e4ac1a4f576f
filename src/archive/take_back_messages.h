// The words of repack --undo and --restore: each outcome they tell
// (take_back.h) as its line.
#pragma once

#include <string>

#include "archive/take_back.h"

// The line of outcome, without the program's name or its kind (the
// console adds "repack: error: " to an error's).
std::string textOf(const TakeBackOutcome& outcome);
