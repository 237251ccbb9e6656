// The websocket parts of a client: what the broadcast keeps, the bounded queue, the
// connected flag, the active flag and its effect on the refresh back-off.

#include "tests/realtime/realtime_test_util.hpp"

namespace qarvo::api_client::realtime::testing {
namespace {

class WsClientParts : public RealtimeTest {};

TEST_F(WsClientParts, TheBroadcastKeepsNothingForLateSubscribers) {
  auto c = signed_in();
  EXPECT_EQ(c.ws->inbound_frames.send({"a", "{}"}), 0u);
  auto rx = c.ws->inbound_frames.subscribe();
  EXPECT_FALSE(rx.try_recv());
  EXPECT_EQ(c.ws->inbound_frames.send({"b", "{}"}), 1u);
  auto got = rx.try_recv();
  ASSERT_TRUE(got && got->value);
  EXPECT_EQ(got->value->frame_type, "b");
}

TEST_F(WsClientParts, TheQueueRefusesThe65thFrameAndClosesWithTheLastHandle) {
  std::shared_ptr<OutgoingQueue> queue;
  {
    auto c = signed_in();
    auto copy = c;
    for (int i = 0; i < 64; ++i) ASSERT_EQ(copy.ws->outgoing_frames->try_put({"t", "", i}), OutgoingQueue::Put::queued);
    EXPECT_EQ(c.ws->outgoing_frames->try_put({"t", "", 64}), OutgoingQueue::Put::full);
    EXPECT_EQ(c.ws->outgoing_frames->size(), 64u);
    queue = c.ws->outgoing_frames;
    EXPECT_FALSE(queue->senders_gone());
  }
  EXPECT_TRUE(queue->senders_gone());
  EXPECT_EQ(queue->try_put({"t", "", 0}), OutgoingQueue::Put::closed);
  // Frames already queued are still there for whoever reads them, in order.
  EXPECT_FALSE(queue->finished());
  EXPECT_EQ(queue->try_take()->data, 0);
}

TEST_F(WsClientParts, ANewClientIsDisconnectedAndActiveLikeTheApp) {
  auto c = signed_in();
  EXPECT_FALSE(client_connected(c));
  EXPECT_TRUE(client_is_active(c));
  slot->active = false;
  auto inactive = install(session_with(token(), kNow + 3600));
  EXPECT_FALSE(client_is_active(inactive));
}

TEST_F(WsClientParts, TurningActiveClearsTheRefreshBackOffOnlyFromInactive) {
  service.route("POST", "/api/v1/auth/refresh", [](const RecordedRequest&) { return Reply::json(503, "{}"); });
  auto c = client(session_with(token(), kNow + 30));  // due for a proactive refresh
  auto state = session::session_state(c);
  auto refresh = state->fresh_access_token();
  static_cast<void>(runtime.block_on(std::move(refresh)));
  ASSERT_EQ(state->backoff().failures, 1u);
  client_set_active(c, true);
  EXPECT_EQ(state->backoff().failures, 1u) << "already active: nothing to clear";
  client_set_active(c, false);
  client_set_active(c, true);
  EXPECT_EQ(state->backoff().failures, 0u);
  EXPECT_FALSE(state->backoff().until);
}

}  // namespace
}  // namespace qarvo::api_client::realtime::testing
