/*
 * Lets the operator edit the service's address and port and try the connection before accepting
 * them. Both OK and the test check the port first and then read the fields into the members. The
 * test runs on m_worker with its own copies of the values and reports back through a queued call
 * to OnTestDone, which joins the thread and frees the dialog again. A joinable m_worker therefore
 * means that a test is under way.
 */
#include "client/gui/DlgServerInfoSet.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "client/core/ControlIds.h"
#include "client/core/OperatorClient.h"
#include "client/gui/MessageBoxes.h"
#include "client/gui/Widgets.h"

namespace orv::client {

namespace {

// Four numbers 0..255 with dots between; a field may be left empty while typing.
const char kAddressPattern[] =
    "((25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])?\\.){0,3}(25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])?";

const char kPortRangeText[] = "服务端端口号必须在1到65535之间,请重新输入!";

std::string Dotted(const std::array<uint8_t, 4>& ip)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
    return text;
}

} // namespace

std::array<uint8_t, 4> CDlgServerInfoSet::SplitAddress(const std::string& text)
{
    std::array<uint8_t, 4> fields {};
    size_t from = 0;
    for (size_t i = 0; i < 4; ++i) {
        // The fourth field looks for no dot and takes the whole rest of the text.
        size_t dot = i < 3 ? text.find('.', from) : std::string::npos;
        std::string piece = text.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        fields[i] = static_cast<uint8_t>(std::atoi(piece.c_str()) & 0xFF);
        if (dot == std::string::npos) {
            // No more dots: the remaining fields stay 0.
            break;
        }
        // After a trailing dot this equals text.size(), where substr still returns an empty piece
        // instead of throwing.
        from = dot + 1;
    }
    return fields;
}

CDlgServerInfoSet::CDlgServerInfoSet(int port, const std::string& ipText, QWidget* parent)
    : CRequestDialog(parent), m_nServerPort(port), m_byServerIp(SplitAddress(ipText))
{
    setWindowTitle(QStringLiteral("服务端参数设置"));
    setWindowIcon(ClientIcon());
    setObjectName(QString::number(ids::server::kDialog));

    m_editIp = MakeEdit(ids::server::kIp, 15, EditKind::Text, this);
    m_editIp->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(kAddressPattern)), m_editIp));
    m_editIp->setInputMethodHints(Qt::ImhPreferNumbers);
    m_editIp->setText(QString::fromStdString(Dotted(m_byServerIp)));
    m_editPort = MakeEdit(ids::server::kPort, 5, EditKind::Digits, this);
    m_editPort->setText(QString::number(m_nServerPort));
    m_btnTest = MakeButton(QStringLiteral("连接测试"), ids::server::kTest, this);
    m_stStatus = new QLabel(this);
    m_stStatus->setObjectName(QString::number(ids::server::kStatus));
    // The label starts out empty and the layout has a fixed size; reserving the width of the
    // progress text keeps the dialog from widening when a test starts.
    m_stStatus->setMinimumWidth(m_stStatus->fontMetrics().horizontalAdvance(QStringLiteral("正在测试网络连接,请稍后···")));
    m_btnOk = MakeButton(QStringLiteral("确定"), ids::kOk, this);
    m_btnOk->setDefault(true);

    auto* form = new QFormLayout;
    AddRow(form, QStringLiteral("服 务 端 IP:"), m_editIp);
    AddRow(form, QStringLiteral("服务端端口号:"), m_editPort);

    auto* top = new QHBoxLayout;
    top->addLayout(form, 1);
    auto* testColumn = new QVBoxLayout;
    testColumn->addWidget(m_btnTest);
    testColumn->addStretch(1);
    top->addLayout(testColumn);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(m_btnOk, QDialogButtonBox::AcceptRole);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_stStatus);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_btnOk, &QPushButton::clicked, this, &CDlgServerInfoSet::accept);
    connect(m_btnTest, &QPushButton::clicked, this, &CDlgServerInfoSet::OnConnectTest);
    setTabOrder(m_editIp, m_editPort);
    setTabOrder(m_editPort, m_btnTest);
    setTabOrder(m_btnTest, m_btnOk);
    m_editIp->setFocus();
}

CDlgServerInfoSet::~CDlgServerInfoSet()
{
    // Destroying a joinable std::thread ends the program. The join also keeps the dialog alive
    // until the worker has made its last use of this, so closing during a test waits for the test
    // to finish.
    if (m_worker.joinable())
        m_worker.join();
}

std::string CDlgServerInfoSet::ServerIpText() const
{
    return Dotted(m_byServerIp);
}

bool CDlgServerInfoSet::PortFieldValid()
{
    // Five digits fit 99999: a port above 65535 (or 0, or none) is refused
    // here rather than cut to 16 bits on the way to the socket.
    const int port = std::atoi(FieldText(m_editPort).c_str());
    if (port >= 1 && port <= 65535)
        return true;
    ShowMessage(this, BoxKind::Warning, QString::fromUtf8(kPortRangeText));
    m_editPort->setFocus();
    m_editPort->selectAll();
    return false;
}

void CDlgServerInfoSet::TakeFields()
{
    // The port field takes digits only and was checked to be 1..65535.
    m_nServerPort = std::atoi(FieldText(m_editPort).c_str());
    // Fields left empty read as 0, as in an address control.
    const std::string text = FieldText(m_editIp);
    m_byServerIp = SplitAddress(text);
}

void CDlgServerInfoSet::accept()
{
    if (IsBusy() || !PortFieldValid())
        return;
    TakeFields();
    CRequestDialog::accept();
}

void CDlgServerInfoSet::OnConnectTest()
{
    // The thread stays joinable until OnTestDone joins it, so a second test cannot overwrite a
    // running one.
    if (m_worker.joinable() || !PortFieldValid())
        return;
    // The buttons are disabled inside Leave so that it sees the focus both before and after;
    // Return needs the two to decide whether to give it back.
    m_focusTest.Leave(this, [this] {
        m_btnTest->setEnabled(false);
        m_btnOk->setEnabled(false);
    });
    SetBusy(true); // the close box and Esc wait for the test
    m_stStatus->setText(QStringLiteral("正在测试网络连接,请稍后···"));

    // This changes the members even if the dialog is cancelled later, so an opener should read
    // them only after Accepted.
    TakeFields();
    // The worker gets copies and touches neither members nor widgets; it needs this only as the
    // receiver of the queued call.
    const std::string ip = ServerIpText();
    const int port = m_nServerPort;
    const int timeOut = m_nTestTimeOut;
    m_worker = std::thread([this, ip, port, timeOut] {
        const bool ok = ConnectTest(ip, port, timeOut).bOk;
        // Queued, so that OnTestDone runs in the dialog's own thread, where widgets may be used.
        QMetaObject::invokeMethod(this, [this, ok] { OnTestDone(ok); }, Qt::QueuedConnection);
    });
}

void CDlgServerInfoSet::OnTestDone(bool ok)
{
    // Posting this call was the worker's last step, so the join hardly waits. It also makes
    // m_worker free for the next test.
    m_worker.join();
    const QString text = ok ? QStringLiteral("网络连接测试成功!") : QStringLiteral("网络连接测试失败!");
    m_stStatus->setText(text);
    ShowMessage(this, ok ? BoxKind::Information : BoxKind::Warning, text);
    // The buttons are enabled before Return, which gives no focus to a disabled control.
    m_btnTest->setEnabled(true);
    m_btnOk->setEnabled(true);
    m_focusTest.Return();
    SetBusy(false);
}

} // namespace orv::client
