#pragma once

#include <QMetaType>

namespace vumo {

// The windows the root opens when a view, the tray or a notice asks for one.
enum class WindowId {
  setup,
  privacy,
  dashboard,
  panel,  // the panel as a normal window
  about,
};

}  // namespace vumo

// Carried by signals, and kept by QSignalSpy in the tests.
Q_DECLARE_METATYPE(vumo::WindowId)
