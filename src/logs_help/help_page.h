#pragma once

#include <QString>

class QVBoxLayout;

namespace quillo {

class SecurityGuardUIWithSettings;

// The help page: the usage guide and the links to the website, its documentation and the
// support mail address, set when the program is built.
class HelpPage {
 public:
  explicit HelpPage(SecurityGuardUIWithSettings& app);

  void build(QVBoxLayout* page);

  static QString guide_text();
  static QString website();
  static QString documentation();
  static QString support_mail_link();

 private:
  SecurityGuardUIWithSettings& app_;
};

}  // namespace quillo
