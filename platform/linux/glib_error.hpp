#pragma once
// Shared by the desktop clients built on GIO: a GError's text, with the error freed.

#include <glib.h>

#include <string>

namespace qarvo::platform::linux_glib {

inline std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace qarvo::platform::linux_glib
