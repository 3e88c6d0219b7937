// The handlers reach the window only through this interface: the control settings they read and
// write, the information message box, the two file dialogs and event processing. The Qt window
// implements it with widgets; the command-line tool and the tests implement it without a display.
#pragma once

#include <exception>
#include <string>

#include "canvas/canvas.h"

namespace veldrin {

// Thrown by a Controls implementation when a handler reads or writes a control's own setting
// (caption, content, selection, file name) after the main window is gone. Handlers catch it,
// release what they hold and return without touching controls again.
//
// Which calls throw it once the window is gone: style_index, set_size_caption, interval_text,
// RunFileDialog, dialog_file_name and FrameComposed. Which do not: set_busy,
// set_generate_disabled (the disabled state is kept with the form, writing it only updates that),
// ShowInformation (once the window is gone the box has no owner window), ProcessPendingEvents
// and canvas() (the canvas surface belongs to the core; its size reads give the last stored values).
struct WindowGone : std::exception {
  const char* what() const noexcept override { return "the main window is gone"; }
};

class Controls {
 public:
  enum class Dialog { Open, Save };  // 通用对话框1 (open), 通用对话框2 (save)

  virtual ~Controls() = default;

  virtual int style_index() = 0;                                // 组合框_样式类型, -1 when none
  virtual void set_size_caption(const std::string& text) = 0;   // 标签_尺寸
  virtual void set_generate_disabled(bool disabled) = 0;        // 按钮_生成GIF (no WindowGone)
  virtual std::string interval_text() = 0;                      // 编辑框_间隔
  // Shows the busy cursor over the whole program while a generation works (true) and the normal
  // one again (false). Writing the state it already has changes nothing. No WindowGone.
  virtual void set_busy(bool busy) = 0;
  // Shows the dialog modally; true when the user confirmed a file (the file name is then set).
  virtual bool RunFileDialog(Dialog dialog) = 0;
  virtual std::string dialog_file_name(Dialog dialog) = 0;      // "" until the first confirmation
  virtual void ShowInformation(const std::string& text) = 0;   // title "信息：", OK
  // Which question is asked: front ends that answer questions themselves (the command-line
  // tool) tell them apart by this, never by their wording.
  enum class Question {
    NoQrPicture,   // generate although no QR picture could be loaded?
    ReplaceFile,   // replace the file already at the name with ".gif" appended?
    CropToCode,    // use only the code's square of a larger picture?
    RemoveOwnStyle,  // remove one of the user's own styles?
    RemoveDamagedStyles,  // remove the user's own styles that could not be read?
  };
  // A question in the same kind of box (title "信息：", no icon) with Yes and No, No by default
  // and for Esc or closing the box; true when the user answered Yes.
  virtual bool AskQuestion(Question question, const std::string& text) = 0;
  // The same question with Yes as the default button (Enter); Esc and closing the box still
  // answer No. Controls that cannot tell the defaults apart ask AskQuestion.
  virtual bool AskQuestionYesByDefault(Question question, const std::string& text) {
    return AskQuestion(question, text);
  }
  // A part of the canvas's drawing area, in its pixels.
  struct CanvasRegion {
    int left = 0, top = 0, width = 0, height = 0;
  };
  // AskQuestionYesByDefault about `region` of the canvas, which the box should leave in sight
  // (the crop question's outlined square). Controls that do not place their boxes ask it as
  // AskQuestionYesByDefault does.
  virtual bool AskQuestionYesByDefaultBeside(Question question, const std::string& text, const CanvasRegion& region) {
    (void)region;
    return AskQuestionYesByDefault(question, text);
  }
  // Lets waiting events run once (DispatchEvents), then repaints a canvas whose size changed
  // meanwhile (it is filled with its background colour).
  void ProcessPendingEvents() {
    DispatchEvents();
    Canvas& surface = canvas();
    if (surface.RepaintPending()) surface.Repaint();
  }
  virtual Canvas& canvas() = 0;                                  // 画板_目标
  // The canvas's tooltip ("" none): what the import read. No WindowGone.
  virtual void set_canvas_tooltip(const std::string& text) = 0;
  // Generation calls this once per frame, after the frame and its QR code are drawn and before
  // the next frame is: the canvas shows the frame on the screen now, and a request to close the
  // window that came meanwhile (close box, Alt+F4) is taken, so that it throws WindowGone. No
  // other event runs here: input, queued list events and the like wait for the next point where
  // events are processed.
  virtual void FrameComposed() = 0;

 protected:
  // Dispatches waiting events once: until the queue is empty or a quit request is next.
  virtual void DispatchEvents() = 0;
};

}  // namespace veldrin
