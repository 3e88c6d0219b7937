// A whole generation per style, as the generate button runs it: listing the frames, composing
// each one on the canvas, encoding through the GIF component and saving. Run it from the build
// directory (it uses the ImgRes/ and gif89a.fne beside it):
//   bench_generate [--qr FILE] [google benchmark flags]
// Reports the time per frame (wall clock and processor time) and how much of the wall time the
// GIF component took (PrepareA, PrepareB, Begin, every AddFrame and Save; AddFrame hands the
// frame's merging to the component's own thread, which runs alongside), and the time per frame as
// a multiple of the aim of 3 ms (x_of_3ms). Each style runs twice:
// check:0 without reading the saved GIF back, check:1 with it (check_ms_per_frame is the
// read-back's share).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "composer/handlers.h"
#include "composer/headless_controls.h"
#include "composer/session.h"
#include "composer/style_catalogue.h"
#include "files/executable_directory.h"
#include "gif/host/gif_component.h"

namespace {

using namespace veldrin;

std::string g_qr = std::string(VELDRIN_DEFAULT_SOURCE_DIR) + "/samples/qr.png";
Session* g_session = nullptr;

void BM_Generate(benchmark::State& bench) {
  const int style = static_cast<int>(bench.range(0));
  // Each run starts from the state a fresh start has.
  SharedState state(g_session->state().program_dir);
  state.check_saved_gif = bench.range(1) != 0;
  HeadlessControls controls;
  controls.SelectEntry(style);
  handle_style_chosen(state, controls);
  controls.AnswerDialog(Controls::Dialog::Open, g_qr);
  handle_import_qr(state, controls);

  const std::string out = (std::filesystem::temp_directory_path() /
                           ("veldrin-bench-" + std::to_string(style) + ".gif")).string();
  double total = 0, component = 0, cpu = 0, check = 0;
  long frames = 0;
  std::uintmax_t bytes = 0;
  for (auto _ : bench) {
    controls.AnswerDialog(Controls::Dialog::Save, out);
    GenerationReport report;
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    handle_generate(state, controls, g_session->gif_sink(), &report);
    cpu += static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report.saved) {
      bench.SkipWithError("the GIF was not saved");
      break;
    }
    component += report.component_seconds;
    check += report.check.seconds;
    frames += report.frames;
    bytes = std::filesystem::file_size(out);
  }
  if (frames > 0) {
    bench.counters["frames"] = static_cast<double>(frames) / static_cast<double>(bench.iterations());
    bench.counters["ms_per_frame"] = 1000.0 * total / static_cast<double>(frames);
    // Against the aim of 3 ms a frame (below 1: met).
    bench.counters["x_of_3ms"] = 1000.0 * total / static_cast<double>(frames) / 3.0;
    // Processor time of the process: steadier than wall time on a busy machine.
    bench.counters["cpu_ms_per_frame"] = 1000.0 * cpu / static_cast<double>(frames);
    bench.counters["component_ms_per_frame"] = 1000.0 * component / static_cast<double>(frames);
    bench.counters["component_share_pct"] = 100.0 * component / total;
    bench.counters["check_ms_per_frame"] = 1000.0 * check / static_cast<double>(frames);
    bench.counters["gif_kib"] = static_cast<double>(bytes) / 1024.0;
  }
  std::filesystem::remove(out);
}
BENCHMARK(BM_Generate)
    ->ArgsProduct({{1, 2, 3}, {0, 1}})
    ->ArgNames({"style", "check"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--qr") == 0) {
      g_qr = argv[i + 1];
      std::memmove(&argv[i], &argv[i + 2], sizeof(char*) * static_cast<std::size_t>(argc - i - 1));
      argc -= 2;
      break;
    }
  }
  const std::unique_ptr<Session> session = Session::Start(files::ExecutableDirectory(), [] {
    std::fprintf(stderr, "bench_generate: %s (run it from the build directory)\n", kComponentMissingText);
  });
  if (!session) return 1;
  g_session = session.get();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
