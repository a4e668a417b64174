#pragma once
// How a reading field looks: as the style draws a read-only field, in the
// alarm colour (red with white text) when its state is abnormal, grey and
// italic while it is stale (a query failed since it was read). Screen
// readers get the same through the field's accessible description.
#include <QString>

class QLineEdit;

namespace orv::client {

void MarkReading(QLineEdit* field, bool alarm, bool stale);

// The main window's title, with a leading "⚠ " while a state is abnormal.
QString MainWindowTitle(bool alarm);

} // namespace orv::client
