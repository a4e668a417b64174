/*
 * Records a window's focus before and after a change and later hands it back. Return clears m_from
 * first, so one Leave is answered at most once, and the QPointers turn null if a widget is deleted
 * meanwhile.
 */
#include "client/gui/FocusReturn.h"

namespace orv::client {

void CFocusReturn::Leave(QWidget* window, const std::function<void()>& change)
{
    m_window = window;
    m_from = window->focusWidget();
    change();
    m_to = window->focusWidget();
    if (m_to == m_from)
        m_from = nullptr; // the focus stayed: nothing to give back
}

void CFocusReturn::Return()
{
    QWidget* from = m_from;
    m_from = nullptr;
    if (from == nullptr || m_window.isNull() || !from->isEnabled() || !from->isVisible())
        return;
    if (m_window->focusWidget() == m_to)
        from->setFocus(Qt::OtherFocusReason);
}

} // namespace orv::client
