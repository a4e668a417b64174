#pragma once
// The main window: the controller's readings, the set-points and alarm
// telephone of the logged-in user, the buttons that open the other dialogs,
// and the video area. Queries and settings run on one worker thread at a
// time; a timer repeats the query every five minutes.
#include <QDialog>
#include <QString>
#include <QTimer>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "client/core/OperatorClient.h"
#include "client/core/Readings.h"
#include "client/gui/FocusReturn.h"
#include "client/gui/ServerTarget.h"
#include "client/gui/VideoLink.h"
#include "client/gui/Widgets.h"

class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;

namespace orv::client {

class CClientDlg : public QDialog {
public:
    // configFolder: the program folder whose conf/config.ini is read.
    explicit CClientDlg(const std::string& configFolder, std::unique_ptr<CVideoLink> video = MakeVideoLink(),
                        QWidget* parent = nullptr);
    ~CClientDlg() override;

    // Runs the login, loads the configuration, lays out and arms the
    // timers; false when the login was cancelled (the program ends).
    bool Initialize();

    // Esc and the close box end the window (and the program).
    void reject() override;

    // Test seams: the first query's delay, the periodic query's period and
    // the retry's delay after a failed periodic query.
    void SetTimerIntervals(int firstMs, int periodicMs, int retryMs = 30000);
    bool WorkerRunning() const { return m_bWorking; }
    bool VideoOpening() const { return m_bVideoOpening; }
    int UserNumber() const { return m_nUserNumber; }
    int WideWidth() const { return m_nWideWidth; }
    int NarrowWidth() const { return m_nNarrowWidth; }
    const QString& ResultText() const { return m_strResult; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The window's parts, each built in the order it is stacked.
    void BuildLayout();
    QLineEdit* MakeField(int id, bool editable, int maxLength, EditKind kind);
    // label, field and unit in three cells of a grid row.
    void AddFieldRow(QGridLayout* grid, int row, int column, QLineEdit* field);
    QGroupBox* BuildReadingsBox();
    QGroupBox* BuildSettingsBox();
    QHBoxLayout* BuildButtonRow();
    QHBoxLayout* BuildStatusRow();
    QLabel* BuildVideoArea();
    QMenuBar* BuildMenu();
    void SetTabChain();
    void ConnectButtons();
    void LoadConfig();
    bool RunLogin();

    // One worker at a time: a start while one runs is skipped.
    void StartWorker(bool query, bool autoQuery);
    void OnWorkerDone(const RequestResult& result, const CReadingBoard& board);
    void SetWorkButtonsEnabled(bool enabled);
    void ShowReadings();
    // A query's outcome: the readings, or their stale mark and the failure.
    void NoteQuery(bool ok, const CReadingBoard& board);
    void ShowStatus();
    void ShowMarks();

    void OnQuery();
    void OnSetting();
    void OnPassword();
    void OnUserManager();
    void OnLogout();
    void OnVideo();
    void OnAbout();
    void OnFirstTimer();
    void OnPeriodicTimer();
    void OnRetryTimer();

    // The video panel (ClientDlgVideo.cpp).
    void SetVideoShown(bool shown);
    void KeepOnScreen();
    void ResetVideoArea();
    void ShowVideoClosed();
    void OnVideoOpened(bool ok);
    void OnVideoWaiting();
    // Hangs up; false (told in a box) when that failed and the panel stays.
    bool CutVideo();
    bool CloseVideoForLogout();
    void OnVideoEvent(int event, int data);

    ServerTarget Target() const;

    std::string m_strConfigFolder;
    std::map<int, QLineEdit*> m_fields; // every value field by its control id
    QLabel* m_stLastQuery;              // the last good query and the last failure since
    QLabel* m_stUser;                   // the logged-in user
    QLabel* m_stVideo;
    QPushButton* m_btnQuery;
    QPushButton* m_btnSet;
    QPushButton* m_btnPassword;
    QPushButton* m_btnUserManager;
    QPushButton* m_btnLogout;
    QPushButton* m_btnVideo;

    std::string m_szServerIp;
    int m_nServerPort = 9090;
    uint8_t m_byPasswordMask = msg::kDefaultPasswordMask;
    int m_nUserNumber = 0;
    int m_nBasePort = 0;

    std::unique_ptr<CVideoLink> m_video;
    bool m_bShowVideo = false;
    CFocusReturn m_focusVideo;     // the video button's, while it is off or hidden
    std::thread m_videoOpener;     // the connect and request of a show
    bool m_bVideoOpening = false;
    bool m_bVideoEnded = false;    // the session ended while it was opening
    bool m_bVideoAnswered = false; // the camera side answered the request
    QTimer m_timerVideoWait;       // no answer by then: another client has the camera
    int m_nWideWidth = 0;
    int m_nNarrowWidth = 0;

    QTimer m_timerFirst;    // 1000: the first query after the login
    QTimer m_timerPeriodic; // 1001: every five minutes
    QTimer m_timerRetry;    // once, 30 s after a failed periodic query
    CReadingBoard m_board;  // what the fields show; read and written on the window's thread only
    std::thread m_worker;
    CFocusReturn m_focusWork;      // the work buttons', while a worker runs
    bool m_bWorking = false;
    bool m_bQuery = true;
    bool m_bAutoQuery = false;
    bool m_bRetryRound = false; // the worker is the retry of a failed periodic query
    bool m_bStale = false;      // a query failed since the readings were read
    QString m_strLastGood;      // when the last query succeeded
    QString m_strFailure;       // the last failure since, with its time
    bool m_bLoggedIn = false;
    bool m_bClosing = false;
    QString m_strResult;
};

} // namespace orv::client
