#pragma once
// The window's own origin: the page is served under the custom scheme "zorv" with host "app",
// and only documents of that origin may navigate or call into the core.
#include <string_view>

namespace zorv {

inline constexpr std::string_view kAppScheme = "zorv";
inline constexpr std::string_view kAppUri = "zorv://app/";

// True for "zorv://app/..." exactly: the scheme, the host and the path's leading slash,
// so that neither "zorv://app.other/" nor "zorv://app@other/" passes.
constexpr bool is_app_uri(std::string_view uri) { return uri.starts_with(kAppUri); }

// True for an object URL the page made ("blob:zorv://app/..."): the files of its Export
// buttons, which the window saves where the user chooses.
constexpr bool is_app_blob_uri(std::string_view uri) {
  return uri.starts_with("blob:") && is_app_uri(uri.substr(5));
}

}  // namespace zorv
