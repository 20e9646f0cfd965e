// The REST library's worker pool, sized once by the program at start.
#include "service/content/request_pool.h"

#include <exception>
#include <string>
#include <utility>  // before the library's header, whose asio part needs std::exchange

#include <pplx/threadpool.h>

#include "service/host/log.h"

namespace content_http {

void SizeRequestPool() {
  try {
    crossplat::threadpool::initialize_with_threads(kRequestPoolThreads);
  } catch (const std::exception& e) {
    WriteLogString(kLogWarning, std::string("[Content] The request pool was already made: ") + e.what());
  }
}

}  // namespace content_http
