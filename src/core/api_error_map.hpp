#pragma once
// The client library's errors in the application's terms. The library describes its
// errors (`api_client::app_error_from_api_error`) without knowing the application; the
// application's error is made here, above it.

#include "api_client/errors.hpp"
#include "src/core/app_error.hpp"

namespace qarvo::app {
inline namespace core {

// The application's error of a converted client error.
AppError to_app_error(const api_client::AppErrorParts& parts);
// What a command answers to the UI for a client failure.
AppError app_error_of(const api_client::ApiError& error);

}  // namespace core
}  // namespace qarvo::app
