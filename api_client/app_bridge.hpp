#pragma once
// The client's errors in the application's terms: the app's mirror of ApiError and
// its AppError. Kept apart from the client core so that the core does not depend on
// the application.

#include "api_client/errors.hpp"
#include "src/error/app_error.hpp"

namespace qarvo::api_client {

app::ApiError to_app_api_error(const ApiError& error);
// What a command answers to the UI for a client failure.
app::AppError app_error_of(const ApiError& error);

}  // namespace qarvo::api_client
