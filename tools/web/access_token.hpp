#pragma once
// The bearer token that admits a browser tab to the commands: fresh for every run.
#include <string>
#include <string_view>

namespace zorv::web {

// 256 random bits in URL-safe Base64 without padding (43 characters).
std::string make_access_token();

// True when `authorization` is exactly "Bearer " followed by `token`. The token is compared
// in constant time, so that timing does not reveal how much of a guess was right.
bool bearer_matches(std::string_view authorization, std::string_view token);

}  // namespace zorv::web
