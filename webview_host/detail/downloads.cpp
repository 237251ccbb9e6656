// Downloads: the browser saves each under its id in the download folder; the app's
// handler may move or cancel it, and a finished one gets its real, unused name.

#include "webview_host/detail/engine.hpp"

#include <algorithm>

namespace qarvo::webview_host::detail {

namespace {

// The file name a download may take: no directories, no dot names, never empty.
std::string safe_file_name(std::string name) {
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
             name.end());
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

std::filesystem::path unused_path(const std::filesystem::path& wanted) {
  std::error_code ec;
  if (!std::filesystem::exists(wanted, ec)) return wanted;
  auto stem = wanted.stem().string();
  auto ext = wanted.extension().string();
  for (int i = 1; i < 10000; ++i) {
    auto p = wanted.parent_path() / (stem + " (" + std::to_string(i) + ")" + ext);
    if (!std::filesystem::exists(p, ec)) return p;
  }
  return wanted;
}

}  // namespace

void Engine::on_download_begin(const Event& e) {
  // The folder is made for the first download, not at start; the browser makes it too
  // when it gets to the file first.
  std::error_code made;
  std::filesystem::create_directories(download_dir_, made);
  const auto& params = e.params;
  auto guid = params.value("guid", std::string());
  auto url = params.value("url", std::string());
  auto path = download_dir_ / safe_file_name(params.value("suggestedFilename", std::string()));
  if (!options_.download_started) {
    std::lock_guard lock(mu_);
    downloads_[guid] = Download{url, path};
    return;
  }
  std::weak_ptr<Engine> weak = weak_from_this();
  auto handler = options_.download_started;
  auto browser = browser_;
  {
    // Known before the handler answers, so a quick download's end still finds it.
    std::lock_guard lock(mu_);
    downloads_[guid] = Download{url, path};
  }
  on_window_thread([weak, handler, url, path, guid, browser]() mutable {
    bool allowed = handler(url, path);
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mu_);
    if (!allowed) {
      self->downloads_.erase(guid);
      browser->send("Browser.cancelDownload", {{"guid", guid}});
    } else if (auto it = self->downloads_.find(guid); it != self->downloads_.end()) {
      it->second.path = path;
    }
  });
}

void Engine::on_download_progress(const Event& e) {
  const auto& params = e.params;
  auto guid = params.value("guid", std::string());
  auto state = params.value("state", std::string());
  if (state == "inProgress") return;
  Download d;
  {
    std::lock_guard lock(mu_);
    auto it = downloads_.find(guid);
    if (it == downloads_.end()) return;
    d = it->second;
    downloads_.erase(it);
  }
  std::optional<std::filesystem::path> final_path;
  bool ok = state == "completed";
  if (ok) {
    // The browser saves under the download's id; it gets its real name here.
    std::error_code ec;
    auto target = unused_path(d.path);
    std::filesystem::create_directories(target.parent_path(), ec);
    std::filesystem::rename(download_dir_ / guid, target, ec);
    if (ec) {
      std::filesystem::copy_file(download_dir_ / guid, target, ec);
      if (!ec) std::filesystem::remove(download_dir_ / guid, ec);
    }
    if (ec) ok = false;
    else final_path = target;
  } else {
    std::error_code ec;
    std::filesystem::remove(download_dir_ / guid, ec);
  }
  if (options_.download_completed) {
    auto cb = options_.download_completed;
    auto url = d.url;
    on_window_thread([cb, url, final_path, ok] { cb(url, final_path, ok); });
  }
}

}  // namespace qarvo::webview_host::detail
