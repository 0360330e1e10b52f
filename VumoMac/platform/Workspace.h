#pragma once

#include <QFuture>
#include <QUrl>
#include <filesystem>

class QWidget;

namespace vumo {

// The desktop around the agent: opening addresses and folders, bringing a window forward.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // False when nothing could be started to open the address.
  virtual bool openURL(const QUrl& url) = 0;
  // Opens a web address in the user's browser. Resolves false as soon as it
  // is known that no browser could be started, true once the address has
  // been handed over; while a browser runs in the opener's place it may stay
  // unresolved.
  virtual QFuture<bool> openInBrowser(const QUrl& url) = 0;
  virtual void activate(QWidget* window) = 0;
};

// The deepest folder on the way to `path` that exists (`path` itself when it
// does), or "/" when nothing on the way does. The stream folder is unreadable
// exactly when access is missing, so the nearest folder that exists is where
// the user can look at its permissions.
std::filesystem::path nearestExistingFolder(const std::filesystem::path& path);

}  // namespace vumo
