#pragma once
// Deep links: registers the configured URL schemes with the desktop, and
// keeps a link given at the first start for the page to ask for
// ("plugin:deep-link|get_current").
#include <optional>
#include <string>
#include <vector>

#include "shell/plugin.h"

namespace shell::plugins {

class DeepLinkPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
  Status init(Application& app) override;
  bool handle(Application& app, std::string_view command, Invoke& call) override;

  // Writes a desktop entry that opens these links with this executable and
  // makes it the default handler of each scheme.
  Status register_schemes(Application& app);

  // The link of a first start: exactly one argument after the program, a URL
  // of one of `schemes`, as the URL parser writes it back.
  static std::optional<std::string> start_link(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes);
  // The desktop id of the handler entry for an application identifier.
  static std::string handler_desktop_id(const std::string& identifier);

 private:
  std::vector<std::string> schemes_;
  std::optional<std::string> current_;
};

}  // namespace shell::plugins
