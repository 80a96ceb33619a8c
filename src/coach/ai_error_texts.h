#pragma once
// Small pieces shared by the notice-text files of this folder.

#include <string>
#include <string_view>

#include "coach/ai_error.h"

namespace orvek::coach::detail {

/// One user text in both languages.
struct Bilingual {
  std::string_view turkish;
  std::string_view english;

  [[nodiscard]] std::string in(bool use_english) const { return std::string(use_english ? english : turkish); }
};

/// The code under which the hosting platform's bot challenge is carried.
inline constexpr std::string_view kChallengeCode = "vercel_challenge";

/// The challenge's own explanation is only worth showing when it is there.
[[nodiscard]] inline bool carries_challenge_text(const Unavailable& error) {
  return error.code == kChallengeCode && !error.message.empty();
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace orvek::coach::detail
