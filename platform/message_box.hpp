#pragma once
// A modal error box shown before the application exists (no owner window).

#include <memory>
#include <string>

namespace qarvo::platform {

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // Blocks until the user closed the box; returns at once when none can be shown.
  virtual void show_error(const std::string& caption, const std::string& text) = 0;
};

// A GTK dialog when a display can be opened; otherwise shows nothing.
std::unique_ptr<MessageBox> system_message_box();

// Shows nothing; what tests and headless runs use.
std::unique_ptr<MessageBox> silent_message_box();

}  // namespace qarvo::platform
