/*
 * Builds the answers to media requests as a status, headers and slices that point into bytes held
 * elsewhere. The slice_of overloads make those slices with aliasing shared pointers, so an answer
 * keeps its bytes alive without copying them. full_answer serves a whole body, range_answer cuts a
 * parsed range out of a held one, and window_answer wraps a stretch that was already cut. The
 * variants that return a plain Answer run the same code and then go through joined, where the
 * bytes are copied. A content type that cannot be a header value ends as a bare 500.
 */
#include "src/features/media_proxy/answers.hpp"

#include <algorithm>

namespace qarvo::app::media_proxy {

namespace {

// The answer's three headers every body answer opens with, or none when the content type
// could not be a header value.
std::optional<shell::Headers> body_headers(const std::optional<std::string>& content_type, std::uint64_t length,
                                           bool no_store) {
  auto type = content_type.value_or(std::string(kDefaultContentType));
  if (!is_valid_header_value(type)) return std::nullopt;
  shell::Headers headers;
  headers.emplace_back("content-type", std::move(type));
  headers.emplace_back("content-length", std::to_string(length));
  headers.emplace_back("cache-control", no_store ? "no-store" : std::string(kLongCache));
  return headers;
}

}  // namespace

BodySlice slice_of(SharedBytes bytes, std::size_t offset, std::size_t size) {
  // The address is taken while `bytes` still owns the string; the next line moves that ownership
  // into the aliasing pointer, which releases the whole string once its last slice is gone.
  // Nothing is checked here, so offset plus size must stay within the string.
  const char* at = bytes->data() + offset;
  return BodySlice{std::shared_ptr<const char>(std::move(bytes), at), size};
}

BodySlice slice_of(SharedBytes bytes) {
  // Read before the move, since the parameter may be moved out of `bytes` before the other
  // arguments are evaluated.
  const auto size = bytes->size();
  return slice_of(std::move(bytes), 0, size);
}

// The result shares ownership with the slice it is cut from, so it outlives that slice. The offset
// counts from the slice's start, not from the holder's.
BodySlice slice_of(const BodySlice& slice, std::size_t offset, std::size_t size) {
  return BodySlice{std::shared_ptr<const char>(slice.data, slice.data.get() + offset), size};
}

BodySlice slice_of(shell::Bytes bytes) {
  // The vector moves into its shared holder first and the address is taken from there, so the
  // pointer and its owner belong together.
  auto held = std::make_shared<const shell::Bytes>(std::move(bytes));
  const auto* at = reinterpret_cast<const char*>(held->data());
  const auto size = held->size();
  return BodySlice{std::shared_ptr<const char>(std::move(held), at), size};
}

MediaAnswer::MediaAnswer(Answer answer) : status(answer.status), headers(std::move(answer.headers)) {
  // An empty body adds no slice, just as full_answer adds none.
  if (!answer.body.empty()) body.push_back(slice_of(std::move(answer.body)));
}

std::uint64_t MediaAnswer::body_size() const {
  std::uint64_t n = 0;
  for (const auto& slice : body) n += slice.size;
  return n;
}

std::uint64_t MediaWindow::size() const {
  std::uint64_t n = 0;
  for (const auto& slice : body) n += slice.size;
  return n;
}

Answer joined(MediaAnswer answer) {
  Answer out;
  out.status = answer.status;
  out.headers = std::move(answer.headers);
  out.body.reserve(answer.body_size());
  for (const auto& slice : answer.body)
    out.body.insert(out.body.end(), slice.data.get(), slice.data.get() + slice.size);
  return out;
}

bool is_valid_header_value(std::string_view value) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative, compare below
  // 0x20 and be refused. CR, LF, NUL and DEL do fail, so a value cannot end its header line early.
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

// Names are compared byte for byte, so ask in lower case. The view points into the answer's own
// header and lasts only as long as that header does.
std::optional<std::string_view> answer_header(const Answer& answer, std::string_view name) {
  for (const auto& [k, v] : answer.headers)
    if (k == name) return v;
  return std::nullopt;
}

void set_header(Answer& answer, std::string_view name, std::string value) {
  // Erasing every entry of that name first leaves exactly one afterwards, placed last.
  std::erase_if(answer.headers, [&](const auto& h) { return h.first == name; });
  answer.headers.emplace_back(std::string(name), std::move(value));
}

void set_header(MediaAnswer& answer, std::string_view name, std::string value) {
  std::erase_if(answer.headers, [&](const auto& h) { return h.first == name; });
  answer.headers.emplace_back(std::string(name), std::move(value));
}

Answer media_status_response(std::uint16_t status) {
  Answer a;
  a.status = status;
  a.headers.emplace_back("cache-control", "no-store");
  return a;
}

MediaAnswer full_answer(const std::optional<std::string>& content_type, BodySlice body, std::uint16_t status, bool head,
                        bool no_store) {
  auto headers = body_headers(content_type, body.size, no_store);
  if (!headers) return media_status_response(500);
  MediaAnswer a;
  a.status = status;
  a.headers = std::move(*headers);
  // A HEAD answer keeps the content-length of the full body but carries no slices, so body_size()
  // is then 0 while the header is not.
  if (!head && body.size > 0) a.body.push_back(std::move(body));
  return a;
}

MediaAnswer range_answer(const MediaBody& body, const ByteRange& range, bool head, bool no_store) {
  const std::uint64_t total = body.body->size();
  MediaAnswer a;
  if (std::holds_alternative<std::monostate>(range)) {
    a = full_answer(body.content_type, slice_of(body.body), 200, head, no_store);
  } else {
    // Both ends are inclusive. With 1000 bytes held, From 900 gives 900-999, FromTo 900-5000 is
    // cut back to 900-999, and Suffix 200 starts at 1000 - 200 = 800. A suffix longer than the
    // body starts at 0. For an empty body `last` stays 0 instead of wrapping, and `first < total`
    // then fails, so the answer is 416.
    std::uint64_t first = 0, last = total == 0 ? 0 : total - 1;
    bool satisfiable = true;
    if (auto* f = std::get_if<range::From>(&range)) {
      first = f->start;
    } else if (auto* ft = std::get_if<range::FromTo>(&range)) {
      first = ft->start;
      last = std::min(ft->end, last);
    } else if (auto* s = std::get_if<range::Suffix>(&range)) {
      if (total == 0 || s->length == 0) satisfiable = false;
      else first = s->length > total ? 0 : total - s->length;
    }
    if (satisfiable && first < total) {
      // The wanted bytes stay where the body lies; the answer only points at them.
      const auto count = last - first + 1;
      auto headers = body_headers(body.content_type, count, no_store);
      if (!headers) return media_status_response(500);
      a.status = 206;
      a.headers = std::move(*headers);
      if (!head) a.body.push_back(slice_of(body.body, first, count));
      a.headers.emplace_back(
          "content-range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total));
    } else {
      a = media_status_response(416);
      // The star form tells the client the real length, so that it can ask again within it.
      a.headers.emplace_back("content-range", "bytes */" + std::to_string(total));
    }
  }
  // Added to 200, 206 and 416 alike; a 500 from full_answer stays bare.
  if (a.status != 500) a.headers.emplace_back("accept-ranges", "bytes");
  return a;
}

MediaAnswer window_answer(MediaWindow window, bool head) {
  auto type = window.content_type.value_or(std::string(kDefaultContentType));
  const auto size = window.size();
  // An empty window has no last byte to name: `start + size - 1` would point before its start, or
  // wrap when the start is 0.
  if (!is_valid_header_value(type) || size == 0) return media_status_response(500);
  const auto last = window.start + size - 1;
  MediaAnswer a;
  a.status = 206;
  a.headers.emplace_back("content-type", std::move(type));
  a.headers.emplace_back("content-length", std::to_string(size));
  a.headers.emplace_back("content-range", "bytes " + std::to_string(window.start) + "-" + std::to_string(last) + "/" +
                                              (window.total ? std::to_string(*window.total) : std::string("*")));
  a.headers.emplace_back("accept-ranges", "bytes");
  a.headers.emplace_back("cache-control", "no-store");
  if (!head) a.body = std::move(window.body);
  return a;
}

Answer media_full_response(const MediaBody& body, std::uint16_t status, bool head, bool no_store) {
  return joined(full_answer(body.content_type, slice_of(body.body), status, head, no_store));
}

Answer media_range_response(const MediaBody& body, std::optional<std::string_view> range, bool head, bool no_store) {
  return joined(range_answer(body, parse_byte_range(range), head, no_store));
}

Answer window_range_response(const MediaWindow& window, bool head) { return joined(window_answer(window, head)); }

Answer window_not_satisfiable(std::optional<std::uint64_t> total) {
  auto a = media_status_response(416);
  // Without a known total the header is left out altogether.
  if (total) a.headers.emplace_back("content-range", "bytes */" + std::to_string(*total));
  return a;
}

}  // namespace qarvo::app::media_proxy
