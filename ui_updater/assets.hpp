#pragma once
// The UI files as the app serves them while the updater runs: from the live bundle
// folder first, else the embedded files under the same key. Listings and CSP hashes
// always describe the embedded UI.

#include "shell/app.hpp"
#include "ui_updater/guarded.hpp"
#include "ui_updater/log.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::ui_updater {

// The key without its leading "/"s, or none for a key that is not a plain relative path
// (empty, a root or drive prefix, "." first, any "..", a NUL), with "/" and "\" both
// taken as separators.
std::optional<std::string_view> validate_asset_key(std::string_view key);

// The whole content of the regular file at `folder`/`relative`, reached without passing
// any symbolic link; none otherwise.
std::optional<shell::Bytes> read_ota_file(const std::filesystem::path& folder, std::string_view relative);

class HotswapAssets final : public shell::AssetProvider {
 public:
  HotswapAssets(std::shared_ptr<shell::AssetProvider> embedded, std::shared_ptr<LiveDir> live, Log log = {})
      : embedded_(std::move(embedded)), live_(std::move(live)), log_(std::move(log)) {}

  std::optional<shell::Asset> get(std::string_view key) const override;
  std::vector<std::string> keys() const override { return embedded_->keys(); }
  std::vector<std::string> csp_hashes(std::string_view key) const override { return embedded_->csp_hashes(key); }

 private:
  std::shared_ptr<shell::AssetProvider> embedded_;
  std::shared_ptr<LiveDir> live_;
  Log log_;
};

}  // namespace qarvo::ui_updater
