// The local RPC endpoint (AgentRpcInterface on the ncalrpc endpoint "9600").
#pragma once
#include <cstdint>

// Registers the interface and listens on the calling thread; returns 0 when
// listening ends, or the status of the step that failed.
uint32_t StartLightingRpcServer();
// The service stop: unregisters the interface and its endpoint and frees the
// binding vector (RpcBindingVector). Calls in progress are not awaited.
void UnregisterLightingRpcServer();
