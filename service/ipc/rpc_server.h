// The local RPC endpoint (AgentRpcInterface on the ncalrpc endpoint "9600",
// a Unix stream socket at run/rpc/9600; wire format in docs/rpc-framing.md).
#pragma once
#include <cstdint>

// Registers the interface and listens on the calling thread; returns 0 when
// listening ends (UnregisterLightingRpcServer), or the status of the step
// that failed (1740 when a live listener holds the endpoint).
uint32_t StartLightingRpcServer();
// The service stop: unregisters the interface and its endpoint and frees the
// binding vector (RpcBindingVector). Calls in progress are not awaited: their
// connections are ended, which runs down their sessions, and the blocked
// StartLightingRpcServer returns.
void UnregisterLightingRpcServer();
