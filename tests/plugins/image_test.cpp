/*
 * Checks the image plugin from the page's side: pictures made from raw pixels, PNG bytes or a file
 * are held under a rid, read back with size and rgba, and released through the resources plugin's
 * close. For that the fixture starts the fs, resources and image plugins together, over a shared
 * resource table and a fresh folder standing in for the app's data. The PNG input is built with
 * libpng, and one helper patches a tiny picture so that its header claims a size it does not hold.
 */
#include "plugins/image/image.hpp"
#include "platform/image_decoder.hpp"
#include "plugins/fs/fs.hpp"
#include "tests/plugins/plugin_app.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <fstream>

using namespace qarvo;
using namespace qarvo::testing;
using shell::Json;
namespace fs = std::filesystem;

namespace {

// A PNG as libpng's own writer makes it, from straight pixels of the given format.
std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                     const std::vector<std::uint8_t>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed; the second call does the writing. The
  // row stride of 0 means rows packed without padding.
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  // The second call sets size to the bytes really written, so anything beyond them is cut off.
  out.resize(size);
  return out;
}

Json number_list(const std::vector<std::uint8_t>& bytes) { return Json(std::vector<int>(bytes.begin(), bytes.end())); }

// A PNG header claiming `width` x `height` pixels, followed by nothing.
std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height) {
  // After the 8 signature bytes comes the IHDR chunk: its type at 12, width at 16, height at 20
  // and checksum at 29. The checksum covers 17 bytes, the 4 of the type and the 13 of the data, so
  // it has to be computed after both sizes are patched.
  auto png = encode_png(1, 1, PNG_FORMAT_GRAY, {0});
  for (int i = 0; i < 4; ++i) {
    // PNG stores numbers with the highest byte first: 8192 becomes 0, 0, 32, 0.
    png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  // The header's checksum, so libpng reads the size instead of refusing the chunk.
  auto crc = crc32(0, png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}

// An opaque red pixel and a half transparent blue one, as RGBA. The partial alpha shows that
// colours are not premultiplied on the way, which would turn the blue 255 into 128.
const std::vector<std::uint8_t> kTwoPixels = {255, 0, 0, 255, 0, 0, 255, 128};

class ImagePluginTest : public PluginApp {
 protected:
  void SetUp() override {
    root = fresh_temp_dir("image-plugin");
    plugins::Folders folders;
    folders.scope.app_data = folders.scope.app_local_data = root / "data/com.qarvolab";
    folders.scope.webview_data = root / "data/com.qarvolab/webview";
    fs::create_directories(*folders.scope.webview_data);
    // One table for the plugins, so that resources|close can release a picture and a rid opened by
    // fs can be tried on the image plugin.
    auto rids = std::make_shared<plugins::ResourceTable>();
    plugins::fs::FsOptions fs_options{folders};
    fs_options.resources = rids;
    auto [fs_plugin, resources] = plugins::fs::make_fs_plugins(fs_options);
    std::vector<std::unique_ptr<shell::Plugin>> list;
    list.push_back(std::move(fs_plugin));
    list.push_back(std::move(resources));
    // The last value, 1048576, is the file size limit quoted in the refusal of big.png.
    list.push_back(plugins::image::make_image_plugin({rids, folders.scope, 1 << 20}));
    start(std::move(list));
  }
  void TearDown() override {
    // The app stops first, so its folder is not removed while plugins may still use it.
    PluginApp::TearDown();
    fs::remove_all(root);
  }
  std::vector<std::uint8_t> pixels_of(const Json& rid) {
    auto r = call("plugin:image|rgba", {{"rid", rid}});
    EXPECT_TRUE(r.ok && r.raw) << r.value.dump();
    return {r.bytes.begin(), r.bytes.end()};
  }
  fs::path root;
};

TEST_F(ImagePluginTest, HoldsThePixelsItIsGivenUntilClosed) {
  auto rid = ok("plugin:image|new", {{"rgba", number_list(kTwoPixels)}, {"width", 2}, {"height", 1}});
  EXPECT_EQ(ok("plugin:image|size", {{"rid", rid}}), (Json{{"width", 2}, {"height", 1}}));
  EXPECT_EQ(pixels_of(rid), kTwoPixels);
  ok("plugin:resources|close", {{"rid", rid}});
  EXPECT_EQ(error("plugin:image|size", {{"rid", rid}}), "no image " + rid.dump());
}

TEST_F(ImagePluginTest, DecodesPngFromBytesAndFromTheAppsFolders) {
  auto rgba = encode_png(2, 1, PNG_FORMAT_RGBA, kTwoPixels);
  auto rid = ok("plugin:image|from_bytes", {{"bytes", number_list(rgba)}});
  EXPECT_EQ(pixels_of(rid), kTwoPixels);

  // A grey picture comes back as opaque RGBA.
  const auto file = root / "data/com.qarvolab/tray.png";
  auto grey = encode_png(1, 2, PNG_FORMAT_GRAY, {10, 200});
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // plugin reads it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(grey.data()), grey.size());
  rid = ok("plugin:image|from_path", {{"path", file.string()}});
  EXPECT_EQ(ok("plugin:image|size", {{"rid", rid}}), (Json{{"width", 1}, {"height", 2}}));
  EXPECT_EQ(pixels_of(rid), (std::vector<std::uint8_t>{10, 10, 10, 255, 200, 200, 200, 255}));
}

TEST_F(ImagePluginTest, RefusesWhatItCannotHoldSoundly) {
  fs::create_directories(root / "elsewhere");
  // The content is no PNG, yet the expected error is "forbidden path": the scope must be checked
  // before the file is decoded.
  std::ofstream(root / "elsewhere/a.png") << "x";
  // The webview folder lies inside the app's data folder but is refused all the same.
  std::ofstream(root / "data/com.qarvolab/webview/icon.png") << "x";
  // One byte over the limit, 1048577 in all.
  std::ofstream(root / "data/com.qarvolab/big.png") << std::string((1 << 20) + 1, 'x');
  auto truncated = encode_png(2, 1, PNG_FORMAT_RGBA, kTwoPixels);
  // The IEND chunk takes the last 12 bytes, so cutting 20 also damages the chunk before it.
  truncated.resize(truncated.size() - 20);
  auto refusal = [](std::string key, std::string cmd, std::string why) {
    return "invalid args `" + key + "` for command `" + cmd + "`: " + why;
  };
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  // Two 4-byte pixels make 8 bytes where 2 x 2 needs 16. In the size cases rgba is empty, so the
  // expected errors also show that the size is judged before the byte count. 8192 x 8192 keeps
  // within the limit for each side but would need 268435456 bytes, so it is refused as a whole,
  // for raw pixels and for a PNG header alike.
  const Case cases[] = {
      {"new",
       {{"rgba", number_list(kTwoPixels)}, {"width", 2}, {"height", 2}},
       refusal("rgba", "new", "expected 16 bytes for 2 x 2 pixels, got 8")},
      {"new",
       {{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}},
       refusal("rgba", "new", "expected bytes (a list of numbers 0-255)")},
      {"new",
       {{"rgba", Json::array()}, {"width", 0}, {"height", 1}},
       refusal("width", "new", "expected 1 to 8192 pixels")},
      {"new",
       {{"rgba", Json::array()}, {"width", 8193}, {"height", 1}},
       refusal("width", "new", "expected 1 to 8192 pixels")},
      {"new", {{"rgba", Json::array()}, {"width", 8192}, {"height", 8192}}, "image too large: 8192 x 8192"},
      {"new",
       {{"rgba", Json::array()}, {"width", 1}},
       "invalid args `height` for command `new`: command new missing required key height"},
      {"from_bytes", {{"bytes", number_list({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0})}}, "unsupported image format"},
      {"from_bytes",
       {{"bytes", "iVBORw0KGgo="}},
       refusal("bytes", "from_bytes", "expected bytes (a list of numbers 0-255)")},
      {"from_bytes", {{"bytes", number_list(png_header(8192, 8192))}}, "image too large: 8192 x 8192"},
      {"from_path",
       {{"path", (root / "elsewhere/a.png").string()}},
       "forbidden path: " + (root / "elsewhere/a.png").string()},
      {"from_path",
       {{"path", (root / "data/com.qarvolab/webview/icon.png").string()}},
       "forbidden path: " + (root / "data/com.qarvolab/webview/icon.png").string()},
      {"from_path",
       {{"path", (root / "data/com.qarvolab/big.png").string()}},
       "failed to read " + (root / "data/com.qarvolab/big.png").string() + ": the file is larger than 1048576 bytes"},
      {"size", {{"rid", 77}}, "no image 77"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error("plugin:image|" + c.cmd, c.args), c.error) << c.cmd << " " << c.args.dump();
  // Searching backwards from position 0 can match only at the very start, so 0 means that the text
  // begins with this prefix; what follows is left open.
  EXPECT_EQ(error("plugin:image|from_bytes", {{"bytes", number_list(truncated)}}).rfind("invalid PNG: ", 0), 0u);

  // A rid of another plugin is not a picture, and closing it is still that plugin's close.
  std::ofstream(root / "data/com.qarvolab/notes.txt") << "n";
  auto file = ok("plugin:fs|open", {{"path", (root / "data/com.qarvolab/notes.txt").string()}});
  EXPECT_EQ(error("plugin:image|rgba", {{"rid", file}}), "no image " + file.dump());
  // Succeeds only if the refused rgba call left the file's entry in the table.
  ok("plugin:resources|close", {{"rid", file}});
}

}  // namespace
