#pragma once
// A stand-in for the user's service manager: it records every systemctl call and answers as
// told (false: no user manager runs).

#include <string>
#include <vector>

#include "platform/user_units.h"

namespace tarvenor::testing {

class RecordingServiceManager : public platform::ServiceManager {
 public:
  explicit RecordingServiceManager(bool answers = true) : answers(answers) {}

  bool Systemctl(const std::vector<std::string>& args) override {
    std::string call;
    for (const auto& arg : args) call += (call.empty() ? "" : " ") + arg;
    calls.push_back(call);
    return answers;
  }
  std::vector<std::string> calls;
  bool answers;
};

}  // namespace tarvenor::testing
