// The UI socket server on 127.0.0.1:13030: one process-wide object.
#pragma once

class SocketServer {
 public:
  // The one server; the first call creates it.
  static SocketServer* GetInstance();
  // Starts the accept thread unless it runs already.
  void Start();
};
