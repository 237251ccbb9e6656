#include "services/local/lively.hpp"

#include <array>
#include <chrono>
#include <utility>

namespace qarvo::local {

namespace {

using nlohmann::json;

// The people in the seeded account's chats (the world's chat contacts).
constexpr std::array<const char*, 5> kContacts = {"3001", "3002", "3003", "3004", "3005"};

constexpr std::array<const char*, 12> kLines = {
    "Hey, how's your day going?",
    "Are you around this weekend?",
    "Just got back from the lake, the water was perfect",
    "That photo of yours made me smile",
    "Coffee later?",
    "I found a great little bar near the river",
    "What are you up to tonight?",
    "Haha, fair enough",
    "Did you see the concert listing for Friday?",
    "Good morning!",
    "Running late, sorry, give me ten minutes",
    "Let me know when you're free",
};

// Generated people near the main accounts' city: the world's even ids from 3000 on.
constexpr int kFirstNearby = 3000;
constexpr int kNearbyCount = 520;

}  // namespace

Happenings::Happenings(std::string profile_id, std::uint32_t seed) : profile_id_(std::move(profile_id)), seed_(seed) {}

double Happenings::uniform() {
  seed_ = seed_ * 1664525u + 1013904223u;
  return static_cast<double>(seed_ >> 8) / static_cast<double>(1u << 24);
}

json Happenings::next() {
  ++count_;
  const double roll = uniform();
  auto pick = [this](std::size_t n) { return static_cast<std::size_t>(uniform() * static_cast<double>(n)) % n; };
  const std::string contact = kContacts[pick(kContacts.size())];
  const std::string nearby = std::to_string(kFirstNearby + 2 * static_cast<int>(pick(kNearbyCount)));
  // Chats carry most of it; a message is often preceded by its writer coming online.
  if (roll < 0.35)
    return {{"op", "chat-message"}, {"to", profile_id_}, {"from", contact}, {"text", kLines[pick(kLines.size())]}};
  if (roll < 0.5) return {{"op", "chat-online"}, {"to", profile_id_}, {"profileId", contact}, {"forMs", 120'000}};
  if (roll < 0.6)
    return {{"op", "chat-peer"}, {"to", profile_id_}, {"from", contact}, {"action", "typing"}, {"typing", true}};
  if (roll < 0.8) return {{"op", "interest-view"}, {"of", profile_id_}, {"from", nearby}};
  return {{"op", "interest-tap"}, {"of", profile_id_}, {"from", nearby}, {"type", static_cast<int>(pick(3))}};
}

Lively::Lively(testing::world::World& world, std::string profile_id, std::chrono::milliseconds every)
    : world_(world), happenings_(std::move(profile_id)), every_(every), thread_([this] { run(); }) {}

Lively::~Lively() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Lively::run() {
  std::uint32_t jitter = 7;
  for (;;) {
    jitter = jitter * 1664525u + 1013904223u;
    const auto wait = every_ / 2 + every_ * static_cast<long>(jitter >> 24) / 256;
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, wait, [this] { return stopping_; })) return;
    lock.unlock();
    // A command the world refuses (a chat blocked meanwhile) is skipped; the next one comes.
    (void)world_.control(happenings_.next());
  }
}

}  // namespace qarvo::local
