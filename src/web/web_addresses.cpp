/*
 * Gives the two addresses declared in the header their values from the build macros
 * VELDRIN_BANNER_URL and VELDRIN_WEBSITE_URL.
 */
#include "web/web_addresses.h"

namespace veldrin::web {
const char* const kBannerAddress = VELDRIN_BANNER_URL;
const char* const kWebsiteAddress = VELDRIN_WEBSITE_URL;
}  // namespace veldrin::web
