/*
 * Styles a reading field from its alarm and stale flags, and puts together the main window's
 * title. MarkReading starts from the application's palette on each call, so no colour of an
 * earlier state lingers in the field.
 */
#include "client/gui/ReadingMarks.h"

#include <QApplication>
#include <QLineEdit>

namespace orv::client {

namespace {
const QColor kAlarmBackground(0xC0, 0x00, 0x00);
const QColor kStaleText(0x80, 0x80, 0x80); // grey, still readable on the window's colour
const char kTitle[] = "Orvelle客户端 V1.3.0";
const char kAlarmPrefix[] = "⚠ ";
} // namespace

void MarkReading(QLineEdit* field, bool alarm, bool stale)
{
    QPalette look = QApplication::palette(field);
    // Readings sit on the window's own colour: only the set-points look editable.
    look.setColor(QPalette::Base, alarm ? kAlarmBackground : look.color(QPalette::Window));
    // Alarm wins over stale for the colours: a reading that is both shows white on red and is
    // still italic.
    if (alarm)
        look.setColor(QPalette::Text, Qt::white);
    else if (stale)
        look.setColor(QPalette::Text, kStaleText);
    field->setPalette(look);
    QFont font = field->font();
    font.setItalic(stale);
    field->setFont(font);

    QString description;
    if (alarm)
        description = QStringLiteral("告警");
    // With both flags set, the separator joins this text to the alarm's.
    if (stale)
        description += (description.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("查询失败, 上次查询的值");
    field->setAccessibleDescription(description);
}

QString MainWindowTitle(bool alarm)
{
    return (alarm ? QString::fromUtf8(kAlarmPrefix) : QString()) + QString::fromUtf8(kTitle);
}

} // namespace orv::client
