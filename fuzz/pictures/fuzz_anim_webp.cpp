/*
 * Fuzzes the animated WebP reader through the shared animation frame checks.
 */
#include "fuzz_animation.h"

using namespace veldrin::pictures;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzzing::RunAnimation(data, size, AnimationKind::AnimatedWebp, animation::ReadWebp);
}
