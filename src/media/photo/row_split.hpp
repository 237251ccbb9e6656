#pragma once
// Bands of a picture's rows on the runtime's blocking pool, for ReencodeSettings::split
// and the picture operations that take a RowSplitter.

#include <cstddef>

#include "runtime/runtime.hpp"
#include "src/media/photo/photo.hpp"

namespace qarvo::media {

// Up to `helpers` pool threads join the calling thread, which takes bands as well: the
// work finishes even when every pool thread is busy, the caller possibly being one of
// them. A job's exception reaches the caller once every band that started has ended.
RowSplitter split_on(rt::Executor blocking, std::size_t helpers);

}  // namespace qarvo::media
