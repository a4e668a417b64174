#include "client/gui/ClientDlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QDateTime>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "client/core/Abnormal.h"
#include "client/core/ClientConfig.h"
#include "client/core/ControlIds.h"
#include "client/core/ReadingTable.h"
#include "client/gui/AboutDlg.h"
#include "client/gui/DlgUpdateUserPassword.h"
#include "client/gui/DlgUserLogin.h"
#include "client/gui/DlgUserManager.h"
#include "client/gui/MessageBoxes.h"
#include "client/gui/ReadingMarks.h"
#include "client/gui/Widgets.h"
#include "common/controller/ControllerProtocol.h"
#include "common/log/Log.h"
#include "lumacast/CommunicateInterface.h"

namespace orv::client {

namespace {

constexpr int kFirstQueryMs = 1000;
constexpr int kPeriodicQueryMs = 300000;
constexpr int kRetryQueryMs = 30000; // a failed periodic query is tried again this soon

const char kNoQueryYet[] = "--:--:--";

// The readings, as two columns of the group box, top to bottom.
const int kLeftReadings[] = {ids::main::kRefrigerantTemp, ids::main::kAuxTemp, ids::main::kMainTemp,
                             ids::main::kOutdoorTemp, ids::main::kChassisHumidity};
const int kRightReadings[] = {ids::main::kWatchdogCount, ids::main::kCallStatus, ids::main::kMainsStatus,
                              ids::main::kDoorStatus, ids::main::kDamperStatus};

QString LastQueryText(const QString& time)
{
    return QStringLiteral("上次查询: ") + time;
}

} // namespace

CClientDlg::CClientDlg(const std::string& configFolder, std::unique_ptr<CVideoLink> video, QWidget* parent)
    : QDialog(parent), m_strConfigFolder(configFolder), m_video(std::move(video))
{
    Log().SetLogName("Client");
    Log().SetLogLevel(LOG_DEBUG);
    setWindowTitle(MainWindowTitle(false));
    setWindowIcon(ClientIcon());
    setObjectName(QString::number(ids::main::kDialog));
    BuildLayout();

    m_timerFirst.setSingleShot(true);
    m_timerFirst.setInterval(kFirstQueryMs);
    m_timerPeriodic.setInterval(kPeriodicQueryMs);
    m_timerRetry.setSingleShot(true);
    m_timerRetry.setInterval(kRetryQueryMs);
    connect(&m_timerRetry, &QTimer::timeout, this, &CClientDlg::OnRetryTimer);
    connect(&m_timerFirst, &QTimer::timeout, this, &CClientDlg::OnFirstTimer);
    connect(&m_timerPeriodic, &QTimer::timeout, this, &CClientDlg::OnPeriodicTimer);
    m_timerVideoWait.setSingleShot(true);
    m_timerVideoWait.setInterval(1000);
    connect(&m_timerVideoWait, &QTimer::timeout, this, &CClientDlg::OnVideoWaiting);
}

CClientDlg::~CClientDlg()
{
    m_bClosing = true;
    if (m_worker.joinable())
        m_worker.join();
    // A connect under way ends within the library's connect time.
    if (m_videoOpener.joinable())
        m_videoOpener.join();
    m_video->Disconnect();
}

void CClientDlg::BuildLayout()
{
    // The order of creation is the widgets' stacking order; keep it.
    QGroupBox* readings = BuildReadingsBox();
    QGroupBox* settings = BuildSettingsBox();
    QHBoxLayout* buttons = BuildButtonRow();
    QHBoxLayout* status = BuildStatusRow();

    auto* left = new QVBoxLayout;
    left->addWidget(readings);
    left->addWidget(settings);
    left->addLayout(buttons);
    left->addLayout(status);
    left->addStretch(1);

    QLabel* video = BuildVideoArea();
    auto* body = new QHBoxLayout;
    body->addLayout(left);
    body->addWidget(video, 0, Qt::AlignTop);

    QMenuBar* menu = BuildMenu();
    auto* root = new QVBoxLayout(this);
    root->setMenuBar(menu);
    root->addLayout(body);
    root->setSizeConstraint(QLayout::SetFixedSize);

    SetTabChain();
    ConnectButtons();
}

QLineEdit* CClientDlg::MakeField(int id, bool editable, int maxLength, EditKind kind)
{
    QLineEdit* edit = MakeEdit(id, maxLength, kind, this);
    const int digit = edit->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    if (!editable) {
        edit->setReadOnly(true);
        edit->setAlignment(Qt::AlignRight);
        MarkReading(edit, false, false);
        // Tab walks the set-points and the buttons; a click still
        // selects a reading for copying.
        edit->setFocusPolicy(Qt::ClickFocus);
        edit->setMinimumWidth(digit * 9);
    } else {
        edit->setMinimumWidth(digit * 6);
    }
    m_fields[id] = edit;
    return edit;
}

void CClientDlg::AddFieldRow(QGridLayout* grid, int row, int column, QLineEdit* field)
{
    const Reading* info = m_board.Field(field->objectName().toInt());
    grid->addWidget(MakeBuddyLabel(QString::fromUtf8(info->szLabel), field, this), row, column,
                    Qt::AlignRight);
    grid->addWidget(field, row, column + 1);
    grid->addWidget(new QLabel(QString::fromUtf8(info->szUnit), this), row, column + 2);
}

QGroupBox* CClientDlg::BuildReadingsBox()
{
    auto* readings = new QGroupBox(QStringLiteral("实时参数"), this);
    auto* readingGrid = new QGridLayout(readings);
    for (int row = 0; row < 5; ++row) {
        AddFieldRow(readingGrid, row, 0, MakeField(kLeftReadings[row], false, 32, EditKind::Text));
        AddFieldRow(readingGrid, row, 3, MakeField(kRightReadings[row], false, 32, EditKind::Text));
    }
    readingGrid->setColumnMinimumWidth(2, 24);
    readingGrid->setColumnStretch(1, 1);
    readingGrid->setColumnStretch(4, 1);
    return readings;
}

QGroupBox* CClientDlg::BuildSettingsBox()
{
    auto* settings = new QGroupBox(QStringLiteral("设定"), this);
    auto* settingGrid = new QGridLayout(settings);
    QLineEdit* temperature = MakeField(ids::main::kRoomSetTemp, true, 3, EditKind::Text);
    QLineEdit* humidity = MakeField(ids::main::kHumidityLimit, true, 2, EditKind::Digits);
    QLineEdit* telephone = MakeField(ids::main::kTelephone, true, 14, EditKind::Digits);
    temperature->setToolTip(QStringLiteral("请输入%1 ~ %2之间的数字!").arg(ctl::kRoomTempMin).arg(ctl::kRoomTempMax));
    humidity->setToolTip(QStringLiteral("请输入%1 ~ %2之间的数字!").arg(ctl::kHumidityLimitMin).arg(ctl::kHumidityLimitMax));
    telephone->setMinimumWidth(telephone->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 16);
    AddFieldRow(settingGrid, 0, 0, temperature);
    AddFieldRow(settingGrid, 0, 3, humidity);
    const Reading* telInfo = m_board.Field(ids::main::kTelephone);
    settingGrid->addWidget(MakeBuddyLabel(QString::fromUtf8(telInfo->szLabel), telephone, this), 1, 0,
                           Qt::AlignRight);
    settingGrid->addWidget(telephone, 1, 1, 1, 4);
    settingGrid->setColumnMinimumWidth(2, 24);
    settingGrid->setColumnStretch(1, 1);
    settingGrid->setColumnStretch(4, 1);
    return settings;
}

QHBoxLayout* CClientDlg::BuildButtonRow()
{
    m_btnQuery = MakeButton(QStringLiteral("查询"), ids::main::kQuery, this);
    m_btnSet = MakeButton(QStringLiteral("设置"), ids::main::kSet, this);
    m_btnPassword = MakeButton(QStringLiteral("密码修改"), ids::main::kPassword, this);
    m_btnUserManager = MakeButton(QStringLiteral("用户管理"), ids::main::kUserManager, this);
    m_btnUserManager->hide();
    m_btnLogout = MakeButton(QStringLiteral("注销"), ids::main::kLogout, this);
    m_btnVideo = MakeButton(QStringLiteral("显示视频"), ids::main::kVideo, this);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {m_btnQuery, m_btnSet, m_btnPassword, m_btnUserManager, m_btnLogout, m_btnVideo})
        buttons->addWidget(b);
    buttons->addStretch(1);
    return buttons;
}

