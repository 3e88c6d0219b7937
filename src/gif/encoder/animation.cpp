#include "gif/encoder/animation.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "files/atomic_file.h"
#include "gif/encoder/bmp.h"
#include "gif/encoder/quantise.h"
#include "gif/encoder/stages.h"

namespace veldrin::gif {
namespace {

// Below this many pixels in all, Save codes on the calling thread alone.
[[maybe_unused]] constexpr std::uint64_t kPoolPixels = 65536;

// Codes the candidates of planned frames on a few threads. The calling thread hands frames in
// (Submit) and takes them back in its own order (Finish), coding queued candidates itself
// while it waits, so that with no extra thread everything runs there, in order.
class CandidatePool {
 public:
  CandidatePool(int threads, const Palette& palette) : palette_(palette) {
    for (int t = 1; t < threads; ++t) {
      try {
        workers_.emplace_back([this] { Serve(); });
      } catch (const std::system_error&) {
        break;  // fewer threads, same bytes
      }
    }
  }
  ~CandidatePool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  CandidatePool(const CandidatePool&) = delete;
  CandidatePool& operator=(const CandidatePool&) = delete;

  struct Entry {
    FramePlan plan;
    std::atomic<std::size_t> bound{SIZE_MAX};  // the smallest candidate coded so far
    int pending = 0;  // candidates not yet coded
    std::exception_ptr failure;
  };

  void Submit(Entry* entry) {
    {
      std::lock_guard lock(mutex_);
      entry->failure = nullptr;
      entry->bound.store(SIZE_MAX, std::memory_order_relaxed);
      for (Way way : FramePlan::kOrder)
        if (entry->plan.candidate(way).wanted) {
          queue_.push_back({entry, way});
          ++entry->pending;
        }
    }
    work_.notify_all();
  }

  // Returns once every candidate of `entry` is coded; a failure in coding one comes out here.
  void Finish(Entry* entry) {
    std::unique_lock lock(mutex_);
    while (entry->pending > 0) {
      if (!queue_.empty()) {
        Run(lock, local_);
      } else {
        done_.wait(lock);
      }
    }
    if (entry->failure) std::rethrow_exception(std::exchange(entry->failure, nullptr));
  }

 private:
  struct Task {
    Entry* entry;
    Way way;
  };

  // Takes the first queued task and runs it unlocked.
  void Run(std::unique_lock<std::mutex>& lock, CandidateWorkspace& work) {
    const Task task = queue_.front();
    queue_.pop_front();
    lock.unlock();
    std::exception_ptr failure;
    try {
      EncodeCandidate(&task.entry->plan, task.way, palette_, work, &task.entry->bound);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !task.entry->failure) task.entry->failure = failure;
    if (--task.entry->pending == 0) done_.notify_all();
  }

  void Serve() {
    try {
      CandidateWorkspace work;
      std::unique_lock lock(mutex_);
      for (;;) {
        work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        Run(lock, work);
      }
    } catch (...) {
      // Out of memory before the first task: the thread ends and the caller codes what it
      // would have (Finish runs queued tasks itself). Run keeps a task's own failure.
    }
  }

  const Palette& palette_;
  CandidateWorkspace local_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<Task> queue_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

// Frames handed over and not yet taken, in order, and one thread that takes them. At most
// kMaxQueued wait at a time (the caller then waits for room), and their buffers are used again.
class Animation::Intake {
 public:
  explicit Intake(Animation* owner) : owner_(owner), thread_([this] { Serve(); }) {}
  ~Intake() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    thread_.join();
  }
  Intake(const Intake&) = delete;
  Intake& operator=(const Intake&) = delete;

  // Queues a copy of the frame. False when it could not be queued (no memory for the copy) or
  // when a frame handed earlier could not be taken: the animation has lost a frame and every
  // later frame is refused too, so that no frame count is ever reported that the file lacks.
  bool Hand(std::span<const std::uint8_t> bmp, std::uint16_t delay) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < kMaxQueued || failed_; });
    if (failed_) return false;
    std::vector<std::uint8_t> bytes;
    if (!spare_.empty()) {
      bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    try {
      bytes.assign(bmp.begin(), bmp.end());
      lock.lock();
      queue_.push_back({std::move(bytes), delay});
    } catch (const std::bad_alloc&) {
      // Nothing was queued; the frame is refused and the animation is as it was.
      return false;
    }
    lock.unlock();
    work_.notify_one();
    return true;
  }

