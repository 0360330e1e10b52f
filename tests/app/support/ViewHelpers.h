#pragma once

// What the view tests share: finding a view's parts by name, and a view
// built over a model of fakes with one state rendered.

#include <QLabel>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>

#include "ModelFixture.h"
#include "ViewState.h"

namespace vumo::test {

// The named part of a view; a missing one ends the test program, as every
// check after it would be about nothing.
template <class T>
T* child(QWidget& root, const QString& name) {
  T* found = root.findChild<T*>(name);
  if (!found) qFatal("no %s", qPrintable(name));
  return found;
}

inline bool shown(QWidget& root, const QString& name) {
  return child<QWidget>(root, name)->isVisibleTo(&root);
}

// The text of a label when it is shown, or nothing.
inline std::optional<QString> shownText(QWidget& root, const QString& name) {
  auto* label = child<QLabel>(root, name);
  if (!label->isVisibleTo(&root)) return std::nullopt;
  return label->text();
}

// A state in a phase, signed in or not (by default, unless the phase is signedOut).
inline ViewState stateIn(ViewState::Phase phase, std::optional<bool> signedIn = std::nullopt) {
  ViewState state;
  state.phase = phase;
  if (signedIn.value_or(phase != ViewState::Phase::signedOut)) state.signedIn = true;
  return state;
}

// A view over a model of fakes (ModelFixture), with `state` rendered.
template <class View>
struct Rendered {
  template <class... Args>
  explicit Rendered(const ViewState& state, Args&&... args)
      : view(&fixture.model(), std::forward<Args>(args)...) {
    view.render(state);
  }
  ModelFixture fixture;
  View view;
};

}  // namespace vumo::test