QHBoxLayout* CClientDlg::BuildStatusRow()
{
    // Two lines: the last good query, and under it the last failure since.
    m_stLastQuery = new QLabel(LastQueryText(QString::fromLatin1(kNoQueryYet)), this);
    m_stLastQuery->setObjectName(QStringLiteral("lastQuery"));
    m_stLastQuery->setMinimumHeight(m_stLastQuery->fontMetrics().lineSpacing() * 2);
    m_stLastQuery->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_stUser = new QLabel(this);
    m_stUser->setObjectName(QStringLiteral("user"));
    m_stUser->setAlignment(Qt::AlignRight | Qt::AlignTop);
    auto* status = new QHBoxLayout;
    status->addWidget(m_stLastQuery, 1);
    status->addWidget(m_stUser);
    return status;
}

QLabel* CClientDlg::BuildVideoArea()
{
    // About 192 x 153 dialog units: room for a 320 x 240 picture.
    m_stVideo = new QLabel(QStringLiteral("视频显示区域"), this);
    m_stVideo->setObjectName(QString::number(ids::main::kVideoArea));
    m_stVideo->setAlignment(Qt::AlignCenter);
    m_stVideo->setMinimumSize(320, 240);
    m_stVideo->setAutoFillBackground(true);
    QPalette black = m_stVideo->palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, Qt::gray);
    m_stVideo->setPalette(black);
    return m_stVideo;
}