  // Returns once every frame handed over is taken; false when one of them could not be.
  bool Settle() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.empty() && !taking_; });
    return !failed_;
  }

 private:
  static constexpr std::size_t kMaxQueued = 2;
  struct Item {
    std::vector<std::uint8_t> bytes;
    std::uint16_t delay = 0;
  };

  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      taking_ = true;
      lock.unlock();
      bool taken = true;
      try {
        owner_->TakeFrame(item.bytes, item.delay, &item.bytes);
      } catch (...) {
        // Out of memory part way: the frame is lost, and with it the animation (Settle says so,
        // and Save and every later AddFrame fail).
        taken = false;
      }
      lock.lock();
      taking_ = false;
      if (!taken) {
        failed_ = true;
        // Frames still queued would be merged onto a screen that lacks this one.
        queue_.clear();
      }
      try {
        if (spare_.size() < kMaxQueued) spare_.push_back(std::move(item.bytes));
      } catch (const std::bad_alloc&) {
        // The buffer is not kept for reuse; nothing else depends on it.
      }
      room_.notify_all();
    }
  }

  Animation* const owner_;
  std::mutex mutex_;
  std::condition_variable work_, room_;
  std::deque<Item> queue_;
  std::vector<std::vector<std::uint8_t>> spare_;
  bool taking_ = false, stop_ = false, failed_ = false;
  std::thread thread_;  // last: it starts once everything above is ready
};

Animation::Animation() = default;
Animation::~Animation() = default;

bool Animation::Settle() const {
  return !intake_ || intake_->Settle();
}

std::size_t Animation::frame_count() const {
  Settle();
  return frames_.size();
}

void Animation::Begin(int width, int height) {
  intake_.reset();  // frames still queued belong to the animation being dropped
  width_ = width;
  height_ = height;
  screen_w_ = screen_h_ = 0;
  std::vector<std::uint32_t>().swap(screen_);
  std::vector<Frame>().swap(frames_);
  std::vector<std::uint8_t>().swap(shown_bytes_);
  histogram_.Clear();
  counter_.Reset();
  broken_ = false;
}

bool Animation::SizeValid() const {
  return width_ >= 1 && height_ >= 1 && width_ <= kMaxSide && height_ <= kMaxSide;
}

bool Animation::GrowScreen(int w, int h) {
  if (w == screen_w_ && h == screen_h_) return false;
  std::vector<std::uint32_t> grown(std::size_t(w) * std::size_t(h), kButtonFace);
  for (int y = 0; y < screen_h_; ++y)
    std::memcpy(grown.data() + std::size_t(y) * std::size_t(w),
                screen_.data() + std::size_t(y) * std::size_t(screen_w_),
                std::size_t(screen_w_) * sizeof(std::uint32_t));
  screen_.swap(grown);
  screen_w_ = w;
  screen_h_ = h;
  return true;
}

void Animation::CountScreen(std::uint64_t weight, const Rect& changed) {
  counter_.Count(screen_.data(), screen_w_, screen_h_, changed, weight, histogram_);
  const std::uint64_t outside =
      std::uint64_t(width_) * std::uint64_t(height_) - std::uint64_t(screen_.size());
  if (outside > 0) histogram_.AddColour(kButtonFace, outside * weight);
}

bool Animation::AddFrame(std::span<const std::uint8_t> bmp, std::uint16_t delay) {
  if (!SizeValid() || broken_) return false;
  if (!bmp.empty()) {
    BmpView view;
    if (ParseBmp(bmp, &view) != BmpStatus::Ok) return false;
  }
  if (!intake_ && !VELDRIN_NO_THREADS) {
    try {
      intake_ = std::make_unique<Intake>(this);
    } catch (const std::system_error&) {
      // No thread to be had: every frame is taken here, at once.
    } catch (const std::bad_alloc&) {
      // Likewise without the memory for one.
    }
  }
  if (intake_) return intake_->Hand(bmp, delay);
  try {
    TakeFrame(bmp, delay);
  } catch (...) {
    // Out of memory part way through merging: the screen and the statistics may hold part of
    // the frame, so the animation can no longer be written as received.
    broken_ = true;
    return false;
  }
  return true;
}

void Animation::TakeFrame(std::span<const std::uint8_t> bmp, std::uint16_t delay,
                          std::vector<std::uint8_t>* owner) {
  // A frame's colours count by how long they stay on screen.
  const std::uint64_t weight = std::max<std::uint64_t>(delay, 1);
  Frame frame;
  frame.delay = delay;
  if (!bmp.empty()) {
    BmpView view;
    if (ParseBmp(bmp, &view) != BmpStatus::Ok) return;
    // The frame's top-left part of the declared size is used; where the frame is smaller the
    // previous picture stays.
    // A grown screen has pixels the picture shown never covered.
    if (GrowScreen(std::max(screen_w_, std::min(width_, view.width)),
                   std::max(screen_h_, std::min(height_, view.height))))
      shown_bytes_.clear();
    frame.empty = false;
    frame.rect = BlitBmp(view, screen_.data(), screen_w_, screen_h_, shown_bytes_.empty() ? nullptr : &shown_);
    if (owner != nullptr) {
      // The frame's bytes become the picture shown; the view still points into them.
      shown_bytes_.swap(*owner);
      shown_ = view;
    } else {
      shown_bytes_.clear();
    }
    frame.rgb.resize(std::size_t(frame.rect.w) * std::size_t(frame.rect.h) * 3);
    std::uint8_t* d = frame.rgb.data();
    for (int y = 0; y < frame.rect.h; ++y) {
      const std::uint32_t* s =
          screen_.data() + std::size_t(frame.rect.y + y) * std::size_t(screen_w_) + std::size_t(frame.rect.x);
      for (int x = 0; x < frame.rect.w; ++x, d += 3) {
        d[0] = std::uint8_t(s[x] >> 16);
        d[1] = std::uint8_t(s[x] >> 8);
        d[2] = std::uint8_t(s[x]);
      }
    }
  }
  const Rect changed = frame.rect;
  frames_.push_back(std::move(frame));
  CountScreen(weight, changed);
}

