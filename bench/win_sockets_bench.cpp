// Round trips through the socket service: a plain client sends one message,
// a service socket's callback echoes it back.
#include "platform/win_sockets.h"

#include "host/net.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Echo serves two kinds of socket: on the listener it accepts the pending connection and installs
// itself as that connection's callback, and on a connection it sends back what it has read. The
// benchmark drives a plain client socket from its own thread and times each message from the send
// until the same number of bytes has come back.
void Echo(SOCKET socket, uint32_t event, void* ctx, uint32_t, void*)
{
    if (event == kWinSocketsAcceptPending) {
        WinSocketsAccept(socket, &Echo, ctx);
    } else if (event == kWinSocketsReadable) {
        uint8_t buffer[4096];
        const int count = WinSocketsRecv(socket, buffer, sizeof buffer);
        if (count > 0)
            WinSocketsSend(socket, buffer, static_cast<uint32_t>(count));
    }
}

void BM_WinSocketsEchoRoundTrip(benchmark::State& state)
{
    WinSocketsInit();
    const SOCKET listener = WinSocketsCreate(false, &Echo, nullptr);
    // Port 0 lets the system pick a free port, which is read back below for the client.
    WinSocketsBindLocal(listener, 0);
    WinSocketsListen(listener);
    host::NetAddress address;
    host::NetGetLocalAddress(listener, &address);
    const host::NetSocket client = host::NetCreate(host::NetProtocol::Tcp);
    // Without this, Nagle's algorithm could hold back small messages and distort the timing.
    host::NetSetOption(client, host::NetOption::TcpNoDelay, 1);
    if (host::NetConnect(client, address) != 0) {
        state.SkipWithError("connect failed");
        return;
    }
    std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x42);
    std::vector<uint8_t> answer(message.size());
    for (auto _ : state) {
        host::NetSend(client, message.data(), message.size());
        size_t received = 0;
        // TCP keeps no message boundaries, so a 4096-byte answer may arrive in parts, say 1448 and
        // then 2648.
        while (received < answer.size()) {
            const int count = host::NetRecv(client, answer.data() + received, answer.size() - received);
            if (count <= 0) {
                state.SkipWithError("connection lost");
                break;
            }
            received += static_cast<size_t>(count);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
    host::NetClose(client);
    WinSocketsShutdown();
}
BENCHMARK(BM_WinSocketsEchoRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();

} // namespace