QMenuBar* CClientDlg::BuildMenu()
{
    auto* menu = new QMenuBar(this);
    QMenu* help = menu->addMenu(QStringLiteral("帮助(&H)"));
    QAction* about = help->addAction(QStringLiteral("关于Orvelle客户端(&A)..."));
    connect(about, &QAction::triggered, this, &CClientDlg::OnAbout);
    return menu;
}

void CClientDlg::SetTabChain()
{
    QLineEdit* temperature = m_fields.at(ids::main::kRoomSetTemp);
    QLineEdit* humidity = m_fields.at(ids::main::kHumidityLimit);
    QLineEdit* telephone = m_fields.at(ids::main::kTelephone);
    setTabOrder(temperature, humidity);
    setTabOrder(humidity, telephone);
    QWidget* previous = telephone;
    for (QPushButton* b : {m_btnQuery, m_btnSet, m_btnPassword, m_btnUserManager, m_btnLogout, m_btnVideo}) {
        setTabOrder(previous, b);
        previous = b;
    }
}

void CClientDlg::ConnectButtons()
{
    connect(m_btnQuery, &QPushButton::clicked, this, &CClientDlg::OnQuery);
    connect(m_btnSet, &QPushButton::clicked, this, &CClientDlg::OnSetting);
    connect(m_btnPassword, &QPushButton::clicked, this, &CClientDlg::OnPassword);
    connect(m_btnUserManager, &QPushButton::clicked, this, &CClientDlg::OnUserManager);
    connect(m_btnLogout, &QPushButton::clicked, this, &CClientDlg::OnLogout);
    connect(m_btnVideo, &QPushButton::clicked, this, &CClientDlg::OnVideo);
}

void CClientDlg::SetTimerIntervals(int firstMs, int periodicMs, int retryMs)
{
    m_timerFirst.setInterval(firstMs);
    m_timerPeriodic.setInterval(periodicMs);
    m_timerRetry.setInterval(retryMs);
}

bool CClientDlg::RunLogin()
{
    CDlgUserLogin login(m_strConfigFolder);
    m_bLoggedIn = login.exec() == QDialog::Accepted;
    if (m_bLoggedIn) {
        // Who logged in where is what the login just proved, whether or not
        // the file it was recorded in could be written.
        const ServerTarget target = login.Target();
        m_szServerIp = target.strIp;
        m_nServerPort = target.nPort;
        m_byPasswordMask = target.byPasswordMask;
        m_nUserNumber = login.UserNumber();
    }
    return m_bLoggedIn;
}

