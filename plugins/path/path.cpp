/*
 * Answers path questions by working on the text of paths, without resolving links or checking that
 * anything exists. PathPlugin admits a call by its command name, and run picks the branch that
 * computes the answer. Only resolve_directory, through the base folders, and resolve, through the
 * process's current directory, draw on more than the call's arguments.
 */
#include "plugins/path/path.hpp"

#include "plugins/support/support.hpp"

namespace qarvo::plugins::path {

namespace {

namespace fs = std::filesystem;

// One element that is not a string refuses the whole list.
codec::Result<std::vector<std::string>> path_list(const Args& args) {
  const auto& v = args.value("paths");
  if (!v.is_array()) return codec::fail(args.refusal("paths", "expected an array of strings"));
  std::vector<std::string> out;
  for (const auto& p : v) {
    if (!p.is_string()) return codec::fail(args.refusal("paths", "expected an array of strings"));
    out.push_back(p.get<std::string>());
  }
  return out;
}

// "/a/b/../c//" becomes "/a/c". The root keeps its only slash, and an empty path becomes ".".
std::string lexical(const fs::path& p) {
  auto s = p.lexically_normal().string();
  while (s.size() > 1 && s.ends_with('/')) s.pop_back();
  return s.empty() ? "." : s;
}

shell::InvokeResponse run(const Folders& folders, const Args& args) {
  const auto& cmd = args.command();
  if (cmd == "resolve_directory") {
    auto folder = base_folder(folders, args.value("directory"));
    if (!folder) return refused(folder.error());
    auto rest = args.optional_text("path");
    if (!rest) return refused(rest.error());
    return shell::InvokeResponse::ok(lexical(*rest && !(*rest)->empty() ? *folder / **rest : *folder));
  }
  if (cmd == "join" || cmd == "resolve") {
    auto list = path_list(args);
    if (!list) return refused(list.error());
    fs::path out = cmd == "resolve" ? fs::current_path() : fs::path();
    // An absolute element replaces what was gathered before it: "a", "/b", "c" give "/b/c".
    for (const auto& p : *list) out /= p;
    return shell::InvokeResponse::ok(lexical(out));
  }
  auto text = args.text("path");
  if (!text) return refused(text.error());
  fs::path p(*text);
  if (cmd == "normalize") return shell::InvokeResponse::ok(lexical(p));
  if (cmd == "is_absolute") return shell::InvokeResponse::ok(p.is_absolute());
  // Trailing slashes must go first: the parent of "/a/b/" would be "/a/b" and its file name empty.
  auto trimmed = fs::path(lexical(p));
  if (cmd == "dirname") {
    // The root counts as its own parent, so it needs the second test; a bare "a" fails the first.
    if (!trimmed.has_parent_path() || trimmed == trimmed.root_path()) return refused("path has no parent");
    return shell::InvokeResponse::ok(trimmed.parent_path().string());
  }
  if (cmd == "extname") {
    // Only the last suffix counts: "a.tar.gz" gives "gz", while ".profile" has none.
    auto ext = trimmed.extension().string();
    if (ext.empty()) return refused("path has no extension");
    return shell::InvokeResponse::ok(ext.substr(1));
  }
  // basename
  auto name = trimmed.filename().string();
  auto ext = args.optional_text("ext");
  // With ext ".md", "notes.md" gives "notes", but a file named just ".md" keeps its name. An ext
  // that cannot be read as text is ignored, not refused.
  if (ext && *ext && name.ends_with(**ext) && name.size() > (*ext)->size()) name.resize(name.size() - (*ext)->size());
  return shell::InvokeResponse::ok(name);
}

class PathPlugin final : public shell::Plugin {
 public:
  explicit PathPlugin(Folders folders) : folders_(std::move(folders)) {}
  std::string name() const override { return "path"; }
  bool handle(shell::App&, shell::Invoke& call) override {
    static constexpr std::string_view kCommands[] = {"resolve_directory", "join",    "resolve", "normalize",
                                                     "is_absolute",       "dirname", "extname", "basename"};
    // run treats a command it does not recognise as basename, so a name must be turned away here,
    // and a new one needs both an entry and a branch.
    if (std::find(std::begin(kCommands), std::end(kCommands), call.command) == std::end(kCommands)) return false;
    call.responder.respond(run(folders_, Args(call)));
    return true;
  }

 private:
  Folders folders_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_path_plugin(Folders folders) {
  return std::make_unique<PathPlugin>(std::move(folders));
}

}  // namespace qarvo::plugins::path
