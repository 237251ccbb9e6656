// The window icon keeper on X11 through XCB: its errors come back as events of the
// connection that caused them, so a window that vanishes between two requests costs
// nothing (Xlib would hand them to a handler that is global to the process).

#include "platform/window_icon.hpp"

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

namespace qarvo::platform {

namespace {

// _NET_WM_ICON: each picture as width, height and then its rows of ARGB pixels.
std::optional<std::vector<std::uint32_t>> decode(const std::vector<std::uint8_t>& bytes) {
  // libpng's simplified API works in two steps: the begin call parses the header, so the size can
  // be checked before the pixel buffer is allocated, and the finish call decodes. The return
  // between the two has to free the image itself.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // A window icon larger than any size a desktop draws is a mistake, not a picture.
  if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return std::nullopt;
  std::vector<std::uint32_t> out{image.width, image.height};
  out.reserve(2 + std::size_t{image.width} * image.height);
  // Alpha goes into the top byte: the RGBA bytes FF 80 00 FF become 0xFFFF8000.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
    out.push_back(std::uint32_t{rgba[i + 3]} << 24 | std::uint32_t{rgba[i]} << 16 | std::uint32_t{rgba[i + 1]} << 8 |
                  rgba[i + 2]);
  return out;
}

// set() decodes on the caller's thread and leaves the result in pending_; the worker thread takes
// it over, writes it to the matching windows and then follows X events. A pipe wakes the worker,
// which otherwise sleeps in poll. The keeper owns the connection and both pipe ends.
class XcbIconKeeper final : public WindowIconKeeper {
 public:
  XcbIconKeeper(xcb_connection_t* c, pid_t pid, std::string window_class, int wake[2])
      : c_(c), pid_(pid), class_(std::move(window_class)), wake_read_(wake[0]), wake_write_(wake[1]) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    icon_ = atom("_NET_WM_ICON");
    wm_pid_ = atom("_NET_WM_PID");
    // Started last, because run() reads root_ and the atoms without a lock.
    thread_ = std::thread([this] { run(); });
  }

  ~XcbIconKeeper() override {
    // The flag is set before the poke so that the woken loop sees it, and the join precedes the
    // disconnect because the worker uses the connection until it returns.
    stop_ = true;
    poke();
    thread_.join();
    xcb_disconnect(c_);
    ::close(wake_read_);
    ::close(wake_write_);
  }

  void set(const std::vector<std::vector<std::uint8_t>>& pngs) override {
    std::vector<std::vector<std::uint32_t>> pictures;
    for (const auto& p : pngs)
      if (auto d = decode(p)) pictures.push_back(std::move(*d));
    // Widest first, the order dress() relies on. a[0] exists because decode() returns at least the
    // width and height.
    std::sort(pictures.begin(), pictures.end(), [](const auto& a, const auto& b) { return a[0] > b[0]; });
    {
      // Decoding is done by now, so the lock is held only for the handover. A second call before
      // the worker wakes replaces the first one's pictures; if no picture decoded, windows keep
      // the icon they have.
      std::lock_guard lock(mu_);
      pending_ = std::move(pictures);
      changed_ = true;
    }
    poke();
  }

 private:
  xcb_atom_t atom(std::string_view name) {
    // The 0 lets the server create the atom when no client has used the name yet.
    auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data());
    auto* reply = xcb_intern_atom_reply(c_, cookie, nullptr);
    xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
  }

  void poke() {
    const char byte = 1;
    // The result can be ignored: if the pipe is full, the bytes already in it wake the worker
    // anyway.
    [[maybe_unused]] auto n = ::write(wake_write_, &byte, 1);
  }

