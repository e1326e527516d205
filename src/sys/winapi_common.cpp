// The rules of the operating-system services that do not depend on the platform: the
// sandbox folders, the list of known folders, the walk up to an existing folder, the
// running test and the checks around the shell's recycle call.
#include "casefold.h"
#include "errcodes.h"
#include "files.h"
#include "files_faults.h"
#include "paths.h"
#include "sys/winapi.h"
#include "sys/winapi_platform.h"
#include "text.h"

namespace veko::sys {
namespace {

// The sandbox folder's child, or nothing when "VEKO_SETUP_SANDBOX" is unset or empty.
Result<std::string> sandboxed(std::string_view child, KnownFolderId real) {
  std::string sb = envVar("VEKO_SETUP_SANDBOX");
  if (!sb.empty()) return {paths::join({sb, child}), {}};
  return knownFolder(real);
}

}  // namespace

Result<std::string> desktopDir() { return sandboxed("Desktop", KnownFolderId::desktop); }

Result<std::string> downloadsDir() { return sandboxed("Downloads", KnownFolderId::downloads); }

std::vector<std::string> knownDirsReal() {
  std::vector<std::string> out;
  auto add = [&out](const Result<std::string>& r) {
    if (!r.err) out.push_back(r.value);
  };
  add(desktopDir());
  add(downloadsDir());
  for (KnownFolderId id : {KnownFolderId::desktop, KnownFolderId::downloads,
                           KnownFolderId::documents, KnownFolderId::profile})
    add(knownFolder(id));
  return out;
}

Result<uint64_t> diskFreeBytes(const std::string& path) {
  std::string p = path;
  while (files::stat(p).err) {
    std::string up = paths::parent(p);
    if (up == p) return {0, Error::make("找不到这个盘")};
    p = std::move(up);
  }
  return platform::freeBytesOf(p);
}

bool isRunningIn(const std::string& name, const std::string& folder) {
  return runsIn(runningExePaths(name), folder);
}

bool runsIn(const std::vector<std::string>& exePaths, const std::string& folder) {
  for (const std::string& p : exePaths) {
    // A matching process whose location cannot be read may be running from anywhere. The
    // system may report the image path with links and drives resolved, or as it was started
    // (Wine): both are compared with where the file system finds the folder.
    if (p.empty() || paths::isUnder(p, folder)) return true;
    // A place the file system cannot find (a drive that is not there) is judged by its text.
    if (!files::locate(p).err && !files::locate(folder).err && files::sameOrInside(paths::parent(p), folder))
      return true;
  }
  return false;
}

Error recycle(const std::string& path) { return recycleWith(path, platform::shellDelete); }

Error recycleWith(const std::string& path, const ShellDelete& shell) {
  // The shell is given the canonical written form: handed a folder with a trailing
  // separator, it reports success and leaves the folder where it is.
  auto abs = files::fullPath(paths::canonicalForm(path));
  if (abs.err) return abs.err;
  // The shell also destroys an item whose path is longer than its recycle bin takes (215
  // characters since Windows 7; Explorer then only offers to delete it for good).
  constexpr size_t kLongestRecyclable = 215;
  auto units = toUtf16(abs.value);
  if (!units.err && units.value.size() > kLongestRecyclable)
    return errorf("%w，没有删除: %s", tooLongForRecycleBin, abs.value);
  // Where the shell finds no recycle bin it destroys the item, or asks the user whether to:
  // neither may happen, so such an item is not handed to it.
  std::string refusal = platform::recycleRefusal(abs.value);
  ShellDeleteOutcome out;
  if (auto f = files::detail::met(files::faults::recycle, abs.value)) {
    if (f->kind == files::faults::Kind::noRecycleBin)
      refusal = platform::kNoBinOnDrive;
    else
      out.code = static_cast<uint32_t>(files::detail::faultCode(f->kind).value());
  }
  if (!refusal.empty()) return errorf("%w（%s），没有删除: %s", noRecycleBin, refusal, abs.value);
  if (out.code == 0) out = shell(abs.value);
  if (out.err) return out.err;
  if (out.code != 0 || out.aborted)
    return errorf("%w（代码 0x%x）: %s", kinds::recycle, out.code, abs.value);
  // The shell can report success without moving anything; only a path that no longer
  // answers counts as gone, whatever the reason the query fails.
  if (!files::lstat(abs.value).err) return errorf("%w: 送完还在: %s", kinds::recycle, abs.value);
  return {};
}

Result<std::string> powerShellExe() {
  auto dir = systemDir();
  if (dir.err) return {{}, dir.err};
  return {paths::join({dir.value, "WindowsPowerShell", "v1.0", "powershell.exe"}), {}};
}

Error missingPowerShell(const std::string& exe) {
  auto st = files::stat(exe);
  if (!st.err && !st.value.isDir) return {};
  return errorf("找不到 PowerShell: %s", exe);
}

std::vector<std::string> psArguments(const std::string& script) {
  return {"-NoProfile", "-NonInteractive", "-Command",
          "[Console]::OutputEncoding=[Text.Encoding]::UTF8; " + script};
}

}  // namespace veko::sys
