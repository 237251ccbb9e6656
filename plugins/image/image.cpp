/*
 * Turns raw pixels, encoded bytes or a file into pictures kept in a shared resource table, and
 * gives their size and pixels back by rid. A call is unpacked on the thread that delivers it,
 * where a framed raw body is split from its arguments; checking the values, reading and decoding
 * run in the blocking pool. There the three sources meet in one lambda that stores the picture and
 * answers its rid. C++ callers such as the menu plugin reach the pictures through image_of, which
 * must be given the table they were added to.
 */
#include "plugins/image/image.hpp"

#include "plugins/support/support.hpp"
#include "shell/command_args.hpp"

#include <fstream>
#include <string>
#include <system_error>

namespace qarvo::plugins::image {

namespace {

// The pixels are const once stored, so several pool tasks can read one picture at the same time
// without a lock.
struct Picture final : Resource {
  explicit Picture(platform::RgbaImage image) : image(std::move(image)) {}
  const platform::RgbaImage image;
};

// `key`'s bytes: the framed body when the call came with one, else a list of numbers.
codec::Result<shell::Bytes> bytes_argument(const Args& args, std::string_view key, std::shared_ptr<shell::Bytes> body) {
  // The bytes are moved out, not copied, so a body can be read only once per call; a list under
  // `key` is then ignored.
  if (body) return std::move(*body);
  const auto& v = args.value(key);
  if (v.is_binary()) return shell::Bytes(v.get_binary().begin(), v.get_binary().end());
  if (!v.is_array()) return codec::fail(args.refusal(key, "expected bytes (a list of numbers 0-255)"));
  shell::Bytes out;
  out.reserve(v.size());
  for (const auto& b : v) {
    // -1 and 1.5 are not unsigned numbers and fail the first test; 256 is refused before the cast
    // below would wrap it to 0.
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
      return codec::fail(args.refusal(key, "expected bytes (a list of numbers 0-255)"));
    out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return out;
}

codec::Result<std::uint32_t> side(const Args& args, std::string_view key) {
  auto n = args.number(key);
  if (!n) return codec::fail(n.error());
  if (*n == 0 || *n > platform::kMaxImageSide)
    return codec::fail(args.refusal(key, "expected 1 to " + std::to_string(platform::kMaxImageSide) + " pixels"));
  return static_cast<std::uint32_t>(*n);
}

codec::Result<platform::RgbaImage> from_rgba(const Args& args, std::shared_ptr<shell::Bytes> body) {
  auto width = side(args, "width");
  if (!width) return codec::fail(width.error());
  auto height = side(args, "height");
  if (!height) return codec::fail(height.error());
  // Widened to 64 bits before multiplying. Sides that pass one by one can still fail together:
  // 8192 x 8192 is 67108864 pixels, above the limit of 16 Mi, while 4096 x 4096 is exactly
  // 16777216 and passes.
  const std::uint64_t pixels = std::uint64_t(*width) * *height;
  if (pixels > platform::kMaxImagePixels)
    return codec::fail("image too large: " + std::to_string(*width) + " x " + std::to_string(*height));
  auto rgba = bytes_argument(args, "rgba", std::move(body));
  if (!rgba) return codec::fail(rgba.error());
  // 2 x 3 pixels need exactly 24 bytes; a shorter or a longer list is refused, so the stored
  // length agrees with the sides.
  if (rgba->size() != pixels * 4)
    return codec::fail(args.refusal("rgba", "expected " + std::to_string(pixels * 4) + " bytes for " +
                                                std::to_string(*width) + " x " + std::to_string(*height) +
                                                " pixels, got " + std::to_string(rgba->size())));
  return platform::RgbaImage{*width, *height, std::move(*rgba)};
}

codec::Result<platform::RgbaImage> from_path(const Args& args, const ImageOptions& options) {
  auto text = args.text("path");
  if (!text) return codec::fail(text.error());
  auto normal = acl::normalise_path(*text);
  if (!normal) return codec::fail("forbidden path: " + *text + " (" + normal.error() + ")");
  // The scope is tested on the normalised path, and that same path is opened below; testing one
  // spelling and opening another could mean two different files.
  if (!acl::PathScope(acl::scope_patterns("plugin:fs|read_file"), options.folders).allows(*normal))
    return codec::fail("forbidden path: " + normal->string());
  std::error_code ec;
  const auto size = std::filesystem::file_size(*normal, ec);
  if (ec) return codec::fail("failed to read " + normal->string() + ": " + ec.message());
  if (size > options.max_file_bytes)
    return codec::fail("failed to read " + normal->string() + ": the file is larger than " +
                       std::to_string(options.max_file_bytes) + " bytes");
  std::ifstream in(*normal, std::ios::binary);
  if (!in) return codec::fail("failed to read " + normal->string());
  shell::Bytes bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // The file may have shrunk since its size was taken. Cutting the buffer to what was read keeps
  // its zero-filled tail from the decoder.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return platform::decode_image(bytes);
}

bool known(const std::string& cmd) {
  return cmd == "new" || cmd == "from_bytes" || cmd == "from_path" || cmd == "rgba" || cmd == "size";
}

class ImagePlugin final : public shell::Plugin {
 public:
  // Shared so that a task still in the pool keeps the options alive by itself, whatever becomes of
  // the plugin.
  explicit ImagePlugin(ImageOptions options) : options_(std::make_shared<const ImageOptions>(std::move(options))) {}
  std::string name() const override { return "image"; }
  bool handle(shell::App& app, shell::Invoke& call) override {
    const std::string cmd = call.command;
    if (!known(cmd)) return false;
    std::shared_ptr<shell::Bytes> body;
    if (auto* raw = call.payload.bytes(); raw && (cmd == "new" || cmd == "from_bytes")) {
      const char* key = cmd == "new" ? "rgba" : "bytes";
      auto framed = shell::unframe_call(std::move(*raw));
      if (!framed) return call.responder.reject(shell::invalid_args(cmd, key, framed.error())), true;
      // The payload becomes the plain arguments before Args takes them below; the frame's bytes
      // travel separately in `body`.
      call.payload = shell::InvokePayload(std::move(framed.value().args));
      body = std::make_shared<shell::Bytes>(std::move(framed.value().body));
    }
    // `call` is only a reference, so the task captures shared copies of what it needs and nothing
    // of `call` itself.
    auto args = std::make_shared<Args>(Args::taken_from(call));
    // Decoding and copying pixels is work for the blocking pool, not the thread that
    // serves the page.
    answer_blocking(app, std::move(call.responder), [options = options_, args, body, cmd]() -> shell::InvokeResponse {
      auto& table = *options->resources;
      auto added = [&](codec::Result<platform::RgbaImage> image) {
        if (!image) return refused(image.error());
        return shell::InvokeResponse::ok(table.add(std::make_shared<Picture>(std::move(*image))));
      };
      if (cmd == "new") return added(from_rgba(*args, body));
      if (cmd == "from_path") return added(from_path(*args, *options));
      if (cmd == "from_bytes") {
        auto bytes = bytes_argument(*args, "bytes", body);
        if (!bytes) return refused(bytes.error());
        return added(platform::decode_image(*bytes));
      }
      auto rid = args->number("rid");
      if (!rid) return refused(rid.error());
      auto picture = table.get<Picture>(*rid);
      if (!picture) return refused("no image " + std::to_string(*rid));
      if (cmd == "size")
        return shell::InvokeResponse::ok(Json{{"width", picture->image.width}, {"height", picture->image.height}});
      // Copied, because the picture stays in the table for later calls.
      return shell::InvokeResponse::ok_raw(shell::Bytes(picture->image.rgba.begin(), picture->image.rgba.end()));
    });
    return true;
  }

 private:
  std::shared_ptr<const ImageOptions> options_;
};

}  // namespace

std::optional<platform::RgbaImage> image_of(ResourceTable& table, std::uint64_t rid) {
  auto picture = table.get<Picture>(rid);
  if (!picture) return std::nullopt;
  return picture->image;
}

std::unique_ptr<shell::Plugin> make_image_plugin(ImageOptions options) {
  // A table made here is known to this plugin alone, so its rids mean nothing to a plugin holding
  // another one; pass a shared table when menus are to use the pictures.
  if (!options.resources) options.resources = std::make_shared<ResourceTable>();
  return std::make_unique<ImagePlugin>(std::move(options));
}

}  // namespace qarvo::plugins::image
