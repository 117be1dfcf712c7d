// TTrayIcon: the program's icon in the desktop's notification area, with its
// hint, popup menu and double-click handler; hides the main window there and
// brings it back. Where the desktop has no notification area, hiding minimizes
// the window instead so it can always be reached again. Owned by the main
// window; the popup menu is not owned. GUI thread only; nothing throws.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace velmora {

class TTrayIcon : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxHintLength = 62;

  // Overrides the desktop's answer to "is there a notification area" (tests);
  // an empty function asks the desktop.
  static void SetTrayAvailableOverride(std::function<bool()> available);
  static bool TrayAvailable();

  // `main_window` is the window hidden and shown; it must outlive the icon.
  explicit TTrayIcon(QWidget* main_window, QObject* parent = nullptr);
  ~TTrayIcon() override;

  void SetIcon(const QIcon& icon);
  void SetHint(const QString& hint);  // keeps the first 62 characters
  QString Hint() const { return hint_; }
  void SetPopupMenu(QMenu* menu);
  QMenu* PopupMenu() const { return menu_; }
  void SetActive(bool active);
  bool Active() const { return active_; }

  void HideMainWindow();
  void ShowMainWindow();

  std::function<void()> OnClick;
  std::function<void()> OnDblClick;

  // The icon's activation as the desktop reports it (also used by tests).
  void HandleActivation(int reason);

 private:
  QWidget* main_window_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QIcon icon_;
  QString hint_;
  QMenu* menu_ = nullptr;
  bool active_ = false;
};

}  // namespace velmora
