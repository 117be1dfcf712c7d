// Message boxes and modal dialogs pass through here so tests (and unattended
// runs) never block in a modal loop. The hooks are process-wide and set only on
// the GUI thread; an empty hook restores the real boxes. With the environment
// variable VELMORA_UNATTENDED=1 every message box is written to standard error
// and answered with its default button. Nothing throws.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QDialog;
class QWidget;

namespace velmora {

using MessageBoxHook = std::function<QMessageBox::StandardButton(
    QWidget* parent, const QString& text, const QString& caption, QMessageBox::Icon icon,
    QMessageBox::StandardButtons buttons)>;
// Answers the hook's (or the user's) button. The default answer is the first of
// No, Cancel and OK that the box offers.
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& text,
                                           const QString& caption, QMessageBox::Icon icon,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);
void SetMessageBoxHook(MessageBoxHook hook);

using ModalHook = std::function<int(QDialog& dialog)>;
// Shows the dialog modally (exec) or hands it to the hook; answers its result.
int RunModal(QDialog& dialog);
void SetModalHook(ModalHook hook);

}  // namespace velmora
