#include "services/local/lively.hpp"

#include "tests/support/fake_service.hpp"
#include "tests/support/world/world.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using qarvo::local::Happenings;

// Every happening is a command the world takes: a renamed op or field, or a person who is
// not in the account's chats, would leave the local service quiet with no word of why.
TEST(LocalServiceLively, TheWorldTakesEveryHappeningAndAllKindsCome) {
  qarvo::testing::FakeService service;
  ASSERT_TRUE(service.ok()) << service.error();
  qarvo::testing::world::World world(service.base_url(), service.ca_file());
  world.install(service);
  Happenings happenings("1001");
  std::set<std::string> ops;
  for (int i = 0; i < 300; ++i) {
    const auto command = happenings.next();
    const auto ack = world.control(command);
    EXPECT_FALSE(ack.contains("error")) << command.dump() << " -> " << ack.dump();
    ops.insert(command.value("op", std::string()));
  }
  EXPECT_EQ(ops, (std::set<std::string>{"chat-message", "chat-online", "chat-peer", "interest-view", "interest-tap"}));
  const auto state = world.control({{"op", "chat-state"}, {"to", "1001"}});
  ASSERT_TRUE(state["conversations"].is_array());
}

TEST(LocalServiceLively, TheSameSeedGivesTheSameDay) {
  Happenings a("1001"), b("1001");
  for (int i = 0; i < 50; ++i) EXPECT_EQ(a.next(), b.next());
}

}  // namespace
