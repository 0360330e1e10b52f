#pragma once

#include <QObject>
#include <functional>
#include <utility>

#include "ViewState.h"

namespace vumo {

// The one ViewState the views render. The model's parts (the account, the
// sync loop) edit it in place, each its own fields, and the root says
// stateChanged() when it changed; what is worked out from the whole (the
// attention) is computed at every edit. Edits made while a Hold lives are
// said once, when the last hold ends.
class PublishedState : public QObject {
  Q_OBJECT

 public:
  class Hold {
   public:
    explicit Hold(PublishedState& state) : state_(state) { ++state_.holds_; }
    ~Hold() {
      if (--state_.holds_ == 0 && std::exchange(state_.unsaid_, false)) Q_EMIT state_.changed();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    PublishedState& state_;
  };

  const ViewState& get() const { return view_; }
  [[nodiscard]] Hold hold() { return Hold(*this); }

  template <typename Edit>
  void change(Edit&& edit) {
    ViewState next = view_;
    edit(next);
    apply(std::move(next));
  }

  // Worked out from the rest of the state at every edit.
  std::function<ViewState::Attention(const ViewState&)> attention;

 Q_SIGNALS:
  void changed();

 private:
  void apply(ViewState next) {
    // A refusal is about the error said with it; another error is not.
    if (next.lastError != view_.lastError && next.refusedToken == view_.refusedToken)
      next.refusedToken.reset();
    if (attention) next.attention = attention(next);
    if (next == view_) return;
    view_ = std::move(next);
    if (holds_ > 0) {
      unsaid_ = true;
    } else {
      Q_EMIT changed();
    }
  }

  ViewState view_;
  int holds_ = 0;
  bool unsaid_ = false;
};

}  // namespace vumo
