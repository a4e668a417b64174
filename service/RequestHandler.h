#pragma once
// The operators' requests on one connection: reads each message, hands it to
// the handler of its type, which checks the user against the controller's
// user table, carries the request out with controller exchanges and answers.
// It gets what it uses: the connection's server, the controller, the
// operator record, the password mask and the service's stop.
#include <cstddef>
#include <cstdint>

#include "common/msg/Messages.h"
#include "common/net/TcpConn.h"
#include "service/RequestPorts.h"
#include "service/ServiceSettings.h"
#include "service/StopSignal.h"

namespace orv {

class CRequestHandler {
public:
    // The settings are read when a request comes, so Run may fill them in
    // after construction, before the server starts.
    CRequestHandler(CTcpConn& conn, IControllerAccess& controller, IOperatorRecord& record,
                    const MessageServerSettings& server, StopSignal& stop)
        : m_conn(conn), m_controller(controller), m_record(record), m_server(server), m_stop(stop)
    {
    }
    CRequestHandler(const CRequestHandler&) = delete;
    CRequestHandler& operator=(const CRequestHandler&) = delete;

    // Serves one accepted connection until the peer closes it or a request
    // cannot be read in time; closes the socket.
    void Serve(SOCKET hSocket);

private:
    BOOL ExcuteQueryRequest(const uint8_t* message, size_t length, SOCKET hSocket);
    BOOL ExcuteUpdateRequest(SOCKET hSocket, const uint8_t* message, size_t length);
    BOOL ExcuteLoginRequest(const uint8_t* message, size_t length, SOCKET hSocket);
    BOOL ExcuteUpdatePasswordRequest(const uint8_t* message, size_t length, SOCKET hSocket);
    // The telephone number, in pieces that stay inside one stretch of the record.
    BOOL UpdateAdminTel(const uint8_t* data, int length, int user);
    bool WriteUpdateItem(const msg::ParsedUpdateItem& item, int user);
    uint32_t WriteUpdateItems(const msg::ParsedUpdate& update);

    CTcpConn& m_conn;
    IControllerAccess& m_controller;
    IOperatorRecord& m_record;
    const MessageServerSettings& m_server;
    StopSignal& m_stop;
};

} // namespace orv
