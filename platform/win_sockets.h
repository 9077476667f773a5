// The socket service: event-driven IPv4 sockets whose network events reach
// their owners' callbacks on the service's own thread, "WinSockets".
//
// Owners create sockets here, register one callback per socket and read and
// close their sockets themselves from those callbacks. Sends are buffered
// per socket (up to kWinSocketsTxLimit bytes) and flushed as the socket takes
// them. Callbacks run one after another on the service thread with the
// service's lock released, so they may call any operation of the service;
// in one pass a socket's events come in the order connect, read, close,
// accept, write, and none comes after the callback has closed the socket.
//
// A peer's close is held back while the socket still has buffered data to
// send, for at most kWinSocketsCloseTries periods of kWinSocketsCloseHoldMs,
// so that the data can go first.
//
// Every operation on a socket that is not in the table (or before
// WinSocketsInit) returns its failure value and does nothing.
#pragma once

#include "host/net.h"

#include <cstdint>

// Socket ids are those of the host layer: unique, not reused at once.
using SOCKET = host::NetSocket;
inline constexpr SOCKET kInvalidSocket = host::kNoSocket;

// Event codes of a callback. Length and data are 0 for every event raised
// by this service; codes 4, 7 and 8 are never raised here.
inline constexpr uint32_t kWinSocketsConnected = 0;
inline constexpr uint32_t kWinSocketsConnectFailed = 1;
inline constexpr uint32_t kWinSocketsAcceptPending = 2;
inline constexpr uint32_t kWinSocketsReadable = 3;
inline constexpr uint32_t kWinSocketsDataAttached = 4;
inline constexpr uint32_t kWinSocketsWritable = 5;
inline constexpr uint32_t kWinSocketsClosed = 6;

using WinSocketsCallback = void (*)(SOCKET socket, uint32_t event, void* ctx, uint32_t length, void* data);

// Option bits of WinSocketsSetOptions.
inline constexpr uint8_t kWinSocketsNoDelay = 1;
inline constexpr uint8_t kWinSocketsBroadcast = 2;
inline constexpr uint8_t kWinSocketsReportWritable = 4;

inline constexpr int kWinSocketsEntryCount = 100;
inline constexpr uint32_t kWinSocketsCloseHoldMs = 250;
inline constexpr uint8_t kWinSocketsCloseTries = 3;
inline constexpr uint32_t kWinSocketsTxLimit = 1u << 20;

// Creates the table and starts the thread; a second call changes nothing.
bool WinSocketsInit();
// Ends the thread; the table stays (creating fails) until WinSocketsShutdown.
void WinSocketsStop();
// Closes every socket, ends the thread and frees the table.
void WinSocketsShutdown();

SOCKET WinSocketsCreate(bool udp, WinSocketsCallback callback, void* ctx);
int WinSocketsClose(SOCKET socket);
// From the next pass on, the socket's close is reported in every pass; the
// entry stays until its owner calls WinSocketsClose.
int WinSocketsRequestClose(SOCKET socket);
int WinSocketsSetOptions(SOCKET socket, uint8_t bits);
// How long a TCP socket's sent data may go unacknowledged before the socket
// is reported closed; without it a vanished peer is noticed only after about
// 15 minutes. 0 when set.
int WinSocketsSetDeadPeerTimeout(SOCKET socket, uint32_t ms);
// 0 when the connect has started; its outcome arrives as event 0 or 1.
int WinSocketsConnect(SOCKET socket, const char* host, uint16_t port);
bool WinSocketsResolveName(const char* host, host::NetAddress* out);
// Binds to 127.0.0.1 only.
int WinSocketsBindLocal(SOCKET socket, uint16_t port);
int WinSocketsListen(SOCKET socket);
// The peer's address in dotted order and its port in host order.
SOCKET WinSocketsAcceptFrom(SOCKET listener, uint16_t* port, uint8_t ip[4], WinSocketsCallback callback, void* ctx);
SOCKET WinSocketsAccept(SOCKET listener, WinSocketsCallback callback, void* ctx);
int WinSocketsSend(SOCKET socket, const void* data, uint32_t length);
int WinSocketsSendTo(SOCKET socket, const char* host, uint16_t port, const void* data, int length);
// Bytes read; 0 when none, on error or for a socket not in the table.
int WinSocketsRecvFrom(SOCKET socket, uint16_t* port, uint8_t ip[4], void* buffer, int size);
int WinSocketsRecv(SOCKET socket, void* buffer, int size);
uint32_t WinSocketsTxPending(SOCKET socket);
