#include "tests/support/answering_terminal.h"

#include <utility>

namespace screentest {

void AnsweringTerminal::SendAnswersTo(Sink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
  if (sink_ && !kept_.empty()) {
    sink_(kept_);
    kept_.clear();
  }
}

std::string AnsweringTerminal::TakeAnswers() {
  std::lock_guard lock(mutex_);
  std::string answers;
  answers.swap(kept_);
  return answers;
}

void AnsweringTerminal::Answer(std::string_view bytes) {
  // The sink is called under the lock, so that SendAnswersTo waits for a call in progress.
  std::lock_guard lock(mutex_);
  if (sink_) {
    sink_(bytes);
  } else {
    kept_.append(bytes);
  }
}

}  // namespace screentest
