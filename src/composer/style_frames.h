// Where the frames of the fingerprint styles come from. A frame is known by a name that only its
// source gives meaning to (for the style folders, the frame file's full path); the program keeps
// the chosen style's first frame by that name and asks the source for its picture.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "composer/style_catalogue.h"
#include "pictures/pictures.h"

namespace veldrin {

class Controls;

// What a style is besides its frames.
struct StyleShape {
  QrRect rect;             // where the QR picture goes on the canvas's drawing area
  std::string size_text;   // the recommended size of the QR picture ("240 X 240")
  // The built-in styles: the canvas control takes the first frame's size and the animation
  // declares that size less five (kept: less-five). A user's own animation keeps its size: the
  // drawing area takes the first frame's size, and the animation declares it.
  bool keeps_frame_size = false;
};

// The first index of the drop-down list after the built-in styles: a user's own animations.
inline constexpr int kFirstOwnStyle = 4;

class StyleFrames {
 public:
  virtual ~StyleFrames() = default;

  // Fills `frames` (emptied first) with the names of the frames of `style` (1..3), in the order
  // the animation shows them. Lets pending events run once through `controls` before listing.
  // A style without frames gives an empty list and true; false when the frames could not be
  // listed at all, *failure (when given) then saying why in the user's words.
  virtual bool List(Controls& controls, int style, FrameList& frames, std::string* failure = nullptr) const = 0;
  // The picture of a listed frame. Safe to call from several threads at once.
  virtual pictures::LoadedPicture Load(const std::string& frame) const = 0;
  // The same picture with the size it is shown at: for a bitmap the decoder refuses, the size its
  // headers state.
  virtual pictures::SizedPicture LoadSized(const std::string& frame) const = 0;
  // The shape of `style`; the built-in table's row for 1..3, nothing otherwise.
  virtual std::optional<StyleShape> Shape(int style) const;
  // A listed frame's own delay in hundredths of a second, where its style has delays of its
  // own (a user's animation); nothing for the built-in styles, which take the interval box's.
  virtual std::optional<std::int32_t> FrameDelay(const std::string& frame) const;
};

// The style folders <program directory>/ImgRes/<n>/ on disk, read afresh at every listing.
class StyleFolders final : public StyleFrames {
 public:
  explicit StyleFolders(std::string program_dir) : program_dir_(std::move(program_dir)) {}
  bool List(Controls& controls, int style, FrameList& frames, std::string* failure = nullptr) const override;
  pictures::LoadedPicture Load(const std::string& frame) const override;
  pictures::SizedPicture LoadSized(const std::string& frame) const override;

 private:
  std::string program_dir_;
};

// Frames held in memory as picture files (any kind the picture readers take), for a program
// without style folders on disk. Frames are named "<style>/<name>" and listed in the order added.
class StylesInMemory final : public StyleFrames {
 public:
  using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
  void Add(int style, const std::string& name, Bytes file);

  bool List(Controls& controls, int style, FrameList& frames, std::string* failure = nullptr) const override;
  pictures::LoadedPicture Load(const std::string& frame) const override;
  pictures::SizedPicture LoadSized(const std::string& frame) const override;

 private:
  std::map<int, FrameList> order_;
  std::map<std::string, Bytes> files_;
};

}  // namespace veldrin
