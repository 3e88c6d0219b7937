// Behaviour kept on purpose although a fresh design would do it otherwise. Users' files, their
// habits and the component rely on each of these, so they are written once here with their
// reasons, and the code that does them names them ("kept: <name>").
//
// less-five        The animation size given to the component is the canvas control's size less
//                  5, computed in double precision and truncated toward zero, of which the low 16
//                  bits are stored (kDeclaredSizeMargin). Frame pictures cover the drawing area,
//                  2 pixels smaller than the control each way, so every frame is 3 pixels wider
//                  and higher than the declared size, and the component crops them: GIFs made
//                  before keep their size.
//
// index-afresh     The drop-down list's selection is read again for every comparison with 1, 2
//                  and 3 and at each later use, never kept in a local. Events run inside the
//                  handlers, and the caption and the QR rectangle must follow the selection as
//                  it is at that moment, even when a nested run changed it.
//
// wait-rounds      The style preview's 100 ms wait lets events run twice, looks at the clock,
//                  then lets them run twice more before looking again (kWaitRoundsPerCheck), and
//                  never sleeps. The repaint that the canvas's new size asks for must have run
//                  before the frame is drawn, and input typed meanwhile is taken at once.
//
// prepare-twice    Every generation calls PrepareA and then PrepareB on the same maker before
//                  Begin; what each does alone is the component's own business, and only the
//                  three together start a new animation. Both are called, in this order, so that
//                  any component written to the same contract works.
#pragma once

namespace veldrin::kept {

inline constexpr double kDeclaredSizeMargin = 5.0;  // less-five
inline constexpr int kWaitRoundsPerCheck = 2;       // wait-rounds

}  // namespace veldrin::kept
