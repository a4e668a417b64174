#pragma once
// Disabling or hiding the control that has the keyboard focus sends the focus
// on to the next control: an operator who pressed 查询 with Space would find
// the focus on another button, where the next Space does something else. The
// control takes the focus back once it is usable again, unless the operator
// has put the focus somewhere else meanwhile.
#include <QPointer>
#include <QWidget>
#include <functional>

namespace orv::client {

class CFocusReturn {
public:
    // Runs change (which disables or hides controls of window), noting where
    // the focus was and where it went.
    void Leave(QWidget* window, const std::function<void()>& change);
    // After the controls are usable again.
    void Return();

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_from;
    QPointer<QWidget> m_to;
};

} // namespace orv::client
