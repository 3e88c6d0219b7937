// The banner page address and the web-site address, fixed at build time.
#pragma once

namespace veldrin::web {
extern const char* const kBannerAddress;
extern const char* const kWebsiteAddress;
}  // namespace veldrin::web
