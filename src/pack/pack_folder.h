// A folder being packed, read once into a tree: every name through the
// platform's name conversion, links refused rather than followed, and each
// folder's entries in name order.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/memory.h"

namespace norvane {

struct PackNode {
  TextHolder name;  // the entry's own name (Shift-JIS, one component)
  TextHolder path;  // its full path (internal form)
  TextHolder relative;  // below the folder packed, '\'-separated
  bool folder = false;
  uint64_t size = 0;  // files: the size when listed
  MemVector<PackNode> children;  // folders: in name order (bytes of the Shift-JIS names)
  bool claimed = false;  // a patch found the member it converts back to
};

// Reads folder (a full path, internal form) and everything below it into
// root. A link, or anything that is neither file nor folder, is refused with
// a message naming it; so is a folder that cannot be read. 1 or 0.
[[nodiscard]] int PackReadFolder(const char* folder, PackNode* root, ErrorContext* errorContext);

// The child of node with this name; none when there is none.
const PackNode* PackFindChild(const PackNode& node, const char* name);

// Records text followed by "(" + name + ")".
void PackRecordNamed(ErrorContext* errorContext, const char* text, const char* name);

}  // namespace norvane
