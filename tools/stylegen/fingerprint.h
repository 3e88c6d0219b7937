// Synthetic fingerprints: an orientation field with cores and deltas, ridges grown along it by
// repeated oriented Gabor filtering (which leaves natural ridge endings and bifurcations).
#pragma once

#include <cstdint>
#include <vector>

namespace stylegen {

struct Singularity {
  double x, y;  // in pixels of the fingerprint's own box
};

struct FingerprintParams {
  int width = 160;
  int height = 200;
  double period = 7.0;            // ridge-to-ridge distance in pixels
  double ridge_threshold = 0.15;  // above 0 makes ridges thinner than the valleys
  double base_angle = 0.0;        // ridge direction far from the singularities (radians, 0 = horizontal)
  std::vector<Singularity> cores;
  std::vector<Singularity> deltas;
  std::uint64_t seed = 1;
  int iterations = 18;
  // The fingertip outline: an egg shape inside the box, fading out over `edge_fade` of its radius.
  double shape_cx = 0.5, shape_cy = 0.52;      // centre, as fractions of the box
  double shape_rx = 0.47, shape_ry_top = 0.47, shape_ry_bottom = 0.5;
  double edge_fade = 0.16;
};

struct Fingerprint {
  int width = 0;
  int height = 0;
  // Per pixel: how much of the pixel is ridge ink (0..1, antialiased), already faded by the outline.
  std::vector<float> ink;
  // Per pixel: the outline's weight (1 well inside, 0 outside), for effects that follow the finger.
  std::vector<float> shape;
  float ink_at(int x, int y) const { return ink[static_cast<std::size_t>(y) * width + x]; }
  float shape_at(int x, int y) const { return shape[static_cast<std::size_t>(y) * width + x]; }
};

// Deterministic: the same parameters give the same print (no clock, no global random state).
Fingerprint make_fingerprint(const FingerprintParams& params);

}  // namespace stylegen
