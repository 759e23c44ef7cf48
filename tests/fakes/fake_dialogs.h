#pragma once
// Dialogs for unit tests: each request recorded, each answered at once from
// a queue of answers given by the test (a dialog without one is cancelled),
// or, while holdAnswers is set, kept open until the test answers it.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace hestara::fakes {

class FakeDialogs final : public platform::IDialogs {
 public:
  void OpenDialog(std::uint32_t owner, const platform::DialogRequest& request,
                  platform::DialogAnswerHandler onAnswer) override {
    owners.push_back(owner);
    shown.push_back(request);
    if (onShow) onShow(request);
    if (holdAnswers) {
      open.push_back(std::move(onAnswer));
      return;
    }
    platform::DialogAnswer answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    if (onAnswer) onAnswer(answer);
  }
  // Answers the oldest dialog kept open; false when none is.
  bool AnswerOpen(const platform::DialogAnswer& answer) {
    if (open.empty()) return false;
    auto handler = std::move(open.front());
    open.pop_front();
    if (handler) handler(answer);
    return true;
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
  std::vector<std::uint32_t> owners;
  bool holdAnswers = false;
  std::deque<platform::DialogAnswerHandler> open;
  // Sees each dialog as it is shown (set before use).
  std::function<void(const platform::DialogRequest&)> onShow;
};

}  // namespace hestara::fakes
