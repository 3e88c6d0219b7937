#include "qr/frame_check.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace veldrin::qr {

int GifCheck::ok_frames() const {
  return static_cast<int>(std::count_if(frames.begin(), frames.end(), [](const FrameCheck& f) { return f.ok; }));
}

bool GifCheck::all_ok() const {
  return file.status == gifread::Status::Ok && !frames.empty() && ok_frames() == static_cast<int>(frames.size());
}

std::vector<int> GifCheck::failed_frames() const {
  std::vector<int> failed;
  for (const FrameCheck& f : frames)
    if (!f.ok) failed.push_back(f.index + 1);
  return failed;
}

namespace {

struct Crop {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

Reading ReadCrop(const Crop& crop) {
  Reading r = Read(crop.pixels.data(), crop.width, crop.height);
  if (r.found) {
    for (Point& p : r.corners) {
      p.x += crop.left;
      p.y += crop.top;
    }
  }
  return r;
}

}  // namespace

GifCheck CheckGif(const std::string& path, const std::optional<Region>& region,
                  const std::optional<std::string>& expected_text) {
  GifCheck check;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::deque<std::future<Reading>> pending;

  auto finish_oldest = [&]() {
    FrameCheck& f = check.frames[check.frames.size() - pending.size()];
    f.reading = pending.front().get();
    pending.pop_front();
    f.ok = f.reading.found && (!expected_text || f.reading.text == *expected_text);
  };

  check.file = gifread::ReadFrames(path, [&](const gifread::Frame& frame) {
    check.width = frame.width;
    check.height = frame.height;
    Crop crop;
    Region r = region.value_or(Region{0, 0, frame.width, frame.height});
    crop.left = std::max(0, r.left);
    crop.top = std::max(0, r.top);
    crop.width = std::min(frame.width, r.left + r.width) - crop.left;
    crop.height = std::min(frame.height, r.top + r.height) - crop.top;
    if (crop.width <= 0 || crop.height <= 0) crop = Crop{};
    crop.pixels.resize(static_cast<std::size_t>(crop.width) * crop.height);
    for (int y = 0; y < crop.height; ++y) {
      const std::uint32_t* src = frame.pixels + static_cast<std::size_t>(crop.top + y) * frame.width + crop.left;
      std::copy(src, src + crop.width, crop.pixels.begin() + static_cast<std::ptrdiff_t>(y) * crop.width);
    }
    if (pending.size() >= threads) finish_oldest();
    check.frames.push_back(FrameCheck{frame.index, {}, false});
    auto job = [c = std::make_shared<const Crop>(std::move(crop))]() { return ReadCrop(*c); };
    try {
      pending.push_back(std::async(std::launch::async, job));
    } catch (const std::system_error&) {
      // No thread to be had: the frame is read here when its turn comes.
      pending.push_back(std::async(std::launch::deferred, job));
    }
    return true;
  });
  while (!pending.empty()) finish_oldest();
  return check;
}

}  // namespace veldrin::qr
