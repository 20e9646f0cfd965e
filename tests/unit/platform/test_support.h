// Helpers of the platform tests: the shared temporary system root, and a way
// to run a child process and collect what it prints.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_root.h"

extern char** environ;

namespace platform_test {

// A fresh system root per test (VYX_ROOT), and whole-file helpers.
using TempRoot = vyxtest::TempRoot;
using vyxtest::ReadFile;
using vyxtest::WriteFile;

struct ChildResult {
  int exitCode = -1;
  std::string out;
};

// A started child whose standard output is read line by line or to the end.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      bool overridden = false;
      for (const auto& kv : extraEnv) overridden = overridden || entry.rfind(kv.substr(0, kv.find('=') + 1), 0) == 0;
      if (!overridden) env.push_back(entry);
    }
    for (const auto& kv : extraEnv) env.push_back(kv);
    std::vector<char*> envp, args;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) Wait();
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  void Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  // One line of output without its '\n'; empty at the end.
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1) {
      if (c == '\n') break;
      line.push_back(c);
    }
    return line;
  }
  ChildResult Wait() {
    ChildResult r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out_, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    pid_ = -1;
    return r;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

inline ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {}) {
  Child child(argv, extraEnv);
  return child.Wait();
}

}  // namespace platform_test