  // The first four 32-bit values of a property, and its whole length in them.
  std::vector<std::uint32_t> head(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, std::uint32_t* total) {
    auto cookie = xcb_get_property(c_, 0, w, property, type, 0, 4);
    auto* reply = xcb_get_property_reply(c_, cookie, nullptr);
    std::vector<std::uint32_t> out;
    if (reply && reply->format == 32) {
      const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      out.assign(v, v + xcb_get_property_value_length(reply) / 4);
      // For a lone 32x32 picture, 4 values are returned and 4088 bytes remain, so the total is 4 +
      // 1022 = 1026. If the property is absent, the result is empty and the total stays untouched.
      if (total) *total = static_cast<std::uint32_t>(out.size() + reply->bytes_after / 4);
    }
    std::free(reply);
    return out;
  }

  // Both the process id and the class must match; a window without _NET_WM_PID is not ours.
  bool ours(xcb_window_t w) {
    auto pid = head(w, wm_pid_, XCB_ATOM_CARDINAL, nullptr);
    if (pid.empty() || static_cast<pid_t>(pid[0]) != pid_) return false;
    auto cookie = xcb_get_property(c_, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64);
    auto* reply = xcb_get_property_reply(c_, cookie, nullptr);
    bool match = false;
    if (reply && reply->format == 8) {
      std::string_view both(static_cast<const char*>(xcb_get_property_value(reply)),
                            static_cast<std::size_t>(xcb_get_property_value_length(reply)));
      // "instance\0class\0"
      const auto nul = both.find('\0');
      // "app\0App\0" gives the instance "app" and the class "App", and either may equal class_.
      // Without a terminator the whole text is the instance and the class is empty.
      const auto instance = both.substr(0, nul);
      auto klass = nul == std::string_view::npos ? std::string_view() : both.substr(nul + 1);
      if (auto end = klass.find('\0'); end != std::string_view::npos) klass = klass.substr(0, end);
      match = instance == class_ || klass == class_;
    }
    std::free(reply);
    return match;
  }

  // Writes the pictures unless the window already shows them: the browser writes its
  // own with the small picture first, so the first picture's size tells them apart.
  void dress(xcb_window_t w, bool force) {
    if (pictures_.empty() || !ours(w)) return;
    if (!force) {
      // Our own write also raises property events that lead back here. This comparison ends that
      // cycle: requests on one connection run in order, so the read sees the finished property.
      std::uint32_t total = 0;
      auto now = head(w, icon_, XCB_ATOM_CARDINAL, &total);
      if (now.size() >= 2 && now[0] == pictures_[0][0] && now[1] == pictures_[0][1] && total == length_) return;
    }
    // Largest first, in pieces of 64 KiB: a request larger than the server takes without
    // its big-requests extension (256 KiB) closes the connection. While the rest are
    // appended the first picture already shows.
    constexpr std::size_t kPiece = 16384;
    // Only the very first piece replaces the property; resetting this for each picture would wipe
    // out the ones before it.
    bool first = true;
    for (const auto& p : pictures_) {
      // A 256x256 picture has 65538 values: four full pieces and a last one of 2.
      for (std::size_t at = 0; at < p.size(); at += kPiece) {
        const auto n = std::min(kPiece, p.size() - at);
        xcb_change_property(c_, first ? XCB_PROP_MODE_REPLACE : XCB_PROP_MODE_APPEND, w, icon_, XCB_ATOM_CARDINAL, 32,
                            static_cast<std::uint32_t>(n), p.data() + at);
        first = false;
      }
    }
    xcb_flush(c_);
  }

