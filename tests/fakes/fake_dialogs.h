#pragma once
// Dialogs for unit tests: each request recorded, each answered from a queue
// of answers given by the test (a dialog without one is cancelled).
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace hestara::fakes {

class FakeDialogs final : public platform::IDialogs {
 public:
  platform::DialogAnswer ShowDialog(const platform::DialogRequest& request) override {
    shown.push_back(request);
    if (onShow) onShow(request);
    if (answers.empty()) return {};
    platform::DialogAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }

  // Queues an OK with these edit texts (and check box state).
  void AnswerOk(std::vector<std::string> fields, bool checked = false) {
    answers.push_back(platform::DialogAnswer{true, std::move(fields), checked});
  }
  void AnswerCancel() { answers.push_back(platform::DialogAnswer{}); }
  // The resources of the dialogs shown, in order.
  std::vector<std::string> resources() const {
    std::vector<std::string> out;
    for (const auto& r : shown) out.push_back(r.resource);
    return out;
  }

  std::deque<platform::DialogAnswer> answers;
  std::vector<platform::DialogRequest> shown;
  // Sees each dialog as it is shown (set before use).
  std::function<void(const platform::DialogRequest&)> onShow;
};

}  // namespace hestara::fakes
