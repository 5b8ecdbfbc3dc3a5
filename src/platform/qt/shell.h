#pragma once

#include <QString>

namespace quillo {

// The desktop shell: a folder in the file manager, a link with its default handler.
class Shell {
 public:
  virtual ~Shell() = default;
  // False when no handler took it.
  virtual bool open_folder(const QString& folder) = 0;
  virtual bool open_url(const QString& url) = 0;
};

class QtShell final : public Shell {
 public:
  bool open_folder(const QString& folder) override;
  bool open_url(const QString& url) override;
};

}  // namespace quillo
