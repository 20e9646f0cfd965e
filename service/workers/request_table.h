// The program's registration of the request handlers with the transports.
#pragma once

// Registers the UI socket's and the pipe's handlers (requests*.cpp,
// pipe_requests.cpp). Called before the socket server and the pipe client
// start; later calls change nothing.
void InstallRequestHandlers();
