// The program's side of the GIF animation component: loading gif89a.fne from the program
// directory, forwarding notifications, the three records and the five operations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gif/component/abi.h"

namespace veldrin {

class GifRecords;

class GifComponent {
 public:
  enum class LoadError {
    None,
    FileMissing,        // no program directory, or no loadable file there
    FileInvalid,        // not a complete library for this machine (e.g. a truncated copy)
    EntryPointMissing,  // no GetNewInf
    RecordInvalid,      // GetNewInf gave no record, no command table or no operation
  };

  // The one file that is ever loaded: <program_dir>/gif89a.fne, where program_dir is absolute
  // ("" stands for the root directory, as the program directory of a program in /). Empty for
  // a relative program_dir.
  static std::string LibraryPath(const std::string& program_dir);

  // Loads LibraryPath(program_dir) after checking that the file is a complete library for this
  // machine, looks up GetNewInf, checks the record it returns, copies 18 commands and sends the
  // start-up notification (code 1). On failure returns nullptr with *error set, and calls
  // `notice` once: while the library is still loaded when it had been loaded (it is freed
  // after `notice` returns), otherwise at once.
  static std::unique_ptr<GifComponent> Load(const std::string& program_dir, LoadError* error,
                                            std::string* detail = nullptr,
                                            const std::function<void()>& notice = {});
  // The component linked into the program (gif/component/linked.h): `get_new_inf` is its entry
  // point. The record is checked and the start-up notification sent as for a loaded one; nothing
  // is unloaded at the end. nullptr with *error set when the record is unusable.
  static std::unique_ptr<GifComponent> Linked(gifabi::GetNewInfRoutine get_new_inf, LoadError* error);
  // A linked component's entry point, for callers outside src/gif that pass one along.
  using Entry = gifabi::GetNewInfRoutine;
  ~GifComponent();  // sends code 6 if not yet sent, then unloads
  GifComponent(const GifComponent&) = delete;
  GifComponent& operator=(const GifComponent&) = delete;

  // Forwards a notification; code 6 also unloads the library afterwards.
  std::int32_t Notify(std::int32_t code, std::intptr_t p1, std::intptr_t p2);
  // Tells the component that the program ends (the shut-down notification), then unloads it.
  void ShutDown();
  // Loaded (or linked in) and not shut down.
  bool loaded() const { return handle_ != nullptr || linked_; }

  // The five operations. `maker` is the 4-byte GifMaker cell; records are the program's.
  void PrepareA(std::uint32_t* maker);
  void PrepareB(std::uint32_t* maker);
  void Begin(std::uint32_t* maker, std::uint8_t* animation_info);
  // `frame` may be empty. The byte set memory form is built here. Returns the boolean the
  // component left in the result record (false: the frame was refused); callers may ignore it.
  bool AddFrame(std::uint32_t* maker, std::uint8_t* frame_info, std::span<const std::uint8_t> frame);
  // The same with the byte set built in `set` itself, without a copy of the frame: the frame's
  // bytes follow kFrameHeadroom bytes, which AddFrameInPlace fills with the form's head.
  static constexpr std::size_t kFrameHeadroom = gifabi::kByteSetDataOffset;
  bool AddFrameInPlace(std::uint32_t* maker, std::uint8_t* frame_info, std::vector<std::uint8_t>& set);
  // Returns the boolean the component left in the result record (true: file written).
  bool Save(std::uint32_t* maker, const std::string& file_name);
  // Save, keeping hold of the file written: the component saves to a temporary file that the
  // program made beside the target (files::AtomicFile, so links, permission bits and shared
  // sticky folders are treated as for any file the program writes), which the program opens
  // and renames over the target itself. *written is then a descriptor of that file (the
  // caller closes it), so that reading it back reads this save's bytes even if another program
  // saves to the same name meanwhile. Where no temporary file can be made (a device or FIFO
  // target, a folder that takes no new file) the component saves to the name as Save does and
  // *written is -1. On failure *failure (when given) is the error number the writer failed
  // with, when it left one (ENOSPC for a full disk), else 0.
  bool SaveKeepingFile(std::uint32_t* maker, const std::string& file_name, int* written, int* failure = nullptr);

  // The same operations on the program's records: what generation calls. Only this layer
  // knows where in the records a value goes.
  void PrepareA(GifRecords& records);
  void PrepareB(GifRecords& records);
  void Begin(GifRecords& records);
  // False only when the component refused the frame (it answered false); a component that
  // answers nothing is taken to have added it.
  bool AddFrameInPlace(GifRecords& records, std::vector<std::uint8_t>& set);
  bool SaveKeepingFile(GifRecords& records, const std::string& file_name, int* written, int* failure = nullptr);

 private:
  GifComponent() = default;
  // Takes the record `get_new_inf` gives; on failure *why and *text say what is wrong.
  static std::unique_ptr<GifComponent> FromEntry(gifabi::GetNewInfRoutine get_new_inf, LoadError* why,
                                                 std::string* text);
  gifabi::ArgRecord Call(int command, gifabi::ArgRecord* args, std::int32_t count);
  gifabi::ArgRecord CallAddFrame(std::uint32_t* maker, std::uint8_t* frame_info, std::vector<std::uint8_t>& set);

  void* handle_ = nullptr;  // the loaded library
  bool linked_ = false;     // linked in: nothing to unload; calls go while it is not shut down
  gifabi::CommandRoutine commands_[gifabi::kProgramCommandCount] = {};
  gifabi::NotifyRoutine notify_ = nullptr;
};

// The program-wide records, with their exact sizes and start values. Made in this order when
// constructed; released in the same order when destroyed, each record's text (at its reference
// offset, when not 0) before the record.
class GifRecords {
 public:
  GifRecords();
  ~GifRecords();
  GifRecords(const GifRecords&) = delete;
  GifRecords& operator=(const GifRecords&) = delete;

  // The size the next Begin declares for the animation and the setting that goes with it;
  // each side is stored in 16 bits (its low 16 bits: -5 is stored as 65531).
  void SetDeclaredSize(std::int32_t width, std::int32_t height);
  // The delay of the frames added from now on, in hundredths of a second, stored in 16 bits.
  void SetFrameDelay(std::int32_t delay);

  std::uint32_t* const gif_maker;       // 4 bytes, 0
  std::uint8_t* const animation_info;   // 36 bytes, 0 except the setting (32-bit 1)
  std::uint8_t* const frame_info;       // 44 bytes, 0 except the delay (32-bit 60)
};

}  // namespace veldrin
