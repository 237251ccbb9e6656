#pragma once
// The client's errors in the application's terms. Kept apart from the client core so
// that the core does not depend on the application.

#include "api_client/errors.hpp"
#include "src/error/app_error.hpp"

namespace qarvo::api_client {

// The application's error of a converted client error (`app_error_from_api_error`).
app::AppError to_app_error(const AppErrorParts& parts);
// What a command answers to the UI for a client failure.
app::AppError app_error_of(const ApiError& error);

}  // namespace qarvo::api_client
