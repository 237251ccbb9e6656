// Fuzz target: the music service's accounts host's answer to a token request, as it comes
// off the wire. A token read from it is one line of visible characters (it goes into a
// header), and its lifetime lies between none and a day.

#include "src/features/music/music.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace music = qarvo::app::music;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto answer = music::read_token_answer(input);
  if (!answer) return 0;
  if (answer->token.empty()) std::abort();
  for (unsigned char c : answer->token)
    if (c < 0x21 || c > 0x7e) std::abort();
  if (answer->lifetime.count() < 0 || answer->lifetime > music::kLongestLifetime) std::abort();
  return 0;
}
