#include "app/dialogs.h"

#include <QDialog>

#include <cstdio>

namespace velmora {
namespace {

MessageBoxHook& BoxHook() {
  static MessageBoxHook hook;
  return hook;
}

ModalHook& DialogHook() {
  static ModalHook hook;
  return hook;
}

QMessageBox::StandardButton DefaultAnswer(QMessageBox::StandardButtons buttons) {
  for (auto button : {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Ok}) {
    if (buttons.testFlag(button)) return button;
  }
  return QMessageBox::NoButton;
}

bool Unattended() {
  return qEnvironmentVariableIntValue("VELMORA_UNATTENDED") == 1;
}

}  // namespace

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& text,
                                           const QString& caption, QMessageBox::Icon icon,
                                           QMessageBox::StandardButtons buttons) {
  if (BoxHook()) return BoxHook()(parent, text, caption, icon, buttons);
  if (Unattended()) {
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(caption), qUtf8Printable(text));
    return DefaultAnswer(buttons);
  }
  QMessageBox box(icon, caption, text, buttons, parent);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void SetMessageBoxHook(MessageBoxHook hook) {
  BoxHook() = std::move(hook);
}

int RunModal(QDialog& dialog) {
  if (DialogHook()) return DialogHook()(dialog);
  return dialog.exec();
}

void SetModalHook(ModalHook hook) {
  DialogHook() = std::move(hook);
}

}  // namespace velmora
