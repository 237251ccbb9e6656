#include "src/features/disguise/window.hpp"

#include "codec/json_document.hpp"
#include "codec/text.hpp"

#include <string_view>

namespace qarvo::app::disguise {

namespace {

nlohmann::json icon_of(const DisguiseProfile* profile) {
  if (!profile) return nullptr;
  return "data:image/png;base64," + codec::text::base64_encode(std::string_view(
                                        reinterpret_cast<const char*>(profile->png.data()), profile->png.size()));
}

std::string js_text(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// dress(title, icon): sets the title, then with an icon parks the page's own icon links
// (their rel kept beside them) and adds the disguise's; without one, removes it and
// gives the parked links their rel back.
constexpr std::string_view kDress =
    "function(title,icon){document.title=title;"
    "var ours=document.getElementById('__qarvo_disguise_icon');"
    "if(icon){document.querySelectorAll('link[rel~=\"icon\"]').forEach(function(l){"
    "if(l!==ours){l.setAttribute('data-qarvo-rel',l.rel);l.rel='x-parked-icon';}});"
    "if(!ours){ours=document.createElement('link');ours.id='__qarvo_disguise_icon';ours.rel='icon';"
    "(document.head||document.documentElement).appendChild(ours);}"
    "ours.type='image/png';ours.href=icon;}"
    "else{if(ours)ours.remove();document.querySelectorAll('link[data-qarvo-rel]').forEach(function(l){"
    "l.rel=l.getAttribute('data-qarvo-rel');l.removeAttribute('data-qarvo-rel');});}}";

// A document still being parsed gets dressed again once parsed, since its own <title>
// and icon links come after the script.
std::string when_parsed(const std::string& call) {
  return "if(document.readyState==='loading')document.addEventListener('DOMContentLoaded',function(){" + call +
         "});else{" + call + "}";
}

class WindowPlugin final : public shell::Plugin {
 public:
  explicit WindowPlugin(DisguiseSettings settings) : settings_(std::move(settings)) {}
  std::string name() const override { return "disguise"; }
  std::vector<std::string> init_scripts() const override {
    return {
        "(function(dress){if(window.top!==window||!window.__QARVO_SHELL__)return;"
        "window.__QARVO_SHELL__.invoke('plugin:disguise|window',{}).then(function(d){if(!d)return;" +
        when_parsed("dress(d.title,d.icon);") + "},function(){});})(" + std::string(kDress) + ");"};
  }
  // Reads the small choice file on the window thread, as app_disguise_get does.
  bool handle(shell::App&, shell::Invoke& invoke) override {
    if (invoke.command != "window") return false;
    const auto* profile = current_disguise(disguise_dir(settings_.env));
    if (!profile) {
      invoke.responder.resolve(nullptr);
      return true;
    }
    invoke.responder.resolve({{"title", std::string(profile->display_name)}, {"icon", icon_of(profile)}});
    return true;
  }

 private:
  DisguiseSettings settings_;
};

}  // namespace

std::string window_script(const std::string& title, const DisguiseProfile* profile) {
  return "(function(dress,title,icon){dress(title,icon);if(document.readyState==='loading')"
         "document.addEventListener('DOMContentLoaded',function(){dress(title,icon);});})(" +
         std::string(kDress) + "," + js_text(title) + "," + icon_of(profile).dump() + ");";
}

void apply_disguise_to_window(shell::App& app, const DisguiseSettings& settings, const DisguiseProfile* profile) {
  std::string title = profile ? std::string(profile->display_name) : settings.window_title;
  if (title.empty()) title = settings.product_name;
  // The window's own icon at the desktop's sizes follows the page's: the disguise's
  // picture, or none for the app's own.
  std::vector<std::vector<std::uint8_t>> icon;
  if (profile) icon.emplace_back(profile->png.begin(), profile->png.end());
  app.run_on_window_thread([&app, title, script = window_script(title, profile), icon = std::move(icon)] {
    auto main = app.webview("main");
    if (!main) return;
    main->set_title(title);
    main->set_icon(icon);
    main->evaluate_script(script);
  });
}

std::unique_ptr<shell::Plugin> window_plugin(DisguiseSettings settings) {
  return std::make_unique<WindowPlugin>(std::move(settings));
}

}  // namespace qarvo::app::disguise
