#include "fingerprint.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace stylegen {
namespace {

// splitmix64: a small generator defined by its few lines, so the same seed gives the same print everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [-1, 1), from the top 24 bits so that the value is exact in a float.
  float symmetric() { return static_cast<float>(static_cast<double>(next() >> 40) / 8388608.0 - 1.0); }

 private:
  std::uint64_t state_;
};

constexpr int kAngleBins = 64;

// Ridge direction at (x, y) from the zero-pole model: each delta turns the field by half its angle
// around it, each core by minus half.
double orientation(const FingerprintParams& params, double x, double y) {
  double sum = 0.0;
  for (const Singularity& d : params.deltas) sum -= std::atan2(y - d.y, x - d.x);
  for (const Singularity& c : params.cores) sum += std::atan2(y - c.y, x - c.x);
  return params.base_angle + 0.5 * sum;
}

int angle_bin(double theta) {
  const double pi = std::numbers::pi;
  double t = std::fmod(theta, pi);
  if (t < 0) t += pi;
  int bin = static_cast<int>(std::lround(t / pi * kAngleBins));
  return bin % kAngleBins;
}

struct Kernel {
  int radius = 0;
  std::vector<float> taps;  // (2r+1)^2, row-major
};

// A Gabor kernel whose waves run across ridges of direction `theta`: zero mean, and scaled so that an
// ideal ridge wave of the print's period comes out with amplitude 1.
Kernel gabor(double theta, double period) {
  Kernel k;
  const double sigma = 0.5 * period;
  k.radius = static_cast<int>(std::ceil(2.2 * sigma));
  const int side = 2 * k.radius + 1;
  std::vector<double> g(static_cast<std::size_t>(side) * side);
  std::vector<double> envelope(g.size());
  const double nx = -std::sin(theta), ny = std::cos(theta);
  const double w = 2.0 * std::numbers::pi / period;
  double env_sum = 0.0, wave_sum = 0.0;
  for (int v = -k.radius; v <= k.radius; ++v) {
    for (int u = -k.radius; u <= k.radius; ++u) {
      const std::size_t i = static_cast<std::size_t>(v + k.radius) * side + (u + k.radius);
      envelope[i] = std::exp(-(u * u + v * v) / (2.0 * sigma * sigma));
      g[i] = envelope[i] * std::cos(w * (u * nx + v * ny));
      env_sum += envelope[i];
      wave_sum += g[i];
    }
  }
  const double mean_ratio = wave_sum / env_sum;
  double response = 0.0;
  for (int v = -k.radius; v <= k.radius; ++v) {
    for (int u = -k.radius; u <= k.radius; ++u) {
      const std::size_t i = static_cast<std::size_t>(v + k.radius) * side + (u + k.radius);
      g[i] -= mean_ratio * envelope[i];
      response += g[i] * std::cos(w * (u * nx + v * ny));
    }
  }
  k.taps.resize(g.size());
  for (std::size_t i = 0; i < g.size(); ++i) k.taps[i] = static_cast<float>(g[i] / response);
  return k;
}

double smoothstep(double e0, double e1, double x) {
  double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

}  // namespace

Fingerprint make_fingerprint(const FingerprintParams& params) {
  const int w = params.width, h = params.height;
  const std::size_t n = static_cast<std::size_t>(w) * h;

  std::vector<Kernel> kernels;
  kernels.reserve(kAngleBins);
  for (int b = 0; b < kAngleBins; ++b) kernels.push_back(gabor(std::numbers::pi * b / kAngleBins, params.period));

  std::vector<int> bins(n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bins[static_cast<std::size_t>(y) * w + x] = angle_bin(orientation(params, x + 0.5, y + 0.5));

  // The outline of the fingertip.
  std::vector<float> shape(n);
  const double cx = params.shape_cx * w, cy = params.shape_cy * h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double ry = (y + 0.5 < cy ? params.shape_ry_top : params.shape_ry_bottom) * h;
      const double dx = (x + 0.5 - cx) / (params.shape_rx * w), dy = (y + 0.5 - cy) / ry;
      const double d = std::sqrt(dx * dx + dy * dy);
      shape[static_cast<std::size_t>(y) * w + x] = static_cast<float>(smoothstep(1.0, 1.0 - params.edge_fade, d));
    }
  }

  // Grow the ridges from noise: filter along the field, amplify, clip; repeat until it settles.
  Random random(params.seed);
  std::vector<float> field(n), next(n);
  for (float& v : field) v = 0.5f * random.symmetric();
  for (int it = 0; it < params.iterations; ++it) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Kernel& k = kernels[bins[static_cast<std::size_t>(y) * w + x]];
        const int r = k.radius, side = 2 * r + 1;
        float acc = 0.0f;
        for (int v = -r; v <= r; ++v) {
          const int yy = y + v;
          if (yy < 0 || yy >= h) continue;
          const float* row = &field[static_cast<std::size_t>(yy) * w];
          const float* taps = &k.taps[static_cast<std::size_t>(v + r) * side + r];
          const int u0 = std::max(-r, -x), u1 = std::min(r, w - 1 - x);
          for (int u = u0; u <= u1; ++u) acc += taps[u] * row[x + u];
        }
        next[static_cast<std::size_t>(y) * w + x] = std::clamp(1.6f * acc, -1.0f, 1.0f);
      }
    }
    field.swap(next);
  }

  // Ink coverage: the field sampled bilinearly on a 4 x 4 grid inside each pixel and thresholded.
  auto sample = [&](double fx, double fy) {
    fx = std::clamp(fx, 0.0, w - 1.0);
    fy = std::clamp(fy, 0.0, h - 1.0);
    const int x0 = std::min(static_cast<int>(fx), w - 2), y0 = std::min(static_cast<int>(fy), h - 2);
    const double tx = fx - x0, ty = fy - y0;
    auto at = [&](int x, int y) { return static_cast<double>(field[static_cast<std::size_t>(y) * w + x]); };
    return (at(x0, y0) * (1 - tx) + at(x0 + 1, y0) * tx) * (1 - ty) + (at(x0, y0 + 1) * (1 - tx) + at(x0 + 1, y0 + 1) * tx) * ty;
  };
  Fingerprint fp;
  fp.width = w;
  fp.height = h;
  fp.ink.assign(n, 0.0f);
  fp.shape = shape;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      if (shape[i] <= 0.0f) continue;
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
          if (sample(x + (sx + 0.5) / 4.0 - 0.5, y + (sy + 0.5) / 4.0 - 0.5) > params.ridge_threshold) ++hits;
      fp.ink[i] = static_cast<float>(hits / 16.0) * shape[i];
    }
  }
  return fp;
}

}  // namespace stylegen
