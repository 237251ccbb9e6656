#pragma once

// The local service's world as a person trying the app meets it: the seeded world stays as
// the suites know it, and this adds what happens over time, as the world's own control
// commands (messages from the people in the account's chats, who come online and type
// first; taps and profile views from people nearby).

#include "tests/support/world/world.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace qarvo::local {

// What happens next, drawn from a seed, for the account `profile_id`. The same seed gives
// the same sequence; the events are commands for `World::control`.
class Happenings {
 public:
  explicit Happenings(std::string profile_id, std::uint32_t seed = 20261218);
  nlohmann::json next();

 private:
  double uniform();
  std::string profile_id_;
  std::uint32_t seed_;
  std::uint64_t count_ = 0;
};

// Runs `Happenings` against the world on a thread of its own, one event every `every`
// (give or take half of it), until destroyed.
class Lively {
 public:
  Lively(testing::world::World& world, std::string profile_id, std::chrono::milliseconds every);
  ~Lively();
  Lively(const Lively&) = delete;
  Lively& operator=(const Lively&) = delete;

 private:
  void run();
  testing::world::World& world_;
  Happenings happenings_;
  std::chrono::milliseconds every_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qarvo::local
