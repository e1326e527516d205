// Folder links as a file system really stores them, for the tests of link handling: a
// symbolic link on the host; under Wine a Linux symbolic link made from the Linux side,
// which Wine shows as a reparse point (Wine's own CreateSymbolicLinkW makes nothing).
#pragma once

#include <string>

namespace veko::testing {

class FolderLink {
 public:
  // Makes `link` a symbolic link to the folder `target`; fails the test when it cannot.
  FolderLink(const std::string& target, const std::string& link);
  // Takes the link away if it is still there, never what it points to.
  ~FolderLink();
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;

 private:
  std::string link_;
  std::string unixLink_;  // under Wine: the link's Linux name
};

// A second name for a folder that no link on the way gives: under Wine a drive letter of
// its own (a link in the prefix's dosdevices made from the Linux side), as `subst` or a
// drive mapped to a share of a local folder is under Windows; on the host a bind mount at
// `at`, in a mount namespace of the test process's own where it may make one.
class SecondName {
 public:
  // path() is empty where no second name can be made (the test should skip).
  SecondName(const std::string& target, const std::string& at);
  // Takes the name away again, never the folder.
  ~SecondName();
  SecondName(const SecondName&) = delete;
  SecondName& operator=(const SecondName&) = delete;

  // The folder under its second name: "N:\" or the mount point.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string undo_;  // the dosdevices link under Wine, the mount point on the host
};

}  // namespace veko::testing
