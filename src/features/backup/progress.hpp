#pragma once
// Progress of one export or import, as events to every web view. Row reports are
// throttled to one per 150 ms; the reports at the start and the end of a table always go
// out, and every report, throttled or not, restarts the 150 ms.

#include "codec/json_document.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::app::backup {

inline constexpr std::string_view kExportProgressEvent = "backup-export-progress";
inline constexpr std::string_view kImportProgressEvent = "backup-import-progress";
inline constexpr std::chrono::milliseconds kProgressInterval{150};

struct BackupProgress {
  std::string table;  // the catalogue entry's label
  std::uint64_t table_index = 0;
  std::uint64_t table_count = 0;
  std::uint64_t rows_done = 0;
  std::optional<std::uint64_t> rows_total;
};

// {table, tableIndex, tableCount, rowsDone, rowsTotal}, in this order; no rowsTotal
// member at all when there is no total.
nlohmann::ordered_json progress_payload(const BackupProgress& progress);

// Where reports go. A failure there is the sink's own business; the backup goes on.
using ProgressSink = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// One run's reports; used by the one worker thread that runs the run.
class ProgressEmitter {
 public:
  ProgressEmitter(std::string_view event, ProgressSink sink, MonotonicClock clock = {});

  void emit(const BackupProgress& progress);
  void emit_throttled(const BackupProgress& progress);

 private:
  std::string event_;
  ProgressSink sink_;
  MonotonicClock clock_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace qarvo::app::backup
