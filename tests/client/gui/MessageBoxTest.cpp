// Without a test handler the boxes are standard QMessageBox dialogs with the
// system's text, the matching icon and buttons in the system's language.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>

#include "GuiSupport.h"

using namespace orv::client;

namespace {

// Three boxes are opened for real: a warning, a question answered No and a question answered Yes.
TEST(MessageBoxes, AreStandardBoxesWithTheSystemsTexts)
{
    struct Seen {
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
    };
    // Has to be called before the box opens, because the box blocks its caller until the handler
    // clicks the answer. The handler writes through the pointer, so the Seen object must outlive
    // the box.
    auto look = [](Seen* seen, QMessageBox::StandardButton answer) {
        guitest::WhenModal(QStringLiteral("Client"), [seen, answer](QWidget* w) {
            // The cast gives null for a home-made dialog, which fails the test.
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            seen->text = box->text();
            seen->icon = box->icon();
            for (QAbstractButton* b : box->buttons())
                seen->buttons << b->text();
            box->button(answer)->click();
        });
    };

    Seen warning;
    look(&warning, QMessageBox::Ok);
    ShowMessage(nullptr, BoxKind::Warning, QStringLiteral("打开视频失败!"));
    EXPECT_EQ(warning.text, QStringLiteral("打开视频失败!"));
    EXPECT_EQ(warning.icon, QMessageBox::Warning);
    EXPECT_EQ(warning.buttons, QStringList {QStringLiteral("确定")});

    Seen question;
    look(&question, QMessageBox::No);
    EXPECT_FALSE(AskYesNo(nullptr, QStringLiteral("是否注销？")));
    EXPECT_EQ(question.icon, QMessageBox::Question);
    // Looks for each button without regard to order, since QMessageBox arranges its buttons by
    // platform.
    EXPECT_TRUE(question.buttons.contains(QStringLiteral("是")));
    EXPECT_TRUE(question.buttons.contains(QStringLiteral("否")));

    Seen yes;
    look(&yes, QMessageBox::Yes);
    EXPECT_TRUE(AskYesNo(nullptr, QStringLiteral("是否注销？")));
}

} // namespace
