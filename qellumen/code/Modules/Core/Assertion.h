/*
 * Turns a failed condition into a log report with its source text, file, line and function, then
 * ends the process.
 */
#pragma once
// Framework precondition checks: a failed check prints the assertion report
// and aborts, in every build type.
#include <cstdlib>

#include "Core/Log.h"

// The do/while (0) wrapper makes the macro one statement, so it can stand in an unbraced if/else.
// The condition is evaluated exactly once in every build.
#define LUMEN_ASSERT(cond)                                                               \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      ::Lumen::Log::AssertMsg(#cond, nullptr, __FILE__, __LINE__, __PRETTY_FUNCTION__); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

// Same check, with a text for the report where the plain form passes null.
#define LUMEN_ASSERT_MSG(cond, msg)                                                  \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      ::Lumen::Log::AssertMsg(#cond, msg, __FILE__, __LINE__, __PRETTY_FUNCTION__); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)
