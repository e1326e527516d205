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

}  // namespace veko::testing
