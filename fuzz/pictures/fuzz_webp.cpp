/*
 * Fuzzes the WebP decoder under the shared fuzz limits, rendering whatever decodes and measuring
 * the header.
 */
#include "fuzz_target.h"

using namespace veldrin::pictures;
using veldrin::pictures::fuzzing::kFuzzLimits;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzzing::Run(data, size, [](std::span<const std::uint8_t> b) { return DecodeWebp(b, kFuzzLimits); });
}
