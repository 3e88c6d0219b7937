// Where generation sends its animation: the five GIF operations with typed values. Generation
// knows nothing of the component's records or byte layouts; the loaded component is one sink
// (ComponentSink), a component linked into the program would be another, and tests record the
// calls in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veldrin {

class GifComponent;
class GifRecords;

class GifSink {
 public:
  virtual ~GifSink() = default;

  // The two preparations every generation starts with, in this order.
  virtual void PrepareA() = 0;
  virtual void PrepareB() = 0;
  // Starts a new animation of the declared size (values as computed; the sink stores them as
  // its format requires).
  virtual void Begin(std::int32_t width, std::int32_t height) = 0;
  // Bytes the caller leaves free at the front of a frame's byte set for AddFrame to fill.
  virtual std::size_t frame_headroom() const = 0;
  // Adds one frame: `set` holds frame_headroom() free bytes, then the frame's bitmap file (or
  // nothing). `delay` is the frame's delay in hundredths of a second. False only when the frame
  // was refused.
  virtual bool AddFrame(std::vector<std::uint8_t>& set, std::int32_t delay) = 0;
  // Writes the animation to `file_name`. On success *written is a descriptor of the file this
  // save wrote (the caller closes it) or -1 when none is kept; on failure *failure is the error
  // number the writer failed with, when it left one, else 0.
  virtual bool Save(const std::string& file_name, int* written, int* failure) = 0;
};

// The loaded component behind the sink, called with the program's records.
class ComponentSink final : public GifSink {
 public:
  ComponentSink(GifComponent& component, GifRecords& records) : gif_(component), records_(records) {}

  void PrepareA() override;
  void PrepareB() override;
  void Begin(std::int32_t width, std::int32_t height) override;
  std::size_t frame_headroom() const override;
  bool AddFrame(std::vector<std::uint8_t>& set, std::int32_t delay) override;
  bool Save(const std::string& file_name, int* written, int* failure) override;

 private:
  GifComponent& gif_;
  GifRecords& records_;
};

}  // namespace veldrin