bool Animation::Save(const std::string& path) {
  // The intake's thread ends here: none is left running between animations. A frame it could
  // not take fails the save: the file would lack a frame the program counted.
  if (!Settle()) broken_ = true;
  intake_.reset();
  // A failure leaves its error number in errno for the caller (the component's interface has
  // only a boolean): the writer's, or ENOMEM for a frame that could not be taken.
  if (!SizeValid()) return false;
  if (broken_) {
    errno = ENOMEM;
    return false;
  }
  files::AtomicFile out;
  if (!out.Open(path, nullptr)) return false;  // errno: the call that failed
  if (!WriteGif(out)) {
    const int error = out.error();
    out.Abandon();
    if (error != 0) errno = error;
    return false;
  }
  if (out.Commit(nullptr)) return true;
  if (out.error() != 0) errno = out.error();
  return false;
}

bool Animation::WriteGif(files::AtomicFile& out) {
  // An animation without frames is one frame of the empty canvas.
  const Frame no_picture;
  const std::size_t frame_count = std::max<std::size_t>(frames_.size(), 1);
  const Palette palette = ChoosePalette(histogram_.Colours(), histogram_.exact(), frame_count);
  Remapper remap(palette.colours);
  const std::uint8_t background = remap.Map(kButtonFace);

  std::vector<std::uint8_t> buf;
  buf.reserve(1 << 16);
  auto flush = [&] {
    if (out.Write(buf.data(), buf.size())) {
      buf.clear();
      return true;
    }
    return false;
  };
  WriteHeader(width_, height_, palette, background, &buf);
  // Frames are planned in order, their candidates coded on the pool, and they are written in
  // order as they complete; at most `window` of them are in hand at a time.
  // A small animation is coded sooner than threads start.
  std::uint64_t pixels = std::uint64_t(width_) * std::uint64_t(height_);
  for (const Frame& f : frames_) pixels += std::uint64_t(f.rgb.size() / 3);
#if VELDRIN_NO_THREADS
  const int threads = 1;  // the same bytes: the order of the frames does not depend on it
  (void)pixels;
#else
  const int threads = threads_ > 0           ? threads_
                      : pixels < kPoolPixels ? 1
                                             : int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
#endif
  const std::size_t window = std::size_t(threads) * 2;
  std::vector<std::unique_ptr<CandidatePool::Entry>> entries;  // outlives the pool's threads
  for (std::size_t i = 0; i < std::min(window, frame_count); ++i)
    entries.push_back(std::make_unique<CandidatePool::Entry>());
  CandidatePool pool(threads, palette);
  // The screen as the frames so far leave it; outside the received pictures the canvas colour.
  IndexScreen shown(screen_w_, screen_h_, background);
  std::vector<std::uint8_t> fresh;
  std::size_t written = 0;
  auto write_next = [&] {
    CandidatePool::Entry* entry = entries[written % entries.size()].get();
    pool.Finish(entry);
    WriteFrame(entry->plan, palette, &buf);
    ++written;
    return buf.size() < (1 << 16) || flush();
  };
  for (std::size_t k = 0; k < frame_count; ++k) {
    if (k - written == entries.size() && !write_next()) return false;
    CandidatePool::Entry* entry = entries[k % entries.size()].get();
    const Frame& f = frames_.empty() ? no_picture : frames_[k];
    const Rect rect = f.empty ? Rect{} : f.rect;
    fresh.resize(std::size_t(std::max(rect.w, 0)) * std::size_t(std::max(rect.h, 0)));
    const std::uint8_t* s = f.rgb.data();
    for (std::uint8_t& index : fresh) {
      index = remap.Map(Rgb(s[0], s[1], s[2]));
      s += 3;
    }
    if (k == 0) {
      for (int y = 0; y < rect.h; ++y)
        std::memcpy(shown.row(rect.y + y) + rect.x, fresh.data() + std::size_t(y) * std::size_t(rect.w),
                    std::size_t(rect.w));
      PlanFirstFrame(shown, width_, height_, f.delay, background, &entry->plan);
    } else {
      PlanChangedFrame(shown, rect, fresh, f.delay, palette, background, &entry->plan);
    }
    pool.Submit(entry);
  }
  while (written < frame_count)
    if (!write_next()) return false;
  WriteTrailer(&buf);
  return flush();
}

}  // namespace veldrin::gif
