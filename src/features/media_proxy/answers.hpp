#pragma once
// Every answer the media proxy gives, cut from bodies that stay where they lie. The
// request they answer was read once (addresses.hpp): its Range comes here parsed.

#include "shell/app.hpp"
#include "src/features/media_proxy/addresses.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qarvo::app::media_proxy {

inline constexpr std::string_view kDefaultContentType = "application/octet-stream";
inline constexpr std::string_view kLongCache = "private, max-age=604800, immutable";

using Answer = shell::SchemeResponse;
using SharedBytes = std::shared_ptr<const std::string>;

// A stretch of bytes someone else holds (the memory cache, a file just read, a piece of
// an upstream body), shared instead of copied: it keeps its holder alive until the
// answer that carries it has been written.
struct BodySlice {
  std::shared_ptr<const char> data;  // points into its holder and owns it
  std::size_t size = 0;
};
using BodySlices = std::vector<BodySlice>;
// `size` bytes of `bytes` from `offset` (both within it).
BodySlice slice_of(SharedBytes bytes, std::size_t offset, std::size_t size);
BodySlice slice_of(SharedBytes bytes);
// `size` bytes of a slice from `offset` within it, held by the same holder.
BodySlice slice_of(const BodySlice& slice, std::size_t offset, std::size_t size);
// Takes the bytes over.
BodySlice slice_of(shell::Bytes bytes);

// An answer on its way out. Its body is the slices it lies in: the loopback listener
// writes them straight to its socket, and only the scheme, which takes one vector,
// gets them joined (`joined`).
struct MediaAnswer {
  std::uint16_t status = 200;
  shell::Headers headers;  // names lower case
  BodySlices body;
  MediaAnswer() = default;
  // Takes the answer's body over as it is.
  MediaAnswer(Answer answer);
  std::uint64_t body_size() const;
};
Answer joined(MediaAnswer answer);

struct MediaBody {
  std::optional<std::string> content_type;
  SharedBytes body = std::make_shared<const std::string>();
};

struct MediaWindow {
  std::optional<std::uint64_t> total;
  std::uint64_t start = 0;
  BodySlices body;
  std::optional<std::string> content_type;
  std::uint64_t size() const;
};

// A header value may hold tabs and visible bytes, and bytes from 0x80 up.
bool is_valid_header_value(std::string_view value);

Answer media_status_response(std::uint16_t status);
MediaAnswer full_answer(const std::optional<std::string>& content_type, BodySlice body, std::uint16_t status, bool head,
                        bool no_store);
MediaAnswer range_answer(const MediaBody& body, const ByteRange& range, bool head, bool no_store);
MediaAnswer window_answer(MediaWindow window, bool head);
Answer window_not_satisfiable(std::optional<std::uint64_t> total);

// The same as plain answers, their bodies joined.
Answer media_full_response(const MediaBody& body, std::uint16_t status, bool head, bool no_store);
Answer media_range_response(const MediaBody& body, std::optional<std::string_view> range, bool head, bool no_store);
Answer window_range_response(const MediaWindow& window, bool head);

std::optional<std::string_view> answer_header(const Answer& answer, std::string_view name);
void set_header(Answer& answer, std::string_view name, std::string value);
void set_header(MediaAnswer& answer, std::string_view name, std::string value);

}  // namespace qarvo::app::media_proxy
