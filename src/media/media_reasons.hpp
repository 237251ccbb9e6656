#pragma once
// The reasons a `Media` error names that the page translates into its own text: every
// one the native side answers is here, and the page's typed list is written from this
// table, so a reason added here without a text fails the UI's type check.

#include <array>
#include <string_view>

namespace qarvo::media::reason {

inline constexpr std::string_view kNotMedia = "not_media";
inline constexpr std::string_view kUnreadable = "unreadable";
inline constexpr std::string_view kTooLarge = "too_large";
inline constexpr std::string_view kHeicUnsupported = "heic_unsupported";
inline constexpr std::string_view kVideoUnstrippable = "video_unstrippable";
inline constexpr std::string_view kUploadTooLarge = "upload_too_large";
inline constexpr std::string_view kVideoTooLong = "video_too_long";
inline constexpr std::string_view kVideoUntrimmable = "video_untrimmable";

inline constexpr std::array kAll{kNotMedia,          kUnreadable,     kTooLarge,     kHeicUnsupported,
                                 kVideoUnstrippable, kUploadTooLarge, kVideoTooLong, kVideoUntrimmable};

}  // namespace qarvo::media::reason
