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

bool GifCheck::AllOk() const { return file.status == gifread::Status::Ok && checked > 0 && ok == checked; }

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
    // A crop larger than the whole store is not kept: holding it would double what the next
    // frame's copy costs.
    if (crop->pixels.size() > kMaxPixels) return;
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

namespace {

constexpr std::uint64_t kPixelsReadAtOnce = 4ull << 20;

// True when the rectangle of `crop` and the changed part of `frame` overlap.
bool Touches(const Crop& crop, const gifread::Frame& frame) {
  return crop.left < frame.changed_left + frame.changed_width && frame.changed_left < crop.left + crop.width &&
         crop.top < frame.changed_top + frame.changed_height && frame.changed_top < crop.top + crop.height;
}

GifCheck Check(const std::function<gifread::Result(const std::function<bool(const gifread::Frame&)>&)>& read,
               const std::optional<Region>& region, const std::optional<std::string>& expected_text,
               const FrameChecked& on_checked, bool all_readers, const CheckBudget& budget) {
  GifCheck check;
#if VELDRIN_NO_THREADS
  const unsigned threads = 1;
#else
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
#endif
  // Frames not yet finished, in order; `reads` of them started a reading of their own.
  struct Pending {
    int index;
    std::shared_future<Readings> reading;
    bool reads = false;
    std::uint64_t pixels = 0;  // of the crop being read
  };
  std::deque<Pending> pending;
  unsigned reading_now = 0;
  std::uint64_t pixels_reading = 0;
  RecentCrops recent;
  // The reading of the last frame, for a frame that changes nothing in the rectangle.
  std::shared_future<Readings> last;
  std::uint64_t read_pixels = 0, compared_pixels = 0;
  std::string over_budget;

  auto finish_oldest = [&]() {
    FrameCheck f;
    f.index = pending.front().index;
    f.readings = pending.front().reading.get();
    if (pending.front().reads) {
      --reading_now;
      pixels_reading -= pending.front().pixels;
    }
    pending.pop_front();
    f.ok = f.readings.Reads(expected_text);
    if (const Reading* best = f.readings.Best(expected_text)) f.reading = *best;
    ++check.checked;
    if (f.ok)
      ++check.ok;
    else
      check.failed.push_back(f.index + 1);
    if (on_checked)
      on_checked(f);
    else
      check.frames.push_back(std::move(f));
  };

  check.file = read([&](const gifread::Frame& frame) {
    check.width = frame.width;
    check.height = frame.height;
    Crop crop;
    Region r = region.value_or(Region{0, 0, frame.width, frame.height});
    crop.left = std::max(0, r.left);
    crop.top = std::max(0, r.top);
    crop.width = std::min(frame.width, r.left + r.width) - crop.left;
    crop.height = std::min(frame.height, r.top + r.height) - crop.top;
    if (crop.width <= 0 || crop.height <= 0) crop = Crop{};
    // Nothing changed in the rectangle: the last frame's reading holds, at no cost.
    if (last.valid() && !Touches(crop, frame)) {
      pending.push_back(Pending{frame.index, last, false});
      if (pending.size() > 64) finish_oldest();
      return true;
    }
    const std::uint64_t crop_pixels = static_cast<std::uint64_t>(crop.width) * static_cast<std::uint64_t>(crop.height);
    compared_pixels += crop_pixels;
    if (compared_pixels > budget.compared_pixels) {
      over_budget = "frame " + std::to_string(frame.index + 1) + " would take the pixels compared over " +
                    std::to_string(budget.compared_pixels);
      check.unchecked_from = frame.index + 1;
      check.unchecked_by = GifCheck::Budget::Compared;
      return false;
    }
    if (const std::shared_future<Readings>* same = recent.Find(crop, frame)) {
      last = *same;
      pending.push_back(Pending{frame.index, *same, false});
      if (pending.size() > 64) finish_oldest();
      return true;
    }
    read_pixels += crop_pixels;
    const std::uint64_t read_budget =
        static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height) <= kVeldrinScreenPixels
            ? budget.read_pixels
            : budget.read_pixels_large_screen;
    if (read_pixels > read_budget) {
      over_budget = "frame " + std::to_string(frame.index + 1) + " would take the pixels searched for a code over " +
                    std::to_string(read_budget);
      check.unchecked_from = frame.index + 1;
      check.unchecked_by = GifCheck::Budget::Read;
      return false;
    }
    crop.pixels.resize(static_cast<std::size_t>(crop_pixels));
    for (int y = 0; y < crop.height; ++y) {
      const std::uint32_t* src = frame.pixels + static_cast<std::size_t>(crop.top + y) * frame.width + crop.left;
      std::copy(src, src + crop.width, crop.pixels.begin() + static_cast<std::ptrdiff_t>(y) * crop.width);
    }
    // A few frames are read at once, but never more pixels than one large frame: each reader
    // makes copies of its own.
    while (reading_now >= threads || (reading_now > 0 && pixels_reading + crop_pixels > kPixelsReadAtOnce))
      finish_oldest();
    auto shared = std::make_shared<const Crop>(std::move(crop));
    auto job = [c = shared, all_readers, &expected_text]() { return ReadCrop(*c, all_readers, expected_text); };
    std::shared_future<Readings> reading;
    try {
#if VELDRIN_NO_THREADS
      reading = std::async(std::launch::deferred, job).share();
#else
      reading = std::async(std::launch::async, job).share();
#endif
    } catch (const std::system_error&) {
      // No thread to be had: the frame is read here when its turn comes.
      reading = std::async(std::launch::deferred, job).share();
    }
    pending.push_back(Pending{frame.index, reading, true, crop_pixels});
    ++reading_now;
    pixels_reading += crop_pixels;
    last = reading;
    recent.Add(std::move(shared), std::move(reading));
    return true;
  });
  while (!pending.empty()) finish_oldest();
  if (!over_budget.empty()) {
    check.file.status = gifread::Status::OverBudget;
    check.file.error = "searching its frames for a code would take too long: " + over_budget;
  } else if (check.file.status == gifread::Status::OverBudget) {
    // Decoding the next frame would have taken the file's work over its limit.
    check.unchecked_from = check.file.frames + 1;
    check.unchecked_by = GifCheck::Budget::FileWork;
  }
  return check;
}

}  // namespace

GifCheck CheckGif(const std::string& path, const std::optional<Region>& region,
                  const std::optional<std::string>& expected_text, const FrameChecked& on_checked,
                  bool all_readers, const CheckBudget& budget) {
  return Check([&](const auto& on_frame) { return gifread::ReadFrames(path, on_frame); }, region, expected_text,
               on_checked, all_readers, budget);
}

GifCheck CheckGif(int fd, const std::optional<Region>& region, const std::optional<std::string>& expected_text,
                  const FrameChecked& on_checked, bool all_readers, const CheckBudget& budget) {
  return Check([&](const auto& on_frame) { return gifread::ReadFrames(fd, on_frame); }, region, expected_text,
               on_checked, all_readers, budget);
}

}  // namespace veldrin::qr
