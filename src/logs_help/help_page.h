#pragma once

#include <QCoreApplication>
#include <QString>

#include "ui/page_services.h"

class QVBoxLayout;

namespace quillo {

// The help page: the usage guide and the links to the website, its documentation and the
// support mail address, set when the program is built.
class HelpPage {
  Q_DECLARE_TR_FUNCTIONS(HelpPage)

 public:
  explicit HelpPage(PageServices services);

  void build(QVBoxLayout* page);

  static QString guide_text();
  static QString website();
  static QString documentation();
  static QString support_mail_link();

 private:
  PageServices services_;
};

}  // namespace quillo
