#include "context/context.hpp"

namespace qarvo::context {

namespace {

// Until the embedded table is linked in, the app serves no files.
class NoAssets final : public shell::AssetProvider {
 public:
  std::optional<shell::Asset> get(std::string_view) const override { return std::nullopt; }
  std::vector<std::string> keys() const override { return {}; }
  std::vector<std::string> csp_hashes(std::string_view) const override { return {}; }
};

}  // namespace

std::string_view app_identifier() { return "com.qarvolab"; }
std::string_view product_name() { return "Qarvo"; }

std::vector<shell::WindowConfig> configured_windows() {
  shell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Qarvo";
  main.width = 1000;
  main.height = 800;
  return {main};
}

std::optional<Icon> default_icon() { return std::nullopt; }

AppContext generate_context(std::shared_ptr<shell::AssetProvider> assets) {
  AppContext ctx;
  ctx.config.product_name = std::string(product_name());
  ctx.config.program_name = "qarvo";
  ctx.config.version = "1.0.6";
  ctx.config.identifier = std::string(app_identifier());
  for (auto& w : configured_windows()) ctx.config.windows.push_back(WindowSettings{.shell = w});
  ctx.config.plugins = shell::Json::object();
  ctx.package = PackageInfo{"Qarvo", {1, 0, 6, {}, {}}, "", "Qarvo", "qarvo"};
  ctx.assets = std::move(assets);
  return ctx;
}

AppContext generate_context() { return generate_context(std::make_shared<NoAssets>()); }

}  // namespace qarvo::context
