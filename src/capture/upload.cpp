// Upload of a local capture file to a pre-signed URL with one HTTP PUT, done
// by curl (started directly, no shell). The command table checks the
// arguments on the worker pool and runs the transfer on a thread of its
// own: it can take minutes, and neither a refusal nor another upload may
// wait behind it.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "capture/commands.h"
#include "capture/local_files.h"
#include "common/child_process.h"
#include "common/json.h"
#include "common/utf8.h"

namespace capture {

namespace fs = std::filesystem;

namespace {
std::atomic<long long> upload_stall_seconds{local_files::kUploadStallLimit.count()};
}  // namespace

void local_files::testing::set_upload_stall_limit(std::chrono::seconds limit) {
  upload_stall_seconds = limit.count();
}

namespace {

// What the upload will send: the file as curl will read it, links resolved,
// so what is checked is what is sent.
Result<fs::path> checked_upload(const std::string& file_path, const std::string& upload_url,
                                const std::string& content_type) {
  // Error texts quote at most the start of a path.
  const std::string shown = utf8::replace_invalid(json::prefix(file_path, 200));
  char* real = ::realpath(file_path.c_str(), nullptr);
  if (!real) return fail("file does not exist: " + shown);
  fs::path file(real);
  std::free(real);
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) return fail("file does not exist: " + shown);
  if (!S_ISREG(st.st_mode)) return fail("refusing to upload " + shown + ": it is not a regular file");
  auto dir = local_files::canonical_data_dir();
  if (!dir || !local_files::inside(*dir, file))
    return fail("refusing to upload " + shown + ": it is not in the app's data directory");
  if (auto ok = local_files::check_upload_url(upload_url); !ok) return fail(ok.error());
  if (content_type.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return fail("refusing to upload: the content type must be a single line");
  return file;
}

}  // namespace

Status check_upload(const std::string& file_path, const std::string& upload_url, const std::string& content_type) {
  if (auto file = checked_upload(file_path, upload_url, content_type); !file) return fail(file.error());
  return {};
}

Status upload_file_to_presigned_url(std::string file_path, std::string upload_url, std::string content_type) {
  auto checked = checked_upload(file_path, upload_url, content_type);
  if (!checked) return fail(checked.error());
  const fs::path& file = *checked;

  std::vector<std::string> args{
      "-q",  // first, or curl reads the user's configuration file anyway
      "--silent", "--show-error", "--fail-with-body", "-X", "PUT", "-H", "Content-Type: " + content_type,
      "--upload-file", file.string(),
      // No globbing of [] and {} in pre-signed URLs; give up on a dead
      // connection instead of holding the blocking pool forever.
      "--globoff", "--proto", "=http,https", "--connect-timeout", "30", "--speed-limit", "1", "--speed-time", std::to_string(upload_stall_seconds.load()),
      "--", upload_url};
  child_process::Options options;
  options.timeout = std::chrono::hours(24);  // curl's stall limit ends dead transfers
  auto out = child_process::run("curl", args, options);
  if (!out) return fail("failed to spawn curl: " + out.error());
  if (out->exit_code == 0) return {};
  std::string status = out->exit_code ? "Some(" + std::to_string(*out->exit_code) + ")" : "None";
  return fail("curl upload failed (status " + status + "): " + utf8::replace_invalid(out->err) +
              utf8::replace_invalid(out->out));
}

}  // namespace capture
