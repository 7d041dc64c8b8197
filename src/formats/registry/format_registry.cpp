/*
 * Lookups walk FormatRows() in order, so the first match wins; the filter pattern joins every
 * row's extensions.
 */
#include "formats/registry/format_registry.h"

#include <cstring>
#include <string>

namespace norvane {

const FormatRow* FindFormat(const char* name) {
  if (name == nullptr) return nullptr;
  for (const FormatRow* row : FormatRows()) {
    if (std::strcmp(row->name, name) == 0) return row;
  }
  return nullptr;
}

namespace {

// Only given is folded, so a row's extension holding a capital letter would never match.
bool SameExtension(const char* lower, const char* given) {
  for (; *lower != '\0' && *given != '\0'; ++lower, ++given) {
    char c = *given;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *lower) return false;
  }
  // At least one text has ended here, so equal means both have: "dpk" against "dp" compares 'k'
  // with 0 and fails.
  return *lower == *given;
}

}  // namespace

const FormatRow* FindFormatByExtension(const char* extension) {
  if (extension == nullptr) return nullptr;
  for (const FormatRow* row : FormatRows()) {
    for (const char* own : row->extensions) {
      if (SameExtension(own, extension)) return row;
    }
  }
  return nullptr;
}

const char* FormatFilterPattern() {
  // Built on the first call and kept, so the returned pointer stays valid after it.
  static const std::string pattern = [] {
    std::string text;
    for (const FormatRow* row : FormatRows()) {
      for (const char* extension : row->extensions) {
        if (!text.empty()) text += ';';
        text += std::string("*.") + extension;
      }
    }
    return text;
  }();
  return pattern.c_str();
}

}  // namespace norvane
