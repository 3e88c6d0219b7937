#include "app/interval_filter.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>

namespace veldrin::app {
namespace {

bool accepted(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return true;
  if (u == u'-') return true;
  return u < 0x20 || u == 0x7f;  // control characters: Backspace, Ctrl+V, Ctrl+A, ...
}

}  // namespace

bool IntervalAccepts(const QString& typed) {
  for (QChar c : typed)
    if (!accepted(c)) return false;
  return true;
}

bool IntervalKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Ctrl and Meta make shortcuts (paste, select all, ...), not typed characters.
    const bool shortcut = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (!shortcut && !IntervalAccepts(key->text())) return true;  // discarded
  } else if (event->type() == QEvent::InputMethod) {
    // Characters committed by an input method are typed characters too.
    auto* im = static_cast<QInputMethodEvent*>(event);
    const QString commit = im->commitString();
    QString kept;
    for (QChar c : commit)
      if (accepted(c)) kept += c;
    if (kept != commit) {
      QInputMethodEvent filtered(im->preeditString(), im->attributes());
      filtered.setCommitString(kept, im->replacementStart(), im->replacementLength());
      QCoreApplication::sendEvent(watched, &filtered);
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace veldrin::app