bool CClientDlg::Initialize()
{
    if (!RunLogin())
        return false;
    LoadConfig();

    // The widths are measured from the laid-out window: with the video area
    // and up to the area's left edge; the window then shows without it.
    m_stVideo->show();
    layout()->activate();
    m_nWideWidth = width();
    m_nNarrowWidth = m_stVideo->geometry().left();
    SetVideoShown(false);

    m_timerFirst.start();
    m_timerPeriodic.start();
    m_fields[ids::main::kRoomSetTemp]->setFocus();
    return true;
}

void CClientDlg::LoadConfig()
{
    // The server and the user come from the login; the file gives the rest.
    const ClientConfig cfg = LoadClientConfig(m_strConfigFolder);
    m_nBasePort = cfg.nBasePort;
    m_video->Configure(m_stVideo, cfg.nLogLevel);
    // Only the administrator manages users; the row closes up for the others.
    m_btnUserManager->setVisible(m_nUserNumber == 0);
    ShowStatus();
    Log().WriteLog(LOG_DEBUG, "ClientDlg.cpp", __LINE__, "Server ip:%s , port:%d", m_szServerIp.c_str(),
                   m_nServerPort);
}

ServerTarget CClientDlg::Target() const
{
    return ServerTarget {m_szServerIp, m_nServerPort, m_byPasswordMask};
}

void CClientDlg::reject()
{
    m_bClosing = true;
    m_timerFirst.stop();
    m_timerPeriodic.stop();
    m_timerRetry.stop();
    // A request under way ends within its time-out; the window goes at once.
    hide();
    if (m_worker.joinable())
        m_worker.join();
    QDialog::reject();
}

void CClientDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return in a set-point field must not end the program; on a button
        // it presses that button.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled())
            button->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---- the worker ----

void CClientDlg::SetWorkButtonsEnabled(bool enabled)
{
    auto apply = [&] {
        for (QPushButton* b : {m_btnQuery, m_btnSet, m_btnUserManager, m_btnPassword, m_btnLogout})
            b->setEnabled(enabled);
    };
    if (enabled) {
        apply();
        m_focusWork.Return();
        unsetCursor();
    } else {
        m_focusWork.Leave(this, apply);
        setCursor(Qt::BusyCursor);
    }
}

void CClientDlg::StartWorker(bool query, bool autoQuery)
{
    if (m_bWorking || m_bClosing)
        return;
    m_bWorking = true;
    m_bQuery = query;
    m_bAutoQuery = autoQuery;
    SetWorkButtonsEnabled(false);

    // The worker gets copies of everything it reads: the controls belong to
    // the window's thread.
    COperatorClient client = Target().Client();
    const int user = m_nUserNumber;
    const std::string temperature = FieldText(m_fields[ids::main::kRoomSetTemp]);
    const std::string humidity = FieldText(m_fields[ids::main::kHumidityLimit]);
    const std::string telephone = FieldText(m_fields[ids::main::kTelephone]);
    m_worker = std::thread([this, client, user, query, autoQuery, temperature, humidity, telephone,
                            board = m_board]() mutable {
        const RequestResult r = query ? client.QueryParam(user, autoQuery, &board)
                                      : client.UpdateParam(user, temperature, humidity, telephone);
        QMetaObject::invokeMethod(this, [this, r, board] { OnWorkerDone(r, board); }, Qt::QueuedConnection);
    });
}

void CClientDlg::OnWorkerDone(const RequestResult& result, const CReadingBoard& board)
{
    if (m_worker.joinable())
        m_worker.join();
    if (m_bClosing)
        return;
    m_strResult = QString::fromStdString(result.TextUtf8());
    if (m_bQuery)
        NoteQuery(result.bOk, board);
    // A manual query that went well shows nothing; a periodic one never
    // shows a box. The next worker waits until the box is closed.
    if (!m_bAutoQuery && (!result.bOk || !m_bQuery) && !m_strResult.isEmpty())
        ShowMessage(this, result.bOk ? BoxKind::Information : BoxKind::Warning, m_strResult);
    m_bAutoQuery = false;
    m_bRetryRound = false;
    SetWorkButtonsEnabled(true);
    m_bWorking = false;
}

