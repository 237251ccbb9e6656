// Fuzz target: the media listener's requests, sent over a real loopback connection to a
// listener whose answers come from a stand-in (the checks before it are what is read here).

#include "src/features/media_proxy/answers.hpp"
#include "tests/fuzz/media_listener_rig.hpp"

#include <cstddef>
#include <cstdint>

namespace {

namespace mp = qarvo::app::media_proxy;

mp::MediaServe echo_the_address(qarvo::rt::Runtime&) {
  return [](qarvo::shell::SchemeRequest request) -> qarvo::rt::Task<mp::MediaAnswer> {
    auto answer = mp::media_status_response(200);
    answer.body.assign(request.uri.begin(), request.uri.end());
    co_return answer;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qarvo::fuzz::MediaListenerRig served(echo_the_address);
  served.send(data, size);
  return 0;
}
