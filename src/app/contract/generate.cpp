// Writes the page's typed view of the native contract: every command the page may call
// (the app's command tables as the dispatcher joins them, and the plugin commands the
// permission table grants the pages) with its argument and answer types, the error
// kinds, the media error reasons and the service's API prefix. The UI imports it as
// types only, so its bundle never waits for this program; its type check does.
//
//   qarvo_contract_gen <out.ts> [--rename <command>=<new name>]...
//
// The file is rewritten only when its text changes. `--rename` writes the list as if a
// command had been renamed (each one given), which the contract's own test uses to show that the UI's
// type check then fails.

#include "api_client/client.hpp"
#include "plugins/acl/acl.hpp"
#include "src/app/compose.hpp"
#include "src/core/app_error.hpp"
#include "src/media/media_reasons.hpp"
#include "src/media/photo/photo.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qarvo::app::ArgsForm;
using qarvo::app::CommandShape;

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string union_of(auto&& texts) {
  std::string out;
  for (std::string_view t : texts) out += (out.empty() ? "" : " | ") + quoted(t);
  return out.empty() ? "never" : out;
}

std::string args_type(const CommandShape& shape) {
  switch (shape.form) {
    case ArgsForm::undescribed: return "Record<string, unknown>";
    case ArgsForm::whole_payload: return "unknown";
    case ArgsForm::record: break;
  }
  if (shape.fields.empty()) return "Record<string, never>";
  std::string out = "{ ";
  for (const auto& f : shape.fields)
    out += quoted(f.name) + (f.required ? ": " : "?: ") + std::string(f.ts_type) + "; ";
  return out + "}";
}

std::string answer_type(const CommandShape& shape) {
  return shape.answer.empty() ? "unknown" : std::string(shape.answer);
}

struct Rename {
  std::string from;
  std::string to;
};

std::string contract_text(const std::vector<Rename>& renames) {
  // Name → (args, answer); a map keeps the file's order stable whatever the tables' order.
  std::map<std::string, std::pair<std::string, std::string>> commands;
  auto services = qarvo::app::make_services();
  for (const auto& table : qarvo::app::command_tables(services))
    for (const auto& spec : table) commands[std::string(spec.name)] = {args_type(spec.shape), answer_type(spec.shape)};
  for (const auto& grant : qarvo::plugins::acl::grants())
    commands.try_emplace(std::string(grant.key), "Record<string, unknown>", "unknown");
  for (const auto& rename : renames) {
    auto node = commands.extract(rename.from);
    if (node.empty()) throw std::runtime_error("no command " + rename.from + " to rename");
    node.key() = rename.to;
    commands.insert(std::move(node));
  }

  std::ostringstream out;
  out << "// Written by the build (src/app/contract/generate.cpp) from the native command tables,\n"
         "// the plugin permission table and the error tables. Do not edit.\n\n"
         "// A progress channel argument: the page's channel object, which writes itself as its id.\n"
         "export interface ChannelArg {\n  toJSON(): string;\n}\n\n"
         "export interface Commands {\n";
  for (const auto& [name, types] : commands)
    out << "  " << quoted(name) << ": { args: " << types.first << "; answer: " << types.second << " };\n";
  out << "}\n\n"
         "export type CommandName = keyof Commands;\n"
         "export type ArgsOf<K extends CommandName> = Commands[K][\"args\"];\n"
         "export type AnswerOf<K extends CommandName> = Commands[K][\"answer\"];\n\n"
         "// Every kind a failed command's error object may have.\n"
         "export type ErrorKind = "
      << union_of(qarvo::app::app_error_kinds())
      << ";\n\n"
         "// The reasons of a Media error that the native side answers.\n"
         "export type MediaErrorReason = "
      << union_of(qarvo::media::reason::kAll)
      << ";\n\n"
         "// What every service path the native side sends begins with.\n"
         "export type ApiPrefix = "
      << quoted(qarvo::api_client::api_path(""))
      << ";\n\n"
         "// The largest photo file the native sanitiser takes, in bytes.\n"
         "export type PhotoSizeLimit = "
      << qarvo::media::kPhotoUploadLimit
      << ";\n\n"
         "// The service problem code that says this client is too old.\n"
         "export type ClientOutdatedCode = "
      << quoted(qarvo::api_client::kClientOutdatedCode) << ";\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Rename> renames;
  for (int i = 2; i < argc; i += 2) {
    if (std::string_view(argv[i]) != "--rename" || i + 1 == argc) {
      std::cerr << "usage: qarvo_contract_gen <out.ts> [--rename <command>=<new name>]...\n";
      return 2;
    }
    std::string_view spec = argv[i + 1];
    auto eq = spec.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == spec.size()) {
      std::cerr << "qarvo_contract_gen: --rename wants <command>=<new name>\n";
      return 2;
    }
    renames.push_back(Rename{std::string(spec.substr(0, eq)), std::string(spec.substr(eq + 1))});
  }
  if (argc < 2) {
    std::cerr << "usage: qarvo_contract_gen <out.ts> [--rename <command>=<new name>]...\n";
    return 2;
  }
  try {
    const std::string text = contract_text(renames);
    {
      std::ifstream old(argv[1], std::ios::binary);
      if (old && std::string(std::istreambuf_iterator<char>(old), {}) == text) return 0;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "qarvo_contract_gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
