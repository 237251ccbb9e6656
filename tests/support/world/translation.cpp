// Stand-ins for the four outside translation providers, under "/fake-providers" (the app
// is pointed there with QARVO_TRANSLATION_BASE), and the service's own translation of a
// message. One key works for all the providers; any other is refused the way each
// provider refuses it. A text is "translated" by a small phrase book, else by tagging it
// with the target language.

#include "tests/support/world/world.hpp"

#include <memory>
#include <regex>

namespace qarvo::testing::world {
namespace {

using json = nlohmann::json;

// Has no trailing slash: the route is registered with one added, and cutting this many characters
// off a path leaves its leading slash, so "/fake-providers/v1/messages" becomes "/v1/messages".
constexpr std::string_view kPrefix = "/fake-providers";
constexpr std::string_view kWorkingKey = "sk-test-works";

// Shared by the provider handler, the message route and the control command, each of which holds a
// shared_ptr to it. World runs them under its mutex, so the log needs no lock of its own.
struct TranslationState {
  json log = json::array();  // {provider, count, keyAccepted} per request ("default": the service's)
};

// Maps a text to its translation and the language of the text itself. Each phrase is listed in
// both directions, so translating there and back gives the first text again.
const std::map<std::string, std::pair<std::string, std::string>> kPhrases = {
    {"Cenamos juntos mañana?", {"Dinner together tomorrow?", "es"}},
    {"Dinner together tomorrow?", {"Cenamos juntos mañana?", "en"}},
};

// {translation, sourceLanguage}: the phrase book's entry when it is one of its
// languages, the text tagged with the target otherwise; English stays as it is for "en".
std::pair<std::string, std::string> translate(const std::string& text, const std::string& target) {
  // The entry's second value is the language of the text, so a target equal to it means there is
  // nothing to translate and the text comes back unchanged.
  if (auto f = kPhrases.find(text); f != kPhrases.end()) {
    if (f->second.second == target) return {text, target};
    return {f->second.first, f->second.second};
  }
  if (text == "Hello, how are you?") return {target == "en" ? text : "[" + target + "] " + text, "en"};
  // "xx" marks a source language that was not recognised: "Hola" for "de" gives "[de] Hola" and
  // "xx".
  return {"[" + target + "] " + text, "xx"};
}

// Reads the target from the prompt, as the first code of two or three lowercase letters in
// brackets with a full stop after it: "Translate into German (de)." gives "de". Without the full
// stop nothing matches and the target is "en".
std::string target_of_instruction(const std::string& system) {
  static const std::regex code(R"(\(([a-z]{2,3})\)\.)");
  std::smatch m;
  return std::regex_search(system, m, code) ? m[1].str() : "en";
}

// The user's part of a prompt is itself a JSON array of texts. Parsing does not throw here; bad
// JSON or another kind of value becomes an empty list, which is logged with count 0.
json texts_of(const std::string& user_text) {
  auto list = json::parse(user_text, nullptr, false);
  return list.is_array() ? list : json::array();
}

// Gives one result per text in the same order, so a caller can pair them by position. An entry
// that is not a string is treated as an empty text rather than dropped.
json results(const json& texts, const std::string& target) {
  json out = json::array();
  for (const auto& t : texts) {
    auto [translation, source] = translate(t.is_string() ? t.get<std::string>() : "", target);
    out.push_back(json::object({{"translation", translation}, {"sourceLanguage", source}}));
  }
  return out;
}

// A missing header or another scheme gives an empty string, which never equals the working key, so
// the request is refused.
std::string bearer(const Call& c) {
  auto h = c.request.header("authorization").value_or("");
  return h.starts_with("Bearer ") ? h.substr(7) : "";
}

// Nests the message under "error", unlike problem(), which puts a code and a title at the top
// level.
Reply refused(unsigned status, std::string message) {
  return json_reply(status, json::object({{"error", json::object({{"message", message}})}}));
}

}  // namespace

void install_translation(World& world) {
  World* w = &world;
  auto state = std::make_shared<TranslationState>();

  w->on_raw_prefix("POST", std::string(kPrefix) + "/", [state](Call& c) {
    const std::string path = c.request.path.substr(kPrefix.size());
    // Routes outside the service's API get the body as it came.
    json body = c.body.is_object() ? c.body : json::parse(c.request.body, nullptr, false);
    // Bad JSON parses to a discarded value, and an array or a bare string is no object either. All
    // become {} because value() throws on anything but an object.
    if (!body.is_object()) body = json::object();
    // Runs before the key check in each branch, so refused requests are in the log too, with
    // keyAccepted false.
    auto note = [&](const char* provider, std::size_t count, bool accepted) {
      state->log.push_back(json::object({{"provider", provider}, {"count", count}, {"keyAccepted", accepted}}));
    };
    if (path == "/language/translate/v2") {
      const json q = body.value("q", json::array());
      // This provider takes its key from the query string, the others from a header.
      const bool ok = c.query("key").value_or("") == kWorkingKey;
      note("google", q.size(), ok);
      if (!ok) return refused(400, "API key not valid. Please pass a valid API key.");
      json list = json::array();
      // Only renames the fields of each result to the ones this provider uses; the order stays
      // that of q.
      for (const auto& r : results(q, body.value("target", "en")))
        list.push_back(
            json::object({{"translatedText", r["translation"]}, {"detectedSourceLanguage", r["sourceLanguage"]}}));
      return json_reply(200, json::object({{"data", json::object({{"translations", list}})}}));
    }
    // The model name is part of the compared path, so a request for another model ends in the 404
    // below.
    if (path == "/v1beta/models/gemini-3.8-flash:generateContent") {
      json texts = texts_of(body["contents"][0]["parts"][0].value("text", ""));
      const bool ok = c.request.header("x-goog-api-key").value_or("") == kWorkingKey;
      note("gemini", texts.size(), ok);
      if (!ok) return refused(400, "API key not valid. Please pass a valid API key.");
      const auto target = target_of_instruction(body["systemInstruction"]["parts"][0].value("text", ""));
      // The translations travel as JSON text inside the reply's JSON, so the caller has to parse
      // the text field a second time. The two branches below do the same.
      json text = json::object({{"translations", results(texts, target)}});
      json part = json::object({{"text", text.dump()}});
      json candidate =
          json::object({{"content", json::object({{"parts", json::array({part})}})}, {"finishReason", "STOP"}});
      return json_reply(200, json::object({{"candidates", json::array({candidate})}}));
    }
    if (path == "/v1/chat/completions") {
      std::string system, user;
      // Messages with the role "system" go to one string and the rest to the other; a later
      // message replaces an earlier one of its kind.
      for (const auto& m : body.value("messages", json::array()))
        (m.value("role", "") == "system" ? system : user) = m.value("content", "");
      json texts = texts_of(user);
      const bool ok = bearer(c) == kWorkingKey;
      note("openai", texts.size(), ok);
      if (!ok) return refused(401, "Incorrect API key provided.");
      json text = json::object({{"translations", results(texts, target_of_instruction(system))}});
      json choice = json::object({{"message", json::object({{"content", text.dump()}})}, {"finish_reason", "stop"}});
      return json_reply(200, json::object({{"choices", json::array({choice})}}));
    }
    if (path == "/v1/messages") {
      // The texts come from the first message, while the instruction is a top-level "system" field
      // and not a message.
      json texts = texts_of(body["messages"][0].value("content", ""));
      const bool ok = c.request.header("x-api-key").value_or("") == kWorkingKey;
      note("claude", texts.size(), ok);
      if (!ok) return refused(401, "invalid x-api-key");
      json text = json::object({{"translations", results(texts, target_of_instruction(body.value("system", "")))}});
      json block = json::object({{"type", "text"}, {"text", text.dump()}});
      return json_reply(200, json::object({{"content", json::array({block})}, {"stop_reason", "end_turn"}}));
    }
    return problem(404, "not_found", "No such provider call");
  });

  // The service translates one message of the caller's inbox; it names no source language.
  w->on("POST", "/messages/{id}/translation", Access::session, [w, state](Call& c) {
    // find_chat_message is a hook that may be unset; that gives the same 404 as an unknown id. The
    // account is set because the route asks for a session.
    const json m = w->find_chat_message ? w->find_chat_message(c.account->profile_id, c.params["id"]) : json(nullptr);
    if (!m.is_object()) return problem(404, "not_found", "No such message");
    const json body = m.value("body", json::object());
    std::string text;
    // Takes the first non-empty string in this order, so a message with both a text and a photo
    // reply has its text translated.
    for (const char* field : {"text", "photoContentReply", "albumContentReply"})
      if (body.is_object() && body.contains(field) && body[field].is_string() && text.empty()) text = body[field];
    if (text.empty()) return problem(400, "validation_failed", "Nothing to translate");
    const std::string target = c.body.is_object() ? c.body.value("language", std::string("en")) : "en";
    // Logged only once there is a text to translate, so the 404 and 400 above leave no entry.
    state->log.push_back(json::object({{"provider", "default"}, {"count", 1}, {"keyAccepted", true}}));
    return json_reply(200, json::object({{"text", translate(text, target).first}}));
  });

  // Returning false for another op lets World::control go on to the next area's handler.
  w->on_control([state](const json& command, json& ack) {
    if (command.at("op") != "translation-state") return false;
    ack["log"] = state->log;
    return true;
  });
}

}  // namespace qarvo::testing::world
