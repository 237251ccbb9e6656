#pragma once
// Plugin commands that read their own JSON arguments.

#include <string_view>

namespace qarvo::shell {

// What a call answers when its JSON arguments cannot be read.
inline constexpr std::string_view kArgumentsNotJson = "the command's arguments are not valid JSON";

// A plugin that is also one of these has the commands it names receive the JSON text the
// page sent unread, as the call's bytes, rather than a document built from it: a call
// may carry thousands of values, and building, walking and freeing a node for each one
// can take longer than the command's work. Reading the text is then the command's, with
// codec::json_document::read_arguments's strictness and the kArgumentsNotJson refusal.
// A call that comes another way (the message channel) still brings a document.
class ReadsOwnArguments {
 public:
  virtual ~ReadsOwnArguments() = default;
  // `command` is the bare command name.
  virtual bool reads_own_arguments(std::string_view command) const = 0;
};

}  // namespace qarvo::shell
