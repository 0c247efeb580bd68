// Lets users without root reach the built programs and their data when the
// tree lies in a folder only its owner may search (a clone in root's or a
// user's private home), so that tests that run as another user, or start
// servers that do, hold wherever the tree is.
#ifndef VRK_TOOLS_HOSTS_PRIVATE_ROOT_WAY_FOR_OTHERS_H
#define VRK_TOOLS_HOSTS_PRIVATE_ROOT_WAY_FOR_OTHERS_H

#include <string>
#include <vector>

namespace private_root {

// In the caller's own mount namespace (as root there), covers each folder on
// the way to each of `paths` that others may not search with an empty 0755
// tmpfs holding only the way on, bound back from the original, so that what
// the path leads to keeps its own modes and nothing beside it comes into
// view. Paths that do not exist are passed over. "" on success, else what
// failed.
std::string OpenWayForOthers(const std::vector<std::string>& paths);

}  // namespace private_root

#endif  // VRK_TOOLS_HOSTS_PRIVATE_ROOT_WAY_FOR_OTHERS_H
