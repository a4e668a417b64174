#pragma once
// The base of the client's dialogs that send requests. A request runs on a
// thread of its own while the dialog waits in a local event loop: the dialog
// stays modal and painted, its controls are disabled, and it cannot be
// closed until the request has ended.
#include <QDialog>
#include <functional>
#include <optional>

namespace orv::client {

class CRequestDialog : public QDialog {
public:
    explicit CRequestDialog(QWidget* parent = nullptr);

    bool IsBusy() const { return m_bBusy; }

    template <class R>
    R RunBusy(const std::function<R()>& work)
    {
        std::optional<R> result;
        RunBusyVoid([&] { result.emplace(work()); });
        return std::move(*result);
    }

    // Esc and the close box do nothing while a request runs.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // For dialogs that run their own worker and disable just some controls.
    void SetBusy(bool busy) { m_bBusy = busy; }

private:
    void RunBusyVoid(const std::function<void()>& work);

    bool m_bBusy = false;
};

} // namespace orv::client
