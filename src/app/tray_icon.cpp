#include "app/tray_icon.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

namespace velmora {
namespace {

std::function<bool()>& AvailableOverride() {
  static std::function<bool()> available;
  return available;
}

}  // namespace

void TTrayIcon::SetTrayAvailableOverride(std::function<bool()> available) {
  AvailableOverride() = std::move(available);
}

bool TTrayIcon::TrayAvailable() {
  if (AvailableOverride()) return AvailableOverride()();
  return QSystemTrayIcon::isSystemTrayAvailable();
}

TTrayIcon::TTrayIcon(QWidget* main_window, QObject* parent)
    : QObject(parent), main_window_(main_window), tray_(std::make_unique<QSystemTrayIcon>()) {
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) { HandleActivation(reason); });
  SetActive(true);
}

TTrayIcon::~TTrayIcon() {
  if (active_) tray_->hide();
}

void TTrayIcon::SetIcon(const QIcon& icon) {
  icon_ = icon;
  tray_->setIcon(icon_.isNull() ? QApplication::windowIcon() : icon_);
}

void TTrayIcon::SetHint(const QString& hint) {
  hint_ = hint.left(kMaxHintLength);
  tray_->setToolTip(hint_);
}

void TTrayIcon::SetPopupMenu(QMenu* menu) {
  menu_ = menu;
  tray_->setContextMenu(menu);
}

void TTrayIcon::SetActive(bool active) {
  if (active == active_) return;
  active_ = active;
  if (active_) {
    if (icon_.isNull()) tray_->setIcon(QApplication::windowIcon());
    tray_->show();
  } else {
    tray_->hide();
  }
}

void TTrayIcon::HideMainWindow() {
  if (main_window_ == nullptr) return;
  if (!active_ || !TrayAvailable()) {
    // Nowhere to hide to: keep the window reachable from the task bar.
    main_window_->showMinimized();
    return;
  }
  main_window_->hide();
}

void TTrayIcon::ShowMainWindow() {
  if (!active_ || main_window_ == nullptr) return;
  if (main_window_->isMinimized()) {
    main_window_->setWindowState(main_window_->windowState() & ~Qt::WindowMinimized);
  }
  main_window_->show();
  main_window_->raise();
  main_window_->activateWindow();
}

void TTrayIcon::HandleActivation(int reason) {
  switch (static_cast<QSystemTrayIcon::ActivationReason>(reason)) {
    case QSystemTrayIcon::DoubleClick:
      if (OnDblClick) OnDblClick();
      break;
    case QSystemTrayIcon::Trigger:
      if (OnClick) OnClick();
      break;
    default:
      break;  // the context menu opens by itself
  }
}

}  // namespace velmora
