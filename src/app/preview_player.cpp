#include "app/preview_player.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>

#include "app/canvas_widget.h"
#include "app/main_window.h"
#include "composer/animation_preview.h"

namespace veldrin::app {

PreviewPlayer::PreviewPlayer(MainWindow& window, const SharedState& state)
    : QObject(&window), window_(window), state_(state) {
  play_action_ = new QAction(QString::fromUtf8(kPlayPreviewText), this);
  play_action_->setShortcut(QKeySequence(Qt::Key_Space));
  play_action_->setShortcutContext(Qt::WidgetShortcut);
  connect(play_action_, &QAction::triggered, this, &PreviewPlayer::Toggle);
  // A click gives the canvas the focus, so that Space reaches it; Tab still passes it by.
  CanvasWidget* canvas = window_.canvas_widget();
  canvas->setFocusPolicy(Qt::ClickFocus);
  canvas->addAction(play_action_);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &PreviewPlayer::ShowNext);
  qApp->installEventFilter(this);
}

PreviewPlayer::~PreviewPlayer() {
  if (qApp) qApp->removeEventFilter(this);
}

void PreviewPlayer::Toggle() {
  if (playing())
    Stop();
  else
    Play();
}

void PreviewPlayer::Play() {
  if (playing() || window_.gone() || !window_.generate_button()->isEnabled()) return;
  std::unique_ptr<AnimationPreview> preview = AnimationPreview::Start(state_, window_);
  if (!preview || window_.gone()) return;
  preview_ = std::move(preview);
  ShowNext();
}

void PreviewPlayer::Stop() {
  timer_.stop();
  if (!preview_) return;
  std::unique_ptr<AnimationPreview> preview = std::move(preview_);
  if (!window_.gone()) preview->Stop(window_);
}

void PreviewPlayer::ShowNext() {
  if (!preview_) return;
  if (window_.gone()) {
    Stop();
    return;
  }
  timer_.start(preview_->ShowNext(window_));
}

bool PreviewPlayer::InWindow(QObject* object) const {
  if (!object->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(object);
  return widget->window() == &window_;
}

bool PreviewPlayer::eventFilter(QObject* watched, QEvent* event) {
  if (!playing()) return false;
  switch (event->type()) {
    case QEvent::ShortcutOverride: {
      // A key that may be a shortcut (Ctrl+V, Ctrl+T) comes here first, and then never as a key
      // press when it is one. Space is left to its own shortcut (which toggles) or key press.
      if (!InWindow(watched)) return false;
      auto* key = static_cast<QKeyEvent*>(event);
      const bool plain = key->modifiers() == Qt::NoModifier;
      if (plain && (key->key() == Qt::Key_Space || key->key() == Qt::Key_Escape)) return false;
      Stop();
      return false;
    }
    case QEvent::KeyPress: {
      if (!InWindow(watched)) return false;
      auto* key = static_cast<QKeyEvent*>(event);
      // Esc closes the window as always; the preview goes with it.
      if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) return false;
      Stop();
      // Space stops and does nothing else, wherever the focus is.
      return key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      if (!InWindow(watched)) return false;
      Stop();
      // A click on the canvas only stops; a click elsewhere also does what it does.
      auto* mouse = static_cast<QMouseEvent*>(event);
      return watched == window_.canvas_widget() && mouse->button() == Qt::LeftButton;
    }
    case QEvent::Wheel:
    case QEvent::Drop:
      if (InWindow(watched)) Stop();
      return false;
    default:
      return false;
  }
}

}  // namespace veldrin::app
