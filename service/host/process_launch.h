// Starting the maker's helper program in the console user's session. The
// program gets its arguments as a vector, never through a shell and never as
// one pasted command line, and inherits no descriptor of the service.
#pragma once
#include <string>
#include <vector>

// Runs FileCourier.exe beside the service as the console user; not waited for.
void StartFileCourier(const std::vector<std::string>& arguments);
// Starts the program (a Windows path) as the user of the console session.
// Nothing is started, and nothing reported, when there is no such user or a
// step fails.
void RunAsConsoleUser(const std::string& programPath, const std::vector<std::string>& arguments);
