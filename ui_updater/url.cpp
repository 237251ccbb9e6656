/*
 * Builds the address and headers of one update check. The request's headers are laid over the
 * configured ones, the template is filled in as plain text, and only then is it parsed and the
 * query extended, so inserted values can shape the URL. A parse failure still returns the merged
 * headers, with the error in place of the address.
 */
#include "ui_updater/url.hpp"

#include "url/url.hpp"

namespace qarvo::ui_updater {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Inserted text is never searched again: a channel holding "{{current_sequence}}" stays.
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The byte 0xE9 becomes "%E9"; the unsigned copy keeps the shift from yielding a negative
      // index.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

UpdateUrl build_update_url(std::string_view endpoint, const std::map<std::string, std::string>& headers,
                           const UpdateCheckRequest& request) {
  UpdateUrl out{codec::fail(HotswapError::configuration("invalid endpoint URL: empty")), headers};
  for (const auto& [name, value] : request.headers) out.headers.insert_or_assign(name, value);

  // An override that is present but empty still replaces the endpoint, and then fails to parse.
  std::string text(request.endpoint_override ? std::string_view(*request.endpoint_override) : endpoint);
  replace_all(text, "{{current_sequence}}", std::to_string(request.current_sequence));
  replace_all(text, "{{channel}}", request.channel ? std::string_view(*request.channel) : "main");

  auto parsed = url::parse(text);
  if (!parsed) {
    out.url =
        codec::fail(HotswapError::configuration("invalid endpoint URL: " + std::string(url::reason(parsed.error()))));
    return out;
  }
  std::string pairs = "binary_version=" + form_urlencode(request.binary_version) +
                      "&platform=" + form_urlencode(request.platform) + "&arch=" + form_urlencode(request.arch);
  if (request.channel) pairs += "&channel=" + form_urlencode(*request.channel);
  auto& query = parsed->query;
  // "?a=1" becomes "?a=1&binary_version=..."; a bare "?" has an empty query and gets the pairs
  // without a leading "&".
  if (query && !query->empty()) *query += "&" + pairs;
  else query = std::move(pairs);
  out.url = parsed->href();
  return out;
}

// Without "?" or "#" the search gives npos, and substr returns the whole text.
std::string url_for_log(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }

}  // namespace qarvo::ui_updater
