// SPDX-License-Identifier: MIT
#include "app/MediaPlayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <filesystem>

namespace app {

// The background is filled, so the panel shows its palette colour before the first frame arrives.
TVideoPanel::TVideoPanel(QWidget* parent) : QFrame(parent) { setAutoFillBackground(true); }

// Only the latest frame is kept. FFrameCount grows with each frame, so callers can tell video
// reached the panel, and update() schedules the repaint.
void TVideoPanel::SetFrame(const QImage& frame) {
  FFrame = frame;
  ++FFrameCount;
  update();
}

void TVideoPanel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  // Before the first frame only the QFrame's own background and border are drawn.
  if (FFrame.isNull()) return;
  QPainter painter(this);
  // The frame is stretched to the whole panel; its aspect ratio is not kept.
  painter.drawImage(rect(), FFrame);
}

TMediaPlayer::TMediaPlayer(QObject* parent) : QObject(parent) {}

// Close detaches sink and output from the player before the unique pointers free them.
TMediaPlayer::~TMediaPlayer() { Close(); }

void TMediaPlayer::ThrowOnError(const char* what) const {
  // Checks run in order: no player, then an engine error with its text, then an invalid medium.
  // The first match throws with `what` as the prefix.
  if (!FPlayer) throw EMediaPlayerError(std::string(what) + ": no medium open");
  if (FPlayer->error() != QMediaPlayer::NoError)
    throw EMediaPlayerError(std::string(what) + ": " + FPlayer->errorString().toStdString());
  if (FPlayer->mediaStatus() == QMediaPlayer::InvalidMedia)
    throw EMediaPlayerError(std::string(what) + ": invalid medium");
}

void TMediaPlayer::Open() {
  // Any previous medium is dropped first, so a second Open starts from a closed player and resets
  // PlayCount.
  Close();
  std::error_code ec;
  // The error_code overload does not throw; a filesystem failure counts as "not a regular file",
  // and the engine is never created.
  if (!std::filesystem::is_regular_file(FileName.toStdString(), ec))
    throw EMediaPlayerError("Open: file not found: " + FileName.toStdString());
  FPlayer = std::make_unique<QMediaPlayer>();
  FSink = std::make_unique<QVideoSink>();
  FPlayer->setVideoSink(FSink.get());
  // Without any audio output device no QAudioOutput is created and the medium plays silently.
  if (!QMediaDevices::audioOutputs().isEmpty()) {
    FAudio = std::make_unique<QAudioOutput>();
    FPlayer->setAudioOutput(FAudio.get());
  }
  // The panel pointer is copied now, so changing Display after Open does not redirect the frames
  // of this medium.
  TVideoPanel* panel = Display;
  connect(FSink.get(), &QVideoSink::videoFrameChanged, this, [panel](const QVideoFrame& frame) {
    if (panel != nullptr && frame.isValid()) panel->SetFrame(frame.toImage());
  });
  FPlayer->setSource(QUrl::fromLocalFile(FileName));
  // The engine normally answers inside setSource; give a slow disk a short moment.
  if (FPlayer->mediaStatus() == QMediaPlayer::LoadingMedia &&
      FPlayer->error() == QMediaPlayer::NoError) {
    // The local loop waits until loading ends, an error arrives or 3 seconds pass. User input is
    // excluded, so the window's buttons cannot act meanwhile.
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(FPlayer.get(), &QMediaPlayer::mediaStatusChanged, &loop, &QEventLoop::quit);
    connect(FPlayer.get(), &QMediaPlayer::errorOccurred, &loop, &QEventLoop::quit);
    guard.start(3000);
    // The condition is checked again after each exec, because a status change that is not the end
    // of loading also quits the loop.
    while (FPlayer->mediaStatus() == QMediaPlayer::LoadingMedia &&
           FPlayer->error() == QMediaPlayer::NoError && guard.isActive())
      loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  // On failure the half-built player is released before the exception goes on, so FOpen stays
  // false.
  try {
    ThrowOnError("Open");
  } catch (...) {
    Close();
    throw;
  }
  FOpen = true;
  FPlayCount = 0;
}

void TMediaPlayer::Play() {
  if (!FOpen) throw EMediaPlayerError("Play: no medium open");
  ThrowOnError("Play");
  FPlayer->play();
  // PlayCount counts every call that passed the first check, even if the check after play() then
  // throws.
  ++FPlayCount;
  ThrowOnError("Play");
}

void TMediaPlayer::Stop() {
  if (FPlayer) FPlayer->stop();
}

void TMediaPlayer::Rewind() {
  if (FPlayer) FPlayer->setPosition(0);
}

void TMediaPlayer::Close() {
  if (FPlayer) {
    FPlayer->stop();
    FPlayer->setVideoSink(nullptr);
    FPlayer->setAudioOutput(nullptr);
  }
  FPlayer.reset();
  FSink.reset();
  FAudio.reset();
  FOpen = false;
}

// mpRecording and mpSeeking never come from here. mpOpen is returned only for a playback state
// outside the three handled.
TMPModes TMediaPlayer::Mode() const {
  if (!FOpen || !FPlayer) return TMPModes::mpNotReady;
  switch (FPlayer->playbackState()) {
    case QMediaPlayer::PlayingState:
      return TMPModes::mpPlaying;
    case QMediaPlayer::PausedState:
      return TMPModes::mpPaused;
    case QMediaPlayer::StoppedState:
      return TMPModes::mpStopped;
  }
  return TMPModes::mpOpen;
}

}  // namespace app
