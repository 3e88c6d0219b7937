// The typing filter of 编辑框_间隔: digits, the minus sign and control keys get through; every
// other typed character is discarded. Pasted text is not filtered.
#pragma once

#include <QObject>
#include <QString>

namespace veldrin::app {

// True when every character of `typed` may be typed into the interval box.
bool IntervalAccepts(const QString& typed);

class IntervalKeyFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace veldrin::app
