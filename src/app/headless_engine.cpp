#include "src/app/headless_engine.hpp"

#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace qarvo::app {

namespace {

// Lines of deliveries from several threads must not interleave.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void line(const std::string& text) {
    std::lock_guard lock(mu_);
    out_ << text << '\n' << std::flush;
  }

 private:
  std::mutex mu_;
  std::ostream& out_;
};

class HeadlessPage final : public shell::EnginePage {
 public:
  explicit HeadlessPage(std::shared_ptr<LineWriter> out) : out_(std::move(out)) {}
  void deliver(const shell::Json& message) override {
    if (out_) out_->line(message.dump());
  }
  void deliver_text(const std::string& message) override {
    if (out_) out_->line(message);
  }
  void evaluate_script(const std::string&) override {}

 private:
  std::shared_ptr<LineWriter> out_;
};

class HeadlessEngine final : public shell::WebviewEngine {
 public:
  HeadlessEngine(std::istream& in, std::ostream& out) : in_(in), out_(std::make_shared<LineWriter>(out)) {}

  std::shared_ptr<shell::EnginePage> create_webview(const shell::WebviewSpec&,
                                                    std::shared_ptr<shell::WebviewHost> host) override {
    std::lock_guard lock(mu_);
    // Only the first web view has the standard streams; later ones have no page.
    if (reading_) return std::make_shared<HeadlessPage>(nullptr);
    reading_ = true;
    // Detached: a blocked read must not hold the process open at exit. The host
    // ignores messages once its app is gone.
    std::thread([&in = in_, host, origin = shell::web_origin_of("app")] {
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty()) host->on_page_message(line, origin, true);
      }
    }).detach();
    return std::make_shared<HeadlessPage>(out_);
  }
  std::string version() const override { return {}; }

 private:
  std::mutex mu_;
  bool reading_ = false;
  std::istream& in_;
  std::shared_ptr<LineWriter> out_;
};

}  // namespace

std::shared_ptr<shell::WebviewEngine> make_headless_engine(std::istream& in, std::ostream& out) {
  return std::make_shared<HeadlessEngine>(in, out);
}

std::shared_ptr<shell::WebviewEngine> make_headless_engine() { return make_headless_engine(std::cin, std::cout); }

}  // namespace qarvo::app