void CClientDlg::NoteQuery(bool ok, const CReadingBoard& board)
{
    const QDateTime now = QDateTime::currentDateTime();
    if (ok) {
        m_board = board;
        ShowReadings();
        m_strLastGood = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        m_strFailure.clear();
        m_bStale = false;
    } else {
        // The readings keep their values, marked as old.
        m_strFailure = QStringLiteral("查询失败 ") + now.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(": ") +
                       m_strResult;
        m_bStale = true;
        // A controller or service that comes back shows without a manual
        // query: once, soon; then the regular period again.
        if (m_bAutoQuery && !m_bRetryRound)
            m_timerRetry.start();
    }
    ShowStatus();
    ShowMarks();
}

void CClientDlg::ShowStatus()
{
    QString text = LastQueryText(m_strLastGood.isEmpty() ? QString::fromLatin1(kNoQueryYet) : m_strLastGood);
    if (!m_strFailure.isEmpty())
        text += QLatin1Char('\n') + m_strFailure;
    m_stLastQuery->setText(text);
    m_stUser->setText(QStringLiteral("用户 %1").arg(m_nUserNumber));
}

void CClientDlg::ShowMarks()
{
    const std::vector<int> abnormal = AbnormalFields(m_board);
    for (int id : kLeftReadings)
        MarkReading(m_fields[id], std::find(abnormal.begin(), abnormal.end(), id) != abnormal.end(), m_bStale);
    for (int id : kRightReadings)
        MarkReading(m_fields[id], std::find(abnormal.begin(), abnormal.end(), id) != abnormal.end(), m_bStale);
    setWindowTitle(MainWindowTitle(!abnormal.empty()));
}

void CClientDlg::ShowReadings()
{
    for (const Reading& r : m_board.Readings())
        if (r.bFresh)
            m_fields[r.nControl]->setText(QString::fromStdString(r.strValue));
}

void CClientDlg::OnQuery()
{
    StartWorker(true, false);
}

void CClientDlg::OnSetting()
{
    StartWorker(false, false);
}

void CClientDlg::OnFirstTimer()
{
    m_timerFirst.stop();
    if (m_bLoggedIn)
        StartWorker(true, false);
}

void CClientDlg::OnRetryTimer()
{
    if (!m_bLoggedIn || m_bWorking)
        return; // the round under way tells anyway
    m_bRetryRound = true;
    StartWorker(true, true);
}

void CClientDlg::OnPeriodicTimer()
{
    // Skipped while a worker runs or nobody is logged in.
    if (m_bLoggedIn)
        StartWorker(true, true);
}

// ---- the other dialogs ----

void CClientDlg::OnPassword()
{
    CDlgUpdateUserPassword dlg(Target(), m_nUserNumber, this);
    if (dlg.exec() == QDialog::Accepted)
        ShowMessage(this, BoxKind::Information, QStringLiteral("密码已经修改成功!"));
}

void CClientDlg::OnUserManager()
{
    CDlgUserManager dlg(Target(), m_nUserNumber, this);
    dlg.exec();
}

void CClientDlg::OnAbout()
{
    CAboutDlg dlg(this);
    dlg.exec();
}

void CClientDlg::OnLogout()
{
    if (m_bVideoOpening)
        return; // the show under way settles first
    if (!AskYesNo(this, QStringLiteral("是否注销？")))
        return;
    if (!CloseVideoForLogout())
        return;
    hide();
    if (!RunLogin()) {
        reject();
        return;
    }
    for (const ReadingDef& def : kReadingTable)
        if (!def.keptOnLogout)
            m_fields[def.control]->clear();
    m_board.Clear();
    m_timerRetry.stop();
    m_strLastGood.clear();
    m_strFailure.clear();
    m_bStale = false;
    LoadConfig();
    ShowMarks();
    StartWorker(true, false);
    show();
    // As after the first login: the set-points are what the operator types.
    m_fields[1008]->setFocus();
}

} // namespace orv::client
