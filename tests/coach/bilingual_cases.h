#pragma once
// A table row of one error and the text expected for it in each language.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "coach/ai_error.h"

namespace orvek::coach {

struct BilingualCase {
  const char* name;
  AiError error;
  const char* turkish;
  const char* english;
};

/// Checks `text_of(error, english)` against both columns of every row.
template <class TextOf>
void expect_in_both_languages(std::span<const BilingualCase> cases, TextOf text_of) {
  for (const BilingualCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_of(c.error, false), std::string(c.turkish));
    EXPECT_EQ(text_of(c.error, true), std::string(c.english));
  }
}

}  // namespace orvek::coach
