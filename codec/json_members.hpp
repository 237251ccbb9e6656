#pragma once
// An object's members one at a time, for readers that walk a document through `Reader`
// themselves: the loop over keys, colons and commas that each of them would write again.
//
//   return read_members(reader, [&](std::string_view key) {
//     if (key == "id") return Codec<std::string>::read(reader, out.id);
//     return reader.skip_value();
//   });

#include "codec/json.hpp"

#include <string>
#include <string_view>

namespace qarvo::codec::json {

// From the object's opening brace to its closing one: `member` gets each key once the colon
// is taken, reads or skips the value, and answers false to stop at an error the reader holds.
template <class Member>
bool read_members(Reader& r, Member&& member) {
  if (!r.begin_object()) return false;
  bool first = true, has = false;
  std::string key;
  while (true) {
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    if (!r.object_colon()) return false;
    if (!member(std::string_view(key))) return false;
  }
  r.leave();
  return r.end_object();
}

}  // namespace qarvo::codec::json
