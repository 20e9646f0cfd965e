// The RPC endpoint's frames as the server reads them from a stream: a length,
// then a body of at most the limit, decoded as a request. A request that
// decodes encodes (by the test peer's own encoder) back to the same body, and
// a response carrying its arguments frames them whole.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "peers/rpc_client.h"
#include "service/ipc/rpc_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  while (input.Left() >= rpc::wire::kLengthBytes) {
    uint8_t head[rpc::wire::kLengthBytes];
    std::memcpy(head, input.Take(sizeof head).data(), sizeof head);
    const uint32_t length = rpc::wire::ReadLength(head);
    if (length > rpc::wire::kMaxBodyBytes) return 0;  // the server ends the connection
    const std::string body(input.Take(length));
    rpc::wire::Request request;
    std::string problem;
    if (!rpc::wire::DecodeRequest(body, request, problem)) {
      fuzz::Require(!problem.empty(), "a refused request says why");
      continue;
    }
    const std::string id(request.interfaceId.begin(), request.interfaceId.end());
    const std::vector<rpcpeer::Blob> arguments(request.arguments.begin(), request.arguments.end());
    fuzz::Require(rpcpeer::RequestBody(request.procedure, arguments, id, request.versionMajor,
                                       request.versionMinor) == body,
                  "a request re-encodes to the same bytes");
    (void)rpc::wire::FormatInterfaceId(request.interfaceId);

    const std::string frame = rpc::wire::EncodeResponse(request.procedure, request.arguments);
    fuzz::Require(frame.size() >= 10 && rpcpeer::ToU32(frame) == frame.size() - 4, "a response frames its body");
    size_t at = 10;
    for (const auto& argument : request.arguments) {
      fuzz::Require(frame.size() - at >= 4, "each output has its length");
      const uint32_t size = rpcpeer::ToU32(frame, at);
      at += 4;
      if (!argument) {
        fuzz::Require(size == rpc::wire::kNullLength, "a null output is marked null");
        continue;
      }
      fuzz::Require(size == argument->size() && frame.compare(at, size, *argument) == 0, "an output is carried whole");
      at += size;
    }
    fuzz::Require(at == frame.size(), "nothing follows the last output");
  }
  return 0;
}
