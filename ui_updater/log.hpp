#pragma once
// The updater's log records ("[hotswap] …" at a level). The product installs no sink, so
// records reach nobody unless a caller (a test, a diagnostic build) passes one in.

#include <functional>
#include <string>
#include <utility>

namespace qarvo::ui_updater {

enum class LogLevel { error, warn, info, debug };

class Log {
 public:
  using Sink = std::function<void(LogLevel, const std::string&)>;
  Log() = default;
  explicit Log(Sink sink, bool debug = false) : sink_(std::move(sink)), debug_(debug && sink_) {}

  void error(const std::string& text) const { emit(LogLevel::error, text); }
  void warn(const std::string& text) const { emit(LogLevel::warn, text); }
  void info(const std::string& text) const { emit(LogLevel::info, text); }
  // Per-request records: callers build the text only when this is true.
  bool debug_enabled() const { return debug_; }
  void debug(const std::string& text) const {
    if (debug_) emit(LogLevel::debug, text);
  }

 private:
  void emit(LogLevel level, const std::string& text) const {
    if (sink_) sink_(level, text);
  }
  Sink sink_;
  bool debug_ = false;
};

}  // namespace qarvo::ui_updater
