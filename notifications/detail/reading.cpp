/*
 * Shared array-closing step for the record readers: leftover elements are skipped but counted, so
 * the refusal names the array's whole length.
 */
#include "notifications/detail/reading.hpp"

namespace qarvo::notifications::detail {

std::string too_many_elements(std::size_t length) {
  return "invalid length " + std::to_string(length) + ", expected fewer elements in array";
}

bool finish_array(codec::json::Reader& reader, bool& first, std::size_t read) {
  bool has = false;
  std::size_t length = read;
  while (true) {
    if (!reader.next_element(first, has)) return false;
    if (!has) break;
    if (!reader.skip_value()) return false;
    ++length;
  }
  // With 2 elements read and 2 more skipped, length is 4 and the refusal says 4.
  if (length != read) return reader.fail_here(too_many_elements(length));
  reader.leave();
  return reader.end_array();
}

}  // namespace qarvo::notifications::detail
