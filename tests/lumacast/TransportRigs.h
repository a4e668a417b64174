#pragma once
// A transport in each mode with a raw peer on the other end.
#include "lumacast/src/TcpTransfer/TcpTransfer.h"
#include "tests/lumacast/RawPeer.h"

#include <gtest/gtest.h>

#include <atomic>

namespace lumatest {

using lumacast::CTcpTransfer;
using lumacast::INVALID_SOCKET;
using lumacast::NetMsgPtr;
using lumacast::SOCKET;
using lumacast::TR_OK;

// A client transport connected to a raw listener, the accepted end in `peer`.
struct ClientRig {
    RawListener listener;
    CTcpTransfer transfer;
    RawPeer peer;
    explicit ClientRig(unsigned long packageSize = 1024)
    {
        transfer.SetTimeOut(2, 0);
        EXPECT_EQ(transfer.SetPackageMaxSize(packageSize), TR_OK);
        EXPECT_EQ(transfer.Init(1, 0), TR_OK);
        EXPECT_EQ(transfer.ConnectToServer("127.0.0.1", listener.Port(), 0), TR_OK);
        peer.Adopt(listener.Accept());
    }
};

// A server transport on a free port; the handler counts accepted connections.
struct ServerRig {
    CTcpTransfer transfer;
    std::atomic<int> accepted {0};
    std::atomic<SOCKET> last {INVALID_SOCKET};
    explicit ServerRig(int requestTimeOutMs = 10000)
    {
        transfer.SetTimeOut(2, 0);
        transfer.SetRequestTimeOut(requestTimeOutMs);
        EXPECT_EQ(transfer.Init(1, 0), TR_OK);
        EXPECT_EQ(transfer.StartServer(0, [this](SOCKET s) {
            last = s;
            ++accepted;
        }),
                  TR_OK);
    }
    unsigned short Port() const { return transfer.GetBoundPort(); }
    NetMsgPtr Take(int queue, int* error)
    {
        return transfer.RecvMsg(queue, error, last);
    }
};

} // namespace lumatest
