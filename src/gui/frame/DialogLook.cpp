#include "gui/frame/DialogLook.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>

namespace bmr::gui {
namespace {

QString picture(const Settings& settings, const char* name) {
    return QString::fromStdString(resource_path(settings, std::string("resources/dialogs/") + name + ".png"));
}

const char* iconName(QMessageBox::Icon icon) {
    switch (icon) {
        case QMessageBox::Critical:
            return "critical";
        case QMessageBox::Warning:
            return "warning";
        case QMessageBox::Question:
            return "question";
        case QMessageBox::Information:
            return "information";
        default:
            return nullptr;
    }
}

void markButton(QAbstractButton* button, QDialogButtonBox::ButtonRole role, const Settings& settings) {
    const bool yes = role == QDialogButtonBox::AcceptRole || role == QDialogButtonBox::YesRole;
    const bool no = role == QDialogButtonBox::RejectRole || role == QDialogButtonBox::NoRole;
    if (!yes && !no) {
        return;
    }
    const QPixmap mark(picture(settings, yes ? "yes" : "no"));
    if (!mark.isNull()) {
        button->setIcon(mark);
        button->setIconSize(mark.size());
    }
}

}  // namespace

void dressDialog(QDialog& dialog, const Settings& settings) {
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
        // The box's own label: replacing its picture keeps icon() as the box was made.
        if (const char* name = iconName(box->icon())) {
            const QPixmap icon(picture(settings, name));
            auto* label = box->findChild<QLabel*>("qt_msgboxex_icon_label");
            if (!icon.isNull() && label != nullptr) {
                label->setPixmap(icon);
            }
        }
        for (QAbstractButton* button : box->buttons()) {
            markButton(button, static_cast<QDialogButtonBox::ButtonRole>(box->buttonRole(button)), settings);
        }
        return;
    }
    if (auto* input = qobject_cast<QInputDialog*>(&dialog)) {
        // The input dialog makes its buttons when first asked about them.
        input->setOkButtonText(input->okButtonText());
    }
    for (auto* buttons : dialog.findChildren<QDialogButtonBox*>()) {
        for (QAbstractButton* button : buttons->buttons()) {
            markButton(button, buttons->buttonRole(button), settings);
        }
    }
}

}  // namespace bmr::gui
