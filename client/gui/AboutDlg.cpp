#include "client/gui/AboutDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/core/ControlIds.h"
#include "client/gui/Widgets.h"

namespace orv::client {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("关于 Orvelle客户端"));
    setWindowIcon(ClientIcon());
    setObjectName(QString::number(ids::about::kDialog));

    auto* icon = new QLabel(this);
    icon->setPixmap(ClientIcon().pixmap(48, 48));
    auto* text = new QLabel(QStringLiteral("Orvelle客户端 V1.0"), this);
    QPushButton* ok = MakeButton(QStringLiteral("确定"), ids::kOk, this);
    ok->setDefault(true);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace orv::client
