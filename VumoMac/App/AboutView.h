#pragma once

#include <QWidget>

class QLabel;

namespace vumo {

class AppModel;

// "Sobre o Vumo": the version, the licence, the service this agent talks to,
// and the log, which the desktop's own program opens.
class AboutView : public QWidget {
  Q_OBJECT

 public:
  explicit AboutView(AppModel* model, QWidget* parent = nullptr);

  static QString versionText();
  static QString licenceText();

 private:
  void refresh();
  void fitHeight();

  AppModel* model_;
  QLabel* service_ = nullptr;
  QLabel* logProblem_ = nullptr;
};

}  // namespace vumo
