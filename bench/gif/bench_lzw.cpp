// The LZW candidates of a real animation, coded alone on one thread: the part of Save that
// grows with the pictures. The frames are the BMPs of a folder (bench/gif/run.sh makes such
// sets; any folder of 24-bit BMPs of one size will do), planned as Save plans them.
//   bench_lzw <folder> [google benchmark flags]
// Reports nanoseconds per pixel coded for each way of coding a later frame alone, for every
// frame's candidates as Save codes them (BM_Frames: the sum of the ways' times is what they
// would cost without giving any up), and for the first frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gif/encoder/bmp.h"
#include "gif/encoder/histogram.h"
#include "gif/encoder/quantise.h"
#include "gif/encoder/stages.h"

namespace {

using namespace veldrin::gif;

struct Planned {
  Palette palette;
  std::vector<FramePlan> plans;
};

Planned g_set;

bool PlanFolder(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".bmp") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  if (files.size() < 2) return false;
  int w = 0, h = 0;
  std::vector<std::uint32_t> screen;
  ColourHistogram histogram;
  struct Frame {
    Rect rect;
    std::vector<std::uint32_t> rgb;
  };
  std::vector<Frame> frames;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    BmpView view;
    if (ParseBmp(bytes, &view) != BmpStatus::Ok) return false;
    if (screen.empty()) {
      w = view.width;
      h = view.height;
      screen.assign(std::size_t(w) * std::size_t(h), 0xFFFFFFFF);
    }
    Frame frame;
    frame.rect = BlitBmp(view, screen.data(), w, h);
    for (int y = 0; y < frame.rect.h; ++y)
      for (int x = 0; x < frame.rect.w; ++x)
        frame.rgb.push_back(screen[std::size_t(frame.rect.y + y) * std::size_t(w) + std::size_t(frame.rect.x + x)]);
    histogram.Add(screen.data(), screen.size(), 1);
    frames.push_back(std::move(frame));
  }
  g_set.palette = ChoosePalette(histogram.Colours(), histogram.exact(), frames.size());
  Remapper remap(g_set.palette.colours);
  IndexScreen shown(w, h, 0);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    std::vector<std::uint8_t> fresh(frames[k].rgb.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) fresh[i] = remap.Map(frames[k].rgb[i]);
    FramePlan plan;
    if (k == 0) {
      for (int y = 0; y < h; ++y) std::copy_n(fresh.data() + std::size_t(y) * std::size_t(w), w, shown.row(y));
      PlanFirstFrame(shown, w, h, 10, 0, &plan);
    } else {
      PlanChangedFrame(shown, frames[k].rect, fresh, 10, g_set.palette, 0, &plan);
    }
    g_set.plans.push_back(std::move(plan));
  }
  return true;
}

void BM_Candidate(benchmark::State& state) {
  const Way way = Way(state.range(0));
  CandidateWorkspace work;
  std::size_t pixels = 0, bytes = 0;
  for (auto _ : state) {
    for (std::size_t k = 1; k < g_set.plans.size(); ++k) {
      FramePlan& plan = g_set.plans[k];
      if (!plan.candidate(way).wanted) continue;
      EncodeCandidate(&plan, way, g_set.palette, work);
      pixels += plan.now.size();
      bytes += plan.candidate(way).codes.size();
    }
  }
  state.counters["ns_per_pixel"] =
      benchmark::Counter(double(pixels) / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes"] = double(bytes) / double(state.iterations());
}
BENCHMARK(BM_Candidate)->DenseRange(int(Way::kAsIs), kWays - 1)->ArgName("way")->Unit(benchmark::kMillisecond);

// Every later frame as Save codes it on one thread: all its candidates, in the order that
// finds the bound early, each given up once it has outgrown the smallest so far.
void BM_Frames(benchmark::State& state) {
  CandidateWorkspace work;
  std::size_t pixels = 0;
  for (auto _ : state) {
    for (std::size_t k = 1; k < g_set.plans.size(); ++k) {
      FramePlan& plan = g_set.plans[k];
      std::atomic<std::size_t> bound{SIZE_MAX};
      for (Way way : FramePlan::kOrder)
        if (plan.candidate(way).wanted) {
          EncodeCandidate(&plan, way, g_set.palette, work, &bound);
          pixels += plan.now.size();
        }
    }
  }
  state.counters["ns_per_pixel"] =
      benchmark::Counter(double(pixels) / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Frames)->Unit(benchmark::kMillisecond);

void BM_FirstFrame(benchmark::State& state) {
  CandidateWorkspace work;
  std::size_t pixels = 0;
  for (auto _ : state) {
    FramePlan& plan = g_set.plans[0];
    for (Way way : {Way::kFirstChainA, Way::kFirstChainB})
      if (plan.candidate(way).wanted) {
        EncodeCandidate(&plan, way, g_set.palette, work);
        pixels += plan.now.size();
      }
  }
  state.counters["ns_per_pixel"] =
      benchmark::Counter(double(pixels) / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2 || !PlanFolder(argv[1])) {
    std::fprintf(stderr, "usage: bench_lzw <folder of at least two 24-bit BMPs> [benchmark flags]\n");
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
