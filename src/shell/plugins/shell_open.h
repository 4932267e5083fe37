#pragma once
// "plugin:shell|open": opens a URL with the desktop's default handler, only
// when the whole URL matches the configured open expression. Nothing is ever
// run through a shell, and no program can be named by the page.
#include <memory>
#include <string>

#include "shell/plugin.h"

namespace shell::plugins {

// The configured expression, compiled once, matched against a whole text.
class OpenScope {
 public:
  explicit OpenScope(const std::string& expression);
  ~OpenScope();
  OpenScope(const OpenScope&) = delete;
  OpenScope& operator=(const OpenScope&) = delete;
  bool valid() const { return regex_ != nullptr; }
  bool allows(std::string_view url) const;

 private:
  void* regex_ = nullptr;  // GRegex*
};

class ShellOpenPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  Status init(Application& app) override;
  bool handle(Application& app, std::string_view command, Invoke& call) override;

 private:
  std::unique_ptr<OpenScope> scope_;
};

}  // namespace shell::plugins
