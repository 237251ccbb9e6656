/*
 * Builds progress payloads and passes them to a sink; throttled reports go through the same emit
 * as the others, so both share one time stamp.
 */
#include "src/features/backup/progress.hpp"

namespace qarvo::app::backup {

ProgressEmitter::ProgressEmitter(std::string_view event, ProgressSink sink, MonotonicClock clock)
    : event_(event),
      sink_(std::move(sink)),
      clock_(clock ? std::move(clock) : MonotonicClock(std::chrono::steady_clock::now)) {}

nlohmann::ordered_json progress_payload(const BackupProgress& progress) {
  nlohmann::ordered_json out = {{"table", progress.table},
                                {"tableIndex", progress.table_index},
                                {"tableCount", progress.table_count},
                                {"rowsDone", progress.rows_done}};
  if (progress.rows_total) out["rowsTotal"] = *progress.rows_total;
  return out;
}

void ProgressEmitter::emit(const BackupProgress& progress) {
  if (sink_) sink_(event_, progress_payload(progress));
  // Read after the sink returns, so the time a slow sink takes does not count towards the
  // interval.
  last_ = clock_();
}

void ProgressEmitter::emit_throttled(const BackupProgress& progress) {
  // The first report finds last_ empty and goes out. A report held back is dropped, not sent
  // later.
  if (last_ && clock_() - *last_ < kProgressInterval) return;
  emit(progress);
}

}  // namespace qarvo::app::backup
