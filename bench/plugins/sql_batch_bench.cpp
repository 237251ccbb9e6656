// Reading one batch call of a first chat sync (seven conversations' pages of 100
// messages, each row ten values after the two its page shares, as the page sends
// them): into the document the shell builds for a call's arguments, and freeing it,
// against the SQL plugin's batch reader. Both read the same text; the reader's time
// includes taking its own copy of the text, which the document's does not need.

#include "codec/json_arguments.hpp"
#include "plugins/sql/batch.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string sync_call() {
  const std::string insert =
      "INSERT INTO messages (message_id, conversation_id, sender_id, timestamp, type, chat1_type, body_json, unsent, "
      "reply_to_message_id, reply_preview_json, local_history, reactions_json, created_at, updated_at, edited_at) "
      "VALUES ($3, $1, $4, $5, $6, NULL, $7, $8, 0, $9, $10, $11, $2, $2, $12)";
  std::string text = R"({"db":"sqlite:chat-1.sqlite3","statements":[)";
  for (int n = 0; n < 7; ++n) {
    if (n) text += ',';
    text += R"({"query":")" + insert + R"(","shared":["1:)" + std::to_string(1000 + n) + R"(",1700000000000],"rows":[)";
    for (int i = 0; i < 100; ++i) {
      if (i) text += ',';
      text += R"([")" + ("m" + std::to_string(n) + "-" + std::to_string(i)) + R"(",")" +
              std::to_string(i % 2 ? 1 : 1000 + n) + R"(",)" + std::to_string(1600000000000 + n * 1000 + i) +
              R"(,"Text","{\"text\":\"message )" + std::to_string(i) + " of conversation " + std::to_string(n) +
              R"(\"}",0,null,null,"[]",null])";
    }
    text += "]}";
  }
  text += "]}";
  return text;
}

void AsDocument(benchmark::State& state) {
  const std::string text = sync_call();
  for (auto _ : state) {
    auto doc = qarvo::codec::json_document::read_arguments(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void AsBatch(benchmark::State& state) {
  const std::string text = sync_call();
  for (auto _ : state) {
    auto batch = qarvo::plugins::sql::read_batch(std::vector<std::uint8_t>(text.begin(), text.end()));
    if (!batch) state.SkipWithError("the call was refused");
    benchmark::DoNotOptimize(batch);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(AsDocument)->Unit(benchmark::kMicrosecond);
BENCHMARK(AsBatch)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
