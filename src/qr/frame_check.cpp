#include "qr/frame_check.h"

#include <algorithm>
#include <cstring>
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

bool GifCheck::AllOk() const {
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

  // True when the same rectangle of `frame` holds exactly these pixels.
  bool Shows(const Crop& place, const gifread::Frame& frame) const {
    if (left != place.left || top != place.top || width != place.width || height != place.height) return false;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * sizeof(std::uint32_t);
    for (int y = 0; y < height; ++y) {
      const std::uint32_t* src = frame.pixels + static_cast<std::size_t>(top + y) * frame.width + left;
      if (std::memcmp(src, pixels.data() + static_cast<std::size_t>(y) * width, row_bytes) != 0) return false;
    }
    return true;
  }
};

Readings ReadCrop(const Crop& crop, bool all_readers, const std::optional<std::string>& expected) {
  Readings r = all_readers ? ReadEach(crop.pixels.data(), crop.width, crop.height)
                           : ReadUntil(crop.pixels.data(), crop.width, crop.height, 0, expected);
  for (Reading& one : r.by) {
    if (!one.found) continue;
    for (Point& p : one.corners) {
      p.x += crop.left;
      p.y += crop.top;
    }
  }
  return r;
}

// Crops read recently, with their readings (or the readings still being made). The reader is a
// function of the pixels alone, so a frame whose crop equals one of these, pixel for pixel, has
// that reading: an animation that leaves the code's rectangle alone is read once, not once per
// frame. Bounded by the pixels it keeps and by the crops a frame is compared with.
class RecentCrops {
 public:
  const std::shared_future<Readings>* Find(const Crop& place, const gifread::Frame& frame) {
    // The latest first: an animation that leaves the rectangle alone matches it at once.
    for (auto it = entries_.end(); it != entries_.begin();) {
      --it;
      if (it->crop->Shows(place, frame)) {
        // The latest hit goes last, so the crop an animation keeps returning to stays.
        std::rotate(it, it + 1, entries_.end());
        return &entries_.back().reading;
      }
    }
    return nullptr;
  }
  void Add(std::shared_ptr<const Crop> crop, std::shared_future<Readings> reading) {
    kept_ += crop->pixels.size();
    entries_.push_back(Entry{std::move(crop), std::move(reading)});
    while ((kept_ > kMaxPixels && entries_.size() > 1) || entries_.size() > kMaxEntries) {
      kept_ -= entries_.front().crop->pixels.size();
      entries_.erase(entries_.begin());
    }
  }

 private:
  static constexpr std::size_t kMaxPixels = 4u << 20;  // 16 MiB of pixels
  static constexpr std::size_t kMaxEntries = 8;
  struct Entry {
    std::shared_ptr<const Crop> crop;
    std::shared_future<Readings> reading;
  };
  std::vector<Entry> entries_;
  std::size_t kept_ = 0;
};

}  // namespace

GifCheck CheckGif(const std::string& path, const std::optional<Region>& region,
                  const std::optional<std::string>& expected_text, bool all_readers) {
  GifCheck check;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  // Frames not yet finished, in order; `reads` of them started a reading of their own.
  struct Pending {
    std::shared_future<Readings> reading;
    bool reads = false;
  };
  std::deque<Pending> pending;
  unsigned reading_now = 0;
  RecentCrops recent;

  auto finish_oldest = [&]() {
    FrameCheck& f = check.frames[check.frames.size() - pending.size()];
    f.readings = pending.front().reading.get();
    if (pending.front().reads) --reading_now;
    pending.pop_front();
    f.ok = f.readings.Reads(expected_text);
    if (const Reading* best = f.readings.Best(expected_text)) f.reading = *best;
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
    if (const std::shared_future<Readings>* same = recent.Find(crop, frame)) {
      {
      FrameCheck fresh;
      fresh.index = frame.index;
      check.frames.push_back(std::move(fresh));
    }
      pending.push_back(Pending{*same, false});
      return true;
    }
    crop.pixels.resize(static_cast<std::size_t>(crop.width) * crop.height);
    for (int y = 0; y < crop.height; ++y) {
      const std::uint32_t* src = frame.pixels + static_cast<std::size_t>(crop.top + y) * frame.width + crop.left;
      std::copy(src, src + crop.width, crop.pixels.begin() + static_cast<std::ptrdiff_t>(y) * crop.width);
    }
    while (reading_now >= threads) finish_oldest();
    {
      FrameCheck fresh;
      fresh.index = frame.index;
      check.frames.push_back(std::move(fresh));
    }
    auto shared = std::make_shared<const Crop>(std::move(crop));
    auto job = [c = shared, all_readers, &expected_text]() { return ReadCrop(*c, all_readers, expected_text); };
    std::shared_future<Readings> reading;
    try {
      reading = std::async(std::launch::async, job).share();
    } catch (const std::system_error&) {
      // No thread to be had: the frame is read here when its turn comes.
      reading = std::async(std::launch::deferred, job).share();
    }
    pending.push_back(Pending{reading, true});
    ++reading_now;
    recent.Add(std::move(shared), std::move(reading));
    return true;
  });
  while (!pending.empty()) finish_oldest();
  return check;
}

}  // namespace veldrin::qr