  void watch(xcb_window_t w) {
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &mask);
    // A window may be reported more than once, by scan() and by events; the set keeps it single.
    windows_.insert(w);
  }

  // Top-level windows are the root's children, or (under a reparenting window manager)
  // the children of those frames.
  void scan() {
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (!tree) return;
    const auto* kids = xcb_query_tree_children(tree);
    const int n = xcb_query_tree_children_length(tree);
    for (int i = 0; i < n; ++i) {
      watch(kids[i]);
      if (auto* inner = xcb_query_tree_reply(c_, xcb_query_tree(c_, kids[i]), nullptr)) {
        const auto* grand = xcb_query_tree_children(inner);
        for (int j = 0; j < xcb_query_tree_children_length(inner); ++j) watch(grand[j]);
        std::free(inner);
      }
    }
    std::free(tree);
  }

  void run() {
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Selected before scan(), so a window created meanwhile shows up in the tree, as an event, or
    // both, but is not missed.
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    scan();
    xcb_flush(c_);
    pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    while (!stop_) {
      bool force = false;
      {
        std::lock_guard lock(mu_);
        if (changed_) {
          pictures_ = std::move(pending_);
          pending_.clear();
          length_ = 0;
          for (const auto& p : pictures_) length_ += static_cast<std::uint32_t>(p.size());
          changed_ = false;
          // New pictures are written even where the size and length match the old ones, since the
          // pixels may differ.
          force = true;
        }
      }
      if (force)
        for (auto w : windows_) dress(w, true);
      // Waiting for a reply can move events from the socket into xcb's own queue, where poll does
      // not see them, so the queue is drained before sleeping.
      while (auto* event = xcb_poll_for_event(c_)) {
        handle(event);
        std::free(event);
      }
      // A broken connection does not recover, and poll would keep returning at once on it.
      if (xcb_connection_has_error(c_)) return;
      xcb_flush(c_);
      // An interrupted poll leaves nothing to read in revents; going round again also rechecks
      // stop_.
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        char buffer[64];
        // One read takes up to 64 pokes together, which is enough because only the latest pictures
        // count.
        [[maybe_unused]] auto n = ::read(wake_read_, buffer, sizeof buffer);
      }
    }
  }

  void handle(xcb_generic_event_t* event) {
    // The top bit marks events sent by another client; errors have type 0 and reach the default
    // case.
    switch (event->response_type & 0x7f) {
      case XCB_CREATE_NOTIFY: {
        auto* e = reinterpret_cast<xcb_create_notify_event_t*>(event);
        // Watching comes first: a new window often has no process id or class yet, and the later
        // property events then bring it back to dress().
        watch(e->window);
        dress(e->window, false);
        break;
      }
      case XCB_REPARENT_NOTIFY: {
        auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
        watch(e->window);
        break;
      }
      case XCB_DESTROY_NOTIFY: windows_.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window); break;
      case XCB_PROPERTY_NOTIFY: {
        auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (e->atom == icon_ || e->atom == wm_pid_ || e->atom == XCB_ATOM_WM_CLASS) dress(e->window, false);
        break;
      }
      default: break;  // errors for windows gone in the meantime among them
    }
  }

  xcb_connection_t* c_;
  pid_t pid_;
  std::string class_;
  int wake_read_, wake_write_;
  xcb_window_t root_ = 0;
  xcb_atom_t icon_ = XCB_ATOM_NONE, wm_pid_ = XCB_ATOM_NONE;
  // windows_, pictures_ and length_ belong to the worker alone and need no lock.
  std::set<xcb_window_t> windows_;
  std::vector<std::vector<std::uint32_t>> pictures_;
  // Values in all pictures together, compared with the property's total length.
  std::uint32_t length_ = 0;
  // Guards pending_ and changed_, the handover from set() to the worker.
  std::mutex mu_;
  std::vector<std::vector<std::uint32_t>> pending_;
  bool changed_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<WindowIconKeeper> WindowIconKeeper::start(pid_t pid, std::string window_class) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display || pid <= 0) return nullptr;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // xcb_connect reports failure through the connection's error state, and even a failed connection
  // must be released with xcb_disconnect.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  int wake[2];
  // Non-blocking, so a poke cannot stall the caller of set() when the pipe is full.
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    xcb_disconnect(c);
    return nullptr;
  }
  return std::make_unique<XcbIconKeeper>(c, pid, std::move(window_class), wake);
}

}  // namespace qarvo::platform
