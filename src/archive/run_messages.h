// The words of a run of repack: each outcome it tells, as the programs
// print it.
#pragma once

#include <string>

#include "archive/run_outcome.h"

// The line for outcome, without the program's name and kind that the
// console puts before a warning or an error. A StatusCleared has none.
std::string textOf(const RunOutcome& outcome);
